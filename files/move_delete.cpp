#include "files/move_delete.h"


#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <set>

#include "state/form_state.h"
#include "backup/run_folder.h"
#include "backup/undo_hooks.h"
#include "files/links.h"
#include "files/uFileUtils.h"
#include "fixrun/reboot_book.h"
#include "lists/protection_lists.h"
#include "platform/access_forcing.h"

namespace zorva {
namespace {

// FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOCONFIRMMKDIR | FOF_NOERRORUI, and
// the same without FOF_NOCONFIRMMKDIR for deletes. No undo: deletes are final.
constexpr uint16_t kShellMoveFlags = 0x614;
constexpr uint16_t kShellDeleteFlags = 0x414;

constexpr int kProgressMax = 100;

// Whether nothing is at `path` any more. Only "not found" counts: a look-up
// that fails otherwise leaves the item present, so that no line ever claims
// an item gone that may still be there.
bool Gone(FilesPort& files, wview path) {
  auto a = files.GetAttributes(path);
  return !a && (a.error() == err::kFileNotFound || a.error() == err::kPathNotFound);
}

bool IsLink(FilesPort& files, wview path) {
  auto a = files.GetAttributes(path);
  return a && (*a & fattr::kReparsePoint);
}

wstr WithoutTrailingBackslash(wview path) {
  wstr s(path);
  while (s.size() > 3 && s.back() == u'\\') s.pop_back();
  return s;
}

wstr Join(wview folder, wview name) { return IncludeTrailingBackslash(folder) + wstr(name); }

// The place in the run folder for an item: its mirror place, or a numbered
// one beside it when that is taken, so that nothing stored is ever replaced
// (a folder moved onto a taken place would be merged into it). A run folder
// is new for each run and only this run fills it: a file's place is looked
// up only where this run filled it or a folder above it, so that thousands
// of moves cost no look-up each. A folder's place is always looked up (it
// may hold what earlier moves put below it), and so is every place in the
// report after a reboot, which adds to an earlier run's folder.
wstr FreePlace(FormState& form, const wstr& place, bool isFolder) {
  FilesPort& files = form.p.files;
  // A look-up that fails for another reason than "not there" leaves the
  // mirror place in doubt: a numbered place is taken, and of those only one
  // that answers is in the way (so a look-up that always fails ends at once).
  bool numbered = false;
  auto taken = [&](const wstr& candidate) {
    if (numbered) return files.GetAttributes(candidate).ok();
    numbered = true;
    if (!isFolder && !form.postRebootReport) {
      wstr up = Upper(candidate);
      for (;;) {
        if (form.storedPlaces.count(up)) break;
        const size_t cut = up.rfind(u'\\');
        if (cut == wstr::npos || cut <= form.runFolder.size()) return false;
        up.resize(cut);
      }
    }
    return !Gone(files, candidate);
  };
  wstr free = taken(place) ? NumberedPlace(place, isFolder, taken) : place;
  form.storedPlaces.insert(Upper(free));
  return free;
}

// The end of a move's line when the item got a numbered place.
wstr KeptBeside(wview name) {
  return u" Kept in the run folder as " + wstr(name) + u", beside an earlier item of the same name.";
}

bool SameDrive(wview a, wview b) { return a.size() >= 2 && b.size() >= 2 && EqualsCI(a.substr(0, 2), b.substr(0, 2)); }

// Every entry of a search, collected before anything is changed: the handle
// is closed before the entries are worked on (and before any recursion), and
// removing entries cannot disturb the enumeration.
// `complete`, when given, tells whether the search listed everything (found
// nothing, or ran to its end) rather than stopping on an error.
std::vector<FindData> Search(FilesPort& files, wview pattern, bool* complete = nullptr) {
  std::vector<FindData> entries;
  FindData d;
  auto first = files.FindFirst(pattern, d);
  if (!first) {
    if (complete) *complete = first.error() == err::kFileNotFound || first.error() == err::kPathNotFound;
    return entries;
  }
  FindHandle h(&files, *first);
  Status next;
  do entries.push_back(std::move(d));
  while ((next = files.FindNext(h.get(), d)).ok());
  if (complete) *complete = next.code == err::kNoMoreFiles;
  return entries;
}

bool IsDots(wview name) { return name == u"." || name == u".."; }

// An item that could not be examined: it may be a link, so it is not acted on.
LinkFacts UnknownItem() {
  LinkFacts f;
  f.unknown = true;
  return f;
}

// Links met while a folder tree is worked on. A link that calls can reach is
// handled at once; one they cannot reach gets its line after the whole tree,
// by where it is then: its folder's rename may have carried it along, as a
// link, into the run folder.
struct TreeLinks {
  FormState& form;
  std::vector<wstr>& lines;
  bool deleteIt;
  struct Later {
    size_t line;
    wstr path;
    LinkFacts facts;
  };
  std::vector<Later> later;
  std::set<wstr> met;  // upper-cased paths that have their line

