// The cleaning commands.
//
// PLACEHOLDER: [EmptyTemp], [EmptyFlash] and [EmptyJava] are recognised and
// their lines consumed, but they clean nothing and write nothing yet. They
// are built on the link-safe emptying of folder trees and the process work;
// the [EMPTYTEMP] kill-all before the script runs is already in place.
#include "commands/commands.h"

namespace zorva {

void EmptyTempCommand(TfrmMain& form) {}
void EmptyFlashCommand(TfrmMain& form) {}
void EmptyJavaCommand(TfrmMain& form) {}

}  // namespace zorva
