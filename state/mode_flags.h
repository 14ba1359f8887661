// What the program is doing for the life of the process: a plain fix run, the
// post-reboot report or CleanUp!.
#pragma once

namespace zorva {

struct ModeFlags {
  bool explorerSettingsChanged = false;
  bool postRebootMode = false;
  bool postRebootReport = false;
  bool cleanupMode = false;
  // A run started from the command line (/fix): no person answers, no
  // Notepad opens, and the program ends with an exit code.
  bool unattended = false;
  // The run is a preview over a view of the machine: nothing reaches it.
  bool preview = false;
  // Set by the completion: it reached its end, and whether it asked Windows
  // to restart. The exit code and the run's JSON record read them.
  bool runCompleted = false;
  bool rebootStarted = false;
  // The exit code the run's JSON record holds (written by the completion).
  int recordedExitCode = 0;
};

}  // namespace zorva
