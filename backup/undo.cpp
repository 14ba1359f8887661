#include "backup/undo.h"

#include <algorithm>
#include <map>
#include <set>

#include "state/form_state.h"
#include "backup/run_folder.h"
#include "backup/sha256.h"
#include "base/errors.h"
#include "files/links.h"
#include "files/uFileUtils.h"
#include "fixrun/sections.h"
#include "registry/uRegUtils.h"

namespace zorva {
namespace {

constexpr char16_t kHex[] = u"0123456789ABCDEF";

wstr Escape(wview s) {
  wstr out;
  for (char16_t c : s) {
    if (c == u'%' || c == u'\t' || c == u'\r' || c == u'\n') {
      out += u'%';
      out += kHex[(c >> 4) & 15];
      out += kHex[c & 15];
    } else {
      out += c;
    }
  }
  return out;
}

int HexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

wstr Unescape(wview s) {
  wstr out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == u'%' && i + 2 < s.size() + 0 && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
      out += char16_t(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::vector<uint8_t> Utf16Le(wview s) {
  std::vector<uint8_t> b;
  b.reserve(s.size() * 2);
  for (char16_t c : s) {
    b.push_back(uint8_t(c & 0xFF));
    b.push_back(uint8_t(c >> 8));
  }
  return b;
}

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

wstr Join2(wview folder, wview name) { return IncludeTrailingBackslash(folder) + wstr(name); }

uint32_t ViewSam(bool view64) { return view64 ? regsam::kWow64_64Key : 0; }

RawHandle RootOfName(wview name) {
  const wstr up = Upper(name);
  for (RawHandle r = 0x80000000u; r <= 0x80000006u; ++r)
    if (RegRootName(r) == up) return r;
  return 0;
}

// ---- REGEDIT5 text ----------------------------------------------------------

wstr QuoteRegString(wview s) {
  wstr out = u"\"";
  for (char16_t c : s) {
    if (c == u'\\' || c == u'"') out += u'\\';
    out += c;
  }
  return out + u"\"";
}

wstr HexBytes(const std::vector<uint8_t>& data) {
  wstr out;
  for (size_t i = 0; i < data.size(); ++i) {
    if (i) out += u',';
    out += kHex[data[i] >> 4] + 32 * (data[i] >> 4 >= 10);  // lower case like regedit
    out += kHex[data[i] & 15] + 32 * ((data[i] & 15) >= 10);
  }
  return out;
}

// A REG_SZ is written as a quoted string only when that gives back the same
// bytes: one terminating NUL, no NUL inside, no line break.
bool PlainString(const RegValue& v) {
  if (v.type != regtype::kSz || v.data.size() < 2 || v.data.size() % 2) return false;
  const size_t n = v.data.size() / 2;
  for (size_t i = 0; i < n; ++i) {
    const char16_t c = char16_t(v.data[2 * i] | v.data[2 * i + 1] << 8);
    if (c == 0) return i == n - 1;
    if (c == u'\r' || c == u'\n') return false;
  }
  return false;
}

wstr ValueLine(wview name, const RegValue& v) {
  wstr line = name.empty() ? wstr(u"@") : QuoteRegString(name);
  line += u'=';
  if (PlainString(v)) {
    wstr text;
    for (size_t i = 0; i + 2 < v.data.size(); i += 2) text += char16_t(v.data[i] | v.data[i + 1] << 8);
    line += QuoteRegString(text);
  } else if (v.type == regtype::kDword && v.data.size() == 4) {
    const uint32_t n = v.data[0] | v.data[1] << 8 | v.data[2] << 16 | uint32_t(v.data[3]) << 24;
    wstr digits;
    for (int s = 28; s >= 0; s -= 4) digits += kHex[(n >> s) & 15] + 32 * (((n >> s) & 15) >= 10);
    line += u"dword:" + digits;
  } else if (v.type == regtype::kBinary) {
    line += u"hex:" + HexBytes(v.data);
  } else {
    wstr t;  // the type in hexadecimal, as regedit writes it
    for (uint32_t n = v.type; n || t.empty(); n >>= 4) t.insert(t.begin(), char16_t(kHex[n & 15] + 32 * ((n & 15) >= 10)));
    line += u"hex(" + t + u"):" + HexBytes(v.data);
  }
  return line;
}

wstr KeyHeader(RawHandle root, wview key) {
  return u"[" + RegRootName(root) + (key.empty() ? wstr() : u"\\" + wstr(key)) + u"]\r\n";
}

constexpr uint32_t kNoMoreItems = 259;

// False when any part of the tree could not be read: an export that misses
// data must not pass for a whole one.
bool ExportTree(RegistryPort& reg, RawHandle root, const wstr& key, bool view64, wstr& out, int depth) {
  auto opened = reg.OpenKey(root, key, regsam::kRead | ViewSam(view64));
  if (!opened) return false;
  KeyHandle h(&reg, *opened);
  out += KeyHeader(root, key);
  for (uint32_t i = 0;; ++i) {
    auto name = reg.EnumValue(h.get(), i);
    if (!name) {
      if (name.error() != kNoMoreItems) return false;
      break;
    }
    auto v = reg.QueryValue(h.get(), *name);
    if (!v) return false;
    out += ValueLine(*name, *v) + u"\r\n";
  }
  out += u"\r\n";
  std::vector<wstr> subs;
  for (uint32_t i = 0;; ++i) {
    auto name = reg.EnumKey(h.get(), i);
    if (!name) {
      if (name.error() != kNoMoreItems) return false;
      break;
    }
    subs.push_back(*name);
  }
  h.reset();
  // Registry nesting is bounded by Windows (512 levels); stay well inside the stack.
  if (depth >= 512) return false;
  for (const wstr& s : subs)
    if (!ExportTree(reg, root, key.empty() ? s : key + u"\\" + s, view64, out, depth + 1)) return false;
  return true;
}

constexpr char16_t kRegHeader[] = u"Windows Registry Editor Version 5.00\r\n\r\n";

// A quoted regedit string from position i (at the opening quote); i ends after the closing one.
std::optional<wstr> ReadQuoted(wview s, size_t& i) {
  if (i >= s.size() || s[i] != u'"') return std::nullopt;
  wstr out;
  for (++i; i < s.size(); ++i) {
    if (s[i] == u'\\' && i + 1 < s.size()) {
      out += s[++i];
    } else if (s[i] == u'"') {
      ++i;
      return out;
    } else {
      out += s[i];
    }
  }
  return std::nullopt;
}

std::optional<std::vector<uint8_t>> ReadHexList(wview s) {
  std::vector<uint8_t> out;
  int digits = 0, value = 0;
  for (char16_t c : s) {
    const int h = HexValue(c);
    if (h >= 0) {
      if (++digits > 2) return std::nullopt;
      value = value * 16 + h;
    } else if (c == u',') {
      if (digits == 0) return std::nullopt;
      out.push_back(uint8_t(value));
      digits = value = 0;
    } else if (c != u' ' && c != u'\t' && c != u'\\') {
      return std::nullopt;
    }
  }
  if (digits) out.push_back(uint8_t(value));
  return out;
}

constexpr uint32_t kNoMoreFiles = 18;

// Every entry of a folder but "." and ".."; false when the listing failed
// before its end.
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
      complete = next.code == kNoMoreFiles;
      break;
    }
  }
  files.FindClose(h);
  return complete;
}

// ---- Restoring files -----------------------------------------------------------

bool Exists(FilesPort& files, wview path) { return files.GetAttributes(path).ok(); }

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
  for (size_t i = 1; i + 1 < parts.size(); ++i) {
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
    const auto line = Utf16Le(EncodeUndoEntry({u"UNDONE", {FromUtf8(std::to_string(n))}}) + u"\r\n");
    bytes.insert(bytes.end(), line.begin(), line.end());
    if (!form.p.files.WriteChunk(marks.get(), bytes.data(), uint32_t(bytes.size())).ok()) {
      markLost = true;
      // A part of the line may stand: the next mark starts on a line of its own.
      markLead = Utf16Le(u"\r\n");
    }
  }
};

