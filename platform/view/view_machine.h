// A copy-on-write view of the machine: every port wraps the real one. Reads
// reach the real machine unless an earlier change in the view answers them;
// every change stays in memory, and later calls see it. Where an outcome
// depends on what only doing it would show, the view asks the real machine
// without changing it (an open with the access the change needs, the
// controls a service accepts). A preview runs the core over it.
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "platform/platform.h"
#include "platform/view/view_files.h"
#include "platform/view/view_registry.h"

namespace zorva::view {

// Called with a line for the results whenever the view stands in for
// something it must not do: a question, a box, a command, a module loaded.
using NoteSink = std::function<void(wstr)>;

class ViewSecurity : public SecurityPort {
 public:
  ViewSecurity(SecurityPort& real, ViewFiles& files, ViewRegistry& registry, ProcessPort& processes)
      : real_(real), files_(files), registry_(registry), processes_(processes) {}
  Result<SecurityInfo> Get(const SecObject& object) override;
  Status Set(const SecObject& object, uint32_t parts, const SecurityInfo& info) override;
  Result<wstr> LookupAccountSid(wview accountName) override { return real_.LookupAccountSid(accountName); }
  // Services: set through the view, by upper-cased name.
  std::map<wstr, SecurityInfo> services;
  std::function<bool(wview)> serviceGone;
  std::function<RawHandle(RawHandle)> realProcess;

 private:
  SecurityPort& real_;
  ViewFiles& files_;
  ViewRegistry& registry_;
  ProcessPort& processes_;
  std::map<uint32_t, SecurityInfo> processLists_;
};

class ViewProcesses : public ProcessPort {
 public:
  explicit ViewProcesses(ProcessPort& real) : real_(real) {}
  ~ViewProcesses() override;
  RawHandle RealHandle(RawHandle h) const;
  uint32_t PidOf(RawHandle h) const;
  const std::set<uint32_t>& Ended() const { return ended_; }

  bool PsapiAvailable() override { return real_.PsapiAvailable(); }
  Result<std::vector<uint32_t>> EnumProcesses() override;
  Result<RawHandle> OpenProcess(uint32_t pid, uint32_t access) override;
  void CloseProcess(RawHandle process) override;
  Result<wstr> ImagePath(RawHandle process) override { return real_.ImagePath(RealHandle(process)); }
  Result<wstr> MainModulePath(RawHandle process) override { return real_.MainModulePath(RealHandle(process)); }
  Status Terminate(RawHandle process, uint32_t exitCode) override;
  Result<bool> HasExited(RawHandle process, uint32_t waitMs) override;
  uint32_t CurrentProcessId() override { return real_.CurrentProcessId(); }
  RawHandle CurrentProcess() override { return real_.CurrentProcess(); }
  Result<std::vector<uint32_t>> ThreadsOf(uint32_t pid) override;
  Status TerminateThreadById(uint32_t tid, uint32_t exitCode) override;
  // The own token's privileges are the program's own and end with it; the
  // view enables them for real, so that its reads reach what the run's would.
  Result<RawHandle> OpenToken(RawHandle process, uint32_t access) override {
    return real_.OpenToken(RealHandle(process), access);
  }
  void CloseToken(RawHandle token) override { real_.CloseToken(token); }
  Result<uint64_t> LookupPrivilege(wview name) override { return real_.LookupPrivilege(name); }
  Status AdjustPrivilege(RawHandle token, uint64_t luid, bool enable) override {
    return real_.AdjustPrivilege(token, luid, enable);
  }
  Result<bool> PrivilegeEnabled(RawHandle token, uint64_t luid) override {
    return real_.PrivilegeEnabled(token, luid);
  }

 private:
  struct Open {
    uint32_t pid = 0;
    uint32_t access = 0;
    RawHandle real = 0;
  };
  ProcessPort& real_;
  std::map<RawHandle, Open> handles_;
  std::set<uint32_t> ended_;
  std::set<uint32_t> endedThreads_;
  RawHandle next_ = 0x5C000000;
};

class ViewServices : public ServicePort {
 public:
  ViewServices(ServicePort& real, ViewRegistry& registry) : real_(real), registry_(registry) {}
  ~ViewServices() override;
  bool Gone(wview name) const;

  Result<RawHandle> OpenManager(uint32_t access) override;
  Result<RawHandle> OpenService(RawHandle manager, wview name, uint32_t access) override;
  void CloseService(RawHandle handle) override;
  Result<ServiceStatus> QueryStatus(RawHandle service) override;
  Result<ServiceStatus> Control(RawHandle service, uint32_t control) override;
  Status Delete(RawHandle service) override;
  Result<RawHandle> CreateService(RawHandle manager, const ServiceConfig& config, uint32_t access) override;

