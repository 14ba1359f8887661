// The command line of zorva.exe on Windows: standard error in the parent's
// console (or wherever it was redirected), one program at a time, and the
// unattended run with or without its window.
#pragma once
#include "app/win32/win_include.h"

#include <vector>

#include "base/text.h"

namespace zorva::win32ui {

// The arguments after the program's name (CommandLineToArgvW).
std::vector<wstr> CommandLineArguments();

// Holds the named mutex that tells a second Zorva that one runs. False when
// another instance already holds it.
class SingleInstance {
 public:
  SingleInstance();
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;
  bool First() const { return first_; }

 private:
  HANDLE mutex_ = nullptr;
  bool first_ = true;
};

// Runs `/fix ...` and returns the exit code; every line for standard error
// has been written.
int RunFromCommandLine(HINSTANCE instance, const std::vector<wstr>& args, const SingleInstance& instanceLock);

}  // namespace zorva::win32ui
