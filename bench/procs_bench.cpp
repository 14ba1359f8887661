// Stopping every unspared process the way the program does, side by side in
// one run with the plainest way the platform allows, each over the same set:
// 100 running helper processes, each of its own file name (helper-000.exe to
// helper-099.exe, copies of procs_bench_sleeper.exe beside this program):
//   ours:          KillAllProcesses (every process listed once, read,
//                  judged by the sparing rules, the unspared ones terminated
//                  by their identifier);
//   plain loop:    OpenProcess(PROCESS_TERMINATE) + TerminateProcess over the
//                  helpers' identifiers, known beforehand;
// and, for the record, the by-name way the kill-all used to take: the same
// sweep, but each unspared process stopped by KillProcessByName with its file
// name, which lists and opens every process again.
// The ways take turns within each round; the figures are the medians over the
// rounds. Before the first round a sweep clears the machine of everything
// else the kill-all would stop (Wine's own programs), so that every way
// stops the same 100. Run it with scripts/bench-procs.sh, which pins the
// program and the wineserver to one CPU.
//   procs_bench.exe [rounds, default 5] [helpers, default 100]
#include "platform/win32/win_common.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "app/ufrmMain.h"
#include "platform/win32/win32_platform.h"
#include "bench/bench_support.h"
#include "processes/uProcessUtils.h"

using namespace zorva;
using namespace zorva::bench;

namespace {

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

struct Helper {
  DWORD pid;
  HANDLE process;
};

// Starts one copy of each helper file and waits until each has started.
std::vector<Helper> StartHelpers(const std::vector<wstr>& paths) {
  std::vector<Helper> helpers;
  for (const wstr& path : paths) {
    wstr cmd = u"\"" + path + u"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(Wp(path), reinterpret_cast<wchar_t*>(cmd.data()), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &si, &pi))
      continue;
    CloseHandle(pi.hThread);
    helpers.push_back({pi.dwProcessId, pi.hProcess});
  }
  // Started means settled in its message loop: a process still starting up
  // would cost (or spare) the way that meets it.
  for (const Helper& h : helpers) WaitForInputIdle(h.process, 10000);
  return helpers;
}

// Waits for every helper to end (outside the timing): the number that did not.
size_t Survivors(std::vector<Helper>& helpers) {
  size_t left = 0;
  for (Helper& h : helpers) {
    if (WaitForSingleObject(h.process, 5000) != WAIT_OBJECT_0) {
      ++left;
      TerminateProcess(h.process, 0);
      WaitForSingleObject(h.process, 5000);
    }
    CloseHandle(h.process);
  }
  helpers.clear();
  return left;
}

struct Way {
  const char* label;
  std::function<void(const std::vector<Helper>&)> run;
  std::vector<double> seconds;
};

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IONBF, 0);
  const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
  const int count = argc > 2 ? std::max(1, atoi(argv[2])) : 100;

  wchar_t self[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  const wstr dir = wstr(reinterpret_cast<const char16_t*>(self), n).substr(0, wstr(reinterpret_cast<const char16_t*>(self), n).rfind(u'\\'));
  std::vector<wstr> paths;
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "\\helper-%03d.exe", i);
    const wstr path = dir + ToW(name);
    if (!CopyFileW(Wp(dir + u"\\procs_bench_sleeper.exe"), Wp(path), FALSE)) {
      std::printf("cannot copy procs_bench_sleeper.exe beside this program\n");
      return 2;
    }
    paths.push_back(path);
  }

  win32::Win32Platform adapters;
  BenchUi ui(Pump::Never);
  TfrmMain form(adapters.With(ui));
  form.FormCreate();
  const Platform& p = form.p;

  // The sweep the kill-all used to make: each unspared process by its name.
  auto byName = [&]() {
    auto ids = p.processes.EnumProcesses();
    if (!ids) return;
    const wstr own = Lower(p.system.ModulePath().substr(p.system.ModulePath().rfind(u'\\') + 1));
    for (uint32_t pid : *ids) {
      auto h = p.processes.OpenProcess(pid, procaccess::kQueryInformation | procaccess::kVmRead);
      if (!h) continue;
      ProcessHandle owned(&p.processes, *h);
      auto image = p.processes.MainModulePath(owned.get());
      owned.reset();
      if (!image || KillAllSpares(form, *image, own)) continue;
      (void)KillProcessByName(form, Lower(image->substr(image->rfind(u'\\') + 1)));
    }
  };

  std::vector<Way> ways = {
      {"KillAllProcesses (ours)", [&](const std::vector<Helper>&) { KillAllProcesses(form); }, {}},
      {"OpenProcess/TerminateProcess",
       [&](const std::vector<Helper>& helpers) {
         for (const Helper& h : helpers)
           if (HANDLE t = OpenProcess(PROCESS_TERMINATE, FALSE, h.pid)) {
             TerminateProcess(t, 1);
             CloseHandle(t);
           }
       },
       {}},
      {"kill-all by name (the old way)", [&](const std::vector<Helper>&) { byName(); }, {}},
  };

  // Everything else the kill-all would stop goes first.
  KillAllProcesses(form);
  Sleep(500);
  KillAllProcesses(form);

  std::printf("Stopping %d running helper processes, %d rounds (medians)\n", count, rounds);
  bool complete = true;
  for (int r = 0; r < rounds; ++r) {
    for (size_t i = 0; i < ways.size(); ++i) {
      Way& w = ways[(i + r) % ways.size()];
      std::vector<Helper> helpers = StartHelpers(paths);
      if (int(helpers.size()) != count) {
        std::printf("only %zu of %d helpers started\n", helpers.size(), count);
        complete = false;
      }
      const double t0 = Now();
      w.run(helpers);
      w.seconds.push_back(Now() - t0);
      if (size_t left = Survivors(helpers)) {
        std::printf("%s left %zu helpers running\n", w.label, left);
        complete = false;
      }
    }
  }

  for (const Way& w : ways) {
    std::printf("  %-32s %8.0f processes/s  (%.3f s; rounds:", w.label, count / Median(w.seconds), Median(w.seconds));
    for (double s : w.seconds) std::printf(" %.3f", s);
    std::printf(")\n");
  }
  const double ours = Median(ways[0].seconds), plain = Median(ways[1].seconds), old = Median(ways[2].seconds);
  std::printf("ratios: ours / plain loop speed %.2f (target >= 0.5); the by-name way takes %.2f times ours\n",
              plain / ours, old / ours);

  form.FormDestroy();
  for (const wstr& path : paths) DeleteFileW(Wp(path));
  if (!complete) std::printf("INCOMPLETE: a way left helpers running or helpers did not start\n");
  return complete ? 0 : 1;
}
