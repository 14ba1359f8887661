// :Restore: plays an earlier run's undo record back, from its last entry to
// its first, and marks each entry as it is undone.
#include <algorithm>
#include <map>
#include <set>

#include "backup/regedit5.h"
#include "backup/run_folder.h"
#include "backup/sha256.h"
#include "backup/undo_hooks.h"
#include "backup/undo_record.h"
#include "base/errors.h"
#include "files/links.h"
#include "files/uFileUtils.h"
#include "fixrun/sections.h"
#include "registry/uRegUtils.h"
#include "state/form_state.h"

namespace zorva {
namespace {

// A decimal field of the record; nothing for anything else, so that a
// damaged entry costs its own line, not the rest of the restore.
std::optional<uint64_t> NumberField(wview s) {
  uint64_t n = 0;
  if (s.empty()) return std::nullopt;
  for (char16_t c : s) {
    if (c < u'0' || c > u'9' || n > (uint64_t(1) << 40)) return std::nullopt;
    n = n * 10 + uint64_t(c - u'0');
  }
  return n;
}

bool Exists(FilesPort& files, wview path) { return files.GetAttributes(path).ok(); }

// ---- What a record may name ----------------------------------------------------
// The record is data: whoever could write it must not steer the elevated
// restore. Each entry is held against what a fix can have recorded.

// `path` made full as Windows would ("." and ".." taken out); empty when it is
// not a plain drive path, or holds a component Windows would read its own way
// (only dots and blanks, a stream's colon, a NUL).
wstr FullDrivePath(wview path) {
  if (path.size() < 3 || path[1] != u':' || path[2] != u'\\') return wstr();
  const char16_t drive = path[0];
  if (!((drive >= u'A' && drive <= u'Z') || (drive >= u'a' && drive <= u'z'))) return wstr();
  std::vector<wstr> parts;
  size_t start = 3;
  while (start <= path.size()) {
    size_t at = path.find_first_of(u"\\/", start);
    if (at == wview::npos) at = path.size();
    const wview part = path.substr(start, at - start);
    start = at + 1;
    if (part.empty() || part == u".") continue;
    if (part == u"..") {
      if (parts.empty()) return wstr();
      parts.pop_back();
      continue;
    }
    if (part.find_first_not_of(u". ") == wview::npos || part.find_first_of(wview(u":\0", 2)) != wview::npos)
      return wstr();
    parts.emplace_back(part);
  }
  wstr full = wstr(path.substr(0, 2));
  for (const wstr& part : parts) full += u"\\" + part;
  return full;
}

// Whether `path` lies below `folder` (both full, letter case ignored).
bool Below(wview folder, wview path) {
  return path.size() > folder.size() + 1 && path[folder.size()] == u'\\' &&
         EqualsCI(path.substr(0, folder.size()), folder);
}

// An export is only ever Registry\<n>.reg or Registry\<n>-64.reg of its run.
bool ExportNameOfARun(wview name) {
  constexpr wview kDir = u"Registry\\";
  if (name.size() <= kDir.size() || !EqualsCI(name.substr(0, kDir.size()), kDir)) return false;
  wview rest = name.substr(kDir.size());
  size_t digits = 0;
  while (digits < rest.size() && rest[digits] >= u'0' && rest[digits] <= u'9') ++digits;
  if (digits == 0 || rest[0] == u'0' || digits > 9) return false;
  rest.remove_prefix(digits);
  return EqualsCI(rest, u".reg") || EqualsCI(rest, u"-64.reg");
}

// "name (restored <stamp>).ext", numbered further while that is taken too.
wstr FreeName(FilesPort& files, wview path, wview stamp) {
  const size_t slash = path.rfind(u'\\');
  const wstr folder(path.substr(0, slash + 1));
  const wstr name(path.substr(slash + 1));
  const size_t dot = name.rfind(u'.');
  const wstr stem = dot == wstr::npos || dot == 0 ? name : name.substr(0, dot);
  const wstr ext = dot == wstr::npos || dot == 0 ? wstr() : name.substr(dot);
  for (int n = 1;; ++n) {
    const wstr tag = u" (restored " + wstr(stamp) + (n > 1 ? u" " + FromUtf8(std::to_string(n)) : wstr()) + u")";
    const wstr candidate = folder + stem + tag + ext;
    if (!Exists(files, candidate)) return candidate;
  }
}

// Where an item of `original` can go back without passing through a link:
// each folder on the way that exists must be a plain folder, and a missing one
// is made. At the first link the rest of the way is rebuilt beside it, in a
// folder named after it with "(restored <stamp>)"; `linkOnWay` tells.
// Empty when the way cannot be made.
wstr SafeWay(FilesPort& files, wview original, wview stamp, bool& linkOnWay, std::set<wstr>& plainFolders) {
  linkOnWay = false;
  std::vector<wstr> parts;
  size_t start = 0;
  for (;;) {
    const size_t at = original.find(u'\\', start);
    parts.emplace_back(original.substr(start, at == wview::npos ? wview::npos : at - start));
    if (at == wview::npos) break;
    start = at + 1;
  }
  if (parts.size() < 2) return wstr();
  wstr way = parts[0];  // the drive, "C:"
  size_t first = 1;
  // A network original goes back to its share, never to a drive: the share
  // itself ("\\\\server\\share") is the root, not a folder to make.
  if (parts.size() >= 5 && parts[0].empty() && parts[1].empty()) {
    if (parts[2].empty() || parts[3].empty() || parts[2] == u"?" || parts[2] == u".") return wstr();
    way = u"\\\\" + parts[2] + u"\\" + parts[3];
    first = 4;
  }
  for (size_t i = first; i + 1 < parts.size(); ++i) {
    if (parts[i].empty()) continue;
    wstr next = way + u"\\" + parts[i];
    // Folders of this undo already found plain, or made by it, are not looked at again.
    if (plainFolders.count(Upper(next))) {
      way = next;
      continue;
    }
    auto a = files.GetAttributes(next);
    if (!linkOnWay && a && (*a & fattr::kReparsePoint)) {
      linkOnWay = true;
      next = way + u"\\" + parts[i] + u" (restored " + wstr(stamp) + u")";
      a = files.GetAttributes(next);
    }
    if (!a) {
      if (!files.CreateDirectory(next).ok() && !Exists(files, next)) return wstr();
    } else if (!(*a & fattr::kDirectory) || (*a & fattr::kReparsePoint)) {
      return wstr();  // a file or a second link where a folder should be
    }
    plainFolders.insert(Upper(next));
    way = next;
  }
  return way + u"\\" + parts.back();
}

struct Playback {
  Playback(FormState& f, wstr s, wstr dir) : form(f), stamp(std::move(s)), folder(std::move(dir)) {}
  FormState& form;
  wstr stamp;
  wstr folder;  // the run folder being undone
  std::map<wstr, wstr> movedFolders;  // upper-cased original -> stored, from FOLDER entries
  std::set<wstr> plainFolders;        // upper-cased folders on the way back found plain
  std::map<wstr, wstr> folderFinals;  // stored folder -> its final path
  std::set<wstr> linksBack;           // upper-cased originals of links put back by this undo
  wstr folderFinal;  // the run folder's final path; empty where the system cannot say
  std::optional<wstr> runningSid;  // the user running the undo, asked once (empty: unknown)

