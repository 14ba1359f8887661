// Consuming a fix script must grow linearly with its length. Runs the whole
// fix run on the simulated machine for 10,000 and 100,000 lines and prints the
// time per line of each and their ratio.
#include <chrono>
#include <cstdio>

#include "app/ufrmMain.h"
#include "platform/sim/sim_machine.h"

using namespace zorva;

static std::vector<wstr> Script(size_t lines) {
  std::vector<wstr> s;
  s.reserve(lines);
  const char16_t* headers[] = {u":Processes", u":Files", u":Reg", u":Services", u":Commands"};
  for (size_t i = 0; s.size() < lines; ++i) {
    if (i % 50 == 0) s.push_back(headers[(i / 50) % 5]);
    else if (i % 50 == 49) s.push_back(u"stray line " + ToW((long long)i));
    else s.push_back(u"  C:\\Program Files\\Some Vendor\\item" + ToW((long long)i) + u".exe  ");
  }
  // Outside any section, so every line of the tail is reported.
  s.push_back(u":Nonsense");
  for (size_t i = 0; i < lines / 10; ++i) s.push_back(u"orphan " + ToW((long long)i));
  return s;
}

static double SecondsFor(size_t lines) {
  sim::SimMachine m;
  TfrmMain form(m.platform());
  form.FormCreate();
  form.Memo4.SetLines(Script(lines));
  auto t0 = std::chrono::steady_clock::now();
  form.btnDravoClick();
  auto t1 = std::chrono::steady_clock::now();
  if (!form.Memo4.Empty()) std::fprintf(stderr, "script not consumed\n");
  return std::chrono::duration<double>(t1 - t0).count();
}

int main() {
  SecondsFor(1000);  // warm-up
  double best10k = 1e9, best100k = 1e9;
  for (int i = 0; i < 3; ++i) {
    best10k = std::min(best10k, SecondsFor(10000));
    best100k = std::min(best100k, SecondsFor(100000));
  }
  std::printf("interpreter  10k lines: %8.2f ms  (%.3f us/line)\n", best10k * 1e3, best10k * 1e6 / 11000);
  std::printf("interpreter 100k lines: %8.2f ms  (%.3f us/line)\n", best100k * 1e3, best100k * 1e6 / 110000);
  std::printf("interpreter growth 100k/10k: %.2fx for 10x the lines (linear = 10x)\n", best100k / best10k);
  return 0;
}
