#include "platform/sim/sim_files.h"

namespace zorva::sim {
namespace {

wstr Key(wview name) { return Upper(name); }

FindData DataOf(const FileNode& n, const wstr& nameOverride = {}) {
  FindData d;
  d.attributes = n.attributes | (n.isDir ? fattr::kDirectory : 0) | (n.reparseTag ? fattr::kReparsePoint : 0);
  d.size = n.isDir ? 0 : n.data.size();
  d.creationTime = n.creationTime;
  d.lastAccessTime = n.lastAccessTime;
  d.lastWriteTime = n.lastWriteTime;
  d.reparseTag = n.reparseTag;
  d.name = nameOverride.empty() ? n.name : nameOverride;
  return d;
}

// FindFirstFileW hands the pattern to the file system with DOS wildcards:
// "?" becomes DOS_QM, "*" before a "." DOS_STAR, a "." before "?", "*" or the
// end DOS_DOT. Private characters stand for them here.
constexpr char16_t kDosQm = 0xF000, kDosStar = 0xF001, kDosDot = 0xF002;

wstr DosPattern(wview p) {
  wstr out(p);
  for (size_t i = 0; i < out.size(); ++i) {
    const char16_t next = i + 1 < p.size() ? p[i + 1] : u'\0';
    if (p[i] == u'?')
      out[i] = kDosQm;
    else if (p[i] == u'.' && (next == u'?' || next == u'*' || next == u'\0'))
      out[i] = kDosDot;
    else if (p[i] == u'*' && next == u'.')
      out[i] = kDosStar;
  }
  return out;
}

// Both sides upper-cased; the rules of FsRtlIsNameInExpression.
bool MatchFrom(wview p, size_t pi, wview n, size_t ni) {
  if (pi == p.size()) return ni == n.size();
  const char16_t c = p[pi];
  if (c == u'*') {
    for (size_t k = ni; k <= n.size(); ++k)
      if (MatchFrom(p, pi + 1, n, k)) return true;
    return false;
  }
  if (c == kDosStar) {
    // Any run of characters that stops short of the name's last dot.
    const size_t lastDot = n.rfind(u'.');
    const size_t limit = lastDot != wview::npos && lastDot >= ni ? lastDot : n.size();
    for (size_t k = ni; k <= limit; ++k)
      if (MatchFrom(p, pi + 1, n, k)) return true;
    return false;
  }
  if (c == kDosQm) {
    // One character; at a dot or the end of the name, the run of "?" matches nothing.
    if (ni == n.size() || n[ni] == u'.') {
      while (pi < p.size() && p[pi] == kDosQm) ++pi;
      return MatchFrom(p, pi, n, ni);
    }
    return MatchFrom(p, pi + 1, n, ni + 1);
  }
  if (c == kDosDot) {
    // A dot, or nothing past the end of the name.
    if (ni == n.size()) return MatchFrom(p, pi + 1, n, ni);
    return n[ni] == u'.' && MatchFrom(p, pi + 1, n, ni + 1);
  }
  return ni < n.size() && c == n[ni] && MatchFrom(p, pi + 1, n, ni + 1);
}

}  // namespace

bool WildcardMatch(wview pattern, wview name) {
  if (pattern == u"*" || pattern == u"*.*") return true;
  return MatchFrom(DosPattern(Upper(pattern)), 0, Upper(name), 0);
}

void SimFiles::AddDrive(char16_t letter, bool readOnly) {
  Drive d;
  d.readOnly = readOnly;
  d.root = std::make_unique<FileNode>();
  d.root->isDir = true;
  d.root->attributes = fattr::kDirectory;
  drives_[char16_t(Upper(wstr(1, letter))[0])] = std::move(d);
}

void SimFiles::RemoveDrive(char16_t letter) { drives_.erase(char16_t(Upper(wstr(1, letter))[0])); }

SimFiles::Parsed SimFiles::Parse(wview path) {
  Parsed r;
  if (path.size() < 2 || path[1] != u':') return r;
  auto it = drives_.find(char16_t(Upper(path.substr(0, 1))[0]));
  if (it == drives_.end()) return r;
  r.drive = &it->second;
  wview rest = path.substr(2);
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

FileNode* SimFiles::Walk(const Parsed& p, size_t depth) {
  if (!p.ok) return nullptr;
  FileNode* n = p.drive->root.get();
  for (size_t i = 0; i < depth && n; ++i) {
    if (!n->isDir) return nullptr;
    auto it = n->children.find(Key(p.parts[i]));
    n = it == n->children.end() ? nullptr : it->second.get();
  }
  return n;
}

FileNode* SimFiles::Find(wview path) {
  Parsed p = Parse(path);
  return p.ok ? Walk(p, p.parts.size()) : nullptr;
}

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
    }
    if (!slot->isDir) return false;
    n = slot.get();
  }
  return true;
}

