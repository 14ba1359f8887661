#include "processes/uServiceUtils.h"

#include <algorithm>
#include <optional>

#include "state/form_state.h"
#include "platform/access_forcing.h"
#include "registry/uRegUtils.h"

namespace zorva {
namespace {

constexpr uint32_t kManagerConnect = 0x0001;     // SC_MANAGER_CONNECT
constexpr uint32_t kManagerAllAccess = 0xF003F;  // SC_MANAGER_ALL_ACCESS
constexpr uint32_t kServiceAllAccess = 0xF01FF;  // SERVICE_ALL_ACCESS
constexpr uint32_t kControlStop = 1;             // SERVICE_CONTROL_STOP
constexpr uint32_t kPumpSliceMs = 100;

constexpr char16_t kServicesParent[] = u"SYSTEM\\CurrentControlSet\\Services\\";
constexpr char16_t kLegacyParent[] = u"SYSTEM\\CurrentControlSet\\Enum\\Root";

// Waits `ms` in short slices with the message loop run between them, so that
// the window repaints and Windows does not take it for hung.
void WaitPumping(FormState& form, uint32_t ms) {
  SystemPort& sys = form.p.system;
  const uint64_t end = sys.TickMs() + ms;
  for (uint64_t now = sys.TickMs(); now < end; now = sys.TickMs()) {
    sys.Sleep(uint32_t(std::min<uint64_t>(kPumpSliceMs, end - now)));
    form.PumpMessages();
  }
}

// The configuration key deleted directly, when the service manager could not
// delete the service.
wstr RegistryRemoval(FormState& form, wview name) {
  const Platform& p = form.p;
  const wstr key = wstr(kServicesParent) + wstr(name);
  if (!RegKeyExists(p, hkey::kLocalMachine, key))
    return u"Service\\Driver key " + wstr(name) + u" not found.";
  const SecObject object = RegistryKeyObject(u"HKLM", key);
  AccessRestore kept(p, object);  // back if the key survives
  OpenToAdministrators(p, object);
  if (RegDeleteKeyTree(p, hkey::kLocalMachine, kServicesParent, name)) {
    kept.Dismiss();
    return u"Registry key HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\" + wstr(name) +
           u" deleted successfully.";
  }
  return u"Unable to delete service\\driver key " + wstr(name) + u".";
}

// The legacy enumeration key, removed silently.
void LegacyRemoval(FormState& form, wview name) {
  const Platform& p = form.p;
  const wstr leaf = u"LEGACY_" + wstr(name);
  const wstr key = wstr(kLegacyParent) + u"\\" + leaf;
  try {
    // A key that is not there keeps nothing; one that survives gets its descriptor back.
    const SecObject object = RegistryKeyObject(u"HKLM", key);
    AccessRestore kept(p, object);
    OpenToAdministrators(p, object);
    if (RegKeyExists(p, hkey::kLocalMachine, key)) (void)RegDeleteKeyTree(p, hkey::kLocalMachine, kLegacyParent, leaf);
    if (RegKeyExists(p, hkey::kLocalMachine, key)) (void)RegDeleteKeyTree(p, hkey::kLocalMachine, kLegacyParent, leaf);
  } catch (...) {
  }
}

// Opens the service up to Administrators, once, keeping its old descriptor.
void OpenUp(const Platform& p, wview name, std::optional<AccessRestore>& kept) {
  if (kept) return;
  kept.emplace(p, ServiceObject(name));
  OpenToAdministrators(p, ServiceObject(name));
}

// Opens the service with all access. Only a refusal opens the service up
// (its descriptor kept in `kept`) for one more try: a service that lets us
// in is never rewritten.
Result<RawHandle> OpenServiceForcing(const Platform& p, RawHandle manager, wview name,
                                     std::optional<AccessRestore>& kept) {
  auto s = p.services.OpenService(manager, name, kServiceAllAccess);
  if (s || s.error() != err::kAccessDenied) return s;
  OpenUp(p, name, kept);
  return p.services.OpenService(manager, name, kServiceAllAccess);
}

// Sends the stop control. A refusal opens the service up and sends it once
// more through a fresh handle: a handle keeps the access it was opened with.
void SendStop(const Platform& p, RawHandle manager, wview name, ServiceHandle& service,
              std::optional<AccessRestore>& kept) {
  ServicePort& sv = p.services;
  auto sent = sv.Control(service.get(), kControlStop);
  if (sent || sent.error() != err::kAccessDenied || kept) return;
  OpenUp(p, name, kept);
  auto fresh = sv.OpenService(manager, name, kServiceAllAccess);
  if (!fresh) return;
  service = ServiceHandle(&sv, *fresh);
  (void)sv.Control(service.get(), kControlStop);
}

}  // namespace

wstr StopService(FormState& form, wview computer, wview name) {
  const Platform& p = form.p;
  ServicePort& sv = p.services;
  wstr result = u"Error: No service named " + wstr(name) + u" was found to stop!";
  // Only the local computer is ever asked for.
  if (!computer.empty()) return result;
  ServiceStatus status{};

  ServiceHandle manager;
  try {
    auto m = sv.OpenManager(kManagerConnect);
    if (!m) return result;
    manager = ServiceHandle(&sv, *m);
  } catch (...) {
    return u"Error: Unable to attach to the Service Control Manager!";
  }
  // The service outlives a stop: a rewrite of its descriptor goes back
  // whatever happens, when this scope ends.
  std::optional<AccessRestore> kept;
  ServiceHandle service;
  try {
    auto s = OpenServiceForcing(p, manager.get(), name, kept);
    if (!s) return result;
    service = ServiceHandle(&sv, *s);
  } catch (...) {
    return u"Error: Unable to open service " + wstr(name) + u"!";
  }

  result = u"Error: Unable to stop service " + wstr(name) + u"!";
  try {
    SendStop(p, manager.get(), name, service, kept);
    auto first = sv.QueryStatus(service.get());
    if (first) {
      status = *first;
      for (int waits = 0; status.state != svcstate::kStopped && waits < kServiceStopPolls;) {
        const uint32_t before = status.checkPoint;
        WaitPumping(form, kServiceStopPollMs);
        auto now = sv.QueryStatus(service.get());
        if (!now) break;
        status = *now;
        ++waits;
        if (status.checkPoint < before) break;
      }
    }
  } catch (...) {
  }
  service.reset();
  manager.reset();
  if (status.state == svcstate::kStopped) result = u"Service " + wstr(name) + u" stopped successfully!";
  return result;
}

wstr RemoveService(FormState& form, wview name) {
  const Platform& p = form.p;
  ServicePort& sv = p.services;
  wstr result = u"No service named " + wstr(name) + u" was found to delete!";

  ServiceHandle manager;
  try {
    auto m = sv.OpenManager(kManagerAllAccess);
    if (!m) return result;
    manager = ServiceHandle(&sv, *m);
  } catch (...) {
    return u"Unable to attach to the Service Control Manager!";
  }
  std::optional<AccessRestore> kept;
  ServiceHandle service;
  try {
    auto s = OpenServiceForcing(p, manager.get(), name, kept);
    if (!s) {
      if (kept) kept->Restore();
      result = RegistryRemoval(form, name);
      LegacyRemoval(form, name);
      return result;
    }
    service = ServiceHandle(&sv, *s);
  } catch (...) {
    return u"Unable to open service " + wstr(name) + u"!";
  }

  bool deleted = false;
  try {
    SendStop(p, manager.get(), name, service, kept);
    // A failed query leaves the state unknown, which is not "stopped".
    const ServiceStatus status = sv.QueryStatus(service.get()).value_or(ServiceStatus{});
    if (status.state == svcstate::kStopped) deleted = sv.Delete(service.get()).ok();
  } catch (...) {
  }
  // A deleted service is gone; one that stays gets its descriptor back
  // before its key goes (the descriptor is stored in that key).
  if (kept) {
    if (deleted)
      kept->Dismiss();
    else
      kept->Restore();
  }
  if (deleted)
    result = u"Service " + wstr(name) + u" deleted successfully!";
  else
    result = RegistryRemoval(form, name);
  LegacyRemoval(form, name);
  return result;
}

}  // namespace zorva
