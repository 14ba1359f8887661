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
#include "commands/cleaning.h"
#include "commands/commands.h"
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

wstr WithoutTrailingBackslash(wview path) {
  wstr s(path);
  while (s.size() > 3 && s.back() == u'\\') s.pop_back();
  return s;
}

bool Gone(FilesPort& files, wview path) {
  auto a = files.GetAttributes(path);
  return !a && (a.error() == err::kFileNotFound || a.error() == err::kPathNotFound);
}

// `field` without the first occurrence of `profile`, letter case ignored.
wstr RelativeTo(wview field, wview profile) {
  if (profile.empty()) return wstr(field);
  for (size_t at = 0; at + profile.size() <= field.size(); ++at)
    if (EqualsCI(field.substr(at, profile.size()), profile))
      return wstr(field.substr(0, at)) + wstr(field.substr(at + profile.size()));
  return wstr(field);
}

// Clears cleaningActive when a cleaning operation ends, also on an error.
struct Cleaning {
  explicit Cleaning(FormState& f) : f(f) { f.cleaningActive = true; }
  ~Cleaning() { f.cleaningActive = false; }
  FormState& f;
};

// Deletes the entries of `folder` that match `pattern` (with "*.*" its files
// only). The per-file lines are not shown while cleaning; a link's are: they
// say why it stays, or that it went as a link.
void DeleteMatches(FormState& f, wview folder, wview pattern) {
  std::vector<wstr> lines;
  (void)MoveMatchingItems(f, folder, pattern, lines, false, true, false, kNoAgeLimit, f.stepBytes);
  for (wstr& line : lines)
    if (StartsWith(line, u"Link ") || StartsWith(line, u"Item ")) f.AddResult(std::move(line));
}

// Removes a folder whose files were deleted, with what is still in it. An
// error is ignored: what cannot go stays.
void RemoveEmptied(FilesPort& files, wview folder) {
  if (files.RemoveDirectory(folder).ok() && Gone(files, folder)) return;
  if (Gone(files, folder) || TreeHoldsLink(files, folder)) return;
  (void)files.ShellOperation({ShellFunc::Delete, {wstr(folder)}, wstr(), kShellDeleteFlags});
}

// The folder a step works on: `first` when it exists, else `fallback` (when
// given). Empty when neither exists, or when the one found is a link, which
// is not emptied: its line says so.
wstr StepFolder(FormState& f, const wstr& first, const wstr* fallback) {
  FilesPort& files = f.p.files;
  wstr folder;
  if (DirectoryExists(files, first))
    folder = first;
  else if (fallback && DirectoryExists(files, *fallback))
    folder = *fallback;
  else
    return {};
  const LinkFacts link = ExamineNamedItem(files, folder);
  if (link.unknown) {
    f.AddResult(UnexaminedLine(folder));
    return {};
  }
  if (link.isLink) {
    f.AddResult(u"Link " + folder + u" not emptied: it points to " + TargetText(link) + u".");
    return {};
  }
  return folder;
}

// The step's line with stepBytes, which then moves into totalBytes.
void StepLine(FormState& f, wview text) {
  f.AddResult(wstr(text) + Bytes(f.stepBytes) + u" bytes");
  f.totalBytes += f.stepBytes;
  f.stepBytes = 0;
  f.PumpMessages();
}

enum class Work { Tree, TreeKeepingOwnFiles, SafariCache };