 private:
  struct Open {
    bool manager = false;
    wstr name;  // upper-cased
    uint32_t access = 0;
    RawHandle real = 0;
  };
  struct State {
    bool deleted = false;
    bool made = false;
    std::optional<ServiceStatus> status;
  };
  ServicePort& real_;
  ViewRegistry& registry_;
  std::map<RawHandle, Open> handles_;
  std::map<wstr, State> states_;
  RawHandle next_ = 0x5D000000;
};

class ViewVersion : public VersionPort {
 public:
  ViewVersion(VersionPort& real, ViewFiles& files) : real_(real), files_(files) {}
  Result<std::vector<uint8_t>> VersionBlock(wview path) override;
  Result<std::vector<uint32_t>> Translations(const std::vector<uint8_t>& block) override {
    return real_.Translations(block);
  }
  Result<wstr> StringValue(const std::vector<uint8_t>& block, wview subBlock) override {
    return real_.StringValue(block, subBlock);
  }
  Result<uint64_t> FixedFileVersion(const std::vector<uint8_t>& block) override {
    return real_.FixedFileVersion(block);
  }

 private:
  VersionPort& real_;
  ViewFiles& files_;
};

class ViewSystem : public SystemPort {
 public:
  ViewSystem(SystemPort& real, ViewFiles& files, NoteSink note) : real_(real), files_(files), note_(std::move(note)) {}
  // What the run would have started, restarted or loaded, in order.
  std::vector<wstr> kept;
  bool rebootAsked = false;

  std::optional<wstr> GetEnv(wview name) override { return real_.GetEnv(name); }
  LocalTime Now() override { return real_.Now(); }
  uint64_t TickMs() override { return real_.TickMs(); }
  void Sleep(uint32_t ms) override { real_.Sleep(ms); }
  uint32_t SetErrorMode(uint32_t mode) override { return real_.SetErrorMode(mode); }
  wstr ModulePath() override { return real_.ModulePath(); }
  Result<wstr> WindowsDirectory() override { return real_.WindowsDirectory(); }
  Result<OsVersion> Version() override { return real_.Version(); }
  Result<wstr> UserName() override { return real_.UserName(); }
  Result<wstr> UserSid() override { return real_.UserSid(); }
  Result<bool> IsElevated() override { return real_.IsElevated(); }
  uint32_t BootMode() override { return real_.BootMode(); }
  Status EnablePrivilege(wview name) override { return real_.EnablePrivilege(name); }
  Status ExitWindows(uint32_t flags) override;
  Status ShellExecute(wview verb, wview file, wview params, int show) override;
  Result<uint32_t> RunAndWait(wview commandLine, wview directory, int show) override;
  wstr AnsiToWide(std::string_view bytes) override { return real_.AnsiToWide(bytes); }
  std::string WideToAnsi(wview text, bool* lossy) override { return real_.WideToAnsi(text, lossy); }
  UnregisterResult UnregisterModule(wview path) override;
  std::optional<LocalTime> FileTimeToLocal(uint64_t fileTime) override { return real_.FileTimeToLocal(fileTime); }
  Result<uint32_t> CreateRestorePoint(wview description, uint32_t restorePointType, uint32_t eventType) override;
  Result<std::vector<uint32_t>> RestorePointNumbers() override;
  Result<uint32_t> RemoveRestorePoint(uint32_t sequenceNumber) override;
  Result<wstr> FormatNumber(wview number, uint32_t decimals) override { return real_.FormatNumber(number, decimals); }

 private:
  SystemPort& real_;
  ViewFiles& files_;
  NoteSink note_;
  std::set<uint32_t> removedPoints_;
  uint32_t madePoints_ = 0;
};

// The window's port during a preview: the status and the pump reach the
// window; each box becomes a line that says what the run would ask or show,
// answered with what changes least; nothing else reaches the window.
class ViewUi : public UiPort {
 public:
  ViewUi(UiPort& real, NoteSink note) : real_(real), note_(std::move(note)) {}
  // Run before each pump: the window catches up with the preview's lines.
  std::function<void()> beforePump;

  void SetStatus(wview text) override { real_.SetStatus(text); }
  void SetProgress(int position) override { real_.SetProgress(position); }
  int Progress() override { return real_.Progress(); }
  void PumpMessages() override {
    if (beforePump) beforePump();
    real_.PumpMessages();
  }
  void Repaint() override { real_.Repaint(); }
  MsgAnswer Message(wview text, MsgIcon icon, MsgButtons buttons) override;
  std::optional<wstr> OpenFile(const OpenDialogOptions& options) override { return std::nullopt; }
  bool UnregisterChecked() override { return real_.UnregisterChecked(); }
  void Set64BitChecked(bool checked) override { checked64_ = checked; }
  bool Is64BitChecked() override { return checked64_; }
  void Terminate() override {}
  void SetLabelPanelHeight(int designPixels) override {}

 private:
  UiPort& real_;
  NoteSink note_;
  bool checked64_ = false;
};

// The whole view over one machine.
class ViewMachine {
 public:
  ViewMachine(const Platform& real, NoteSink note);
  Platform platform();

  ViewFiles files;
  ViewRegistry registry;
  ViewProcesses processes;
  ViewServices services;
  ViewSecurity security;
  ViewVersion version;
  ViewSystem system;
  ViewUi ui;
};

// The line that stands for a box the run would show.
wstr BoxLine(wview text, MsgButtons buttons);

}  // namespace zorva::view
