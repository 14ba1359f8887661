#include "backup/run_folder.h"

#include "files/uFileUtils.h"
#include "base/errors.h"
#include "files/links.h"
#include "platform/access_forcing.h"
#include "state/form_state.h"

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
  // A network path keeps its server and share below "UNC" (its two leading
  // backslashes would else leave an empty folder name in the run folder, and
  // no drive's "X_" can take that name).
  if (p.size() > 2 && p[0] == u'\\' && p[1] == u'\\' && p[2] != u'?' && p[2] != u'.')
    p.replace(0, 1, u"UNC");
  else if (colon != wstr::npos)
    p.replace(colon, 2, u"_");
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

wstr MirrorFullPath(wview runFolder, wview itemPath, const MirrorRedirect& redirect) {
  const wview root = redirect.root;
  if (!root.empty() && itemPath.size() >= root.size() && EqualsCI(itemPath.substr(0, root.size()), root) &&
      (itemPath.size() == root.size() || itemPath[root.size()] == u'\\'))
    return redirect.mirror + wstr(itemPath.substr(root.size()));
  return MirrorFullPath(runFolder, itemPath);
}

wstr MirrorTarget(FilesPort& files, wview runFolder, wview itemPath, const MirrorRedirect& redirect) {
  if (redirect.root.empty()) return MirrorTarget(files, runFolder, itemPath);
  const wstr full = MirrorFullPath(runFolder, itemPath, redirect);
  const wstr target = full.substr(0, full.rfind(u'\\') + 1);
  if (!DirectoryExists(files, target)) (void)ForceDirectories(files, target);
  return target;
}

wstr NumberedPlace(wview path, bool isFolder, const std::function<bool(const wstr&)>& taken) {
  const size_t slash = path.rfind(u'\\');
  const wstr folder(path.substr(0, slash + 1));
  const wstr name(path.substr(slash + 1));
  const size_t dot = isFolder ? wstr::npos : name.rfind(u'.');
  const wstr stem = dot == wstr::npos || dot == 0 ? name : name.substr(0, dot);
  const wstr ext = dot == wstr::npos || dot == 0 ? wstr() : name.substr(dot);
  for (long long n = 2;; ++n) {
    wstr candidate = folder + stem + u" (" + ToW(n) + u")" + ext;
    if (!taken(candidate)) return candidate;
  }
}

wstr MirrorFullPath(wview runFolder, wview itemPath) {
  MirrorPlace m = MirrorPath(itemPath);
  wstr parent = m.parent;
  if (!parent.empty() && parent.back() != u'\\') parent.push_back(u'\\');
  return wstr(runFolder) + u"\\" + parent + m.name;
}

namespace {

constexpr char16_t kSidAdmins[] = u"S-1-5-32-544";

// The list an item below a level gets: its own entries are the store's, and
// the level's inherited ones join them.
SecurityInfo StoredItemSecurity(bool isDir) {
  SecurityInfo info;
  info.owner = kSidAdmins;
  info.daclPresent = true;
  info.daclProtected = false;
  const uint8_t inherit = isDir ? ace::kInheritBoth : ace::kInheritNone;
  info.dacl = {Ace{true, ace::kFileAllAccess, inherit, kSidAdmins}, Ace{true, ace::kFileAllAccess, inherit, sid::kSystem}};
  return info;
}

// Owner and list at once; where the owner is refused, the list alone.
void Rewrite(const Platform& p, wview path, const SecurityInfo& info) {
  const SecObject object = FileObject(path);
  if (!p.security.Set(object, secpart::kOwner | secpart::kDacl, info).ok())
    (void)p.security.Set(object, secpart::kDacl, info);
}

// Every item below `folder` gets the stored item's list. A link is never
// given one (the rewrite would reach what it leads to): a folder link shows
// the reparse attribute in the listing; a file link under Wine is listed as
// its target and is told by its final path. Walked with a list of folders,
// not recursion: no depth of tree can exhaust the stack.
void ResetTree(const Platform& p, wview folder) {
  std::vector<wstr> pending{wstr(folder)};
  while (!pending.empty()) {
    const wstr dir = std::move(pending.back());
    pending.pop_back();
    std::vector<FindData> entries;
    (void)ListFolder(p.files, dir, entries);
    const wstr dirFinal = FinalPathOf(p.files, dir);
    for (const FindData& e : entries) {
      const wstr path = JoinPath(dir, e.name);
      if (e.attributes & fattr::kReparsePoint) continue;
      if (dirFinal.empty()) continue;  // where it ends cannot be told: no rewrite
      const LinkFacts link = ExamineItem(p.files, path, false, &dirFinal);
      if (link.isLink || link.unknown) continue;
      const bool isDir = (e.attributes & fattr::kDirectory) != 0;
      Rewrite(p, path, StoredItemSecurity(isDir));
      if (isDir) pending.push_back(path);
    }
  }
}

bool Missing(FilesPort& files, wview path) {
  auto a = files.GetAttributes(path);
  return !a && (a.error() == err::kFileNotFound || a.error() == err::kPathNotFound);
}

}  // namespace

