// The cost of the undo record and the speed of the undo, under Wine, side by
// side in one run:
//   record:  MoveMatchingItems on 5,000 files (10 folders of 500) with the
//            undo record kept (a SHA-256 and an entry per file) against the
//            same moves without it, taking turns folder by folder;
//   undo:    :Restore of those 5,000 moved files against a plain
//            FindFirstFileW/MoveFileExW loop moving the same number back;
//   registry: deleting a tree of 5,000 keys with its REGEDIT5 export first
//            against the deletion alone.
// Prints the ratios. Run it with scripts/bench-undo.sh, which pins the program
// and the wineserver to one CPU.
//   undo_bench.exe [work folder, default C:\zbench] [rounds, default 2]
#include "platform/win32/win_common.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "state/form_state.h"
#include "backup/run_folder.h"
#include "backup/regedit5.h"
#include "backup/undo_hooks.h"
#include "backup/undo_record.h"
#include "files/move_delete.h"
#include "files/uFileUtils.h"
#include "fixrun/sections.h"
#include "lists/protection_lists.h"
#include "platform/win32/win32_platform.h"
#include "bench/bench_support.h"
#include "registry/uRegUtils.h"

using namespace zorva;
using namespace zorva::bench;

namespace {

// Moves every entry of folder that is not a directory (so "." and ".." are skipped too) into
// target under the same name, and returns how many moves succeeded; an unlistable folder gives 0.
size_t PlainMove(const wstr& folder, const wstr& target) {
  size_t n = 0;
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW(Wp(folder + u"\\*.*"), &fd);
  if (h == INVALID_HANDLE_VALUE) return 0;
  do {
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    const wstr name = reinterpret_cast<const char16_t*>(fd.cFileName);
    n += MoveFileExW(Wp(folder + u"\\" + name), Wp(target + u"\\" + name), MOVEFILE_COPY_ALLOWED) != 0;
  } while (FindNextFileW(h, &fd));
  FindClose(h);
  return n;
}

// Counts the output lines ending with tail; each file the code acts on leaves one such line, so
// the count is the number of files done.
size_t Count(const std::vector<wstr>& lines, wview tail) {
  return size_t(std::count_if(lines.begin(), lines.end(), [&](const wstr& l) { return EndsWith(l, tail); }));
}

}  // namespace

