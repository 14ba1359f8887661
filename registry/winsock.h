// Repair of the Winsock provider catalogs.
#pragma once
#include "base/text.h"

namespace zorva {
class TfrmMain;

// Removes every catalog entry whose provider path contains fileName and
// moves its provider file into the run folder ("/LSP" lines of :Files).
void ScanLspCatalogs(TfrmMain& form, wview fileName);

// Renumbers the catalog entries after a provider was removed.
void RenumberLspCatalogs(TfrmMain& form);

}  // namespace zorva
