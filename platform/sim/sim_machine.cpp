/*
 * Simulates a Windows machine in memory: object security, a process table with tokens and
 * privileges, the service manager, version resources, system calls and message boxes. Most calls
 * first ask faults_.Check under their own name and return the injected error if it gives one.
 * Handles are plain counters mapped to entries, and many calls append to public lists so that a
 * caller can inspect what was asked for. The SimMachine constructor ties the parts together: the
 * registry reads the system's privilege list and user SID, services write their keys into the
 * registry, and the file clock follows the system clock. It then seeds folders, environment
 * variables and registry values.
 */
#include "platform/sim/sim_machine.h"

#include <algorithm>

namespace zorva::sim {

// ---- Security ------------------------------------------------------------

namespace {

constexpr uint32_t kFileAllAccess = 0x001F01FFu;
constexpr uint32_t kServiceAllAccess = 0x000F01FFu;
constexpr uint32_t kProcessAllAccess = 0x001F0FFFu;
constexpr uint32_t kErrorInvalidOwner = 1307;

// What a file, folder, service or process carries until someone rewrites it.
SecurityInfo DefaultObjectSecurity(uint32_t all) {
  const uint8_t inherit = 0x3;
  return SecurityInfo{kSidAdministrators, true, false,
                      {Ace{true, all, inherit, kSidAdministrators}, Ace{true, all, inherit, kSidSystem},
                       Ace{true, 0x001200A9u, inherit, kSidUsers}}};
}

}  // namespace

// Resolves an object to the SecurityInfo that Get and Set work on, along with the error to report
// when it is absent, the mask that counts as full access for that kind and whether it is guarded.
// A kind outside the four cases falls through to kInvalidParameter.
SimSecurity::Target SimSecurity::Find(const SecObject& object) {
  switch (object.kind) {
    case SecObjectKind::RegistryKey: {
      // Registry keys keep their security on the node, and a guarded node is refused by Set
      // whatever its DACL allows.
      auto node = registry_.NodeBySecurityName(object.name, object.view64);
      if (!node) return {nullptr, err::kFileNotFound, regsam::kAllAccess, false};
      return {&node->security, 0, regsam::kAllAccess, node->guarded};
    }
    case SecObjectKind::File: {
      // Kept on the item itself, which enforces it (and takes it along when moved).
      SecurityInfo* sec = files_.SecurityOf(object.name);
      return {sec, sec ? 0 : err::kFileNotFound, kFileAllAccess, false};
    }
    case SecObjectKind::Service: {
      // Service names are matched upper-cased. A service marked for deletion is treated as already
      // gone.
      auto svc = services_.All().find(Upper(object.name));
      if (svc == services_.All().end() || svc->second.deleted)
        return {nullptr, err::kServiceDoesNotExist, kServiceAllAccess, false};
      // Service security is created on first use and keyed by "S:" plus the upper-cased name.
      // try_emplace leaves an existing entry alone, so a DACL written by Set lasts across calls.
      auto it = others_.try_emplace(u"S:" + Upper(object.name), DefaultObjectSecurity(kServiceAllAccess)).first;
      return {&it->second, 0, kServiceAllAccess, false};
    }
    case SecObjectKind::Process: {
      // Kept by handle: the simulation does not follow a handle to its process here.
      if (object.process == 0) return {nullptr, err::kInvalidHandle, kProcessAllAccess, false};
      // Keyed by "P:" and the handle's number: two handles to the same process therefore carry
      // separate security.
      auto it = others_.try_emplace(u"P:" + ToW(static_cast<long long>(object.process)),
                                    DefaultObjectSecurity(kProcessAllAccess)).first;
      return {&it->second, 0, kProcessAllAccess, false};
    }
  }
  return {nullptr, err::kInvalidParameter, 0, false};
}

// Reading needs READ_CONTROL under the object's current DACL. CheckAccess returns a nonzero value
// when access is refused.
Result<SecurityInfo> SimSecurity::Get(const SecObject& object) {
  if (uint32_t e = faults_.Check("Security.Get")) return Result<SecurityInfo>::Fail(e);
  Target t = Find(object);
  if (!t.info) return Result<SecurityInfo>::Fail(t.missing);
  if (CheckAccess(*t.info, regsam::kReadControl, t.genericAll, false)) return Result<SecurityInfo>::Fail(err::kAccessDenied);
  return *t.info;
}

// Only the parts named in parts are touched. For example, parts = kDacl leaves the owner as it is,
// even if info carries a different one.
Status SimSecurity::Set(const SecObject& object, uint32_t parts, const SecurityInfo& info) {
  if (uint32_t e = faults_.Check("Security.Set")) return e;
  Target t = Find(object);
  if (!t.info) return t.missing;
  if (t.guarded) return err::kAccessDenied;
  // Everything is checked before anything changes, as one SetNamedSecurityInfoW call.
  if (parts & secpart::kOwner) {
    // Taking ownership also asks for WRITE_OWNER, with registry_.TakesOwnership() passed on so
    // that CheckAccess can weigh it.
    if (CheckAccess(*t.info, regsam::kWriteOwner, t.genericAll, registry_.TakesOwnership())) return err::kAccessDenied;
    // Only a SID of the caller's token can become the owner, unless restoring is enabled.
    if (!TokenHasSid(info.owner) && !registry_.Holds(u"SeRestorePrivilege")) return kErrorInvalidOwner;
  }
  // The object is opened for both rights at once: a new owner in the same call does not count yet.
  if ((parts & secpart::kDacl) && CheckAccess(*t.info, regsam::kWriteDac, t.genericAll, false)) return err::kAccessDenied;
  // Both checks have passed at this point, so a refusal of either one leaves the object unchanged.
  if (parts & secpart::kOwner) t.info->owner = info.owner;
  if (parts & secpart::kDacl) {
    t.info->daclPresent = info.daclPresent;
    t.info->daclProtected = info.daclProtected;
    // A DACL marked absent is stored as an empty list, so stale entries from the caller are
    // dropped.
    t.info->dacl = info.daclPresent ? info.dacl : std::vector<Ace>{};
  }
  return {};
}

// Maps four well-known account names, compared without regard to case, to their SID strings. Any
// other name fails with ERROR_NONE_MAPPED.
Result<wstr> SimSecurity::LookupAccountSid(wview accountName) {
  if (uint32_t e = faults_.Check("Security.LookupAccountSid")) return Result<wstr>::Fail(e);
  if (EqualsCI(accountName, u"Administrators")) return wstr(kSidAdministrators);
  if (EqualsCI(accountName, u"Everyone")) return wstr(kSidEveryone);
  if (EqualsCI(accountName, u"SYSTEM")) return wstr(kSidSystem);
  if (EqualsCI(accountName, u"Users")) return wstr(kSidUsers);
  return Result<wstr>::Fail(1332 /* ERROR_NONE_MAPPED */);
}

// ---- Processes -----------------------------------------------------------

namespace {

constexpr uint32_t kErrorPartialCopy = 299;     // EnumProcessModules on a 64-bit process
constexpr uint32_t kErrorNoSuchPrivilege = 1313;
constexpr uint32_t kErrorNotAllAssigned = 1300;
constexpr uint32_t kErrorInvalidServiceControl = 1052;

// LookupPrivilegeValueW's answers on Windows (the LUIDs are fixed there too).
const std::pair<const char16_t*, uint64_t> kPrivilegeLuids[] = {
    {u"SeCreateTokenPrivilege", 2},      {u"SeAssignPrimaryTokenPrivilege", 3},
    {u"SeLockMemoryPrivilege", 4},       {u"SeIncreaseQuotaPrivilege", 5},
    {u"SeMachineAccountPrivilege", 6},   {u"SeTcbPrivilege", 7},
    {u"SeSecurityPrivilege", 8},         {u"SeTakeOwnershipPrivilege", 9},
    {u"SeLoadDriverPrivilege", 10},      {u"SeSystemProfilePrivilege", 11},
    {u"SeSystemtimePrivilege", 12},      {u"SeProfileSingleProcessPrivilege", 13},
    {u"SeIncreaseBasePriorityPrivilege", 14}, {u"SeCreatePagefilePrivilege", 15},
    {u"SeCreatePermanentPrivilege", 16}, {u"SeBackupPrivilege", 17},
    {u"SeRestorePrivilege", 18},         {u"SeShutdownPrivilege", 19},
    {u"SeDebugPrivilege", 20},           {u"SeAuditPrivilege", 21},
    {u"SeSystemEnvironmentPrivilege", 22}, {u"SeChangeNotifyPrivilege", 23},
    {u"SeRemoteShutdownPrivilege", 24},  {u"SeUndockPrivilege", 25},
    {u"SeManageVolumePrivilege", 28},    {u"SeImpersonatePrivilege", 29},
    {u"SeCreateGlobalPrivilege", 30},
};
constexpr uint64_t kDebugLuid = 20;

// What an elevated administrator's token holds (the rest it lacks).
std::map<uint64_t, bool> AdminTokenPrivileges() {
  // Maps each LUID to whether it is enabled. The twenty LUIDs listed are all present, and a LUID
  // absent from the map counts as not held.
  std::map<uint64_t, bool> held;
  for (uint64_t luid : {5, 8, 9, 10, 11, 12, 13, 14, 15, 17, 18, 19, 20, 22, 23, 24, 25, 28, 29, 30})
    held[luid] = luid == 23;  // only SeChangeNotifyPrivilege starts enabled
  return held;
}

// Returns 0 for an unknown name, compared without regard to case. No token map holds LUID 0, so
// privilege checks on an unknown name come out false.
uint64_t LuidOf(wview name) {
  for (const auto& [n, luid] : kPrivilegeLuids)
    if (EqualsCI(name, n)) return luid;
  return 0;
}

}  // namespace

// Process ids step by 4, and each new process gets a single thread whose id is pid + 1. If
// nextPid_ is 1000, the process gets pid 1000 and thread 1001, and the next process gets 1004.
uint32_t SimProcesses::Start(wview imagePath) {
  uint32_t pid = nextPid_;
  nextPid_ += 4;
  procs_[pid] = SimProcess{pid, wstr(imagePath), {pid + 1}, false};
  privileges_[pid] = AdminTokenPrivileges();
  return pid;
}

// Matches on the final path component without regard to case. "notepad.exe" finds
// C:\Windows\notepad.exe, but the leading backslash keeps it from matching C:\mynotepad.exe.
std::vector<uint32_t> SimProcesses::Named(wview fileName) const {
  std::vector<uint32_t> out;
  const wstr tail = Upper(u"\\" + wstr(fileName));
  for (const auto& [pid, p] : procs_)
    if (EndsWith(Upper(p.imagePath), tail)) out.push_back(pid);
  return out;
}

// Checks whether the privilege is enabled, not merely held. A pid with no token yields false.
bool SimProcesses::PrivilegeOn(uint32_t pid, wview name) const {
  auto t = privileges_.find(pid);
  if (t == privileges_.end()) return false;
  auto it = t->second.find(LuidOf(name));
  return it != t->second.end() && it->second;
}

const SimProcesses::OpenProc* SimProcesses::Lookup(RawHandle h) const {
  auto it = handles_.find(h);
  return it == handles_.end() ? nullptr : &it->second;
}

// The callback runs before erasing, and it receives whether our own process has SeDebugPrivilege
// enabled at that moment. Handles to the pid stay in handles_, so later calls through them find
// the process gone.
void SimProcesses::Remove(uint32_t pid) {
  if (onTerminate) onTerminate(pid, PrivilegeOn(selfPid, u"SeDebugPrivilege"));
  procs_.erase(pid);
  privileges_.erase(pid);
}

Result<std::vector<uint32_t>> SimProcesses::EnumProcesses() {
  if (uint32_t e = faults_.Check("Processes.EnumProcesses")) return Result<std::vector<uint32_t>>::Fail(e);
  std::vector<uint32_t> ids;
  for (const auto& [pid, p] : procs_) ids.push_back(pid);
  return ids;
}

// An unknown pid fails with kInvalidParameter. The access mask is stored as given and checked
// later by each call that uses the handle.
Result<RawHandle> SimProcesses::OpenProcess(uint32_t pid, uint32_t access) {
  if (uint32_t e = faults_.Check("Processes.OpenProcess")) return Result<RawHandle>::Fail(e);
  auto p = procs_.find(pid);
  if (p == procs_.end()) return Result<RawHandle>::Fail(err::kInvalidParameter);
  // Another account's process opens for more than a glance only with the debug privilege.
  const uint32_t glance = procaccess::kQueryLimitedInformation | procaccess::kSynchronize;
  // For example, kQueryLimitedInformation alone passes for such a process, but adding kTerminate
  // needs our own SeDebugPrivilege to be enabled.
  if (p->second.needsDebug && (access & ~glance) && !PrivilegeOn(selfPid, u"SeDebugPrivilege"))
    return Result<RawHandle>::Fail(err::kAccessDenied);
  // next_ also numbers token handles, so a process handle and a token handle never share a value.
  RawHandle h = next_++;
  handles_[h] = OpenProc{pid, access};
  return h;
}

Result<wstr> SimProcesses::ImagePath(RawHandle process) {
  if (uint32_t e = faults_.Check("Processes.ImagePath")) return Result<wstr>::Fail(e);
  const OpenProc* o = Lookup(process);
  if (!o) return Result<wstr>::Fail(err::kInvalidHandle);
  // Either query right is enough, unlike MainModulePath, which needs both kQueryInformation and
  // kVmRead.
  if (!(o->access & (procaccess::kQueryInformation | procaccess::kQueryLimitedInformation)))
    return Result<wstr>::Fail(err::kAccessDenied);
  auto p = procs_.find(o->pid);
  // An ended process keeps no image to read.
  if (p == procs_.end()) return Result<wstr>::Fail(err::kInvalidHandle);
  return p->second.imagePath;
}

Result<wstr> SimProcesses::MainModulePath(RawHandle process) {
  if (uint32_t e = faults_.Check("Processes.MainModulePath")) return Result<wstr>::Fail(e);
  const OpenProc* o = Lookup(process);
  if (!o) return Result<wstr>::Fail(err::kInvalidHandle);
  const uint32_t needed = procaccess::kQueryInformation | procaccess::kVmRead;
  if ((o->access & needed) != needed) return Result<wstr>::Fail(err::kAccessDenied);
  auto p = procs_.find(o->pid);
  // An ended process and a 64-bit one both report kErrorPartialCopy here.
  if (p == procs_.end()) return Result<wstr>::Fail(kErrorPartialCopy);
  if (p->second.is64) return Result<wstr>::Fail(kErrorPartialCopy);
  return p->second.imagePath;
}

// The exit code is ignored; success removes the process and its token through Remove.
Status SimProcesses::Terminate(RawHandle process, uint32_t) {
  if (uint32_t e = faults_.Check("Processes.Terminate")) return e;
  const OpenProc* o = Lookup(process);
  if (!o) return err::kInvalidHandle;
  if (!(o->access & procaccess::kTerminate)) return err::kAccessDenied;
  auto p = procs_.find(o->pid);
  // Windows refuses to terminate a process that has already ended.
  if (p == procs_.end()) return err::kAccessDenied;
  if (p->second.protectedFromTerminate) return err::kAccessDenied;
  Remove(o->pid);
  return {};
}

// The wait time is ignored: the answer is immediate, true once the pid has left procs_.
Result<bool> SimProcesses::HasExited(RawHandle process, uint32_t) {
  if (uint32_t e = faults_.Check("Processes.HasExited")) return Result<bool>::Fail(e);
  const OpenProc* o = Lookup(process);
  if (!o) return Result<bool>::Fail(err::kInvalidHandle);
  if (!(o->access & procaccess::kSynchronize)) return Result<bool>::Fail(err::kAccessDenied);
  return procs_.count(o->pid) == 0;
}

Result<std::vector<uint32_t>> SimProcesses::ThreadsOf(uint32_t pid) {
  if (uint32_t e = faults_.Check("Processes.ThreadsOf")) return Result<std::vector<uint32_t>>::Fail(e);
  // A snapshot of every thread, filtered: an ended process simply has none.
  auto p = procs_.find(pid);
  if (p == procs_.end()) return std::vector<uint32_t>{};
  return p->second.threads;
}

// Searches every process for the thread id. An id that no process owns fails with
// kInvalidParameter.
Status SimProcesses::TerminateThreadById(uint32_t tid, uint32_t) {
  if (uint32_t e = faults_.Check("Processes.TerminateThread")) return e;
  for (auto it = procs_.begin(); it != procs_.end(); ++it) {
    auto& th = it->second.threads;
    for (size_t i = 0; i < th.size(); ++i)
      if (th[i] == tid) {
        if (it->second.needsDebug && !PrivilegeOn(selfPid, u"SeDebugPrivilege")) return err::kAccessDenied;
        th.erase(th.begin() + long(i));
        // The last thread's end is the process's end.
        if (th.empty()) Remove(it->first);
        return {};
      }
  }
  return err::kInvalidParameter;
}

// kCurrentProcess stands for selfPid. Any other handle must be an open process handle, and a
// process without a token entry is refused.
Result<RawHandle> SimProcesses::OpenToken(RawHandle process, uint32_t access) {
  if (uint32_t e = faults_.Check("Processes.OpenToken")) return Result<RawHandle>::Fail(e);
  uint32_t pid = 0;
  if (process == kCurrentProcess) {
    pid = selfPid;
  } else {
    const OpenProc* o = Lookup(process);
    if (!o) return Result<RawHandle>::Fail(err::kInvalidHandle);
    pid = o->pid;
  }
  // Our own token exists whether or not a test listed us among the processes.
  if (pid == selfPid && !privileges_.count(pid)) privileges_[pid] = AdminTokenPrivileges();
  if (!privileges_.count(pid)) return Result<RawHandle>::Fail(err::kAccessDenied);
  RawHandle h = next_++;
  tokens_[h] = OpenTok{pid, access};
  return h;
}

Result<uint64_t> SimProcesses::LookupPrivilege(wview name) {
  if (uint32_t e = faults_.Check("Processes.LookupPrivilege")) return Result<uint64_t>::Fail(e);
  uint64_t luid = LuidOf(name);
  if (!luid) return Result<uint64_t>::Fail(kErrorNoSuchPrivilege);
  return luid;
}

// Changes of our own token are logged by privilege name in selfAdjustments before the held check,
// so even an attempt that returns kErrorNotAllAssigned is recorded.
Status SimProcesses::AdjustPrivilege(RawHandle token, uint64_t luid, bool enable) {
  if (uint32_t e = faults_.Check("Processes.AdjustPrivilege")) return e;
  auto t = tokens_.find(token);
  if (t == tokens_.end()) return err::kInvalidHandle;
  if (!(t->second.access & tokenaccess::kAdjustPrivileges)) return err::kAccessDenied;
  if (t->second.pid == selfPid)
    for (const auto& [n, l] : kPrivilegeLuids)
      if (l == luid) selfAdjustments.emplace_back(n, enable);
  // operator[] creates an empty map for a pid that has none, and the lookup below then fails with
  // kErrorNotAllAssigned.
  auto& held = privileges_[t->second.pid];
  auto it = held.find(luid);
  if (it == held.end()) return kErrorNotAllAssigned;
  it->second = enable;
  return {};
}

Result<bool> SimProcesses::PrivilegeEnabled(RawHandle token, uint64_t luid) {
  if (uint32_t e = faults_.Check("Processes.PrivilegeEnabled")) return Result<bool>::Fail(e);
  auto t = tokens_.find(token);
  if (t == tokens_.end()) return Result<bool>::Fail(err::kInvalidHandle);
  if (!(t->second.access & tokenaccess::kQuery)) return Result<bool>::Fail(err::kAccessDenied);
  auto& held = privileges_[t->second.pid];
  auto it = held.find(luid);
  return it != held.end() && it->second;
}

// ---- Services ------------------------------------------------------------

namespace {
constexpr char16_t kServicesKey[] = u"SYSTEM\\CurrentControlSet\\Services";
}

// Replaces any service of the same name, clearing its deleted flag and stop progress. The registry
// key keeps the name's original case, while the map key is upper-cased.
SimService& SimServices::Add(wview name, uint32_t state, SimStopPlan onStop) {
  SimService& s = services_[Upper(name)];
  s = SimService{};
  s.status = ServiceStatus{0x10 /* SERVICE_WIN32_OWN_PROCESS */, state, 1 /* accepts stop */, 0, 0, 0};
  s.onStop = std::move(onStop);
  if (registry_) {
    const wstr key = wstr(kServicesKey) + u"\\" + wstr(name);
    registry_->PutString(hkey::kLocalMachine, key, u"ImagePath", u"C:\\Program Files\\" + wstr(name) + u"\\svc.exe");
    registry_->PutDword(hkey::kLocalMachine, key, u"Start", 3);
    registry_->PutDword(hkey::kLocalMachine, key, u"Type", 0x10);
  }
  return s;
}

// handles_ maps a handle to an upper-cased service name, and the empty name marks a manager
// handle. A manager handle, or a handle whose service has been erased, gives nullptr.
SimService* SimServices::Of(RawHandle service) {
  auto h = handles_.find(service);
  if (h == handles_.end() || h->second.empty()) return nullptr;
  auto it = services_.find(h->second);
  return it == services_.end() ? nullptr : &it->second;
}

// Marks the node deleted, so holders of the node see it as gone, and unlinks it from the Services
// key's children.
void SimServices::DropKey(const wstr& upperName) {
  if (!registry_) return;
  // The service manager removes the key as the system, whatever its DACL says.
  auto parent = registry_->Node(hkey::kLocalMachine, kServicesKey);
  if (!parent) return;
  auto it = parent->children.find(upperName);
  if (it == parent->children.end()) return;
  it->second->deleted = true;
  parent->children.erase(it);
}

Result<RawHandle> SimServices::OpenManager(uint32_t) {
  if (uint32_t e = faults_.Check("Services.OpenManager")) return Result<RawHandle>::Fail(e);
  RawHandle h = next_++;
  handles_[h] = wstr();
  return h;
}

// Only a manager handle is accepted. The name is cut at its first NUL before lookup, and a service
// already marked for deletion cannot be opened.
Result<RawHandle> SimServices::OpenService(RawHandle manager, wview name, uint32_t) {
  if (uint32_t e = faults_.Check("Services.OpenService")) return Result<RawHandle>::Fail(e);
  auto m = handles_.find(manager);
  if (m == handles_.end() || !m->second.empty()) return Result<RawHandle>::Fail(err::kInvalidHandle);
  auto it = services_.find(Upper(CutAtNul(name)));
  if (it == services_.end()) return Result<RawHandle>::Fail(err::kServiceDoesNotExist);
  if (it->second.deleted) return Result<RawHandle>::Fail(err::kServiceMarkedForDelete);
  RawHandle h = next_++;
  handles_[h] = it->first;
  return h;
}

// stopStep is 0 while no stop is in progress. Control sets it to 1, so the first query returns
// steps[0] again, then steps[1], and so on. With three steps, queries give steps[0], [1], [2],
// [2], because the index is clamped at the last step.
Result<ServiceStatus> SimServices::QueryStatus(RawHandle service) {
  if (uint32_t e = faults_.Check("Services.QueryStatus")) return Result<ServiceStatus>::Fail(e);
  SimService* s = Of(service);
  if (!s) return Result<ServiceStatus>::Fail(err::kInvalidHandle);
  // A stop in progress moves on by one step per look, from the first one.
  const auto& steps = s->onStop.steps;
  if (s->stopStep > 0) {
    s->status = steps[std::min(s->stopStep - 1, steps.size() - 1)];
    ++s->stopStep;
  }
  return s->status;
}

// Only SERVICE_CONTROL_STOP changes anything; other control codes just return the current status.
Result<ServiceStatus> SimServices::Control(RawHandle service, uint32_t control) {
  if (uint32_t e = faults_.Check("Services.Control")) return Result<ServiceStatus>::Fail(e);
  SimService* s = Of(service);
  if (!s) return Result<ServiceStatus>::Fail(err::kInvalidHandle);
  if (control == 1 /* SERVICE_CONTROL_STOP */) {
    if (s->status.state == svcstate::kStopped) return Result<ServiceStatus>::Fail(err::kServiceNotActive);
    if (!s->onStop.accepts) return Result<ServiceStatus>::Fail(kErrorInvalidServiceControl);
    const auto& steps = s->onStop.steps;
    // Without planned steps the stop completes at once, and the service reports stopped with
    // checkpoint 0.
    if (steps.empty()) {
      s->status.state = svcstate::kStopped;
      s->status.checkPoint = 0;
    } else {
      s->status = steps.front();
      s->stopStep = 1;
    }
  }
  // The status is copied before any erase, since s points into services_. Deletion happens here
  // and in Delete, never in QueryStatus, even when its steps reach stopped.
  ServiceStatus now = s->status;
  // Stopped at last: a service marked for deletion goes, with its key.
  if (now.state == svcstate::kStopped && s->deleted) {
    const wstr name = handles_[service];
    services_.erase(name);
    DropKey(name);
  }
  return now;
}

// A running service is only marked; it is erased later, when a Control call finds it stopped.
Status SimServices::Delete(RawHandle service) {
  if (uint32_t e = faults_.Check("Services.Delete")) return e;
  SimService* s = Of(service);
  if (!s) return err::kInvalidHandle;
  if (s->deleted) return err::kServiceMarkedForDelete;
  s->deleted = true;
  if (s->status.state == svcstate::kStopped) {
    const wstr name = handles_[service];
    services_.erase(name);
    DropKey(name);
  }
  return {};
}

// An existing name fails with kServiceMarkedForDelete if it is pending deletion, and with
// ERROR_SERVICE_EXISTS otherwise. A new service starts stopped and accepts no controls.
Result<RawHandle> SimServices::CreateService(RawHandle manager, const ServiceConfig& c, uint32_t) {
  if (uint32_t e = faults_.Check("Services.CreateService")) return Result<RawHandle>::Fail(e);
  auto m = handles_.find(manager);
  if (m == handles_.end() || !m->second.empty()) return Result<RawHandle>::Fail(err::kInvalidHandle);
  const wstr name(CutAtNul(c.name));
  auto it = services_.find(Upper(name));
  if (it != services_.end())
    return Result<RawHandle>::Fail(it->second.deleted ? err::kServiceMarkedForDelete : 1073 /* ERROR_SERVICE_EXISTS */);
  SimService& s = services_[Upper(name)];
  s.status = ServiceStatus{c.type, svcstate::kStopped, 0, 0, 0, 0};
  if (registry_) {
    const wstr key = wstr(kServicesKey) + u"\\" + name;
    // Encodes text as UTF-16LE with a two-byte terminator: "ab" becomes bytes 61 00 62 00 00 00.
    auto sz = [](wview text, uint32_t type) {
      std::vector<uint8_t> b;
      for (char16_t ch : text) b.insert(b.end(), {uint8_t(ch), uint8_t(ch >> 8)});
      b.insert(b.end(), {0, 0});
      return RegValue{type, b};
    };
    registry_->PutDword(hkey::kLocalMachine, key, u"Type", c.type);
    registry_->PutDword(hkey::kLocalMachine, key, u"Start", c.start);
    registry_->PutDword(hkey::kLocalMachine, key, u"ErrorControl", c.errorControl);
    registry_->PutValue(hkey::kLocalMachine, key, u"ImagePath", sz(c.imagePath, regtype::kExpandSz));
    if (!c.displayName.empty()) registry_->PutValue(hkey::kLocalMachine, key, u"DisplayName", sz(c.displayName, regtype::kSz));
    // An empty account is stored as LocalSystem, and DisplayName is written only when one is
    // given.
    registry_->PutValue(hkey::kLocalMachine, key, u"ObjectName",
                        sz(c.account.empty() ? wview(u"LocalSystem") : wview(c.account), regtype::kSz));
  }
  RawHandle h = next_++;
  handles_[h] = Upper(name);
  return h;
}

// ---- Version resources ---------------------------------------------------

// A simulated block carries the upper-cased path it came from.
Result<std::vector<uint8_t>> SimVersion::VersionBlock(wview path) {
  // The returned bytes are only the UTF-8 form of the upper-cased path. Of turns them back into a
  // key for files_, so a block read from one path finds that path's entry.
  if (uint32_t e = faults_.Check("Version.VersionBlock")) return Result<std::vector<uint8_t>>::Fail(e);
  wstr key = Upper(path);
  if (!files_.count(key)) return Result<std::vector<uint8_t>>::Fail(1813 /* ERROR_RESOURCE_TYPE_NOT_FOUND */);
  std::string utf8 = ToUtf8(key);
  return std::vector<uint8_t>(utf8.begin(), utf8.end());
}

const SimVersionInfo* SimVersion::Of(const std::vector<uint8_t>& block) {
  auto it = files_.find(FromUtf8(std::string(block.begin(), block.end())));
  return it == files_.end() ? nullptr : &it->second;
}

Result<std::vector<uint32_t>> SimVersion::Translations(const std::vector<uint8_t>& block) {
  const SimVersionInfo* info = Of(block);
  // A missing entry and an empty translation list both fail with 1813. Translations and
  // StringValue do not consult faults_.
  if (!info || info->translations.empty()) return Result<std::vector<uint32_t>>::Fail(1813);
  return info->translations;
}

Result<wstr> SimVersion::StringValue(const std::vector<uint8_t>& block, wview subBlock) {
  const SimVersionInfo* info = Of(block);
  if (!info) return Result<wstr>::Fail(1813);
  // Matches the sub-block name without regard to case and returns the first match in the stored
  // order.
  for (const auto& [k, v] : info->strings)
    if (EqualsCI(k, subBlock)) return v;
  return Result<wstr>::Fail(1813);
}

Result<uint64_t> SimVersion::FixedFileVersion(const std::vector<uint8_t>& block) {
  if (uint32_t e = faults_.Check("Version.FixedFileVersion")) return Result<uint64_t>::Fail(e);
  const SimVersionInfo* info = Of(block);
  if (!info || !info->fileVersion) return Result<uint64_t>::Fail(1813);
  return *info->fileVersion;
}

// ---- System --------------------------------------------------------------

Result<wstr> SimSystem::FormatNumber(wview number, uint32_t decimals) {
  if (uint32_t e = faults_.Check("System.FormatNumber")) return Result<wstr>::Fail(e);
  // GetNumberFormatW takes digits, one optional point and more digits.
  const size_t point = number.find(u'.');
  // With no point, whole is the full text and fraction is empty. "1.2.3" leaves "2.3" as fraction,
  // and its second point fails the digit check.
  const wview whole = number.substr(0, point);
  wview fraction = point == wview::npos ? wview() : number.substr(point + 1);
  // Only an input with no digits at all, such as "" or ".", is refused here; "12." and ".5" pass.
  if (whole.empty() && fraction.empty()) return Result<wstr>::Fail(err::kInvalidParameter);
  for (wview part : {whole, fraction})
    for (char16_t c : part)
      if (c < u'0' || c > u'9') return Result<wstr>::Fail(err::kInvalidParameter);
  wstr out;
  for (size_t i = 0; i < whole.size(); ++i) {
    // Places a separator wherever a multiple of three digits remains. With "1234567" and ",",
    // separators go before index 1 and index 4, giving 1,234,567.
    if (i && (whole.size() - i) % 3 == 0) out += thousandSeparator;
    out += whole[i];
  }
  // A value with no whole part, such as ".5", gets a leading 0, so with decimals 2 it becomes
  // 0.50.
  if (out.empty()) out = u"0";
  if (decimals) {
    // Rounding of longer fractions is not needed by any caller: they are cut.
    wstr digits(fraction.substr(0, decimals));
    // Short fractions are padded with zeros: "7" with decimals 3 becomes 700. A fraction of "891"
    // with decimals 2 becomes 89.
    digits.resize(decimals, u'0');
    out += decimalSeparator + digits;
  }
  return out;
}

std::optional<wstr> SimSystem::GetEnv(wview name) {
  // An injected fault looks the same as an unset variable. Names are upper-cased before lookup.
  if (faults_.Check("System.GetEnv")) return std::nullopt;
  auto it = env.find(Upper(name));
  if (it == env.end()) return std::nullopt;
  return it->second;
}

Result<wstr> SimSystem::WindowsDirectory() {
  if (uint32_t e = faults_.Check("System.WindowsDirectory")) return Result<wstr>::Fail(e);
  return windowsDirectory;
}

Result<OsVersion> SimSystem::Version() {
  if (uint32_t e = faults_.Check("System.Version")) return Result<OsVersion>::Fail(e);
  // Fails until a test sets version.
  if (!version) return Result<OsVersion>::Fail(err::kInvalidParameter);
  return *version;
}

Result<wstr> SimSystem::UserName() {
  if (uint32_t e = faults_.Check("System.UserName")) return Result<wstr>::Fail(e);
  return userName;
}

Result<wstr> SimSystem::UserSid() {
  if (uint32_t e = faults_.Check("System.UserSid")) return Result<wstr>::Fail(e);
  return userSid;
}

Result<bool> SimSystem::IsElevated() {
  if (uint32_t e = faults_.Check("System.IsElevated")) return Result<bool>::Fail(e);
  return elevated;
}

Status SimSystem::EnablePrivilege(wview name) {
  if (uint32_t e = faults_.Check("System.EnablePrivilege")) return e;
  // Only records the name. This is the list that the constructor hands to the registry through
  // UsePrivileges.
  privileges.emplace_back(name);
  return {};
}

// onSleep runs before any clock moves. tick and slept both grow by the full ms.
void SimSystem::Sleep(uint32_t ms) {
  if (onSleep) onSleep(ms);
  tick += ms;
  slept += ms;
  // The wall clock moves with the time waited, a whole second at a time.
  sleptMs_ += ms;
  if (sleptMs_ >= 1000) {
    // Carries whole seconds only. With 2500 ms pending, 2 seconds (2 × 10,000,000 ticks of 100 ns)
    // are added and 500 ms remain. If CalendarOf gives nothing, now stays as it was.
    now = CalendarOf(FileTimeOf(now) + uint64_t(sleptMs_ / 1000) * 10000000u).value_or(now);
    sleptMs_ %= 1000;
  }
}

Status SimSystem::ExitWindows(uint32_t flags) {
  if (uint32_t e = faults_.Check("System.ExitWindows")) return e;
  exitWindowsCalls.push_back(flags);
  return {};
}

Status SimSystem::ShellExecute(wview verb, wview file, wview params, int show) {
  if (uint32_t e = faults_.Check("System.ShellExecute")) return e;
  executed.push_back({wstr(verb), wstr(file), wstr(params), show});
  return {};
}

Result<uint32_t> SimSystem::RunAndWait(wview commandLine, wview directory, int) {
  if (uint32_t e = faults_.Check("System.RunAndWait")) return Result<uint32_t>::Fail(e);
  // The command line is logged even when onRun supplies the result; without onRun every run
  // reports exit code 0.
  runs.emplace_back(commandLine);
  if (onRun) return onRun(commandLine, directory);
  return 0u;
}

UnregisterResult SimSystem::UnregisterModule(wview path) {
  // The path is logged before the fault check, so failed attempts appear too. An injected fault
  // and an unknown module both give LoadFailed, and onUnregister, when set, overrides the modules
  // map.
  unregistered.emplace_back(path);
  if (faults_.Check("System.UnregisterModule")) return UnregisterResult::LoadFailed;
  if (onUnregister) return onUnregister(path);
  auto it = modules.find(Upper(path));
  return it == modules.end() ? UnregisterResult::LoadFailed : it->second;
}

std::optional<LocalTime> SimSystem::FileTimeToLocal(uint64_t fileTime) {
  if (faults_.Check("System.FileTimeToLocal")) return std::nullopt;
  // Converts the offset in minutes to 100 ns ticks: +60 minutes is 36,000,000,000 ticks, added to
  // UTC to give local time.
  const int64_t shift = int64_t(utcOffsetMinutes) * 60 * 10000000;
  // A negative offset that would take the time below zero yields nothing instead of wrapping
  // around.
  if (shift < 0 && fileTime < uint64_t(-shift)) return std::nullopt;
  return CalendarOf(fileTime + uint64_t(shift));
}

FileTime SimSystem::NowFileTime() const {
  const int64_t shift = int64_t(utcOffsetMinutes) * 60 * 10000000;
  // now holds local calendar time, so the offset is taken back out to give UTC; with +60 minutes
  // the result is an hour earlier than now.
  return FileTimeOf(now) - uint64_t(shift);
}

std::string SimSystem::WideToAnsi(wview text, bool* lossy) {
  std::string out;
  bool lost = false;
  for (char16_t c : text) {
    // Characters below 0x100 outside 0x80–0x9F map to the same byte. For example, U+00E9 becomes
    // byte 0xE9.
    if (c < 0x100 && !(c >= 0x80 && c < 0xA0)) {
      out.push_back(char(c));
      continue;
    }
    wstr probe(1, c);
    bool found = false;
    // Other characters are found by decoding each byte from 0x80 to 0x9F with the cp1252 decoder
    // and comparing. A character with no such byte, such as a CJK ideograph, becomes '?' and marks
    // the result lossy.
    for (int b = 0x80; b < 0xA0 && !found; ++b) {
      std::string one(1, char(b));
      if (FromCp1252(one) == probe) {
        out.push_back(char(b));
        found = true;
      }
    }
    if (!found) {
      out.push_back('?');
      lost = true;
    }
  }
  if (lossy) *lossy = lost;
  return out;
}

// ---- UI ------------------------------------------------------------------

MsgAnswer SimUi::Message(wview text, MsgIcon icon, MsgButtons buttons) {
  messages.push_back({wstr(text), icon, buttons});
  // The first queued answer whose key appears anywhere in the text is used once and then removed;
  // the message is logged either way.
  for (auto it = answers.begin(); it != answers.end(); ++it)
    if (wview(text).find(it->first) != wview::npos) {
      MsgAnswer a = it->second;
      answers.erase(it);
      return a;
    }
  // Without a matching answer, the default is the only button offered, or No for a Yes/No box. A
  // button set outside these cases reads as closed.
  switch (buttons) {
    case MsgButtons::Ok: return MsgAnswer::Ok;
    case MsgButtons::Yes: return MsgAnswer::Yes;
    case MsgButtons::Abort: return MsgAnswer::Abort;
    case MsgButtons::YesNo: return MsgAnswer::No;
  }
  return MsgAnswer::Closed;
}

std::optional<wstr> SimUi::OpenFile(const OpenDialogOptions& options) {
  openDialogs.push_back(options);
  // Queued paths are handed out in order, and an empty queue acts as a cancelled dialog.
  if (openFileAnswers.empty()) return std::nullopt;
  auto a = openFileAnswers.front();
  openFileAnswers.pop_front();
  return a;
}

// ---- Machine -------------------------------------------------------------

SimMachine::SimMachine(MachineOptions options) : registry(faults, options.is64Bit), is64_(options.is64Bit) {
  // These links point into system, so the registry's privilege checks and user SID follow later
  // changes to system.privileges and system.userSid.
  registry.UsePrivileges(&system.privileges);
  registry.UseUserSid(&system.userSid);
  services.UseRegistry(&registry);
  const wstr user = options.userName;
  const wstr profile = u"C:\\Users\\" + user;
  // Captures this: file times come from system's clock, which Sleep advances.
  files.clock = [this] { return system.NowFileTime(); };
  files.AddDrive(u'C');
  for (const char16_t* d : {u"C:\\Windows\\System32\\drivers", u"C:\\Windows\\Temp", u"C:\\ProgramData",
                            u"C:\\Program Files\\Common Files", u"C:\\Zorva"})
    files.MakeDirs(d);
  for (const wstr& d : {profile + u"\\AppData\\Roaming", profile + u"\\AppData\\Local\\Temp", profile + u"\\Desktop",
                        profile + u"\\Documents"})
    files.MakeDirs(d);
  files.PutFile(u"C:\\Windows\\notepad.exe", "MZ");
  files.PutFile(u"C:\\Zorva\\zorva.exe", "MZ");
  // The shell's version, as the cleaning asks for it by name: Windows 7's.
  version.Files()[u"SHELL32.DLL"].fileVersion = 0x0006000100001DB1ull;

  auto& e = system;
  e.SetEnv(u"SYSTEMDRIVE", u"C:");
  e.SetEnv(u"SYSTEMROOT", u"C:\\Windows");
  e.SetEnv(u"WINDIR", u"C:\\Windows");
  e.SetEnv(u"ALLUSERSPROFILE", u"C:\\ProgramData");
  e.SetEnv(u"USERPROFILE", profile);
  e.SetEnv(u"USERNAME", user);
  e.userName = user;
  e.SetEnv(u"TEMP", profile + u"\\AppData\\Local\\Temp");
  e.SetEnv(u"TMP", profile + u"\\AppData\\Local\\Temp");
  e.SetEnv(u"PATH", u"C:\\Windows\\system32;C:\\Windows;C:\\Windows\\System32\\Wbem");
  // A 64-bit machine points ProgramFiles and CommonProgramFiles at the x86 folders and adds the
  // x86 and W6432 variables. A 32-bit machine has only the plain pair.
  if (is64_) {
    files.MakeDirs(u"C:\\Windows\\SysWOW64");
    files.MakeDirs(u"C:\\Program Files (x86)\\Common Files");
    e.SetEnv(u"ProgramFiles", u"C:\\Program Files (x86)");
    e.SetEnv(u"PROGRAMFILES(X86)", u"C:\\Program Files (x86)");
    e.SetEnv(u"ProgramW6432", u"C:\\Program Files");
    e.SetEnv(u"CommonProgramFiles", u"C:\\Program Files (x86)\\Common Files");
    e.SetEnv(u"COMMONPROGRAMFILES(X86)", u"C:\\Program Files (x86)\\Common Files");
  } else {
    e.SetEnv(u"ProgramFiles", u"C:\\Program Files");
    e.SetEnv(u"CommonProgramFiles", u"C:\\Program Files\\Common Files");
  }

  const wstr shell = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
  registry.PutString(hkey::kCurrentUser, shell, u"AppData", profile + u"\\AppData\\Roaming");
  registry.PutString(hkey::kCurrentUser, shell, u"Desktop", profile + u"\\Desktop");
  registry.PutString(hkey::kCurrentUser, shell, u"Personal", profile + u"\\Documents");
  registry.PutString(hkey::kCurrentUser, shell, u"Local AppData", profile + u"\\AppData\\Local");
  const wstr adv = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced";
  registry.PutDword(hkey::kCurrentUser, adv, u"Hidden", 2);
  registry.PutDword(hkey::kCurrentUser, adv, u"HideFileExt", 1);
  registry.PutDword(hkey::kCurrentUser, adv, u"ShowSuperHidden", 0);
  registry.PutString(hkey::kCurrentUser, u"Control Panel\\International", u"sShortDate", u"M/d/yyyy");
  const wstr sessionEnv = u"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";
  // TEMP is first written as an empty expandable string and then given its text by PutString.
  registry.PutValue(hkey::kLocalMachine, sessionEnv, u"TEMP",
                    RegValue{regtype::kExpandSz, {}}, true);
  registry.PutString(hkey::kLocalMachine, sessionEnv, u"TEMP", u"%SystemRoot%\\TEMP", true);
  registry.PutString(hkey::kLocalMachine, sessionEnv, u"TMP", u"%SystemRoot%\\TEMP", true);
  registry.Make(hkey::kLocalMachine, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce", true);
}

}  // namespace zorva::sim
