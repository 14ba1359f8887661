// An unattended run: the fix file of the command line, run to its end with
// no one at the screen, and the exit code it ends with.
#pragma once
#include <vector>

#include "base/text.h"
#include "unattended/command_line.h"
#include "unattended/unattended_ui.h"

namespace zorva {
class FormState;

// Runs the fix of `line` on a form whose start-up has run (FormCreate) with
// `ui` as its UI port and `form.unattended` set. Returns the exit code (see
// run_record.h; 1 when the fix could not run) and adds to `errors` the lines
// for standard error: why the fix could not run, and every error box shown.
int RunUnattended(FormState& form, const CommandLine& line, const UnattendedUi& ui, std::vector<wstr>& errors);

}  // namespace zorva
