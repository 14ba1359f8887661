// The environment record: the machine's folders and facts, filled once at
// start-up and only read afterwards.
#pragma once
#include <vector>

#include "base/text.h"

namespace zorva {

struct Environment {
  wstr exeDir, exeName, exeDrive, systemDrive, windowsDir, systemDir, nativeSystemDir;
  wstr programFilesDir, nativeProgramFilesDir, commonFilesDir, nativeCommonFilesDir;
  wstr allUsersProfileDir, userProfileDir, profilesRoot, appDataDir, desktopDir, documentsDir;
  wstr localAppDataDir, localAppDataParent, ieCacheDir, systemTempDir, systemTmpDir;
  std::vector<wstr> pathDirs;
  // The Windows folder as the system reports it (GetSystemWindowsDirectoryW),
  // where Notepad is started from: windowsDir comes from %SYSTEMROOT%, which
  // a user may set. Empty when the system did not answer.
  wstr reportedWindowsDir;
  bool is64BitWindows = false;
  int osVersion = 0;
  bool versionQueryFailed = false;
};

}  // namespace zorva
