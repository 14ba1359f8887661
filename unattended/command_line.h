// The command line of an unattended run:
//   zorva.exe /fix <file> [/preview] [/reboot] [/quiet]
// Switches are matched without regard to case and may start with "-".
#pragma once
#include <vector>

#include "base/text.h"

namespace zorva {

struct CommandLine {
  bool unattended = false;  // /fix was given: no person at the screen
  wstr fixPath;
  bool preview = false;
  bool reboot = false;  // the program may restart Windows when the fix needs it
  bool quiet = false;   // no window at all
  // Not empty: the arguments are wrong, and this says how (exit code 1).
  wstr error;
};

// `args` are the arguments after the program's name. No arguments: the
// window as always. Anything else needs /fix with a file.
CommandLine ParseCommandLine(const std::vector<wstr>& args);

}  // namespace zorva