SecurityInfo StoreLevelSecurity() {
  SecurityInfo info;
  info.owner = kSidAdmins;
  info.daclPresent = true;
  info.daclProtected = true;
  info.dacl = {Ace{true, ace::kFileAllAccess, ace::kInheritBoth, kSidAdmins},
               Ace{true, ace::kFileAllAccess, ace::kInheritBoth, sid::kSystem}};
  return info;
}

bool StoreLevelSound(const SecurityInfo& info) {
  auto ours = [](wview s) { return s == kSidAdmins || s == sid::kSystem; };
  if (!ours(info.owner) || !info.daclPresent) return false;
  for (const Ace& a : info.dacl)
    if (a.allow && a.mask != 0 && !ours(a.sid)) return false;
  return true;
}

namespace {

// Whether a list lets anyone but the administrators and the system write:
// an entry that allows a right to change the item or what it holds, no list
// at all, or an owner of another kind (an owner may rewrite the list).
bool OthersMayWrite(const SecurityInfo& info) {
  auto ours = [](wview s) {
    return s == kSidAdmins || s == sid::kSystem || StartsWith(s, u"S-1-5-80-") || s == u"S-1-3-0";
  };
  constexpr uint32_t kWriteRights = 0x2 | 0x4 | 0x10 | 0x40 | 0x100 | 0x10000 | 0x40000 | 0x80000 | 0x10000000 |
                                    0x40000000;
  if (!info.daclPresent || !ours(info.owner)) return true;
  for (const Ace& a : info.dacl)
    if (a.allow && (a.mask & kWriteRights) && !ours(a.sid)) return true;
  return false;
}

}  // namespace

bool PrepareBackupStore(FormState& form) {
  const Platform& p = form.p;
  const wstr& runFolder = form.runFolder;
  const size_t at = Upper(runFolder).find(u"\\_ZORVA\\");
  if (at == wstr::npos) {
    // Not in a store of the usual shape: made plainly.
    if (!DirectoryExists(p.files, runFolder)) (void)ForceDirectories(p.files, runFolder);
    return true;
  }
  const wstr root = runFolder.substr(0, at + 1);
  const wstr store = runFolder.substr(0, at) + u"\\_Zorva";
  const wstr levels[] = {store, store + u"\\MovedFiles", runFolder};

  auto flags = p.files.VolumeFlags(root);
  const bool keepsAcls = !flags || (*flags & volflag::kPersistentAcls);
  if (!keepsAcls)
    form.AddResult(u"Warning: the backup store " + store + u" is not protected: the file system of " + root +
                   u" keeps no access lists, so any user may change what it holds.");

  bool takenOver = false;  // a level above was taken over with everything below it
  form.storeWasOpen = false;
  for (const wstr& level : levels) {
    LinkFacts link = ExamineNamedItem(p.files, level);
    if (link.isLink) {
      const wstr aside = level + u" (link " + form.runStamp + u")";
      const bool setAside = link.reachable && !link.unknown && p.files.MoveFileEx(level, aside, 0).ok() &&
                            Missing(p.files, level);
      if (!setAside) {
        p.ui.Message(u"The fix cannot start: the backup store folder " + level + u" is a link to " +
                         TargetText(link) + u", and it cannot be set aside here without reaching what it leads to." +
                         u"\r\rRemove the link " + level + u" (not what it leads to) and run the fix again.",
                     MsgIcon::Error, MsgButtons::Ok);
        return false;
      }
      form.AddResult(u"The backup store folder " + level + u" was a link to " + TargetText(link) +
                     u": it was set aside as " + aside + u".");
    }
    if (Missing(p.files, level)) {
      Status made = p.files.CreateSecuredDirectory(level, StoreLevelSecurity());
      if (made.ok()) continue;
      if (made.code != err::kAlreadyExists) return true;  // the moves and the log save report it
    }
    if (!keepsAcls || takenOver) continue;
    auto info = p.security.Get(FileObject(level));
    if (info && StoreLevelSound(*info)) continue;
    // Made by someone else, or open to other users: taken over, and what it
    // holds loses whatever lists it was given.
    (void)p.system.EnablePrivilege(u"SeTakeOwnershipPrivilege");
    Rewrite(p, level, StoreLevelSecurity());
    ResetTree(p, level);
    takenOver = true;
    // Where the list sticks, the level really was open to others for writing
    // (where it does not, as on a file system that keeps none, nothing can be told).
    if (info && OthersMayWrite(*info))
      if (auto after = p.security.Get(FileObject(level)); after && StoreLevelSound(*after)) form.storeWasOpen = true;
  }
  return true;
}

