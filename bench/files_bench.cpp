// Deleting and moving files the way the program does, side by side in one run
// with the fastest way the platform allows and with the built-in peer, on
// trees made afresh for each way and each round:
//   delete: MoveFolderItem on a tree of 20,000 small files (40 folders of 500),
//           against a plain FindFirstFileW/DeleteFileW/RemoveDirectoryW walk,
//           the two taking turns folder by folder (then the emptied root), and
//           against "cmd /c rd /s /q" on a whole tree;
//   move:   MoveMatchingItems (MoveFileItem per file) on 5,000 files (10
//           folders of 500), against a plain FindFirstFileW/MoveFileExW loop
//           into the same mirror folder, taking turns folder by folder.
// Taking turns in slices of a fraction of a second lets both ways meet the
// same load of a shared machine. Prints files per second and the ratios.
// Run it with scripts/bench-files.sh, which pins the program and the
// wineserver to one CPU.
//   files_bench.exe [work folder, default C:\zbench] [rounds, default 2]
#include "platform/win32/win_common.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "state/form_state.h"
#include "backup/run_folder.h"
#include "files/move_delete.h"
#include "files/uFileUtils.h"
#include "lists/protection_lists.h"
#include "platform/win32/win32_platform.h"
#include "bench/bench_support.h"

using namespace zorva;
using namespace zorva::bench;

