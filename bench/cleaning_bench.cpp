// Emptying a cache tree the way [EmptyTemp] does, side by side in one run
// with the fastest way the platform allows: trees of 20,000 small files in
// 200 folders (10 groups of 20 folders of 100 files), made afresh for each
// way and each round. EmptyFolderTree empties one group at a time, taking
// turns with a plain FindFirstFileW/DeleteFileW/RemoveDirectoryW walk over
// the same shape, so that both meet the same load of a shared machine. Once
// per round the shell's way, one SHFileOperationW delete per folder, runs on
// one group for comparison. Prints files per second and the ratios.
// Run it with scripts/bench-cleaning.sh, which pins the program and the
// wineserver to one CPU.
//   cleaning_bench.exe [work folder, default C:\zclean] [rounds, default 3]
#include "platform/win32/win_common.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "state/form_state.h"
#include "commands/cleaning.h"
#include "platform/win32/win32_platform.h"
#include "bench/bench_support.h"

using namespace zorva;
using namespace zorva::bench;

namespace {

constexpr int kGroups = 10, kFoldersPerGroup = 20, kFilesPerFolder = 100;
constexpr char kBody[] = "a small cached file of the benchmark\r\n";

size_t MakeGroup(const wstr& group) {
  CreateDirectoryW(Wp(group), nullptr);
  size_t made = 0;
  for (int d = 0; d < kFoldersPerGroup; ++d) {
    const wstr dir = group + u"\\c" + ToW(d);
    CreateDirectoryW(Wp(dir), nullptr);
    for (int f = 0; f < kFilesPerFolder; ++f) {
      HANDLE h = CreateFileW(Wp(dir + u"\\f" + ToW(f) + u".tmp"), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
      if (h == INVALID_HANDLE_VALUE) continue;
      DWORD wrote = 0;
      WriteFile(h, kBody, sizeof kBody - 1, &wrote, nullptr);
      CloseHandle(h);
      ++made;
    }
  }
  return made;
}

// One SHFileOperationW delete (0x414) per folder, as the shell's way removes each subfolder.
void ShellDeleteEach(const wstr& group) {
  for (int d = kFoldersPerGroup - 1; d >= 0; --d) {
    wstr from = group + u"\\c" + ToW(d);
    from.push_back(u'\0');
    SHFILEOPSTRUCTW s{};
    s.wFunc = FO_DELETE;
    s.pFrom = Wp(from);
    s.fFlags = 0x414;
    SHFileOperationW(&s);
  }
}

size_t CountFiles(const wstr& folder) {
  size_t n = 0;
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW(Wp(folder + u"\\*"), &fd);
  if (h == INVALID_HANDLE_VALUE) return 0;
  do {
    const wstr name = reinterpret_cast<const char16_t*>(fd.cFileName);
    if (name == u"." || name == u"..") continue;
    n += (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? CountFiles(folder + u"\\" + name) + 1 : 1;
  } while (FindNextFileW(h, &fd));
  FindClose(h);
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  const wstr work = argc > 1 ? FromUtf8(argv[1]) : wstr(u"C:\\zclean");
  const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 3;

  win32::Win32Platform adapters;
  BenchUi ui(Pump::EveryCall);
  FormState form(adapters.With(ui));
  form.cleaningActive = true;
  CreateDirectoryW(Wp(work), nullptr);
  bool complete = true;

  Clock ours, plain, shell;
  size_t emptied = 0, byShell = 0;
  uint64_t counted = 0;
  for (int r = 0; r < rounds; ++r) {
    const wstr treeOurs = work + u"\\ours", treePlain = work + u"\\plain", treeShell = work + u"\\shell";
    CreateDirectoryW(Wp(treeOurs), nullptr);
    CreateDirectoryW(Wp(treePlain), nullptr);
    for (int g = 0; g < kGroups; ++g) {
      emptied += MakeGroup(treeOurs + u"\\g" + ToW(g));
      MakeGroup(treePlain + u"\\g" + ToW(g));
    }
    byShell += MakeGroup(treeShell);
    for (int g = 0; g < kGroups; ++g) {
      const wstr sub = u"\\g" + ToW(g);
      form.stepBytes = 0;
      auto runOurs = [&] { ours.Time([&] { EmptyFolderTree(form, treeOurs + sub, true); }); };
      auto runPlain = [&] { plain.Time([&] { PlainDelete(treePlain + sub); }); };
      if ((g + r) % 2) {
        runOurs();
        runPlain();
      } else {
        runPlain();
        runOurs();
      }
      counted += form.stepBytes;
      if (CountFiles(treeOurs + sub) != 0 || CountFiles(treePlain + sub) != 0) complete = false;
    }
    shell.Time([&] { ShellDeleteEach(treeShell); });
    if (CountFiles(treeShell) != 0) complete = false;
    for (const wstr& t : {treeOurs, treePlain, treeShell}) PlainDelete(t);
  }
  if (counted != uint64_t(emptied) * (sizeof kBody - 1)) complete = false;  // every file's bytes counted
  std::printf("emptying: %d rounds of a cache tree of %d files in %d folders\n", rounds,
              kGroups * kFoldersPerGroup * kFilesPerFolder, kGroups * kFoldersPerGroup);
  std::printf("  EmptyFolderTree                  %8.0f files/s\n", emptied / ours.seconds);
  std::printf("  FindFirst/DeleteFile/RemoveDir   %8.0f files/s\n", emptied / plain.seconds);
  std::printf("  SHFileOperationW per folder      %8.0f files/s\n", byShell / shell.seconds);
  std::printf("  ratio ours/plain %.2f (target >= 0.75), ours/shell %.2f\n", plain.seconds / ours.seconds,
              (emptied / ours.seconds) / (byShell / shell.seconds));
  if (!complete) std::printf("WARNING: some way did not complete its work; the figures above are not comparable\n");
  return complete ? 0 : 1;
}
