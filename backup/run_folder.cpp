#include "backup/run_folder.h"

#include "files/uFileUtils.h"
#include "platform/access_forcing.h"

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

wstr MirrorTarget(FilesPort& files, wview runFolder, wview itemPath) {
  wstr target = wstr(runFolder) + u"\\" + MirrorPath(itemPath).parent;
  if (!DirectoryExists(files, target)) (void)ForceDirectories(files, target);
  return target;
}

wstr MirrorFullPath(wview runFolder, wview itemPath) {
  MirrorPlace m = MirrorPath(itemPath);
  wstr parent = m.parent;
  if (!parent.empty() && parent.back() != u'\\') parent.push_back(u'\\');
  return wstr(runFolder) + u"\\" + parent + m.name;
}

// An undo runs elevated and writes into system folders from the store, so a
// user without administrator rights must not be able to change what lies
// there: the store's top folder (made in a drive root, where every user may
// change what a new folder holds) gets a protected list of its own.
void ProtectBackupStore(const Platform& p, wview runFolder) {
  const size_t at = Upper(runFolder).find(u"\\_ZORVA\\");
  if (at == wstr::npos) return;
  const wstr store = wstr(runFolder.substr(0, at)) + u"\\_Zorva";
  SecurityInfo info;
  info.owner = u"S-1-5-32-544";
  info.daclPresent = true;
  info.daclProtected = true;
  info.dacl = {Ace{true, ace::kFileAllAccess, ace::kInheritBoth, u"S-1-5-32-544"},
               Ace{true, ace::kFileAllAccess, ace::kInheritBoth, u"S-1-5-18"},
               Ace{true, 0x001200A9u, ace::kInheritBoth, u"S-1-5-32-545"}};  // read and execute
  const SecObject object = FileObject(store);
  // The owner may be refused to a non-elevated run; the list is written anyway.
  if (!p.security.Set(object, secpart::kOwner | secpart::kDacl, info).ok())
    (void)p.security.Set(object, secpart::kDacl, info);
}

}  // namespace zorva
