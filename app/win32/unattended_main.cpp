#include "app/win32/unattended_main.h"

#include <shellapi.h>

#include "app/ufrmMain.h"
#include "app/win32/main_window.h"
#include "platform/win32/win32_platform.h"
#include "unattended/command_line.h"
#include "unattended/run_record.h"
#include "unattended/unattended_run.h"
#include "unattended/unattended_ui.h"

namespace zorva::win32ui {
namespace {

// A GUI program has no console of its own: its standard error is what the
// parent redirected it to, else the parent's console, if it has one.
void WriteError(const wstr& line) {
  static HANDLE out = [] {
    HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
    if (h && h != INVALID_HANDLE_VALUE) return h;
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) return HANDLE(nullptr);
    h = CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                    nullptr);
    return h == INVALID_HANDLE_VALUE ? HANDLE(nullptr) : h;
  }();
  if (!out) return;
  const wstr text = u"zorva: " + line + u"\r\n";
  DWORD mode = 0, written = 0;
  if (GetConsoleMode(out, &mode)) {
    WriteConsoleW(out, reinterpret_cast<const wchar_t*>(text.data()), DWORD(text.size()), &written, nullptr);
  } else {
    const std::string bytes = ToUtf8(text);
    WriteFile(out, bytes.data(), DWORD(bytes.size()), &written, nullptr);
  }
}

}  // namespace

std::vector<wstr> CommandLineArguments() {
  std::vector<wstr> args;
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!argv) return args;
  for (int i = 1; i < count; ++i) args.push_back(reinterpret_cast<const char16_t*>(argv[i]));
  LocalFree(argv);
  return args;
}

SingleInstance::SingleInstance() {
  // Global: a run as SYSTEM from a deployment agent and one in a user's
  // session see each other. Where the global namespace is refused, the
  // session's own.
  mutex_ = CreateMutexW(nullptr, FALSE, L"Global\\Zorva.Tolvane.Running");
  if (!mutex_) mutex_ = CreateMutexW(nullptr, FALSE, L"Local\\Zorva.Tolvane.Running");
  first_ = !(mutex_ && GetLastError() == ERROR_ALREADY_EXISTS);
}

SingleInstance::~SingleInstance() {
  if (mutex_) CloseHandle(mutex_);
}

int RunFromCommandLine(HINSTANCE instance, const std::vector<wstr>& args, const SingleInstance& instanceLock) {
  const CommandLine line = ParseCommandLine(args);
  if (line.error.empty() && !instanceLock.First()) {
    WriteError(u"Another Zorva is running: try again later.");
    return exitcode::kBusy;
  }
  zorva::win32::Win32Platform adapters;
  // /quiet makes no window at all: it runs where there is no desktop to draw on.
  std::unique_ptr<MainWindow> window;
  if (!line.quiet && line.error.empty()) window = std::make_unique<MainWindow>(instance);
  UnattendedUi ui(window.get(), line.reboot);
  TfrmMain form(adapters.With(ui));
  form.unattended = true;
  std::vector<wstr> errors;
  int code = exitcode::kCouldNotRun;
  if (!line.error.empty()) {
    code = RunUnattended(form, line, ui, errors);
  } else {
    if (window && !window->Create(form)) window.reset();
    form.FormCreate();
    if (window && !ui.Terminated()) {
      window->Show(SW_SHOWNORMAL);
      window->FollowModels();
    }
    code = RunUnattended(form, line, ui, errors);
    if (window) window->FollowModels();
    form.FormDestroy();
  }
  for (const wstr& e : errors) WriteError(e);
  return code;
}

}  // namespace zorva::win32ui
