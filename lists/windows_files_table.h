// The relative paths of the Windows files list, as tables per folder. Used by
// the loader and by the tests that check the tables' shape.
#pragma once
#include <span>

namespace zorva::windows_files {

enum class Base { WindowsDir, ProgramFilesDir, NativeProgramFilesDir };

// One folder's names. An entry is base + folder + name; folder is "\" or a
// lower-case relative folder with both backslashes ("\system32\"); a name
// ending in "\" is a folder, and a name may reach into subfolders.
struct Group {
  Base base;
  const char* folder;
  std::span<const char* const> names;
};

// The groups in list order: the form for 64-bit Windows (Windows 7 x64 seen
// from a 32-bit process: SysWow64, SysNative, Program Files (x86) and the
// native Program Files) or for 32-bit Windows (XP).
std::span<const Group> Form(bool is64BitWindows);

}  // namespace zorva::windows_files
