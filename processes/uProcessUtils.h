// Process operations shared by the sections, the completion and CleanUp:
// stopping processes by image name or all that are not spared, and switching
// privileges of a process token.
#pragma once
#include "base/text.h"
#include "platform/platform.h"

namespace zorva {
class FormState;

// Opens the process's token for adjusting and querying, looks the privilege
// up by name on the local system and enables or disables it. Reports nothing:
// a token that does not open, an unknown name or a refused adjustment leave
// the token as it was.
void SetPrivilege(const Platform& p, RawHandle process, wview privilegeName, bool enable);

// Terminates every running process whose image file name equals `name`
// without regard to case (a name with a folder matches none) and returns the
// result line of the last one: "Process <name> killed successfully!",
// "Unable to kill active process <name>!", or "No active process named
// <name> was found!"; "Unable to enumerate processes!" when the system does
// not list its processes. Switches SeDebugPrivilege on for its duration.
// Shows "Error loading process libraries!" when the process library is
// missing or an unexpected error stops the listing.
wstr KillProcessByName(FormState& form, wview name);

// Terminates every process the rules do not spare: a process whose image
// cannot be read, one whose image file name is the tool's own, and one whose
// image is a listed Windows file made by Microsoft. Each unspared process is
// terminated by its identifier, so a stray copy of a Windows file name never
// takes the genuine processes of that name with it. SeDebugPrivilege is on
// from start to end (also after an error). Pumps messages before each
// process; writes no result line.
void KillAllProcesses(FormState& form);
// The kill-all of a fix run ([EMPTYTEMP] or KillAllProcesses): sets
// rebootNeeded and allProcessesKilled, kills, says so and notes it in the
// undo record as a change that cannot be undone.
void KillAllProcessesForRun(FormState& form);

// Whether the kill-all spares a process with this image path: its file name
// is `ownName` (lower-case), or the path, resolved, is a listed Windows file
// made by Microsoft.
bool KillAllSpares(FormState& form, wview imagePath, wview ownName);

// Terminates the process with this identifier the way KillProcessByName
// terminates a match: TerminateProcess, then after opening up its DACL
// through a fresh handle, then thread by thread. True when a termination
// succeeded or the process is gone; false also when it does not open.
bool KillProcessById(FormState& form, uint32_t pid);

}  // namespace zorva
