// A preview: the fix in the editor run exactly as "Dravo!" runs it, over a
// view of the machine that keeps every change to itself.
#pragma once
#include "base/text.h"

namespace zorva {
class FormState;

// The preview's first line.
inline constexpr char16_t kPreviewFirstLine[] =
    u"Preview: nothing on this machine was changed. These are the lines the fix would write.";

// Runs the editor's script over a view of the machine. The results pane
// shows the first line and the lines the run would write, the boxes it would
// show as lines of their own; the editor keeps the script. The lines go to
// "_Zorva\\Previews\\<stamp>.log" (with its JSON twin) on the program's
// drive, which opens in Notepad unless the run is unattended. Nothing else
// reaches the machine. Returns the exit code the fix would end with.
int RunPreview(FormState& form);

}  // namespace zorva