  void Meet(const wstr& path, const LinkFacts& facts) {
    if (!met.insert(Upper(path)).second) return;
    if (!deleteIt && (facts.unknown || !facts.reachable)) {
      later.push_back({lines.size(), path, facts});
      lines.emplace_back();
      return;
    }
    lines.push_back(HandleLink(form, path, facts, deleteIt));
  }
  void Finish() {
    for (const Later& l : later) lines[l.line] = LinkLineAfterward(form, l.path, l.facts);
  }
};

// ---- Shell operations and their cheaper equals --------------------------

// SHFileOperationW on one item. Wine answers 0 for some moves and deletes that
// failed: an operation succeeds only when its return is 0 and the source is gone.
// The target folder must exist: given a destination that does not, the shell
// takes it as the item's new name and would put a folder's content, or a file
// under the folder's name, in the wrong place.
bool ShellMove(FilesPort& files, wview item, wview targetFolder) {
  if (!DirectoryExists(files, targetFolder)) return false;
  ShellOpResult r = files.ShellOperation({ShellFunc::Move, {wstr(item)}, wstr(targetFolder), kShellMoveFlags});
  return r.code == 0 && Gone(files, item);
}

bool ShellDelete(FilesPort& files, wview item) {
  ShellOpResult r = files.ShellOperation({ShellFunc::Delete, {wstr(item)}, wstr(), kShellDeleteFlags});
  return r.code == 0 && Gone(files, item);
}

// One attempt at deleting a file. DeleteFileW does for a single file what the
// shell's delete does, at a fraction of its cost; where it refuses (a
// read-only file, for one), the shell's delete is tried as well. With
// `verify` clear, DeleteFileW's success is taken on its word and the caller
// checks later (see MoveMatchingItems).
bool TryDeleteFile(FilesPort& files, wview path, bool verify) {
  if (files.DeleteFile(path).ok() && (!verify || Gone(files, path))) return true;
  return ShellDelete(files, path);
}

// One attempt at moving a file into targetFolder. MoveFileExW, replacing a
// file of that name and copying across drives, does for a single file what
// the shell's move does, at an eighth of its cost under Wine; where it
// refuses, the shell's move is tried as well. `verify` as above.
bool TryMoveFile(FilesPort& files, wview path, wview targetFolder, wview name, bool verify) {
  const uint32_t flags = movefile::kReplaceExisting | movefile::kCopyAllowed;
  if (files.MoveFileEx(path, Join(targetFolder, name), flags).ok() && (!verify || Gone(files, path))) return true;
  // The shell's move keeps the item's own name: under a numbered name it
  // would replace the earlier item.
  if (!EqualsCI(ExtractFileName(path), name)) return false;
  return ShellMove(files, path, targetFolder);
}

// One attempt at removing a folder (never a link) whose files are already
// gone. RemoveDirectoryW does that as the shell would; the shell's delete is
// the fallback for what remained inside, but never for a tree that holds a
// link, which the shell would walk through (under Wine it deletes what a
// link leads to).
// A folder counts as deleted when it is no longer there, whatever the calls
// answered (a folder that was already gone is deleted too).
bool TryRemoveFolder(FilesPort& files, wview folder) {
  if (files.RemoveDirectory(folder).ok() && Gone(files, folder)) return true;
  if (!TreeHoldsLink(files, folder))
    (void)files.ShellOperation({ShellFunc::Delete, {wstr(folder)}, wstr(), kShellDeleteFlags});
  return Gone(files, folder);
}

// Moves a folder to `dest` (its new full path) with kernel32 calls, as the
// shell's move would: a rename when nothing is at dest on the same drive;
// otherwise item by item into the folder at dest (made when missing), merging
// into what is there and replacing files of the same name, and the emptied
// folder removed. Wine's SHFileOperationW does not merge: it answers 0 and
// moves nothing. `folder` is never a link: a rename of it carries the links
// inside along as links. Item by item, every link (a folder's, or a file's
// that Wine lists as a plain file) goes to `links` instead of to a call that
// could reach what it leads to. folderFinal: where `folder` was checked to
// be (FolderStanding); each subfolder met item by item is checked against
// it + its name before it is entered. Folders nested in folders are walked
// with a stack of our own, not with calls: any depth Windows allows. True
// when nothing is left at `folder`.
bool MoveTree(FilesPort& files, wview folder, wview dest, const wstr& folderFinal, TreeLinks& links) {
  if (Gone(files, folder)) return false;  // nothing to move is no move
  if (SameDrive(folder, dest) && Gone(files, dest)) {
    if (files.MoveFileEx(folder, dest, 0).ok() && Gone(files, folder)) return true;
  }
  if (!DirectoryExists(files, dest) && !files.CreateDirectory(dest).ok()) return false;
  struct Job {
    wstr from, to, final;
    bool entered;
  };
  std::vector<Job> stack{{wstr(folder), wstr(dest), folderFinal, false}};
  while (!stack.empty()) {
    if (stack.back().entered) {
      // Its items have been worked on: the emptied folder goes.
      (void)files.RemoveDirectory(stack.back().from);
      stack.pop_back();
      continue;
    }
    stack.back().entered = true;
    const Job job = stack.back();
    for (const FindData& e : Search(files, Join(job.from, u"*"))) {
      if (IsDots(e.name)) continue;
      const wstr from = Join(job.from, e.name), to = Join(job.to, e.name);
      const bool listedAsLink = (e.attributes & fattr::kReparsePoint) != 0;
      if ((e.attributes & fattr::kDirectory) && !listedAsLink) {
        const wstr expected = job.final.empty() ? wstr() : Join(job.final, e.name);
        const Standing standing = FolderStanding(files, from, expected);
        if (standing == Standing::Gone) continue;
        if (standing != Standing::Same) {
          links.Meet(from, standing == Standing::Unknown ? UnknownItem() : ExamineItem(files, from, true));
          continue;
        }
        if (SameDrive(from, to) && Gone(files, to) && files.MoveFileEx(from, to, 0).ok() && Gone(files, from))
          continue;
        if (!DirectoryExists(files, to) && !files.CreateDirectory(to).ok()) continue;
        stack.push_back({from, to, expected, false});
        continue;
      }
      const LinkFacts link = ExamineItem(files, from, listedAsLink, &job.final);
      if (link.isLink || link.unknown)
        links.Meet(from, link);
      else
        (void)files.MoveFileEx(from, to, movefile::kReplaceExisting | movefile::kCopyAllowed);
    }
  }
  return Gone(files, folder);
}

// One attempt at moving a folder into targetFolder: MoveTree, which does what
// the shell's move does (on Windows; under Wine it also merges), and the
// shell's move where that left something behind, but never for a tree that
// holds a link.
bool TryMoveFolder(FilesPort& files, wview folder, const wstr& folderFinal, wview targetFolder, wview name,
                   TreeLinks& links) {
  if (MoveTree(files, folder, Join(targetFolder, name), folderFinal, links)) return true;
  if (TreeHoldsLink(files, folder)) return false;
  if (!EqualsCI(ExtractFileName(folder), name)) return false;  // the shell would keep the folder's own name
  return ShellMove(files, folder, targetFolder);
}

// ---- The ladder -----------------------------------------------------------

using Rewrite = void (*)(const Platform&, const SecObject&);
constexpr Rewrite kRewrites[] = {OpenToAdministrators, GrantAdministrators, DropDacl};

// The attempt; after a refusal the rewrites from `firstRewrite` up to
// `lastRewrite`, each followed by the attempt again. Rewrites come only after
// a refusal: most items need none, and a DACL write per item would cost more
// than the move itself. A link is never rewritten: the rewrite would open the
// file or folder it leads to. An item that stays gets its old descriptor back.
template <class Attempt>
bool Ladder(FormState& form, wview path, int firstRewrite, int lastRewrite, Attempt attempt) {
  if (attempt()) return true;
  if (IsLink(form.p.files, path)) return false;
  AccessRestore kept(form.p, FileObject(path));
  for (int i = firstRewrite; i <= lastRewrite; ++i) {
    kRewrites[i](form.p, FileObject(path));
    if (attempt()) {
      kept.Dismiss();
      return true;
    }
  }
  return false;
}

// ---- Reboot-time operations ------------------------------------------------

void ScheduleDeletion(FormState& form, wview path) {
  (void)form.p.files.MoveFileEx(path, u"", movefile::kDelayUntilReboot);
  form.rebootNeeded = true;
}

void ScheduleMove(FormState& form, wview path) {
  (void)form.p.files.MoveFileEx(path, MirrorFullPath(form.runFolder, path), movefile::kDelayUntilReboot);
  form.rebootNeeded = true;
}

bool IsModule(wview path) {
  if (path.size() < 4) return false;
  const wstr ext = Upper(path.substr(path.size() - 4));
  return ext == u".DLL" || ext == u".OCX";
}

void AdvanceProgress(FormState& form) {
  const int position = form.p.ui.Progress();
  form.p.ui.SetProgress(position >= kProgressMax ? 0 : position + 1);
}

// One file to move or delete: its first attempt, then (after a refusal) its
// climb through the rewrites and, at the top, the reboot fallback.
class FileJob {
 public:
  // A file of a search comes with its listing and its folder's final path;
  // a file named on its own (folder nullptr) is looked up.
  FileJob(FormState& form, wview path, bool deleteIt, const FindData* listed = nullptr, const wstr* folderFinal = nullptr)
      : form_(form), deleteIt_(deleteIt) {
    path_ = deleteIt ? wstr(path) : Trim(path);
    if (!deleteIt) {
      whitelisted_ = IsNoMoveProtected(form, form.overrideMode, path_);
      if (whitelisted_) return;
    }
    // With a record kept, a listed plain file goes the held way; a module to
    // be unregistered does not: the unregistering loads it, which a held
    // handle sharing no write access could refuse.
    if (folderFinal && !deleteIt && form.undo && !form.cleaningActive && !(listed->attributes & fattr::kReparsePoint) &&
        !(form.unregisterModules && IsModule(path_)) && TakeHeld(*folderFinal))
      return;
    link_ = folderFinal ? ExamineItem(form.p.files, path_, (listed->attributes & fattr::kReparsePoint) != 0, folderFinal)
                        : ExamineNamedItem(form.p.files, path_);
    // A link is moved or deleted as a link: no mirror folder made ahead, no
    // unregistering (that would reach the module it leads to). A link's
    // record is written where it is handled.
    if (!form.cleaningActive && !IsLinkItem() && deleteIt) RecordNotUndoable(form, u"File deleted: " + path_);
    if (IsLinkItem() || deleteIt) return;
    target_ = MirrorTarget(form.p.files, form.runFolder, path_);
    name_ = ExtractFileName(FreePlace(form, Join(target_, MirrorPath(path_).name), false));
    RecordFileMove(form, path_, Join(target_, name_));
    if (form.unregisterModules && IsModule(path_)) {
      // A module is opened before it is loaded, as the unregistering needs to
      // read it; its climb then starts at the second rewrite. Its old
      // descriptor goes back if it stays.
      kept_ = std::make_unique<AccessRestore>(form.p, FileObject(path_));
      OpenToAdministrators(form.p, FileObject(path_));
      firstRewrite_ = 1;
      UnregisterModule(form, path_);
    }
  }

