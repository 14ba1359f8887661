#include "processes/uProcessUtils.h"

#include "app/ufrmMain.h"

namespace zorva {

// The process sweep arrives with the :Processes section; until then the
// [EMPTYTEMP] pre-scan only announces it.
void KillAllProcesses(TfrmMain&) {}

}  // namespace zorva
