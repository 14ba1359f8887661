// The post-reboot report.
#pragma once

namespace zorva {
class FormState;

// The program started once from RunOnce: retries the items of the reboot
// book, appends the outcome to the recording run's log, consumes the book,
// restores the Explorer settings, opens the log and ends the program.
void RunPostRebootReport(FormState& form);

}  // namespace zorva