  const wstr& path() const { return path_; }
  // A link, or an item that could not be examined and may be one: LinkLine
  // is its whole handling.
  bool IsLinkItem() const { return link_.isLink || link_.unknown; }
  wstr LinkLine() { return HandleLink(form_, path_, link_, deleteIt_); }
  // The whitelisted line, when the no-move list refuses the move.
  std::optional<wstr> Refusal() const {
    if (!whitelisted_) return std::nullopt;
    return u"Item " + path_ + u" is whitelisted and cannot be moved.";
  }
  bool Attempt(bool verify) {
    bool done = false;
    if (heldMoved_) {
      heldMoved_ = false;  // a later attempt is a new one
      done = !verify || Gone(form_.p.files, path_);
    }
    if (!done)
      done = deleteIt_ ? TryDeleteFile(form_.p.files, path_, verify)
                       : TryMoveFile(form_.p.files, path_, target_, name_, verify);
    // In the store it keeps no list that lets its old owner write.
    if (done && !deleteIt_) SecureStoredItem(form_.p, Join(target_, name_), false);
    return done;
  }
  wstr Success() const {
    if (deleteIt_) return path_ + u" deleted successfully.";
    const bool numbered = !EqualsCI(name_, MirrorPath(path_).name);
    return path_ + u" moved successfully." + (numbered ? KeptBeside(name_) : wstr());
  }

