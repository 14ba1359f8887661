// Taking files and folders out of the way: moved into the run folder (where
// each keeps the shape of its path) or deleted, under the no-move list, with
// access rewrites after a refusal and the reboot fallbacks at the end. Every
// item yields its result line; nothing here ever throws past its caller.
//
// Nothing is lost: an item is either where it was, in the run folder byte for
// byte, scheduled with the system, or deleted because it was asked for.
// A walk never enters a junction, symbolic link or other reparse point: the
// link itself is the item, moved or removed as a link where calls reach it,
// else left in place (or carried along by its folder's rename), with a line
// of its own; what it leads to is never touched (files/links.h).
#pragma once
#include <cstdint>
#include <vector>

#include "base/text.h"
#include "platform/files_port.h"
#include "platform/system_port.h"

namespace zorva {
class FormState;

inline constexpr int kNoAgeLimit = -1;

// The operations of the main form: each runs its routine below and puts its
// lines into the results pane, in order.
void MoveFileAndReport(FormState& form, wview path, bool deleteIt);
// skipToolFolders clear; the bytes of deleted or moved files count in stepBytes.
void MoveFolderAndReport(FormState& form, wview path, bool deleteIt);
// MoveMatchingItems with stepBytes as the byte count; the lines go to the
// results pane unless form.cleaningActive. Returns what the search returned.
bool MoveMatchesAndReport(FormState& form, wview folder, wview pattern, bool skipToolFolders, bool deleteIt,
                          bool recursive, int maxAgeDays);

// Moves or deletes one file and returns its one line. A move of a path on the
// no-move list (unless overrideMode) is refused with the whitelisted line; a
// delete never consults the list. The plain attempt is followed, after each
// refusal, by OpenToAdministrators, GrantAdministrators and DropDacl, each
// with a new attempt; what still fails goes to the book, or is scheduled with
// the system in CleanUp, the post-reboot report and for index.dat. A file that
// stays gets its old descriptor back.
wstr MoveFileItem(FormState& form, wview path, bool deleteIt);

// Moves or deletes one folder tree, deepest folders first, appending one line
// per folder (and, deleting, one per file) to `lines`. byteCount grows by the
// size of every file deleted. A folder that refuses gets OpenToAdministrators
// and one more attempt, then (with its old descriptor back) the reboot
// fallback of its mode.
void MoveFolderItem(FormState& form, wview path, bool deleteIt, uint64_t& byteCount, bool skipToolFolders,
                    std::vector<wstr>& lines);

// Handles every file and folder in `folder` that matches `pattern` (Windows
// wildcards; "*.*" files only, a pattern ending in "." folders only), with
// recursive in all subfolders too (sorted by name, tool folders "_Quelb",
// "_Zorva", "_Pexin" left out with skipToolFolders at the top level). Skips
// names the ANSI code page can hold when form.unicodeNamesOnly, and items
// written more than maxAgeDays ago (kNoAgeLimit: none). Sets form.itemFound
// for every item handled and returns it. The progress bar counts the files.
// With an undo record kept, a file to move is held open (no writer gets in)
// for its link look, its hash and a rename through the same handle; what the
// handle cannot do goes the way without a record, with the same outcome.
bool MoveMatchingItems(FormState& form, wview folder, wview pattern, std::vector<wstr>& lines, bool skipToolFolders,
                       bool deleteIt, bool recursive, int maxAgeDays, uint64_t& byteCount);

// folder + name + "\" for every subfolder in find order, each followed (when
// recursive) by its own subfolders (pre-order). A link to a folder is listed,
// since it is an item of the folder, but never entered; ListSubfolderEntries
// says which entries are links. A folder that cannot be listed adds nothing.
void ListSubfolders(FormState& form, wview folder, std::vector<wstr>& list, bool recursive);
struct SubfolderEntry {
  wstr path;  // with a trailing backslash
  bool isLink = false;
};
void ListSubfolderEntries(FilesPort& files, wview folder, std::vector<SubfolderEntry>& list, bool recursive);

// The folders below a folder, listed before they are worked on, in the order
// of ListSubfolders (pre-order, find order; links listed, never entered).
// Each entry names the entry it lies in, so that memory grows with the number
// of folders and not with their depth; the listing keeps no call stack of its
// own, so any depth Windows allows (paths of 32,767 characters) is walked.
struct FolderTree {
  static constexpr size_t kTop = size_t(-1);
  struct Entry {
    size_t parent = kTop;  // kTop: directly in the listed folder
    wstr name;
    bool isLink = false;
  };
  std::vector<Entry> entries;
  // `top` + "\" + the names down to entry i. With the listed folder as top,
  // the entry's path; with the listed folder's final path, where the entry
  // was when listed.
  wstr PathOf(size_t i, wview top) const;
};
void ListFolderTree(FilesPort& files, wview folder, FolderTree& tree);

// Whether a folder listed earlier is still the folder that was listed,
// checked right before anything in it is deleted, moved or given a new
// access list: it is opened and its final path compared with expectedFinal
// (where it was when listed: its checked parent's final path + its name).
// Elsewhere: it was swapped since, for a link or through one, and nothing in
// it may be touched. Unknown: it could not be opened, or there was no final
// path to compare with. Gone: nothing there any more.
enum class Standing { Same, Gone, Elsewhere, Unknown };
Standing FolderStanding(FilesPort& files, wview folder, wview expectedFinal);

// MoveMatchingItems, not recursive, in a folder of a listed walk:
// expectedFinal is where it was when listed. Right before the first item in
// it is touched (or at the end, when none was) the folder is checked
// (FolderStanding); one found elsewhere is left alone with its link's line
// (or the unexamined line) in `lines`, and `refused` says so. The files are
// examined against expectedFinal, their folder's checked place.
bool MoveMatchingItemsIn(FormState& form, wview folder, wview expectedFinal, wview pattern, std::vector<wstr>& lines,
                         bool deleteIt, uint64_t& byteCount, bool* refused = nullptr);

// Calls the module's DllUnregisterServer; a failure adds its line to the
// results pane ("LoadLibrary failed for ", "DllUnregisterServer procedure not
// found in ", "DllUnregisterServer failed for " + path); success adds none.
void UnregisterModule(FormState& form, wview path);

// The local date and time of a UTC file time; 1 January 2099, 12:00 when the
// conversion fails.
LocalTime LocalTimeOfFileTime(FormState& form, FileTime fileTime);

}  // namespace zorva
