// Zipping a folder tree under Wine with our writer over the real adapter:
//   zip_bench.exe FOLDER ARCHIVE
// Prints one line: seconds, archive bytes, and the process's peak working set
// and peak private bytes after the run, so that runs over trees of different
// sizes show whether memory stays flat. scripts/bench-zip.sh sets the trees
// up and runs Info-ZIP's zip -9 -r beside it.
#include <chrono>
#include <cstdio>
#include <string>

#include "backup/zip_writer.h"
#include "platform/win32/win32_ports.h"
#include "platform/win32/win_common.h"  // the adapter's door to <windows.h>
#include <psapi.h>

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: zip_bench FOLDER ARCHIVE\n");
    return 2;
  }
  zorva::win32::Win32Files files;
  zorva::win32::Win32System system;
  const zorva::wstr folder(reinterpret_cast<const char16_t*>(argv[1]));
  const zorva::wstr archive(reinterpret_cast<const char16_t*>(argv[2]));
  const auto start = std::chrono::steady_clock::now();
  zorva::Status s = zorva::ZipFolder(files, system, folder, archive);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  WIN32_FILE_ATTRIBUTE_DATA a{};
  ::GetFileAttributesExW(argv[2], GetFileExInfoStandard, &a);
  const unsigned long long bytes = (unsigned long long)a.nFileSizeHigh << 32 | a.nFileSizeLow;
  PROCESS_MEMORY_COUNTERS pmc{};
  pmc.cb = sizeof pmc;
  ::K32GetProcessMemoryInfo(::GetCurrentProcess(), &pmc, sizeof pmc);
  std::printf("zorva: %.2f s, %llu bytes, peak working set %.1f MB, peak private %.1f MB, status %u\n", seconds, bytes,
              pmc.PeakWorkingSetSize / 1048576.0, pmc.PeakPagefileUsage / 1048576.0, s.code);
  return s.ok() ? 0 : 1;
}