  // After the first attempt failed: each rewrite with a new attempt, then the
  // fallback. Returns the item's line.
  wstr Climb() {
    if (deleteIt_) {
      wstr line = u"Unknown error moving file " + path_;
      try {
        if (ClimbRewrites()) return Success();
        line = u"File delete failed. " + path_ + u" scheduled to be deleted on reboot.";
        const bool indexDat = Upper(path_).find(u"INDEX.DAT") != wstr::npos;
        if (form_.cleanupMode || form_.postRebootReport || indexDat) {
          ScheduleDeletion(form_, path_);
          // The book then only arranges the report: the system deletes the file.
          if (indexDat) RecordForReboot(form_, u"");
        } else if (!form_.postRebootMode) {
          RecordForReboot(form_, path_);
        }
      } catch (const std::exception&) {
      }
      return line;
    }
    try {
      if (ClimbRewrites()) return Success();
      const wstr line = u"File move failed. " + path_ + u" scheduled to be moved on reboot.";
      if (form_.cleanupMode)
        ScheduleDeletion(form_, path_);
      else if (form_.postRebootReport)
        ScheduleMove(form_, path_);
      else if (!form_.postRebootMode)
        RecordForReboot(form_, path_);
      return line;
    } catch (const std::exception&) {
      return u"Unable to move file " + path_ + u".";
    }
  }

  // The whole item, each attempt checked at once.
  wstr Run() {
    if (auto refused = Refusal()) return *refused;
    if (IsLinkItem()) return LinkLine();
    try {
      if (Attempt(true)) return Success();
    } catch (const std::exception&) {
      return deleteIt_ ? u"Unknown error moving file " + path_ : u"Unable to move file " + path_ + u".";
    }
    return Climb();
  }

 private:
  // The way with a record: one handle on the file, held so that no writer
  // gets in, serves the link look (the test ExamineItem makes), the hash of
  // the bytes that move and the first attempt, a rename through it. Under
  // Wine each open, final path, rename and close is a wait on the wineserver;
  // reading an open file is not. False, with nothing changed, where the handle
  // cannot serve (it does not open, or shows a link, or cannot be read): the
  // usual way then takes the file from the start. A refused rename is left
  // to the usual attempts and ladder, after the handle is closed.
  bool TakeHeld(const wstr& folderFinal) {
    FilesPort& files = form_.p.files;
    if (folderFinal.empty()) return false;
    auto opened = files.OpenToMove(path_);
    if (!opened) return false;
    FileHandle held(&files, *opened);
    auto info = files.HeldInfo(held.get());
    if (!info || (info->attributes & (fattr::kReparsePoint | fattr::kDirectory))) return false;
    // Wine opens a link to a file as that file: its final path is elsewhere.
    if (!info->finalPath.empty() && !EqualsCI(info->finalPath, Join(folderFinal, ExtractFileName(path_)))) return false;
    const std::string sha = HandleSha256(files, held.get());
    if (sha.empty()) return false;
    target_ = MirrorTarget(form_.p.files, form_.runFolder, path_);
    name_ = ExtractFileName(FreePlace(form_, Join(target_, MirrorPath(path_).name), false));
    const wstr dest = Join(target_, name_);
    RecordFileMove(form_, path_, dest, sha);
    // Across drives a rename cannot go: the copying move does.
    heldMoved_ = SameDrive(path_, dest) && files.RenameHeld(held.get(), dest, true).ok();
    return true;
  }

