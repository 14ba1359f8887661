// What the Wine benchmarks share: a UI port without a window, a clock, and
// trees of small files made and removed with plain kernel32 calls.
#pragma once
#include "platform/win32/win_common.h"

#include <chrono>

#include "base/text.h"
#include "platform/ui_port.h"

namespace zorva::bench {

inline const wchar_t* Wp(const wstr& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }

// How the stand-in window reads its message queue when the core pumps.
enum class Pump {
  Never,        // the work under test never waits on the queue
  EveryCall,    // each pump asks the queue
  LikeTheWindow // at most every 40 ms, as MainWindow::PumpMessages (kPumpIntervalMs)
};

class BenchUi final : public UiPort {
 public:
  explicit BenchUi(Pump pump) : pump_(pump) {}
  void SetStatus(wview) override {}
  void SetProgress(int position) override { progress_ = position; }
  int Progress() override { return progress_; }
  void PumpMessages() override {
    if (pump_ == Pump::Never) return;
    if (pump_ == Pump::LikeTheWindow) {
      const DWORD now = GetTickCount();
      if (pumpedOnce_ && now - lastPump_ < kPumpIntervalMs) return;
      pumpedOnce_ = true;
      lastPump_ = now;
    }
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  void Repaint() override {}
  MsgAnswer Message(wview, MsgIcon, MsgButtons) override { return MsgAnswer::Ok; }
  std::optional<wstr> OpenFile(const OpenDialogOptions&) override { return std::nullopt; }
  bool UnregisterChecked() override { return false; }
  void Set64BitChecked(bool) override {}
  void Terminate() override {}

 private:
  static constexpr DWORD kPumpIntervalMs = 40;
  Pump pump_;
  int progress_ = 0;
  bool pumpedOnce_ = false;
  DWORD lastPump_ = 0;
};

inline double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Seconds summed over every timed piece of work.
struct Clock {
  double seconds = 0;
  template <class F>
  void Time(F work) {
    const double t0 = Now();
    work();
    seconds += Now() - t0;
  }
};

// A new file holding `body`; false when it could not be made.
inline bool MakeSmallFile(const wstr& path, const char* body) {
  HANDLE h = CreateFileW(Wp(path), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD wrote = 0;
  WriteFile(h, body, DWORD(strlen(body)), &wrote, nullptr);
  CloseHandle(h);
  return true;
}

// `folders` folders "d<n>" of `filesPerFolder` files "file<n>.txt" below root;
// answers how many files were made.
inline size_t MakeTree(const wstr& root, int folders, int filesPerFolder) {
  CreateDirectoryW(Wp(root), nullptr);
  size_t made = 0;
  for (int d = 0; d < folders; ++d) {
    const wstr dir = root + u"\\d" + ToW(d);
    CreateDirectoryW(Wp(dir), nullptr);
    for (int f = 0; f < filesPerFolder; ++f)
      made += MakeSmallFile(dir + u"\\file" + ToW(f) + u".txt", "small file of the benchmark\r\n");
  }
  return made;
}

// The fastest way: one walk, each file deleted, each folder removed after its content.
inline void PlainDelete(const wstr& folder) {
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW(Wp(folder + u"\\*"), &fd);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      const wstr name = reinterpret_cast<const char16_t*>(fd.cFileName);
      if (name == u"." || name == u"..") continue;
      const wstr path = folder + u"\\" + name;
      if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        PlainDelete(path);
      else
        DeleteFileW(Wp(path));
    } while (FindNextFileW(h, &fd));
    FindClose(h);
  }
  RemoveDirectoryW(Wp(folder));
}

}  // namespace zorva::bench