bool SimFiles::PutFile(wview path, std::vector<uint8_t> data, FileTime writeTime) {
  Parsed p = Parse(path);
  if (!p.ok || p.parts.empty()) return false;
  wstr parent(path.substr(0, path.find_last_of(u'\\')));
  if (!MakeDirs(parent)) return false;
  FileNode* dir = Parent(p);
  auto& slot = dir->children[Key(p.parts.back())];
  if (!slot) {
    slot = std::make_unique<FileNode>();
    slot->name = p.parts.back();
  }
  if (!p.stream.empty()) {
    slot->streams[Key(p.stream)] = std::move(data);
    return true;
  }
  slot->data = std::move(data);
  slot->lastWriteTime = slot->creationTime = writeTime;
  return true;
}

std::vector<uint8_t> SimFiles::Bytes(wview path) {
  FileNode* n = Find(path);
  return n ? n->data : std::vector<uint8_t>{};
}

void SimFiles::SetLocked(wview path, bool locked) {
  if (FileNode* n = Find(path)) n->locked = locked;
}

bool SimFiles::HasLockedItem(const FileNode& n) {
  if (n.locked) return true;
  for (const auto& [k, c] : n.children)
    if (HasLockedItem(*c)) return true;
  return false;
}

Result<RawHandle> SimFiles::FindFirst(wview pattern, FindData& out) {
  if (uint32_t e = faults_.Check("Files.FindFirst")) return Result<RawHandle>::Fail(e);
  size_t slash = pattern.find_last_of(u'\\');
  if (slash == wview::npos) return Result<RawHandle>::Fail(err::kPathNotFound);
  wview mask = pattern.substr(slash + 1);
  Parsed dirPath = Parse(pattern.substr(0, slash + 1));
  FileNode* dir = Walk(dirPath, dirPath.parts.size());
  if (!dir || !dir->isDir) return Result<RawHandle>::Fail(err::kPathNotFound);
  std::vector<FindData> found;
  if (mask.empty()) {
    // "C:\dir\" names the folder itself, which FindFirstFileW does not list.
    return Result<RawHandle>::Fail(err::kFileNotFound);
  }
  if (mask.find_first_of(u"*?") == wview::npos) {
    auto it = dir->children.find(Key(mask));
    if (it != dir->children.end()) found.push_back(DataOf(*it->second));
  } else {
    // Like NTFS, a folder other than a root lists "." and ".." first.
    if (!dirPath.parts.empty()) {
      for (const char16_t* dot : {u".", u".."})
        if (WildcardMatch(mask, dot)) found.push_back(DataOf(*dir, dot));
    }
    for (const auto& [k, child] : dir->children)
      if (WildcardMatch(mask, child->name)) found.push_back(DataOf(*child));
  }
  if (found.empty()) return Result<RawHandle>::Fail(err::kFileNotFound);
  out = found[0];
  RawHandle h = nextFind_++;
  finds_[h] = {std::move(found), 1};
  return h;
}

Status SimFiles::FindNext(RawHandle h, FindData& out) {
  if (uint32_t e = faults_.Check("Files.FindNext")) return e;
  auto it = finds_.find(h);
  if (it == finds_.end()) return err::kInvalidHandle;
  auto& [list, index] = it->second;
  if (index >= list.size()) return err::kNoMoreFiles;
  out = list[index++];
  return {};
}

void SimFiles::FindClose(RawHandle h) { finds_.erase(h); }

Result<uint32_t> SimFiles::GetAttributes(wview path) {
  if (uint32_t e = faults_.Check("Files.GetAttributes")) return Result<uint32_t>::Fail(e);
  Parsed p = Parse(path);
  if (!p.ok) return Result<uint32_t>::Fail(err::kInvalidName);
  FileNode* n = Walk(p, p.parts.size());
  if (!n) return Result<uint32_t>::Fail(Parent(p) ? err::kFileNotFound : err::kPathNotFound);
  if (!p.stream.empty() && !n->streams.count(Key(p.stream))) return Result<uint32_t>::Fail(err::kFileNotFound);
  return DataOf(*n).attributes;
}

Status SimFiles::SetAttributes(wview path, uint32_t attributes) {
  if (uint32_t e = faults_.Check("Files.SetAttributes")) return e;
  FileNode* n = Find(path);
  if (!n) return err::kFileNotFound;
  n->attributes = (attributes & ~(fattr::kDirectory | fattr::kReparsePoint)) | (n->isDir ? fattr::kDirectory : 0);
  return {};
}

