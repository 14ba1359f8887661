#include "backup/undo_hooks.h"

#include "backup/regedit5.h"
#include "backup/run_folder.h"
#include "backup/sha256.h"
#include "backup/undo_record.h"
#include "files/links.h"
#include "files/uFileUtils.h"
#include "registry/uRegUtils.h"
#include "state/form_state.h"

namespace zorva {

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
      const bool elsewhere = !info->finalPath.empty() && !EqualsCI(info->finalPath, JoinPath(folderFinal, ExtractFileName(path)));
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
    form.undo->Add({u"FOLDER", {folder, MirrorFullPath(form.runFolder, folder, form.mirrorRedirect),
                                FromUtf8(std::to_string(a ? *a : 0))}});
    std::vector<FindData> listed;
    // A second look after a failed one; a folder that cannot be listed is
    // named in the record, its items are then only in the run folder.
    if (!ListFolder(files, folder, listed) && !ListFolder(files, folder, listed)) {
      form.undo->Add({u"NOTE", {u"Folder " + folder + u" could not be listed: its items are not in this record."}});
      continue;
    }
    // Each folder of a tree is moved on its own, into its own mirror place,
    // and takes its files along.
    const wstr mirror = MirrorFullPath(form.runFolder, folder, form.mirrorRedirect);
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
  auto bytes = EncodeUtf16Le(text);
  bytes.insert(bytes.begin(), {0xFF, 0xFE});
  sha = FromUtf8(Sha256Hex(bytes));
  const wstr dir = JoinPath(form.runFolder, u"Registry");
  FilesPort& files = form.p.files;
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!DirectoryExists(files, dir)) (void)files.CreateDirectory(dir);
    auto opened = files.CreateForWrite(JoinPath(form.runFolder, name));
    if (!opened) continue;
    FileHandle out(&files, *opened);
    // On the disk before the deletion it guards: a power cut must not leave
    // a deleted key whose only copy was still in the cache.
    if (files.WriteChunk(out.get(), bytes.data(), uint32_t(bytes.size())).ok() && files.FlushFile(out.get()).ok())
      return name;
  }
  return wstr();
}

namespace {

// An entry under HKEY_CURRENT_USER names whose hive it is, so that an undo
// run by another user goes back to that user's hive.
UndoEntry WithUser(FormState& form, RawHandle root, UndoEntry e) {
  if (root != hkey::kCurrentUser) return e;
  if (!form.undo->userSid) {
    auto sid = form.p.system.UserSid();
    form.undo->userSid = sid ? *sid : wstr();
  }
  if (!form.undo->userSid->empty()) e.fields.push_back(*form.undo->userSid);
  return e;
}

}  // namespace

void RecordKeyDeletion(FormState& form, RawHandle root, wview key, bool view64) {
  if (!form.undo) return;
  {
    // A key that is not there has nothing to keep.
    auto opened = form.p.registry.OpenKey(root, key, regsam::kQueryValue | RegViewBits(view64));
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
    form.undo->Add(WithUser(form, root, {u"REGKEY", {view64 ? u"64" : u"32", RegRootName(root), wstr(key), name, sha}}));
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
  form.undo->Add(WithUser(form, root, {u"REGVAL", {view64 ? u"64" : u"32", RegRootName(root), wstr(key), wstr(name), file, sha}}));
}

void RecordKeyCreation(FormState& form, RawHandle root, wview key, bool view64) {
  if (!form.undo) return;
  while (!key.empty() && key.back() == u'\\') key.remove_suffix(1);
  if (key.empty()) return;
  // A key that cannot be opened for another reason than being missing exists.
  auto missing = [&](wview k) {
    auto opened = form.p.registry.OpenKey(root, k, regsam::kQueryValue | RegViewBits(view64));
    if (opened) form.p.registry.CloseKey(*opened);
    return !opened && (opened.error() == err::kFileNotFound || opened.error() == err::kPathNotFound);
  };
  if (!missing(key)) return;
  for (size_t at = 0;; ++at) {
    at = key.find(u'\\', at);
    const wview part = key.substr(0, at);
    if (missing(part)) {
      form.undo->Add(WithUser(form, root, {u"REGNEWKEY", {view64 ? u"64" : u"32", RegRootName(root), wstr(part), wstr(key)}}));
      return;
    }
    if (at == wview::npos) return;
  }
}

void RecordKeyMove(FormState& form, RawHandle root, wview from, wview to, bool view64) {
  if (form.undo) form.undo->Add({u"REGMOVE", {view64 ? u"64" : u"32", RegRootName(root), wstr(from), wstr(to)}});
}

void RecordNewFile(FormState& form, wview path, const std::string& sha) {
  if (form.undo) form.undo->Add({u"NEWFILE", {wstr(path), FromUtf8(sha)}});
}

void RecordNotUndoable(FormState& form, wview text) {
  if (form.undo) form.undo->Add({u"NOTE", {wstr(text)}});
}

}  // namespace zorva
