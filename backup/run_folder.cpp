#include "backup/run_folder.h"

namespace zorva {
namespace {
void Two(wstr& out, int n) {
  out.push_back(char16_t(u'0' + (n / 10) % 10));
  out.push_back(char16_t(u'0' + n % 10));
}
}  // namespace

wstr FormatRunStamp(const LocalTime& t) {
  wstr s;
  Two(s, t.month);
  Two(s, t.day);
  s += ToW(t.year);
  s.push_back(u'_');
  Two(s, t.hour);
  Two(s, t.minute);
  Two(s, t.second);
  return s;
}

wstr RunFolderPath(wview programPath, wview stamp) {
  size_t slash = programPath.find_last_of(u'\\');
  wview folder = slash == wview::npos ? wview() : programPath.substr(0, slash + 1);
  return wstr(folder.substr(0, 3)) + kBackupStore + wstr(stamp);
}

}  // namespace zorva
