// The JSON twin of a run's log, "<stamp>.json" beside "<stamp>.log": the
// run's lines with their section and outcome, the machine it ran on, whether
// a reboot is needed and the exit code an unattended run ends with.
#pragma once
#include <cstdint>
#include <string>

#include "base/line_list.h"
#include "base/text.h"
#include "platform/platform.h"

namespace zorva {
class FormState;

namespace exitcode {
inline constexpr int kDone = 0;
inline constexpr int kCouldNotRun = 1;
inline constexpr int kSomeFailed = 2;
inline constexpr int kBusy = 1618;
inline constexpr int kRebootStarted = 1641;
inline constexpr int kRebootNeeded = 3010;
}  // namespace exitcode

// The exit code of a completed run: 1641 when the program started the
// reboot; else 2 when a line's outcome is failed or error; else 3010 when
// items wait for the reboot; else 0.
int RunExitCode(const FormState& form, const LineList& lines);

// The record of the completed run as JSON text (UTF-8); keeps its exit code
// in form.recordedExitCode.
std::string RunRecordJson(FormState& form);
// Writes it to runFolder + ".json". False when the file cannot be written
// (the log says what happened; nothing is shown).
bool WriteRunRecord(FormState& form);
// The same record written to `path` through `files` (a preview's, beside its log).
bool WriteRunRecordTo(FormState& form, FilesPort& files, wview path);

// The post-reboot report's lines (form.Memo3) added to the record beside the
// log, when there is one: each with its section and outcome, and each line of
// the run that waited for the reboot gains "after_reboot", the outcome of
// the report's line about the same item. A record that cannot be read is
// left as it is. False when nothing was written.
bool UpdateRunRecordAfterReboot(FormState& form);

}  // namespace zorva
