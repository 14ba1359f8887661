#include "app/win32/message_box.h"

namespace zorva::win32ui {
namespace {

// No MB_ type has a lone "Yes" or "Abort" button. A thread-local CBT hook
// renames (and renumbers) the OK button of the next message box while it is
// being activated, so the box stays the system's own #32770 dialog.
thread_local HHOOK g_hook = nullptr;
thread_local const SingleButton* g_single = nullptr;

LRESULT CALLBACK RenameOkButton(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HCBT_ACTIVATE && g_hook) {
    HWND box = reinterpret_cast<HWND>(wParam);
    wchar_t cls[16] = {};
    GetClassNameW(box, cls, 16);
    if (lstrcmpW(cls, L"#32770") == 0) {
      if (HWND ok = GetDlgItem(box, IDOK)) {
        SetWindowTextW(ok, g_single->text);
        SetWindowLongPtrW(ok, GWLP_ID, g_single->id);
        // Enter presses the default button: make it answer the new ID too.
        SendMessageW(box, DM_SETDEFID, WPARAM(g_single->id), 0);
      }
      HHOOK hook = g_hook;
      g_hook = nullptr;
      UnhookWindowsHookEx(hook);
      return 0;
    }
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

}  // namespace

int ShowMessageBox(HWND owner, const wchar_t* text, const wchar_t* caption, UINT flags,
                   const SingleButton* single) {
  if (single) {
    g_single = single;
    g_hook = SetWindowsHookExW(WH_CBT, RenameOkButton, nullptr, GetCurrentThreadId());
  }
  int answer = MessageBoxW(owner, text, caption, flags);
  if (g_hook) {  // the box never activated: do not leave the hook behind
    UnhookWindowsHookEx(g_hook);
    g_hook = nullptr;
  }
  return answer;
}

}  // namespace zorva::win32ui
