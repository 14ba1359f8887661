// The commands of the :Commands section, each run on the main form when its
// line names it. Each writes its own result lines (some write none).
#pragma once
#include <array>

#include "base/text.h"

namespace zorva {
class TfrmMain;

using CommandFn = void (*)(TfrmMain& form);
struct CommandEntry {
  const char16_t* compared;  // the trimmed, upper-cased line, as a whole
  CommandFn run;
};
// In the order lines are compared with them.
const std::array<CommandEntry, 10>& CommandTable();

// Moves every look-alike folder of wlbPurity found in the system, program,
// user and temp1 base folders into the run folder (the moves write the lines).
void PurityCommand(TfrmMain& form);
// Moves the current HOSTS file into the run folder and writes a new one with
// the two default lines. Throws std::runtime_error when the new file cannot
// be written (the section reports it and goes on).
void ResetHostsCommand(TfrmMain& form);
void CreateRestorePointCommand(TfrmMain& form);
// Removes every restore point System Restore lists; one line with the count.
void ClearAllRestorePointsCommand(TfrmMain& form);
// Starts windowsDir\explorer.exe when no Explorer runs; one line.
void StartExplorerCommand(TfrmMain& form);
void RebootCommand(TfrmMain& form);    // asks the completion for a reboot
void ZipFilesCommand(TfrmMain& form);  // asks the completion for the archive

// Cleaning: temp folders, caches and the recycle bin of every profile.
void EmptyTempCommand(TfrmMain& form);
void EmptyFlashCommand(TfrmMain& form);
void EmptyJavaCommand(TfrmMain& form);

}  // namespace zorva
