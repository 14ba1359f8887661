// Message boxes of the program: the system MessageBoxW (a real #32770 dialog
// that a driver can find by its text and answer with WM_COMMAND), with one
// extension: a box whose single button carries another text than "OK".
#pragma once
#include "app/win32/win_include.h"

namespace zorva::win32ui {

// A single button other than OK: its text and the command ID it answers with.
struct SingleButton {
  const wchar_t* text;  // e.g. L"&Yes"
  int id;               // e.g. IDYES
};

// MessageBoxW(owner, text, caption, flags); with `single`, the box's OK button
// gets that text and ID before the box appears (flags must then ask for MB_OK),
// so the box answers `single->id` and a driver finds the button by that ID.
// Returns what MessageBoxW returned (0 when the box could not be shown).
int ShowMessageBox(HWND owner, const wchar_t* text, const wchar_t* caption, UINT flags,
                   const SingleButton* single = nullptr);

}  // namespace zorva::win32ui
