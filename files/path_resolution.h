// Turning the many shapes in which registry data, service image paths,
// provider paths and process images name a file (quoted command lines,
// rundll32 lines, \??\ and \SystemRoot\ kernel forms, res:// and file://
// addresses, environment variables, bare names, 8.3 short names, paths that a
// 32-bit process sees redirected) into the full path of a file that exists.
// Pure reads of the file system: nothing changes on disk and no result line
// is written.
#pragma once
#include "state/form_state.h"
#include "base/text.h"

namespace zorva {

// The full path of the existing file or folder that `text` names, or the
// empty string when it names none (an unset variable, a name found nowhere).
// A text that begins with "Reg Error" (the registry layer's failure text) is
// returned unchanged. With useNativeView the system, Program Files and Common
// Files folders are read through their native 64-bit names; on 32-bit
// Windows, where those names are empty, the flag has no effect. Never throws.
wstr ResolveFilePath(const FormState& form, wview text, bool useNativeView);

// The first folder of the PATH (its System32 name mapped as for the view)
// that holds `name`, followed by the name as the file system reports it (its
// real case and long name); a folder part of `name` is kept. Empty when no
// folder holds it or a search fails.
wstr FindOnPath(const FormState& form, wview name, bool useNativeView);

// The path with every component replaced by the name the shell displays for
// it (long names for 8.3 short names). When the shell gives no name for a
// component, the path is returned unchanged.
wstr LongFormOfPath(const FormState& form, wview path);

// Whether the path is one of the listed Windows files and either its company
// name mentions Microsoft or the path goes through SysNative. False for every
// path that is not in the list, and when the company cannot be read.
bool IsWhitelistedMicrosoftFile(const FormState& form, wview path);

}  // namespace zorva
