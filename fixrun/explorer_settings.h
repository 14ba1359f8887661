// Explorer shows hidden and protected files and extensions while the program
// runs; markers under HKLM "Software\Tolvane Tools" remember which settings
// it changed, so that a later start (the post-reboot report, CleanUp!) can
// put them back. Registry failures are not reported.
#pragma once
#include "platform/platform.h"

namespace zorva {

// Writes each of Hidden, HideFileExt and ShowSuperHidden that differs from
// what the program needs, then a marker for each one written. True when any
// was written.
bool ForceExplorerSettings(const Platform& p);
// Writes the Windows default of every setting and deletes the markers there are.
void PutBackExplorerSettings(const Platform& p);
// For each marker (Hidden, HideFileExt, SuperHidden): deletes it and writes
// the Windows default of its setting.
void RestoreMarkedExplorerSettings(const Platform& p);

}  // namespace zorva