int main(int argc, char** argv) {
  const wstr work = argc > 1 ? FromUtf8(argv[1]) : wstr(u"C:\\zbench");
  const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 2;
  constexpr int kFolders = 10, kFiles = 500;
  constexpr int kKeyFolders = 50, kKeysEach = 100;

  win32::Win32Platform adapters;
  BenchUi ui(Pump::LikeTheWindow);
  FormState form(adapters.With(ui));
  // The index is built from the list just loaded, so loading must come first or the index is built
  // from an empty list.
  LoadNoMoveList(form.wlbNoMoveList);
  form.noMoveIndex.Build(form.wlbNoMoveList);
  form.unregisterModules = false;
  CreateDirectoryW(Wp(work), nullptr);
  bool complete = true;

  Clock with, without, undo, plainBack;
  size_t moved = 0;
  for (int r = 0; r < rounds; ++r) {
    // The run folder in the store, where :Restore looks for it.
    // A stamp in the past: :Restore refuses a run from the future.
    const wstr stamp = u"01012011_0000" + wstr(r < 10 ? u"0" : u"") + ToW(r);
    // The stamp keeps two digits of the round: round 3 gives "01012011_000003", round 12 gives
    // "01012011_000012". The folder is emptied and made afresh, so a stale folder from an earlier
    // run cannot mix into this round.
    form.runFolder = RunFolderPath(form.p.system.ModulePath(), stamp);
    PlainDelete(form.runFolder);
    ForceDirectories(adapters.files, form.runFolder);
    auto record = std::make_unique<UndoRecord>(adapters.files, form.runFolder);
    const wstr srcWith = work + u"\\uw", srcWithout = work + u"\\uo", back = work + u"\\back";
    MakeTree(srcWith, kFolders, kFiles);
    MakeTree(srcWithout, kFolders, kFiles);
    for (int d = 0; d < kFolders; ++d) {
      const wstr sub = u"\\d" + ToW(d);
      std::vector<wstr> a, b;
      uint64_t bytes = 0;
      // The record is lent to form.undo only for the timed moves and then taken back; the move
      // leaves form.undo empty, so the moves without it really run with no record.
      auto runWith = [&] {
        form.undo = std::move(record);
        with.Time([&] { MoveMatchingItems(form, srcWith + sub, u"*.*", a, false, false, false, kNoAgeLimit, bytes); });
        record = std::move(form.undo);
      };
      auto runWithout = [&] {
        without.Time([&] { MoveMatchingItems(form, srcWithout + sub, u"*.*", b, false, false, false, kNoAgeLimit, bytes); });
      };
      // The order swaps each folder and each round: round 0 runs folder 0 without the record first
      // and folder 1 with it first, so neither way always meets the warmer cache.
      if ((d + r) % 2) {
        runWith();
        runWithout();
      } else {
        runWithout();
        runWith();
      }
      // Each of the 10 folders must report 500 successes in both lists, or the timings compare
      // unequal work.
      if (Count(a, u" moved successfully.") != kFiles || Count(b, u" moved successfully.") != kFiles) complete = false;
    }
    // Both ways move the same 5,000 files per round, so this one total serves as the numerator of
    // all four file rates.
    moved += size_t(kFolders) * kFiles;
    // Closed outside both timings, so its cost is counted in neither.
    record->Close();

    // The undo of the recorded moves against a plain loop moving as many back.
    form.Memo3.Clear();
    // The only script line is the round's stamp, naming the run folder to restore.
    form.Memo4.SetLines({stamp});
    auto section = MakeRestoreSection();
    undo.Time([&] { section->HandleLine(form); });
    if (Count(form.Memo3.Lines(), u" restored successfully.") != size_t(kFolders) * kFiles) {
      complete = false;
      std::fprintf(stderr, "undo: %zu of %d restored\n", Count(form.Memo3.Lines(), u" restored successfully."),
                   kFolders * kFiles);
      // The first lines tell why.
      const auto lines = form.Memo3.Lines();
      for (size_t i = 0; i < lines.size() && i < 3; ++i) std::fprintf(stderr, "  %s\n", ToUtf8(lines[i]).c_str());
    }
    CreateDirectoryW(Wp(back), nullptr);
    size_t plainMoved = 0;
    plainBack.Time([&] {
      for (int d = 0; d < kFolders; ++d) {
        const wstr target = back + u"\\d" + ToW(d);
        CreateDirectoryW(Wp(target), nullptr);
        // MirrorPath of a dummy file "x" gives, as its parent, where the folder's files sit inside
        // the run folder; the final character of the joined path is cut before listing it. These
        // are the files moved without a record, as many as the restore handles.
        const wstr from = form.runFolder + u"\\" + MirrorPath(srcWithout + u"\\d" + ToW(d) + u"\\x").parent;
        plainMoved += PlainMove(from.substr(0, from.size() - 1), target);
      }
    });
    if (plainMoved != size_t(kFolders) * kFiles) complete = false;
    // Sources, the plain loop's target, the run folder and its log all go, so the next round
    // starts from nothing.
    PlainDelete(srcWith);
    PlainDelete(srcWithout);
    PlainDelete(back);
    PlainDelete(form.runFolder);
    DeleteFileW(Wp(form.runFolder + u".log"));
  }
  std::printf("record: %d rounds of %d files in %d folders\n", rounds, kFolders * kFiles, kFolders);
  std::printf("  moves with the undo record       %8.0f files/s\n", moved / with.seconds);
  std::printf("  moves without it                 %8.0f files/s\n", moved / without.seconds);
  // Time without over time with: 9 s without against 10 s with gives 0.90.
  std::printf("  ratio with/without %.2f (target >= 0.9)\n", without.seconds / with.seconds);
  std::printf("undo: %d rounds of %d files\n", rounds, kFolders * kFiles);
  std::printf("  :Restore                         %8.0f files/s\n", moved / undo.seconds);
  std::printf("  FindFirst/MoveFileExW back       %8.0f files/s\n", moved / plainBack.seconds);
  // Plain time over restore time, so a value above 1.0 means the restore was faster.
  std::printf("  ratio ours/plain %.2f (target >= 0.75)\n", plainBack.seconds / undo.seconds);

  // ---- registry ----
  Clock exported, alone;
  const wstr base = u"Software\\ZorvaUndoBench";
  for (int r = 0; r < rounds; ++r) {
    form.runFolder = work + u"\\regrun";
    CreateDirectoryW(Wp(form.runFolder), nullptr);
    form.undo = std::make_unique<UndoRecord>(adapters.files, form.runFolder);
    // Two equal trees of 50 keys with 100 sub-keys each: E is exported and then deleted, A is only
    // deleted.
    for (const wstr name : {u"E", u"A"}) {
      for (int i = 0; i < kKeyFolders; ++i)
        for (int j = 0; j < kKeysEach; ++j) {
          HKEY k;
          const wstr path = base + u"\\" + name + u"\\k" + ToW(i) + u"\\s" + ToW(j);
          if (RegCreateKeyExW(HKEY_CURRENT_USER, Wp(path), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) ==
              ERROR_SUCCESS) {
            const DWORD v = DWORD(j);
            RegSetValueExW(k, L"v", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
            RegCloseKey(k);
          }
        }
    }
    auto withExport = [&] {
      exported.Time([&] {
        // The export of E is taken before its deletion, and both fall inside the same timing.
        RecordKeyDeletion(form, hkey::kCurrentUser, base + u"\\E", false);
        RegDeleteKeyTree(form.p, hkey::kCurrentUser, base + u"\\", u"E");
      });
    };
    auto deletionAlone = [&] { alone.Time([&] { RegDeleteKeyTree(form.p, hkey::kCurrentUser, base + u"\\", u"A"); }); };
    // Round 0 deletes A first, round 1 exports E first, and so on.
    if (r % 2) {
      withExport();
      deletionAlone();
    } else {
      deletionAlone();
      withExport();
    }
    if (RegKeyExists(form.p, hkey::kCurrentUser, base + u"\\E") || RegKeyExists(form.p, hkey::kCurrentUser, base + u"\\A"))
      complete = false;
    // The record is dropped before its folder is deleted.
    form.undo.reset();
    PlainDelete(form.runFolder);
  }
  // RegDeleteKeyW does not delete a key that still has sub-keys, so this succeeds only when both
  // trees are gone.
  RegDeleteKeyW(HKEY_CURRENT_USER, Wp(base));
  // 50 × 100 sub-keys plus their 50 parents: 5,050 keys per tree, leaving out the tree's own key.
  std::printf("registry: %d rounds of a tree of %d keys\n", rounds, kKeyFolders * kKeysEach + kKeyFolders);
  std::printf("  export, then RegDeleteKeyTree    %8.2f s per tree\n", exported.seconds / rounds);
  std::printf("  RegDeleteKeyTree alone           %8.2f s per tree\n", alone.seconds / rounds);
  std::printf("  cost of the export: %.2f times the deletion alone\n", exported.seconds / alone.seconds);
  // Any failed check above lands here, and also makes the exit code 1.
  if (!complete) std::printf("WARNING: some way did not complete its work; the figures above are not comparable\n");
  return complete ? 0 : 1;
}
