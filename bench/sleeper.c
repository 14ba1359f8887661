/* procs_bench_sleeper.exe: a process that only waits to be ended, copied
 * under a hundred names by the process benchmark. It waits in its message
 * loop, so that WaitForInputIdle tells when it has finished starting. */
#include <windows.h>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR command, int show) {
  MSG msg;
  while (GetMessageW(&msg, NULL, 0, 0) > 0) {
  }
  return 0;
}
