// A fix run: what "Dravo!" starts, and loading a fix file into the editor.
#pragma once
#include <optional>

#include "base/text.h"
#include "platform/platform.h"

namespace zorva {
class FormState;

// Resets the run state; with an empty editor offers to load a fix file and
// ends there. Otherwise takes the stamp, makes the run folder and its undo
// record, kills all processes when the script names [EMPTYTEMP], hands each
// section's lines to its handler, renumbers the Winsock catalogs when a
// provider went, and completes the run. A section that aborts the run ends it
// where it stands, without the completion.
void RunFix(FormState& form);

// Loads a fix file into the fix editor (encoding from its byte-order mark).
// False when the file cannot be read; the editor is then unchanged.
bool LoadFixFile(FormState& form, wview path);
// A text file's content, its encoding taken from its byte-order mark (else
// the ANSI code page); nothing when it cannot be read.
std::optional<wstr> ReadTextFile(const Platform& p, wview path);

}  // namespace zorva
