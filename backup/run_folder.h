// The backup store on the program's drive, the run stamp and run folder.
#pragma once
#include "base/text.h"
#include "platform/platform.h"
#include "platform/system_port.h"

namespace zorva {

inline constexpr char16_t kBackupStore[] = u"_Zorva\\MovedFiles\\";

// "mmddyyyy_hhnnss".
wstr FormatRunStamp(const LocalTime& t);
// Drive root of the program's path (its first three characters) + the backup
// store + the stamp, without a trailing backslash.
wstr RunFolderPath(wview programPath, wview stamp);

// The place of an item inside the run folder: its path with the first ":\\"
// replaced by "_", split at the last backslash. `parent` ends in a backslash;
// an item straight in a drive root ("C:\\bad.exe") gets the parent "C_".
struct MirrorPlace {
  wstr parent;
  wstr name;
};
MirrorPlace MirrorPath(wview itemPath);

// The folder in the run folder that receives the item, created with every
// missing folder above it. A folder that cannot be made is not reported here:
// the move into it fails and reports itself.
wstr MirrorTarget(FilesPort& files, wview runFolder, wview itemPath);
// Run folder + "\\" + parent + name: where a move waiting for the reboot lands.
wstr MirrorFullPath(wview runFolder, wview itemPath);

// Gives the backup store's top folder (drive root + "_Zorva") a protected
// list: Administrators and SYSTEM full control, Users read and execute.
// Failures are not reported: the run goes on.
void ProtectBackupStore(const Platform& p, wview runFolder);

}  // namespace zorva
