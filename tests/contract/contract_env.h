// What the contract suite needs from a machine besides its ports: a private
// folder and key, a way to hold a file open, the pending boot operations.
// One implementation runs on the simulation, one on the real adapter.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files_port.h"
#include "platform/process_port.h"
#include "platform/registry_port.h"
#include "platform/security_port.h"
#include "platform/service_port.h"
#include "platform/system_port.h"
#include "platform/version_port.h"

namespace zorva::contract {

// Releases what the environment set up when it goes away.
class Guard {
 public:
  virtual ~Guard() = default;
};

struct BootOp {
  wstr from, to;  // `to` empty: delete at boot; both without the "\??\" prefix
};

class ContractEnv {
 public:
  virtual ~ContractEnv() = default;

  virtual FilesPort& Files() = 0;
  virtual RegistryPort& Registry() = 0;
  virtual SecurityPort& Security() = 0;
  virtual ProcessPort& Processes() = 0;
  virtual ServicePort& Services() = 0;
  virtual VersionPort& Version() = 0;
  virtual SystemPort& System() = 0;

  // A fresh empty folder of the test's own (never a drive root), no trailing backslash.
  virtual wstr Dir() = 0;
  // A fresh key of the test's own under HKEY_CURRENT_USER, created empty.
  virtual wstr UserKey() = 0;
  // A key path under HKEY_LOCAL_MACHINE\Software that the test may create in
  // either view; removed from both views afterwards.
  virtual wstr MachineKey() = 0;
  virtual bool Is64BitMachine() = 0;
  // Wine, where a few answers are known to differ from Windows; each case that
  // makes allowance for it says why.
  virtual bool IsWine() = 0;
  // The simulation, whose whole machine a test may walk.
  virtual bool IsSimulation() { return false; }
  // Where the simulation is known to differ from Windows and the fix is still
  // to come: why, else nothing. Each such case is skipped with that reason.
  virtual std::optional<std::string> KnownGap(std::string_view what) { return std::nullopt; }

  // Makes a link at linkPath to target (a folder, or a file when !folder) the
  // way links come to be on this machine: under Wine a Unix symbolic link
  // (ln -s; Wine's CreateSymbolicLinkW answers TRUE and makes nothing), on
  // Windows a symbolic link. False where this machine cannot make one.
  virtual bool MakeLink(wview linkPath, wview target, bool folder) = 0;

  // Holds the file open as another program would, without sharing delete.
  virtual std::unique_ptr<Guard> LockFile(wview path) = 0;
  // The file operations scheduled for the next boot, or nothing where this
  // machine's list cannot be read and put back afterwards.
  virtual std::optional<std::vector<BootOp>> PendingBootOps() = 0;

  // Sets (or with nullopt removes) a variable of this process's environment.
  virtual void SetEnvVar(wview name, const std::optional<wstr>& value) = 0;
  // File name of the running program, as ModulePath should end.
  virtual wstr ExeName() = 0;
  virtual bool AnsiIsCp1252() = 0;
  // A service that exists on this machine.
  virtual wstr ExistingService() = 0;
  // A command line that ends with the given exit code, where real programs run.
  virtual std::optional<wstr> ExitCodeCommand(int code) { return std::nullopt; }
  // A file that carries a version resource with a company name.
  virtual wstr VersionedFile() = 0;

  // A program of ours started with `threads` threads besides its main one,
  // running until ended; nothing where programs cannot be started. Its pid,
  // and the file name of its image. The guard ends it if it still runs.
  struct Helper {
    uint32_t pid = 0;
    wstr imageName;
    std::unique_ptr<Guard> guard;
  };
  virtual std::optional<Helper> StartHelper(int threads) = 0;
  // A running 64-bit process on a 64-bit machine, which this 32-bit program
  // did not start; nothing on a 32-bit machine.
  virtual std::optional<uint32_t> Native64BitProcess() = 0;
  // A stopped, demand-start service of the test's own with its configuration
  // key; the guard deletes it if it still exists.
  virtual std::unique_ptr<Guard> CreateStoppedService(wview name) = 0;
};

// The environment of this build (the simulation, or the real adapter); with
// ZORVA_CONTRACT_VIEW set, the same wrapped in the preview's view of it.
std::unique_ptr<ContractEnv> MakeBaseEnv();
std::unique_ptr<ContractEnv> MakeViewEnv(std::unique_ptr<ContractEnv> base);
std::unique_ptr<ContractEnv> MakeEnv();

// Removes a key and everything below it through the ports, opening up keys
// whose DACL refuses us on the way (a test may stop while a key is locked).
void DeleteKeyTree(RegistryPort& reg, SecurityPort& sec, RawHandle root, const wstr& rootName, const wstr& path,
                   uint32_t view);

}  // namespace zorva::contract
