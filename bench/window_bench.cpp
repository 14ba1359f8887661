// What the window costs a big fix: one whole Dravo! run of a :Files script of
// absent files (the cheapest work per line there is, so the window's share is
// as large as it gets), through the real window or through the same core and
// adapters with a UI port that does nothing.
//
//   window_bench.exe window|windowless|unattended LINES
//
// unattended: the same script as a fix file run the way `zorva.exe /fix FILE
// /quiet` runs it (no window, the unattended UI port), timed from the start
// of RunUnattended (the file read included) to its exit code.
//
// Prints one line: "<mode> <lines> <seconds> <peak working set in MB> <peak
// before the run in MB>".
// scripts/bench-window.sh runs both modes in turns, each in a process of its
// own (so that each peak is its own), pinned to one CPU with the wineserver,
// and prints the ratio.
//
// Timed: from the click on "Dravo!" to the closing message box ("Fix
// Complete!") being made, completion (log and restore file) included; the
// box itself and the time it stands waiting for the user are not. Notepad is not started: the form's
// Windows folder is pointed where there is none, in both modes.
#include "app/win32/win_include.h"
#include <psapi.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "app/ufrmMain.h"
#include "app/win32/control_ids.h"
#include "app/win32/main_window.h"
#include "platform/win32/win32_platform.h"
#include "unattended/unattended_run.h"

using namespace zorva;

namespace {

double Seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// When the run asked for its closing message box.
double g_boxAt = 0;
std::atomic<bool> g_boxMade{false};

class NullUi final : public UiPort {
 public:
  void SetStatus(wview) override {}
  void SetProgress(int position) override { progress_ = position; }
  int Progress() override { return progress_; }
  void PumpMessages() override {}
  void Repaint() override {}
  MsgAnswer Message(wview, MsgIcon, MsgButtons) override {
    if (g_boxAt == 0) g_boxAt = Seconds();
    return MsgAnswer::Ok;
  }
  std::optional<wstr> OpenFile(const OpenDialogOptions&) override { return std::nullopt; }
  bool UnregisterChecked() override { return true; }
  void Set64BitChecked(bool) override {}
  void Terminate() override {}

 private:
  int progress_ = 0;
};

std::vector<wstr> Script(int lines) {
  std::vector<wstr> script{u":Files"};
  for (int i = 0; i < lines; ++i)
    script.push_back(u"C:\\Program Files\\Absent Vendor\\component_" + ToW(i) + u".dll");
  return script;
}

double PeakMb() {
  PROCESS_MEMORY_COUNTERS pmc{};
  pmc.cb = sizeof pmc;
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof pmc)) return -1;
  return double(pmc.PeakWorkingSetSize) / (1024.0 * 1024.0);
}

// Presses OK on the run's closing message box ("Fix Complete!").
BOOL CALLBACK FindOwnBox(HWND h, LPARAM p) {
  wchar_t cls[16] = {};
  GetClassNameW(h, cls, 16);
  DWORD pid = 0;
  GetWindowThreadProcessId(h, &pid);
  if (lstrcmpW(cls, L"#32770") || pid != GetCurrentProcessId() || !IsWindowVisible(h)) return TRUE;
  *reinterpret_cast<HWND*>(p) = h;
  return FALSE;
}

