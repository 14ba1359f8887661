// Deleting a registry tree the way the program does, side by side in one run
// with the fastest way the platform allows and with the built-in peer, each
// on a tree made afresh for it: 5,000 keys (50 keys of 99 sub-keys each below
// the tree's own key), every key with two values, under HKCU\Software\ZorvaBench:
//   ours:           RegDeleteKeyTree (the layer, on the Win32 adapter);
//   reg delete /f:  "reg.exe delete <key> /f" as a child process, timed whole;
//   RegDeleteTreeW: advapi32's own tree deletion, looked up at run time;
// and, for the record, the layer's deletion preceded by OpenToAdministrators on
// every key (the rewrite the layer makes only after a refusal).
// The ways take turns within each round, starting with another way each
// round; the figures are the medians over the rounds. Prints keys per second,
// the ratios, and the port calls the layer made per key. Run it with
// scripts/bench-registry.sh, which pins the program and the wineserver to one
// CPU.
//   registry_bench.exe [rounds, default 3] [keys, default 5000]
#include "platform/win32/win_common.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/win32/win32_platform.h"
#include "bench/bench_support.h"
#include "platform/access_forcing.h"
#include "registry/uRegUtils.h"

using namespace zorva;
using namespace zorva::bench;

namespace {

const wchar_t kBenchKey[] = L"Software\\ZorvaBench";

// The registry and security ports with a count of every call: where the
// layer's time goes, call by call.
class CountingRegistry final : public RegistryPort {
 public:
  explicit CountingRegistry(RegistryPort& inner) : in_(inner) {}
  uint64_t open = 0, create = 0, close = 0, query = 0, set = 0, delValue = 0, delKey = 0, enumKey = 0, enumValue = 0;
  Result<RawHandle> OpenKey(RawHandle p, wview s, uint32_t sam) override {
    ++open;
    return in_.OpenKey(p, s, sam);
  }
  Result<RawHandle> CreateKey(RawHandle p, wview s, uint32_t sam) override {
    ++create;
    return in_.CreateKey(p, s, sam);
  }
  void CloseKey(RawHandle k) override {
    ++close;
    in_.CloseKey(k);
  }
  Result<RegValue> QueryValue(RawHandle k, wview n) override {
    ++query;
    return in_.QueryValue(k, n);
  }
  Status SetValue(RawHandle k, wview n, const RegValue& v) override {
    ++set;
    return in_.SetValue(k, n, v);
  }
  Status DeleteValue(RawHandle k, wview n) override {
    ++delValue;
    return in_.DeleteValue(k, n);
  }
  Status DeleteKey(RawHandle p, wview s, uint32_t sam) override {
    ++delKey;
    return in_.DeleteKey(p, s, sam);
  }
  Result<wstr> EnumKey(RawHandle k, uint32_t i) override {
    ++enumKey;
    return in_.EnumKey(k, i);
  }
  Result<wstr> EnumValue(RawHandle k, uint32_t i) override {
    ++enumValue;
    return in_.EnumValue(k, i);
  }

 private:
  RegistryPort& in_;
};

class CountingSecurity final : public SecurityPort {
 public:
  explicit CountingSecurity(SecurityPort& inner) : in_(inner) {}
  uint64_t get = 0, set = 0, lookup = 0;
  Result<SecurityInfo> Get(const SecObject& o) override {
    ++get;
    return in_.Get(o);
  }
  Status Set(const SecObject& o, uint32_t parts, const SecurityInfo& i) override {
    ++set;
    return in_.Set(o, parts, i);
  }
  Result<wstr> LookupAccountSid(wview n) override {
    ++lookup;
    return in_.LookupAccountSid(n);
  }

 private:
  SecurityPort& in_;
};

// Keys below `name` (its own key included: `keys` in all) with two values each.
int MakeTree(const wstr& name, int keys) {
  const int top = 50, perTop = std::max(0, (keys - 2) / top);
  int made = 0;
  auto make = [&](const wstr& path) {
    HKEY k;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, Wp(path), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k, nullptr) !=
        ERROR_SUCCESS)
      return;
    static const wchar_t kText[] = L"a value of the benchmark";
    const DWORD number = DWORD(made);
    RegSetValueExW(k, L"text", 0, REG_SZ, reinterpret_cast<const BYTE*>(kText), sizeof kText);
    RegSetValueExW(k, L"number", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
    RegCloseKey(k);
    ++made;
  };
  const wstr root = wstr(reinterpret_cast<const char16_t*>(kBenchKey)) + u"\\" + name;
  make(root);
  for (int t = 0; t < top && made < keys; ++t) {
    const wstr parent = root + u"\\k" + ToW(static_cast<long long>(t));
    make(parent);
    for (int c = 0; c < perTop && made < keys; ++c) make(parent + u"\\s" + ToW(static_cast<long long>(c)));
  }
  return made;
}

bool TreeExists(const wstr& name) {
  HKEY k;
  const wstr path = wstr(reinterpret_cast<const char16_t*>(kBenchKey)) + u"\\" + name;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, Wp(path), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
  RegCloseKey(k);
  return true;
}

// Runs a command line and waits for it; false when it could not start.
bool RunChild(const wstr& commandLine) {
  wstr cmd = commandLine;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, reinterpret_cast<wchar_t*>(cmd.data()), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                      nullptr, nullptr, &si, &pi))
    return false;
  WaitForSingleObject(pi.hProcess, INFINITE);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return true;
}

