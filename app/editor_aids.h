// The fix editor's aids: the label panel and its lines, and the drop effects.
#pragma once
#include <cstdint>

namespace zorva {

// The labels of the panel, in panel order (TntLabel2 .. TntLabel14, then the
// :Restore label of the undo): each
// appends its caption as a new last line of the fix editor.
inline constexpr const char16_t* kLabelLines[] = {
    u":Processes", u":Services",       u":Reg",      u":Files",
    u":Commands",  u"[Purity]",        u"[EmptyTemp]", u"[EmptyFlash]",
    u"[EmptyJava]", u"[Start Explorer]", u"[Reboot]", u"[CreateRestorePoint]",
    u"[ClearAllRestorePoints]", u":Restore",
};
inline constexpr int kLabelLineCount = int(sizeof(kLabelLines) / sizeof(kLabelLines[0]));
// The open panel reaches 48 pixels below the top of the last label row (224).
inline constexpr int kLabelPanelOpenHeight = 224 + 48;

// Drop effects as OLE names them.
namespace dropeffect {
inline constexpr uint32_t kNone = 0;
inline constexpr uint32_t kCopy = 1;
inline constexpr uint32_t kMove = 2;
inline constexpr uint32_t kLink = 4;
}  // namespace dropeffect

// The effect the editor shows while files are dragged over it: copy, or link
// when the source offers only that (or the user asks for it with Ctrl+Shift);
// never move, so that the source always keeps its file.
uint32_t EditorDropEffect(uint32_t offered, bool ctrlShift);

}  // namespace zorva
