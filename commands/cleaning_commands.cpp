// [EmptyTemp], [EmptyFlash] and [EmptyJava]: temp folders and caches of every
// profile, the system's temp places and the recycle bin.
//
// A folder tree is emptied deepest folder first: the files of each folder
// are deleted through the routine of the :Files section (which counts their
// bytes in stepBytes, also for a file it can only leave for the reboot), then
// the folder is removed. The shell's tree delete is used only for what a
// plain RemoveDirectoryW leaves, and never on a tree that holds a link: the
// shell walks through links (under Wine it deletes what they lead to).
#include <optional>
#include <string>

#include "state/form_state.h"
#include "backup/undo_hooks.h"
#include "commands/cleaning.h"
#include "commands/commands.h"
#include "files/full_path.h"
#include "files/links.h"
#include "files/move_delete.h"
#include "files/uFileUtils.h"

namespace zorva {
namespace {

// SHERB_NOCONFIRMATION | SHERB_NOPROGRESSUI | SHERB_NOSOUND.
constexpr uint32_t kEmptyBinFlags = 7;
// FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI.
constexpr uint16_t kShellDeleteFlags = 0x414;
// Shell32.dll 4.72, the first that can tell the size of the recycle bins.
constexpr uint32_t kShellWithBinQuery = 0x40048;
constexpr int kProgressMax = 100;

wstr Bytes(uint64_t n) { return ToW(std::to_string(n)); }

bool Gone(FilesPort& files, wview path) {
  auto a = files.GetAttributes(path);
  return !a && (a.error() == err::kFileNotFound || a.error() == err::kPathNotFound);
}

// `field` made full and taken relative to `profile`, inside which it must
// lie. A field that is no full path (a value that could not be read keeps the
// registry layer's error text) names no folder.
RelativeFolder RelativeTo(wview field, wview profile) {
  RelativeFolder r;
  const std::optional<wstr> full = FullPath(field);
  const std::optional<wstr> home = FullPath(profile);
  if (!full || !home) return r;
  if (IsInside(*full, *home)) {
    r.kind = RelativeFolder::Kind::Inside;
    r.rel = full->substr(home->size());
  } else {
    r.kind = RelativeFolder::Kind::Outside;
    r.outside = *full;
  }
  return r;
}

// Clears cleaningActive when a cleaning operation ends, also on an error.
struct Cleaning {
  explicit Cleaning(FormState& f) : f(f) { f.cleaningActive = true; }
  ~Cleaning() { f.cleaningActive = false; }
  FormState& f;
};

// The lines of a deletion that are shown while cleaning: a link's (they say
// why it stays, or that it went as a link) and an item's left unexamined.
// The per-file lines are not.
void ShowLinkLines(FormState& f, std::vector<wstr>& lines) {
  for (wstr& line : lines)
    if (StartsWith(line, u"Link ") || StartsWith(line, u"Item ")) f.AddResult(std::move(line));
}

// Deletes the entries of `folder` that match `pattern` (with "*.*" its files
// only).
void DeleteMatches(FormState& f, wview folder, wview pattern) {
  std::vector<wstr> lines;
  (void)MoveMatchingItems(f, folder, pattern, lines, false, true, false, kNoAgeLimit, f.stepBytes);
  ShowLinkLines(f, lines);
}

// DeleteMatches in a folder of a listed walk, checked against where it was
// (expectedFinal) right before its first file goes. False when it was found
// elsewhere and left alone.
bool DeleteMatchesIn(FormState& f, wview folder, wview expectedFinal, wview pattern) {
  std::vector<wstr> lines;
  bool refused = false;
  (void)MoveMatchingItemsIn(f, folder, expectedFinal, pattern, lines, true, f.stepBytes, &refused);
  ShowLinkLines(f, lines);
  return !refused;
}

// The lines of a folder a step derived but may not touch, one wording per
// kind. The folder is named as it was made full: what it would have reached.
wstr OutsideProfileLine(wview folder, wview profile) {
  return u"Skipped " + wstr(folder) + u": it is not a folder inside the profile " + wstr(profile) + u".";
}
wstr LeadsOutsideLine(wview folder, wview final, wview profile) {
  return u"Skipped " + wstr(folder) + u": it leads to " + wstr(final) + u", outside the profile " + wstr(profile) +
         u".";
}
wstr NotFullLine(wview folder) { return u"Skipped " + wstr(folder) + u": it is not a full path."; }
wstr SystemTempLine(wview folder, wview what) {
  return u"Skipped " + wstr(folder) + u": a system temp folder cannot be " + wstr(what) + u".";
}

// Removes a folder whose files were deleted, with what is still in it. An
// error is ignored: what cannot go stays.
void RemoveEmptied(FilesPort& files, wview folder) {
  if (files.RemoveDirectory(folder).ok() && Gone(files, folder)) return;
  if (Gone(files, folder) || TreeHoldsLink(files, folder)) return;
  (void)files.ShellOperation({ShellFunc::Delete, {wstr(folder)}, wstr(), kShellDeleteFlags});
}

// A folder a step may work on: a path, or the line of why there is none to
// touch (refusal), or none at all (none).
struct Candidate {
  wstr path;
  wstr refusal;
  bool none = false;
  Candidate(wstr p) : path(std::move(p)) {}  // NOLINT: a plain path is a candidate
  Candidate() = default;
};

// The folder `suffix` below `rel` in profile `p`. The current user's value
// that lies outside the current user's profile gives the line of that.
Candidate In(const FormState& f, wview p, const RelativeFolder& rel, wview suffix) {
  Candidate c;
  switch (rel.kind) {
    case RelativeFolder::Kind::None:
      c.none = true;
      break;
    case RelativeFolder::Kind::Inside:
      c.path = wstr(p) + rel.rel + wstr(suffix);
      break;
    case RelativeFolder::Kind::Outside:
      c.refusal = OutsideProfileLine(rel.outside, f.userProfileDir);
      break;
  }
  return c;
}

// The profile a per-user step works in: the folder as listed and where it
// ends (its final path, taken once per profile; empty where the system
// cannot say).
struct Profile {
  wstr path, final;
};

// A step's folder, checked: `folder` made full, and its final path, which
// the emptying checks every folder below against.
struct StepPlace {
  wstr folder, final;
};

// The folder a step works on, made full: `first` when it exists, else
// `fallback` (when given). In a profile each must lie inside the profile,
// and the one found must end inside it too (its final path), else the step
// is skipped with its line. Empty when neither exists, when the one found is
// a link, which is not emptied (its line says so), or when it may not be
// touched.
std::optional<StepPlace> StepFolder(FormState& f, const Candidate& first, const Candidate* fallback,
                                    const Profile* profile) {
  FilesPort& files = f.p.files;
  wstr folder;
  for (const Candidate* c : {&first, fallback}) {
    if (!c || c->none) break;
    if (!c->refusal.empty()) {
      f.AddResult(c->refusal);
      return std::nullopt;
    }
    const wstr* candidate = &c->path;
    const std::optional<wstr> full = FullPath(*candidate);
    if (profile && !(full && IsInside(*full, profile->path))) {
      f.AddResult(OutsideProfileLine(full.value_or(*candidate), profile->path));
      return std::nullopt;
    }
    if (!full) {
      f.AddResult(NotFullLine(*candidate));
      return std::nullopt;
    }
    if (DirectoryExists(files, *full)) {
      folder = *full;
      break;
    }
  }
  if (folder.empty()) return std::nullopt;
  const LinkFacts link = ExamineNamedItem(files, folder);
  if (link.unknown) {
    f.AddResult(UnexaminedLine(folder));
    return {};
  }
  if (link.isLink) {
    f.AddResult(u"Link " + folder + u" not emptied: it points to " + TargetText(link) + u".");
    return std::nullopt;
  }
  // Where the folder ends: a way through a link above it can lead out of the
  // profile although its name stays inside.
  auto final = files.FinalPath(folder, true);
  if (!final) {
    f.AddResult(UnexaminedLine(folder));
    return std::nullopt;
  }
  if (profile && !final->empty() && !profile->final.empty() && !IsInside(*final, profile->final)) {
    f.AddResult(LeadsOutsideLine(folder, *final, profile->path));
    return std::nullopt;
  }
  return StepPlace{folder, *final};
}

// The step's line with stepBytes, which then moves into totalBytes.
void StepLine(FormState& f, wview text) {
  f.AddResult(wstr(text) + Bytes(f.stepBytes) + u" bytes");
  f.totalBytes += f.stepBytes;
  f.stepBytes = 0;
  f.PumpMessages();
}

enum class Work { Tree, TreeKeepingOwnFiles, SafariCache };

void Step(FormState& f, const Candidate& first, const Candidate* fallback, Work work, wview line,
          const Profile* profile = nullptr) {
  const std::optional<StepPlace> place = StepFolder(f, first, fallback, profile);
  if (!place) return;
  // The record names each folder the cleaning empties: its files are not kept.
  RecordNotUndoable(f, u"Temp and cache files deleted in " + place->folder + u".");
  const wstr* final = place->final.empty() ? nullptr : &place->final;
  switch (work) {
    case Work::Tree:
      EmptyFolderTree(f, place->folder, true, final);
      break;
    case Work::TreeKeepingOwnFiles:
      EmptyFolderTree(f, place->folder, false, final);
      break;
    case Work::SafariCache:
      if (final)
        DeleteMatchesIn(f, place->folder, *final, u"cache.db");
      else
        DeleteMatches(f, place->folder, u"cache.db");
      break;
  }
  StepLine(f, line);
}

// Why a Session Manager temp folder (made full) may not be emptied, or
// nothing. Emptying takes everything below a folder: it is never a drive
// root, the Windows folder, a folder of the system, a Program Files folder,
// the profiles root, a profile, or a folder that holds one of them; judged
// by the names and, where they exist, by where they end (final paths).
std::optional<wstr> ForbiddenSystemTemp(FormState& f, const wstr& temp) {
  FilesPort& files = f.p.files;
  auto forms = [&](wview path) {
    std::vector<wstr> out;
    if (path.empty()) return out;
    const std::optional<wstr> full = FullPath(path);
    if (!full) return out;
    out.push_back(*full);
    if (auto final = files.FinalPath(*full, true); final && !final->empty() && !EqualsCI(*final, *full))
      out.push_back(*final);
    return out;
  };
  const std::vector<wstr> temps = forms(temp);
  auto any = [&](const std::vector<wstr>& places, bool placeInsideTemp, bool tempInsidePlace) {
    for (const wstr& place : places)
      for (const wstr& path : forms(place))
        for (const wstr& t : temps)
          if ((placeInsideTemp && IsAtOrInside(path, t)) || (tempInsidePlace && IsAtOrInside(t, path))) return true;
    return false;
  };
  for (const wstr& t : temps)
    if (t.size() <= 3) return wstr(u"a drive root");
  if (any({f.windowsDir}, true, false)) return wstr(u"the Windows folder or a folder above it");
  if (any({f.systemDir, f.windowsDir.empty() ? wstr() : f.windowsDir + u"\\System32",
           f.windowsDir.empty() ? wstr() : f.windowsDir + u"\\SysWOW64", f.nativeSystemDir},
          false, true))
    return wstr(u"a folder of the system");
  if (any({f.programFilesDir, f.nativeProgramFilesDir, f.commonFilesDir, f.nativeCommonFilesDir}, true, false))
    return wstr(u"a Program Files folder or a folder above it");
  if (any({f.profilesRoot}, true, false)) return wstr(u"the profiles root or a folder above it");
  std::vector<wstr> profiles = UserProfiles(f);
  profiles.push_back(f.userProfileDir);
  profiles.push_back(f.allUsersProfileDir);
  if (any(profiles, true, false)) return wstr(u"a user profile or a folder above it");
  return std::nullopt;
}

void EndOfOperation(FormState& f) {
  f.cleaningActive = false;
  f.p.ui.SetStatus(u"");  // sets and repaints the status bar
}

// The frame of the per-user operations: the user's lines first.
void UserLines(FormState& f, wview profile) {
  f.AddResult(u" ");
  f.AddResult(u"User: " + ExtractFileName(profile));
}

// The profile whose folders are cleaned, or nothing: a profile entry that
// is a link (such as "Default User" or "All Users") is not entered; its line
// says so. Its final path is what every step folder must end inside.
std::optional<Profile> EnterProfile(FormState& f, const wstr& profile) {
  const LinkFacts link = ExamineNamedItem(f.p.files, profile);
  if (link.unknown) {
    f.AddResult(UnexaminedLine(profile));
    return std::nullopt;
  }
  if (link.isLink) {
    f.AddResult(u"Link " + profile + u" not entered: it points to " + TargetText(link) + u".");
    return std::nullopt;
  }
  const std::optional<wstr> full = FullPath(profile);
  if (!full) {
    f.AddResult(NotFullLine(profile));
    return std::nullopt;
  }
  auto final = f.p.files.FinalPath(*full, true);
  if (!final) {
    f.AddResult(UnexaminedLine(profile));
    return std::nullopt;
  }
  return Profile{*full, *final};
}

// The closing block of each Empty command.
void TotalLines(FormState& f, wview text) {
  f.PumpMessages();
  f.p.ui.SetProgress(kProgressMax);
  f.AddResult(u" ");
  f.AddResult(wstr(text) + MegabytesText(f, f.totalBytes) + u" mb");
  f.AddResult(u" ");
  f.p.ui.Repaint();
}

void BeginCommand(FormState& f, wview status, wview name) {
  f.StatusAndPump(status);
  f.AddResult(u" ");
  f.AddResult(wstr(name));
  f.totalBytes = 0;
}

}  // namespace

void EmptyFolderTree(FormState& f, wview folder, bool ownFiles, const wstr* folderFinal) {
  FilesPort& files = f.p.files;
  // Where the tree is: each folder in it is checked against this (by its
  // final path, once per folder) right before its files go.
  const wstr base = folderFinal ? *folderFinal : FinalPathOf(files, folder);
  FolderTree tree;
  ListFolderTree(files, folder, tree);
  for (size_t i = tree.entries.size(); i-- > 0;) {
    f.PumpMessages();
    const wstr sub = tree.PathOf(i, folder);
    if (tree.entries[i].isLink) {
      f.AddResult(HandleLink(f, sub, ExamineItem(files, sub, true), true));
      continue;
    }
    // A folder swapped since the listing keeps what is in it, and stays.
    if (DeleteMatchesIn(f, sub, base.empty() ? wstr() : tree.PathOf(i, base), u"*.*")) RemoveEmptied(files, sub);
  }
  tree = {};
  if (ownFiles) DeleteMatchesIn(f, folder, base, u"*.*");
}

RelativeFolders RelativeFoldersOf(const FormState& f) {
  RelativeFolders r;
  r.localSettings = RelativeTo(f.localAppDataParent, f.userProfileDir);
  r.appData = RelativeTo(f.appDataDir, f.userProfileDir);
  r.localAppData = RelativeTo(f.localAppDataDir, f.userProfileDir);
  if (!f.ieCacheDir.empty()) r.cache = RelativeTo(f.ieCacheDir, f.userProfileDir);
  return r;
}

std::vector<wstr> UserProfiles(FormState& f) {
  std::vector<wstr> profiles;
  FilesPort& files = f.p.files;
  const wstr root = IncludeTrailingBackslash(f.profilesRoot);
  FindData d;
  auto first = files.FindFirst(root + u"*.*", d);
  if (!first) return profiles;
  FindHandle h(&files, *first);
  do {
    if ((d.attributes & fattr::kDirectory) && d.name != u"." && d.name != u"..") profiles.push_back(root + d.name);
  } while (files.FindNext(h.get(), d).ok());
  return profiles;
}

void EmptyUserTemp(FormState& f, wview profileView) {
  if (f.userProfileDir.empty()) {
    f.AddResult(u"Empty user temp failed. Cannot find local settings folders.");
    return;
  }
  Cleaning cleaning(f);
  const wstr p(profileView);
  const RelativeFolders rel = RelativeFoldersOf(f);
  UserLines(f, p);
  f.stepBytes = 0;
  const std::optional<Profile> in = EnterProfile(f, p);
  if (!in) {
    EndOfOperation(f);
    f.PumpMessages();
    return;
  }
  const Profile* at = &*in;

  const Candidate tempFallback = In(f, p, rel.localAppData, u"\\Temp");
  Step(f, In(f, p, rel.localSettings, u"\\Temp"), &tempFallback, Work::Tree, u"->Temp folder emptied: ", at);
  if (f.ieCacheDir.empty())
    f.AddResult(u"-> No Temporary Internet Files cache folder defined!");
  else
    Step(f, In(f, p, rel.cache, u""), nullptr, Work::Tree, u"->Temporary Internet Files folder emptied: ", at);
  // relLocalAppData ends in "Local": without a backslash the fallback names LocalLow.
  const Candidate javaFallback = In(f, p, rel.localAppData, u"Low\\Sun\\Java\\Deployment\\cache");
  Step(f, In(f, p, rel.appData, u"\\Sun\\Java\\Deployment\\cache"), &javaFallback, Work::Tree,
       u"->Java cache emptied: ", at);
  Step(f, In(f, p, rel.localAppData, u"\\Mozilla\\Firefox\\Profiles"), nullptr, Work::TreeKeepingOwnFiles,
       u"->FireFox cache emptied: ", at);
  Step(f, In(f, p, rel.localAppData, u"\\Google\\Chrome\\User Data\\Default\\Cache"), nullptr, Work::Tree,
       u"->Google Chrome cache emptied: ", at);
  Step(f, In(f, p, rel.localAppData, u"\\Apple Computer\\Safari"), nullptr, Work::SafariCache,
       u"->Apple Safari cache emptied: ", at);
  const Candidate operaFallback = In(f, p, rel.localAppData, u"\\Opera\\Opera\\cache");
  Step(f, In(f, p, rel.localAppData, u"\\Opera\\Opera\\Profile"), &operaFallback, Work::Tree,
       u"->Opera cache emptied: ", at);
  Step(f, In(f, p, rel.appData, u"\\Macromedia\\Flash Player"), nullptr, Work::TreeKeepingOwnFiles,
       u"->Flash cache emptied: ", at);

  EndOfOperation(f);
  f.PumpMessages();
}

void EmptySystemTemp(FormState& f) {
  Cleaning cleaning(f);
  FilesPort& files = f.p.files;
  f.AddResult(u" ");
  f.stepBytes = 0;

  struct TmpPlace {
    wstr folder;
    bool when;
    const char16_t* line;
  };
  const TmpPlace tmpPlaces[] = {
      {f.systemDrive, true, u"%systemdrive% .tmp files removed: "},
      {f.windowsDir, true, u"%systemroot% .tmp files removed: "},
      {f.systemDir, true, u"%systemroot%\\System32 .tmp files removed: "},
      {f.nativeSystemDir, f.is64BitWindows, u"%systemroot%\\System32 (64bit) .tmp files removed: "},
      {f.windowsDir + u"\\system32\\dllcache", true, u"%systemroot%\\System32\\dllcache .tmp files removed: "},
      {f.windowsDir + u"\\system32\\drivers", true, u"%systemroot%\\System32\\drivers .tmp files removed: "},
  };
  for (const TmpPlace& t : tmpPlaces) {
    // An empty field would name the current drive's root.
    if (!t.when || t.folder.empty()) continue;
    // "C:" alone names the current folder of drive C:, not its root.
    const bool driveOnly = t.folder.size() == 2 && t.folder[1] == u':';
    const wstr folder = driveOnly ? t.folder + u"\\" : t.folder;
    if (!DirectoryExists(files, folder)) continue;
    DeleteMatches(f, folder, u"*.tmp");
    StepLine(f, t.line);
  }

  const wstr profile = u"\\config\\systemprofile";
  const bool vista = f.osVersion > 59;
  struct TreePlace {
    wstr folder;
    bool when;
    const char16_t* line;
    bool setting = false;  // a Session Manager value: checked against the system's places first
  };
  const TreePlace treePlaces[] = {
      {f.windowsDir + u"\\temp", true, u"Windows Temp folder emptied: "},
      {f.systemTempDir, !f.systemTempDir.empty(), u"Session Manager Temp folder emptied: ", true},
      {f.systemTmpDir, !f.systemTmpDir.empty(), u"Session Manager Tmp folder emptied: ", true},
      {f.systemDir + profile + u"\\Local Settings\\Temp", true,
       u"%systemroot%\\system32\\config\\systemprofile\\Local Settings\\Temp folder emptied: "},
      {f.systemDir + profile + u"\\Local Settings\\Temporary Internet Files", true,
       u"%systemroot%\\system32\\config\\systemprofile\\Local Settings\\Temporary Internet Files folder emptied: "},
      {f.systemDir + profile + u"\\AppData\\Local\\Microsoft\\Windows\\Temporary Internet Files", vista,
       u"%systemroot%\\system32\\config\\systemprofile\\AppData\\Local\\Microsoft\\Windows\\Temporary Internet Files "
       u"folder emptied: "},
      {f.systemDir + profile + u"\\AppData\\LocalLow\\Sun\\Java\\Deployment", vista,
       u"%systemroot%\\system32\\config\\systemprofile\\AppData\\LocalLow\\Sun\\Java\\Deployment folder emptied: "},
      {f.nativeSystemDir + profile + u"\\AppData\\Local\\Microsoft\\Windows\\Temporary Internet Files",
       f.is64BitWindows,
       u"%systemroot%\\sysnative\\config\\systemprofile\\AppData\\Local\\Microsoft\\Windows\\Temporary Internet Files "
       u"folder emptied: "},
      {f.nativeSystemDir + profile + u"\\AppData\\LocalLow\\Sun\\Java\\Deployment", f.is64BitWindows,
       u"%systemroot%\\sysnative\\config\\systemprofile\\AppData\\LocalLow\\Sun\\Java\\Deployment folder emptied: "},
  };
  for (const TreePlace& t : treePlaces) {
    if (!t.when) continue;
    if (t.setting) {
      const std::optional<wstr> full = FullPath(t.folder);
      if (!full) {
        f.AddResult(NotFullLine(t.folder));
        continue;
      }
      if (const std::optional<wstr> why = ForbiddenSystemTemp(f, *full)) {
        f.AddResult(SystemTempLine(*full, *why));
        continue;
      }
    }
    Step(f, t.folder, nullptr, Work::Tree, t.line);
  }

  EndOfOperation(f);
}

void EmptyUserFlash(FormState& f, wview profileView) {
  Cleaning cleaning(f);
  const wstr p(profileView);
  UserLines(f, p);
  f.p.ui.Repaint();
  f.stepBytes = 0;
  if (const std::optional<Profile> in = EnterProfile(f, p))
    Step(f, In(f, p, RelativeFoldersOf(f).appData, u"\\Macromedia\\Flash Player"), nullptr,
         Work::TreeKeepingOwnFiles, u"->Flash cache emptied: ", &*in);
  EndOfOperation(f);
  f.PumpMessages();
}

void EmptyUserJava(FormState& f, wview profileView) {
  Cleaning cleaning(f);
  const wstr p(profileView);
  const RelativeFolders rel = RelativeFoldersOf(f);
  UserLines(f, p);
  f.p.ui.Repaint();
  f.stepBytes = 0;
  const Candidate fallback = In(f, p, rel.localAppData, u"Low\\Sun\\Java\\Deployment\\cache");
  if (const std::optional<Profile> in = EnterProfile(f, p))
    Step(f, In(f, p, rel.appData, u"\\Sun\\Java\\Deployment\\cache"), &fallback, Work::Tree,
         u"->Java cache emptied: ", &*in);
  EndOfOperation(f);
  f.PumpMessages();
}

void EmptyRecycleBin(FormState& f) {
  auto r = f.p.files.EmptyRecycleBin(kEmptyBinFlags);
  if (!r && r.error() == err::kModNotFound)
    f.p.ui.Message(u"Failed to load Shell32.dll.", MsgIcon::Error, MsgButtons::Ok);
}

uint32_t FileVersionMS(FormState& f, wview file) {
  auto block = f.p.version.VersionBlock(file);
  if (!block || block->empty()) return 0;
  auto version = f.p.version.FixedFileVersion(*block);
  return version ? uint32_t(*version >> 32) : 0;
}

wstr MegabytesText(FormState& f, uint64_t bytes) {
  constexpr uint64_t kHalf = 1ull << 19;
  uint64_t mb = bytes >> 20;
  const uint64_t rest = bytes & ((1ull << 20) - 1);
  if (rest > kHalf || (rest == kHalf && (mb & 1))) ++mb;  // halves to the even number
  const wstr digits = Bytes(mb);
  if (auto text = f.p.system.FormatNumber(digits, 2)) return *text;
  // The locale could not be read: its common separators.
  wstr grouped;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i && (digits.size() - i) % 3 == 0) grouped += u',';
    grouped += digits[i];
  }
  return grouped + u".00";
}

