/*
 * Wraps each real port of a platform so that a preview can run against it: reads reach the real
 * machine, while security lists, ended processes and threads, service states, restore points and
 * requested actions are kept in memory. ViewFiles and ViewRegistry hold the file and registry
 * changes, and the other views consult them: a file's list is located through the file view, and
 * deleting or creating a service changes the registry view. ViewMachine builds every view over one
 * real Platform, wires their callbacks to each other and hands them out together as one Platform.
 * Where the fix would act or ask, a line goes to the note sink instead.
 */
#include "platform/view/view_machine.h"

#include <algorithm>

namespace zorva::view {

// ---- Security ------------------------------------------------------------------

Result<SecurityInfo> ViewSecurity::Get(const SecObject& object) {
  // Each kind is answered first by the view that keeps its changes, and by the real port only
  // where nothing is kept.
  switch (object.kind) {
    case SecObjectKind::File: {
      const ViewPlace pl = files_.Locate(object.name);
      // A list stored through Set wins over anything else, even for an item that stands for a real
      // one.
      if (pl.item && pl.item->kind != ViewItem::Kind::Gone && pl.item->security) return *pl.item->security;
      // A real item, whether moved, copied or untouched, is asked for at its real path, so a moved
      // file reports the list it has on the machine.
      if (pl.real) {
        SecObject real = object;
        real.name = pl.realPath;
        return real_.Get(real);
      }
      if (!pl.exists) return Result<SecurityInfo>::Fail(pl.missing ? pl.missing : err::kFileNotFound);
      // An item made here has what its folder passes on.
      const wstr parent = ParentKey(Key(object.name));
      auto up = parent.empty() ? Result<SecurityInfo>::Fail(err::kFileNotFound) : Get(SecObject{SecObjectKind::File, parent});
      if (!up) return up;
      // The owner is the parent's, and the list is present and not protected.
      SecurityInfo made{up->owner, true, false, {}};
      const bool folder = pl.item->kind == ViewItem::Kind::Folder;
      for (const Ace& a : up->dacl) {
        // A parent entry passes down only when its bit for this kind is set: 0x2 for a folder, 0x1
        // for a file.
        if (!(folder ? (a.flags & 0x2) : (a.flags & 0x1))) continue;
        // A folder keeps bits 0x1 and 0x2 so it passes the entry on again, unless the parent entry
        // has 0x4; a file keeps neither, and every entry gets 0x10. Example: parent flags 0x3 give
        // 0x13 on a made folder and 0x10 on a made file; flags 0x7 give 0x10 on both.
        const uint8_t onward = folder && !(a.flags & 0x4) ? uint8_t(a.flags & 0x3) : uint8_t(0);
        made.dacl.push_back(Ace{a.allow, a.mask, uint8_t(onward | 0x10), a.sid});
      }
      return made;
    }
    case SecObjectKind::RegistryKey: {
      const ViewRegistry::Where w = registry_.Locate(object.name, object.view64);
      if (w == ViewRegistry::Where::Missing) return Result<SecurityInfo>::Fail(err::kFileNotFound);
      // A kept list wins; a key made here with none kept answers with the fixed owner and an
      // empty, present list.
      if (auto* kept = registry_.SecurityOf(object.name, object.view64); kept && *kept) return **kept;
      if (w == ViewRegistry::Where::Made) return SecurityInfo{u"S-1-5-32-544", true, false, {}};
      return real_.Get(object);
    }
    case SecObjectKind::Service: {
      // A service deleted in the view has no list to read, even one set before the delete.
      if (serviceGone && serviceGone(object.name)) return Result<SecurityInfo>::Fail(err::kServiceDoesNotExist);
      auto it = services.find(Upper(object.name));
      if (it != services.end()) return it->second;
      return real_.Get(object);
    }
    case SecObjectKind::Process: {
      SecObject real = object;
      // realProcess turns the view's handle number into the real handle before the real port is
      // asked.
      if (realProcess) real.process = realProcess(object.process);
      return real_.Get(real);
    }
  }
  return real_.Get(object);
}

Status ViewSecurity::Set(const SecObject& object, uint32_t parts, const SecurityInfo& info) {
  // The present list is read through Get first, so a missing object fails here, and any part not
  // named in `parts` keeps its value. Example: with only kOwner set, the DACL stays as Get gave
  // it.
  auto now = Get(object);
  if (!now) return now.error();
  SecurityInfo merged = *now;
  if (parts & secpart::kOwner) merged.owner = info.owner;
  if (parts & secpart::kDacl) {
    merged.daclPresent = info.daclPresent;
    merged.daclProtected = info.daclProtected;
    merged.dacl = info.dacl;
  }
  switch (object.kind) {
    case SecObjectKind::File:
      if (!files_.StoreSecurity(object.name, merged)) return err::kFileNotFound;
      return {};
    case SecObjectKind::RegistryKey:
      // A registry list is kept only where the registry view hands out a slot for it; without one,
      // the call still succeeds.
      if (auto* kept = registry_.SecurityOf(object.name, object.view64)) *kept = merged;
      return {};
    case SecObjectKind::Service:
      services[Upper(object.name)] = merged;
      return {};
    // Nothing is kept for a process, so a later Get still reads the real list.
    case SecObjectKind::Process:
      return {};
  }
  return {};
}

// ---- Processes ----------------------------------------------------------------

ViewProcesses::~ViewProcesses() {
  // Only the real handles need closing; the view's own state goes with the object.
  for (auto& [h, o] : handles_)
    if (o.real) real_.CloseProcess(o.real);
}

RawHandle ViewProcesses::RealHandle(RawHandle h) const {
  auto it = handles_.find(h);
  // A handle the view did not hand out is returned unchanged, so a real handle passed in still
  // works.
  return it == handles_.end() ? h : it->second.real;
}

uint32_t ViewProcesses::PidOf(RawHandle h) const {
  auto it = handles_.find(h);
  return it == handles_.end() ? 0 : it->second.pid;
}

Result<std::vector<uint32_t>> ViewProcesses::EnumProcesses() {
  auto r = real_.EnumProcesses();
  if (!r) return r;
  // Processes ended in the view drop out of every listing.
  std::erase_if(*r, [&](uint32_t pid) { return ended_.count(pid) != 0; });
  return r;
}

Result<RawHandle> ViewProcesses::OpenProcess(uint32_t pid, uint32_t access) {
  // A process that ended is gone: its identifier names nothing.
  if (ended_.count(pid)) return Result<RawHandle>::Fail(err::kInvalidParameter);
  auto r = real_.OpenProcess(pid, access);
  if (!r) return r;
  // View handles count up from next_ in steps of 4, each wrapping one real handle opened with the
  // same access.
  const RawHandle id = next_;
  next_ += 4;
  handles_.emplace(id, Open{pid, access, *r});
  return id;
}

void ViewProcesses::CloseProcess(RawHandle process) {
  auto it = handles_.find(process);
  if (it == handles_.end()) return;
  real_.CloseProcess(it->second.real);
  handles_.erase(it);
}

Status ViewProcesses::Terminate(RawHandle process, uint32_t exitCode) {
  auto it = handles_.find(process);
  if (it == handles_.end()) return err::kInvalidHandle;
  // The handle was opened for real with the access asked for: it holds the
  // right to end the process, or the open refused already.
  if (!(it->second.access & procaccess::kTerminate)) return err::kAccessDenied;
  // Windows refuses to end a process that has ended.
  if (ended_.count(it->second.pid)) return err::kAccessDenied;
  // Ending is only recorded: the real process keeps running, while EnumProcesses, OpenProcess,
  // HasExited and ThreadsOf answer as if it had ended.
  ended_.insert(it->second.pid);
  return {};
}

Result<bool> ViewProcesses::HasExited(RawHandle process, uint32_t waitMs) {
  auto it = handles_.find(process);
  // A handle on a process ended in the view reports it exited at once, without waiting.
  if (it != handles_.end() && ended_.count(it->second.pid)) return true;
  return real_.HasExited(RealHandle(process), waitMs);
}

Result<std::vector<uint32_t>> ViewProcesses::ThreadsOf(uint32_t pid) {
  if (ended_.count(pid)) return std::vector<uint32_t>{};
  auto r = real_.ThreadsOf(pid);
  if (!r) return r;
  std::erase_if(*r, [&](uint32_t tid) { return endedThreads_.count(tid) != 0; });
  return r;
}

Status ViewProcesses::TerminateThreadById(uint32_t tid, uint32_t exitCode) {
  // A thread that ended, or that no process runs, cannot be opened.
  if (endedThreads_.count(tid)) return err::kInvalidParameter;
  // The thread is looked for in every real process the view has not ended; a process whose threads
  // cannot be read is skipped.
  auto all = real_.EnumProcesses();
  if (!all) return all.error();
  for (uint32_t pid : *all) {
    if (ended_.count(pid)) continue;
    auto threads = real_.ThreadsOf(pid);
    if (!threads || std::find(threads->begin(), threads->end(), tid) == threads->end()) continue;
    endedThreads_.insert(tid);
    // A process whose last thread ended has ended.
    if (std::all_of(threads->begin(), threads->end(), [&](uint32_t t) { return endedThreads_.count(t) != 0; }))
      ended_.insert(pid);
    return {};
  }
  // Reached when no process still running in the view lists `tid`.
  return err::kInvalidParameter;
}

// ---- Services -----------------------------------------------------------------

namespace {
constexpr uint32_t kControlStop = 1;
constexpr uint32_t kAcceptStop = 1;
constexpr uint32_t kServiceStop = 0x0020;
constexpr uint32_t kServiceDelete = 0x00010000;
constexpr uint32_t kErrInvalidServiceControl = 1052;
constexpr uint32_t kErrServiceExists = 1073;
}  // namespace

ViewServices::~ViewServices() {
  for (auto& [h, o] : handles_)
    if (o.real) real_.CloseService(o.real);
}

bool ViewServices::Gone(wview name) const {
  auto it = states_.find(Upper(name));
  return it != states_.end() && it->second.deleted;
}

Result<RawHandle> ViewServices::OpenManager(uint32_t access) {
  auto r = real_.OpenManager(access);
  if (!r) return r;
  const RawHandle id = next_;
  next_ += 4;
  // A manager handle wraps a real one and carries no name.
  handles_.emplace(id, Open{true, wstr(), access, *r});
  return id;
}

Result<RawHandle> ViewServices::OpenService(RawHandle manager, wview name, uint32_t access) {
  auto m = handles_.find(manager);
  if (m == handles_.end() || !m->second.manager) return Result<RawHandle>::Fail(err::kInvalidHandle);
  const wstr key = Upper(name);
  auto st = states_.find(key);
  Open o{false, key, access, 0};
  // A service deleted in the view cannot be opened again, though it still exists on the machine.
  if (st != states_.end() && st->second.deleted) return Result<RawHandle>::Fail(err::kServiceDoesNotExist);
  // A service made in the view has no real counterpart, so its handle keeps real 0; any other
  // opens the real service with the access asked for, and a refusal there fails the open.
  if (st == states_.end() || !st->second.made) {
    auto r = real_.OpenService(m->second.real, name, access);
    if (!r) return r;
    o.real = *r;
  }
  const RawHandle id = next_;
  next_ += 4;
  handles_.emplace(id, std::move(o));
  return id;
}

void ViewServices::CloseService(RawHandle handle) {
  auto it = handles_.find(handle);
  if (it == handles_.end()) return;
  if (it->second.real) real_.CloseService(it->second.real);
  handles_.erase(it);
}

Result<ServiceStatus> ViewServices::QueryStatus(RawHandle service) {
  auto it = handles_.find(service);
  if (it == handles_.end() || it->second.manager) return Result<ServiceStatus>::Fail(err::kInvalidHandle);
  auto st = states_.find(it->second.name);
  // A status kept by Control or CreateService wins over the real one.
  if (st != states_.end() && st->second.status) return *st->second.status;
  if (!it->second.real) return Result<ServiceStatus>::Fail(err::kInvalidHandle);
  return real_.QueryStatus(it->second.real);
}

Result<ServiceStatus> ViewServices::Control(RawHandle service, uint32_t control) {
  auto it = handles_.find(service);
  if (it == handles_.end() || it->second.manager) return Result<ServiceStatus>::Fail(err::kInvalidHandle);
  // Only the stop control is played out; every other is refused.
  if (control != kControlStop) return Result<ServiceStatus>::Fail(err::kAccessDenied);
  if (!(it->second.access & kServiceStop)) return Result<ServiceStatus>::Fail(err::kAccessDenied);
  auto now = QueryStatus(service);
  if (!now) return now;
  if (now->state == svcstate::kStopped) return Result<ServiceStatus>::Fail(err::kServiceNotActive);
  // Whether the service would take the stop is what it says it accepts.
  if (!(now->controlsAccepted & kAcceptStop)) return Result<ServiceStatus>::Fail(kErrInvalidServiceControl);
  // The kept status becomes fully stopped, while this call answers stop pending from the prior
  // status. Example: a running service at checkPoint 3 answers stop pending with checkPoint 3, and
  // later queries give stopped with 0.
  ServiceStatus stopped = *now;
  stopped.state = svcstate::kStopped;
  stopped.controlsAccepted = 0;
  stopped.checkPoint = stopped.waitHint = 0;
  states_[it->second.name].status = stopped;
  ServiceStatus answer = *now;
  answer.state = svcstate::kStopPending;
  return answer;
}

Status ViewServices::Delete(RawHandle service) {
  auto it = handles_.find(service);
  if (it == handles_.end() || it->second.manager) return err::kInvalidHandle;
  if (!(it->second.access & kServiceDelete)) return err::kAccessDenied;
  // operator[] makes a state for a real service not kept yet, so its deletion is recorded too.
  State& st = states_[it->second.name];
  if (st.deleted) return err::kServiceMarkedForDelete;
  st.deleted = true;
  // The system removes the service's key with it.
  registry_.Forget(hkey::kLocalMachine, u"SYSTEM\\CurrentControlSet\\Services\\" + it->second.name);
  return {};
}

Result<RawHandle> ViewServices::CreateService(RawHandle manager, const ServiceConfig& config, uint32_t access) {
  auto m = handles_.find(manager);
  if (m == handles_.end() || !m->second.manager) return Result<RawHandle>::Fail(err::kInvalidHandle);
  const wstr key = Upper(config.name);
  auto st = states_.find(key);
  // A name deleted in the view may be made again without probing the real machine.
  const bool gone = st != states_.end() && st->second.deleted;
  if (!gone) {
    if (st != states_.end() && st->second.made) return Result<RawHandle>::Fail(kErrServiceExists);
    // The real machine is probed with an open: any success means the name is taken, and the probe
    // handle is closed at once.
    auto there = real_.OpenService(m->second.real, config.name, 0x0004);
    if (there) {
      real_.CloseService(*there);
      return Result<RawHandle>::Fail(kErrServiceExists);
    }
  }
  // The service control manager keeps the configuration in the service's key.
  auto config_key = registry_.CreateKey(hkey::kLocalMachine, u"SYSTEM\\CurrentControlSet\\Services\\" + config.name,
                                 regsam::kAllAccess);
  // If the key cannot be made, the service is still created in the view, without its values; each
  // value write's result is ignored.
  if (config_key) {
    // REG_DWORD data in little-endian order: 2 gives bytes 02 00 00 00.
    auto dword = [](uint32_t v) {
      return RegValue{regtype::kDword, {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}};
    };
    // Text is stored as UTF-16LE with a two-byte terminator, and a multi-string gets a second one.
    // Example: "A" as kSz gives 41 00 00 00.
    auto text = [](wview t, uint32_t type) {
      RegValue v{type, {}};
      for (char16_t c : t) {
        v.data.push_back(uint8_t(c & 0xFF));
        v.data.push_back(uint8_t(c >> 8));
      }
      v.data.push_back(0);
      v.data.push_back(0);
      if (type == regtype::kMultiSz) {
        v.data.push_back(0);
        v.data.push_back(0);
      }
      return v;
    };
    (void)registry_.SetValue(*config_key, u"Type", dword(config.type));
    (void)registry_.SetValue(*config_key, u"Start", dword(config.start));
    (void)registry_.SetValue(*config_key, u"ErrorControl", dword(config.errorControl));
    (void)registry_.SetValue(*config_key, u"ImagePath", text(config.imagePath, regtype::kExpandSz));
    if (!config.displayName.empty()) (void)registry_.SetValue(*config_key, u"DisplayName", text(config.displayName, regtype::kSz));
    if (!config.group.empty()) (void)registry_.SetValue(*config_key, u"Group", text(config.group, regtype::kSz));
    if (!config.dependencies.empty())
      (void)registry_.SetValue(*config_key, u"DependOnService", text(config.dependencies, regtype::kMultiSz));
    (void)registry_.SetValue(*config_key, u"ObjectName",
                             text(config.account.empty() ? wview(u"LocalSystem") : wview(config.account), regtype::kSz));
    registry_.CloseKey(*config_key);
  }
  State made;
  made.made = true;
  // A made service starts stopped, so Control on it fails with kServiceNotActive.
  made.status = ServiceStatus{config.type, svcstate::kStopped, 0, 0, 0, 0};
  states_[key] = made;
  const RawHandle id = next_;
  next_ += 4;
  // The handle has no real one behind it; the kept state answers its queries.
  handles_.emplace(id, Open{false, key, access, 0});
  return id;
}

// ---- Version resources -------------------------------------------------------

Result<std::vector<uint8_t>> ViewVersion::VersionBlock(wview path) {
  // Only an item that stands for a real file gives a version block, read at its real path; a file
  // made in the view answers access denied, and a missing one file not found.
  const ViewPlace pl = files_.Locate(path);
  if (pl.real) return real_.VersionBlock(pl.realPath);
  return Result<std::vector<uint8_t>>::Fail(pl.exists ? err::kAccessDenied : err::kFileNotFound);
}

// ---- The system ---------------------------------------------------------------

Status ViewSystem::ExitWindows(uint32_t flags) {
  // Nothing is done: the request is recorded in `kept` and flagged in rebootAsked.
  kept.push_back(u"restart Windows");
  rebootAsked = true;
  return {};
}

Status ViewSystem::ShellExecute(wview verb, wview file, wview params, int show) {
  // Only the file and parameters are recorded; the verb and show mode are not kept.
  kept.push_back(u"start " + wstr(file) + (params.empty() ? u"" : u" " + wstr(params)));
  return {};
}

Result<uint32_t> ViewSystem::RunAndWait(wview commandLine, wview directory, int show) {
  // A command does what only running it shows: it is not run, and a line says so.
  kept.push_back(u"run " + wstr(commandLine));
  if (note_) note_(u"Preview: the command was not run; the fix runs it.");
  return Result<uint32_t>::Fail(err::kFileNotFound);
}

UnregisterResult ViewSystem::UnregisterModule(wview path) {
  // Loading a module runs its code: the view only looks that it is there.
  kept.push_back(u"unregister " + wstr(path));
  // The module must exist in the file view and not be a folder, or LoadFailed is reported.
  auto a = files_.GetAttributes(path);
  if (!a || (*a & fattr::kDirectory)) return UnregisterResult::LoadFailed;
  if (note_) note_(u"Preview: " + wstr(path) + u" was not loaded; the fix calls its DllUnregisterServer.");
  return UnregisterResult::Done;
}

Result<uint32_t> ViewSystem::CreateRestorePoint(wview description, uint32_t restorePointType, uint32_t eventType) {
  // Where the restore points cannot even be listed, none can be made either.
  auto listed = real_.RestorePointNumbers();
  if (!listed) return Result<uint32_t>::Fail(listed.error());
  kept.push_back(u"create a restore point");
  // The point is only counted; RestorePointNumbers numbers it, and the 0 returned here is not that
  // number.
  ++madePoints_;
  return uint32_t(0);
}

Result<std::vector<uint32_t>> ViewSystem::RestorePointNumbers() {
  auto r = real_.RestorePointNumbers();
  if (!r) return r;
  // Removed numbers drop out, then each point made in the view is numbered on from the highest one
  // left. Example: real {3, 5} with 5 removed and two made gives {3, 4, 5}.
  std::erase_if(*r, [&](uint32_t n) { return removedPoints_.count(n) != 0; });
  uint32_t next = r->empty() ? 1 : *std::max_element(r->begin(), r->end()) + 1;
  for (uint32_t i = 0; i < madePoints_; ++i) r->push_back(next++);
  return r;
}

Result<uint32_t> ViewSystem::RemoveRestorePoint(uint32_t sequenceNumber) {
  kept.push_back(u"remove a restore point");
  removedPoints_.insert(sequenceNumber);
  return uint32_t(0);
}

// ---- The window -----------------------------------------------------------------

wstr BoxLine(wview text, MsgButtons buttons) {
  // Each run of line breaks becomes one space, a break right after a space adds none, and trailing
  // spaces are dropped. Example: "A", CR, LF, "B" gives "A B".
  wstr flat;
  for (char16_t c : text) {
    if (c == u'\r' || c == u'\n') {
      if (!flat.empty() && flat.back() != u' ') flat += u' ';
      continue;
    }
    flat += c;
  }
  while (!flat.empty() && flat.back() == u' ') flat.pop_back();
  // YesNo and Yes boxes read as questions, the rest as messages.
  const bool question = buttons == MsgButtons::YesNo || buttons == MsgButtons::Yes;
  return (question ? u"Preview: the fix would ask: \"" : u"Preview: the fix would show: \"") + flat + u"\"";
}

MsgAnswer ViewUi::Message(wview text, MsgIcon icon, MsgButtons buttons) {
  // The box is never shown: its text goes to the note sink, and a fixed answer comes back, No to a
  // yes/no question and otherwise the button the box names.
  if (note_) note_(BoxLine(text, buttons));
  switch (buttons) {
    case MsgButtons::YesNo:
      return MsgAnswer::No;
    case MsgButtons::Yes:
      return MsgAnswer::Yes;
    case MsgButtons::Abort:
      return MsgAnswer::Abort;
    case MsgButtons::Ok:
      return MsgAnswer::Ok;
  }
  // A button set the switch does not name answers Closed.
  return MsgAnswer::Closed;
}

// ---- The whole view -------------------------------------------------------------

namespace {
bool HasTwoViews(RegistryPort& real) {
  // An openable Wow6432Node key under the 64-bit view is taken to mean the registry has two views;
  // the handle is closed at once.
  auto h = real.OpenKey(hkey::kLocalMachine, u"SOFTWARE\\Wow6432Node", regsam::kQueryValue | regsam::kWow64_64Key);
  if (!h) return false;
  real.CloseKey(*h);
  return true;
}
}  // namespace

ViewMachine::ViewMachine(const Platform& real, NoteSink note)
    : files(real.files),
      registry(real.registry, HasTwoViews(real.registry)),
      processes(real.processes),
      services(real.services, registry),
      security(real.security, files, registry, processes),
      version(real.version, files),
      system(real.system, files, note),
      ui(real.ui, note) {
  // When the real system gives a user SID, the registry view uses that user's hive.
  if (auto sid = real.system.UserSid()) registry.UseUserHive(*sid);
  // These callbacks tie the views together: the security view sees services deleted in the view,
  // and the file view reads lists through the security view, stored ones included.
  security.serviceGone = [this](wview name) { return services.Gone(name); };
  files.listOf = [this](wview path) { return security.Get(SecObject{SecObjectKind::File, wstr(path)}); };
  // The view's writes carry the present time, as a UTC file time: the local
  // time less the zone's offset, which the system's own conversion shows.
  SystemPort& sys = real.system;
  auto local = [](const LocalTime& t) {
    // Counts days from a civil date with the year taken to start in March, so a leap day falls
    // last; the constants turn the count into days since 1601-01-01. Example: 1601-01-01 00:00:00
    // gives y 1600, era 4, doy 306, days 0, so 0 ticks. Earlier times clamp to 0, and ticks are
    // 100 ns.
    const int y = t.month <= 2 ? t.year - 1 : t.year;
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    const int mp = (t.month + 9) % 12;
    const int doy = (153 * mp + 2) / 5 + t.day - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const int64_t days = int64_t(era) * 146097 + doe - 719468 + 134774;  // since 1601-01-01
    const int64_t seconds = days * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
    return seconds < 0 ? uint64_t(0) : uint64_t(seconds) * 10000000u;
  };
  // The zone offset is measured once, here: the present local time read as if it were UTC, turned
  // to local by the system, less itself. Example: two hours ahead gives 72,000,000,000 ticks,
  // which clock subtracts from each reading; if the conversion fails the offset stays 0.
  const uint64_t probe = local(sys.Now());
  int64_t offset = 0;
  if (auto shown = sys.FileTimeToLocal(probe)) offset = int64_t(local(*shown)) - int64_t(probe);
  // clock holds the real system port by reference and reads the present time on each call.
  files.clock = [&sys, local, offset] { return FileTime(int64_t(local(sys.Now())) - offset); };
  // The security view turns the view's process handles into real ones through this view's table.
  security.realProcess = [this](RawHandle h) { return processes.RealHandle(h); };
}

Platform ViewMachine::platform() {
  return Platform{files, registry, security, processes, services, version, system, ui};
}

}  // namespace zorva::view
