// A whole simulated Windows machine: every port, deterministic and in memory,
// with fault injection on every call.
#pragma once
#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/sim/fault_plan.h"
#include "platform/sim/sim_files.h"
#include "platform/sim/sim_registry.h"

namespace zorva::sim {

class SimServices;

// Security descriptors of keys (kept on the registry's nodes, in the view the
// object names), files and folders, services and processes, with the access
// check of an administrator's token: reading needs READ_CONTROL, a DACL write
// WRITE_DAC (the owner always has both), an owner write WRITE_OWNER (granted
// by the DACL, or by SeTakeOwnershipPrivilege once enabled through the system
// port) and an owner SID from the token (any SID once SeRestorePrivilege is
// enabled). The registry and the files enforce what they store; services and
// processes keep it for inspection.
class SimSecurity : public SecurityPort {
 public:
  SimSecurity(FaultPlan& faults, SimRegistry& registry, SimFiles& files, SimServices& services)
      : faults_(faults), registry_(registry), files_(files), services_(services) {}
  Result<SecurityInfo> Get(const SecObject& object) override;
  Status Set(const SecObject& object, uint32_t parts, const SecurityInfo& info) override;
  Result<wstr> LookupAccountSid(wview accountName) override;

 private:
  struct Target {
    SecurityInfo* info;   // nullptr: the object does not exist
    uint32_t missing;     // the error for a missing object
    uint32_t genericAll;  // what generic all means for this kind
    bool guarded;
  };
  Target Find(const SecObject& object);
  FaultPlan& faults_;
  SimRegistry& registry_;
  SimFiles& files_;
  SimServices& services_;
  std::map<wstr, SecurityInfo> others_;  // files, services, processes by kind and upper-cased name
};

struct SimProcess {
  uint32_t pid = 0;
  wstr imagePath;
  std::vector<uint32_t> threads;
  bool protectedFromTerminate = false;
  // Runs as another account (a service, SYSTEM): opening it for more than
  // limited query and synchronize needs SeDebugPrivilege enabled in our token.
  bool needsDebug = false;
  // A 64-bit process: a 32-bit caller cannot list its modules.
  bool is64 = false;
};

// Processes with their threads and tokens. Every process holds the usual
// privileges of an administrator's token, all disabled at start.
class SimProcesses : public ProcessPort {
 public:
  explicit SimProcesses(FaultPlan& faults) : faults_(faults) {}
  uint32_t Start(wview imagePath);  // returns the pid
  bool Running(uint32_t pid) const { return procs_.count(pid) != 0; }
  std::map<uint32_t, SimProcess>& All() { return procs_; }
  // Pids of the running processes whose image path ends with "" + name (any case).
  std::vector<uint32_t> Named(wview fileName) const;
  bool psapi = true;
  uint32_t selfPid = 4000;
  // Whether a process's token holds the privilege enabled.
  bool PrivilegeOn(uint32_t pid, wview name) const;
  // Every adjustment of the own token, in order: name and the wanted state.
  std::vector<std::pair<wstr, bool>> selfAdjustments;
  // Called before each termination of a process, of one way or another
  // (TerminateProcess, the last thread): the pid and whether our token held
  // SeDebugPrivilege enabled at that moment.
  std::function<void(uint32_t pid, bool debugOn)> onTerminate;

  bool PsapiAvailable() override { return psapi; }
  Result<std::vector<uint32_t>> EnumProcesses() override;
  Result<RawHandle> OpenProcess(uint32_t pid, uint32_t access) override;
  void CloseProcess(RawHandle process) override { handles_.erase(process); }
  Result<wstr> ImagePath(RawHandle process) override;
  Result<wstr> MainModulePath(RawHandle process) override;
  Status Terminate(RawHandle process, uint32_t exitCode) override;
  Result<bool> HasExited(RawHandle process, uint32_t waitMs) override;
  uint32_t CurrentProcessId() override { return selfPid; }
  RawHandle CurrentProcess() override { return kCurrentProcess; }
  Result<std::vector<uint32_t>> ThreadsOf(uint32_t pid) override;
  Status TerminateThreadById(uint32_t tid, uint32_t exitCode) override;
  Result<RawHandle> OpenToken(RawHandle process, uint32_t access) override;
  void CloseToken(RawHandle token) override { tokens_.erase(token); }
  Result<uint64_t> LookupPrivilege(wview name) override;
  Status AdjustPrivilege(RawHandle token, uint64_t luid, bool enable) override;
  Result<bool> PrivilegeEnabled(RawHandle token, uint64_t luid) override;
  size_t OpenHandles() const { return handles_.size() + tokens_.size(); }

