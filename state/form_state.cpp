#include "state/form_state.h"

namespace zorva {

void ResetRunState(FormState& form) {
  form.rebootNeeded = false;
  form.overrideMode = false;
  form.unicodeNamesOnly = false;
  form.zipRequested = false;
  form.allProcessesKilled = false;
  form.explorerKilled = false;
  form.unregisterModules = form.p.ui.UnregisterChecked();
  form.replacePending = false;
  form.cleaningActive = false;
  form.lspChanged = false;
  form.regCurrentKey.clear();
  form.storedProgram.clear();
  form.runAborted = false;
  form.Memo3.Clear();
  form.MemoRestore.Clear();
  form.resolveAuxList.clear();
}

}  // namespace zorva