// Returns true when the entry counts as played back. The stored file is held
// from the check of its bytes to its rename, so no writer gets in between,
// and a link put in its place is never moved.
bool RestoreFile(Playback& b, const UndoEntry& e) {
  FilesPort& files = b.form.p.files;
  const wstr& original = e.fields[0];
  wstr stored;
  auto opened = b.Hold(original, e.fields[1], stored);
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
  const std::string sha = HandleSha256(files, held.get(), b.readBuffer);
  if (sha.empty()) {
    b.form.AddResult(u"Unable to restore " + original + u": it cannot be read.");
    return false;
  }
  if (sha != ToUtf8(e.fields[2])) {
    b.form.AddResult(original + u" not restored: its bytes have changed since the fix.");
    return false;
  }
  bool linkOnWay = false;
  wstr dest = b.WayBack(original, linkOnWay);
  if (dest.empty()) {
    b.form.AddResult(u"Unable to restore " + original + u": its folder cannot be made.");
    return false;
  }
  bool byName = false;
  auto put = [&](const wstr& to) {
    if (!byName) {
      const Status s = files.RenameHeld(held.get(), to, false);
      if (s.code != err::kNotSameDevice) return s;
      // The original is on another drive: a copy and a delete, by name.
      held.reset();
      byName = true;
    }
    return files.MoveFileEx(stored, to, movefile::kCopyAllowed);
  };
  // Without replacing: a path taken again answers so, and both are kept.
  Status moved = put(dest);
  const bool taken = !moved.ok() && (moved.code == err::kFileExists || moved.code == err::kAlreadyExists ||
                                     Exists(files, dest));
  if (taken) {
    dest = FreeName(files, dest, b.stamp);
    moved = put(dest);
  }
  // Across drives it is judged also by the source being gone: Wine reports
  // success for such a move that leaves its source.
  if (!moved.ok() || (byName && Exists(files, stored))) {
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

bool RestoreFolder(Playback& b, const UndoEntry& e) {
  FilesPort& files = b.form.p.files;
  const wstr& original = e.fields[0];
  const wstr stored = b.Locate(original, e.fields[1]);
  auto attrs = files.GetAttributes(stored);
  if (!attrs || !(*attrs & fattr::kDirectory) || (*attrs & fattr::kReparsePoint)) {
    b.form.AddResult(original + u" folder not found in the run folder.");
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
      left += Join2(stored, still[i].name);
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
  const wstr stored = b.Locate(original, e.fields[1]);
  const wstr shown = u"Link " + original;
  if (!Exists(files, stored)) {
    // A link of a tree may be recorded twice: with its folder, and where it
    // was renamed on its own. One line is enough.
    if (b.linksBack.count(Upper(original))) return true;
    b.form.AddResult(shown + u" not found in the run folder.");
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

std::string BytesSha256(const std::vector<uint8_t>& bytes) {
  Sha256 sha;
  sha.Update(bytes.data(), bytes.size());
  return sha.HexFinal();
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

bool RestoreRegistry(Playback& b, const UndoEntry& e) {
  const Platform& p = b.form.p;
  const bool view64 = e.fields[0] == u"64";
  // The export and its SHA-256 are the last two fields.
  const wstr& exportName = e.fields[e.fields.size() - 2];
  const wstr shown = ShownKey(e);
  if (exportName.empty()) {
    // The value did not exist before the fix set it.
    const RawHandle root = RootOfName(e.fields[1]);
    auto opened = p.registry.OpenKey(root, e.fields[2], regsam::kSetValue | ViewSam(view64));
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
  auto bytes = p.files.ReadFile(Join2(b.folder, exportName));
  if (!bytes) {
    b.form.AddResult(shown + u" not found in the run folder.");
    return false;
  }
  if (FromUtf8(BytesSha256(*bytes)) != e.fields.back()) {
    b.form.AddResult(shown + u" not restored: its export has changed since the fix.");
    return false;
  }
  const wstr text = DecodeTextFile(*bytes, &FromCp1252);
  if (!ImportRegText(p, text, view64)) {
    b.form.AddResult(u"Unable to restore " + shown + u".");
    return false;
  }
  b.form.AddResult(shown + u" restored successfully.");
  // A service's own key (the services live in the one view of the system's hive).
  const wstr& key = e.fields[2];
  const size_t prefix = wview(kServicesKey).size();
  if (e.kind == u"REGKEY" && RootOfName(e.fields[1]) == hkey::kLocalMachine && key.size() > prefix &&
      EqualsCI(wview(key).substr(0, prefix), kServicesKey) && key.find(u'\\', prefix) == wstr::npos) {
    const wstr line = RegisterServiceAgain(b, key.substr(prefix), text);
    if (!line.empty()) b.form.AddResult(line);
  }
  return true;
}

// Keys the fix made for a value: removed from the deepest up, each only while
// it holds nothing (its values were taken away by the entries after this one);
// a key that gained something since is kept with the keys above it.
bool RestoreNewKey(Playback& b, const UndoEntry& e) {
  RegistryPort& reg = b.form.p.registry;
  const bool view64 = e.fields[0] == u"64";
  const RawHandle root = RootOfName(e.fields[1]);
  const wstr& top = e.fields[2];
  wstr made = e.fields[3];
  const wstr shown = (view64 ? u"64bit-" : u"") + wstr(u"Registry key ") + e.fields[1] + u"\\" + top;
  if (!root || made.size() < top.size() || !EqualsCI(wview(made).substr(0, top.size()), top) ||
      (made.size() > top.size() && made[top.size()] != u'\\')) {
    b.form.AddResult(u"Unable to restore " + shown + u".");
    return false;
  }
  for (;;) {
    auto opened = reg.OpenKey(root, made, regsam::kRead | ViewSam(view64));
    if (opened) {
      KeyHandle h(&reg, *opened);
      auto value = reg.EnumValue(h.get(), 0);
      auto sub = reg.EnumKey(h.get(), 0);
      const bool empty = !value && value.error() == kNoMoreItems && !sub && sub.error() == kNoMoreItems;
      h.reset();
      if (!empty) {
        b.form.AddResult(shown + u" kept: it was new, but " + e.fields[1] + u"\\" + made +
                         u" holds keys or values added since the fix.");
        return false;
      }
      if (!reg.DeleteKey(root, made, ViewSam(view64)).ok()) {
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
  const wstr recordPath = Join2(b.folder, kUndoFileName);
  auto bytes = files.ReadFile(recordPath);
  if (!bytes) {
    form.AddResult(DirectoryExists(files, b.folder) ? u"No changes recorded for run " + stamp + u"."
                                                    : u"Run " + stamp + u" not found.");
    return;
  }
  std::vector<UndoEntry> entries;
  std::set<size_t> undone;
  for (const wstr& line : SplitLines(DecodeTextFile(*bytes, &FromCp1252))) {
    auto e = DecodeUndoEntry(line);
    if (!e) continue;
    if (e->kind == u"UNDONE") {
      if (auto n = e->fields.empty() ? std::nullopt : NumberField(e->fields[0])) undone.insert(size_t(*n));
      continue;
    }
    if (e->kind == u"FOLDER" && e->fields.size() == 3) b.movedFolders[Upper(e->fields[0])] = e->fields[1];
    entries.push_back(std::move(*e));
  }
  // A run cut short may have left a part of a line: the marks start on a
  // line of their own, on a whole UTF-16 unit.
  const std::vector<uint8_t>& record = *bytes;
  const size_t size = record.size();
  if (size % 2) b.markLead.push_back(0);
  const bool lineEnded =
      size >= 4 && record[size - 4] == '\r' && !record[size - 3] && record[size - 2] == '\n' && !record[size - 1];
  if (size % 2 || !lineEnded) {
    const auto crlf = Utf16Le(u"\r\n");
    b.markLead.insert(b.markLead.end(), crlf.begin(), crlf.end());
  }
  form.AddResult(u"Restoring run " + stamp + u":");
  for (size_t n = entries.size(); n-- > 0;) {
    const UndoEntry& e = entries[n];
    form.StatusAndPump(u"Restoring...");
    bool done = false;
    if (undone.count(n)) {
      const bool registry =
          (e.kind == u"REGKEY" && e.fields.size() == 5) || (e.kind == u"REGVAL" && e.fields.size() == 6);
      form.AddResult((registry ? ShownKey(e) : e.fields.empty() ? e.kind : e.fields[0]) + u" was restored before.");
      continue;
    }
    if (e.kind == u"FILE" && e.fields.size() == 3) {
      done = RestoreFile(b, e);
    } else if (e.kind == u"FOLDER" && e.fields.size() == 3) {
      done = RestoreFolder(b, e);
    } else if ((e.kind == u"REGKEY" && e.fields.size() == 5) || (e.kind == u"REGVAL" && e.fields.size() == 6)) {
      done = RestoreRegistry(b, e);
    } else if (e.kind == u"REGNEWKEY" && e.fields.size() == 4) {
      done = RestoreNewKey(b, e);
    } else if (e.kind == u"LINK" && e.fields.size() == 3) {
      done = RestoreLink(b, e);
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
    wstr best, bestOrder;
    FindData d;
    auto first = form.p.files.FindFirst(store + u"*", d);
    if (!first) return best;
    RawHandle h = *first;
    do {
      if (!(d.attributes & fattr::kDirectory) || (d.attributes & fattr::kReparsePoint)) continue;
      const wstr order = StampOrder(d.name);
      if (order.empty() || d.name == form.runStamp) continue;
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

// ---- Entries ---------------------------------------------------------------------

wstr EncodeUndoEntry(const UndoEntry& e) {
  wstr s = e.kind;
  for (const wstr& f : e.fields) s += u"\t" + Escape(f);
  return s;
}

std::optional<UndoEntry> DecodeUndoEntry(wview line) {
  if (line.empty() || line[0] == u'#') return std::nullopt;
  UndoEntry e;
  size_t start = 0;
  bool first = true;
  for (;;) {
    const size_t at = line.find(u'\t', start);
    const wview part = line.substr(start, at == wview::npos ? wview::npos : at - start);
    if (first)
      e.kind = wstr(part);
    else
      e.fields.push_back(Unescape(part));
    first = false;
    if (at == wview::npos) break;
    start = at + 1;
  }
  return e;
}

std::string FileSha256(FilesPort& files, wview path) {
  auto opened = files.OpenForRead(path);
  if (!opened) return std::string();
  std::string sha = HandleSha256(files, *opened);
  files.CloseFile(*opened);
  return sha;
}

std::string HandleSha256(FilesPort& files, RawHandle file, std::vector<uint8_t>& buffer) {
  Sha256 sha;
  buffer.resize(1 << 16);
  for (;;) {
    auto n = files.ReadChunk(file, buffer.data(), uint32_t(buffer.size()));
    if (!n) return std::string();
    if (*n == 0) break;
    sha.Update(buffer.data(), *n);
    // A disk file reads short only at its end: no call for the empty read after it.
    if (*n < buffer.size()) break;
  }
  return sha.HexFinal();
}

std::string HandleSha256(FilesPort& files, RawHandle file) {
  // Kept from call to call: a fresh zeroed 64 KB buffer per file costs more
  // under Wine than reading a small file.
  thread_local std::vector<uint8_t> buffer;
  return HandleSha256(files, file, buffer);
}

bool ExportKeyTree(const Platform& p, RawHandle root, wview key, bool view64, wstr& out) {
  out = kRegHeader;
  return ExportTree(p.registry, root, wstr(key), view64, out, 0);
}

bool ExportValue(const Platform& p, RawHandle root, wview key, wview name, bool view64, wstr& out) {
  auto opened = p.registry.OpenKey(root, key, regsam::kQueryValue | ViewSam(view64));
  if (!opened) return false;
  KeyHandle h(&p.registry, *opened);
  auto v = p.registry.QueryValue(h.get(), name);
  if (!v) return false;
  out = wstr(kRegHeader) + KeyHeader(root, key) + ValueLine(name, *v) + u"\r\n\r\n";
  return true;
}

bool ImportRegText(const Platform& p, wview text, bool view64) {
  RegistryPort& reg = p.registry;
  std::vector<wstr> lines = SplitLines(text);
  // Join continued lines (a hex list broken with a trailing backslash).
  std::vector<wstr> joined;
  for (size_t i = 0; i < lines.size(); ++i) {
    wstr l = lines[i];
    while (!l.empty() && l.back() == u'\\' && l.find(u"=hex") != wstr::npos && i + 1 < lines.size())
      l = l.substr(0, l.size() - 1) + Trim(lines[++i]);
    joined.push_back(l);
  }
  bool ok = true;
  KeyHandle current;
  bool inKey = false;
  for (const wstr& raw : joined) {
    const wstr l = Trim(raw);
    if (l.empty() || l[0] == u';' || StartsWith(l, u"Windows Registry Editor") || l == u"REGEDIT4") continue;
    if (l[0] == u'[') {
      current.reset();
      inKey = false;
      if (l.size() < 2 || l.back() != u']' || l[1] == u'-') {
        ok = ok && l.size() >= 2 && l[1] == u'-';
        continue;
      }
      const wstr full = l.substr(1, l.size() - 2);
      const size_t slash = full.find(u'\\');
      const RawHandle root = RootOfName(full.substr(0, slash));
      if (!root) {
        ok = false;
        continue;
      }
      const wstr key = slash == wstr::npos ? wstr() : full.substr(slash + 1);
      auto made = reg.CreateKey(root, key, regsam::kAllAccess | ViewSam(view64));
      if (!made) {
        ok = false;
        continue;
      }
      current = KeyHandle(&reg, *made);
      inKey = true;
      continue;
    }
    if (!inKey) {
      ok = false;
      continue;
    }
    size_t i = 0;
    wstr name;
    if (l[0] == u'@') {
      i = 1;
    } else {
      auto q = ReadQuoted(l, i);
      if (!q) {
        ok = false;
        continue;
      }
      name = *q;
    }
    if (i >= l.size() || l[i] != u'=') {
      ok = false;
      continue;
    }
    const wstr data = l.substr(i + 1);
    RegValue v;
    if (data == u"-") {
      (void)reg.DeleteValue(current.get(), name);
      continue;
    }
    if (!data.empty() && data[0] == u'"') {
      size_t j = 0;
      auto s = ReadQuoted(data, j);
      if (!s) {
        ok = false;
        continue;
      }
      v.type = regtype::kSz;
      v.data = Utf16Le(*s);
      v.data.push_back(0);
      v.data.push_back(0);
    } else if (StartsWith(data, u"dword:") && data.size() == 14) {
      uint32_t n = 0;
      bool good = true;
      for (size_t k = 6; k < 14; ++k) {
        const int h = HexValue(data[k]);
        good = good && h >= 0;
        n = n * 16 + uint32_t(std::max(h, 0));
      }
      if (!good) {
        ok = false;
        continue;
      }
      v.type = regtype::kDword;
      v.data = {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
    } else if (StartsWith(data, u"hex")) {
      size_t colon = data.find(u':');
      if (colon == wstr::npos) {
        ok = false;
        continue;
      }
      v.type = regtype::kBinary;
      if (data[3] == u'(') {
        const size_t close = data.find(u')');
        uint32_t t = 0;
        for (size_t k = 4; k < close && k < colon; ++k) {
          const int h = HexValue(data[k]);
          if (h < 0) break;
          t = t * 16 + uint32_t(h);
        }
        v.type = t;
      }
      auto bytes = ReadHexList(wview(data).substr(colon + 1));
      if (!bytes) {
        ok = false;
        continue;
      }
      v.data = std::move(*bytes);
    } else {
      ok = false;
      continue;
    }
    if (!reg.SetValue(current.get(), name, v).ok()) ok = false;
  }
  return ok;
}

// ---- The running record ---------------------------------------------------------

UndoRecord::~UndoRecord() { Close(); }

void UndoRecord::Close() {
  if (handle_) files_.CloseFile(handle_);
  handle_ = 0;
}

bool UndoRecord::Add(const UndoEntry& e) {
  // One more try after a failure: a file held for a moment by a scanner
  // must not cost the record of a change.
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::vector<uint8_t> bytes;
    if (!handle_) {
      auto h = files_.CreateForWrite(Join2(folder_, kUndoFileName));
      if (!h) continue;
      handle_ = *h;
    }
    if (!headed_) {
      bytes = {0xFF, 0xFE};
      const auto head = Utf16Le(u"# Zorva undo record. Entries are undone from the last to the first.\r\n");
      bytes.insert(bytes.end(), head.begin(), head.end());
    } else if (attempt > 0) {
      // After a failed write a part of the line may stand: end it, so the
      // entry after it is read on its own.
      bytes = Utf16Le(u"\r\n");
    }
    const auto line = Utf16Le(EncodeUndoEntry(e) + u"\r\n");
    bytes.insert(bytes.end(), line.begin(), line.end());
    if (files_.WriteChunk(handle_, bytes.data(), uint32_t(bytes.size())).ok()) {
      headed_ = true;
      return true;
    }
  }
  // A lost note costs no undo: only entries of changes count.
  if (e.kind != u"NOTE") ++failures_;
  return false;
}

wstr UndoRecord::NewExportPath(bool view64) {
  ++exports_;
  return u"Registry\\" + FromUtf8(std::to_string(exports_)) + (view64 ? u"-64.reg" : u".reg");
}

// ---- Hooks -------------------------------------------------------------------------

void RecordFileMove(FormState& form, wview original, wview stored) {
  if (!form.undo) return;
  std::string sha = FileSha256(form.p.files, original);
  if (sha.empty()) sha = FileSha256(form.p.files, original);  // once more, as for the record itself
  form.undo->Add({u"FILE", {wstr(original), wstr(stored), FromUtf8(sha)}});
}

void RecordFileMove(FormState& form, wview original, wview stored, const std::string& sha) {
  if (form.undo) form.undo->Add({u"FILE", {wstr(original), wstr(stored), FromUtf8(sha)}});
}

void RecordLinkMove(FormState& form, wview original, wview stored, wview target) {
  if (form.undo) form.undo->Add({u"LINK", {wstr(original), wstr(stored), wstr(target)}});
}

namespace {

// A link inside a tree about to be moved. Only a folder renamed whole (or the
// link renamed on its own) takes it into the run folder, and neither can
// cross drives: a link on another drive than the run folder stays or is
// removed, and the undo cannot bring it back.
void RecordTreeLink(FormState& form, const wstr& path, const wstr& stored, wview target) {
  if (Upper(path.substr(0, 2)) == Upper(stored.substr(0, 2)))
    RecordLinkMove(form, path, stored, target);
  else
    form.undo->Add({u"NOTE", {u"Link " + path + u" moved or deleted as a link; the undo does not put links back."}});
}

// One file of a tree about to be moved, told apart from a link to a file,
// which Wine lists as a plain file: a move by name of such a stored link would
// reach the file it leads to, so it is recorded as a link. One handle serves
// the look and the hash; where it cannot, the look by name and a hash by its
// own open do.
void RecordTreeFile(FormState& form, const wstr& path, const wstr& stored, const wstr& folderFinal) {
  FilesPort& files = form.p.files;
  bool reparse = false;
  if (auto opened = files.OpenToMove(path)) {
    FileHandle held(&files, *opened);
    auto info = files.HeldInfo(held.get());
    if (info && !folderFinal.empty()) {
      reparse = (info->attributes & fattr::kReparsePoint) != 0;
      const bool elsewhere = !info->finalPath.empty() && !EqualsCI(info->finalPath, Join2(folderFinal, ExtractFileName(path)));
      if (elsewhere && !reparse) {
        RecordTreeLink(form, path, stored, info->finalPath);
        return;
      }
      if (!reparse) {
        const std::string sha = HandleSha256(files, held.get());
        if (!sha.empty()) {
          RecordFileMove(form, path, stored, sha);
          return;
        }
      }
    }
  }
  const LinkFacts link = ExamineItem(files, path, reparse, folderFinal.empty() ? nullptr : &folderFinal);
  if (link.isLink)
    RecordTreeLink(form, path, stored, TargetText(link));
  else
    RecordFileMove(form, path, stored);
}

}  // namespace

void RecordFolderTree(FormState& form, wview root) {
  if (!form.undo) return;
  FilesPort& files = form.p.files;
  // Folders first (pre-order), then their files: undone in reverse, the files
  // go back before their folders are closed up.
  std::vector<wstr> folders{wstr(root)};
  struct TreeFile {
    wstr path, stored;
    size_t folder;  // its folder's index in `finals`
  };
  std::vector<TreeFile> fileList;
  std::vector<wstr> finals;  // the final path of each folder with files
  for (size_t i = 0; i < folders.size(); ++i) {
    const wstr folder = folders[i];
    auto a = files.GetAttributes(folder);
    form.undo->Add({u"FOLDER", {folder, MirrorFullPath(form.runFolder, folder), FromUtf8(std::to_string(a ? *a : 0))}});
    std::vector<FindData> listed;
    // A second look after a failed one; a folder that cannot be listed is
    // named in the record, its items are then only in the run folder.
    if (!ListFolder(files, folder, listed) && !ListFolder(files, folder, listed)) {
      form.undo->Add({u"NOTE", {u"Folder " + folder + u" could not be listed: its items are not in this record."}});
      continue;
    }
    // Each folder of a tree is moved on its own, into its own mirror place,
    // and takes its files along.
    const wstr mirror = MirrorFullPath(form.runFolder, folder);
    bool hasFiles = false;
    for (const FindData& d : listed) {
      const wstr path = folder + u"\\" + d.name;
      if (d.attributes & fattr::kReparsePoint) {  // a link is its own item, never entered
        const LinkFacts link = ExamineItem(files, path, true);
        RecordTreeLink(form, path, mirror + u"\\" + d.name, TargetText(link));
        continue;
      }
      if (d.attributes & fattr::kDirectory) {
        folders.push_back(path);
        continue;
      }
      if (!hasFiles) finals.push_back(FinalPathOf(files, folder));
      hasFiles = true;
      fileList.push_back({path, mirror + u"\\" + d.name, finals.size() - 1});
    }
  }
  for (const TreeFile& t : fileList) RecordTreeFile(form, t.path, t.stored, finals[t.folder]);
}

// Writes an export into the run folder (a second try after a failure) and
// returns its name inside it; empty when it could not be written.
wstr SaveExport(FormState& form, wview text, bool view64, wstr& sha) {
  const wstr name = form.undo->NewExportPath(view64);
  auto bytes = Utf16Le(text);
  bytes.insert(bytes.begin(), {0xFF, 0xFE});
  sha = FromUtf8(BytesSha256(bytes));
  const wstr dir = Join2(form.runFolder, u"Registry");
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!DirectoryExists(form.p.files, dir)) (void)form.p.files.CreateDirectory(dir);
    if (form.p.files.WriteFile(Join2(form.runFolder, name), bytes).ok()) return name;
  }
  return wstr();
}

void RecordKeyDeletion(FormState& form, RawHandle root, wview key, bool view64) {
  if (!form.undo) return;
  {
    // A key that is not there has nothing to keep.
    auto opened = form.p.registry.OpenKey(root, key, regsam::kQueryValue | ViewSam(view64));
    if (!opened && opened.error() == 2) return;
    if (opened) form.p.registry.CloseKey(*opened);
  }
  wstr text;
  if (!ExportKeyTree(form.p, root, key, view64, text) && !ExportKeyTree(form.p, root, key, view64, text)) {
    form.undo->Add({u"NOTE", {u"Registry key " + RegRootName(root) + u"\\" + wstr(key) + u" could not be exported."}});
    return;
  }
  wstr sha;
  const wstr name = SaveExport(form, text, view64, sha);
  if (name.empty())
    form.undo->Add({u"NOTE", {u"Registry key " + RegRootName(root) + u"\\" + wstr(key) + u" could not be saved."}});
  else
    form.undo->Add({u"REGKEY", {view64 ? u"64" : u"32", RegRootName(root), wstr(key), name, sha}});
}

void RecordValueChange(FormState& form, RawHandle root, wview key, wview name, bool view64) {
  if (!form.undo) return;
  wstr text, file, sha;
  if (ExportValue(form.p, root, key, name, view64, text) || ExportValue(form.p, root, key, name, view64, text)) {
    file = SaveExport(form, text, view64, sha);
    if (file.empty()) {
      form.undo->Add({u"NOTE", {u"Registry value " + RegRootName(root) + u"\\" + wstr(key) + u"\\\\" + wstr(name) +
                                u" could not be saved."}});
      return;
    }
  }
  form.undo->Add({u"REGVAL", {view64 ? u"64" : u"32", RegRootName(root), wstr(key), wstr(name), file, sha}});
}

void RecordKeyCreation(FormState& form, RawHandle root, wview key, bool view64) {
  if (!form.undo) return;
  while (!key.empty() && key.back() == u'\\') key.remove_suffix(1);
  if (key.empty()) return;
  // A key that cannot be opened for another reason than being missing exists.
  auto missing = [&](wview k) {
    auto opened = form.p.registry.OpenKey(root, k, regsam::kQueryValue | ViewSam(view64));
    if (opened) form.p.registry.CloseKey(*opened);
    return !opened && (opened.error() == err::kFileNotFound || opened.error() == err::kPathNotFound);
  };
  if (!missing(key)) return;
  for (size_t at = 0;; ++at) {
    at = key.find(u'\\', at);
    const wview part = key.substr(0, at);
    if (missing(part)) {
      form.undo->Add({u"REGNEWKEY", {view64 ? u"64" : u"32", RegRootName(root), wstr(part), wstr(key)}});
      return;
    }
    if (at == wview::npos) return;
  }
}

void RecordNotUndoable(FormState& form, wview text) {
  if (form.undo) form.undo->Add({u"NOTE", {wstr(text)}});
}

std::unique_ptr<SectionHandler> MakeRestoreSection() { return std::make_unique<RestoreSection>(); }

}  // namespace zorva