  // A file that stays (refused to the end, or left for the reboot) gets its
  // old descriptor back at once; one that went lets it go.
  bool ClimbRewrites() {
    if (IsLink(form_.p.files, path_)) return false;  // a rewrite would reach what the link leads to
    if (!kept_) kept_ = std::make_unique<AccessRestore>(form_.p, FileObject(path_));
    for (int i = firstRewrite_; i <= 2; ++i) {
      kRewrites[i](form_.p, FileObject(path_));
      if (Attempt(true)) {
        kept_->Dismiss();
        return true;
      }
    }
    kept_->Restore();
    return false;
  }

  FormState& form_;
  bool deleteIt_;
  wstr path_, target_, name_;
  bool whitelisted_ = false;
  LinkFacts link_;
  int firstRewrite_ = 0;
  // The descriptor before the first rewrite; a unique_ptr, as jobs move.
  std::unique_ptr<AccessRestore> kept_;
  bool heldMoved_ = false;  // the held way's rename went through: the first attempt
};

// folderFinal: where the folder was when listed; checked right before its
// first file goes (or, with none, before it is removed). A folder found
// elsewhere is left with its link's line.
void DeleteOneFolder(FormState& form, const wstr& folder, const wstr& folderFinal, uint64_t& byteCount,
                     std::vector<wstr>& lines) {
  try {
    bool refused = false;
    MoveMatchingItemsIn(form, folder, folderFinal, u"*.*", lines, true, byteCount, &refused);
    if (refused) return;
    if (Ladder(form, folder, 0, 0, [&] { return TryRemoveFolder(form.p.files, folder); })) {
      lines.push_back(folder + u" folder deleted successfully.");
      return;
    }
    lines.push_back(u"Folder delete  failed. " + folder + u" scheduled to be deleted on reboot.");
    if (form.cleanupMode || form.postRebootReport)
      ScheduleDeletion(form, folder);
    else if (!form.postRebootMode)
      RecordForReboot(form, folder);
  } catch (const std::exception&) {
    lines.push_back(u"Unable to delete folder " + folder + u".");
  }
}

void MoveOneFolder(FormState& form, const wstr& folder, const wstr& folderFinal, std::vector<wstr>& lines,
                   TreeLinks& links) {
  try {
    const wstr target = MirrorTarget(form.p.files, form.runFolder, folder, form.mirrorRedirect);
    const wstr name = ExtractFileName(MirrorFullPath(form.runFolder, folder, form.mirrorRedirect));
    if (Ladder(form, folder, 0, 0,
               [&] { return TryMoveFolder(form.p.files, folder, folderFinal, target, name, links); })) {
      // A folder moved whole keeps its own lists: the store's replace them.
      SecureStoredItem(form.p, JoinPath(target, name), true);
      const bool numbered = !EqualsCI(name, MirrorPath(folder).name);
      lines.push_back(folder + u" folder moved successfully." + (numbered ? KeptBeside(name) : wstr()));
      return;
    }
    lines.push_back(u"Folder move failed. " + folder + u" scheduled to be moved on reboot.");
    if (form.cleanupMode)
      ScheduleDeletion(form, folder);
    else if (form.postRebootReport)
      ScheduleMove(form, folder);
    else if (!form.postRebootMode)
      RecordForReboot(form, folder);
  } catch (const std::exception&) {
    lines.push_back(u"Unable to move folder " + folder + u".");
  }
}

// A file whose first attempt was taken on the word of DeleteFileW or MoveFileExW.
struct Trusted {
  size_t line;  // its line in `lines`
  wstr name;
  FileJob job;
};

// Checks the trusted first attempts of one folder with one search instead of
// one look-up per file: under Wine, looking up a name that is gone reads the
// whole folder (names are matched without regard to case), which made every
// file cost as much as the folder is long. What is still there was refused
// after all (Wine answers success for some refusals; a move across drives
// leaves its source when the source cannot be deleted): it climbs its ladder
// and its line is replaced. Where the search cannot list the folder, each file
// is looked up on its own.
void CheckTrusted(FormState& form, wview pattern, std::vector<Trusted>& trusted, std::vector<wstr>& lines) {
  if (trusted.empty()) return;
  bool complete = false;
  std::set<wstr> present;
  for (const FindData& e : Search(form.p.files, pattern, &complete)) present.insert(Upper(e.name));
  for (Trusted& t : trusted) {
    const bool still = complete ? present.count(Upper(t.name)) != 0 : !Gone(form.p.files, t.job.path());
    if (still) lines[t.line] = t.job.Climb();
  }
}

bool IsToolFolder(wview name) {
  const wstr up = Upper(name);
  return up == u"_QUELB" || up == u"_ZORVA" || up == u"_PEXIN";
}

}  // namespace

// ---- Operations of the main form -------------------------------------------

void MoveFileAndReport(FormState& form, wview path, bool deleteIt) { form.AddResult(MoveFileItem(form, path, deleteIt)); }

void MoveFolderAndReport(FormState& form, wview path, bool deleteIt) {
  std::vector<wstr> lines;
  MoveFolderItem(form, path, deleteIt, form.stepBytes, false, lines);
  for (auto& line : lines) form.AddResult(std::move(line));
}

bool MoveMatchesAndReport(FormState& form, wview folder, wview pattern, bool skipToolFolders, bool deleteIt,
                          bool recursive, int maxAgeDays) {
  std::vector<wstr> lines;
  const bool found =
      MoveMatchingItems(form, folder, pattern, lines, skipToolFolders, deleteIt, recursive, maxAgeDays, form.stepBytes);
  if (!form.cleaningActive)
    for (auto& line : lines) form.AddResult(std::move(line));
  return found;
}

// ---- Routines -----------------------------------------------------------------

wstr MoveFileItem(FormState& form, wview path, bool deleteIt) { return FileJob(form, path, deleteIt).Run(); }

namespace {

void FolderItem(FormState& form, wview path, bool deleteIt, uint64_t& byteCount, bool skipToolFolders,
                std::vector<wstr>& lines, const wstr* expectedFinal);

// The walk of MoveMatchingItems. topFinal: the top folder's final path,
// already checked by the caller (topChecked) or to be checked here before
// anything in it is touched; nullptr: the top folder is the one the line
// names, its final path taken as it is. Subfolders are walked with a stack
// of our own, each checked against its parent's final path + its name.
// refusedTop, when given, tells whether the top folder was left alone (it was
// checked at the end when nothing in it was touched).
bool MatchItems(FormState& form, wview folder, wview pattern, std::vector<wstr>& lines, bool skipToolFolders,
                bool deleteIt, bool recursive, int maxAgeDays, uint64_t& byteCount, const wstr* topFinal,
                bool topChecked, bool* refusedTop = nullptr) {
  FilesPort& files = form.p.files;
  const bool foldersOnly = EndsWith(pattern, u".");
  const bool skipFolders = EndsWith(pattern, u"*.*");
  const wstr search = foldersOnly ? wstr(pattern) + u"*" : wstr(pattern);
  const int64_t oldest =
      maxAgeDays >= 0 ? SecondsOf(form.p.system.Now()) - int64_t(maxAgeDays) * 86400 : 0;

  struct Pending {
    wstr dir;                       // with a trailing backslash
    std::optional<wstr> expected;   // where it was when listed
    bool checked;                   // expected was checked by the caller
    bool skipTools;
  };
  std::vector<Pending> stack;
  stack.push_back({IncludeTrailingBackslash(folder), topFinal ? std::optional<wstr>(*topFinal) : std::nullopt,
                   topChecked, skipToolFolders});
  while (!stack.empty()) {
    const Pending cur = std::move(stack.back());
    stack.pop_back();
    const wstr& dir = cur.dir;
    const wstr self = WithoutTrailingBackslash(dir);
    form.p.ui.SetProgress(0);
    form.PumpMessages();

    // The folder's final path, settled before the first item in it is
    // touched: a folder that no longer ends where it was listed is left
    // alone, with its link's line, and not entered.
    std::optional<wstr> folderFinal;
    if (cur.checked) folderFinal = cur.expected;
    bool refused = false;
    auto ready = [&]() -> bool {
      if (folderFinal || refused) return !refused;
      if (!cur.expected) {
        folderFinal = FinalPathOf(files, self);
        return true;
      }
      switch (FolderStanding(files, self, *cur.expected)) {
        case Standing::Same:
        case Standing::Gone:
          folderFinal = *cur.expected;
          return true;
        case Standing::Elsewhere:
          lines.push_back(HandleLink(form, self, ExamineItem(files, self, true), deleteIt));
          break;
        case Standing::Unknown:
          lines.push_back(UnexaminedLine(self));
          break;
      }
      refused = true;
      return false;
    };

    std::vector<Trusted> trusted;
    for (const FindData& entry : Search(files, dir + search)) {
      if (IsDots(entry.name)) continue;
      if (form.unicodeNamesOnly) {
        bool lossy = false;
        const std::string ansi = form.p.system.WideToAnsi(entry.name, &lossy);
        if (!lossy && ansi.find('?') == std::string::npos) continue;  // the code page can hold the name
      }
      if (maxAgeDays >= 0 && oldest > SecondsOf(LocalTimeOfFileTime(form, entry.lastWriteTime))) continue;
      if (entry.attributes & fattr::kDirectory) {
        if (skipFolders) continue;
        if (!ready()) break;
        form.itemFound = true;
        const wstr expected = folderFinal->empty() ? wstr() : Join(*folderFinal, entry.name);
        FolderItem(form, dir + entry.name, deleteIt, byteCount, cur.skipTools, lines, &expected);
      } else {
        if (foldersOnly) continue;
        if (!ready()) break;
        form.itemFound = true;
        AdvanceProgress(form);
        form.PumpMessages();
        FileJob job(form, dir + entry.name, deleteIt, &entry, &*folderFinal);
        if (auto refusal = job.Refusal()) {
          lines.push_back(*refusal);
          continue;
        }
        if (job.IsLinkItem()) {
          lines.push_back(job.LinkLine());
          continue;
        }
        byteCount += entry.size;
        bool done = false;
        try {
          done = job.Attempt(false);
        } catch (const std::exception&) {
          lines.push_back(deleteIt ? u"Unknown error moving file " + job.path()
                                   : u"Unable to move file " + job.path() + u".");
          continue;
        }
        if (!done) {
          lines.push_back(job.Climb());
          continue;
        }
        lines.push_back(job.Success());
        trusted.push_back({lines.size() - 1, entry.name, std::move(job)});
      }
    }
    CheckTrusted(form, dir + search, trusted, lines);
    if (refusedTop && !recursive) *refusedTop = !ready();

    if (recursive && ready()) {
      std::vector<wstr> names;
      for (const FindData& entry : Search(files, dir + u"*")) {
        if (!(entry.attributes & fattr::kDirectory) || IsDots(entry.name)) continue;
        if (entry.attributes & fattr::kReparsePoint) continue;  // never walk through a link
        if (cur.skipTools && IsToolFolder(entry.name)) continue;
        names.push_back(entry.name);
      }
      std::sort(names.begin(), names.end(), [](const wstr& a, const wstr& b) { return Upper(a) < Upper(b); });
      // Pushed last name first: the first is worked on next, whole, before the second.
      for (auto it = names.rbegin(); it != names.rend(); ++it)
        stack.push_back({dir + *it + u"\\", folderFinal->empty() ? wstr() : Join(*folderFinal, *it), false, false});
    }

    form.p.ui.SetProgress(0);
    form.PumpMessages();
  }
  return form.itemFound;
}

// MoveFolderItem; expectedFinal: where the folder was when its parent was
// listed (nullptr: a folder a line names, taken where it is now).
void FolderItem(FormState& form, wview path, bool deleteIt, uint64_t& byteCount, bool skipToolFolders,
                std::vector<wstr>& lines, const wstr* expectedFinal) {
  if (IsNoMoveProtected(form, form.overrideMode, path)) {
    lines.push_back(u"Item " + wstr(path) + u" is whitelisted and cannot be moved.");
    return;
  }
  const wstr root = WithoutTrailingBackslash(path);
  FilesPort& files = form.p.files;
  if (IsLink(files, root)) {
    lines.push_back(HandleLink(form, root, ExamineNamedItem(files, root), deleteIt));
    return;
  }
  // Where the tree is: every folder of it is checked against this, by its
  // final path, right before it is worked on.
  const wstr base = expectedFinal ? *expectedFinal : FinalPathOf(files, root);
  if (expectedFinal) {
    const Standing standing = FolderStanding(files, root, base);
    if (standing == Standing::Elsewhere || standing == Standing::Unknown) {
      lines.push_back(standing == Standing::Unknown ? UnexaminedLine(root)
                                                    : HandleLink(form, root, ExamineItem(files, root, true), deleteIt));
      return;
    }
  }
  // A tree whose place in the run folder is taken goes to a numbered place,
  // all of it: the record and every move below follow the redirection.
  struct Redirected {
    FormState& form;
    ~Redirected() { form.mirrorRedirect = {}; }
  } redirected{form};
  if (!deleteIt) {
    // The report after a reboot adds what waited to the folder's place,
    // where the run put the rest of it.
    const wstr natural = MirrorFullPath(form.runFolder, root);
    const wstr place = form.postRebootReport ? natural : FreePlace(form, natural, true);
    if (place != natural) form.mirrorRedirect = {root, place};
    RecordFolderTree(form, root);
  } else if (!form.cleaningActive) {
    RecordNotUndoable(form, u"Folder deleted: " + root);
  }
  FolderTree tree;
  ListFolderTree(files, root, tree);
  TreeLinks links{form, lines, deleteIt, {}, {}};
  auto work = [&](const wstr& folder, const wstr& expected) {
    if (deleteIt) {
      DeleteOneFolder(form, folder, expected, byteCount, lines);  // checks it itself, after its pump
      return;
    }
    const Standing standing = FolderStanding(files, folder, expected);
    if (standing == Standing::Elsewhere || standing == Standing::Unknown) {
      links.Meet(folder, standing == Standing::Unknown ? UnknownItem() : ExamineItem(files, folder, true));
      return;
    }
    MoveOneFolder(form, folder, expected, lines, links);
  };
  // Deepest first: each subfolder goes on its own, its parent is merged on top.
  for (size_t i = tree.entries.size(); i-- > 0;) {
    const wstr folder = tree.PathOf(i, root);
    if (tree.entries[i].isLink)
      links.Meet(folder, ExamineItem(files, folder, true));
    else
      work(folder, base.empty() ? wstr() : tree.PathOf(i, base));
  }
  work(root, base);
  links.Finish();
}

}  // namespace

void MoveFolderItem(FormState& form, wview path, bool deleteIt, uint64_t& byteCount, bool skipToolFolders,
                    std::vector<wstr>& lines) {
  FolderItem(form, path, deleteIt, byteCount, skipToolFolders, lines, nullptr);
}

bool MoveMatchingItems(FormState& form, wview folder, wview pattern, std::vector<wstr>& lines, bool skipToolFolders,
                       bool deleteIt, bool recursive, int maxAgeDays, uint64_t& byteCount) {
  return MatchItems(form, folder, pattern, lines, skipToolFolders, deleteIt, recursive, maxAgeDays, byteCount,
                    nullptr, false);
}

bool MoveMatchingItemsIn(FormState& form, wview folder, wview expectedFinal, wview pattern, std::vector<wstr>& lines,
                         bool deleteIt, uint64_t& byteCount, bool* refused) {
  const wstr expected(expectedFinal);
  bool left = false;
  const bool found =
      MatchItems(form, folder, pattern, lines, false, deleteIt, false, kNoAgeLimit, byteCount, &expected, false, &left);
  if (refused) *refused = left;
  return found;
}

Standing FolderStanding(FilesPort& files, wview folder, wview expectedFinal) {
  auto final = files.FinalPath(folder, true);
  if (!final) {
    if (final.error() == err::kFileNotFound || final.error() == err::kPathNotFound) return Standing::Gone;
    return Standing::Unknown;
  }
  if (final->empty()) return Standing::Same;  // the system cannot say: the listing stands
  if (expectedFinal.empty()) return Standing::Unknown;
  return EqualsCI(*final, expectedFinal) ? Standing::Same : Standing::Elsewhere;
}

wstr FolderTree::PathOf(size_t i, wview top) const {
  std::vector<const wstr*> names;
  for (size_t at = i; at != kTop; at = entries[at].parent) names.push_back(&entries[at].name);
  wstr path = WithoutTrailingBackslash(top);
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    if (path.empty() || path.back() != u'\\') path += u'\\';
    path += **it;
  }
  return path;
}

