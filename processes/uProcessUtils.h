// Process operations shared by the sections.
#pragma once

namespace zorva {
class TfrmMain;

// Terminates every process that is not a protected Windows process.
void KillAllProcesses(TfrmMain& form);

}  // namespace zorva
