// The backup store on the program's drive, the run stamp and run folder.
#pragma once
#include "base/text.h"
#include "platform/system_port.h"

namespace zorva {

inline constexpr char16_t kBackupStore[] = u"_Zorva\\MovedFiles\\";

// "mmddyyyy_hhnnss".
wstr FormatRunStamp(const LocalTime& t);
// Drive root of the program's path (its first three characters) + the backup
// store + the stamp, without a trailing backslash.
wstr RunFolderPath(wview programPath, wview stamp);

}  // namespace zorva