namespace {

void RdDelete(const wstr& folder) {
  wstr cmd = u"cmd.exe /c rd /s /q \"" + folder + u"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, reinterpret_cast<wchar_t*>(cmd.data()), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                      nullptr, nullptr, &si, &pi))
    return;
  WaitForSingleObject(pi.hProcess, INFINITE);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
}

void PlainMove(const wstr& folder, const wstr& target) {
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW(Wp(folder + u"\\*.*"), &fd);
  if (h == INVALID_HANDLE_VALUE) return;
  do {
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    const wstr name = reinterpret_cast<const char16_t*>(fd.cFileName);
    MoveFileExW(Wp(folder + u"\\" + name), Wp(target + u"\\" + name), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED);
  } while (FindNextFileW(h, &fd));
  FindClose(h);
}

bool Exists(const wstr& path) { return GetFileAttributesW(Wp(path)) != INVALID_FILE_ATTRIBUTES; }

size_t CountFiles(const wstr& folder) {
  size_t n = 0;
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW(Wp(folder + u"\\*"), &fd);
  if (h == INVALID_HANDLE_VALUE) return 0;
  do {
    const wstr name = reinterpret_cast<const char16_t*>(fd.cFileName);
    if (name == u"." || name == u"..") continue;
    n += (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? CountFiles(folder + u"\\" + name) : 1;
  } while (FindNextFileW(h, &fd));
  FindClose(h);
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  const wstr work = argc > 1 ? FromUtf8(argv[1]) : wstr(u"C:\\zbench");
  const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 2;
  constexpr int kFolders = 40, kFilesPerFolder = 500;  // 20,000 files per tree
  constexpr int kMoveFolders = 10;                      // 5,000 files to move

  win32::Win32Platform adapters;
  BenchUi ui(Pump::EveryCall);
  FormState form(adapters.With(ui));
  LoadNoMoveList(form.wlbNoMoveList);
  form.noMoveIndex.Build(form.wlbNoMoveList);
  form.unregisterModules = false;
  form.runFolder = work + u"\\run";
  CreateDirectoryW(Wp(work), nullptr);
  PlainDelete(form.runFolder);
  bool complete = true;

  // ---- delete ----
  // Ours and the plain walk take turns folder by folder on their own trees,
  // so that both meet the same load of this shared machine; rd, a process per
  // call, deletes its tree whole.
  Clock ours, plain, rd;
  size_t deleted = 0, deletedByRd = 0;
  for (int r = 0; r < rounds; ++r) {
    const wstr treeOurs = work + u"\\ours", treePlain = work + u"\\plain", treeRd = work + u"\\rd";
    deleted += MakeTree(treeOurs, kFolders, kFilesPerFolder);
    MakeTree(treePlain, kFolders, kFilesPerFolder);
    deletedByRd += MakeTree(treeRd, kFolders, kFilesPerFolder);
    std::vector<wstr> lines;
    uint64_t bytes = 0;
    for (int d = 0; d < kFolders; ++d) {
      const wstr sub = u"\\d" + ToW(d);
      auto runOurs = [&] { ours.Time([&] { MoveFolderItem(form, treeOurs + sub, true, bytes, false, lines); }); };
      auto runPlain = [&] { plain.Time([&] { PlainDelete(treePlain + sub); }); };
      if ((d + r) % 2) {
        runOurs();
        runPlain();
      } else {
        runPlain();
        runOurs();
      }
    }
    ours.Time([&] { MoveFolderItem(form, treeOurs, true, bytes, false, lines); });
    plain.Time([&] { PlainDelete(treePlain); });
    rd.Time([&] { RdDelete(treeRd); });
    if (lines.size() != size_t(kFolders) * kFilesPerFolder + kFolders + 1) complete = false;
    for (const wstr& t : {treeOurs, treePlain, treeRd}) {
      if (!Exists(t)) continue;
      complete = false;
      std::fprintf(stderr, "%s was left behind\n", ToUtf8(t).c_str());
      PlainDelete(t);
    }
  }
  std::printf("delete: %d rounds of a tree of %d files in %d folders\n", rounds, kFolders * kFilesPerFolder, kFolders);
  std::printf("  MoveFolderItem (delete)          %8.0f files/s\n", deleted / ours.seconds);
  std::printf("  FindFirst/DeleteFile/RemoveDir   %8.0f files/s\n", deleted / plain.seconds);
  std::printf("  cmd /c rd /s /q                  %8.0f files/s\n", deletedByRd / rd.seconds);
  std::printf("  ratio ours/plain %.2f (target >= 0.75), ours/rd %.2f\n", plain.seconds / ours.seconds,
              (deleted / ours.seconds) / (deletedByRd / rd.seconds));

  // ---- move ----
  Clock oursMove, plainMove;
  size_t moved = 0;
  for (int r = 0; r < rounds; ++r) {
    const wstr srcOurs = work + u"\\mo", srcPlain = work + u"\\mp";
    PlainDelete(form.runFolder);
    moved += MakeTree(srcOurs, kMoveFolders, kFilesPerFolder);
    MakeTree(srcPlain, kMoveFolders, kFilesPerFolder);
    for (int d = 0; d < kMoveFolders; ++d) {
      const wstr sub = u"\\d" + ToW(d);
      // Both land in their folder's mirror place in the run folder.
      const wstr target = form.runFolder + u"\\" + MirrorPath(srcPlain + sub + u"\\x").parent;
      ForceDirectories(adapters.files, target);
      std::vector<wstr> lines;
      uint64_t bytes = 0;
      auto runOurs = [&] {
        oursMove.Time([&] { MoveMatchingItems(form, srcOurs + sub, u"*.*", lines, false, false, false, kNoAgeLimit, bytes); });
      };
      auto runPlain = [&] { plainMove.Time([&] { PlainMove(srcPlain + sub, target.substr(0, target.size() - 1)); }); };
      if ((d + r) % 2) {
        runOurs();
        runPlain();
      } else {
        runPlain();
        runOurs();
      }
      const auto ok = std::count_if(lines.begin(), lines.end(), [](const wstr& l) { return EndsWith(l, u" moved successfully."); });
      if (ok != kFilesPerFolder || CountFiles(srcOurs + sub) != 0 || CountFiles(srcPlain + sub) != 0) {
        complete = false;
        std::fprintf(stderr, "folder %d: not every file was moved\n", d);
      }
    }
    if (CountFiles(form.runFolder) != 2u * kMoveFolders * kFilesPerFolder) complete = false;
    PlainDelete(srcOurs);
    PlainDelete(srcPlain);
  }
  PlainDelete(form.runFolder);
  std::printf("move: %d rounds of %d files in %d folders\n", rounds, kMoveFolders * kFilesPerFolder, kMoveFolders);
  std::printf("  MoveMatchingItems/MoveFileItem   %8.0f files/s\n", moved / oursMove.seconds);
  std::printf("  FindFirst/MoveFileExW            %8.0f files/s\n", moved / plainMove.seconds);
  std::printf("  ratio ours/plain %.2f (target >= 0.75)\n", plainMove.seconds / oursMove.seconds);
  if (!complete) std::printf("WARNING: some way did not complete its work; the figures above are not comparable\n");
  return complete ? 0 : 1;
}