void ListFolderTree(FilesPort& files, wview folder, FolderTree& tree) {
  // Pre-order without calls: a folder's subfolders are listed when it is
  // reached and stacked last first, so that the first is taken next, whole.
  struct Found {
    size_t parent;
    wstr name;
    bool isLink;
  };
  std::vector<Found> stack;
  auto list = [&](size_t at) {
    const wstr dir = at == FolderTree::kTop ? WithoutTrailingBackslash(folder) : tree.PathOf(at, folder);
    const size_t mark = stack.size();
    for (FindData& entry : Search(files, Join(dir, u"*"))) {
      if (!(entry.attributes & fattr::kDirectory) || IsDots(entry.name)) continue;
      stack.push_back({at, std::move(entry.name), (entry.attributes & fattr::kReparsePoint) != 0});
    }
    std::reverse(stack.begin() + mark, stack.end());
  };
  list(FolderTree::kTop);
  while (!stack.empty()) {
    Found f = std::move(stack.back());
    stack.pop_back();
    tree.entries.push_back({f.parent, std::move(f.name), f.isLink});
    if (!f.isLink) list(tree.entries.size() - 1);  // a link is listed, never entered
  }
}

void ListSubfolderEntries(FilesPort& files, wview folder, std::vector<SubfolderEntry>& list, bool recursive) {
  const wstr dir = IncludeTrailingBackslash(folder);
  if (!recursive) {
    for (const FindData& entry : Search(files, dir + u"*")) {
      if (!(entry.attributes & fattr::kDirectory) || IsDots(entry.name)) continue;
      list.push_back({dir + entry.name + u"\\", (entry.attributes & fattr::kReparsePoint) != 0});
    }
    return;
  }
  FolderTree tree;
  ListFolderTree(files, folder, tree);
  for (size_t i = 0; i < tree.entries.size(); ++i)
    list.push_back({tree.PathOf(i, folder) + u"\\", tree.entries[i].isLink});
}

void ListSubfolders(FormState& form, wview folder, std::vector<wstr>& list, bool recursive) {
  std::vector<SubfolderEntry> entries;
  ListSubfolderEntries(form.p.files, folder, entries, recursive);
  for (auto& e : entries) list.push_back(std::move(e.path));
}

void UnregisterModule(FormState& form, wview path) {
  switch (form.p.system.UnregisterModule(path)) {
    case UnregisterResult::Done:
      break;
    case UnregisterResult::LoadFailed:
      form.AddResult(u"LoadLibrary failed for " + wstr(path));
      break;
    case UnregisterResult::NoEntryPoint:
      form.AddResult(u"DllUnregisterServer procedure not found in " + wstr(path));
      break;
    case UnregisterResult::CallFailed:
      form.AddResult(u"DllUnregisterServer failed for " + wstr(path));
      break;
  }
}

LocalTime LocalTimeOfFileTime(FormState& form, FileTime fileTime) {
  return form.p.system.FileTimeToLocal(fileTime).value_or(LocalTime{2099, 1, 1, 12, 0, 0});
}

}  // namespace zorva