wstr PreparePreviewFolder(const Platform& p, wview programPath, wstr& why) {
  const wstr inStore = RunFolderPath(programPath, u"x");
  const size_t at = Upper(inStore).find(u"\\_ZORVA\\");
  if (at == wstr::npos) {
    why = u"the program's drive has no place for it";
    return wstr();
  }
  const wstr root = inStore.substr(0, at + 1);
  const wstr store = inStore.substr(0, at) + u"\\_Zorva";
  auto flags = p.files.VolumeFlags(root);
  const bool keepsAcls = !flags || (*flags & volflag::kPersistentAcls);
  for (const wstr& level : {store, store + u"\\Previews"}) {
    const LinkFacts link = ExamineNamedItem(p.files, level);
    if (link.isLink || link.unknown) {
      why = level + u" is a link";
      return wstr();
    }
    if (Missing(p.files, level)) {
      if (p.files.CreateSecuredDirectory(level, StoreLevelSecurity()).ok()) continue;
      why = level + u" cannot be made";
      return wstr();
    }
    if (!DirectoryExists(p.files, level)) {
      why = level + u" is not a folder";
      return wstr();
    }
    if (!keepsAcls) continue;
    auto info = p.security.Get(FileObject(level));
    if (info && StoreLevelSound(*info)) continue;
    // The store's list, as the run's start gives it; a level that refuses it
    // is not written into. (Where lists do not stick, the set answers success
    // and nothing more can be done, as for the run's own store.)
    (void)p.system.EnablePrivilege(u"SeTakeOwnershipPrivilege");
    const SecObject object = FileObject(level);
    Status set = p.security.Set(object, secpart::kOwner | secpart::kDacl, StoreLevelSecurity());
    if (!set.ok()) set = p.security.Set(object, secpart::kDacl, StoreLevelSecurity());
    if (!set.ok()) {
      why = level + u" may be changed by other users";
      return wstr();
    }
  }
  return store + u"\\Previews";
}


bool StoreGuardsRecord(const Platform& p, wview runFolder, wview recordPath) {
  const size_t at = Upper(runFolder).find(u"\\_ZORVA\\");
  if (at == wstr::npos) return true;  // not in a store of the usual shape: nothing to tell
  const wstr root = wstr(runFolder.substr(0, at + 1));
  auto flags = p.files.VolumeFlags(root);
  if (flags && !(*flags & volflag::kPersistentAcls)) return true;
  const wstr store = wstr(runFolder.substr(0, at)) + u"\\_Zorva";
  for (const wstr& item : {store, store + u"\\MovedFiles", wstr(runFolder), wstr(recordPath)}) {
    auto info = p.security.Get(FileObject(item));
    if (!info) return false;
    if (!OthersMayWrite(*info)) continue;
    // Open to others, or a file system whose lists do not stick: the store's
    // list, and a look at what stands afterwards.
    const bool folder = item != recordPath;
    (void)p.system.EnablePrivilege(u"SeTakeOwnershipPrivilege");
    Rewrite(p, item, folder ? StoreLevelSecurity() : StoredItemSecurity(false));
    auto after = p.security.Get(FileObject(item));
    if (after && !OthersMayWrite(*after)) return false;
    return true;  // the lists are not kept here
  }
  return true;
}

wstr StoredProgramPath(wview programPath) {
  const size_t slash = programPath.find_last_of(u'\\');
  const wview folder = slash == wview::npos ? wview() : programPath.substr(0, slash + 1);
  const wview name = slash == wview::npos ? programPath : programPath.substr(slash + 1);
  return wstr(folder.substr(0, 3)) + u"_Zorva\\" + wstr(name);
}

void ProtectStoredProgram(const Platform& p, wview path) {
  SecurityInfo info;
  info.owner = kSidAdmins;
  info.daclPresent = true;
  info.daclProtected = true;
  info.dacl = {Ace{true, ace::kFileAllAccess, ace::kInheritNone, kSidAdmins},
               Ace{true, ace::kFileAllAccess, ace::kInheritNone, sid::kSystem},
               Ace{true, 0x001200A9u, ace::kInheritNone, u"S-1-5-32-545"}};  // read and execute
  Rewrite(p, path, info);
}

void SecureStoredItem(const Platform& p, wview storedPath, bool isDir) {
  Rewrite(p, storedPath, StoredItemSecurity(isDir));
  if (isDir) ResetTree(p, storedPath);
}

}  // namespace zorva
