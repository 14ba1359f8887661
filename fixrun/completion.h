// The end of a fix run.
#pragma once
#include "base/line_list.h"
#include "base/text.h"
#include "platform/platform.h"

namespace zorva {
class FormState;

// Closes the run: the undo record's failures and the signature line, the log
// and restore files beside the run folder, the zip step when asked, then the
// reboot (insisted on after a kill-all, an Explorer kill or a replacement;
// offered otherwise when something waits for it) or the log in Notepad.
void CompleteRun(FormState& form);

// Writes the lines as UTF-16 LE with a byte-order mark, CR LF after each.
// A failure shows `failMessage` in a box; what was written stays.
void SaveLines(const Platform& p, const LineList& lines, wview path, wview failMessage);

}  // namespace zorva
