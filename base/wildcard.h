// Name matching as FindFirstFileW does it: the DOS wildcards of the file
// system, without regard to case.
#pragma once
#include "base/text.h"

namespace zorva {

// Whether `name` matches `pattern` ("*", "?", "*.*", "*.txt", ...).
bool WildcardMatch(wview pattern, wview name);

}  // namespace zorva