 private:
  // GetCurrentProcess(): (HANDLE)-1.
  static constexpr RawHandle kCurrentProcess = RawHandle(-1);
  struct OpenProc {
    uint32_t pid;
    uint32_t access;
  };
  struct OpenTok {
    uint32_t pid;
    uint32_t access;
  };
  const OpenProc* Lookup(RawHandle h) const;
  void Remove(uint32_t pid);
  FaultPlan& faults_;
  std::map<uint32_t, SimProcess> procs_;
  std::map<uint32_t, std::map<uint64_t, bool>> privileges_;  // pid -> held privileges -> enabled
  std::map<RawHandle, OpenProc> handles_;
  std::map<RawHandle, OpenTok> tokens_;
  RawHandle next_ = 0x3000;
  uint32_t nextPid_ = 1000;
};

// How a service answers the stop control.
struct SimStopPlan {
  bool accepts = true;  // false: the control is refused (ERROR_INVALID_SERVICE_CONTROL)
  // Empty: stopped at once. Otherwise the control and the first query after
  // it report the first entry, each later query the next one; the last stays
  // (a RUNNING entry: the service ignores the stop).
  std::vector<ServiceStatus> steps;
};

struct SimService {
  ServiceStatus status;
  bool deleted = false;
  SimStopPlan onStop;
  size_t stopStep = 0;  // 0: no stop in progress; else 1 + the step the next query reports
};

// The service control manager. Services live in its database; their
// configuration keys live in the registry, under
// HKLM\SYSTEM\CurrentControlSet\Services, and go with a deletion once the
// service has stopped (a running service is only marked for deletion).
class SimServices : public ServicePort {
 public:
  explicit SimServices(FaultPlan& faults) : faults_(faults) {}
  std::map<wstr, SimService>& All() { return services_; }  // by upper-cased name
  void UseRegistry(SimRegistry* registry) { registry_ = registry; }
  // A service with its configuration key (name as given, values ImagePath, Start, Type).
  SimService& Add(wview name, uint32_t state, SimStopPlan onStop = {});
  bool Known(wview name) const { return services_.count(Upper(name)) != 0; }

  Result<RawHandle> OpenManager(uint32_t access) override;
  Result<RawHandle> OpenService(RawHandle manager, wview name, uint32_t access) override;
  void CloseService(RawHandle handle) override { handles_.erase(handle); }
  Result<ServiceStatus> QueryStatus(RawHandle service) override;
  Result<ServiceStatus> Control(RawHandle service, uint32_t control) override;
  Status Delete(RawHandle service) override;
  // Adds the service to the database and writes its configuration values
  // into its key (a key that is there already keeps its other values).
  Result<RawHandle> CreateService(RawHandle manager, const ServiceConfig& config, uint32_t access) override;
  size_t OpenHandles() const { return handles_.size(); }

 private:
  SimService* Of(RawHandle service);
  void DropKey(const wstr& name);
  FaultPlan& faults_;
  SimRegistry* registry_ = nullptr;
  std::map<wstr, SimService> services_;
  std::map<RawHandle, wstr> handles_;  // empty name: the manager
  RawHandle next_ = 0x4000;
};

struct SimVersionInfo {
  std::vector<uint32_t> translations;          // language << 16 | code page
  std::map<wstr, wstr> strings;                // by sub-block, e.g. \StringFileInfo\040904B0\CompanyName
  std::optional<uint64_t> fileVersion;         // the fixed file version, MS << 32 | LS; none: no fixed part
};

class SimVersion : public VersionPort {
 public:
  explicit SimVersion(FaultPlan& faults) : faults_(faults) {}
  std::map<wstr, SimVersionInfo>& Files() { return files_; }  // by upper-cased path

  Result<std::vector<uint8_t>> VersionBlock(wview path) override;
  Result<std::vector<uint32_t>> Translations(const std::vector<uint8_t>& block) override;
  Result<wstr> StringValue(const std::vector<uint8_t>& block, wview subBlock) override;
  Result<uint64_t> FixedFileVersion(const std::vector<uint8_t>& block) override;

