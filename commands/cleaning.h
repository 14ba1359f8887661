// Emptying temp folders, browser and plug-in caches of every user profile,
// the system's temp places and the recycle bin, with one line per step and a
// total in megabytes.
//
// No step follows a link: a step folder that is itself a link is not emptied
// (its line says so), a link inside one is removed as a link where calls
// reach it and left in place where they would reach what it leads to
// (files/links.h); a profile entry that is a link is not entered. Paths
// above a step folder are taken as the system resolves them, as for any
// path the program opens.
#pragma once
#include <cstdint>
#include <vector>

#include "base/text.h"

namespace zorva {
class FormState;

// The current user's folders made relative to userProfileDir, applied to
// every profile. Each value is made full first ("." and ".." resolved) and
// must then lie inside userProfileDir, the profile it is named for: a value
// that climbs out of it, or names the profile itself, gives no folder in any
// profile, and each step that would use it says so.
struct RelativeFolder {
  enum class Kind { None, Inside, Outside } kind = Kind::None;
  wstr rel;      // Inside: the part below the profile, beginning with a backslash
  wstr outside;  // Outside: the value made full
};
struct RelativeFolders {
  RelativeFolder localSettings;  // from localAppDataParent: \Local Settings or \AppData
  RelativeFolder appData;        // from appDataDir: \Application Data or \AppData\Roaming
  RelativeFolder localAppData;   // from localAppDataDir: \Local Settings\Application Data or \AppData\Local
  RelativeFolder cache;          // from ieCacheDir; None when no cache folder is known
};
RelativeFolders RelativeFoldersOf(const FormState& form);

// Every folder entry of profilesRoot (not "." or ".."), in listing order, as
// profilesRoot + "\" + name. Empty when the root cannot be listed.
std::vector<wstr> UserProfiles(FormState& form);

// Empties a folder tree, the basic cleaning step: every subfolder goes,
// deepest first, its files through the delete routine of the :Files section
// (their bytes counted in stepBytes); with ownFiles the files directly in
// `folder` go too. The folder itself stays. Links are removed as links or
// left with their line; what cannot go stays, without a line. Each folder is
// checked right before its files go: one that no longer ends where it was
// listed (folderFinal, the folder's final path, + the names down to it; taken
// here when not given) was swapped, for a link or through one, and is left
// with its link's line.
void EmptyFolderTree(FormState& form, wview folder, bool ownFiles, const wstr* folderFinal = nullptr);

// The per-user steps for one profile folder (no trailing backslash).
void EmptyUserTemp(FormState& form, wview profile);
// The system's .tmp files and temp folders.
void EmptySystemTemp(FormState& form);
void EmptyUserFlash(FormState& form, wview profile);
void EmptyUserJava(FormState& form, wview profile);

// Empties every recycle bin through the shell (no confirmation, progress or
// sound). Shell32.dll that cannot be loaded: the message "Failed to load
// Shell32.dll."; a Shell32.dll without the function: nothing.
void EmptyRecycleBin(FormState& form);
// major * 65536 + minor of a file's version resource; 0 when it has none.
uint32_t FileVersionMS(FormState& form, wview file);
// Bytes as whole megabytes (halves to the even number), with the user's
// thousands and decimal separators and two decimals: 1610612736 -> "1,536.00".
wstr MegabytesText(FormState& form, uint64_t bytes);

}  // namespace zorva