struct IdSearch {
  int id;
  HWND found;
};
BOOL CALLBACK MatchId(HWND h, LPARAM p) {
  auto* s = reinterpret_cast<IdSearch*>(p);
  if (GetDlgCtrlID(h) != s->id) return TRUE;
  s->found = h;
  return FALSE;
}
HWND FindById(HWND root, int id) {
  IdSearch search{id, nullptr};
  EnumChildWindows(root, MatchId, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

double g_setupPeak = 0;

// The closing message box being made: the run's work is done (in the
// windowless run, the moment Message is called).
LRESULT CALLBACK NoteBox(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HCBT_CREATEWND && g_boxAt == 0) {
    const auto* create = reinterpret_cast<CBT_CREATEWNDW*>(lParam);
    const wchar_t* cls = create->lpcs->lpszClass;
    const bool dialog = IS_INTRESOURCE(cls) ? LOWORD(reinterpret_cast<ULONG_PTR>(cls)) == 32770
                                            : lstrcmpW(cls, L"#32770") == 0;
    if (dialog) {
      g_boxAt = Seconds();
      g_boxMade = true;
    }
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

const wstr kNoNotepadHere = u"C:\\zorva-bench\\no-windows-here";

double RunWindowless(int lines) {
  win32::Win32Platform adapters;
  NullUi ui;
  TfrmMain form(adapters.With(ui));
  form.FormCreate();
  form.windowsDir = kNoNotepadHere;
  form.Memo4.SetLines(Script(lines));
  g_setupPeak = PeakMb();
  const double start = Seconds();
  form.btnDravoClick();
  const double took = g_boxAt - start;
  if (!form.Memo4.Empty() || form.Memo3.Count() < size_t(lines)) std::fprintf(stderr, "windowless run incomplete\n");
  return took;
}

// The fix file, UTF-16 LE with its mark, as a deployment tool would hand it
// over. Made in a function of its own: zorva.exe finds the file already there
// and holds no other copy of the script, so the bench's copy (100,000 strings
// and their bytes, 30 MB of the peak) is gone before the timed run.
bool WriteFixFile(FilesPort& files, wview path, int lines) {
  const std::vector<wstr> script = Script(lines);
  std::vector<uint8_t> bytes{0xFF, 0xFE};
  for (const wstr& line : script) {
    for (char16_t c : line + u"\r\n") {
      bytes.push_back(uint8_t(c & 0xFF));
      bytes.push_back(uint8_t(c >> 8));
    }
  }
  return files.WriteFile(path, bytes).ok();
}

double RunUnattendedFix(int lines) {
  win32::Win32Platform adapters;
  const wstr fixPath = u"C:\\zorva-bench\\unattended-fix.txt";
  if (!WriteFixFile(adapters.files, fixPath, lines)) return -1;
  UnattendedUi ui(nullptr, false);
  TfrmMain form(adapters.With(ui));
  form.unattended = true;
  form.FormCreate();
  form.windowsDir = kNoNotepadHere;
  g_setupPeak = PeakMb();
  std::vector<wstr> errors;
  const double start = Seconds();
  const int code = RunUnattended(form, ParseCommandLine({u"/fix", fixPath, u"/quiet"}), ui, errors);
  const double took = Seconds() - start;
  if (code != 0 || form.Memo3.Count() < size_t(lines)) std::fprintf(stderr, "unattended run incomplete (exit %d)\n", code);
  return took;
}

double RunWindow(int lines) {
  win32::Win32Platform adapters;
  win32ui::MainWindow window(GetModuleHandleW(nullptr));
  TfrmMain form(adapters.With(window));
  if (!window.Create(form) || !window.Start()) return -1;
  window.Show(SW_SHOWNOACTIVATE);
  form.windowsDir = kNoNotepadHere;
  {
    // The script pasted into the editor, in pieces so that no copy of the
    // whole text counts to the peak: Dravo! takes it from there.
    HWND editor = FindById(window.Handle(), ui_ids::kEditor);
    std::wstring piece = L":Files\r\n";
    for (int i = 0; i < lines; ++i) {
      piece += L"C:\\Program Files\\Absent Vendor\\component_" + std::to_wstring(i) + L".dll\r\n";
      if (piece.size() > 100000 || i + 1 == lines) {
        const int end = GetWindowTextLengthW(editor);
        SendMessageW(editor, EM_SETSEL, end, end);
        SendMessageW(editor, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(piece.c_str()));
        piece.clear();
      }
    }
  }
  g_setupPeak = PeakMb();
  HHOOK hook = SetWindowsHookExW(WH_CBT, NoteBox, nullptr, GetCurrentThreadId());

  std::atomic<bool> done{false};
  std::thread answerer([&] {
    while (!done) {
      // Looking for the box costs wineserver calls on the run's CPU: only once it is made.
      if (!g_boxMade) {
        Sleep(5);
        continue;
      }
      HWND box = nullptr;
      EnumWindows(FindOwnBox, reinterpret_cast<LPARAM>(&box));
      if (box) {
        PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(box, IDOK)));
        Sleep(200);
      }
      Sleep(5);
    }
  });

  const double start = Seconds();
  // As a user's click: the run starts from the queue and ends within one dispatch.
  SendMessageW(window.Handle(), WM_COMMAND, MAKEWPARAM(ui_ids::kDravo, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(window.Handle(), ui_ids::kDravo)));
  MSG msg;
  while ((form.Memo3.Empty() || !form.Memo4.Empty()) && GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  const double took = g_boxAt - start;
  UnhookWindowsHookEx(hook);
  done = true;
  answerer.join();
  if (form.Memo3.Count() < size_t(lines)) std::fprintf(stderr, "window run incomplete\n");
  return took;
}

}  // namespace

int main(int argc, char** argv) {
  INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_STANDARD_CLASSES | ICC_BAR_CLASSES | ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&icc);
  if (argc < 3 || (std::strcmp(argv[1], "window") && std::strcmp(argv[1], "windowless") &&
                    std::strcmp(argv[1], "unattended"))) {
    std::fprintf(stderr, "usage: window_bench window|windowless|unattended LINES\n");
    return 2;
  }
  const int lines = std::atoi(argv[2]);
  const double seconds = std::strcmp(argv[1], "window") == 0       ? RunWindow(lines)
                         : std::strcmp(argv[1], "unattended") == 0 ? RunUnattendedFix(lines)
                                                                   : RunWindowless(lines);
  std::printf("%s %d %.3f %.1f %.1f\n", argv[1], lines, seconds, PeakMb(), g_setupPeak);
  return seconds < 0 ? 1 : 0;
}