Status SimFiles::CreateDirectory(wview path) {
  if (uint32_t e = faults_.Check("Files.CreateDirectory")) return e;
  Parsed p = Parse(path);
  if (!p.ok || p.parts.empty()) return p.ok ? err::kAlreadyExists : err::kPathNotFound;
  if (p.drive->readOnly) return err::kAccessDenied;
  FileNode* parent = Parent(p);
  if (!parent || !parent->isDir) return err::kPathNotFound;
  auto& slot = parent->children[Key(p.parts.back())];
  if (slot) return err::kAlreadyExists;
  slot = std::make_unique<FileNode>();
  slot->name = p.parts.back();
  slot->isDir = true;
  slot->attributes = fattr::kDirectory;
  return {};
}

Status SimFiles::RemoveDirectory(wview path) {
  if (uint32_t e = faults_.Check("Files.RemoveDirectory")) return e;
  Parsed p = Parse(path);
  FileNode* n = p.ok ? Walk(p, p.parts.size()) : nullptr;
  if (!n || p.parts.empty()) return err::kFileNotFound;
  if (!n->isDir) return err::kDirectoryInvalid;
  if (p.drive->readOnly) return err::kAccessDenied;
  if (!n->children.empty() && !n->reparseTag) return err::kDirNotEmpty;
  if (n->locked) return err::kSharingViolation;
  Parent(p)->children.erase(Key(p.parts.back()));
  return {};
}

Status SimFiles::DeleteFile(wview path) {
  if (uint32_t e = faults_.Check("Files.DeleteFile")) return e;
  Parsed p = Parse(path);
  FileNode* n = p.ok ? Walk(p, p.parts.size()) : nullptr;
  if (!n || p.parts.empty()) return Parent(p) ? err::kFileNotFound : err::kPathNotFound;
  if (!p.stream.empty()) {
    if (!n->streams.erase(Key(p.stream))) return err::kFileNotFound;
    return {};
  }
  if (n->isDir && !n->reparseTag) return err::kAccessDenied;  // as DeleteFileW on a folder
  if (p.drive->readOnly || (n->attributes & fattr::kReadOnly)) return err::kAccessDenied;
  if (n->locked) return err::kSharingViolation;
  Parent(p)->children.erase(Key(p.parts.back()));
  return {};
}

uint32_t SimFiles::Copy(const FileNode& src, FileNode& dstParent, const wstr& name) {
  auto copy = std::make_unique<FileNode>();
  copy->name = name;
  copy->isDir = src.isDir;
  copy->attributes = src.attributes;
  copy->data = src.data;
  copy->streams = src.streams;
  copy->creationTime = src.creationTime;
  copy->lastWriteTime = src.lastWriteTime;
  copy->reparseTag = src.reparseTag;
  if (src.isDir && !src.reparseTag)
    for (const auto& [k, c] : src.children)
      if (uint32_t e = Copy(*c, *copy, c->name)) return e;
  dstParent.children[Key(name)] = std::move(copy);
  return 0;
}

uint32_t SimFiles::Move(wview from, wview to, bool replace, bool copyAllowed) {
  Parsed s = Parse(from), d = Parse(to);
  FileNode* src = s.ok ? Walk(s, s.parts.size()) : nullptr;
  if (!src || s.parts.empty()) return Parent(s) ? err::kFileNotFound : err::kPathNotFound;
  if (!d.ok || d.parts.empty()) return err::kPathNotFound;
  FileNode* dstParent = Parent(d);
  if (!dstParent || !dstParent->isDir) return err::kPathNotFound;
  if (s.drive->readOnly || d.drive->readOnly) return err::kAccessDenied;
  if (HasLockedItem(*src)) return err::kSharingViolation;
  const wstr dstKey = Key(d.parts.back());
  auto existing = dstParent->children.find(dstKey);
  if (existing != dstParent->children.end() && existing->second.get() != src) {
    if (!replace || existing->second->isDir || src->isDir) return err::kAlreadyExists;
  }
  if (s.drive != d.drive) {
    if (!copyAllowed || (src->isDir && !src->reparseTag)) return err::kNotSameDevice;
    if (uint32_t e = Copy(*src, *dstParent, d.parts.back())) return e;
    Parent(s)->children.erase(Key(s.parts.back()));
    return 0;
  }
  // A folder cannot move into itself.
  if (src->isDir) {
    Parsed probe = d;
    for (size_t depth = 0; depth <= probe.parts.size(); ++depth)
      if (Walk(probe, depth) == src) return err::kAccessDenied;
  }
  auto owned = std::move(Parent(s)->children[Key(s.parts.back())]);
  Parent(s)->children.erase(Key(s.parts.back()));
  owned->name = d.parts.back();
  dstParent->children[dstKey] = std::move(owned);
  return 0;
}

Status SimFiles::MoveFileEx(wview from, wview to, uint32_t flags) {
  if (uint32_t e = faults_.Check("Files.MoveFileEx")) return e;
  if (flags & movefile::kDelayUntilReboot) {
    if (!Find(from)) return err::kFileNotFound;
    pending_.push_back({wstr(from), wstr(to)});
    return {};
  }
  if (to.empty()) return err::kInvalidParameter;
  return Move(from, to, flags & movefile::kReplaceExisting, flags & movefile::kCopyAllowed);
}

