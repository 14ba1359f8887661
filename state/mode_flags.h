// What the program is doing for the life of the process: a plain fix run, the
// post-reboot report or CleanUp!.
#pragma once

namespace zorva {

struct ModeFlags {
  bool explorerSettingsChanged = false;
  bool postRebootMode = false;
  bool postRebootReport = false;
  bool cleanupMode = false;
};

}  // namespace zorva