  // The stored place of an entry, made full, when it lies in this run folder
  // (by name and, for what exists, by final path); else the refusal's line is
  // written and nothing is returned.
  std::optional<wstr> StoredPlace(const wstr& original, const wstr& stored) {
    const wstr full = FullDrivePath(stored);
    if (full.empty() || !Below(folder, full)) {
      form.AddResult(original + u" not restored: the record names " + stored + u", which is not in the run folder " +
                     folder + u".");
      return std::nullopt;
    }
    return full;
  }
  // Whether a final path (of an item held or looked up) lies in the run folder.
  bool FinalInside(wview final) const { return folderFinal.empty() || final.empty() || Below(folderFinal, final); }
  void RefuseFinal(const wstr& original, const wstr& stored) {
    form.AddResult(original + u" not restored: " + stored + u" leads out of the run folder " + folder + u".");
  }

  // The places below recorded folders that went whole where an item of
  // `original` may be: a folder of a tree that could not go on its own was
  // carried along by its parent, and its items with it. Nearest first.
  std::vector<wstr> CarriedPlaces(const wstr& original) const {
    std::vector<wstr> places;
    const wstr up = Upper(original);
    for (size_t cut = up.rfind(u'\\'); cut != wstr::npos && cut > 0; cut = up.rfind(u'\\', cut - 1)) {
      auto it = movedFolders.find(up.substr(0, cut));
      if (it != movedFolders.end()) places.push_back(it->second + original.substr(cut));
    }
    return places;
  }

  // Where an item of the record is now: its stored place, or else below the
  // place of the nearest recorded folder above it that went whole.
  wstr Locate(const wstr& original, const wstr& stored) {
    FilesPort& files = form.p.files;
    if (Exists(files, stored)) return stored;
    for (const wstr& candidate : CarriedPlaces(original))
      if (Exists(files, candidate)) return candidate;
    return stored;
  }

  // Holds the stored file of an entry where it is now (see Locate), with no
  // look by name before: the open itself tells whether it is there. `where`
  // is the path it was held at, or the first path that answered something
  // other than "not there"; the stored path when nothing did.
  Result<RawHandle> Hold(const wstr& original, const wstr& stored, wstr& where) {
    FilesPort& files = form.p.files;
    where = stored;
    auto held = files.OpenToMove(stored);
    if (held || !Missing(held.error())) return held;
    for (const wstr& candidate : CarriedPlaces(original)) {
      auto other = files.OpenToMove(candidate);
      if (other || !Missing(other.error())) {
        where = candidate;
        return other;
      }
    }
    return held;
  }
  static bool Missing(uint32_t code) { return code == err::kFileNotFound || code == err::kPathNotFound; }

  // Whether the file held at `where` is that item itself, not what a link
  // there leads to: Windows opens such a link as itself (its attribute tells),
  // Wine as its target, and only the final path of the handle shows that.
  // The final path of each folder of the store is looked up once.
  bool HeldItself(const wstr& where, const ItemInfo& info) {
    if (info.attributes & fattr::kReparsePoint) return false;
    // The system cannot say (before Vista): there a link opens as itself.
    if (info.finalPath.empty()) return true;
    const size_t slash = where.rfind(u'\\');
    const wstr parent = where.substr(0, slash);
    auto it = folderFinals.find(parent);
    if (it == folderFinals.end()) {
      auto final = form.p.files.FinalPath(parent, false);
      // Without it the recorded path itself must be the final one.
      it = folderFinals.emplace(parent, final && !final->empty() ? *final : parent).first;
    }
    const wview name = wview(where).substr(slash);
    const wview held = info.finalPath;
    // Most often the very same letters; else compared as Windows compares names.
    if (held.size() == it->second.size() + name.size() && held.substr(0, it->second.size()) == it->second &&
        held.substr(it->second.size()) == name)
      return true;
    return Upper(held) == Upper(it->second) + Upper(name);
  }

  // SafeWay for a file, with the answer for its folder kept: the files of a
  // folder come one after the other in the record.
  wstr lastFolder, lastWay;
  bool lastLinkOnWay = false;
  wstr WayBack(const wstr& original, bool& linkOnWay) {
    const size_t slash = original.rfind(u'\\');
    if (slash != wstr::npos && !lastWay.empty() && wview(original).substr(0, slash) == lastFolder) {
      linkOnWay = lastLinkOnWay;
      return lastWay + original.substr(slash);
    }
    wstr way = SafeWay(form.p.files, original, stamp, linkOnWay, plainFolders);
    lastWay.clear();
    if (slash != wstr::npos && way.size() > original.size() - slash &&
        wview(way).substr(way.size() - (original.size() - slash)) == wview(original).substr(slash)) {
      lastFolder = original.substr(0, slash);
      lastWay = way.substr(0, way.size() - (original.size() - slash));
      lastLinkOnWay = linkOnWay;
    }
    return way;
  }

  std::vector<uint8_t> readBuffer;

