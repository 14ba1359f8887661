// The contract environment on the simulation: a fresh 64-bit machine per test,
// with the test's folder on C: and its key under HKCU.
#include <cstdlib>
#include <map>
#include <string_view>

#include "platform/sim/sim_machine.h"
#include "tests/contract/contract_env.h"

namespace zorva::contract {
namespace {

// Builds the contract environment on one simulated machine. The constructor makes the machine,
// creates the test folder and user key, registers the running program as a process, marks one
// service running, and places a versioned file with a version table entry and a module answer.
// Every port accessor returns a part of that same machine, so a change made through any port is
// seen through all the others. The setup helpers write straight into the machine. SimLock keeps a
// file marked locked from its construction until its destruction.
class SimLock final : public Guard {
 public:
  // The path is held by value, so the guard does not depend on the caller's string staying alive.
  SimLock(sim::SimFiles& files, wstr path) : files_(files), path_(std::move(path)) { files_.SetLocked(path_, true); }
  ~SimLock() override { files_.SetLocked(path_, false); }

 private:
  // The guard refers into the SimEnv's machine, so it must be destroyed before that SimEnv.
  sim::SimFiles& files_;
  wstr path_;
};

class SimEnv final : public ContractEnv {
 public:
  SimEnv() : m_(sim::MachineOptions{true}) {
    // ZORVA_SIM_LINKS=wine: the simulation treats links as Wine 8 does, for
    // the run of this suite that stands beside the one under Wine.
    const char* links = std::getenv("ZORVA_SIM_LINKS");
    // An unset variable, or any value other than exactly "wine", leaves linksFollowed false.
    m_.files.linksFollowed = links && std::string_view(links) == "wine";
    // dir_ already holds its default value here, because every member is initialized before the
    // constructor body runs.
    m_.files.MakeDirs(dir_);
    (void)m_.registry.Make(hkey::kCurrentUser, kUserKey);
    // The running program is a process of the machine like any other.
    auto& pr = m_.processes;
    // selfPid keeps the pid that Start returns, which marks that process as the program itself.
    pr.selfPid = pr.Start(m_.system.modulePath);
    // The service is stored under the upper-case name, while ExistingService reports it as RpcSs.
    m_.services.All()[u"RPCSS"].status = ServiceStatus{0x20, svcstate::kRunning, 0, 0, 0, 0};
    // Two bytes are enough for the file to exist. Its version answers come from the table entry
    // below, which is keyed by the upper-cased path.
    m_.files.PutFile(kVersioned, "MZ");
    m_.version.Files()[Upper(kVersioned)] =
        sim::SimVersionInfo{{0x040904B0}, {{u"\\StringFileInfo\\040904B0\\CompanyName", u"Microsoft Corporation"}}};
    // Also keyed by the upper-cased path, so unregistering this file answers NoEntryPoint.
    m_.system.modules[Upper(kVersioned)] = UnregisterResult::NoEntryPoint;
  }

  FilesPort& Files() override { return m_.files; }
  RegistryPort& Registry() override { return m_.registry; }
  SecurityPort& Security() override { return m_.security; }
  ProcessPort& Processes() override { return m_.processes; }
  ServicePort& Services() override { return m_.services; }
  VersionPort& Version() override { return m_.version; }
  SystemPort& System() override { return m_.system; }

  wstr Dir() override { return dir_; }
  wstr UserKey() override { return kUserKey; }
  wstr MachineKey() override { return u"Software\\ZorvaContract\\1"; }
  bool Is64BitMachine() override { return m_.is64Bit(); }
  bool IsWine() override { return false; }
  bool IsSimulation() override { return true; }
  // Only the five listed names give a message; any other name gives nullopt. For example,
  // "run-missing" gives "known simulation gap: the simulation runs any command line".
  std::optional<std::string> KnownGap(std::string_view what) override {
    static const std::map<std::string_view, const char*> gaps = {
        {"account-system", "the simulation does not know the SYSTEM account"},
        {"version-missing-file", "the simulation answers 1813, not 2, for a missing file"},
        {"privilege-names", "the simulation enables any privilege name"},
        {"run-missing", "the simulation runs any command line"},
        {"key-default-dacl", "the simulation gives new keys no DACL; Windows gives them an inherited one"},
    };
    auto it = gaps.find(what);
    if (it == gaps.end()) return std::nullopt;
    return std::string("known simulation gap: ") + it->second;
  }

  bool MakeLink(wview linkPath, wview target, bool folder) override {
    // A folder link becomes a symlink reparse point; a file link goes through MakeFileLink.
    return folder ? m_.files.MakeLink(linkPath, target, sim::reparse::kSymlink) : m_.files.MakeFileLink(linkPath, target);
  }
  std::unique_ptr<Guard> LockFile(wview path) override { return std::make_unique<SimLock>(m_.files, wstr(path)); }
  // This always returns a list, possibly empty, holding one from/to pair for each pending
  // operation.
  std::optional<std::vector<BootOp>> PendingBootOps() override {
    std::vector<BootOp> ops;
    for (const auto& p : m_.files.Pending()) ops.push_back({p.from, p.to});
    return ops;
  }
  void SetEnvVar(wview name, const std::optional<wstr>& value) override {
    // With no value, the variable is removed by erasing its upper-cased name from the env map;
    // erasing an absent name does nothing.
    if (value)
      m_.system.SetEnv(name, *value);
    else
      m_.system.env.erase(Upper(name));
  }
  // Returns the text after the last backslash, so C:\Zorva\a.exe gives a.exe. With no backslash,
  // npos + 1 wraps to 0 and the whole path comes back.
  wstr ExeName() override { return m_.system.modulePath.substr(m_.system.modulePath.rfind(u'\\') + 1); }
  bool AnsiIsCp1252() override { return true; }
  wstr ExistingService() override { return u"RpcSs"; }
  wstr VersionedFile() override { return kVersioned; }
  std::optional<Helper> StartHelper(int threads) override {
    const uint32_t pid = m_.processes.Start(u"C:\\Zorva\\contract_test.exe");
    // Thread ids start at pid + 2: pid 40 with 3 threads gets 42, 43 and 44.
    for (int i = 0; i < threads; ++i) m_.processes.All()[pid].threads.push_back(pid + 2 + uint32_t(i));
    return Helper{pid, u"contract_test.exe", nullptr};
  }
  std::optional<uint32_t> Native64BitProcess() override {
    const uint32_t pid = m_.processes.Start(u"C:\\Windows\\System32\\services.exe");
    // The process is freshly started and then flagged 64-bit, so a test has a native 64-bit pid to
    // work with.
    m_.processes.All()[pid].is64 = true;
    return pid;
  }
  std::unique_ptr<Guard> CreateStoppedService(wview name) override {
    m_.services.Add(name, svcstate::kStopped);
    // No guard is returned, so the service stays in the machine until the machine itself is
    // destroyed.
    return nullptr;
  }

 private:
  // MachineKey returns the same path; the two differ only in which root they are opened under.
  static constexpr char16_t kUserKey[] = u"Software\\ZorvaContract\\1";
  static constexpr char16_t kVersioned[] = u"C:\\Windows\\System32\\kernel32.dll";
  sim::SimMachine m_;
  wstr dir_ = u"C:\\Users\\Ann\\AppData\\Local\\Temp\\ZorvaContract-1";
};

}  // namespace

// Each call builds a new SimEnv, so no machine state carries over from one test to the next.
std::unique_ptr<ContractEnv> MakeBaseEnv() { return std::make_unique<SimEnv>(); }

}  // namespace zorva::contract
