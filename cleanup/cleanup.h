// CleanUp!: removes other tools' leftovers, the backup store and the program
// itself (rows of the cleanup list), restores the Explorer settings, deletes
// the program's registry key and offers a reboot for what had to wait.
#pragma once
#include <functional>

#include "base/text.h"

namespace zorva {
class TfrmMain;

// The folders searched for every row that names a file, folder or mask, in
// search order: both drive roots, All Users, the desktop, the drivers and
// system folders, Windows, the program's folder, the old local application
// data folder. Each ends in a backslash.
std::vector<wstr> CleanupSearchFolders(const TfrmMain& form);

}  // namespace zorva
