#include "files/uFileUtils.h"

namespace zorva {

bool FileExists(FilesPort& files, wview path) {
  auto a = files.GetAttributes(path);
  return a && !(*a & fattr::kDirectory);
}

bool DirectoryExists(FilesPort& files, wview path) {
  auto a = files.GetAttributes(path);
  return a && (*a & fattr::kDirectory);
}

bool ForceDirectories(FilesPort& files, wview path) {
  wstr dir(path);
  while (dir.size() > 3 && dir.back() == u'\\') dir.pop_back();
  if (dir.empty()) return false;
  if (DirectoryExists(files, dir)) return true;
  size_t slash = dir.find_last_of(u'\\');
  // Stop at a drive root ("C:") or at a path without a parent.
  if (slash != wstr::npos && slash > 0 && !(slash == 2 && dir[1] == u':' && dir.size() == 3)) {
    wstr parent = dir.substr(0, slash);
    if (!(parent.size() == 2 && parent[1] == u':') && !ForceDirectories(files, parent)) return false;
  }
  auto s = files.CreateDirectory(dir);
  return s.ok() || DirectoryExists(files, dir);
}

wstr ExtractFilePath(wview path) {
  size_t slash = path.find_last_of(u"\\:");
  return slash == wview::npos ? wstr() : wstr(path.substr(0, slash + 1));
}

wstr ExtractFileName(wview path) {
  size_t slash = path.find_last_of(u"\\:");
  return wstr(slash == wview::npos ? path : path.substr(slash + 1));
}

}  // namespace zorva
