// Control IDs of the main window. They are unique across the whole window
// tree, so a driver can find any control by walking the children
// (EnumChildWindows + GetDlgCtrlID) without knowing which panel holds it.
//
// Tree:  main window "Zorva by Tolvane - Version 3.1.21.0" (class ZorvaMainWindow)
//          Dravo!, Preview, Exit, CleanUp!, check box, picture (direct children)
//          work panel                                        kIdWorkPanel
//            left group  "Paste Instructions for Items to be Moved" (class ZorvaGroup)
//              toggle button, label panel (labels), fix editor (the group's only EDIT),
//              script view (shown in the editor's place during a run)
//            right group "Results" (class ZorvaGroup)
//              results pane (class ZorvaLines)
//          progress bar, status bar                          (direct children)
//
// For a driver:
// - "Dravo!", "Preview" and "CleanUp!" start their run from a posted message, so a
//   BM_CLICK sent from another process returns at once; clicks while a run is
//   in progress are ignored. Dravo! reads the editor's current text.
// - While a Dravo! run is in progress the editor is hidden, empty, read-only
//   and refuses WM_SETTEXT; a view (kScriptView) shows the script being
//   consumed in its place. After the run the editor shows what is left.
// - Message boxes are the system's #32770 dialogs, caption "Zorva", text in the
//   static 0xFFFF. The one-button boxes carry their button under the ID of
//   their answer: "Yes" is IDYES, "Abort" is IDABORT (no IDOK button there).
// - The status bar has one part: SB_GETTEXT of part 0 (or WM_GETTEXT) reads it.
// - The editor is an OLE drop target (CF_HDROP, copy or link) and also takes
//   WM_DROPFILES; a file dropped through OLE is loaded from a posted message,
//   after the drag has returned to its source.
#pragma once

namespace zorva::ui_ids {

inline constexpr int kEditor = 1001;        // fix editor: multi-line EDIT, accepts WM_SETTEXT
inline constexpr int kResults = 1002;       // results pane: read-only view; WM_GETTEXT reads every line
inline constexpr int kDravo = 1003;         // "Dravo!"   (BM_CLICK or WM_COMMAND to the main window)
inline constexpr int kExit = 1004;          // "Exit"
inline constexpr int kCleanup = 1005;       // "CleanUp!"
inline constexpr int kUnregister = 1006;    // check box "Unregister Dll's and Ocx's"
inline constexpr int kToggleLabels = 1007;  // 16x16 button that opens/closes the label panel
inline constexpr int kStatusBar = 1008;
inline constexpr int kProgress = 1009;

inline constexpr int kWorkPanel = 1010;
inline constexpr int kLeftGroup = 1011;
inline constexpr int kRightGroup = 1012;
inline constexpr int kLabelPanel = 1013;
inline constexpr int kPicture = 1014;
inline constexpr int kScriptView = 1015;    // the script during a run (WM_GETTEXT reads it)
inline constexpr int kPreview = 1016;       // "Preview" beside Dravo! (BM_CLICK or WM_COMMAND); the editor keeps its script
inline constexpr int kLabelHeading = 1020;  // "Sections/Commands (double-click to add):"
inline constexpr int kFirstLabel = 1021;    // 1021..1034: the clickable labels, in panel order

}  // namespace zorva::ui_ids
