// Paths read from the machine (shell folder values, profile lists, temp
// settings) made full before anything is done there: every "." and ".."
// resolved the way Windows resolves them, so that a value which climbs out
// of the place it names is seen for what it reaches.
#pragma once
#include <optional>

#include "base/text.h"

namespace zorva {

// The path as "X:\a\b": "\" and "/" both separate, empty and "." components
// go, ".." takes the component before it away (at the root it stays at the
// root, as Windows does), and trailing dots and blanks of a component go, as
// Windows drops them. Nothing when the path is not a full drive path, or when
// a component holds a character no name can hold (a wildcard, ':', '"', '<',
// '>', '|', a control character), or is made of dots and blanks alone other
// than "." and "..": such a value names no folder that can be checked.
std::optional<wstr> FullPath(wview path);

// Whether `inner` lies below `outer` (both full; letter case ignored). A path
// is not inside itself.
bool IsInside(wview inner, wview outer);
// IsInside, or the same path.
bool IsAtOrInside(wview inner, wview outer);

}  // namespace zorva
