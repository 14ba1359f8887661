// Zipping the run folder at the end of a run that asked for it.
#pragma once
#include <vector>

#include "base/text.h"

namespace zorva {
class FormState;

// Copies the log into the run folder and writes run folder + ".zip" beside it.
// The lines that tell what the archive misses (none when it is whole).
std::vector<wstr> ZipRunFolder(FormState& form);

}  // namespace zorva
