// Two in-place file operations of the :Files section: deleting an alternate
// data stream, and replacing a file by another (at the next boot when the
// target is in use). Neither keeps a backup of what it removes or overwrites.
#pragma once
#include "base/text.h"

namespace zorva {
class FormState;

// Deletes the stream "file:stream" (DeleteFileW removes the stream alone) and
// reports "ADS <path> deleted successfully." or "Unable to delete ADS <path> .".
// A path that names no stream (no ":" after the drive, or the file's own
// unnamed stream) is refused with the failure line: deleting it would remove
// the whole file without a backup. No rewrite, no retry, no reboot fallback.
void DeleteStream(FormState& form, wview streamPath);

// Copies source over target with the shell. A missing source is reported and
// changes nothing. A target that cannot be overwritten now is opened to
// everyone and swapped at the next boot (target deleted, then source moved
// onto its name); rebootNeeded and replacePending are set.
void ReplaceFile(FormState& form, wview target, wview source);

// Whether the text names a stream: a ":" in its last component, after the
// drive, followed by a stream name (":$DATA" alone, the unnamed stream, is none).
bool NamesStream(wview path);

}  // namespace zorva
