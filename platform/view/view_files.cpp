/*
 * Lays a virtual file system over a real one (real_), so changes are made without touching disk.
 * items_ maps each changed path's key (upper-cased, normalized) to a ViewItem: a removed entry, a
 * file with its own bytes, a folder, or a Real item that points at a real location and may
 * override attributes or security. Locate resolves a path against items_, with the deepest
 * recorded prefix deciding, and each operation then either forwards to real_ or works on the item.
 * handles_ serves both real handles and the view's own, which share a file's byte buffer. In the
 * shown code real_ is only read, listed or probed by opens that are closed again.
 */
#include "platform/view/view_files.h"

#include <algorithm>

#include "base/wildcard.h"

namespace zorva::view {
namespace {

// A path cut into its components: the first is "C:" or "\\server"; "." and
// ".." resolved the way the Windows calls resolve them, except after "\\?\",
// which takes the path as it stands.
std::vector<wstr> Components(wview path) {
  // Example: "C:\a\.\b\..\c" gives {"C:", "a", "c"}; "\\srv\sh\x" gives {"\\srv", "sh", "x"}.
  wstr p(path);
  bool verbatim = false;
  // "\\?\UNC\srv\sh" becomes "\\srv\sh", so a verbatim UNC path parses like a plain one.
  if (StartsWith(p, u"\\\\?\\UNC\\")) {
    p = u"\\\\" + p.substr(8);
    verbatim = true;
  } else if (StartsWith(p, u"\\\\?\\")) {
    p = p.substr(4);
    verbatim = true;
  } else {
    // Forward slashes count as separators only outside the verbatim forms.
    for (char16_t& c : p)
      if (c == u'/') c = u'\\';
  }
  std::vector<wstr> parts;
  size_t at = 0;
  // A UNC head is kept whole as the first component, up to the next backslash, or the entire
  // string when there is none.
  if (StartsWith(p, u"\\\\")) {
    const size_t end = p.find(u'\\', 2);
    parts.push_back(p.substr(0, end));
    at = end == wstr::npos ? p.size() : end;
  }
  while (at < p.size()) {
    size_t end = p.find(u'\\', at);
    if (end == wstr::npos) end = p.size();
    wstr part = p.substr(at, end - at);
    at = end + 1;
    // Doubled or trailing backslashes leave empty pieces, which are dropped.
    if (part.empty()) continue;
    if (!verbatim && part == u".") continue;
    if (!verbatim && part == u"..") {
      // ".." never removes the first component, so "C:\.." stays "C:".
      if (parts.size() > 1) parts.pop_back();
      continue;
    }
    parts.push_back(std::move(part));
  }
  return parts;
}

// Rebuilds a path from the first n components. A bare drive gets its backslash back ({"C:"} gives
// "C:\"), but longer paths get no trailing one ({"C:", "a"} gives "C:\a").
wstr Join(const std::vector<wstr>& parts, size_t n) {
  if (n == 0) return wstr();
  wstr out = parts[0];
  if (n == 1 && out.size() == 2 && out[1] == u':') return out + u"\\";
  for (size_t i = 1; i < n; ++i) out += u"\\" + parts[i];
  return out;
}

wstr Normal(wview path) {
  const auto parts = Components(path);
  return Join(parts, parts.size());
}

wstr LastName(wview path) {
  const auto parts = Components(path);
  return parts.empty() ? wstr() : parts.back();
}

// The volume part of a key: "C:" for a drive path, "\\SRV\SH" for a UNC path (server and share),
// or the server alone when no share follows. Move compares it to detect cross-volume moves.
wstr DriveOf(const wstr& key) {
  const auto parts = Components(key);
  if (parts.empty()) return wstr();
  if (parts[0].size() == 2) return parts[0];
  return parts.size() > 1 ? parts[0] + u"\\" + parts[1] : parts[0];
}

// The keys of the items directly in folderKey lie between these two.
wstr ChildPrefix(const wstr& folderKey) { return EndsWith(folderKey, u"\\") ? folderKey : folderKey + u"\\"; }

// Only one level counts: with prefix "C:\A\", "C:\A\B" is a direct child but "C:\A\B\C" is not.
// Because keys with a common prefix sit together in the sorted map, callers scan from
// lower_bound(prefix) while the prefix still matches.
bool IsDirectChild(const wstr& prefix, const wstr& key) {
  return key.size() > prefix.size() && key.find(u'\\', prefix.size()) == wstr::npos;
}

// What an open asks for and shares, in the terms of the sharing check.
constexpr uint32_t kR = 1, kW = 2, kD = 4;

}  // namespace

// Whether a security list grants every bit of `mask` to the SIDs listed in kOurs. A list without a
// DACL grants all. ACEs are read in order: a deny ACE for one of these SIDs refuses if it touches
// a bit still wanted, and an allow ACE clears its bits. Example: mask DELETE with [allow Everyone
// full] gives true, but with [deny Users DELETE, allow Everyone full] gives false. A present but
// empty DACL grants only what the owner rule clears.
bool ListGrants(const SecurityInfo& list, uint32_t mask) {
  if (!list.daclPresent) return true;
  static const wview kOurs[] = {u"S-1-1-0", u"S-1-5-32-544", u"S-1-5-11", u"S-1-5-32-545", u"S-1-5-4"};
  auto ours = [](wview sid) {
    for (wview s : kOurs)
      if (s == sid) return true;
    return false;
  };
  uint32_t left = mask;
  // The owner may always read and rewrite the list.
  if (ours(list.owner)) left &= ~uint32_t(0x00060000);
  for (const Ace& a : list.dacl) {
    // Once every wanted bit is granted, later deny entries no longer matter.
    if (!left) break;
    if (!ours(a.sid)) continue;
    // An ACE with bit 0x10000000 set counts as covering every bit.
    const uint32_t m = (a.mask & 0x10000000) ? 0xFFFFFFFFu : a.mask;
    if (!a.allow) {
      if (m & left) return false;
      continue;
    }
    left &= ~m;
  }
  return left == 0;
}

// The items_ key of a path; because it is upper-cased, all lookups ignore case.
wstr Key(wview path) { return Upper(Normal(path)); }

// Empty for a path of a single component, such as a drive.
wstr ParentKey(const wstr& key) {
  auto parts = Components(key);
  if (parts.size() <= 1) return wstr();
  return Join(parts, parts.size() - 1);
}

// Only real handles hold anything outside this object; the view's own handles need no closing.
ViewFiles::~ViewFiles() {
  for (auto& [h, e] : handles_) {
    if (!e.real) continue;
    if (e.kind == Handle::Kind::RealFind)
      real_.FindClose(e.real);
    else
      real_.CloseFile(e.real);
  }
}

// With no changes recorded, every path is real and is passed on exactly as given, without
// normalizing.
ViewPlace ViewFiles::Locate(wview path) {
  ViewPlace pl;
  pl.real = true;
  pl.realPath = wstr(path);
  if (items_.empty()) return pl;

  std::vector<wstr> parts = Components(path);
  // A stream ("file.txt:name") stands or falls with its file.
  wstr stream;
  // Only the last component can name a stream, and never a lone first component such as "C:". The
  // stream text keeps its colon.
  if (!parts.empty() && parts.size() > 1) {
    const size_t colon = parts.back().find(u':');
    if (colon != wstr::npos) {
      stream = parts.back().substr(colon);
      parts.back().resize(colon);
    }
  }
  std::vector<wstr> keys(parts.size());
  // keys[i] is the key of the first i+1 components, so keys.back() is the whole path.
  for (size_t i = 0; i < parts.size(); ++i) keys[i] = Upper(Join(parts, i + 1));
  if (!stream.empty()) {
    // Any item stored under the stream's own key makes that stream read as not found.
    auto s = items_.find(keys.back() + Upper(stream));
    if (s != items_.end()) {
      pl.item = &s->second;
      pl.real = false;
      pl.missing = err::kFileNotFound;
      return pl;
    }
  }
  // From the deepest prefix upward: the first recorded item decides, and items higher up are not
  // consulted.
  for (size_t d = parts.size(); d-- > 0;) {
    auto it = items_.find(keys[d]);
    if (it == items_.end()) continue;
    const ViewItem& item = it->second;
    const bool exact = d + 1 == parts.size();
    // pl.item is set only for an exact match without a stream; an item on an ancestor leaves it
    // null.
    if (exact && stream.empty()) pl.item = &item;
    switch (item.kind) {
      case ViewItem::Kind::Gone:
        pl.real = false;
        // A removed entry hides everything below it: the item itself is "file not found", deeper
        // paths "path not found".
        pl.missing = exact ? err::kFileNotFound : err::kPathNotFound;
        return pl;
      case ViewItem::Kind::File:
      case ViewItem::Kind::Folder: {
        pl.real = false;
        if (exact && stream.empty()) {
          pl.exists = true;
          return pl;
        }
        // Below a folder of the view its direct items are missing files; below a file, nothing is.
        const bool fileNotFound = item.kind == ViewItem::Kind::File ? exact : d + 2 == parts.size() && stream.empty();
        pl.missing = fileNotFound ? err::kFileNotFound : err::kPathNotFound;
        return pl;
      }
      case ViewItem::Kind::Real: {
        wstr real = item.realPath;
        // Re-roots the rest of the path under the redirect: item C:\OLD pointing at D:\store\old
        // turns "C:\old\a\b.txt" into "D:\store\old\a\b.txt", followed by any stream.
        for (size_t i = d + 1; i < parts.size(); ++i) real += (EndsWith(real, u"\\") ? u"" : u"\\") + parts[i];
        pl.realPath = real + stream;
        return pl;
      }
    }
  }
  return pl;
}

namespace {
// Turns a zero code into "file not found", so a missing item always reports some error.
uint32_t MissingOr(uint32_t code) { return code ? code : err::kFileNotFound; }
}  // namespace

// Answers from the view first: for a real place, the item's attribute override; otherwise the real
// attributes. A view item uses its own data. kInvalid in *attributes tells callers the item does
// not exist.
bool ViewFiles::IsFolder(const ViewPlace& place, uint32_t* attributes) {
  uint32_t a = fattr::kInvalid;
  if (place.real) {
    if (place.item && place.item->attributes) {
      a = *place.item->attributes;
    } else if (auto r = real_.GetAttributes(place.realPath)) {
      a = *r;
    }
  } else if (place.exists) {
    a = place.item->data.attributes;
  }
  if (attributes) *attributes = a;
  return a != fattr::kInvalid && (a & fattr::kDirectory);
}

// Fills in the data of an item made by Transfer from the real item, the first time something lists
// it. dataPending is cleared before the lookup, so a failed lookup is not retried and the item
// keeps its existing data. The view's name wins over the real one, and the short name is dropped.
const FindData& ViewFiles::DataOf(const ViewItem& item) {
  if (item.dataPending) {
    item.dataPending = false;
    FindData d;
    if (auto h = real_.FindFirst(item.realPath, d)) {
      real_.FindClose(*h);
      d.name = item.data.name;
      d.alternateName.clear();
      const_cast<ViewItem&>(item).data = std::move(d);
    }
  }
  return item.data;
}

// The entry a listing would show for one path. A view item gives its own data, with any attribute
// override and, for a view file, the size of its bytes. A real path gives the real entry under the
// name used in `path`.
std::optional<FindData> ViewFiles::Listed(wview path) {
  ViewPlace pl = Locate(path);
  FindData d;
  if (pl.item && pl.item->kind != ViewItem::Kind::Gone) {
    d = DataOf(*pl.item);
    if (pl.item->attributes) d.attributes = *pl.item->attributes;
    if (pl.item->kind == ViewItem::Kind::File) d.size = pl.item->bytes ? pl.item->bytes->size() : 0;
    return d;
  }
  // A removed entry ends here: Locate marked it as not real.
  if (!pl.real) return std::nullopt;
  auto h = real_.FindFirst(pl.realPath, d);
  if (h) {
    real_.FindClose(*h);
    d.name = LastName(path);
    d.alternateName.clear();
    return d;
  }
  // A drive root lists nothing of its own.
  auto a = real_.GetAttributes(pl.realPath);
  if (!a) return std::nullopt;
  d = FindData{};
  d.attributes = *a;
  d.name = LastName(path);
  return d;
}

// Only direct children count. A change deeper down leaves the folder's real listing valid, because
// the changed child is itself listed from the real disk.
bool ViewFiles::HasChangesBelow(const wstr& key) const {
  const wstr prefix = ChildPrefix(key);
  for (auto it = items_.lower_bound(prefix); it != items_.end() && StartsWith(it->first, prefix); ++it)
    if (IsDirectChild(prefix, it->first)) return true;
  return false;
}

void ViewFiles::SetItem(const wstr& path, ViewItem item) { items_[Key(path)] = std::move(item); }

// Clears every item at any depth below key, but not key itself.
void ViewFiles::RemoveBelow(const wstr& key) {
  const wstr prefix = ChildPrefix(key);
  auto it = items_.lower_bound(prefix);
  while (it != items_.end() && StartsWith(it->first, prefix)) it = items_.erase(it);
}

// Dropping the item and everything below it makes the path show the real disk again.
void ViewFiles::Forget(wview path) {
  const wstr key = Key(path);
  RemoveBelow(key);
  items_.erase(key);
}

// Each view handle gets a fresh id, with ids stepping by four.
RawHandle ViewFiles::Add(Handle h) {
  const RawHandle id = next_;
  next_ += 4;
  handles_.emplace(id, std::move(h));
  return id;
}

// Turns a real final path back into the view's terms.
wstr ViewFiles::ToViewPath(const wstr& realFinal, const ViewPlace& place, wview path) {
  // An item that stands where the real one does keeps the real answer (links included).
  if (Key(place.realPath) == Key(path)) return realFinal;
  // A redirected item whose real path resolves to itself, so no link was followed, answers with
  // the view's own path.
  if (Key(realFinal) == Key(place.realPath)) return Normal(path);
  return realFinal;
}

// ---- Listings --------------------------------------------------------------

Result<RawHandle> ViewFiles::FindFirst(wview pattern, FindData& out) {
  if (items_.empty()) {
    auto r = real_.FindFirst(pattern, out);
    if (!r) return r;
    Handle h(Handle::Kind::RealFind);
    h.real = *r;
    return Add(std::move(h));
  }
  const wstr normal = Normal(pattern);
  const size_t slash = normal.rfind(u'\\');
  if (slash == wstr::npos) return Result<RawHandle>::Fail(err::kPathNotFound);
  // The pattern splits at its last backslash: "C:\Dir\*.txt" gives folder "C:\Dir" and mask
  // "*.txt", while "C:\*" keeps folder "C:\" so the root is located as a root.
  const wstr folder = normal.substr(0, slash == 2 && normal[1] == u':' ? 3 : slash);
  const wstr mask = normal.substr(slash + 1);
  const ViewPlace fp = Locate(folder);
  const wstr folderKey = Key(folder);
  // A real folder without changed children is searched on disk. If it is not redirected, the
  // caller's own pattern goes through unchanged.
  if (fp.real && !HasChangesBelow(folderKey)) {
    const wstr realPattern =
        Key(fp.realPath) == folderKey ? wstr(pattern) : fp.realPath + (EndsWith(fp.realPath, u"\\") ? u"" : u"\\") + mask;
    auto r = real_.FindFirst(realPattern, out);
    if (!r) return r;
    Handle h(Handle::Kind::RealFind);
    h.real = *r;
    return Add(std::move(h));
  }
  // Searching in a removed entry, a view file or a missing place fails as path not found.
  if (!fp.real && !(fp.exists && fp.item->kind == ViewItem::Kind::Folder))
    return Result<RawHandle>::Fail(err::kPathNotFound);

  std::vector<FindData> found;
  if (fp.real) {
    FindData d;
    auto r = real_.FindFirst(fp.realPath + (EndsWith(fp.realPath, u"\\") ? u"" : u"\\") + mask, d);
    // A real folder with no match is not an error yet, since the view's own items may still match.
    if (!r && r.error() != err::kFileNotFound) return r;
    if (r) {
      do found.push_back(d);
      while (real_.FindNext(*r, d).ok());
      real_.FindClose(*r);
    }
  } else if (folder.size() > 3) {
    for (const wstr& dot : {wstr(u"."), wstr(u"..")})
      if (WildcardMatch(mask, dot)) {
        FindData d = fp.item->data;
        d.name = dot;
        found.push_back(d);
      }
  }
  // The view's own items replace the real ones of their name.
  const wstr prefix = ChildPrefix(folderKey);
  std::vector<FindData> own;
  std::vector<wstr> ownKeys;
  for (auto it = items_.lower_bound(prefix); it != items_.end() && StartsWith(it->first, prefix); ++it) {
    if (!IsDirectChild(prefix, it->first)) continue;
    // Removed entries are noted too, so a real entry of a removed name is dropped even though
    // nothing is listed for it.
    ownKeys.push_back(it->first.substr(prefix.size()));
    if (it->second.kind == ViewItem::Kind::Gone) continue;
    FindData d = DataOf(it->second);
    if (it->second.attributes) d.attributes = *it->second.attributes;
    if (it->second.kind == ViewItem::Kind::File) d.size = it->second.bytes ? it->second.bytes->size() : 0;
    // The mask is matched against the display name, which may differ in case from the key.
    if (WildcardMatch(mask, d.name)) own.push_back(d);
  }
  std::erase_if(found, [&](const FindData& d) {
    const wstr up = Upper(d.name);
    for (const wstr& k : ownKeys)
      if (k == up) return true;
    return false;
  });
  // The result lists the real entries first, in real order, then the view's own entries in key
  // order.
  for (FindData& d : own) found.push_back(std::move(d));
  if (found.empty()) return Result<RawHandle>::Fail(err::kFileNotFound);
  out = found[0];
  Handle h(Handle::Kind::Find);
  h.found = std::move(found);
  // The first entry has already been handed out in `out`, so FindNext starts at index 1.
  h.next = 1;
  return Add(std::move(h));
}

Status ViewFiles::FindNext(RawHandle h, FindData& out) {
  auto it = handles_.find(h);
  if (it == handles_.end()) return err::kInvalidHandle;
  Handle& e = it->second;
  if (e.kind == Handle::Kind::RealFind) return real_.FindNext(e.real, out);
  if (e.kind != Handle::Kind::Find) return err::kInvalidHandle;
  // next doubles as the position in the collected list.
  if (e.next >= e.found.size()) return err::kNoMoreFiles;
  out = e.found[e.next++];
  return {};
}

void ViewFiles::FindClose(RawHandle h) {
  auto it = handles_.find(h);
  if (it == handles_.end()) return;
  if (it->second.kind == Handle::Kind::RealFind) real_.FindClose(it->second.real);
  handles_.erase(it);
}

// ---- Attributes and what a handle shows ----------------------------------

Result<uint32_t> ViewFiles::GetAttributes(wview path) {
  const ViewPlace pl = Locate(path);
  if (pl.real) {
    if (pl.item && pl.item->attributes) return *pl.item->attributes;
    return real_.GetAttributes(pl.realPath);
  }
  if (!pl.exists) return Result<uint32_t>::Fail(MissingOr(pl.missing));
  return pl.item->data.attributes;
}

// A real place keeps the real answer, with the view's attribute override and its final path put
// into view terms. A view item answers from its own data.
Result<ItemInfo> ViewFiles::InspectItem(wview path, bool follow) {
  const ViewPlace pl = Locate(path);
  if (pl.real) {
    auto r = real_.InspectItem(pl.realPath, follow);
    if (!r) return r;
    if (pl.item && pl.item->attributes) r->attributes = *pl.item->attributes;
    if (!r->finalPath.empty()) r->finalPath = ToViewPath(r->finalPath, pl, path);
    return r;
  }
  if (!pl.exists) return Result<ItemInfo>::Fail(MissingOr(pl.missing));
  return ItemInfo{pl.item->data.attributes, 0, Normal(path), wstr()};
}

Result<wstr> ViewFiles::FinalPath(wview path, bool follow) {
  const ViewPlace pl = Locate(path);
  if (pl.real) {
    auto r = real_.FinalPath(pl.realPath, follow);
    // An empty real final path is passed on untouched.
    if (!r || r->empty()) return r;
    return ToViewPath(*r, pl, path);
  }
  if (!pl.exists) return Result<wstr>::Fail(MissingOr(pl.missing));
  return Normal(path);
}

// Records the new attributes in the view, never on disk. A real item gets a Real entry that points
// at its own location and carries an attribute override.
Status ViewFiles::SetAttributes(wview path, uint32_t attributes) {
  const ViewPlace pl = Locate(path);
  uint32_t now = 0;
  if (pl.real) {
    auto a = real_.GetAttributes(pl.realPath);
    if (!a) return a.error();
    now = *a;
  } else if (!pl.exists) {
    return MissingOr(pl.missing);
  } else {
    now = pl.item->data.attributes;
  }
  // The folder bit is the item's own; "normal" alone means none of the others.
  uint32_t set = attributes & ~(fattr::kDirectory | fattr::kNormal | fattr::kReparsePoint);
  set |= now & (fattr::kDirectory | fattr::kReparsePoint);
  if (set == 0) set = fattr::kNormal;
  const wstr key = Key(path);
  auto it = items_.find(key);
  if (it == items_.end()) {
    ViewItem item;
    item.kind = ViewItem::Kind::Real;
    item.realPath = pl.realPath;
    // The listing is copied so the new item keeps its name and times.
    if (auto d = Listed(path)) item.data = *d;
    it = items_.emplace(key, std::move(item)).first;
  }
  if (it->second.kind == ViewItem::Kind::Real)
    it->second.attributes = set;
  else
    it->second.data.attributes = set;
  return {};
}

// ---- Folders ---------------------------------------------------------------

Status ViewFiles::MakeFolder(wview path, const SecurityInfo* security) {
  const auto parts = Components(path);
  if (parts.size() <= 1) return err::kAccessDenied;
  const ViewPlace pl = Locate(path);
  if (pl.real ? real_.GetAttributes(pl.realPath).ok() : pl.exists) return err::kAlreadyExists;
  const wstr parent = Join(parts, parts.size() - 1);
  const ViewPlace pp = Locate(parent);
  if (!IsFolder(pp)) return err::kPathNotFound;
  ViewItem item;
  item.kind = ViewItem::Kind::Folder;
  item.data.attributes = fattr::kDirectory;
  item.data.name = parts.back();
  // Without a clock the times stay 0.
  item.data.creationTime = item.data.lastAccessTime = item.data.lastWriteTime = clock ? clock() : 0;
  if (security) item.security = *security;
  const wstr key = Key(path);
  // Items left below the key from before, such as entries of an earlier folder of that name, are
  // cleared so the new folder starts empty.
  RemoveBelow(key);
  items_[key] = std::move(item);
  return {};
}

Status ViewFiles::CreateDirectory(wview path) { return MakeFolder(path, nullptr); }

Status ViewFiles::CreateSecuredDirectory(wview path, const SecurityInfo& security) {
  return MakeFolder(path, &security);
}

// A non-folder gives "directory invalid"; a missing path gives the real attribute error or the
// view's own missing code.
Status ViewFiles::RemoveDirectory(wview path) {
  const ViewPlace pl = Locate(path);
  uint32_t a = 0;
  if (!IsFolder(pl, &a)) {
    if (a == fattr::kInvalid) return MissingOr(pl.real ? real_.GetAttributes(pl.realPath).error() : pl.missing);
    return err::kDirectoryInvalid;
  }
  // A link goes as itself, whatever it leads to.
  if (!(a & fattr::kReparsePoint)) {
    FindData d;
    // Emptiness is judged through the view's own listing, so a real folder whose files were all
    // deleted in the view counts as empty. If the search fails, the folder is taken as empty.
    auto h = FindFirst(Normal(path) + u"\\*", d);
    if (h) {
      bool empty = true;
      do
        if (d.name != u"." && d.name != u"..") empty = false;
      while (empty && FindNext(*h, d).ok());
      FindClose(*h);
      if (!empty) return err::kDirNotEmpty;
    }
  }
  const wstr key = Key(path);
  RemoveBelow(key);
  // The folder's items below go first; then its entry is reset to a default ViewItem, as
  // DeleteFile and Delete also do.
  items_[key] = ViewItem{};
  return {};
}

// ---- Deleting, moving, copying ---------------------------------------------

uint32_t ViewFiles::SharingConflict(const ViewItem* item, uint32_t access, uint32_t share) const {
  if (!item || !item->bytes) return 0;
  for (const auto& [id, h] : handles_) {
    if (h.bytes.get() != item->bytes.get() || h.real) continue;
    if ((access & ~h.share) || (h.access & ~share)) return err::kSharingViolation;
  }
  return 0;
}

// 0 when the item may be deleted, otherwise the error code.
uint32_t ViewFiles::CheckDeletable(const ViewPlace& place, wview path) {
  constexpr uint32_t kDelete = 0x00010000, kDeleteChild = 0x0040;
  const wstr key = Key(path);
  auto parent = items_.find(ParentKey(key));
  // Security lists held in the view, on the item or on its parent folder, take over from the real
  // ones. DELETE on the item or DELETE_CHILD on the parent is enough.
  const bool listsChanged = (place.item && place.item->security) || (parent != items_.end() && parent->second.security);
  if (listsChanged && listOf) {
    // The lists as the view holds them decide; the lock of another program still counts.
    auto own = listOf(path);
    auto up = listOf(ParentKey(key));
    const bool granted = (own && ListGrants(*own, kDelete)) || (up && ListGrants(*up, kDeleteChild));
    if (!granted) return err::kAccessDenied;
  }
  if (!place.real) return SharingConflict(place.item, kD, kR | kW | kD);
  if (listsChanged) {
    auto h = real_.OpenToMove(place.realPath);
    // Once a list is held in the view, a refusal of access by the real lists no longer counts, but
    // any other failure, such as sharing, still refuses.
    if (!h) return h.error() == err::kAccessDenied ? 0 : h.error();
    real_.CloseFile(*h);
    return 0;
  }
  auto h = real_.OpenToMove(place.realPath);
  if (!h) return h.error();
  real_.CloseFile(*h);
  return 0;
}

// Walks the tree depth-first with a stack, through the view's own listing, and asks CheckDeletable
// for every file that is not a link. The first refusal is returned. Folders are not checked
// themselves, and a folder that cannot be listed is skipped.
uint32_t ViewFiles::CheckTreeMovable(wview folder) {
  std::vector<wstr> pending{Normal(folder)};
  while (!pending.empty()) {
    const wstr dir = std::move(pending.back());
    pending.pop_back();
    FindData d;
    auto h = FindFirst(dir + u"\\*", d);
    if (!h) continue;
    do {
      if (d.name == u"." || d.name == u"..") continue;
      const wstr path = dir + u"\\" + d.name;
      if (d.attributes & fattr::kReparsePoint) continue;  // a link goes as itself
      if (d.attributes & fattr::kDirectory) {
        pending.push_back(path);
        continue;
      }
      if (uint32_t e = CheckDeletable(Locate(path), path)) {
        FindClose(*h);
        return e;
      }
    } while (FindNext(*h, d).ok());
    FindClose(*h);
  }
  return 0;
}

// A folder is refused with "access denied", and so is a read-only file, before any security or
// sharing check.
Status ViewFiles::DeleteFile(wview path) {
  const ViewPlace pl = Locate(path);
  uint32_t a = 0;
  if (IsFolder(pl, &a)) return err::kAccessDenied;
  if (a == fattr::kInvalid) return MissingOr(pl.real ? real_.GetAttributes(pl.realPath).error() : pl.missing);
  if (a & fattr::kReadOnly) return err::kAccessDenied;
  if (uint32_t e = CheckDeletable(pl, path)) return e;
  const wstr key = Key(path);
  items_[key] = ViewItem{};
  return {};
}

// Moves or copies an item, together with every change recorded below it, from `from` to `to`, all
// within the view.
void ViewFiles::Transfer(const wstr& from, const wstr& to, const ViewPlace& place, bool keepSource) {
  const wstr fromKey = Key(from), toKey = Key(to);
  ViewItem moved;
  auto it = items_.find(fromKey);
  if (it != items_.end() && it->second.kind != ViewItem::Kind::Gone) {
    moved = it->second;
    // A copy gets its own buffer, so writes to one do not reach the other and handles on the
    // source cause no sharing conflict on the copy.
    if (keepSource && moved.bytes) moved.bytes = std::make_shared<std::vector<uint8_t>>(*moved.bytes);
  } else {
    // Read from the real item only when something lists it.
    moved.kind = ViewItem::Kind::Real;
    moved.realPath = place.realPath;
    moved.dataPending = true;
  }
  moved.data.name = LastName(to);
  moved.data.alternateName.clear();
  // The changes below the item travel with it.
  std::vector<std::pair<wstr, ViewItem>> below;
  const wstr prefix = ChildPrefix(fromKey);
  for (auto b = items_.lower_bound(prefix); b != items_.end() && StartsWith(b->first, prefix);) {
    ViewItem copy = b->second;
    if (keepSource && copy.bytes) copy.bytes = std::make_shared<std::vector<uint8_t>>(*copy.bytes);
    // Re-keys each item below: moving C:\A to D:\B turns C:\A\X\Y into D:\B\X\Y.
    below.emplace_back(ChildPrefix(toKey) + b->first.substr(prefix.size()), std::move(copy));
    // When moving, the entries are erased from the source as the loop goes, using the iterator
    // erase returns.
    b = keepSource ? std::next(b) : items_.erase(b);
  }
  // Stale entries below the target are cleared before the moved ones are placed.
  RemoveBelow(toKey);
  items_[toKey] = std::move(moved);
  for (auto& [k, v] : below) items_[k] = std::move(v);
  if (!keepSource) items_[fromKey] = ViewItem{};
}

// `held` comes from RenameHeld: the source is then taken as an existing file, and `a` keeps
// kArchive so the existence check below never fires. `sameVolumeOnly` refuses any cross-volume
// move.
Status ViewFiles::Move(wview from, wview to, uint32_t flags, bool sameVolumeOnly, bool held) {
  const ViewPlace fp = Locate(from);
  uint32_t a = fattr::kArchive;
  const bool folder = held ? false : IsFolder(fp, &a);
  if (a == fattr::kInvalid) return MissingOr(fp.real ? real_.GetAttributes(fp.realPath).error() : fp.missing);
  const wstr fromKey = Key(from), toKey = Key(to);
  // A case-only rename keeps the item and records only its new display name, creating a redirect
  // to itself for a real item.
  if (fromKey == toKey) {
    // A change of case alone: the item takes the new name.
    auto it = items_.find(fromKey);
    if (it == items_.end()) {
      ViewItem item;
      item.kind = ViewItem::Kind::Real;
      item.realPath = fp.realPath;
      if (auto d = Listed(from)) item.data = *d;
      it = items_.emplace(fromKey, std::move(item)).first;
    }
    it->second.data.name = LastName(to);
    return {};
  }
  // A folder cannot move into itself: "C:\A" to "C:\A\B" fails with a sharing violation.
  if (StartsWith(toKey, ChildPrefix(fromKey))) return err::kSharingViolation;
  const ViewPlace tp = Locate(to);
  uint32_t ta = 0;
  const bool targetFolder = IsFolder(tp, &ta);
  if (ta != fattr::kInvalid) {
    // Only a file may replace a file, and only with kReplaceExisting; a read-only target refuses.
    if (folder || targetFolder || !(flags & movefile::kReplaceExisting)) return err::kAlreadyExists;
    if (ta & fattr::kReadOnly) return err::kAccessDenied;
  }
  const auto toParts = Components(to);
  if (toParts.size() <= 1) return err::kAccessDenied;
  if (!IsFolder(Locate(Join(toParts, toParts.size() - 1)))) return err::kPathNotFound;
  // A move across volumes is allowed only for a file, only with kCopyAllowed and never for a held
  // rename.
  if (DriveOf(fromKey) != DriveOf(toKey) && (sameVolumeOnly || folder || !(flags & movefile::kCopyAllowed)))
    return err::kNotSameDevice;
  // A held rename skips this check, since the held handle already passed it when opened.
  if (!folder && !sameVolumeOnly)
    if (uint32_t e = CheckDeletable(fp, from)) return e;
  // A folder that is not a link moves only if every file in it could be deleted.
  if (folder && !(a & fattr::kReparsePoint))
    if (uint32_t e = CheckTreeMovable(from)) return e;
  Transfer(Normal(from), Normal(to), fp, false);
  return {};
}

Status ViewFiles::MoveFileEx(wview from, wview to, uint32_t flags) {
  if (flags & movefile::kDelayUntilReboot) {
    // Kept for the boot, as Windows keeps it: nothing is checked now.
    bootOps_.push_back({Normal(from), to.empty() ? wstr() : Normal(to)});
    return {};
  }
  // An immediate move needs a target.
  if (to.empty()) return err::kInvalidParameter;
  return Move(from, to, flags, false);
}

// Copies a file within the view after checks like CopyFileW's: a folder as source or target gives
// "access denied", an existing target with failIfExists gives kFileExists, a read-only target
// refuses, and the target's parent must be a folder.
Status ViewFiles::CopyFile(wview from, wview to, bool failIfExists) {
  const ViewPlace fp = Locate(from);
  uint32_t a = 0;
  if (IsFolder(fp, &a)) return err::kAccessDenied;
  if (a == fattr::kInvalid) return MissingOr(fp.real ? real_.GetAttributes(fp.realPath).error() : fp.missing);
  const ViewPlace tp = Locate(to);
  uint32_t ta = 0;
  if (IsFolder(tp, &ta)) return err::kAccessDenied;
  if (ta != fattr::kInvalid) {
    if (failIfExists) return err::kFileExists;
    if (ta & fattr::kReadOnly) return err::kAccessDenied;
  }
  const auto toParts = Components(to);
  if (toParts.size() <= 1 || !IsFolder(Locate(Join(toParts, toParts.size() - 1)))) return err::kPathNotFound;
  if (fp.real) {
    // Read as the copy would read it: a file held without shared reading refuses.
    auto h = real_.OpenForRead(fp.realPath);
    if (!h) return h.error();
    real_.CloseFile(*h);
  }
  Transfer(Normal(from), Normal(to), fp, true);
  auto it = items_.find(Key(to));
  if (it != items_.end()) {
    // The copy drops any stored security list and gains the archive bit in its own data.
    it->second.security.reset();
    it->second.data.attributes |= fattr::kArchive;
  }
  return {};
}

// A file must pass CheckDeletable. A folder goes with all items below it, with no emptiness or
// deletability check.
Status ViewFiles::Delete(wview path, bool tree) {
  const ViewPlace pl = Locate(path);
  uint32_t a = 0;
  const bool folder = IsFolder(pl, &a);
  if (a == fattr::kInvalid) return MissingOr(pl.real ? real_.GetAttributes(pl.realPath).error() : pl.missing);
  if (!folder)
    if (uint32_t e = CheckDeletable(pl, path)) return e;
  const wstr key = Key(path);
  RemoveBelow(key);
  items_[key] = ViewItem{};
  return {};
}

// Handles each source in turn; the first failure stops the run and returns its code, and the
// sources before it stay done.
ShellOpResult ViewFiles::ShellOperation(const ShellOp& op) {
  ShellOpResult r;
  for (const wstr& from : op.from) {
    Status s;
    switch (op.func) {
      case ShellFunc::Delete:
        s = Delete(from, true);
        break;
      case ShellFunc::Rename:
        s = Move(from, op.to, 0, false);
        break;
      case ShellFunc::Move:
        if (IsFolder(Locate(op.to))) {
          s = ShellMoveInto(from, op.to);
        } else {
          s = Move(from, op.to, movefile::kReplaceExisting | movefile::kCopyAllowed, false);
          // A move the file checks refuse as crossing volumes, such as a folder going to another
          // drive, is carried out by Transfer anyway, as the shell would copy and delete.
          if (s.code == err::kNotSameDevice) {
            Transfer(Normal(from), Normal(op.to), Locate(from), false);
            s = {};
          }
        }
        break;
      case ShellFunc::Copy: {
        const bool intoFolder = IsFolder(Locate(op.to));
        // Copying into an existing folder keeps the source's name: "C:\a.txt" into "D:\dir"
        // becomes "D:\dir\a.txt".
        const wstr target = intoFolder ? Normal(op.to) + u"\\" + LastName(from) : wstr(op.to);
        const ViewPlace tp = Locate(target);
        uint32_t ta = 0;
        (void)IsFolder(tp, &ta);
        // The shell replaces a file of that name without asking, as it is told.
        if (ta != fattr::kInvalid && !(ta & fattr::kDirectory)) (void)Delete(target, false);
        const ViewPlace fp = Locate(from);
        uint32_t fa = 0;
        (void)IsFolder(fp, &fa);
        if (fa == fattr::kInvalid) {
          s = err::kFileNotFound;
        } else {
          // Folders are copied whole, with every change below them.
          Transfer(Normal(from), target, fp, true);
        }
        break;
      }
    }
    if (!s.ok()) {
      r.code = int(s.code);
      return r;
    }
  }
  return r;
}

// Moves an item into folder under its own name, the way the shell does.
Status ViewFiles::ShellMoveInto(wview item, wview folder) {
  const wstr target = Normal(folder) + u"\\" + LastName(item);
  const ViewPlace fp = Locate(item);
  uint32_t fa = 0;
  const bool sourceFolder = IsFolder(fp, &fa);
  if (fa == fattr::kInvalid) return MissingOr(fp.real ? real_.GetAttributes(fp.realPath).error() : fp.missing);
  uint32_t ta = 0;
  const bool targetFolder = IsFolder(Locate(target), &ta);
  if (ta != fattr::kInvalid) {
    // When a folder meets a folder of the same name, its contents are moved in one by one, with
    // the same rules applied at each level; then the source, now empty in the view, is removed.
    if (sourceFolder && targetFolder && !(fa & fattr::kReparsePoint)) {
      // A folder of the same name takes in what the moved one holds.
      std::vector<wstr> names;
      FindData d;
      if (auto h = FindFirst(Normal(item) + u"\\*", d)) {
        do
          if (d.name != u"." && d.name != u"..") names.push_back(d.name);
        while (FindNext(*h, d).ok());
        FindClose(*h);
      }
      for (const wstr& name : names)
        if (Status s = ShellMoveInto(Normal(item) + u"\\" + name, target); !s.ok()) return s;
      return RemoveDirectory(item);
    }
    // A file cannot replace a folder, or a folder a file; a file replaces a file after the old one
    // is deleted.
    if (sourceFolder || targetFolder) return err::kAlreadyExists;
    if (Status s = Delete(target, false); !s.ok()) return s;
  }
  Status s = Move(item, target, movefile::kReplaceExisting | movefile::kCopyAllowed, false);
  if (s.code == err::kNotSameDevice) {
    Transfer(Normal(item), target, fp, false);
    s = {};
  }
  return s;
}

// ---- Whole files and handles -------------------------------------------------

Result<std::vector<uint8_t>> ViewFiles::ReadFile(wview path) {
  const ViewPlace pl = Locate(path);
  if (pl.real) return real_.ReadFile(pl.realPath);
  if (!pl.exists) return Result<std::vector<uint8_t>>::Fail(MissingOr(pl.missing));
  if (pl.item->kind != ViewItem::Kind::File) return Result<std::vector<uint8_t>>::Fail(err::kAccessDenied);
  if (uint32_t e = SharingConflict(pl.item, kR, kR | kW)) return Result<std::vector<uint8_t>>::Fail(e);
  return *pl.item->bytes;
}

// The bytes land in a new view item made by CreateForWrite; the real file is left as it was. The
// handle is dropped straight away, since it holds nothing real.
Status ViewFiles::WriteFile(wview path, const std::vector<uint8_t>& bytes) {
  auto h = CreateForWrite(path);
  if (!h) return h.error();
  auto it = handles_.find(*h);
  *it->second.bytes = bytes;
  handles_.erase(it);
  return {};
}

Result<RawHandle> ViewFiles::OpenForRead(wview path) {
  const ViewPlace pl = Locate(path);
  if (pl.real) {
    auto r = real_.OpenForRead(pl.realPath);
    if (!r) return r;
    Handle h(Handle::Kind::RealFile);
    h.real = *r;
    return Add(std::move(h));
  }
  if (!pl.exists) return Result<RawHandle>::Fail(MissingOr(pl.missing));
  if (pl.item->kind != ViewItem::Kind::File) return Result<RawHandle>::Fail(err::kAccessDenied);
  if (uint32_t e = SharingConflict(pl.item, kR, kR | kW)) return Result<RawHandle>::Fail(e);
  Handle h(Handle::Kind::File);
  // The handle shares the item's buffer, so SharingConflict can find it by pointer.
  h.bytes = pl.item->bytes;
  h.access = kR;
  h.share = kR | kW;
  return Add(std::move(h));
}

// Like CREATE_ALWAYS: the item is replaced by an empty view file, and the handle appends to it.
Result<RawHandle> ViewFiles::CreateForWrite(wview path) {
  const ViewPlace pl = Locate(path);
  uint32_t a = 0;
  if (IsFolder(pl, &a)) return Result<RawHandle>::Fail(err::kAccessDenied);
  const auto parts = Components(path);
  if (parts.size() <= 1) return Result<RawHandle>::Fail(err::kAccessDenied);
  std::optional<SecurityInfo> keptList;
  if (a != fattr::kInvalid) {
    if (a & (fattr::kReadOnly | fattr::kHidden | fattr::kSystem)) {
      // CREATE_ALWAYS refuses a hidden or system file unless told its attributes, and a read-only one always.
      if (a & fattr::kReadOnly) return Result<RawHandle>::Fail(err::kAccessDenied);
    }
    if (pl.real) {
      // Asked as a writer would ask: a file held without shared writing, or closed to us, refuses.
      auto probe = real_.OpenForAppend(pl.realPath);
      if (!probe) return Result<RawHandle>::Fail(probe.error());
      real_.CloseFile(*probe);
    }
    if (!pl.real)
      if (uint32_t e = SharingConflict(pl.item, kW, kR)) return Result<RawHandle>::Fail(e);
    // A security list already held for the item carries over to the new file.
    if (pl.item) keptList = pl.item->security;
  } else if (!IsFolder(Locate(Join(parts, parts.size() - 1)))) {
    return Result<RawHandle>::Fail(err::kPathNotFound);
  }
  ViewItem item;
  item.kind = ViewItem::Kind::File;
  item.bytes = std::make_shared<std::vector<uint8_t>>();
  // A new file gets Archive alone; an existing one keeps its attributes, without Normal, and gains
  // Archive.
  item.data.attributes = a != fattr::kInvalid ? (a & ~fattr::kNormal) | fattr::kArchive : fattr::kArchive;
  // An existing item keeps its display name: opening "readme.txt" over "Readme.TXT" keeps
  // "Readme.TXT".
  item.data.name = pl.item && pl.item->kind != ViewItem::Kind::Gone && !pl.item->data.name.empty()
                       ? pl.item->data.name
                       : parts.back();
  item.security = std::move(keptList);
  item.data.creationTime = item.data.lastAccessTime = item.data.lastWriteTime = clock ? clock() : 0;
  const wstr key = Key(path);
  Handle h(Handle::Kind::File);
  h.bytes = item.bytes;
  h.writing = true;
  h.access = kW;
  h.share = kR;
  // The item gets a new buffer, so handles that read the old content keep their own copy of it.
  items_[key] = std::move(item);
  return Add(std::move(h));
}

// Opens a file for adding to its end. A real file is first read whole into a view file, so from
// then on the view owns it and the disk is left as it was.
Result<RawHandle> ViewFiles::OpenForAppend(wview path) {
  const ViewPlace pl = Locate(path);
  uint32_t a = 0;
  if (IsFolder(pl, &a)) return Result<RawHandle>::Fail(err::kAccessDenied);
  if (a == fattr::kInvalid)
    return Result<RawHandle>::Fail(MissingOr(pl.real ? real_.GetAttributes(pl.realPath).error() : pl.missing));
  const wstr key = Key(path);
  if (!pl.real)
    if (uint32_t e = SharingConflict(pl.item, kW, kR)) return Result<RawHandle>::Fail(e);
  if (pl.real) {
    auto probe = real_.OpenForAppend(pl.realPath);
    if (!probe) return Result<RawHandle>::Fail(probe.error());
    real_.CloseFile(*probe);
    auto bytes = real_.ReadFile(pl.realPath);
    if (!bytes) return Result<RawHandle>::Fail(bytes.error());
    ViewItem item;
    item.kind = ViewItem::Kind::File;
    if (auto d = Listed(path)) item.data = *d;
    if (pl.item) item.security = pl.item->security;
    item.bytes = std::make_shared<std::vector<uint8_t>>(std::move(*bytes));
    items_[key] = std::move(item);
  }
  Handle h(Handle::Kind::File);
  h.bytes = items_[key].bytes;
  h.writing = true;
  h.access = kW;
  h.share = kR;
  // The write time is stamped when the file is opened, not when it is written.
  items_[key].data.lastWriteTime = clock ? clock() : 0;
  return Add(std::move(h));
}

// Reads from the handle's position (next). Example: with 10 bytes and next at 8, a 4-byte read
// returns 2. A writing handle refuses.
Result<uint32_t> ViewFiles::ReadChunk(RawHandle file, uint8_t* buffer, uint32_t size) {
  auto it = handles_.find(file);
  if (it == handles_.end()) return Result<uint32_t>::Fail(err::kInvalidHandle);
  Handle& h = it->second;
  if (h.real) return real_.ReadChunk(h.real, buffer, size);
  if (!h.bytes || h.writing) return Result<uint32_t>::Fail(err::kAccessDenied);
  const size_t left = h.bytes->size() > h.next ? h.bytes->size() - h.next : 0;
  const uint32_t n = uint32_t(std::min<size_t>(left, size));
  std::copy_n(h.bytes->data() + h.next, n, buffer);
  h.next += n;
  return n;
}

Status ViewFiles::WriteChunk(RawHandle file, const uint8_t* data, uint32_t size) {
  auto it = handles_.find(file);
  if (it == handles_.end()) return err::kInvalidHandle;
  Handle& h = it->second;
  if (!h.writing || !h.bytes) return err::kAccessDenied;
  // Writes always append, whatever has been read.
  h.bytes->insert(h.bytes->end(), data, data + size);
  return {};
}

// The view's own bytes never reach a disk: a flush of a handle that writes
// them has nothing to do. A handle that only reads answers as Windows does.
Status ViewFiles::FlushFile(RawHandle file) {
  auto it = handles_.find(file);
  if (it == handles_.end()) return err::kInvalidHandle;
  if (!it->second.writing || !it->second.bytes) return err::kAccessDenied;
  return {};
}

void ViewFiles::CloseFile(RawHandle file) {
  auto it = handles_.find(file);
  if (it == handles_.end()) return;
  if (it->second.real) real_.CloseFile(it->second.real);
  handles_.erase(it);
}

// The held handle keeps the normalized path, so HeldInfo and RenameHeld can find the item again.
// It asks for and shares read and delete only, so it conflicts with any writer.
Result<RawHandle> ViewFiles::OpenToMove(wview path) {
  const ViewPlace pl = Locate(path);
  Handle h(Handle::Kind::Held);
  h.path = Normal(path);
  if (pl.real) {
    auto r = real_.OpenToMove(pl.realPath);
    if (!r) return r;
    h.real = *r;
    return Add(std::move(h));
  }
  if (!pl.exists) return Result<RawHandle>::Fail(MissingOr(pl.missing));
  if (pl.item->kind != ViewItem::Kind::File) return Result<RawHandle>::Fail(err::kAccessDenied);
  if (uint32_t e = SharingConflict(pl.item, kR | kD, kR | kD)) return Result<RawHandle>::Fail(e);
  h.bytes = pl.item->bytes;
  h.access = kR | kD;
  h.share = kR | kD;
  return Add(std::move(h));
}

// Locates the path again on every call, so the answer follows a RenameHeld.
Result<ItemInfo> ViewFiles::HeldInfo(RawHandle file) {
  auto it = handles_.find(file);
  if (it == handles_.end() || it->second.kind != Handle::Kind::Held) return Result<ItemInfo>::Fail(err::kInvalidHandle);
  const Handle& h = it->second;
  const ViewPlace pl = Locate(h.path);
  if (h.real) {
    auto r = real_.HeldInfo(h.real);
    if (!r) return r;
    if (pl.item && pl.item->attributes) r->attributes = *pl.item->attributes;
    if (!r->finalPath.empty() && pl.real) r->finalPath = ToViewPath(r->finalPath, pl, h.path);
    return r;
  }
  if (!pl.exists) return Result<ItemInfo>::Fail(err::kFileNotFound);
  return ItemInfo{pl.item->data.attributes, 0, h.path, wstr()};
}

Status ViewFiles::RenameHeld(RawHandle file, wview to, bool replace) {
  auto it = handles_.find(file);
  if (it == handles_.end() || it->second.kind != Handle::Kind::Held) return err::kInvalidHandle;
  // sameVolumeOnly and held are passed: no deletability or folder check, and no move to another
  // volume.
  Status s = Move(it->second.path, to, replace ? movefile::kReplaceExisting : 0, true, true);
  // The handle follows its item to the new name.
  if (s.ok()) it->second.path = Normal(to);
  return s;
}

// ---- The shell and the volumes ---------------------------------------------

Result<wstr> ViewFiles::ShellTypeName(wview path) {
  const ViewPlace pl = Locate(path);
  if (pl.real) return real_.ShellTypeName(pl.realPath);
  // The view cannot give a type name for its own items.
  return Result<wstr>::Fail(pl.exists ? err::kAccessDenied : MissingOr(pl.missing));
}

Result<wstr> ViewFiles::ShellDisplayName(wview path) {
  const ViewPlace pl = Locate(path);
  if (pl.real) {
    auto r = real_.ShellDisplayName(pl.realPath);
    // A redirected item shows the name the view gives it, not the real name.
    if (r && Key(pl.realPath) != Key(path)) return LastName(path);
    return r;
  }
  if (!pl.exists) return Result<wstr>::Fail(MissingOr(pl.missing));
  return LastName(path);
}

Result<uint64_t> ViewFiles::DiskSize(wview rootPath) { return real_.DiskSize(rootPath); }
Result<uint32_t> ViewFiles::VolumeFlags(wview rootPath) { return real_.VolumeFlags(rootPath); }

// Once the view has emptied the bin, its size reads as 0.
Result<uint64_t> ViewFiles::RecycleBinSize() {
  if (binEmptied_) return uint64_t(0);
  return real_.RecycleBinSize();
}

Result<int32_t> ViewFiles::EmptyRecycleBin(uint32_t flags) {
  // The bins are only measured: emptying them stays with the view.
  binEmptyCalls.push_back(flags);
  binEmptied_ = true;
  return int32_t(0);
}

// Records a security list for a path, which CheckDeletable then uses instead of the real lists. A
// real item without an entry gets a redirect to itself that keeps its listing. Returns false when
// the path is missing or cannot be listed.
bool ViewFiles::StoreSecurity(wview path, const SecurityInfo& info) {
  const ViewPlace pl = Locate(path);
  if (!pl.real && !pl.exists) return false;
  const wstr key = Key(path);
  auto it = items_.find(key);
  if (it == items_.end()) {
    ViewItem item;
    item.kind = ViewItem::Kind::Real;
    item.realPath = pl.realPath;
    auto d = Listed(path);
    if (!d) return false;
    item.data = *d;
    it = items_.emplace(key, std::move(item)).first;
  }
  it->second.security = info;
  return true;
}

}  // namespace zorva::view
