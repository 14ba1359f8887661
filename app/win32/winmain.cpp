// zorva.exe: the real adapters, the main window as the UI port, the main form.
#include "app/win32/win_include.h"

#include "app/ufrmMain.h"
#include "app/win32/main_window.h"
#include "app/win32/unattended_main.h"
#include "platform/win32/win32_platform.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int showCommand) {
  INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_STANDARD_CLASSES | ICC_BAR_CLASSES | ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&icc);

  // Held for the life of the process: an unattended run started meanwhile
  // ends with "busy".
  const zorva::win32ui::SingleInstance instanceLock;
  // With arguments: an unattended run (zorva.exe /fix <file> ...), its exit
  // code the process's. Without, the window as always.
  const std::vector<zorva::wstr> args = zorva::win32ui::CommandLineArguments();
  if (!args.empty()) return zorva::win32ui::RunFromCommandLine(instance, args, instanceLock);

  zorva::win32::Win32Platform adapters;
  zorva::win32ui::MainWindow window(instance);
  zorva::TfrmMain form(adapters.With(window));
  if (!window.Create(form)) {
    MessageBoxW(nullptr, L"The main window could not be created.", L"Zorva", MB_ICONERROR | MB_OK);
    return 1;
  }
  // FormCreate may refuse to go on (unsupported system, temporary folder):
  // the window is then destroyed unseen and the loop ends at once.
  if (window.Start()) window.Show(showCommand);
  return window.MessageLoop();
}
