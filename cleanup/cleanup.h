// CleanUp!: removes other tools' leftovers, the backup store and the program
// itself (rows of the cleanup list), restores the Explorer settings, deletes
// the program's registry key and offers a reboot for what had to wait.
#pragma once
#include <vector>

#include "base/text.h"

namespace zorva {
class FormState;
struct Environment;

// Asks "Begin cleanup process?" and on Yes handles every row of the cleanup
// list; then restores the marked Explorer settings, deletes the program's
// registry key (the book with it; the RunOnce value "Zorva" stays) and offers
// a reboot for what had to wait.
void RunCleanup(FormState& form);

// The folders searched for every row that names a file, folder or mask, in
// search order: both drive roots, All Users, the desktop, the drivers and
// system folders, Windows, the program's folder, the old local application
// data folder. Each ends in a backslash.
std::vector<wstr> CleanupSearchFolders(const Environment& env);

}  // namespace zorva
