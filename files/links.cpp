#include "files/links.h"

#include <algorithm>

#include "state/form_state.h"
#include "backup/run_folder.h"
#include "backup/undo_hooks.h"
#include "files/uFileUtils.h"

namespace zorva {
namespace {

bool Gone(FilesPort& files, wview path) {
  auto a = files.GetAttributes(path);
  return !a && (a.error() == err::kFileNotFound || a.error() == err::kPathNotFound);
}

wstr Join(wview folder, wview name) { return IncludeTrailingBackslash(folder) + wstr(name); }

bool SameDrive(wview a, wview b) { return a.size() >= 2 && b.size() >= 2 && EqualsCI(a.substr(0, 2), b.substr(0, 2)); }

// The folder part of a path, without a trailing backslash unless it is a root.
wstr FolderOf(wview path) {
  wstr f = ExtractFilePath(path);
  if (f.size() > 3 && f.back() == u'\\') f.pop_back();
  return f;
}

// Removes the link by name: RemoveDirectoryW takes a folder link, DeleteFileW a
// file link, and on Windows neither touches the target. Judged by the link's
// place afterwards, not by the answer.
bool RemoveLink(FilesPort& files, wview path, bool isDir) {
  (void)(isDir ? files.RemoveDirectory(path) : files.DeleteFile(path));
  return Gone(files, path);
}

// ", which stays where it is." while what the link led to (when it could be
// followed at all) is still there.
wstr TargetFate(FilesPort& files, const LinkFacts& link) {
  if (link.targetFinal.empty() || !Gone(files, link.targetFinal)) return u", which stays where it is.";
  return u", which is no longer there.";
}

wstr LeftLine(wview path, const LinkFacts& link, bool deleteIt) {
  return u"Link " + wstr(path) + u" left in place: it cannot be " + (deleteIt ? u"deleted" : u"moved") +
         u" here without reaching " + TargetText(link) + u".";
}

}  // namespace

wstr TargetText(const LinkFacts& link) { return link.target.empty() ? wstr(u"an unknown place") : link.target; }

wstr UnexaminedLine(wview path) { return u"Item " + wstr(path) + u" could not be examined and was left in place."; }

wstr FinalPathOf(FilesPort& files, wview folder) { return files.FinalPath(folder, true).value_or(wstr()); }

LinkFacts ExamineItem(FilesPort& files, wview path, bool listedAsLink, const wstr* folderFinal) {
  LinkFacts f;
  if (!listedAsLink) {
    // The cheap look first: an item whose final path is its own is no link.
    auto own = files.FinalPath(path, false);
    if (!own) {
      if (own.error() == err::kFileNotFound || own.error() == err::kPathNotFound) return f;
      f.unknown = true;
      return f;
    }
    if (own->empty()) return f;  // the system cannot say: the listing stands
    const wstr folder = folderFinal ? *folderFinal : FinalPathOf(files, FolderOf(path));
    if (folder.empty()) {
      f.unknown = true;
      return f;
    }
    if (EqualsCI(*own, Join(folder, ExtractFileName(path)))) return f;
  }
  auto own = files.InspectItem(path, false);
  if (!own) {
    // Gone meanwhile: what follows finds nothing to act on.
    if (own.error() == err::kFileNotFound || own.error() == err::kPathNotFound) return f;
    f.unknown = true;
    f.isLink = listedAsLink;
    return f;
  }
  f.isDir = (own->attributes & fattr::kDirectory) != 0;
  if (own->attributes & fattr::kReparsePoint) {
    // The handle is the link itself: calls by name reach it as well.
    f.isLink = f.reachable = true;
    f.target = own->linkTarget;
  } else {
    bool elsewhere = false;
    if (!own->finalPath.empty()) {
      const wstr folder = folderFinal ? *folderFinal : FinalPathOf(files, FolderOf(path));
      if (folder.empty()) {
        f.unknown = true;
        f.isLink = listedAsLink;
        return f;
      }
      elsewhere = !EqualsCI(own->finalPath, Join(folder, ExtractFileName(path)));
    }
    if (!listedAsLink && !elsewhere) return f;
    // The handle reached what the link leads to, under that item's own path.
    f.isLink = true;
    f.target = own->finalPath;
  }
  auto followed = files.InspectItem(path, true);
  if (followed && !followed->finalPath.empty()) {
    f.targetFinal = followed->finalPath;
    if (f.target.empty()) f.target = f.targetFinal;
  }
  return f;
}

LinkFacts ExamineNamedItem(FilesPort& files, wview path) {
  // The listing gives the item's long name, which its final path carries.
  FindData d;
  auto h = files.FindFirst(path, d);
  if (!h) {
    LinkFacts f;
    f.unknown = h.error() != err::kFileNotFound && h.error() != err::kPathNotFound;
    return f;
  }
  files.FindClose(*h);
  return ExamineItem(files, Join(FolderOf(path), d.name), (d.attributes & fattr::kReparsePoint) != 0);
}

bool TreeHoldsLink(FilesPort& files, wview folder) {
  // Folders to look at, on a stack of our own rather than in calls: any
  // depth Windows allows.
  std::vector<wstr> pending{wstr(folder)};
  while (!pending.empty()) {
    const wstr dir = std::move(pending.back());
    pending.pop_back();
    FindData d;
    auto first = files.FindFirst(Join(dir, u"*"), d);
    if (!first) {
      if (first.error() != err::kFileNotFound && first.error() != err::kPathNotFound) return true;
      continue;
    }
    std::vector<FindData> entries;
    {
      FindHandle h(&files, *first);
      Status next;
      do entries.push_back(d);
      while ((next = files.FindNext(h.get(), d)).ok());
      if (next.code != err::kNoMoreFiles) return true;  // the rest was not seen
    }
    const wstr mine = FinalPathOf(files, dir);
    const size_t mark = pending.size();
    for (const FindData& e : entries) {
      if (e.name == u"." || e.name == u"..") continue;
      if (e.attributes & fattr::kReparsePoint) return true;
      const wstr path = Join(dir, e.name);
      if (e.attributes & fattr::kDirectory) {
        pending.push_back(path);
        continue;
      }
      const LinkFacts f = ExamineItem(files, path, false, &mine);
      if (f.isLink || f.unknown) return true;
    }
    // Looked at in listing order, as before: the first subfolder next.
    std::reverse(pending.begin() + mark, pending.end());
  }
  return false;
}

wstr HandleLink(FormState& form, wview path, const LinkFacts& link, bool deleteIt) {
  FilesPort& files = form.p.files;
  const wstr p(path);
  if (link.unknown) return UnexaminedLine(p);
  if (!link.reachable) return LeftLine(p, link, deleteIt);
  const wstr target = TargetText(link);
  // The record is written before each change; the cleaning keeps none.
  const bool record = !form.cleaningActive;
  if (deleteIt) {
    if (record) RecordNotUndoable(form, u"Link " + p + u" deleted. It pointed to " + target + u".");
    if (RemoveLink(files, p, link.isDir))
      return u"Link " + p + u" deleted successfully. It pointed to " + target + TargetFate(files, link);
    return u"Link " + p + u" could not be deleted and was left in place. It points to " + target + u".";
  }
  const wstr dest = MirrorFullPath(form.runFolder, p, form.mirrorRedirect);
  // A rename moves a link as a link; across drives MoveFileExW would copy
  // what it leads to, so there the link is removed and noted instead.
  if (SameDrive(p, dest) && Gone(files, dest) && DirectoryExists(files, MirrorTarget(files, form.runFolder, p, form.mirrorRedirect))) {
    if (record) RecordLinkMove(form, p, dest, link.target);
    (void)files.MoveFileEx(p, dest, 0);
    if (Gone(files, p) && !Gone(files, dest))
      return u"Link " + p + u" moved successfully. It points to " + target + TargetFate(files, link);
  }
  const wstr note = dest + u".link.txt";
  const std::vector<wstr> noteLines = {u"Link: " + p, u"Points to: " + target,
                                       wstr(u"Kind: ") + (link.isDir ? u"folder" : u"file")};
  if (!Gone(files, p) && DirectoryExists(files, MirrorTarget(files, form.runFolder, p, form.mirrorRedirect)) &&
      files.WriteFile(note, EncodeUtf16LeLines(noteLines)).ok()) {
    if (record)
      RecordNotUndoable(form, u"Link " + p + u" removed, as it could not be moved; noted in " + note +
                                  u". It pointed to " + target + u".");
    if (RemoveLink(files, p, link.isDir))
      return u"Link " + p + u" removed, as it could not be moved; noted in " + note + u". It pointed to " + target +
             TargetFate(files, link);
    (void)files.DeleteFile(note);  // the link stays: no note for it
  }
  return u"Link " + p + u" could not be moved and was left in place. It points to " + target + u".";
}

wstr LinkLineAfterward(FormState& form, wview path, const LinkFacts& link) {
  (void)form.runFolder;
  FilesPort& files = form.p.files;
  if (!Gone(files, path)) return link.unknown ? UnexaminedLine(path) : LeftLine(path, link, false);
  // No call was made on it: the rename of a folder above it, into the run
  // folder, carried it along.
  return u"Link " + wstr(path) + u" moved successfully with its folder. It points to " + TargetText(link) +
         TargetFate(files, link);
}

}  // namespace zorva
