// The :Files section: one line at a time, switches, the time flag, and the
// dispatch to streams, replacement, Winsock providers, commands, files,
// folders and environment-variable paths.
#pragma once
#include "base/text.h"

namespace zorva {
class FormState;

// Whether `word` occurs in `text` (case-insensitive) as a whole word: the
// characters around it are blanks, punctuation or the ends of the text.
// Returns its position or npos.
size_t FindWholeWordCI(wview text, wview word);
// Removes the first whole-word occurrence of `word`, case-insensitively.
wstr RemoveWholeWordCI(wview text, wview word);

// Runs a command line with its output captured into the results pane, through
// cmd.bat and cmd.txt in the run folder. `editorLine` is echoed as it stood.
void RunCapturedCommand(FormState& form, wview editorLine, wview command);

}  // namespace zorva
