#include "backup/run_folder.h"

#include "app/ufrmMain.h"
#include "files/uFileUtils.h"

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

MirrorPlace MirrorPath(wview itemPath) {
  wstr p(itemPath);
  size_t colon = p.find(u":\\");
  if (colon != wstr::npos) p.replace(colon, 2, u"_");
  size_t slash = p.find_last_of(u'\\');
  if (slash == wstr::npos) {
    MirrorPlace m{p.substr(0, 2), wstr()};
    size_t nameAt = wview(itemPath).find_last_of(u'\\');
    m.name = wstr(nameAt == wview::npos ? itemPath : itemPath.substr(nameAt + 1));
    return m;
  }
  return {p.substr(0, slash + 1), p.substr(slash + 1)};
}

wstr MirrorTarget(TfrmMain& form, wview itemPath) {
  wstr target = form.runFolder + u"\\" + MirrorPath(itemPath).parent;
  if (!DirectoryExists(form.p.files, target)) (void)ForceDirectories(form.p.files, target);
  return target;
}

wstr MirrorFullPath(wview runFolder, wview itemPath) {
  MirrorPlace m = MirrorPath(itemPath);
  wstr parent = m.parent;
  if (!parent.empty() && parent.back() != u'\\') parent.push_back(u'\\');
  return wstr(runFolder) + u"\\" + parent + m.name;
}

}  // namespace zorva