// What opening every key up before listing it would cost: the
// rewrite on each key, parent first, as a walk ahead of the deletion.
void OpenEveryKeyUp(const Platform& p, const wstr& path) {
  OpenToAdministrators(p, RegistryKeyObject(u"HKCU", path));
  std::vector<wstr> children;
  auto k = p.registry.OpenKey(hkey::kCurrentUser, path, regsam::kRead);
  if (!k) return;
  {
    KeyHandle h(&p.registry, *k);
    for (uint32_t i = 0;; ++i) {
      auto name = p.registry.EnumKey(h.get(), i);
      if (!name) break;
      children.push_back(*name);
    }
  }
  for (const wstr& c : children) OpenEveryKeyUp(p, path + u"\\" + c);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

struct Way {
  const char* label;
  std::function<bool(const wstr& name)> remove;
  std::vector<double> seconds;
};

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
  const int keys = argc > 2 ? std::max(100, atoi(argv[2])) : 5000;

  win32::Win32Platform adapters;
  BenchUi ui(Pump::Never);
  const Platform plain = adapters.With(ui);
  using DeleteTreeFn = LONG(WINAPI*)(HKEY, LPCWSTR);
  auto deleteTree = win32::ProcFrom<DeleteTreeFn>(GetModuleHandleW(L"advapi32.dll"), "RegDeleteTreeW");
  if (!deleteTree) {
    std::printf("RegDeleteTreeW is missing on this system\n");
    return 2;
  }
  HKEY parent;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, kBenchKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &parent, nullptr) !=
      ERROR_SUCCESS) {
    std::printf("cannot create HKCU\\%ls\n", kBenchKey);
    return 2;
  }
  const wstr benchKey = reinterpret_cast<const char16_t*>(kBenchKey);

  std::vector<Way> ways = {
      {"RegDeleteKeyTree (ours)",
       [&](const wstr& name) { return RegDeleteKeyTree(plain, hkey::kCurrentUser, benchKey, name); }, {}},
      {"reg delete /f (child)",
       [&](const wstr& name) { return RunChild(u"reg.exe delete \"HKCU\\" + benchKey + u"\\" + name + u"\" /f"); }, {}},
      {"RegDeleteTreeW",
       [&](const wstr& name) { return deleteTree(parent, Wp(name)) == ERROR_SUCCESS; }, {}},
      // For the record only: the rewrite ahead of every listing, which the
      // layer leaves until a refusal.
      {"rewrite every key, then ours",
       [&](const wstr& name) {
         OpenEveryKeyUp(plain, benchKey + u"\\" + name);
         return RegDeleteKeyTree(plain, hkey::kCurrentUser, benchKey, name);
       },
       {}},
  };

  std::printf("Deleting a registry tree of %d keys with two values each, %d rounds (medians)\n", keys, rounds);
  bool complete = true;
  for (int r = 0; r < rounds; ++r) {
    for (size_t i = 0; i < ways.size(); ++i) {
      Way& w = ways[(i + r) % ways.size()];
      const wstr name = u"tree" + ToW(static_cast<long long>(r)) + u"-" + ToW(static_cast<long long>(i));
      if (MakeTree(name, keys) != keys) {
        std::printf("could not make the tree %s\n", ToUtf8(name).c_str());
        return 2;
      }
      const double t0 = Now();
      const bool ok = w.remove(name);
      w.seconds.push_back(Now() - t0);
      if (!ok || TreeExists(name)) {
        std::printf("%s left the tree behind\n", w.label);
        complete = false;
      }
    }
  }

  // reg.exe's own start-up, for reading its figure: a query of a missing key.
  std::vector<double> startup;
  for (int r = 0; r < 3; ++r) {
    const double t0 = Now();
    RunChild(u"reg.exe query \"HKCU\\" + benchKey + u"\\absent\"");
    startup.push_back(Now() - t0);
  }

  const double ours = Median(ways[0].seconds), reg = Median(ways[1].seconds), tree = Median(ways[2].seconds);
  for (const Way& w : ways) {
    std::printf("  %-26s %8.0f keys/s  (%.3f s; rounds:", w.label, keys / Median(w.seconds), Median(w.seconds));
    for (double s : w.seconds) std::printf(" %.3f", s);
    std::printf(")\n");
  }
  std::printf("  reg.exe start-up alone      %.3f s\n", Median(startup));
  std::printf("ratios: ours / reg delete /f speed %.2f (target >= 1.0); ours / RegDeleteTreeW time %.2f (target <= 1.3)\n",
              reg / ours, ours / tree);
  std::printf("a rewrite of every key first would take %.2f times our deletion\n", Median(ways[3].seconds) / ours);

  // One more tree through counting ports: the calls behind our figure.
  CountingRegistry countedRegistry(adapters.registry);
  CountingSecurity countedSecurity(adapters.security);
  const Platform counted{adapters.files, countedRegistry, countedSecurity, adapters.processes,
                         adapters.services, adapters.version, adapters.system, ui};
  MakeTree(u"counted", keys);
  if (!RegDeleteKeyTree(counted, hkey::kCurrentUser, benchKey, u"counted")) complete = false;
  const double k = keys;
  std::printf("port calls per key (ours): open %.2f, close %.2f, enum key %.2f, delete key %.2f, "
              "query %.2f, security get %.2f, set %.2f, account look-ups %.2f\n",
              countedRegistry.open / k, countedRegistry.close / k, countedRegistry.enumKey / k,
              countedRegistry.delKey / k, countedRegistry.query / k, countedSecurity.get / k, countedSecurity.set / k,
              countedSecurity.lookup / k);

  RegCloseKey(parent);
  RegDeleteKeyW(HKEY_CURRENT_USER, kBenchKey);
  if (!complete) std::printf("INCOMPLETE: a way left keys behind\n");
  return complete ? 0 : 1;
}
