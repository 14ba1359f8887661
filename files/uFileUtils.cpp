#include "files/uFileUtils.h"

#include "base/errors.h"

#include <vector>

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
  // The missing folders, found going up without calls of our own (a mirror
  // path can be as deep as Windows allows), then made from the top down.
  std::vector<size_t> missing;  // lengths of the missing prefixes of dir, deepest first
  for (size_t len = dir.size();;) {
    const wview d(dir.data(), len);
    if (DirectoryExists(files, d)) break;
    missing.push_back(len);
    const size_t slash = d.find_last_of(u'\\');
    // Stop at a drive root ("C:") or at a path without a parent.
    if (slash == wview::npos || slash == 0 || (slash == 2 && d[1] == u':' && d.size() == 3)) break;
    if (slash == 2 && d[1] == u':') break;
    len = slash;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    const wview d(dir.data(), *it);
    if (!files.CreateDirectory(d).ok() && !DirectoryExists(files, d)) return false;
  }
  return true;
}

wstr ExtractFilePath(wview path) {
  size_t slash = path.find_last_of(u"\\:");
  return slash == wview::npos ? wstr() : wstr(path.substr(0, slash + 1));
}

wstr ExtractFileName(wview path) {
  size_t slash = path.find_last_of(u"\\:");
  return wstr(slash == wview::npos ? path : path.substr(slash + 1));
}

wstr IncludeTrailingBackslash(wview folder) {
  wstr s(folder);
  if (s.empty() || s.back() != u'\\') s.push_back(u'\\');
  return s;
}

int64_t SecondsOf(const LocalTime& t) {
  // Days from the civil date, counted from 0000-03-01 so that leap days fall last.
  int64_t y = t.year - (t.month <= 2 ? 1 : 0);
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (t.month + (t.month > 2 ? -3 : 9)) + 2) / 5 + t.day - 1;
  const int64_t days = era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 584694;  // 584694: 1601-01-01 in this count
  return days * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
}


wstr JoinPath(wview folder, wview name) { return IncludeTrailingBackslash(folder) + wstr(name); }

bool ListFolder(FilesPort& files, const wstr& folder, std::vector<FindData>& out) {
  out.clear();
  FindData d;
  auto first = files.FindFirst(folder + u"\\*", d);
  if (!first) return false;
  const RawHandle h = *first;
  bool complete = false;
  for (;;) {
    if (d.name != u"." && d.name != u"..") out.push_back(d);
    const Status next = files.FindNext(h, d);
    if (!next.ok()) {
      complete = next.code == err::kNoMoreFiles;
      break;
    }
  }
  files.FindClose(h);
  return complete;
}

}  // namespace zorva
