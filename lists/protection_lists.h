// The four built-in lists that steer or restrain the program: the no-move
// list, the Windows files list, the look-alike folder names and the cleanup
// list. They are filled once at start-up into the main form's list fields and
// never written back; the loaders replace a list's whole content.
#pragma once
#include <vector>

#include "base/text.h"

namespace zorva {

struct ProtectionLists;

// Cleanup rows, top to bottom: "[nobackups]", the rows naming other removal
// tools' files, folders and logs (a row is a name or mask, a folder ending in
// "\", or a service row whose "<...>" comment says "delete service"), this
// program's own "Zorva.*" and "_Zorva", and last "[deleteself]".
void LoadCleanupList(std::vector<wstr>& list);

// Lower-case paths without their drive letter (each starts with ":"): drive
// roots, boot files, the program and system folders and the files Windows
// cannot run without.
void LoadNoMoveList(std::vector<wstr>& list);

// Full lower-case paths of the executable files and folders of Windows that
// killing all processes spares: the 64-bit Windows form when is64BitWindows,
// else the 32-bit form. The base folders must already be lower-case and carry
// no trailing backslash; nativeProgramFilesDirLower is used by the 64-bit
// form only.
void LoadWindowsFilesList(std::vector<wstr>& list, bool is64BitWindows, wview windowsDirLower,
                          wview programFilesDirLower, wview nativeProgramFilesDirLower);

// Folder names that imitate Windows' and vendors' folders with Greek or
// Cyrillic letters of the same look, plus two plain names, in scan order.
void LoadPurityList(std::vector<wstr>& list);

// The no-move test of a move: false while overrideMode is set; otherwise
// whether itemPath from its second character on (the drive letter dropped),
// lower-cased, equals an entry of the no-move list. File paths are trimmed
// by the caller. An empty path is not protected.
bool IsNoMoveProtected(const ProtectionLists& lists, bool overrideMode, wview itemPath);

// Whether the lower-cased path equals an entry of a Windows files list
// (whole string). The lists' overload uses the index built beside its list.
bool IsInWindowsFilesList(const std::vector<wstr>& list, wview path);
bool IsInWindowsFilesList(const ProtectionLists& lists, wview path);

}  // namespace zorva
