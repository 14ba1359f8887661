// Repair of the Winsock provider catalogs.
#pragma once
#include "base/text.h"

namespace zorva {
class FormState;

// Removes every catalog entry whose provider path contains fileName (any
// case) and moves its provider file into the run folder ("/LSP" lines of
// :Files). The catalogs are read in the default view; a native pass (on
// 64-bit Windows with chk64Bit ticked) resolves provider paths through the
// native system folders, the default pass through the redirected ones.
// Sets form.lspChanged for every entry removed. An empty fileName, which
// would match every provider, removes nothing.
void ScanLspCatalogs(FormState& form, wview fileName);

// Renumbers the entries of NameSpace_Catalog5 and Protocol_Catalog9 after a
// provider was removed (one line per catalog that changed).
void RenumberLspCatalogs(FormState& form);

// Moves the entries of one catalog (entriesPath ends with "\") to the names
// 1, 2, 3, ... in list order and, when one moved, writes the count into the
// catalog's Num_Catalog_Entries with its line. A catalog holding an entry
// whose name is no decimal number is left untouched, with a line saying so.
void RenumberLspCatalog(FormState& form, wview entriesPath);

}  // namespace zorva