  // "UNDONE n" marks, appended to the record one by one as entries are
  // played back, so that a restore cut short still leaves them true. The
  // record is never rewritten: it is the only copy of what the fix did.
  FileHandle marks;
  std::vector<uint8_t> markLead;  // what the record needs before the first mark
  bool markLost = false;
  void Mark(size_t n) {
    if (!marks.get()) {
      markLost = true;
      return;
    }
    std::vector<uint8_t> bytes = std::move(markLead);
    markLead.clear();
    const auto line = EncodeUtf16Le(EncodeUndoEntry({u"UNDONE", {FromUtf8(std::to_string(n))}}) + u"\r\n");
    bytes.insert(bytes.end(), line.begin(), line.end());
    if (!form.p.files.WriteChunk(marks.get(), bytes.data(), uint32_t(bytes.size())).ok()) {
      markLost = true;
      // A part of the line may stand: the next mark starts on a line of its own.
      markLead = EncodeUtf16Le(u"\r\n");
    }
  }
};

// The drive of a full path ("C:"), or the share of a UNC path
// ("\\\\server\\share"), upper-cased; empty for anything else.
wstr VolumeOf(wview path) {
  if (path.size() >= 2 && path[1] == u':') return Upper(path.substr(0, 2));
  if (path.size() < 3 || path[0] != u'\\' || path[1] != u'\\') return wstr();
  const size_t server = path.find(u'\\', 2);
  if (server == wview::npos) return wstr();
  return Upper(path.substr(0, path.find(u'\\', server + 1)));
}

enum class CopyOutcome { Copied, Changed, Unreadable, Failed };

// A file whose original lies on another volume than the store, where no
// rename reaches: copied through the handle that holds it, its bytes checked
// on the way, so what is copied is what was checked and no writer gets in
// between. The copy reaches the disk before the stored file is deleted, still
// held (its handle shares delete). Whatever fails, the stored file stays, and
// a partial copy is removed.
CopyOutcome CopyHeld(FilesPort& files, FileHandle& held, const wstr& stored, const wstr& dest, uint32_t attributes,
                     const std::string& sha, std::vector<uint8_t>& buffer) {
  auto made = files.CreateForWrite(dest);
  if (!made) return CopyOutcome::Failed;
  CopyOutcome outcome = CopyOutcome::Copied;
  {
    FileHandle out(&files, *made);
    Sha256 hash;
    buffer.resize(1 << 16);
    for (;;) {
      auto n = files.ReadChunk(held.get(), buffer.data(), uint32_t(buffer.size()));
      if (!n) {
        outcome = CopyOutcome::Unreadable;
        break;
      }
      if (*n == 0) break;
      hash.Update(buffer.data(), *n);
      if (!files.WriteChunk(out.get(), buffer.data(), *n).ok()) {
        outcome = CopyOutcome::Failed;
        break;
      }
    }
    if (outcome == CopyOutcome::Copied && hash.HexFinal() != sha) outcome = CopyOutcome::Changed;
    if (outcome == CopyOutcome::Copied && !files.FlushFile(out.get()).ok()) outcome = CopyOutcome::Failed;
  }
  if (outcome != CopyOutcome::Copied) {
    (void)files.DeleteFile(dest);
    return outcome;
  }
  const uint32_t keep = attributes & (fattr::kReadOnly | fattr::kHidden | fattr::kSystem | fattr::kArchive);
  if (keep != fattr::kArchive) (void)files.SetAttributes(dest, keep ? keep : fattr::kNormal);
  (void)files.DeleteFile(stored);
  held.reset();
  // Judged by the stored file being gone: Wine answers success for some
  // deletes that leave the file. Then the copy goes again and both stay as
  // they were.
  if (Exists(files, stored)) {
    (void)files.SetAttributes(dest, fattr::kNormal);
    (void)files.DeleteFile(dest);
    return CopyOutcome::Failed;
  }
  return CopyOutcome::Copied;
}

// Returns true when the entry counts as played back. The stored file is held
// from the check of its bytes to its rename (or, across volumes, to its copy),
// so no writer gets in between, and a link put in its place is never moved.
bool RestoreFile(Playback& b, const UndoEntry& e) {
  FilesPort& files = b.form.p.files;
  const wstr& original = e.fields[0];
  const auto place = b.StoredPlace(original, e.fields[1]);
  if (!place) return false;
  wstr stored;
  auto opened = b.Hold(original, *place, stored);
  if (!opened) {
    // Only now a look by name: a folder where the file was, or nothing.
    auto attrs = files.GetAttributes(stored);
    if (!attrs || (*attrs & fattr::kDirectory))
      b.form.AddResult(original + u" not found in the run folder.");
    else
      b.form.AddResult(u"Unable to restore " + original + u".");
    return false;
  }
  FileHandle held(&files, *opened);
  auto info = files.HeldInfo(held.get());
  if (!info) {
    b.form.AddResult(u"Unable to restore " + original + u".");
    return false;
  }
  if (!b.HeldItself(stored, *info)) {
    b.form.AddResult(original + u" not restored: in the run folder it is now a link, not followed.");
    return false;
  }
  if (!b.FinalInside(info->finalPath)) {
    b.RefuseFinal(original, stored);
    return false;
  }
  const std::string recorded = ToUtf8(e.fields[2]);
  // Across volumes the bytes are checked while they are copied.
  bool across = VolumeOf(original) != VolumeOf(info->finalPath.empty() ? stored : info->finalPath);
  if (!across) {
    const std::string sha = HandleSha256(files, held.get(), b.readBuffer);
    if (sha.empty()) {
      b.form.AddResult(u"Unable to restore " + original + u": it cannot be read.");
      return false;
    }
    if (sha != recorded) {
      b.form.AddResult(original + u" not restored: its bytes have changed since the fix.");
      return false;
    }
  }
  bool linkOnWay = false;
  wstr dest = b.WayBack(original, linkOnWay);
  if (dest.empty()) {
    b.form.AddResult(u"Unable to restore " + original + u": its folder cannot be made.");
    return false;
  }
  Status moved;
  bool taken = false;
  if (!across) {
    // Without replacing: a path taken again answers so, and both are kept.
    moved = files.RenameHeld(held.get(), dest, false);
    taken = !moved.ok() && (moved.code == err::kFileExists || moved.code == err::kAlreadyExists || Exists(files, dest));
    if (taken) {
      dest = FreeName(files, dest, b.stamp);
      moved = files.RenameHeld(held.get(), dest, false);
    }
    if (moved.code == err::kNotSameDevice) {
      // Another volume behind the same letter (a mounted folder): held
      // again, and checked again while it is copied.
      held.reset();
      auto again = files.OpenToMove(stored);
      auto seen = again ? files.HeldInfo(*again) : Result<ItemInfo>::Fail(again.error());
      if (again) held = FileHandle(&files, *again);
      if (!seen || !b.HeldItself(stored, *seen) || !b.FinalInside(seen->finalPath)) {
        b.form.AddResult(u"Unable to restore " + original + u".");
        return false;
      }
      info = seen;
      across = true;
    }
  }
  if (across) {
    if (Exists(files, dest)) {
      taken = true;
      dest = FreeName(files, dest, b.stamp);
    }
    switch (CopyHeld(files, held, stored, dest, info->attributes, recorded, b.readBuffer)) {
      case CopyOutcome::Copied: moved = Status{}; break;
      case CopyOutcome::Changed:
        b.form.AddResult(original + u" not restored: its bytes have changed since the fix.");
        return false;
      case CopyOutcome::Unreadable:
        b.form.AddResult(u"Unable to restore " + original + u": it cannot be read.");
        return false;
      case CopyOutcome::Failed: moved = Status{err::kAccessDenied}; break;
    }
  }
  if (!moved.ok()) {
    b.form.AddResult(u"Unable to restore " + original + u".");
    return false;
  }
  if (linkOnWay)
    b.form.AddResult(original + u" restored as " + dest + u" (a folder on its way is now a link, not followed).");
  else if (taken)
    b.form.AddResult(original + u" restored as " + dest + u" (the original path is taken).");
  else
    b.form.AddResult(original + u" restored successfully.");
  return true;
}

// A file the fix wrote where it had just moved one away (the reset HOSTS):
// while it still holds the bytes written, it goes into this undo's own run
// folder, recorded there like any moved file, so that the file moved away
// before goes back in its place and nothing is lost. Only [ResetHosts] writes
// such a file: a record naming anything else is refused.
bool RestoreNewFile(Playback& b, const UndoEntry& e) {
  FormState& form = b.form;
  FilesPort& files = form.p.files;
  const wstr& path = e.fields[0];
  const wstr full = FullDrivePath(path);
  const wstr windows = FullDrivePath(form.windowsDir);
  if (full.empty() || windows.empty() || !Below(windows, full) || Upper(ExtractFileName(full)) != u"HOSTS" ||
      e.fields[1].empty()) {
    form.AddResult(path + u" not restored: the record names a file that no fix writes.");
    return false;
  }
  const wstr shown = u"HOSTS file " + full;
  auto opened = files.OpenToMove(full);
  if (!opened) {
    form.AddResult(Playback::Missing(opened.error()) ? shown + u" written by the fix not found."
                                                     : u"Unable to move " + shown + u" into the run folder.");
    return false;
  }
  FileHandle held(&files, *opened);
  auto info = files.HeldInfo(held.get());
  if (!info || (info->attributes & fattr::kDirectory)) {
    form.AddResult(u"Unable to move " + shown + u" into the run folder.");
    return false;
  }
  if (!b.HeldItself(full, *info)) {
    form.AddResult(path + u" not restored: it is now a link, not followed.");
    return false;
  }
  const std::string sha = HandleSha256(files, held.get(), b.readBuffer);
  if (sha.empty() || sha != ToUtf8(e.fields[1])) {
    form.AddResult(shown + u" kept: it has changed since the fix.");
    return false;
  }
  const wstr folder = MirrorTarget(files, form.runFolder, full);
  const wstr natural = IncludeTrailingBackslash(folder) + MirrorPath(full).name;
  auto taken = [&](const wstr& candidate) { return Exists(files, candidate) || form.storedPlaces.count(Upper(candidate)) > 0; };
  const wstr dest = taken(natural) ? NumberedPlace(natural, false, taken) : natural;
  form.storedPlaces.insert(Upper(dest));
  RecordFileMove(form, full, dest, sha);
  Status moved = files.RenameHeld(held.get(), dest, false);
  if (moved.code == err::kNotSameDevice) {
    // The store lies on another drive: a copy and a delete, by name, judged
    // also by the source being gone (Wine reports such a move done that
    // leaves its source).
    held.reset();
    moved = files.MoveFileEx(full, dest, movefile::kCopyAllowed);
    if (moved.ok() && Exists(files, full)) moved = Status{err::kAccessDenied};
  }
  if (!moved.ok()) {
    form.AddResult(u"Unable to move " + shown + u" into the run folder.");
    return false;
  }
  SecureStoredItem(form.p, dest, false);
  form.AddResult(shown + u" written by the fix moved into the run folder.");
  return true;
}

bool RestoreFolder(Playback& b, const UndoEntry& e) {
  FilesPort& files = b.form.p.files;
  const wstr& original = e.fields[0];
  const auto place = b.StoredPlace(original, e.fields[1]);
  if (!place) return false;
  const wstr stored = b.Locate(original, *place);
  auto attrs = files.GetAttributes(stored);
  if (!attrs || !(*attrs & fattr::kDirectory) || (*attrs & fattr::kReparsePoint)) {
    b.form.AddResult(original + u" folder not found in the run folder.");
    return false;
  }
  if (auto final = files.FinalPath(stored, true); final && !b.FinalInside(*final)) {
    b.RefuseFinal(original, stored);
    return false;
  }
  bool linkOnWay = false;
  const wstr dest = SafeWay(files, original + u"\\x", b.stamp, linkOnWay, b.plainFolders);
  if (dest.empty()) {
    b.form.AddResult(u"Unable to restore folder " + original + u".");
    return false;
  }
  const wstr made = dest.substr(0, dest.size() - 2);
  const uint32_t wanted = uint32_t(NumberField(e.fields[2]).value_or(fattr::kDirectory));
  (void)files.SetAttributes(made, wanted);
  // Empty once its files are back; what it still holds stays in the run folder,
  // and the line names it: links carried along with the folder, files refused.
  (void)files.RemoveDirectory(stored);
  wstr left;
  std::vector<FindData> still;
  if (Exists(files, stored)) {
    (void)ListFolder(files, stored, still);
    // A few names tell the user where to look; thousands would bury the log.
    constexpr size_t kNamed = 10;
    for (size_t i = 0; i < still.size() && i < kNamed; ++i) {
      left += left.empty() ? u"; left in the run folder: " : u", ";
      if (still[i].attributes & fattr::kReparsePoint) left += u"the link ";
      left += JoinPath(stored, still[i].name);
    }
    if (still.size() > kNamed) left += u" and " + FromUtf8(std::to_string(still.size() - kNamed)) + u" more";
    // Wine lists no link that leads nowhere: the folder is then not empty, yet shows nothing.
    if (still.empty()) left = u"; " + stored + u" stays in the run folder";
  }
  b.form.AddResult((linkOnWay ? original + u" folder restored as " + made +
                                    u" (a folder on its way is now a link, not followed)"
                              : original + u" folder restored successfully") +
                   (left.empty() ? u"." : left + u"."));
  return true;
}

// A link goes back only where a call by name reaches the link itself and it
// still leads where it led: elsewhere (Wine) the rename would carry what it
// leads to, and a link changed in the store could steer the restore.
bool RestoreLink(Playback& b, const UndoEntry& e) {
  FilesPort& files = b.form.p.files;
  const wstr& original = e.fields[0];
  const wstr& target = e.fields[2];
  const auto place = b.StoredPlace(u"Link " + original, e.fields[1]);
  if (!place) return false;
  const wstr stored = b.Locate(original, *place);
  const wstr shown = u"Link " + original;
  if (!Exists(files, stored)) {
    // A link of a tree may be recorded twice: with its folder, and where it
    // was renamed on its own. One line is enough.
    if (b.linksBack.count(Upper(original))) return true;
    b.form.AddResult(shown + u" not found in the run folder.");
    return false;
  }
  // The link itself lies in the run folder: its folder's final path tells.
  if (auto final = files.FinalPath(stored.substr(0, stored.rfind(u'\\')), true); final && !b.FinalInside(*final)) {
    b.RefuseFinal(shown, stored);
    return false;
  }
  const LinkFacts now = ExamineNamedItem(files, stored);
  const wstr pointsTo = u"It points to " + TargetText(now) + u".";
  if (now.unknown) {
    b.form.AddResult(shown + u" not restored: " + stored + u" could not be examined and stays in the run folder.");
    return false;
  }
  if (!now.isLink) {
    b.form.AddResult(shown + u" not restored: " + stored + u" is no longer a link and stays in the run folder.");
    return false;
  }
  if (!now.reachable) {
    b.form.AddResult(shown + u" stays in the run folder as " + stored +
                     u": it cannot be moved back here without reaching what it points to. " + pointsTo);
    return false;
  }
  if (!EqualsCI(now.target, target)) {
    b.form.AddResult(shown + u" not restored: it points to " + TargetText(now) + u" now, not to " +
                     (target.empty() ? wstr(u"an unknown place") : target) + u"; it stays in the run folder as " + stored + u".");
    return false;
  }
  bool linkOnWay = false;
  wstr dest = SafeWay(files, original, b.stamp, linkOnWay, b.plainFolders);
  if (dest.empty()) {
    b.form.AddResult(u"Unable to restore " + shown + u": its folder cannot be made.");
    return false;
  }
  // A rename on one drive, never a copy: a copy would be of what it leads to.
  Status moved = files.MoveFileEx(stored, dest, 0);
  const bool taken = !moved.ok() && (moved.code == 80 || moved.code == 183 || Exists(files, dest));
  if (taken) {
    dest = FreeName(files, dest, b.stamp);
    moved = files.MoveFileEx(stored, dest, 0);
  }
  if (!moved.ok() || Exists(files, stored) || !Exists(files, dest)) {
    b.form.AddResult(u"Unable to restore " + shown + u"; it stays in the run folder as " + stored + u". " + pointsTo);
    return false;
  }
  b.linksBack.insert(Upper(original));
  if (linkOnWay)
    b.form.AddResult(shown + u" restored as " + dest + u" (a folder on its way is now a link, not followed). " + pointsTo);
  else if (taken)
    b.form.AddResult(shown + u" restored as " + dest + u" (the original path is taken). " + pointsTo);
  else
    b.form.AddResult(shown + u" restored successfully. " + pointsTo);
  return true;
}

wstr ShownKey(const UndoEntry& e) {
  const bool key = e.kind == u"REGKEY";
  wstr s = (e.fields[0] == u"64" ? u"64bit-" : u"") + wstr(u"Registry ") + (key ? u"key " : u"value ") +
           e.fields[1] + u"\\" + e.fields[2];
  if (!key) s += u"\\\\" + e.fields[3];
  return s;
}

// The text of a string value, up to its first NUL.
wstr ValueText(const RegValue& v) {
  wstr out;
  for (size_t i = 0; i + 1 < v.data.size(); i += 2) {
    const char16_t c = char16_t(v.data[i] | v.data[i + 1] << 8);
    if (!c) break;
    out += c;
  }
  return out;
}

// The names of a REG_MULTI_SZ, each with `prefix`, NUL-separated.
wstr MultiText(const RegValue& v, wview prefix) {
  wstr out, item;
  for (size_t i = 0; i + 1 < v.data.size(); i += 2) {
    const char16_t c = char16_t(v.data[i] | v.data[i + 1] << 8);
    if (c) {
      item += c;
      continue;
    }
    if (item.empty()) break;
    out += (out.empty() ? wstr() : wstr(1, u'\0')) + wstr(prefix) + item;
    item.clear();
  }
  if (!item.empty()) out += (out.empty() ? wstr() : wstr(1, u'\0')) + wstr(prefix) + item;
  return out;
}

constexpr char16_t kServicesKey[] = u"SYSTEM\\CurrentControlSet\\Services\\";

// A removed service's key is back, but the service manager reads its keys
// only at start: the service is registered with it again from the values of
// that key, and the export goes over what the manager wrote, so the key is as
// it was. Not started. Returns the line to add, empty when there is none.
wstr RegisterServiceAgain(Playback& b, const wstr& name, wview exportText) {
  const Platform& p = b.form.p;
  const wstr later = u"Service " + name + u" is known to the service manager again after a reboot.";
  auto m = p.services.OpenManager(0x0003 /* SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE */);
  if (!m) return later;
  ServiceHandle manager(&p.services, *m);
  auto known = p.services.OpenService(manager.get(), name, 0x0004 /* SERVICE_QUERY_STATUS */);
  if (known) {
    p.services.CloseService(*known);
    return wstr();  // never gone from the manager: nothing to do
  }
  if (known.error() != err::kServiceDoesNotExist) return later;
  auto opened = p.registry.OpenKey(hkey::kLocalMachine, wstr(kServicesKey) + name, regsam::kQueryValue);
  if (!opened) return later;
  KeyHandle key(&p.registry, *opened);
  auto dword = [&](wview value) -> std::optional<uint32_t> {
    auto v = p.registry.QueryValue(key.get(), value);
    if (!v || v->type != regtype::kDword || v->data.size() != 4) return std::nullopt;
    return uint32_t(v->data[0] | v->data[1] << 8 | v->data[2] << 16 | uint32_t(v->data[3]) << 24);
  };
  auto text = [&](wview value) {
    auto v = p.registry.QueryValue(key.get(), value);
    return v ? ValueText(*v) : wstr();
  };
  auto multi = [&](wview value, wview prefix) {
    auto v = p.registry.QueryValue(key.get(), value);
    return v ? MultiText(*v, prefix) : wstr();
  };
  const auto type = dword(u"Type"), start = dword(u"Start");
  ServiceConfig c;
  c.name = name;
  c.imagePath = text(u"ImagePath");
  if (!type || !start || c.imagePath.empty()) return later;
  c.type = *type;
  c.start = *start;
  c.errorControl = dword(u"ErrorControl").value_or(1);
  c.displayName = text(u"DisplayName");
  c.group = text(u"Group");
  c.account = text(u"ObjectName");
  c.dependencies = multi(u"DependOnService", u"");
  const wstr groups = multi(u"DependOnGroup", u"+");  // groups are named with a leading '+'
  if (!groups.empty()) c.dependencies += (c.dependencies.empty() ? wstr() : wstr(1, u'\0')) + groups;
  // The values it had: the manager adds its own (an account, the creator's bitness), which go again.
  std::set<wstr> had;
  for (uint32_t i = 0;; ++i) {
    auto n = p.registry.EnumValue(key.get(), i);
    if (!n) break;
    had.insert(Upper(*n));
  }
  key.reset();
  auto made = p.services.CreateService(manager.get(), c, 0x0004 /* SERVICE_QUERY_STATUS */);
  if (!made) return later;
  p.services.CloseService(*made);
  const wstr registered = u"Service " + name + u" registered again with the service manager";
  auto reopened = p.registry.OpenKey(hkey::kLocalMachine, wstr(kServicesKey) + name, regsam::kQueryValue | regsam::kSetValue);
  bool same = ImportRegText(p, exportText, false) && reopened;
  if (reopened) {
    KeyHandle k(&p.registry, *reopened);
    std::vector<wstr> added;
    for (uint32_t i = 0;; ++i) {
      auto n = p.registry.EnumValue(k.get(), i);
      if (!n) break;
      if (!had.count(Upper(*n))) added.push_back(*n);
    }
    for (const wstr& n : added) same = p.registry.DeleteValue(k.get(), n).ok() && same;
  }
  return registered + (same ? u"." : u"; its key differs from the one it had.");
}

// `userHive`: the SID whose hive the export's HKEY_CURRENT_USER stands for
// (the entry then names HKEY_USERS\<it>); empty for the running user's own.
bool RestoreRegistry(Playback& b, const UndoEntry& e, const wstr& userHive) {
  const Platform& p = b.form.p;
  const bool view64 = e.fields[0] == u"64";
  // The export and its SHA-256 follow the key (and a value's name).
  const size_t at = e.kind == u"REGKEY" ? 3 : 4;
  const wstr& exportName = e.fields[at];
  const wstr& exportSha = e.fields[at + 1];
  const wstr shown = ShownKey(e);
  const RawHandle entryRoot = RegRootOfName(e.fields[1]);
  if (!entryRoot || (e.fields[0] != u"32" && e.fields[0] != u"64")) {
    b.form.AddResult(u"Unable to restore " + shown + u": the record names no key of a registry root.");
    return false;
  }
  if (exportName.empty()) {
    // The value did not exist before the fix set it.
    const RawHandle root = RegRootOfName(e.fields[1]);
    auto opened = p.registry.OpenKey(root, e.fields[2], regsam::kSetValue | RegViewBits(view64));
    // No key: the value is not there either (the write that was to make it failed).
    bool ok = !opened && (opened.error() == err::kFileNotFound || opened.error() == err::kPathNotFound);
    if (opened) {
      KeyHandle h(&p.registry, *opened);
      auto s = p.registry.DeleteValue(h.get(), e.fields[3]);
      ok = s.ok() || !p.registry.QueryValue(h.get(), e.fields[3]);
    }
    b.form.AddResult(ok ? shown + u" removed (it was new)." : u"Unable to restore " + shown + u".");
    return ok;
  }
  if (!ExportNameOfARun(exportName)) {
    b.form.AddResult(shown + u" not restored: the record names " + exportName +
                     u", which is not an export of the run folder.");
    return false;
  }
  auto bytes = p.files.ReadFile(JoinPath(b.folder, exportName));
  if (!bytes) {
    b.form.AddResult(shown + u" not found in the run folder.");
    return false;
  }
  if (FromUtf8(Sha256Hex(*bytes)) != exportSha) {
    b.form.AddResult(shown + u" not restored: its export has changed since the fix.");
    return false;
  }
  const wstr text = DecodeTextFile(*bytes, &FromCp1252);
  ImportScope scope{entryRoot, e.fields[2], std::nullopt, userHive};
  if (e.kind == u"REGVAL") scope.value = e.fields[3];
  if (!ExportWithin(text, scope)) {
    b.form.AddResult(shown + u" not restored: its export writes more than " +
                     (e.kind == u"REGVAL" ? wstr(u"that value") : wstr(u"that key and the keys below it")) + u".");
    return false;
  }
  if (!ImportRegText(p, text, view64, userHive)) {
    b.form.AddResult(u"Unable to restore " + shown + u".");
    return false;
  }
  b.form.AddResult(shown + u" restored successfully.");
  // A service's own key (the services live in the one view of the system's hive).
  const wstr& key = e.fields[2];
  const size_t prefix = wview(kServicesKey).size();
  if (e.kind == u"REGKEY" && RegRootOfName(e.fields[1]) == hkey::kLocalMachine && key.size() > prefix &&
      EqualsCI(wview(key).substr(0, prefix), kServicesKey) && key.find(u'\\', prefix) == wstr::npos) {
    const wstr line = RegisterServiceAgain(b, key.substr(prefix), text);
    if (!line.empty()) b.form.AddResult(line);
  }
  return true;
}

// The fields of a registry entry without the user an HKEY_CURRENT_USER one
// may add (REGKEY, REGVAL, REGNEWKEY); 0 for other kinds.
size_t PlainRegFields(const UndoEntry& e) {
  return e.kind == u"REGKEY" ? 5 : e.kind == u"REGVAL" ? 6 : e.kind == u"REGNEWKEY" ? 4 : 0;
}

// Whether the entry is one of those, in either form: the user's SID only
// after an HKEY_CURRENT_USER key.
bool RegEntryShape(const UndoEntry& e) {
  const size_t plain = PlainRegFields(e);
  if (!plain) return false;
  if (e.fields.size() == plain) return true;
  return e.fields.size() == plain + 1 && RegRootOfName(e.fields[1]) == hkey::kCurrentUser;
}

// "S-1-" and numbers joined by '-': a SID's text, and nothing that could lead
// anywhere else in HKEY_USERS.
bool LooksLikeSid(wview s) {
  if (s.size() < 5 || s.size() > 184 || s.substr(0, 4) != u"S-1-") return false;
  bool digit = false;
  for (char16_t c : s.substr(4)) {
    if (c >= u'0' && c <= u'9') {
      digit = true;
    } else if (c == u'-' && digit) {
      digit = false;
    } else {
      return false;
    }
  }
  return digit;
}

// An HKEY_CURRENT_USER entry that names its user goes back into that user's
// hive, HKEY_USERS\<SID>, unless that user runs the undo. Returns the entry
// as the undo plays it, without the SID: under HKEY_USERS\<SID> for another
// user (`userHive` gets the SID), else as recorded. Nothing, with its line,
// when the SID is not one or that hive is not loaded.
std::optional<UndoEntry> InUsersHive(Playback& b, const UndoEntry& e, wstr& userHive) {
  userHive.clear();
  if (e.fields.size() == PlainRegFields(e)) return e;
  UndoEntry played = e;
  const wstr sid = played.fields.back();
  played.fields.pop_back();
  const wstr shown = e.kind == u"REGNEWKEY"
                         ? (e.fields[0] == u"64" ? u"64bit-" : u"") + wstr(u"Registry key ") + e.fields[1] + u"\\" +
                               e.fields[2]
                         : ShownKey(e);
  if (!LooksLikeSid(sid)) {
    b.form.AddResult(shown + u" not restored: the record names " + sid + u", which is not a user's SID.");
    return std::nullopt;
  }
  if (!b.runningSid) {
    auto own = b.form.p.system.UserSid();
    b.runningSid = own ? *own : wstr();
  }
  if (EqualsCI(*b.runningSid, sid)) return played;
  RegistryPort& reg = b.form.p.registry;
  auto hive = reg.OpenKey(hkey::kUsers, sid, regsam::kQueryValue);
  if (!hive) {
    b.form.AddResult(shown + u" not restored: the hive of user " + sid + u" is not loaded.");
    return std::nullopt;
  }
  reg.CloseKey(*hive);
  played.fields[1] = RegRootName(hkey::kUsers);
  played.fields[2] = sid + u"\\" + played.fields[2];
  if (e.kind == u"REGNEWKEY") played.fields[3] = sid + u"\\" + played.fields[3];
  userHive = sid;
  return played;
}

// Keys the fix made for a value: removed from the deepest up, each only while
// it holds nothing (its values were taken away by the entries after this one);
// a key that gained something since is kept with the keys above it.
bool RestoreNewKey(Playback& b, const UndoEntry& e) {
  RegistryPort& reg = b.form.p.registry;
  const bool view64 = e.fields[0] == u"64";
  const RawHandle root = RegRootOfName(e.fields[1]);
  const wstr& top = e.fields[2];
  wstr made = e.fields[3];
  const wstr shown = (view64 ? u"64bit-" : u"") + wstr(u"Registry key ") + e.fields[1] + u"\\" + top;
  if (!root || made.size() < top.size() || !EqualsCI(wview(made).substr(0, top.size()), top) ||
      (made.size() > top.size() && made[top.size()] != u'\\')) {
    b.form.AddResult(u"Unable to restore " + shown + u".");
    return false;
  }
  for (;;) {
    auto opened = reg.OpenKey(root, made, regsam::kRead | RegViewBits(view64));
    if (opened) {
      KeyHandle h(&reg, *opened);
      auto value = reg.EnumValue(h.get(), 0);
      auto sub = reg.EnumKey(h.get(), 0);
      const bool empty = !value && value.error() == err::kNoMoreItems && !sub && sub.error() == err::kNoMoreItems;
      h.reset();
      if (!empty) {
        b.form.AddResult(shown + u" kept: it was new, but " + e.fields[1] + u"\\" + made +
                         u" holds keys or values added since the fix.");
        return false;
      }
      if (!reg.DeleteKey(root, made, RegViewBits(view64)).ok()) {
        b.form.AddResult(u"Unable to restore " + shown + u": " + e.fields[1] + u"\\" + made + u" cannot be removed.");
        return false;
      }
    } else if (opened.error() != err::kFileNotFound && opened.error() != err::kPathNotFound) {
      b.form.AddResult(u"Unable to restore " + shown + u": " + e.fields[1] + u"\\" + made + u" cannot be opened.");
      return false;
    }
    if (made.size() == top.size()) break;
    made.resize(made.rfind(u'\\'));
  }
  b.form.AddResult(shown + u" removed (it was new).");
  return true;
}

// Whether `key` is an entry of one of the Winsock catalogs the renumbering
// moves, named by its twelve digits; `catalog` gets the entries key above it.
bool CatalogEntryKey(wview key, wview& catalog) {
  static constexpr wview kCatalogs[] = {
      u"SYSTEM\\CurrentControlSet\\Services\\WinSock2\\Parameters\\NameSpace_Catalog5\\Catalog_Entries\\",
      u"SYSTEM\\CurrentControlSet\\Services\\WinSock2\\Parameters\\Protocol_Catalog9\\Catalog_Entries\\"};
  for (wview c : kCatalogs) {
    if (key.size() != c.size() + 12 || !EqualsCI(key.substr(0, c.size()), c)) continue;
    const wview name = key.substr(c.size());
    if (name.find_first_not_of(u"0123456789") != wview::npos) return false;
    catalog = c;
    return true;
  }
  return false;
}

// A catalog entry the renumbering moved to a lower number goes back to the
// number it had, before the entries removed (recorded earlier) come back into
// the numbers they leave free. Only such a move is played: the record cannot
// rename any other key.
bool RestoreKeyMove(Playback& b, const UndoEntry& e) {
  const Platform& p = b.form.p;
  const wstr& from = e.fields[2];
  const wstr& to = e.fields[3];
  const wstr shown = u"Registry key HKEY_LOCAL_MACHINE\\" + from;
  wview fromCatalog, toCatalog;
  if (e.fields[0] != u"32" || RegRootOfName(e.fields[1]) != hkey::kLocalMachine || !CatalogEntryKey(from, fromCatalog) ||
      !CatalogEntryKey(to, toCatalog) || !EqualsCI(fromCatalog, toCatalog) || EqualsCI(from, to)) {
    b.form.AddResult(u"Registry key " + e.fields[1] + u"\\" + from +
                     u" not restored: the record names a move that no fix makes.");
    return false;
  }
  if (!RegKeyExists(p, hkey::kLocalMachine, to)) {
    b.form.AddResult(u"Unable to restore " + shown + u": HKEY_LOCAL_MACHINE\\" + to + u" is not there.");
    return false;
  }
  if (RegKeyExists(p, hkey::kLocalMachine, from)) {
    b.form.AddResult(shown + u" not restored: its number is taken again.");
    return false;
  }
  RegCopyKey(p, hkey::kLocalMachine, to, from, false, true);
  if (!RegKeyExists(p, hkey::kLocalMachine, from) || RegKeyExists(p, hkey::kLocalMachine, to)) {
    b.form.AddResult(u"Unable to restore " + shown + u".");
    return false;
  }
  b.form.AddResult(shown + u" restored successfully.");
  return true;
}

// "mmddyyyy_hhnnss" -> "yyyymmddhhnnss" for ordering; empty when not a stamp.
wstr StampOrder(wview s) {
  if (s.size() != 15 || s[8] != u'_') return wstr();
  for (size_t i = 0; i < 15; ++i)
    if (i != 8 && (s[i] < u'0' || s[i] > u'9')) return wstr();
  return wstr(s.substr(4, 4)) + wstr(s.substr(0, 4)) + wstr(s.substr(9));
}

void RestoreRun(FormState& form, const wstr& stamp) {
  FilesPort& files = form.p.files;
  Playback b{form, stamp, RunFolderPath(form.p.system.ModulePath(), stamp)};
  // Only a real run of this store: made before now, a folder of its own.
  if (StampOrder(stamp) > StampOrder(FormatRunStamp(form.p.system.Now()))) {
    form.AddResult(u"Run " + stamp + u" not restored: its stamp lies in the future.");
    return;
  }
  if (auto a = files.GetAttributes(b.folder); a && (*a & fattr::kReparsePoint)) {
    form.AddResult(u"Run " + stamp + u" not restored: its folder " + b.folder + u" is a link, not followed.");
    return;
  }
  const wstr recordPath = JoinPath(b.folder, kUndoFileName);
  // Other users must not have been able to write the record.
  if (files.GetAttributes(recordPath).ok() &&
      (form.storeWasOpen || !StoreGuardsRecord(form.p, b.folder, recordPath))) {
    form.AddResult(u"Run " + stamp + u" not restored: other users could change " + recordPath +
                   u", so it cannot be trusted.");
    return;
  }
  auto bytes = files.ReadFile(recordPath);
  if (!bytes) {
    form.AddResult(DirectoryExists(files, b.folder) ? u"No changes recorded for run " + stamp + u"."
                                                    : u"Run " + stamp + u" not found.");
    return;
  }
  const std::vector<wstr> recordLines = SplitLines(DecodeTextFile(*bytes, &FromCp1252));
  if (recordLines.empty() || recordLines[0] != kUndoHeadLine) {
    form.AddResult(u"Run " + stamp + u" not restored: " + recordPath + u" is not an undo record of this program.");
    return;
  }
  if (auto final = files.FinalPath(b.folder, true); final) b.folderFinal = *final;
  std::vector<UndoEntry> entries;
  std::set<size_t> undone;
  for (const wstr& line : recordLines) {
    auto e = DecodeUndoEntry(line);
    if (!e) continue;
    if (e->kind == u"UNDONE") {
      if (auto n = e->fields.empty() ? std::nullopt : NumberField(e->fields[0])) undone.insert(size_t(*n));
      continue;
    }
    if (e->kind == u"FOLDER" && e->fields.size() == 3) {
      // Only places in the run folder may be searched for carried items.
      const wstr place = FullDrivePath(e->fields[1]);
      if (!place.empty() && Below(b.folder, place)) b.movedFolders[Upper(e->fields[0])] = place;
    }
    entries.push_back(std::move(*e));
  }
  // The post-reboot report adds to the record what moved only then: the same
  // item again (kind, original and stored place), or a file hashed only now
  // that was locked at fix time. The later entry, written when the item really
  // moved, is played in the earlier one's place, and passed over in its own.
  std::vector<bool> passedOver(entries.size());
  {
    std::map<wstr, size_t> later;        // kind, original, stored -> the nearest later entry
    std::map<wstr, size_t> laterHashed;  // original -> the nearest later FILE with a hash
    auto key = [](const UndoEntry& e) { return e.kind + u"\t" + Upper(e.fields[0]) + u"\t" + Upper(e.fields[1]); };
    for (size_t n = entries.size(); n-- > 0;) {
      UndoEntry& e = entries[n];
      const bool file = e.kind == u"FILE" && e.fields.size() == 3;
      if (!file && !(e.kind == u"FOLDER" && e.fields.size() == 3)) continue;
      std::optional<size_t> by;
      if (auto same = later.find(key(e)); same != later.end())
        by = same->second;
      else if (auto hashed = laterHashed.find(Upper(e.fields[0])); file && e.fields[2].empty() && hashed != laterHashed.end())
        by = hashed->second;
      // A later entry played back on its own before stays as it was; one
      // played in this place before is passed over all the same.
      if (by && !undone.count(*by)) {
        if (!undone.count(n)) e = entries[*by];
        passedOver[*by] = true;
      }
      later[key(e)] = n;
      if (file && !e.fields[2].empty()) laterHashed[Upper(e.fields[0])] = n;
    }
  }
  // A run cut short may have left a part of a line: the marks start on a
  // line of their own, on a whole UTF-16 unit.
  const std::vector<uint8_t>& record = *bytes;
  const size_t size = record.size();
  if (size % 2) b.markLead.push_back(0);
  const bool lineEnded =
      size >= 4 && record[size - 4] == '\r' && !record[size - 3] && record[size - 2] == '\n' && !record[size - 1];
  if (size % 2 || !lineEnded) {
    const auto crlf = EncodeUtf16Le(u"\r\n");
    b.markLead.insert(b.markLead.end(), crlf.begin(), crlf.end());
  }
  form.AddResult(u"Restoring run " + stamp + u":");
  for (size_t n = entries.size(); n-- > 0;) {
    const UndoEntry& e = entries[n];
    if (passedOver[n]) continue;
    form.StatusAndPump(u"Restoring...");
    bool done = false;
    if (undone.count(n)) {
      const bool registry = (e.kind == u"REGKEY" || e.kind == u"REGVAL") && RegEntryShape(e);
      const bool move = e.kind == u"REGMOVE" && e.fields.size() == 4;
      form.AddResult((registry ? ShownKey(e)
                      : move   ? u"Registry key " + e.fields[1] + u"\\" + e.fields[2]
                      : e.fields.empty() ? e.kind
                                         : e.fields[0]) +
                     u" was restored before.");
      continue;
    }
    if (e.kind == u"FILE" && e.fields.size() == 3) {
      done = RestoreFile(b, e);
    } else if (e.kind == u"FOLDER" && e.fields.size() == 3) {
      done = RestoreFolder(b, e);
    } else if (RegEntryShape(e)) {
      wstr userHive;
      if (auto played = InUsersHive(b, e, userHive))
        done = e.kind == u"REGNEWKEY" ? RestoreNewKey(b, *played) : RestoreRegistry(b, *played, userHive);
    } else if (e.kind == u"REGMOVE" && e.fields.size() == 4) {
      done = RestoreKeyMove(b, e);
    } else if (e.kind == u"LINK" && e.fields.size() == 3) {
      done = RestoreLink(b, e);
    } else if (e.kind == u"NEWFILE" && e.fields.size() == 2) {
      done = RestoreNewFile(b, e);
    } else if (e.kind == u"NOTE" && e.fields.size() == 1) {
      form.AddResult(u"Cannot be undone: " + e.fields[0]);
    } else {
      form.AddResult(u"Unable to read the record's entry " + FromUtf8(std::to_string(n + 1)) + u".");
    }
    if (!done) continue;
    // Opened at the first change, with a second try: a restore that changes
    // nothing leaves the record as it is.
    if (!b.marks.get() && !b.markLost) {
      auto opened = files.OpenForAppend(recordPath);
      if (!opened) opened = files.OpenForAppend(recordPath);
      if (opened) b.marks = FileHandle(&files, *opened);
    }
    b.Mark(n);
  }
  if (b.markLost)
    form.AddResult(u"Unable to mark run " + stamp + u" as restored: a second restore would repeat it.");
}

class RestoreSection : public SectionHandler {
 public:
  void HandleLine(FormState& form) override {
    const wstr line = Trim(form.Memo4.Front());
    form.ConsumeLine();
    wstr stamp = line;
    if (Upper(line) == u"LAST") {
      stamp = NewestOtherRun(form);
      if (stamp.empty()) {
        form.AddResult(u"No earlier run found to restore.");
        return;
      }
    } else if (StampOrder(line).empty()) {
      form.AddResult(u"Error: <" + line + u"> is not a run stamp (mmddyyyy_hhnnss) nor last.");
      return;
    }
    RestoreRun(form, stamp);
  }

 private:
  static wstr NewestOtherRun(FormState& form) {
    const wstr store = RunFolderPath(form.p.system.ModulePath(), u"");
    // A folder with a stamp ahead of the clock is no run of this machine.
    const wstr now = StampOrder(FormatRunStamp(form.p.system.Now()));
    wstr best, bestOrder;
    FindData d;
    auto first = form.p.files.FindFirst(store + u"*", d);
    if (!first) return best;
    RawHandle h = *first;
    do {
      if (!(d.attributes & fattr::kDirectory) || (d.attributes & fattr::kReparsePoint)) continue;
      const wstr order = StampOrder(d.name);
      if (order.empty() || d.name == form.runStamp || order > now) continue;
      if (order > bestOrder) {
        bestOrder = order;
        best = d.name;
      }
    } while (form.p.files.FindNext(h, d).ok());
    form.p.files.FindClose(h);
    return best;
  }
};

}  // namespace

std::unique_ptr<SectionHandler> MakeRestoreSection() { return std::make_unique<RestoreSection>(); }

}  // namespace zorva
