// Links met by the file operations: junctions, symbolic links to folders and
// files, and every other reparse point. The link itself is the item; what it
// leads to is never moved, deleted, emptied or given a new access list.
//
// Whether a call by name acts on a link or on what it leads to differs by
// platform: Windows renames and removes the link itself; Wine 8 (where links
// are Unix symbolic links) resolves every path first, so the same calls move,
// delete or empty the target. A handle opened on the item without following
// it tells the two apart: on Windows it shows the reparse attribute; under
// Wine it shows the target, under the target's own path.
#pragma once
#include <cstdint>
#include <vector>

#include "base/text.h"
#include "platform/files_port.h"

namespace zorva {
class FormState;

struct LinkFacts {
  bool isLink = false;
  // The item could not be examined: it may be a link, so it is not acted on.
  bool unknown = false;
  // Calls by name (MoveFileExW, RemoveDirectoryW, DeleteFileW) reach the link
  // itself, not what it leads to.
  bool reachable = false;
  bool isDir = false;
  wstr target;       // what it leads to, as the link records it or where it ends
  wstr targetFinal;  // where following it ends, when it can be followed: looked at afterwards
};

// Where a folder ends up when followed (its final path), or nothing.
wstr FinalPathOf(FilesPort& files, wview folder);

// Whether the item at `path` is a link. listedAsLink: its folder's listing
// (or its attributes) showed the reparse attribute, whatever the tag. Wine
// lists a link to a file as that file: an item whose final path is not its
// folder's final path + its name is a link too. folderFinal: the final path of
// the item's folder (FinalPathOf), when the caller has it; nullptr: looked up
// here. An item that cannot be opened (other than for being gone) is unknown.
LinkFacts ExamineItem(FilesPort& files, wview path, bool listedAsLink, const wstr* folderFinal = nullptr);
// ExamineItem on a path given by a fix line or a book: its own attributes say
// whether it is listed as a link.
LinkFacts ExamineNamedItem(FilesPort& files, wview path);

// Whether a link lies anywhere in the tree below `folder` (links are not
// entered). A folder that cannot be listed, or an item that cannot be
// examined, might be one.
bool TreeHoldsLink(FilesPort& files, wview folder);

// Moves (deleteIt clear) or deletes one link, as a link, and returns its
// line. Moving: a rename into its mirror path where the platform renames
// links and the run folder is on the link's drive; otherwise the link is
// removed as a link after what it leads to was written beside its mirror
// path (`<mirror path>.link.txt`). Where calls by name would reach the
// target, or both fail, the link stays where it is. No access rewrite, no
// reboot fallback: both would reach what it leads to.
wstr HandleLink(FormState& form, wview path, const LinkFacts& link, bool deleteIt);

// The line of a link that no call could reach at its own turn, judged by
// where it is afterwards: moved with its folder, or still in place.
wstr LinkLineAfterward(FormState& form, wview path, const LinkFacts& link);

// Line for an item that could not be examined (it may be a link).
wstr UnexaminedLine(wview path);
// What a link leads to, for a line.
wstr TargetText(const LinkFacts& link);

}  // namespace zorva
