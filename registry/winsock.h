// Repair of the Winsock provider catalogs.
#pragma once

namespace zorva {
class TfrmMain;

// Renumbers the catalog entries after a provider was removed.
void RenumberLspCatalogs(TfrmMain& form);

}  // namespace zorva