// ---- The commands -------------------------------------------------------------

void EmptyTempCommand(FormState& f) {
  BeginCommand(f, u"Emptying Temp folders. DO NOT INTERRUPT...", u"[EMPTYTEMP]");
  for (const wstr& profile : UserProfiles(f)) EmptyUserTemp(f, profile);
  EmptySystemTemp(f);

  std::optional<uint64_t> binBytes;
  if (FileVersionMS(f, u"shell32.dll") >= kShellWithBinQuery)
    if (auto size = f.p.files.RecycleBinSize()) binBytes = *size;
  EmptyRecycleBin(f);
  if (binBytes) {
    f.AddResult(u"RecycleBin emptied: " + Bytes(*binBytes) + u" bytes");
    f.totalBytes += *binBytes;
  } else {
    f.AddResult(u"RecycleBin emptied: shell32.dll unable to determine bytes removed.");
  }
  TotalLines(f, u"Total Files Cleaned = ");
}

void EmptyFlashCommand(FormState& f) {
  BeginCommand(f, u"Emptying Flash folders. DO NOT INTERRUPT...", u"[EMPTYFLASH]");
  for (const wstr& profile : UserProfiles(f)) EmptyUserFlash(f, profile);
  TotalLines(f, u"Total Flash Files Cleaned = ");
}

void EmptyJavaCommand(FormState& f) {
  BeginCommand(f, u"Emptying Java cache. DO NOT INTERRUPT...", u"[EMPTYJAVA]");
  for (const wstr& profile : UserProfiles(f)) EmptyUserJava(f, profile);
  TotalLines(f, u"Total Java Files Cleaned = ");
}

}  // namespace zorva
