#include "registry/winsock.h"

#include "app/ufrmMain.h"

namespace zorva {

void ScanLspCatalogs(TfrmMain&, wview) {}

// No provider can be removed before the /LSP switch exists, so nothing to renumber yet.
void RenumberLspCatalogs(TfrmMain&) {}

}  // namespace zorva