Status SimFiles::CopyFile(wview from, wview to, bool failIfExists) {
  if (uint32_t e = faults_.Check("Files.CopyFile")) return e;
  FileNode* src = Find(from);
  if (!src) return err::kFileNotFound;
  if (src->isDir) return err::kAccessDenied;
  Parsed d = Parse(to);
  FileNode* dstParent = d.ok && !d.parts.empty() ? Parent(d) : nullptr;
  if (!dstParent || !dstParent->isDir) return err::kPathNotFound;
  if (d.drive->readOnly) return err::kAccessDenied;
  auto existing = dstParent->children.find(Key(d.parts.back()));
  if (existing != dstParent->children.end()) {
    if (failIfExists) return err::kFileExists;
    if (existing->second->isDir) return err::kAccessDenied;
    if (existing->second->locked) return err::kSharingViolation;
  }
  return Copy(*src, *dstParent, d.parts.back());
}

uint32_t SimFiles::DeleteTree(wview path) {
  Parsed p = Parse(path);
  FileNode* n = p.ok ? Walk(p, p.parts.size()) : nullptr;
  if (!n || p.parts.empty()) return err::kFileNotFound;
  if (p.drive->readOnly) return err::kAccessDenied;
  if (HasLockedItem(*n)) return err::kSharingViolation;
  Parent(p)->children.erase(Key(p.parts.back()));
  return 0;
}

ShellOpResult SimFiles::ShellOperation(const ShellOp& op) {
  ShellOpResult r;
  if (uint32_t e = faults_.Check("Files.ShellOperation")) {
    r.code = int(e);
    return r;
  }
  for (const auto& from : op.from) {
    uint32_t e = 0;
    FileNode* src = Find(from);
    if (!src) {
      e = err::kFileNotFound;
    } else if (op.func == ShellFunc::Delete) {
      e = DeleteTree(from);
    } else {
      // The target names a folder that receives the item, or the item's new path.
      wstr target = op.to;
      FileNode* dst = Find(target);
      if (dst && dst->isDir) target += (target.back() == u'\\' ? u"" : u"\\") + src->name;
      if (op.func == ShellFunc::Move || op.func == ShellFunc::Rename) {
        FileNode* existing = Find(target);
        if (existing && existing->isDir && src->isDir) {
          // Merging into an existing folder moves each child.
          std::vector<wstr> names;
          for (const auto& [k, c] : src->children) names.push_back(c->name);
          ShellOp child{op.func, {}, target, op.flags};
          for (const auto& n : names) child.from.push_back(wstr(from) + u"\\" + n);
          ShellOpResult inner = ShellOperation(child);
          e = uint32_t(inner.code);
          if (!e) e = DeleteTree(from);
        } else {
          e = Move(from, target, true, true);
        }
      } else {
        Parsed d = Parse(target);
        FileNode* parent = d.ok && !d.parts.empty() ? Parent(d) : nullptr;
        e = parent ? Copy(*src, *parent, d.parts.back()) : err::kPathNotFound;
      }
    }
    if (e) {
      r.code = int(e);
      return r;
    }
  }
  return r;
}

Result<std::vector<uint8_t>> SimFiles::ReadFile(wview path) {
  if (uint32_t e = faults_.Check("Files.ReadFile")) return Result<std::vector<uint8_t>>::Fail(e);
  Parsed p = Parse(path);
  FileNode* n = p.ok ? Walk(p, p.parts.size()) : nullptr;
  if (!n) return Result<std::vector<uint8_t>>::Fail(Parent(p) ? err::kFileNotFound : err::kPathNotFound);
  if (n->isDir) return Result<std::vector<uint8_t>>::Fail(err::kAccessDenied);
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
  auto& slot = parent->children[Key(p.parts.back())];
  if (slot && (slot->isDir || (slot->attributes & fattr::kReadOnly))) return err::kAccessDenied;
  if (slot && slot->locked) return err::kSharingViolation;
  if (!slot) {
    slot = std::make_unique<FileNode>();
    slot->name = p.parts.back();
  }
  if (!p.stream.empty())
    slot->streams[Key(p.stream)] = bytes;
  else
    slot->data = bytes;
  return {};
}

void SimFiles::ApplyPending() {
  for (const auto& op : pending_) {
    if (op.to.empty()) {
      if (FileNode* n = Find(op.from)) {
        n->locked = false;
        (void)DeleteTree(op.from);
      }
    } else {
      if (FileNode* n = Find(op.from)) n->locked = false;
      (void)Move(op.from, op.to, true, true);
    }
  }
  pending_.clear();
}

}  // namespace zorva::sim
