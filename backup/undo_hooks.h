// The undo record's hooks: the sections call them before each change. Each
// does nothing when the run keeps no record.
#pragma once
#include <string>

#include "base/text.h"
#include "platform/platform.h"

namespace zorva {
class FormState;

void RecordFileMove(FormState& form, wview original, wview stored);
// With the SHA-256 already taken from the bytes that move (HandleSha256 on
// the handle that renames the file).
void RecordFileMove(FormState& form, wview original, wview stored, const std::string& sha);
// A link about to be moved as a link to `stored`; `target` is what it leads to.
void RecordLinkMove(FormState& form, wview original, wview stored, wview target);
void RecordFolderTree(FormState& form, wview root);
void RecordKeyDeletion(FormState& form, RawHandle root, wview key, bool view64);
void RecordValueChange(FormState& form, RawHandle root, wview key, wview name, bool view64);
// Before a write that makes `key` (and any missing key above it) in the given
// view: records the top-most key that is missing. Nothing when it exists.
void RecordKeyCreation(FormState& form, RawHandle root, wview key, bool view64);
// Before a key is renamed (moved whole to a new name in the same view).
void RecordKeyMove(FormState& form, RawHandle root, wview from, wview to, bool view64);
// Before the fix writes a file where it just moved one away: `sha` is the
// SHA-256 of the bytes about to be written.
void RecordNewFile(FormState& form, wview path, const std::string& sha);
void RecordNotUndoable(FormState& form, wview text);

}  // namespace zorva
