/*
 * Simulates a Windows file system in memory for tests. Drives and shares each hold a tree of
 * FileNode keyed by upper-cased names. Each path passes through Parse, which normalises it, and
 * through Walk and FollowLink, which descend the tree and follow links. Each port method first
 * asks the fault plan for an injected error, then applies the checks of the Windows call it stands
 * for and answers its error codes. Shared state includes open handles (opened_), find snapshots
 * (finds_), operations queued for reboot (pending_) and per-file onDisk snapshots. FlushFile
 * clears the snapshots, LoseUnflushed rolls them back after a power cut, and ApplyPending replays
 * the queue as at boot.
 */
#include "platform/sim/sim_files.h"

#include <algorithm>

#include "platform/sim/sim_registry.h"

namespace zorva::sim {
namespace {

// FollowLink counts each link it passes, across nested walks, and answers nullptr once the count
// passes this bound; Resolved stops expanding at the same bound and keeps the link's own name from
// there on.
constexpr int kMaxLinkHops = 31;  // Windows gives up after 31 reparse points (ERROR_CANT_RESOLVE_FILENAME)

// Days from 1601-01-01 to a civil date (proleptic Gregorian), and back.
int64_t DaysFrom1601(int64_t y, int m, int d) {
  // Counting years from March puts the leap day at the end of the year, so each month's offset is
  // one fixed formula. Example: 1970-01-01 gives y 1969, era 4, yoe 369, doy 306, doe 135080;
  // 4*146097 + 135080 - 719468 is 0, plus 134774. 1601-01-01 gives yoe 0, doe 306 and a result of
  // 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468 + 134774;  // 134774 days from 1601-01-01 to 1970-01-01
}

// Map keys are the upper-cased name, so lookups ignore case while FileNode::name keeps the
// spelling the item was created with.
wstr Key(wview name) { return Upper(name); }

FindData DataOf(const FileNode& n, const wstr& nameOverride = {}) {
  FindData d;
  // The folder and reparse bits come from the node's shape, not from its stored attributes
  // (SetAttributes strips them), so they always agree with isDir and reparseTag.
  d.attributes = n.attributes | (n.isDir ? fattr::kDirectory : 0) | (n.reparseTag ? fattr::kReparsePoint : 0);
  d.size = n.isDir ? 0 : n.data.size();
  d.creationTime = n.creationTime;
  d.lastAccessTime = n.lastAccessTime;
  d.lastWriteTime = n.lastWriteTime;
  d.reparseTag = n.reparseTag;
  // An override names the "." and ".." entries, which describe the folder itself and so carry no
  // 8.3 alias.
  d.name = nameOverride.empty() ? n.name : nameOverride;
  d.alternateName = nameOverride.empty() ? n.shortName : wstr();
  return d;
}

// A folder's entry by its name or, as NTFS indexes both, by its 8.3 alias.
FileNode* ChildNamed(FileNode& dir, wview name) {
  // Exact names are one map lookup. Aliases are not keys, so they need a linear scan, and an entry
  // whose own name matches wins over another entry's alias.
  const wstr key = Key(name);
  auto it = dir.children.find(key);
  if (it != dir.children.end()) return it->second.get();
  for (auto& [k, child] : dir.children)
    if (!child->shortName.empty() && Key(child->shortName) == key) return child.get();
  return nullptr;
}

}  // namespace

// Stands for every node whose security is empty. The administrators and system SIDs get full
// access and users a narrower mask. The inherit value sets both bits InheritSecurity tests, so
// files and folders made inside receive all three entries.
SecurityInfo DefaultFileSecurity() {
  const uint8_t inherit = 0x3;
  return SecurityInfo{kSidAdministrators, true, false,
                      {Ace{true, fileright::kAllAccess, inherit, kSidAdministrators},
                       Ace{true, fileright::kAllAccess, inherit, kSidSystem}, Ace{true, 0x001200A9u, inherit, kSidUsers}}};
}

// Gives a newly made item the entries its parent passes down. It leaves the item empty, and so
// under the default, when the parent has no list of its own or no DACL.
void InheritSecurity(const FileNode& parent, FileNode& n) {
  // A folder without a list of its own stands for the default: nothing to pass on.
  if (!parent.security || !parent.security->daclPresent) return;
  // The owner is always the administrators SID, whatever the parent's owner is, and the list holds
  // only inherited entries and is not protected.
  SecurityInfo s{kSidAdministrators, true, false, {}};
  for (const Ace& a : parent.security->dacl) {
    // Bit 0x2 reaches folders and bit 0x1 reaches files. An entry with flags 0x1 therefore goes to
    // a new file but is skipped for a new folder.
    const bool applies = n.isDir ? (a.flags & 0x2) : (a.flags & 0x1);
    if (!applies) continue;
    // Passed on as inherited; a folder passes it on in turn unless told not to.
    const uint8_t onward = n.isDir && !(a.flags & 0x4) ? uint8_t(a.flags & 0x3) : uint8_t(0);
    s.dacl.push_back(Ace{a.allow, a.mask, uint8_t(onward | 0x10), a.sid});
  }
  n.security = std::move(s);
}

FileTime FileTimeOf(const LocalTime& t) {
  // The fields are used as given, with no range checks.
  const int64_t days = DaysFrom1601(t.year, t.month, t.day);
  const int64_t seconds = days * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
  // Counts 100-nanosecond units, and dates before 1601 clamp to 0. Example: 1970-01-01 00:00:00 is
  // 134774 days, or 11644473600 seconds, which gives 116444736000000000.
  return seconds < 0 ? 0 : FileTime(seconds) * 10000000u;
}

std::optional<LocalTime> CalendarOf(FileTime t) {
  // Values at or above 2^63 have no calendar date.
  if (t >= 0x8000000000000000ull) return std::nullopt;
  int64_t seconds = int64_t(t / 10000000u);
  // Re-bases the day count onto 0000-03-01 so the inverse of DaysFrom1601's arithmetic applies.
  // Example: t 0 gives z 584694, era 4, doe 306, yoe 0, mp 10, which is day 1, month 1, year 1601.
  int64_t z = seconds / 86400 - 134774 + 719468;  // days since 0000-03-01
  const int secOfDay = int(seconds % 86400);
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int d = int(doy - (153 * mp + 2) / 5 + 1);
  const int m = int(mp < 10 ? mp + 3 : mp - 9);
  const int64_t y = yoe + era * 400 + (m <= 2);
  // Years past 30827 also answer nothing.
  if (y > 30827) return std::nullopt;
  return LocalTime{int(y), m, d, secOfDay / 3600, secOfDay / 60 % 60, secOfDay % 60};
}

void SimFiles::AddDrive(char16_t letter, bool readOnly) {
  // A letter already present is replaced, together with its whole tree. The new root has no
  // security, so the default applies to it.
  Drive d;
  d.readOnly = readOnly;
  d.root = std::make_unique<FileNode>();
  d.root->isDir = true;
  d.root->attributes = fattr::kDirectory;
  drives_[char16_t(Upper(wstr(1, letter))[0])] = std::move(d);
}

void SimFiles::AddShare(wview unc) {
  // Shares live among the drives under keys no letter takes.
  const char16_t key = char16_t(0xE000 + shares_.size());
  AddDrive(key);
  shares_[Upper(unc)] = key;
  shareNames_[key] = wstr(unc);
}

void SimFiles::RemoveDrive(char16_t letter) { drives_.erase(char16_t(Upper(wstr(1, letter))[0])); }

void SimFiles::SetMediaPresent(char16_t letter, bool present) {
  // While media is absent, Walk finds nothing, and FindFirst, DiskSize and VolumeFlags answer not
  // ready. The tree is kept and reachable again once media is back. Unknown letters are ignored.
  auto it = drives_.find(char16_t(Upper(wstr(1, letter))[0]));
  if (it != drives_.end()) it->second.mediaPresent = present;
}

void SimFiles::SetKeepsAcls(char16_t letter, bool keeps) {
  // A drive that keeps no lists drops the security given to CreateSecuredDirectory and leaves the
  // persistent-ACL bit out of VolumeFlags.
  auto it = drives_.find(char16_t(Upper(wstr(1, letter))[0]));
  if (it != drives_.end()) it->second.keepsAcls = keeps;
}

SimFiles::Parsed SimFiles::Parse(wview path) {
  // ok stays false, and the other fields may be partly filled, when the drive or share is unknown
  // or a component holds a wildcard or another forbidden character.
  Parsed r;
  path = CutAtNul(path);
  wview rest;
  // Paths starting "\\?\" or "\\.\" skip this branch and then fail the drive-letter test, so they
  // never parse.
  if (path.size() > 2 && path[0] == u'\\' && path[1] == u'\\' && path[2] != u'?' && path[2] != u'.') {
    // \\server\share\...: a share added by AddShare.
    const size_t server = path.find(u'\\', 2);
    if (server == wview::npos) return r;
    const size_t share = path.find(u'\\', server + 1);
    // When no backslash follows the share name, the root is the whole path and nothing remains to
    // split.
    const wview root = path.substr(0, share);
    auto named = shares_.find(Upper(root));
    if (named == shares_.end()) return r;
    r.drive = &drives_[named->second];
    r.root = shareNames_[named->second];
    rest = share == wview::npos ? wview() : path.substr(share);
  } else {
    // Only the letter and colon are looked at, so "C:foo" parses like "C:\foo".
    if (path.size() < 2 || path[1] != u':') return r;
    auto it = drives_.find(char16_t(Upper(path.substr(0, 1))[0]));
    if (it == drives_.end()) return r;
    r.drive = &it->second;
    r.root = Upper(path.substr(0, 1)) + u":";
    rest = path.substr(2);
  }
  // Example: "C:\a\b.. \..\c." gives parts {"a","c"}. "b.. " trims to "b", ".." then removes it,
  // and "c." trims to "c". A ".." at the root is dropped, and runs of slashes of either kind count
  // as one.
  size_t i = 0;
  while (i < rest.size()) {
    if (rest[i] == u'\\' || rest[i] == u'/') {
      ++i;
      continue;
    }
    size_t j = rest.find_first_of(u"\\/", i);
    if (j == wview::npos) j = rest.size();
    wstr part(rest.substr(i, j - i));
    // Windows drops trailing dots and blanks of a path component.
    while (!part.empty() && (part.back() == u' ' || part.back() == u'.') && part != u"." && part != u"..")
      part.pop_back();
    if (part == u"..") {
      if (!r.parts.empty()) r.parts.pop_back();
    } else if (part != u"." && !part.empty()) {
      r.parts.push_back(part);
    }
    i = j;
  }
  // Only the last component can name a stream. "C:\f.txt:s:$DATA" gives the part "f.txt" and the
  // stream "s", while a colon in an earlier component stays in that name.
  if (!r.parts.empty()) {
    wstr& last = r.parts.back();
    size_t colon = last.find(u':');
    if (colon != wstr::npos) {
      r.stream = last.substr(colon + 1);
      size_t type = r.stream.find(u':');
      if (type != wstr::npos) r.stream.resize(type);  // "name:stream:$DATA"
      last.resize(colon);
    }
  }
  for (const auto& part : r.parts)
    if (part.find_first_of(u"*?<>|\"") != wstr::npos) return r;
  r.ok = true;
  return r;
}

FileNode* SimFiles::FollowLink(FileNode* n, int hops) {
  // Follows the chain until a node is not a link or has an empty target. A target that does not
  // parse or does not exist gives nullptr. Example: two links naming each other alternate until
  // the 32nd hop, then answer nullptr.
  while (n && n->reparseTag && !n->linkTarget.empty()) {
    if (++hops > kMaxLinkHops) return nullptr;
    Parsed t = Parse(n->linkTarget);
    // hops passes into Walk, so links met inside a target path continue the same count.
    n = t.ok ? Walk(t, t.parts.size(), false, hops) : nullptr;
  }
  return n;
}

// Descends the first `depth` components from the drive root. Every component before the last is
// followed through links, and the last only with followLast. A shorter depth lets callers reach an
// ancestor. Absent media, a non-folder part way down or a missing name gives nullptr.
FileNode* SimFiles::Walk(const Parsed& p, size_t depth, bool followLast, int hops) {
  if (!p.ok || !p.drive->mediaPresent) return nullptr;
  FileNode* n = p.drive->root.get();
  for (size_t i = 0; i < depth && n; ++i) {
    if (!n->isDir) return nullptr;
    n = ChildNamed(*n, p.parts[i]);
    if (n && (i + 1 < depth || followLast)) n = FollowLink(n, hops);
  }
  return n;
}

// The item the path names, with a final link taken as the link itself.
FileNode* SimFiles::Find(wview path) {
  Parsed p = Parse(path);
  return p.ok ? Walk(p, p.parts.size()) : nullptr;
}

// The same walk, but a final link leads to what it points at.
FileNode* SimFiles::Target(wview path) {
  Parsed p = Parse(path);
  return p.ok ? Walk(p, p.parts.size(), true) : nullptr;
}

SecurityInfo* SimFiles::SecurityOf(wview path) {
  // SetNamedSecurityInfoW opens the path as any program does: a link leads to its target.
  FileNode* n = Target(path);
  if (!n) return nullptr;
  // The default is written into the node on first use, so callers can edit the returned list in
  // place. The pointer lives as long as the node does.
  if (!n->security) n->security = DefaultFileSecurity();
  return &*n->security;
}

uint32_t SimFiles::Refused(const FileNode& n, uint32_t right) const {
  // While ApplyPending runs, nothing is refused. Otherwise CheckAccess decides against the node's
  // list or the default, and its nonzero answer is the error the callers pass on.
  if (booting_) return 0;
  static const SecurityInfo kDefault = DefaultFileSecurity();
  return CheckAccess(n.security ? *n.security : kDefault, right, fileright::kAllAccess, false);
}

uint32_t SimFiles::DeleteRefused(const FileNode& parent, const FileNode& n, bool tree) const {
  // Either DELETE on the item or DELETE_CHILD on its parent is enough; only when both are refused
  // is the answer access denied.
  if (Refused(n, fileright::kDelete) && Refused(parent, fileright::kDeleteChild)) return err::kAccessDenied;
  // With `tree`, each descendant of a real folder must pass the same test against its own parent.
  // The folder a link points at is not looked into, and the first refusal found is returned.
  if (tree && n.isDir && !n.reparseTag)
    for (const auto& [k, c] : n.children)
      if (uint32_t e = DeleteRefused(n, *c, true)) return e;
  return 0;
}

// Setup helper: makes each missing folder with no fault check, no read-only check and no access
// check. New folders get no security, so the default applies to them.
bool SimFiles::MakeDirs(wview path) {
  Parsed p = Parse(path);
  if (!p.ok) return false;
  FileNode* n = p.drive->root.get();
  for (const auto& part : p.parts) {
    auto& slot = n->children[Key(part)];
    if (!slot) {
      slot = std::make_unique<FileNode>();
      slot->name = part;
      slot->isDir = true;
      slot->attributes = fattr::kDirectory;
      slot->creationTime = slot->lastWriteTime = Now();
    }
    // A file in the way ends the walk with false; already existing folders are kept as they are.
    if (!slot->isDir) return false;
    // Links along the way are followed, so folders made below a folder link land inside its
    // target.
    n = FollowLink(slot.get(), 0);
    if (!n) return false;
  }
  return true;
}

// Setup helper: adds a folder-shaped reparse node that points at `target`, which need not exist.
// An existing name, or a parent that is missing or not a folder, gives false.
bool SimFiles::MakeLink(wview linkPath, wview target, uint32_t tag) {
  Parsed p = Parse(linkPath);
  FileNode* parent = p.ok && !p.parts.empty() ? Parent(p) : nullptr;
  if (!parent || !parent->isDir) return false;
  auto& slot = parent->children[Key(p.parts.back())];
  if (slot) return false;
  slot = std::make_unique<FileNode>();
  slot->name = p.parts.back();
  slot->isDir = true;
  slot->attributes = fattr::kDirectory;
  slot->reparseTag = tag;
  slot->linkTarget = wstr(target);
  slot->creationTime = slot->lastWriteTime = Now();
  return true;
}

bool SimFiles::MakeFileLink(wview linkPath, wview target) {
  if (!MakeLink(linkPath, target, reparse::kSymlink)) return false;
  // Find does not follow the last component, so it reaches the new link node itself, which is then
  // reshaped into a file link.
  FileNode* n = Find(linkPath);
  n->isDir = false;
  n->attributes = fattr::kArchive;
  return true;
}

// Builds the path as the system would report it. Each component takes its stored spelling, so a
// lower-case name or an 8.3 alias comes back in the long, stored form. A link is replaced by its
// own resolved target, and components that do not exist are appended as given.
wstr SimFiles::Resolved(wview path, bool followLast, int hops) {
  Parsed p = Parse(path);
  if (!p.ok) return wstr(path);
  wstr out = p.root;
  FileNode* node = p.drive->root.get();
  for (size_t i = 0; i < p.parts.size(); ++i) {
    FileNode* child = node && node->isDir ? ChildNamed(*node, p.parts[i]) : nullptr;
    if (!child) {
      // From the first missing component on, the rest is copied unchanged and the walk ends.
      for (size_t j = i; j < p.parts.size(); ++j) out += u"\\" + p.parts[j];
      node = nullptr;
      break;
    }
    const bool last = i + 1 == p.parts.size();
    // Example: with C:\J a link to D:\Data, "c:\j\file.txt" becomes "D:\Data" after J, then
    // "D:\Data\File.txt" if the file is stored with that spelling. A last-component link expands
    // only with followLast.
    if (child->reparseTag && !child->linkTarget.empty() && (!last || followLast) && hops < kMaxLinkHops) {
      out = Resolved(child->linkTarget, true, hops + 1);
      Parsed t = Parse(out);
      node = t.ok ? Walk(t, t.parts.size(), true) : nullptr;
    } else {
      out += u"\\" + child->name;
      node = child;
    }
  }
  // A bare root comes back as "C:\", and a named stream is appended after the path.
  if (p.parts.empty()) out += u"\\";
  if (!p.stream.empty()) out += u":" + p.stream;
  return out;
}

std::optional<FindData> SimFiles::Listed(const FileNode& n, const wstr& nameOverride) {
  // Without linksFollowed, a link is listed as itself, with its tag. With it, the entry shows the
  // target's data under the link's name.
  if (!linksFollowed || !n.reparseTag) return DataOf(n, nameOverride);
  FileNode* t = FollowLink(const_cast<FileNode*>(&n), 0);
  if (!t) return std::nullopt;  // Wine cannot stat it: not listed, not found
  FindData d = DataOf(*t, nameOverride.empty() ? n.name : nameOverride);
  // A folder target keeps the reparse bit but loses the tag. A dangling link yields nullopt, so it
  // is neither listed nor found.
  if (t->isDir) d.attributes |= fattr::kReparsePoint;
  d.reparseTag = 0;
  return d;
}

bool SimFiles::SetShortName(wview path, wview shortName) {
  // Setup helper: the alias is stored as given, with no check of its form or of clashes with other
  // names. ChildNamed and DataOf then use it.
  FileNode* n = Find(path);
  if (!n) return false;
  n->shortName = wstr(shortName);
  return true;
}

// Setup helper: writes a file with no fault, lock, read-only or access check, making its folders
// first. An existing file keeps its attributes and security and only has its bytes replaced.
bool SimFiles::PutFile(wview path, std::vector<uint8_t> data, FileTime writeTime) {
  Parsed p = Parse(path);
  if (!p.ok || p.parts.empty()) return false;
  // The folders are made from the raw text before the last backslash, and then found again through
  // Parent on the parsed path.
  wstr parent(path.substr(0, path.find_last_of(u'\\')));
  if (!MakeDirs(parent)) return false;
  FileNode* dir = Parent(p);
  auto& slot = dir->children[Key(p.parts.back())];
  if (!slot) {
    slot = std::make_unique<FileNode>();
    slot->name = p.parts.back();
  }
  // A stream write leaves the main data and the times untouched, and it creates an empty file when
  // none was there.
  if (!p.stream.empty()) {
    slot->streams[Key(p.stream)] = std::move(data);
    return true;
  }
  slot->data = std::move(data);
  // A zero writeTime means Now(). Creation and last-write times are both set to the same value.
  slot->lastWriteTime = slot->creationTime = writeTime ? writeTime : Now();
  return true;
}

std::vector<uint8_t> SimFiles::Bytes(wview path) {
  // Setup helper: does not follow a final link. A missing item answers empty bytes, just as an
  // empty file does.
  FileNode* n = Find(path);
  return n ? n->data : std::vector<uint8_t>{};
}

void SimFiles::SetLocked(wview path, bool locked) {
  // A locked item stands for one held open elsewhere: deletes, moves and writes on it answer
  // sharing violation until ApplyPending unlocks everything.
  if (FileNode* n = Find(path)) n->locked = locked;
}

// Looks through the item and every descendant, so one locked file blocks the move or delete of
// every folder above it.
bool SimFiles::HasLockedItem(const FileNode& n) {
  if (n.locked) return true;
  for (const auto& [k, c] : n.children)
    if (HasLockedItem(*c)) return true;
  return false;
}

Result<RawHandle> SimFiles::FindFirst(wview pattern, FindData& out) {
  if (uint32_t e = faults_.Check("Files.FindFirst")) return Result<RawHandle>::Fail(e);
  pattern = CutAtNul(pattern);
  // The text after the last backslash is the mask, and the text before it names the folder, whose
  // final link is followed.
  size_t slash = pattern.find_last_of(u'\\');
  if (slash == wview::npos) return Result<RawHandle>::Fail(err::kPathNotFound);
  wview mask = pattern.substr(slash + 1);
  Parsed dirPath = Parse(pattern.substr(0, slash + 1));
  // Absent media answers not ready before any walk; an unknown drive falls through to path not
  // found.
  if (dirPath.ok && !dirPath.drive->mediaPresent) return Result<RawHandle>::Fail(err::kNotReady);
  FileNode* dir = Walk(dirPath, dirPath.parts.size(), true);
  if (!dir || !dir->isDir) return Result<RawHandle>::Fail(err::kPathNotFound);
  std::vector<FindData> found;
  if (mask.empty()) {
    // "C:\dir\" names the folder itself, which FindFirstFileW does not list.
    return Result<RawHandle>::Fail(err::kFileNotFound);
  }
  // Without wildcards, only the one matching name or alias is looked at.
  if (mask.find_first_of(u"*?") == wview::npos) {
    if (FileNode* child = ChildNamed(*dir, mask))
      if (auto d = Listed(*child)) found.push_back(*d);
  } else {
    // Like NTFS, a folder other than a root lists "." and ".." first.
    if (!dirPath.parts.empty()) {
      // Both entries describe the searched folder itself, not its parent, and they come before the
      // children.
      for (const char16_t* dot : {u".", u".."})
        if (WildcardMatch(mask, dot)) found.push_back(DataOf(*dir, dot));
    }
    // Children come in key order, which is the upper-cased name order, not the order they were
    // made in.
    for (const auto& [k, child] : dir->children)
      if (WildcardMatch(mask, child->name))
        if (auto d = Listed(*child)) found.push_back(*d);
  }
  if (found.empty()) return Result<RawHandle>::Fail(err::kFileNotFound);
  out = found[0];
  // The whole list is taken now, so later changes to the folder do not show up. The handle numbers
  // come from a counter, and the index starts at 1 because entry 0 is already returned.
  RawHandle h = nextFind_++;
  finds_[h] = {std::move(found), 1};
  return h;
}

Status SimFiles::FindNext(RawHandle h, FindData& out) {
  // Walks the snapshot taken by FindFirst. A handle that is unknown or already closed answers
  // invalid handle.
  if (uint32_t e = faults_.Check("Files.FindNext")) return e;
  auto it = finds_.find(h);
  if (it == finds_.end()) return err::kInvalidHandle;
  auto& [list, index] = it->second;
  if (index >= list.size()) return err::kNoMoreFiles;
  out = list[index++];
  return {};
}

// Closing an unknown handle does nothing.
void SimFiles::FindClose(RawHandle h) { finds_.erase(h); }

Result<uint32_t> SimFiles::GetAttributes(wview path) {
  if (uint32_t e = faults_.Check("Files.GetAttributes")) return Result<uint32_t>::Fail(e);
  Parsed p = Parse(path);
  if (!p.ok) return Result<uint32_t>::Fail(err::kInvalidName);
  FileNode* n = Walk(p, p.parts.size());
  // The error tells apart a missing item whose folder exists (file not found) from a missing
  // folder (path not found).
  if (!n) return Result<uint32_t>::Fail(Parent(p) ? err::kFileNotFound : err::kPathNotFound);
  // A named stream must exist on the item, though its attributes are the item's own.
  if (!p.stream.empty() && !n->streams.count(Key(p.stream))) return Result<uint32_t>::Fail(err::kFileNotFound);
  // The last link is not followed here, but Listed still shows a link's target when linksFollowed
  // is set, and then a dangling link answers file not found.
  auto d = Listed(*n);
  if (!d) return Result<uint32_t>::Fail(err::kFileNotFound);
  return d->attributes;
}

Result<wstr> SimFiles::FinalPath(wview path, bool follow) {
  if (uint32_t e = faults_.Check("Files.FinalPath")) return Result<wstr>::Fail(e);
  Parsed p = Parse(path);
  if (!p.ok) return Result<wstr>::Fail(err::kInvalidName);
  // A final link is followed when asked or when linksFollowed is set, and the path comes from
  // Resolved with the same choice.
  const bool through = follow || linksFollowed;
  if (!Walk(p, p.parts.size(), through)) return Result<wstr>::Fail(Parent(p) ? err::kFileNotFound : err::kPathNotFound);
  return Resolved(path, through);
}

Result<ItemInfo> SimFiles::InspectItem(wview path, bool follow) {
  if (uint32_t e = faults_.Check("Files.InspectItem")) return Result<ItemInfo>::Fail(e);
  Parsed p = Parse(path);
  if (!p.ok) return Result<ItemInfo>::Fail(err::kInvalidName);
  const bool through = follow || linksFollowed;
  FileNode* n = Walk(p, p.parts.size(), through);
  if (!n) return Result<ItemInfo>::Fail(Parent(p) ? err::kFileNotFound : err::kPathNotFound);
  ItemInfo info;
  // DataOf, not Listed, is used here, so the attributes are the reached node's own.
  info.attributes = DataOf(*n).attributes;
  // Reparse fields are filled only when the node reached is itself a link, either because it was
  // not followed or because its target was empty.
  if (n->reparseTag) {
    info.reparseTag = n->reparseTag;
    info.linkTarget = n->linkTarget;
  }
  info.finalPath = Resolved(path, through);
  return info;
}

Status SimFiles::SetAttributes(wview path, uint32_t attributes) {
  if (uint32_t e = faults_.Check("Files.SetAttributes")) return e;
  FileNode* n = Find(Reached(path));
  if (!n) return err::kFileNotFound;
  // The folder bit always follows isDir and the reparse bit is never stored. Example: asking a
  // file for directory plus read-only stores read-only alone. There is no access or read-only
  // drive check.
  n->attributes = (attributes & ~(fattr::kDirectory | fattr::kReparsePoint)) | (n->isDir ? fattr::kDirectory : 0);
  return {};
}

// CreateDirectoryW: the new folder gets `security` where the drive keeps
// lists, else (none given) what its parent hands down.
Status SimFiles::MakeFolder(wview path, const SecurityInfo* security) {
  Parsed p = Parse(path);
  // A path that is only a root answers already exists, and a path that does not parse answers path
  // not found.
  if (!p.ok || p.parts.empty()) return p.ok ? err::kAlreadyExists : err::kPathNotFound;
  if (p.drive->readOnly) return err::kAccessDenied;
  FileNode* parent = Parent(p);
  if (!parent || !parent->isDir) return err::kPathNotFound;
  auto& slot = parent->children[Key(p.parts.back())];
  // Any existing entry of that name, file or folder, answers already exists.
  if (slot) return err::kAlreadyExists;
  slot = std::make_unique<FileNode>();
  slot->name = p.parts.back();
  slot->isDir = true;
  slot->attributes = fattr::kDirectory;
  slot->creationTime = slot->lastWriteTime = Now();
  // When security is given, nothing is inherited. On a drive that keeps no lists, the folder then
  // stays under the default.
  if (!security)
    InheritSecurity(*parent, *slot);
  else if (p.drive->keepsAcls)
    slot->security = *security;
  return {};
}

Status SimFiles::CreateDirectory(wview path) {
  if (uint32_t e = faults_.Check("Files.CreateDirectory")) return e;
  return MakeFolder(path, nullptr);
}

Status SimFiles::CreateSecuredDirectory(wview path, const SecurityInfo& security) {
  if (uint32_t e = faults_.Check("Files.CreateSecuredDirectory")) return e;
  // Only a SID of the caller's token can own what it makes (ERROR_INVALID_OWNER).
  if (!security.owner.empty() && !TokenHasSid(security.owner)) return 1307u;
  return MakeFolder(path, &security);
}

Status SimFiles::RemoveDirectory(wview path) {
  if (uint32_t e = faults_.Check("Files.RemoveDirectory")) return e;
  Parsed p = Parse(Reached(path));
  FileNode* n = p.ok ? Walk(p, p.parts.size()) : nullptr;
  // Finds the item itself, so a folder link is removed, not its target. A root or a missing item
  // answers file not found.
  if (!n || p.parts.empty()) return err::kFileNotFound;
  if (!n->isDir) return err::kDirectoryInvalid;
  if (p.drive->readOnly) return err::kAccessDenied;
  // Checks run in order: not a folder, read-only drive, children, lock, then access, so the first
  // one that applies picks the error. A link is removed regardless of children.
  if (!n->children.empty() && !n->reparseTag) return err::kDirNotEmpty;
  if (n->locked) return err::kSharingViolation;
  if (uint32_t e = DeleteRefused(*Parent(p), *n, false)) return e;
  // A link goes alone: its target is another folder and stays as it is.
  Parent(p)->children.erase(Key(p.parts.back()));
  return {};
}

namespace {
// When refusalsAnswerSuccess is set, these two errors are reported as success even though nothing
// was removed.
bool IsRefusal(uint32_t e) { return e == err::kAccessDenied || e == err::kSharingViolation; }
}  // namespace

Status SimFiles::DeleteFile(wview path) {
  if (uint32_t e = faults_.Check("Files.DeleteFile")) return e;
  // The work is in DeleteOne, which has no fault check of its own.
  Status s = DeleteOne(Reached(path));
  if (refusalsAnswerSuccess && IsRefusal(s.code)) return {};
  return s;
}

Status SimFiles::DeleteOne(wview path) {
  Parsed p = Parse(path);
  FileNode* n = p.ok ? Walk(p, p.parts.size()) : nullptr;
  // A root or a missing item fails, and the error tells a missing folder apart from a missing
  // file.
  if (!n || p.parts.empty()) return Parent(p) ? err::kFileNotFound : err::kPathNotFound;
  if (!p.stream.empty()) {
    // Deleting a stream removes only that stream, with no read-only, lock or access check.
    if (!n->streams.erase(Key(p.stream))) return err::kFileNotFound;
    return {};
  }
  if (n->isDir) return err::kAccessDenied;  // as DeleteFileW on a folder, a folder link included
  // The read-only attribute blocks deletion as well as a read-only drive does. A file link is
  // removed as itself, and its target stays.
  if (p.drive->readOnly || (n->attributes & fattr::kReadOnly)) return err::kAccessDenied;
  if (n->locked) return err::kSharingViolation;
  if (uint32_t e = DeleteRefused(*Parent(p), *n, false)) return e;
  Parent(p)->children.erase(Key(p.parts.back()));
  return {};
}

// Deep-copies `src` under `dstParent` as `name`, replacing any entry of that key, so callers check
// for clashes first. The short name and the lock are not copied. Inside a copied folder, links are
// copied as links, and their targets are not copied.
uint32_t SimFiles::Copy(const FileNode& src, FileNode& dstParent, const wstr& name) {
  auto copy = std::make_unique<FileNode>();
  copy->name = name;
  copy->isDir = src.isDir;
  copy->attributes = src.attributes;
  copy->data = src.data;
  // A copy's bytes are written like any others: on the disk once flushed.
  if (trackFlushes && !src.isDir) copy->onDisk.emplace();
  copy->streams = src.streams;
  copy->creationTime = Now();
  copy->lastWriteTime = src.lastWriteTime;  // as CopyFileW keeps it
  InheritSecurity(dstParent, *copy);  // a copy is a new item: its folder's list, not the source's
  copy->reparseTag = src.reparseTag;
  copy->linkTarget = src.linkTarget;
  // Each answer in the copy is 0, so the loop always completes.
  if (src.isDir && !src.reparseTag)
    for (const auto& [k, c] : src.children)
      if (uint32_t e = Copy(*c, *copy, c->name)) return e;
  dstParent.children[Key(name)] = std::move(copy);
  return 0;
}

// Moves or renames an item under MoveFileExW's rules. It returns 0 or an error code, and leaves
// the fault check and the refusal mapping to the callers.
uint32_t SimFiles::Move(wview from, wview to, bool replace, bool copyAllowed) {
  Parsed s = Parse(from), d = Parse(to);
  FileNode* src = s.ok ? Walk(s, s.parts.size()) : nullptr;
  if (!src || s.parts.empty()) return Parent(s) ? err::kFileNotFound : err::kPathNotFound;
  if (!d.ok || d.parts.empty()) return err::kPathNotFound;
  FileNode* dstParent = Parent(d);
  if (!dstParent || !dstParent->isDir) return err::kPathNotFound;
  if (d.drive->readOnly) return err::kAccessDenied;
  const wstr dstKey = Key(d.parts.back());
  auto existing = dstParent->children.find(dstKey);
  // A rename onto the item's own entry, such as a change of case, is not a clash. Replacing works
  // only file over file, and only when the file being replaced is not locked.
  if (existing != dstParent->children.end() && existing->second.get() != src) {
    if (!replace || existing->second->isDir || src->isDir) return err::kAlreadyExists;
    if (existing->second->locked) return err::kSharingViolation;
  }
  if (s.drive != d.drive) {
    // Across drives, only files and links can move, by copy and then delete, and only with
    // copyAllowed. A real folder answers not same device.
    if (!copyAllowed || (src->isDir && !src->reparseTag)) return err::kNotSameDevice;
    if (!src->isDir && Refused(*src, fileright::kReadData)) return err::kAccessDenied;
    if (uint32_t e = Copy(*src, *dstParent, d.parts.back())) return e;
    // As MoveFileExW documents: a copy whose source cannot be deleted afterwards
    // still succeeds, and the source stays where it was.
    if (s.drive->readOnly || HasLockedItem(*src) || DeleteRefused(*Parent(s), *src, true)) return 0;
    Parent(s)->children.erase(Key(s.parts.back()));
    return 0;
  }
  // The rest applies within one drive: a read-only drive, a lock anywhere in the tree, or a
  // refused DELETE stops the rename.
  if (s.drive->readOnly) return err::kAccessDenied;
  if (HasLockedItem(*src)) return err::kSharingViolation;
  // A rename needs DELETE on the item.
  if (uint32_t e = DeleteRefused(*Parent(s), *src, false)) return e;
  // A folder cannot move into itself.
  if (src->isDir) {
    // Walks each prefix of the destination, including the root, and refuses if any of them is the
    // source. Example: C:\a to C:\a\b\c meets C:\a at depth 1. Walk follows links on the way, so
    // reaching C:\a through a link is caught as well.
    Parsed probe = d;
    for (size_t depth = 0; depth <= probe.parts.size(); ++depth)
      if (Walk(probe, depth) == src) return err::kAccessDenied;
  }
  // The node is moved, not copied, so its security, times and children go along. It takes the
  // destination's spelling and replaces any file already there.
  auto owned = std::move(Parent(s)->children[Key(s.parts.back())]);
  Parent(s)->children.erase(Key(s.parts.back()));
  owned->name = d.parts.back();
  dstParent->children[dstKey] = std::move(owned);
  return 0;
}

Status SimFiles::MoveFileEx(wview from, wview to, uint32_t flags) {
  if (uint32_t e = faults_.Check("Files.MoveFileEx")) return e;
  // A delayed operation only checks that the source exists; everything else waits for
  // ApplyPending. An empty `to` queues a deletion.
  if (flags & movefile::kDelayUntilReboot) {
    if (!Find(from)) return err::kFileNotFound;
    pending_.push_back({wstr(from), wstr(to)});
    return {};
  }
  if (to.empty()) return err::kInvalidParameter;
  // An immediate move needs a destination. The replace and copy-allowed bits become Move's two
  // flags.
  return Move(Reached(from), to, flags & movefile::kReplaceExisting, flags & movefile::kCopyAllowed);
}

Status SimFiles::CopyFile(wview from, wview to, bool failIfExists) {
  if (uint32_t e = faults_.Check("Files.CopyFile")) return e;
  // A final link is followed, so the copy holds the target's contents under the destination name.
  FileNode* src = Target(from);
  if (!src) return err::kFileNotFound;
  if (src->isDir) return err::kAccessDenied;
  if (uint32_t e = Refused(*src, fileright::kReadData)) return e;
  Parsed d = Parse(to);
  FileNode* dstParent = d.ok && !d.parts.empty() ? Parent(d) : nullptr;
  if (!dstParent || !dstParent->isDir) return err::kPathNotFound;
  if (d.drive->readOnly) return err::kAccessDenied;
  auto existing = dstParent->children.find(Key(d.parts.back()));
  if (existing != dstParent->children.end()) {
    // An existing destination blocks only when failIfExists is set; otherwise it must be a file
    // that is not locked and is writable.
    if (failIfExists) return err::kFileExists;
    if (existing->second->isDir) return err::kAccessDenied;
    if (existing->second->locked) return err::kSharingViolation;
    if (uint32_t e = Refused(*existing->second, fileright::kWriteData)) return e;
  }
  // The replaced file loses its own security: the copy takes its list from the destination folder.
  return Copy(*src, *dstParent, d.parts.back());
}

// All or nothing: locks and access are checked across the whole tree before anything is removed.
// The read-only attribute is not looked at, and a root or a missing item answers file not found.
uint32_t SimFiles::DeleteTree(wview path) {
  Parsed p = Parse(path);
  FileNode* n = p.ok ? Walk(p, p.parts.size()) : nullptr;
  if (!n || p.parts.empty()) return err::kFileNotFound;
  if (p.drive->readOnly) return err::kAccessDenied;
  if (HasLockedItem(*n)) return err::kSharingViolation;
  if (uint32_t e = DeleteRefused(*Parent(p), *n, true)) return e;
  Parent(p)->children.erase(Key(p.parts.back()));
  return 0;
}

ShellOpResult SimFiles::ShellOperation(const ShellOp& op) {
  ShellOpResult r;
  if (uint32_t e = faults_.Check("Files.ShellOperation")) {
    r.code = int(e);
    return r;
  }
  // The sources go to the shell as one list, each ended by U+0000 and the
  // list by an empty item: a path holding U+0000 reaches it as two items, or
  // ends the list where two meet.
  std::vector<wstr> sources;
  wstr list;
  for (const auto& listed : op.from) list += listed + u'\0';
  // Example: from {"C:\a", "C:\b\0C:\c"} the list "C:\a\0C:\b\0C:\c\0" splits into three sources.
  // A source that is an empty string ends the list at that point.
  for (size_t start = 0; start < list.size() && list[start] != u'\0';) {
    const size_t nul = list.find(u'\0', start);
    sources.push_back(list.substr(start, nul - start));
    start = nul + 1;
  }
  // Sources are handled in order. The first error that counts stops the loop, and sources already
  // handled stay moved, copied or deleted.
  for (const auto& named : sources) {
    const wstr from = Reached(named);
    uint32_t e = 0;
    FileNode* src = Find(from);
    if (!src) {
      e = err::kFileNotFound;
    } else if (op.func == ShellFunc::Delete) {
      e = DeleteTree(from);
    } else {
      // The target names a folder that receives the item, or the item's new path.
      wstr target(CutAtNul(op.to));
      FileNode* dst = Find(target);
      // Example: copying C:\a.txt to D:\Out, an existing folder, targets D:\Out\a.txt. A trailing
      // backslash on the target is not doubled.
      if (dst && dst->isDir) target += (target.back() == u'\\' ? u"" : u"\\") + src->name;
      if (op.func == ShellFunc::Move || op.func == ShellFunc::Rename) {
        FileNode* existing = Find(target);
        // Merging is chosen when both source and destination are real folders: each child moves
        // into the existing folder through a nested operation.
        if (existing && existing->isDir && src->isDir && !src->reparseTag) {
          // Merging into an existing folder moves each child.
          std::vector<wstr> names;
          // The names are gathered first because the nested moves change the children map while it
          // would otherwise be iterated.
          for (const auto& [k, c] : src->children) names.push_back(c->name);
          ShellOp child{op.func, {}, target, op.flags};
          for (const auto& n : names) child.from.push_back(wstr(from) + u"\\" + n);
          ShellOpResult inner = ShellOperation(child);
          e = uint32_t(inner.code);
          // The source folder, now emptied, is removed only when every child moved.
          if (!e) e = DeleteTree(from);
        } else if (src->isDir && !src->reparseTag && !EqualsCI(wview(from).substr(0, 2), wview(target).substr(0, 2))) {
          // Across drives the shell copies the tree, then deletes the source.
          Parsed s = Parse(from), d = Parse(target);
          FileNode* dstParent = d.ok && !d.parts.empty() ? Parent(d) : nullptr;
          if (!dstParent || !dstParent->isDir)
            e = err::kPathNotFound;
          else if (s.drive->readOnly || d.drive->readOnly)
            e = err::kAccessDenied;
          else if (HasLockedItem(*src))
            e = err::kSharingViolation;
          else if (uint32_t refused = DeleteRefused(*Parent(s), *src, true))
            e = refused;
          else if (!(e = Copy(*src, *dstParent, d.parts.back())))
            e = DeleteTree(from);
        } else {
          // Within one drive, and for files and links anywhere, Move is called with replace and
          // copy both allowed.
          e = Move(from, target, true, true);
        }
      } else {
        // The copy branch overwrites an existing file, even one marked read-only, as long as it is
        // not locked and is writable.
        Parsed d = Parse(target);
        FileNode* parent = d.ok && !d.parts.empty() ? Parent(d) : nullptr;
        FileNode* existing = nullptr;
        if (parent) {
          auto it = parent->children.find(Key(d.parts.back()));
          if (it != parent->children.end()) existing = it->second.get();
        }
        if (!parent)
          e = err::kPathNotFound;
        else if (d.drive->readOnly)
          e = err::kAccessDenied;
        else if (existing && existing->locked)
          e = err::kSharingViolation;  // an open file cannot be overwritten
        else if (existing && Refused(*existing, fileright::kWriteData))
          e = err::kAccessDenied;
        else
          e = Copy(*src, *parent, d.parts.back());
      }
    }
    // With refusalsAnswerSuccess set, a refused source is skipped and the next one is tried.
    if (e && !(refusalsAnswerSuccess && IsRefusal(e))) {
      r.code = int(e);
      return r;
    }
  }
  return r;
}

Result<std::vector<uint8_t>> SimFiles::ReadFile(wview path) {
  if (uint32_t e = faults_.Check("Files.ReadFile")) return Result<std::vector<uint8_t>>::Fail(e);
  Parsed p = Parse(path);
  // Final links are followed. Folders answer access denied, and a missing stream answers file not
  // found.
  FileNode* n = p.ok ? Walk(p, p.parts.size(), true) : nullptr;
  if (!n) return Result<std::vector<uint8_t>>::Fail(Parent(p) ? err::kFileNotFound : err::kPathNotFound);
  if (n->isDir) return Result<std::vector<uint8_t>>::Fail(err::kAccessDenied);
  if (uint32_t e = Refused(*n, fileright::kReadData)) return Result<std::vector<uint8_t>>::Fail(e);
  if (!p.stream.empty()) {
    auto it = n->streams.find(Key(p.stream));
    if (it == n->streams.end()) return Result<std::vector<uint8_t>>::Fail(err::kFileNotFound);
    return it->second;
  }
  return n->data;
}

Status SimFiles::WriteFile(wview path, const std::vector<uint8_t>& bytes) {
  if (uint32_t e = faults_.Check("Files.WriteFile")) return e;
  Parsed p = Parse(path);
  if (!p.ok || p.parts.empty()) return err::kPathNotFound;
  FileNode* parent = Parent(p);
  if (!parent || !parent->isDir) return err::kPathNotFound;
  if (p.drive->readOnly) return err::kAccessDenied;
  auto found = parent->children.find(Key(p.parts.back()));
  // A final link is followed. A dangling one answers file not found and does not create its
  // target.
  FileNode* n = found == parent->children.end() ? nullptr : FollowLink(found->second.get(), 0);
  if (found != parent->children.end() && !n) return err::kFileNotFound;  // a link that leads nowhere
  if (n && (n->isDir || (n->attributes & fattr::kReadOnly))) return err::kAccessDenied;
  if (n && n->locked) return err::kSharingViolation;
  // A file held by OpenToMove, or open to be appended to, shares no write access.
  for (auto& [h, f] : opened_)
    if (n && ((f.held && !f.linkItself) || f.append) && Target(f.path) == n) return err::kSharingViolation;
  // Plain writer handles do not block here, so a file being written through CreateForWrite can
  // still be overwritten whole.
  if (n && Refused(*n, fileright::kWriteData)) return err::kAccessDenied;
  // A new file is made under the parent with the creation time and the inherited list, then filled
  // like an existing one.
  if (!n) {
    auto& slot = parent->children[Key(p.parts.back())];
    slot = std::make_unique<FileNode>();
    slot->name = p.parts.back();
    slot->creationTime = Now();
    InheritSecurity(*parent, *slot);
    n = slot.get();
  }
  if (!p.stream.empty()) {
    n->streams[Key(p.stream)] = bytes;
  } else {
    // The first write after a flush saves the earlier bytes, and later writes keep that saved
    // copy. Example: a new file snapshots as empty, so a power cut before FlushFile leaves it
    // empty but present. Stream writes are not tracked.
    if (trackFlushes && !n->onDisk) n->onDisk = n->data;
    n->data = bytes;
  }
  n->lastWriteTime = Now();
  return {};
}

Result<RawHandle> SimFiles::OpenForRead(wview path) {
  if (uint32_t e = faults_.Check("Files.OpenForRead")) return Result<RawHandle>::Fail(e);
  Parsed p = Parse(path);
  FileNode* n = p.ok ? Walk(p, p.parts.size(), true) : nullptr;
  if (!n) return Result<RawHandle>::Fail(Parent(p) ? err::kFileNotFound : err::kPathNotFound);
  // Folders and named streams cannot be opened this way.
  if (n->isDir || !p.stream.empty()) return Result<RawHandle>::Fail(err::kAccessDenied);
  if (uint32_t e = Refused(*n, fileright::kReadData)) return Result<RawHandle>::Fail(e);
  RawHandle h = nextFile_++;
  // The handle keeps the path, not the node, so each read resolves the path again: if the item is
  // renamed or replaced after opening, the reads change with it.
  opened_[h] = {wstr(path), 0, false};
  return h;
}

Result<RawHandle> SimFiles::CreateForWrite(wview path) {
  if (uint32_t e = faults_.Check("Files.CreateForWrite")) return Result<RawHandle>::Fail(e);
  Parsed p = Parse(path);
  // The WriteFile call runs its own fault check, so a plan on "Files.WriteFile" also fails this
  // open, and each open counts as two calls.
  if (!p.ok || !p.stream.empty()) return Result<RawHandle>::Fail(err::kPathNotFound);
  // CREATE_ALWAYS: the same checks as a whole-file write of nothing.
  if (Status s = WriteFile(path, {}); !s) return Result<RawHandle>::Fail(s.code);
  RawHandle h = nextFile_++;
  // Written from position 0, over a file that WriteFile has just emptied.
  opened_[h] = {wstr(path), 0, true};
  return h;
}

Result<RawHandle> SimFiles::OpenForAppend(wview path) {
  using R = Result<RawHandle>;
  if (uint32_t e = faults_.Check("Files.OpenForAppend")) return R::Fail(e);
  Parsed p = Parse(path);
  if (!p.ok || !p.stream.empty()) return R::Fail(err::kPathNotFound);
  FileNode* n = Walk(p, p.parts.size(), true);
  if (!n) return R::Fail(Parent(p) ? err::kFileNotFound : err::kPathNotFound);
  // The file must already exist; no file is made for appending.
  if (p.drive->readOnly || n->isDir || (n->attributes & fattr::kReadOnly)) return R::Fail(err::kAccessDenied);
  if (n->locked) return R::Fail(err::kSharingViolation);
  // Other writers, and a file held by OpenToMove, share no write access.
  for (auto& [h, f] : opened_)
    if ((f.write || (f.held && !f.linkItself)) && Target(f.path) == n) return R::Fail(err::kSharingViolation);
  // Append access is checked, not write access.
  if (uint32_t e = Refused(*n, fileright::kAppendData)) return R::Fail(e);
  RawHandle h = nextFile_++;
  OpenFile& f = opened_[h];
  f.path = wstr(path);
  f.write = true;
  f.append = true;
  return h;
}

Result<uint32_t> SimFiles::ReadChunk(RawHandle file, uint8_t* buffer, uint32_t size) {
  if (uint32_t e = faults_.Check("Files.ReadChunk")) return Result<uint32_t>::Fail(e);
  auto it = opened_.find(file);
  // A handle held on a link itself reads no bytes, which answers end of file at once.
  if (it != opened_.end() && it->second.linkItself) return 0u;
  // Writer handles cannot read and answer invalid handle, as does a path that no longer resolves.
  FileNode* n = it == opened_.end() || it->second.write ? nullptr : Target(it->second.path);
  if (!n || n->isDir) return Result<uint32_t>::Fail(err::kInvalidHandle);
  size_t& pos = it->second.position;
  // Example: a 10-byte file read in chunks of 4 answers 4, 4, 2 and then 0.
  const size_t got = pos >= n->data.size() ? 0 : std::min<size_t>(size, n->data.size() - pos);
  std::copy_n(n->data.begin() + ptrdiff_t(pos), got, buffer);
  pos += got;
  return uint32_t(got);
}

Status SimFiles::WriteChunk(RawHandle file, const uint8_t* data, uint32_t size) {
  if (uint32_t e = faults_.Check("Files.WriteChunk")) return e;
  auto it = opened_.find(file);
  FileNode* n = it == opened_.end() || !it->second.write ? nullptr : Target(it->second.path);
  if (!n || n->isDir) return err::kInvalidHandle;
  size_t& pos = it->second.position;
  // An append handle always writes at the current end, wherever earlier writes left its position.
  if (it->second.append) pos = n->data.size();
  // The snapshot is taken before the first change since the last flush, as in WriteFile.
  if (trackFlushes && !n->onDisk) n->onDisk = n->data;
  if (n->data.size() < pos + size) n->data.resize(pos + size);
  std::copy_n(data, size, n->data.begin() + ptrdiff_t(pos));
  pos += size;
  n->lastWriteTime = Now();
  return {};
}

Status SimFiles::FlushFile(RawHandle file) {
  if (uint32_t e = faults_.Check("Files.FlushFile")) return e;
  auto it = opened_.find(file);
  if (it == opened_.end()) return err::kInvalidHandle;
  // FlushFileBuffers needs write or append access.
  if (!it->second.write) return err::kAccessDenied;
  FileNode* n = Target(it->second.path);
  if (!n) return err::kInvalidHandle;
  // No snapshot means the current bytes would survive LoseUnflushed.
  n->onDisk.reset();
  return {};
}

// Run by tests after a power cut: every tracked file goes back to its bytes as of its last flush.
// Files created since then stay in place, and streams and times are not rolled back.
void SimFiles::LoseUnflushed() {
  std::vector<FileNode*> todo;
  for (auto& [letter, drive] : drives_)
    if (drive.root) todo.push_back(drive.root.get());
  while (!todo.empty()) {
    FileNode* n = todo.back();
    todo.pop_back();
    if (n->onDisk) n->data = std::move(*n->onDisk);
    n->onDisk.reset();
    for (auto& [key, child] : n->children) todo.push_back(child.get());
  }
}

void SimFiles::CloseFile(RawHandle file) {
  auto it = opened_.find(file);
  if (it == opened_.end()) return;
  // The entry is copied before it is erased, so the callback gets the path even if it opens or
  // closes handles itself.
  const OpenFile closed = it->second;
  opened_.erase(it);
  if (closed.held && onHeldClosed) onHeldClosed(closed.path);
}

Result<RawHandle> SimFiles::OpenToMove(wview path) {
  using R = Result<RawHandle>;
  if (uint32_t e = faults_.Check("Files.OpenToMove")) return R::Fail(e);
  Parsed p = Parse(path);
  if (!p.ok || !p.stream.empty()) return R::Fail(err::kInvalidName);
  // A final link is opened as itself unless linksFollowed is set.
  FileNode* n = Walk(p, p.parts.size(), linksFollowed);
  if (!n) return R::Fail(Parent(p) ? err::kFileNotFound : err::kPathNotFound);
  // linkItself marks a handle on the link node itself. Such a handle reads nothing, does not block
  // writers, and is renamed as the link.
  const bool linkItself = n->reparseTag != 0;
  // Without FILE_FLAG_BACKUP_SEMANTICS a folder, or a link to one, does not open.
  if (n->isDir || (linkItself && FollowLink(n, 0) && FollowLink(n, 0)->isDir)) return R::Fail(err::kAccessDenied);
  // A dangling file link gets this far, since only a link that leads to a folder is refused.
  if (n->locked) return R::Fail(err::kSharingViolation);
  // A file open for writing shares no delete access.
  if (!linkItself)
    for (auto& [h, f] : opened_)
      if (f.write && Target(f.path) == n) return R::Fail(err::kSharingViolation);
  // Sharing and read access are checked only on a real file, not on a link handle.
  if (!linkItself)
    if (uint32_t e = Refused(*n, fileright::kReadData)) return R::Fail(e);
  // The handle keeps the resolved path, and DELETE is checked against the item's parent along that
  // path, because a held handle exists to rename the item.
  const wstr resolved = Resolved(path, linksFollowed);
  Parsed r = Parse(resolved);
  if (FileNode* parent = Parent(r))
    if (uint32_t e = DeleteRefused(*parent, *n, false)) return R::Fail(e);
  RawHandle h = nextFile_++;
  OpenFile& f = opened_[h];
  f.path = resolved;
  f.held = true;
  f.linkItself = linkItself;
  return h;
}

Result<ItemInfo> SimFiles::HeldInfo(RawHandle file) {
  if (uint32_t e = faults_.Check("Files.HeldInfo")) return Result<ItemInfo>::Fail(e);
  auto it = opened_.find(file);
  if (it == opened_.end() || !it->second.held) return Result<ItemInfo>::Fail(err::kInvalidHandle);
  // A link handle looks the item up by its own name, and any other handle follows the stored path.
  FileNode* n = it->second.linkItself ? Find(it->second.path) : Target(it->second.path);
  if (!n) return Result<ItemInfo>::Fail(err::kInvalidHandle);
  ItemInfo info;
  info.attributes = DataOf(*n).attributes;
  info.reparseTag = n->reparseTag;
  info.finalPath = it->second.path;
  return info;
}

Status SimFiles::RenameHeld(RawHandle file, wview to, bool replace) {
  if (uint32_t e = faults_.Check("Files.RenameHeld")) return e;
  auto it = opened_.find(file);
  if (it == opened_.end() || !it->second.held) return err::kInvalidHandle;
  Parsed s = Parse(it->second.path), d = Parse(to);
  if (!d.ok) return err::kInvalidName;
  // Held renames never copy, so any rename to another drive answers not same device.
  if (s.drive != d.drive) return err::kNotSameDevice;
  // The handle's own open does not count against its rename.
  if (uint32_t e = Move(it->second.path, to, replace, false)) return e;
  // The stored path follows the item to its new place, with the final link kept, so further
  // renames and HeldInfo find it there.
  it->second.path = Resolved(to, false);
  return {};
}

Result<wstr> SimFiles::ShellTypeName(wview path) {
  if (uint32_t e = faults_.Check("Files.ShellTypeName")) return Result<wstr>::Fail(e);
  FileNode* n = Find(path);
  if (!n) return Result<wstr>::Fail(err::kFileNotFound);
  if (n->isDir) return wstr(u"File folder");
  const size_t dot = n->name.rfind(u'.');
  if (dot == wstr::npos) return wstr(u"File");
  // Example: "notes.md" answers "MD File" and "setup.EXE" answers "Application"; a name without a
  // dot answers "File".
  const wstr ext = Upper(wview(n->name).substr(dot + 1));
  if (ext == u"EXE") return wstr(u"Application");
  if (ext == u"DLL" || ext == u"OCX") return wstr(u"Application extension");
  if (ext == u"TXT") return wstr(u"Text Document");
  return ext + u" File";
}

Result<wstr> SimFiles::ShellDisplayName(wview path) {
  if (uint32_t e = faults_.Check("Files.ShellDisplayName")) return Result<wstr>::Fail(e);
  Parsed p = Parse(path);
  FileNode* n = p.ok ? Walk(p, p.parts.size()) : nullptr;
  if (!n) return Result<wstr>::Fail(err::kFileNotFound);
  // Extensions are shown (the program sets Explorer so); a drive shows its label.
  if (p.parts.empty()) return u"Local Disk (" + Upper(path.substr(0, 1)) + u":)";
  // Other items answer their stored name, not the spelling that was asked for.
  return n->name;
}

Result<uint64_t> SimFiles::DiskSize(wview rootPath) {
  if (uint32_t e = faults_.Check("Files.DiskSize")) return Result<uint64_t>::Fail(e);
  Parsed p = Parse(rootPath);
  if (!p.ok) return Result<uint64_t>::Fail(err::kPathNotFound);
  if (!p.drive->mediaPresent) return Result<uint64_t>::Fail(err::kNotReady);
  // The path must reach a folder, links followed, and the answer is the drive's total for any
  // folder on it.
  FileNode* n = Walk(p, p.parts.size(), true);
  if (!n || !n->isDir) return Result<uint64_t>::Fail(err::kPathNotFound);
  return p.drive->totalBytes;
}

Result<uint32_t> SimFiles::VolumeFlags(wview rootPath) {
  if (uint32_t e = faults_.Check("Files.VolumeFlags")) return Result<uint32_t>::Fail(e);
  Parsed p = Parse(rootPath);
  if (!p.ok) return Result<uint32_t>::Fail(err::kPathNotFound);
  // Only the drive is consulted here; the path after the root is not walked.
  if (!p.drive->mediaPresent) return Result<uint32_t>::Fail(err::kNotReady);
  // Case-sensitive search, case-preserved names, Unicode names, and the lists where kept.
  return uint32_t(0x7 | (p.drive->keepsAcls ? volflag::kPersistentAcls : 0));
}

Result<uint64_t> SimFiles::RecycleBinSize() {
  if (uint32_t e = faults_.Check("Files.RecycleBinSize")) return Result<uint64_t>::Fail(e);
  // A nonzero binQueryAnswer makes the query fail with that code.
  if (binQueryAnswer != 0) return Result<uint64_t>::Fail(uint32_t(binQueryAnswer));
  return recycleBinBytes;
}

Result<int32_t> SimFiles::EmptyRecycleBin(uint32_t flags) {
  if (uint32_t e = faults_.Check("Files.EmptyRecycleBin")) return Result<int32_t>::Fail(e);
  // The load and export switches stand for shell32 or its export being missing, and give the
  // matching load errors.
  if (!shell32Loads) return Result<int32_t>::Fail(err::kModNotFound);
  if (!binEmptyExported) return Result<int32_t>::Fail(err::kProcNotFound);
  // Each successful call records its flags and empties the bin.
  binEmptyCalls.push_back(flags);
  recycleBinBytes = 0;
  return 0;
}

namespace {
// Clears locks on the item and every descendant.
void Unlock(FileNode& n) {
  n.locked = false;
  for (auto& [k, c] : n.children) Unlock(*c);
}
}  // namespace

// Plays a reboot: all locks go first, then access checks are off while the queue runs in order,
// and finally the queue is emptied. Open handles are not closed.
void SimFiles::ApplyPending() {
  for (auto& [letter, drive] : drives_) Unlock(*drive.root);
  booting_ = true;
  for (const auto& pendingOp : pending_) {
    // The source is looked up as it stands at boot, after the earlier queued operations have run.
    const PendingOp op{Reached(pendingOp.from), pendingOp.to};
    FileNode* n = Find(op.from);
    // A missing source is skipped. Errors from the operations are ignored, as is a deletion of a
    // folder that still has children, which stays. A read-only file is deleted too, since
    // DeleteTree does not check that attribute.
    if (!n) continue;
    if (op.to.empty()) {
      // The session manager removes a folder only when it is empty.
      if (n->isDir && !n->reparseTag && !n->children.empty()) continue;
      (void)DeleteTree(op.from);
    } else {
      (void)Move(op.from, op.to, true, true);
    }
  }
  booting_ = false;
  pending_.clear();
}

}  // namespace zorva::sim
