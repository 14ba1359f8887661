// REGEDIT5 text: the export of a key tree or of one value as regedit writes
// it, and its import, for the undo record's registry entries.
#pragma once
#include <optional>

#include "base/text.h"
#include "platform/platform.h"

namespace zorva {

// The REGEDIT5 text of one key tree (its values and every key below it), as
// regedit exports it. False when the key does not open.
bool ExportKeyTree(const Platform& p, RawHandle root, wview key, bool view64, wstr& out);
// Only one value of a key; false when it does not exist.
bool ExportValue(const Platform& p, RawHandle root, wview key, wview name, bool view64, wstr& out);
// Writes every key and value of a REGEDIT5 text in the given view. False when
// any key or value could not be written or a line could not be read. With a
// `userHive` (a user's SID), the text's HKEY_CURRENT_USER keys are written
// below HKEY_USERS\<userHive>: that user's hive, whoever imports.
bool ImportRegText(const Platform& p, wview text, bool view64, wview userHive = {});

// The key (and, for one value, its name) that an undo entry's export may
// write: the key itself and the keys below it, or that one value of it.
struct ImportScope {
  RawHandle root = 0;
  wstr key;
  std::optional<wstr> value;
  // As for ImportRegText: the text's HKEY_CURRENT_USER stands for
  // HKEY_USERS\<userHive> (and `root`, `key` name the key there).
  wstr userHive;
};
// Whether every key and value of the text lies within the scope: nothing
// above or beside the key, no other root, no deletion, and for a value its
// one line. Reads only.
bool ExportWithin(wview text, const ImportScope& scope);

}  // namespace zorva
