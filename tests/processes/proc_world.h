// A main form on a simulated machine with running processes and services,
// for the :Processes and :Services tests.
#pragma once
#include <algorithm>
#include <functional>
#include <stdexcept>

#include "tests/support/sim_form.h"

namespace zorva::testing {

using Lines = std::vector<wstr>;

// Builds a simulated machine with the program's own process already running, then runs FormCreate,
// so selfPid is set before the form starts.
struct ProcWorld {
  explicit ProcWorld(bool is64 = false) : f(sim::MachineOptions{.is64Bit = is64}) {
    m().processes.selfPid = m().processes.Start(m().system.modulePath);
    f.form.FormCreate();
  }
  sim::SimMachine& m() { return f.machine; }
  TfrmMain& form() { return f.form; }

  // A file holding only "MZ" is created when the path is missing, so the process has an image on
  // disk; the return value is the new pid.
  uint32_t Start(wview path) {
    if (!m().files.Exists(path)) m().files.PutFile(path, "MZ");
    return m().processes.Start(path);
  }
  void SetCompany(wview path, wview company) {
    // Version data is keyed by the uppercased path; the one translation listed is the same one
    // that appears in the CompanyName string's path.
    m().version.Files()[Upper(path)] =
        sim::SimVersionInfo{{0x040904B0}, {{u"\\StringFileInfo\\040904B0\\CompanyName", wstr(company)}}};
  }
  size_t Running(wview fileName) { return m().processes.Named(fileName).size(); }
  // True when SeDebugPrivilege is enabled on the program's own simulated process.
  bool DebugOn() { return m().processes.PrivilegeOn(m().processes.selfPid, u"SeDebugPrivilege"); }

  // Runs the script; returns the result lines without the two closing ones.
  Lines Run(const Lines& script) {
    f.Run(script);
    Lines r = f.Results();
    const wstr closing = u"Zorva by Tolvane - Version 3.1.21.0 log created on " + form().runStamp;
    EXPECT_GE(r.size(), 2u);
    // The closing pair is a line with a single space followed by the banner that ends with
    // runStamp. It is removed only when both lines match; otherwise the test is failed and the
    // lines are kept.
    if (r.size() >= 2 && r.back() == closing && r[r.size() - 2] == u" ") r.resize(r.size() - 2);
    else ADD_FAILURE() << "no closing lines";
    return r;
  }
  // The lines after the section's banner.
  Lines RunSection(const wstr& header, const Lines& body) {
    // The header line goes first, and the first result line, the section's banner, is dropped from
    // the returned lines.
    Lines script{header};
    script.insert(script.end(), body.begin(), body.end());
    Lines r = Run(script);
    EXPECT_FALSE(r.empty());
    if (!r.empty()) r.erase(r.begin());
    return r;
  }

  SimForm f;
};

// A process port that forwards to the simulation, with calls that throw on
// request (what no Windows call does, but a broken facility might) and a
// count of listings.
class SpyProcesses final : public ProcessPort {
 public:
  // Holds a reference to the inner port, so the inner port must outlive the spy; all throw flags
  // start off, so by default every call is only forwarded.
  explicit SpyProcesses(ProcessPort& inner) : in_(inner) {}
  bool throwOnToken = false, throwOnEnum = false, throwOnModule = false;
  int enumerations = 0;

  bool PsapiAvailable() override { return in_.PsapiAvailable(); }
  Result<std::vector<uint32_t>> EnumProcesses() override {
    // The count is taken before the throw check, so a listing that throws still counts.
    ++enumerations;
    if (throwOnEnum) throw std::runtime_error("listing broke");
    return in_.EnumProcesses();
  }
  Result<RawHandle> OpenProcess(uint32_t pid, uint32_t access) override { return in_.OpenProcess(pid, access); }
  void CloseProcess(RawHandle h) override { in_.CloseProcess(h); }
  Result<wstr> ImagePath(RawHandle h) override { return in_.ImagePath(h); }
  Result<wstr> MainModulePath(RawHandle h) override {
    if (throwOnModule) throw std::runtime_error("module list broke");
    return in_.MainModulePath(h);
  }
  Status Terminate(RawHandle h, uint32_t code) override { return in_.Terminate(h, code); }
  Result<bool> HasExited(RawHandle h, uint32_t ms) override { return in_.HasExited(h, ms); }
  uint32_t CurrentProcessId() override { return in_.CurrentProcessId(); }
  RawHandle CurrentProcess() override { return in_.CurrentProcess(); }
  Result<std::vector<uint32_t>> ThreadsOf(uint32_t pid) override { return in_.ThreadsOf(pid); }
  Status TerminateThreadById(uint32_t tid, uint32_t code) override { return in_.TerminateThreadById(tid, code); }
  Result<RawHandle> OpenToken(RawHandle process, uint32_t access) override {
    if (throwOnToken) throw std::runtime_error("token broke");
    return in_.OpenToken(process, access);
  }
  void CloseToken(RawHandle t) override { in_.CloseToken(t); }
  Result<uint64_t> LookupPrivilege(wview name) override { return in_.LookupPrivilege(name); }
  Status AdjustPrivilege(RawHandle t, uint64_t luid, bool on) override { return in_.AdjustPrivilege(t, luid, on); }
  Result<bool> PrivilegeEnabled(RawHandle t, uint64_t luid) override { return in_.PrivilegeEnabled(t, luid); }

 private:
  ProcessPort& in_;
};

// The same for services: the manager or a service that throws when opened.
class SpyServices final : public ServicePort {
 public:
  // Holds a reference to the inner port like SpyProcesses; both flags start off.
  explicit SpyServices(ServicePort& inner) : in_(inner) {}
  bool throwOnManager = false, throwOnService = false;

  Result<RawHandle> OpenManager(uint32_t access) override {
    if (throwOnManager) throw std::runtime_error("manager broke");
    return in_.OpenManager(access);
  }
  Result<RawHandle> OpenService(RawHandle m, wview name, uint32_t access) override {
    if (throwOnService) throw std::runtime_error("service broke");
    return in_.OpenService(m, name, access);
  }
  void CloseService(RawHandle h) override { in_.CloseService(h); }
  Result<ServiceStatus> QueryStatus(RawHandle h) override { return in_.QueryStatus(h); }
  Result<ServiceStatus> Control(RawHandle h, uint32_t c) override { return in_.Control(h, c); }
  Status Delete(RawHandle h) override { return in_.Delete(h); }
  Result<RawHandle> CreateService(RawHandle m, const ServiceConfig& c, uint32_t access) override {
    return in_.CreateService(m, c, access);
  }

 private:
  ServicePort& in_;
};

}  // namespace zorva::testing