 private:
  const SimVersionInfo* Of(const std::vector<uint8_t>& block);
  FaultPlan& faults_;
  std::map<wstr, SimVersionInfo> files_;
};

class SimSystem : public SystemPort {
 public:
  explicit SimSystem(FaultPlan& faults) : faults_(faults) {}
  std::map<wstr, wstr> env;  // by upper-cased name
  LocalTime now{2010, 12, 31, 23, 59, 59};
  uint64_t tick = 0;
  wstr modulePath = u"C:\\Zorva\\zorva.exe";
  std::optional<OsVersion> version = OsVersion{6, 1, 7601, 2};
  uint32_t errorMode = 0;
  std::vector<wstr> privileges;  // enabled, in order
  std::vector<uint32_t> exitWindowsCalls;
  struct Executed {
    wstr verb, file, params;
    int show;
  };
  std::vector<Executed> executed;
  std::function<Result<uint32_t>(wview commandLine, wview directory)> onRun;
  std::vector<wstr> runs;

  void SetEnv(wview name, wview value) { env[Upper(name)] = wstr(value); }

  std::optional<wstr> GetEnv(wview name) override;
  LocalTime Now() override { return now; }
  uint64_t TickMs() override { return tick; }
  uint32_t SetErrorMode(uint32_t mode) override { return std::exchange(errorMode, mode); }
  wstr ModulePath() override { return modulePath; }
  // What GetSystemWindowsDirectoryW answers, whatever %SYSTEMROOT% says.
  wstr windowsDirectory = u"C:\\Windows";
  Result<wstr> WindowsDirectory() override;
  Result<OsVersion> Version() override;
  // The account, its elevation and the boot mode the machine answers.
  wstr userName = u"Ann";
  bool elevated = true;
  uint32_t bootMode = 0;
  Result<wstr> UserName() override;
  // The token user's SID; the registry's HKEY_CURRENT_USER is HKEY_USERS\<it>
  // (SimMachine points the registry at this string).
  wstr userSid = u"S-1-5-21-1000-1000-1000-1001";
  Result<wstr> UserSid() override;
  Result<bool> IsElevated() override;
  uint32_t BootMode() override { return bootMode; }
  Status EnablePrivilege(wview name) override;
  // The clock moves on; onSleep, when set, runs first (a test's way to change
  // the world while the caller waits).
  void Sleep(uint32_t ms) override;
  std::function<void(uint32_t ms)> onSleep;
  uint64_t slept = 0;  // total milliseconds
  Status ExitWindows(uint32_t flags) override;
  Status ShellExecute(wview verb, wview file, wview params, int show) override;
  Result<uint32_t> RunAndWait(wview commandLine, wview directory, int show) override;
  wstr AnsiToWide(std::string_view bytes) override { return FromCp1252(bytes); }
  std::string WideToAnsi(wview text, bool* lossy) override;

  // Local time = UTC + this offset (`now` is local time).
  int utcOffsetMinutes = 0;
  // Modules by upper-cased path and what unregistering them gives; any other
  // path cannot be loaded. onUnregister, when set, answers instead.
  std::map<wstr, UnregisterResult> modules;
  std::function<UnregisterResult(wview path)> onUnregister;
  std::vector<wstr> unregistered;  // every path asked for, in order
  UnregisterResult UnregisterModule(wview path) override;
  std::optional<LocalTime> FileTimeToLocal(uint64_t fileTime) override;
  // The clock as a UTC file time.
  FileTime NowFileTime() const;

