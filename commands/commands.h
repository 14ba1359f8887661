// The commands of the :Commands section, each run on the main form when its
// line names it. Each writes its own result lines (some write none).
#pragma once
#include <array>

#include "base/text.h"

namespace zorva {
class FormState;

using CommandFn = void (*)(FormState& form);
struct CommandEntry {
  const char16_t* compared;  // the trimmed, upper-cased line, as a whole
  CommandFn run;
};
// In the order lines are compared with them.
const std::array<CommandEntry, 10>& CommandTable();

// Moves every look-alike folder of wlbPurity found in the system, program,
// user and temp1 base folders into the run folder (the moves write the lines).
void PurityCommand(FormState& form);
// Moves the current HOSTS file into the run folder and writes a new one with
// the two default lines. Throws std::runtime_error when the new file cannot
// be written (the section reports it and goes on).
void ResetHostsCommand(FormState& form);
void CreateRestorePointCommand(FormState& form);
// Removes every restore point System Restore lists; one line with the count.
void ClearAllRestorePointsCommand(FormState& form);
// Starts windowsDir\explorer.exe when no Explorer runs; one line.
void StartExplorerCommand(FormState& form);
void RebootCommand(FormState& form);    // asks the completion for a reboot
void ZipFilesCommand(FormState& form);  // asks the completion for the archive

// Cleaning: temp folders, caches and the recycle bin of every profile.
void EmptyTempCommand(FormState& form);
void EmptyFlashCommand(FormState& form);
void EmptyJavaCommand(FormState& form);

}  // namespace zorva
