// The backup store on the program's drive, the run stamp and run folder.
#pragma once
#include <functional>

#include "base/text.h"
#include "platform/platform.h"
#include "platform/system_port.h"

namespace zorva {
class FormState;

inline constexpr char16_t kBackupStore[] = u"_Zorva\\MovedFiles\\";

// "mmddyyyy_hhnnss".
wstr FormatRunStamp(const LocalTime& t);
// Drive root of the program's path (its first three characters) + the backup
// store + the stamp, without a trailing backslash.
wstr RunFolderPath(wview programPath, wview stamp);

// The place of an item inside the run folder: its path with the first ":\\"
// replaced by "_", split at the last backslash. `parent` ends in a backslash;
// an item straight in a drive root ("C:\\bad.exe") gets the parent "C_";
// a network path "\\\\server\\share\\x" goes below "UNC\\server\\share\\".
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

// While a folder tree moves whose own place in the run folder was taken, its
// items go below `mirror` (the new place of the folder `root`) instead.
struct MirrorRedirect {
  wstr root;
  wstr mirror;
};
// MirrorFullPath, with the items of a redirected tree below its new place.
wstr MirrorFullPath(wview runFolder, wview itemPath, const MirrorRedirect& redirect);
// MirrorTarget likewise: the folder that receives the item, made when missing.
wstr MirrorTarget(FilesPort& files, wview runFolder, wview itemPath, const MirrorRedirect& redirect);
// "name (2).ext", "name (3).ext"... beside `path` (a folder: "name (2)"):
// the first that `taken` does not claim.
wstr NumberedPlace(wview path, bool isFolder, const std::function<bool(const wstr&)>& taken);

// The list of each level of the store (drive root + "_Zorva", "MovedFiles",
// the run folder): owner Administrators, protected, Administrators and SYSTEM
// full control inherited by everything below. Nothing for other users: the
// store holds other users' files and registry data, and an undo writes them
// back elevated.
SecurityInfo StoreLevelSecurity();
// Whether a level's list is the store's in substance: owned by Administrators
// or SYSTEM, with a DACL that allows nothing to anyone else.
bool StoreLevelSound(const SecurityInfo& info);

// Makes the store's levels down to form.runFolder, each created with its list
// in place (never a moment without it). A level that is a link is never
// followed: where calls by name reach the link it is renamed aside
// ("_Zorva (link STAMP)", a line says so) and a real folder is made; where
// they do not (Wine), a message box names the link to remove and false comes
// back: the run must not start, and nothing was changed. A level that exists
// with another owner or a list open to other users is taken over with
// everything below it. On a file system that keeps no access lists a line
// says the store is unprotected. A folder that cannot be made is not
// reported here: the moves into it and the log save report themselves.
bool PrepareBackupStore(FormState& form);

// The folder of the previews' logs, beside the store's MovedFiles (drive
// root of the program + "_Zorva\\Previews"), made with the store's list where
// missing and given it where it has another. Nothing is set aside: a level
// that is a link, or whose list cannot be set, is refused, and `why` says
// which. Empty when refused or when it cannot be made.
wstr PreparePreviewFolder(const Platform& p, wview programPath, wstr& why);

// Whether the record of the run folder can be trusted: no user but the
// administrators and the system could have written it. Each level of the
// store down to the run folder, and the record itself, must let no one else
// write (an owner may rewrite a list, so the owner counts too). A level open
// to others is given the store's list at once; when it then shows it, the file
// system keeps lists and the level was open: false. Where the file system keeps
// no lists (FAT, or a list that does not stick), nothing can be told: true.
bool StoreGuardsRecord(const Platform& p, wview runFolder, wview recordPath);

// Where the reboot book's RunOnce start finds the program: its copy in the
// store of the program's drive (drive root + "_Zorva\\" + its file name).
wstr StoredProgramPath(wview programPath);
// The copy's list: owner Administrators, Administrators and SYSTEM full
// control, Users read and execute and nothing more (a non-elevated logon
// must be able to start it, to be asked for elevation). Failures are not
// reported.
void ProtectStoredProgram(const Platform& p, wview path);

// An item just moved into the run folder loses the list it brought along (a
// rename keeps it, and it may let its old owner write): owner Administrators,
// Administrators and SYSTEM full control, the store's entries inherited; a
// folder's whole tree likewise. Links are never given a list. Failures are
// not reported.
void SecureStoredItem(const Platform& p, wview storedPath, bool isDir);

}  // namespace zorva