void Step(FormState& f, const wstr& first, const wstr* fallback, Work work, wview line) {
  const wstr folder = StepFolder(f, first, fallback);
  if (folder.empty()) return;
  switch (work) {
    case Work::Tree:
      EmptyFolderTree(f, folder, true);
      break;
    case Work::TreeKeepingOwnFiles:
      EmptyFolderTree(f, folder, false);
      break;
    case Work::SafariCache:
      DeleteMatches(f, folder, u"cache.db");
      break;
  }
  StepLine(f, line);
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

// Whether the profile's folders are cleaned: a profile entry that is a link
// (such as "Default User" or "All Users") is not entered; its line says so.
bool EnterProfile(FormState& f, const wstr& profile) {
  const LinkFacts link = ExamineNamedItem(f.p.files, profile);
  if (link.unknown) {
    f.AddResult(UnexaminedLine(profile));
    return false;
  }
  if (link.isLink) {
    f.AddResult(u"Link " + profile + u" not entered: it points to " + TargetText(link) + u".");
    return false;
  }
  return true;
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

void EmptyFolderTree(FormState& f, wview folder, bool ownFiles) {
  FilesPort& files = f.p.files;
  std::vector<SubfolderEntry> list;
  ListSubfolderEntries(files, folder, list, true);
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    f.PumpMessages();
    const wstr sub = WithoutTrailingBackslash(it->path);
    if (it->isLink) {
      f.AddResult(HandleLink(f, sub, ExamineItem(files, sub, true), true));
      continue;
    }
    DeleteMatches(f, sub, u"*.*");
    RemoveEmptied(files, sub);
  }
  list.clear();
  if (ownFiles) DeleteMatches(f, folder, u"*.*");
}

RelativeFolders RelativeFoldersOf(const FormState& f) {
  RelativeFolders r;
  r.localSettings = RelativeTo(f.localAppDataParent, f.userProfileDir);
  r.appData = RelativeTo(f.appDataDir, f.userProfileDir);
  r.localAppData = RelativeTo(f.localAppDataDir, f.userProfileDir);
  r.cache = f.ieCacheDir.empty() ? wstr() : RelativeTo(f.ieCacheDir, f.userProfileDir);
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
  if (!EnterProfile(f, p)) {
    EndOfOperation(f);
    f.PumpMessages();
    return;
  }

  const wstr tempFallback = p + rel.localAppData + u"\\Temp";
  Step(f, p + rel.localSettings + u"\\Temp", &tempFallback, Work::Tree, u"->Temp folder emptied: ");
  if (rel.cache.empty())
    f.AddResult(u"-> No Temporary Internet Files cache folder defined!");
  else
    Step(f, p + rel.cache, nullptr, Work::Tree, u"->Temporary Internet Files folder emptied: ");
  // relLocalAppData ends in "Local": without a backslash the fallback names LocalLow.
  const wstr javaFallback = p + rel.localAppData + u"Low\\Sun\\Java\\Deployment\\cache";
  Step(f, p + rel.appData + u"\\Sun\\Java\\Deployment\\cache", &javaFallback, Work::Tree, u"->Java cache emptied: ");
  Step(f, p + rel.localAppData + u"\\Mozilla\\Firefox\\Profiles", nullptr, Work::TreeKeepingOwnFiles,
       u"->FireFox cache emptied: ");
  Step(f, p + rel.localAppData + u"\\Google\\Chrome\\User Data\\Default\\Cache", nullptr, Work::Tree,
       u"->Google Chrome cache emptied: ");
  Step(f, p + rel.localAppData + u"\\Apple Computer\\Safari", nullptr, Work::SafariCache,
       u"->Apple Safari cache emptied: ");
  const wstr operaFallback = p + rel.localAppData + u"\\Opera\\Opera\\cache";
  Step(f, p + rel.localAppData + u"\\Opera\\Opera\\Profile", &operaFallback, Work::Tree, u"->Opera cache emptied: ");
  Step(f, p + rel.appData + u"\\Macromedia\\Flash Player", nullptr, Work::TreeKeepingOwnFiles,
       u"->Flash cache emptied: ");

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
  };
  const TreePlace treePlaces[] = {
      {f.windowsDir + u"\\temp", true, u"Windows Temp folder emptied: "},
      {f.systemTempDir, !f.systemTempDir.empty(), u"Session Manager Temp folder emptied: "},
      {f.systemTmpDir, !f.systemTmpDir.empty(), u"Session Manager Tmp folder emptied: "},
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
  for (const TreePlace& t : treePlaces)
    if (t.when) Step(f, t.folder, nullptr, Work::Tree, t.line);

  EndOfOperation(f);
}

void EmptyUserFlash(FormState& f, wview profileView) {
  Cleaning cleaning(f);
  const wstr p(profileView);
  UserLines(f, p);
  f.p.ui.Repaint();
  f.stepBytes = 0;
  if (EnterProfile(f, p))
    Step(f, p + RelativeFoldersOf(f).appData + u"\\Macromedia\\Flash Player", nullptr, Work::TreeKeepingOwnFiles,
       u"->Flash cache emptied: ");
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
  const wstr fallback = p + rel.localAppData + u"Low\\Sun\\Java\\Deployment\\cache";
  if (EnterProfile(f, p))
    Step(f, p + rel.appData + u"\\Sun\\Java\\Deployment\\cache", &fallback, Work::Tree, u"->Java cache emptied: ");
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
