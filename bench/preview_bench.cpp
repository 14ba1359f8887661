// The preview against the run it stands for, under Wine, side by side in one
// run: a fix that moves 5,000 files (10 folders of 500, one mask line each)
// and deletes a tree of 5,000 keys, previewed and then run on the same
// machine, each round with fresh files and keys. Prints the preview's time
// against the run's (the ratio) and the process's peak working set after
// the first preview. Run it with scripts/bench-preview.sh, which pins the
// program and the wineserver to one CPU.
//   preview_bench.exe [work folder, default C:\zbench] [rounds, default 2]
#include "platform/win32/win_common.h"

#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "app/ufrmMain.h"
#include "bench/bench_support.h"
#include "fixrun/interpreter.h"
#include "fixrun/preview.h"
#include "platform/win32/win32_platform.h"

using namespace zorva;
using namespace zorva::bench;

namespace {

constexpr int kFolders = 10, kFiles = 500;
constexpr int kKeyFolders = 50, kKeysEach = 100;
const wstr kKeyBase = u"Software\\ZorvaBenchPreview";

size_t MakeKeys() {
  size_t made = 0;
  for (int i = 0; i < kKeyFolders; ++i)
    for (int j = 0; j < kKeysEach; ++j) {
      const wstr path = kKeyBase + u"\\k" + ToW(i) + u"\\s" + ToW(j);
      HKEY k;
      if (RegCreateKeyExW(HKEY_CURRENT_USER, Wp(path), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) ==
          ERROR_SUCCESS) {
        const DWORD v = DWORD(j);
        RegSetValueExW(k, L"v", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
        RegCloseKey(k);
        ++made;
      }
    }
  return made;
}

bool KeysThere() {
  HKEY k;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, Wp(kKeyBase + u"\\k0\\s0"), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
  RegCloseKey(k);
  return true;
}

size_t CountFiles(const wstr& root) {
  size_t n = 0;
  for (int d = 0; d < kFolders; ++d) {
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW(Wp(root + u"\\d" + ToW(d) + u"\\*.txt"), &fd);
    if (h == INVALID_HANDLE_VALUE) continue;
    do ++n;
    while (FindNextFileW(h, &fd));
    FindClose(h);
  }
  return n;
}

double PeakMb() {
  PROCESS_MEMORY_COUNTERS pmc{};
  pmc.cb = sizeof pmc;
  GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof pmc);
  return double(pmc.PeakWorkingSetSize) / (1024.0 * 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
  const wstr work = argc > 1 ? FromUtf8(argv[1]) : wstr(u"C:\\zbench");
  const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 2;
  win32::Win32Platform adapters;
  BenchUi ui(Pump::LikeTheWindow);
  TfrmMain form(adapters.With(ui));
  form.FormCreate();
  form.unattended = true;  // no Notepad
  CreateDirectoryW(Wp(work), nullptr);

  Clock preview, run;
  bool complete = true;
  double peakAfterPreview = 0;
  for (int r = 0; r < rounds; ++r) {
    const wstr root = work + u"\\files" + ToW(r);
    const size_t files = MakeTree(root, kFolders, kFiles);
    const size_t keys = MakeKeys();
    std::vector<wstr> fix{u":Files"};
    for (int d = 0; d < kFolders; ++d) fix.push_back(root + u"\\d" + ToW(d) + u"\\*.txt");
    fix.push_back(u":Reg");
    fix.push_back(u"[-HKEY_CURRENT_USER\\" + kKeyBase + u"]");

    form.Memo4.SetLines(fix);
    preview.Time([&] { RunPreview(form); });
    if (r == 0) peakAfterPreview = PeakMb();
    // The preview changed nothing.
    complete = complete && CountFiles(root) == files && KeysThere();

    form.Memo4.SetLines(fix);
    run.Time([&] { RunFix(form); });
    complete = complete && CountFiles(root) == 0 && !KeysThere() && files == size_t(kFolders * kFiles) &&
               keys == size_t(kKeyFolders * kKeysEach);
    PlainDelete(root);
    // One stamp per second: the next round's run folder must be a new one.
    Sleep(1100);
  }
  std::printf("preview: %d rounds of a fix that moves %d files and deletes a tree of %d keys\n", rounds,
              kFolders * kFiles, kKeyFolders * kKeysEach);
  std::printf("  preview %.2f s, run %.2f s, preview/run = %.2f (at most 1.0)\n", preview.seconds, run.seconds,
              run.seconds > 0 ? preview.seconds / run.seconds : 0.0);
  std::printf("  peak working set after the first preview: %.1f MB (under 100 MB)\n", peakAfterPreview);
  std::printf("  %s\n", complete ? "every round complete" : "INCOMPLETE: the preview changed something or the run missed");
  return complete ? 0 : 1;
}
