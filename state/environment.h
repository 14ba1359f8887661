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
  bool is64BitWindows = false;
  int osVersion = 0;
  bool versionQueryFailed = false;
};

}  // namespace zorva