  // System Restore: the points by sequence number. Switched off, WMI finds no
  // SystemRestore class and srclient.dll is missing.
  struct RestorePoint {
    uint32_t sequence;
    wstr description;
    uint32_t type, eventType;
  };
  bool systemRestore = true;
  uint32_t createRestorePointAnswer = 0;  // the method's return value
  std::vector<RestorePoint> restorePoints;
  std::vector<uint32_t> refusedRemovals;  // sequence numbers SRRemoveRestorePoint refuses
  Result<uint32_t> CreateRestorePoint(wview description, uint32_t type, uint32_t eventType) override {
    if (uint32_t e = faults_.Check("System.CreateRestorePoint")) return Result<uint32_t>::Fail(e);
    if (!systemRestore) return Result<uint32_t>::Fail(0x80041010);  // WBEM_E_INVALID_CLASS
    if (createRestorePointAnswer == 0)
      restorePoints.push_back({restorePoints.empty() ? 1 : restorePoints.back().sequence + 1, wstr(description), type,
                               eventType});
    return createRestorePointAnswer;
  }
  Result<std::vector<uint32_t>> RestorePointNumbers() override {
    if (uint32_t e = faults_.Check("System.RestorePointNumbers")) return Result<std::vector<uint32_t>>::Fail(e);
    if (!systemRestore) return Result<std::vector<uint32_t>>::Fail(0x80041010);
    std::vector<uint32_t> n;
    for (const auto& r : restorePoints) n.push_back(r.sequence);
    return n;
  }
  Result<uint32_t> RemoveRestorePoint(uint32_t sequence) override {
    if (uint32_t e = faults_.Check("System.RemoveRestorePoint")) return Result<uint32_t>::Fail(e);
    if (!systemRestore) return Result<uint32_t>::Fail(126);  // ERROR_MOD_NOT_FOUND
    if (std::find(refusedRemovals.begin(), refusedRemovals.end(), sequence) != refusedRemovals.end())
      return uint32_t(err::kAccessDenied);
    auto it = std::find_if(restorePoints.begin(), restorePoints.end(),
                           [&](const RestorePoint& r) { return r.sequence == sequence; });
    if (it == restorePoints.end()) return uint32_t(err::kInvalidParameter);
    restorePoints.erase(it);
    return 0u;
  }

  // A fixed user locale: its separators, digits grouped by three.
  wstr decimalSeparator = u".", thousandSeparator = u",";
  Result<wstr> FormatNumber(wview number, uint32_t decimals) override;

 private:
  uint32_t sleptMs_ = 0;  // waited since the clock last moved a second
  FaultPlan& faults_;
};

// Message boxes are answered from a script; everything shown is recorded.
class SimUi : public UiPort {
 public:
  struct Shown {
    wstr text;
    MsgIcon icon;
    MsgButtons buttons;
  };
  std::vector<wstr> statusTexts;
  std::vector<Shown> messages;
  // Answers by substring of the message text, taken in order; without a rule
  // a box is answered with its first button (Ok, Yes or Abort; No for Yes/No).
  std::deque<std::pair<wstr, MsgAnswer>> answers;
  std::deque<std::optional<wstr>> openFileAnswers;
  std::vector<OpenDialogOptions> openDialogs;
  bool unregisterChecked = true;
  bool checked64 = false;
  bool terminated = false;
  int progress = 0;
  uint64_t pumps = 0;
  uint64_t repaints = 0;
  std::function<void()> onPump;

  void Answer(wview substring, MsgAnswer a) { answers.emplace_back(wstr(substring), a); }

  void SetStatus(wview text) override { statusTexts.emplace_back(text); }
  void SetProgress(int position) override { progress = position; }
  int Progress() override { return progress; }
  void PumpMessages() override {
    ++pumps;
    if (onPump) onPump();
  }
  void Repaint() override { ++repaints; }
  MsgAnswer Message(wview text, MsgIcon icon, MsgButtons buttons) override;
  std::optional<wstr> OpenFile(const OpenDialogOptions& options) override;
  bool UnregisterChecked() override { return unregisterChecked; }
  void Set64BitChecked(bool checked) override { checked64 = checked; }
  bool Is64BitChecked() override { return checked64; }
  void Terminate() override { terminated = true; }
  int labelPanelHeight = 0;
  void SetLabelPanelHeight(int designPixels) override { labelPanelHeight = designPixels; }
};

struct MachineOptions {
  bool is64Bit = false;
  wstr userName = u"Ann";
};

class SimMachine {
 public:
  explicit SimMachine(MachineOptions options = {});

  FaultPlan faults;
  SimFiles files{faults};
  SimRegistry registry;
  SimSecurity security{faults, registry, files, services};
  SimProcesses processes{faults};
  SimServices services{faults};
  SimVersion version{faults};
  SimSystem system{faults};
  SimUi ui;

  Platform platform() {
    return Platform{files, registry, security, processes, services, version, system, ui};
  }
  // Applies pending file operations, as a restart does (RunOnce is read by the caller).
  void Reboot() { files.ApplyPending(); }
  bool is64Bit() const { return is64_; }

 private:
  bool is64_;
};

}  // namespace zorva::sim
