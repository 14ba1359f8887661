// How much a run pays for showing its progress: the fix editor shrinking and
// the results pane growing, one item at a time, with a status text per item.
//
//   zorva_ui_bench.exe [items] [work-us]
//     items    default 20000
//     work-us  simulated work per item in microseconds (default 300, about a
//              cheap file operation under Wine)
//   Run under Wine pinned to one CPU (taskset -c 0 wine ...).
//
// Side by side in one run:
//   ours        PumpMessages per item (the controls follow the models in batches)
//   floor       the same loop with the controls untouched, one WM_SETTEXT at the end
//   per-line    each item removed from and appended to the EDIT controls at once
//               (only on a tenth of the items, at most 2000: it is quadratic)
#include "app/win32/win_include.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "app/ufrmMain.h"
#include "app/win32/control_ids.h"
#include "app/win32/line_follower.h"
#include "app/win32/main_window.h"
#include "platform/win32/win32_platform.h"

using namespace zorva;

namespace {

HWND FindById(HWND root, int id) {
  struct S {
    int id;
    HWND found;
  } s{id, nullptr};
  EnumChildWindows(
      root,
      [](HWND h, LPARAM p) __attribute__((stdcall)) -> BOOL {
        auto* s = reinterpret_cast<S*>(p);
        if (GetDlgCtrlID(h) != s->id) return TRUE;
        s->found = h;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&s));
  return s.found;
}

std::vector<wstr> Script(int items) {
  std::vector<wstr> lines;
  for (int i = 0; i < items; ++i) lines.push_back(u"C:\\Program Files\\Some Vendor\\component_" + ToW(i) + u".dll");
  return lines;
}

enum class Way { Ours, Floor, PerLine };

// Busy work standing in for what a section does with one item.
void Work(int microseconds, double ticksPerMicrosecond) {
  LARGE_INTEGER start, now;
  QueryPerformanceCounter(&start);
  do QueryPerformanceCounter(&now);
  while (double(now.QuadPart - start.QuadPart) < microseconds * ticksPerMicrosecond);
}

double Run(Way way, int items, int workUs) {
  win32::Win32Platform adapters;
  win32ui::MainWindow window(GetModuleHandleW(nullptr));
  TfrmMain form(adapters.With(window));
  if (!window.Create(form)) return -1;
  window.Show(SW_SHOWNOACTIVATE);
  HWND editor = FindById(window.Handle(), ui_ids::kEditor);
  HWND results = FindById(window.Handle(), ui_ids::kResults);
  form.Memo4.SetLines(Script(items));
  window.FollowModels();
  const wstr status = u"Processing...";

  LARGE_INTEGER frequency, start, end;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  const double ticksPerMicrosecond = double(frequency.QuadPart) / 1e6;
  for (int i = 0; i < items; ++i) {
    Work(workUs, ticksPerMicrosecond);
    const wstr line = form.Memo4.Front();
    const size_t removed = line.size() + 2;
    form.ConsumeLine();
    form.AddResult(line + u" moved successfully.");
    window.SetStatus(status);
    if (way == Way::Ours) {
      window.PumpMessages();
      continue;
    }
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    if (way == Way::PerLine) {
      SendMessageW(editor, EM_SETSEL, 0, LPARAM(removed));
      SendMessageW(editor, EM_REPLACESEL, FALSE, LPARAM(L""));
      wstr shown = form.Memo3[form.Memo3.Count() - 1] + u"\r\n";
      const int length = GetWindowTextLengthW(results);
      SendMessageW(results, EM_SETSEL, length, length);
      SendMessageW(results, EM_REPLACESEL, FALSE, LPARAM(shown.c_str()));
    }
  }
  if (way == Way::Floor) {
    SetWindowTextW(editor, L"");
    SetWindowTextW(results, reinterpret_cast<const wchar_t*>(LineFollower::ShownText(form.Memo3).c_str()));
  } else {
    window.FollowModels();
  }
  QueryPerformanceCounter(&end);
  return double(end.QuadPart - start.QuadPart) / double(frequency.QuadPart);
}

}  // namespace

int main(int argc, char** argv) {
  INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_STANDARD_CLASSES | ICC_BAR_CLASSES | ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&icc);
  const int items = argc > 1 ? std::atoi(argv[1]) : 20000;
  const int workUs = argc > 2 ? std::atoi(argv[2]) : 300;
  const double ours = Run(Way::Ours, items, workUs);
  const double floor = Run(Way::Floor, items, workUs);
  const int perLineItems = items / 10 < 2000 ? items / 10 : 2000;
  const double perLine = Run(Way::PerLine, perLineItems, workUs);
  std::printf("items %d, work %d us per item\n", items, workUs);
  std::printf("ours     %8.3f s  (%.1f us/item)\n", ours, ours * 1e6 / items);
  std::printf("floor    %8.3f s  (%.1f us/item)   ours/floor %.2f\n", floor, floor * 1e6 / items, ours / floor);
  std::printf("per-line %8.3f s  for %d items (%.1f us/item, grows with the text)\n", perLine, perLineItems,
              perLine * 1e6 / perLineItems);
  return 0;
}
