#include "processes/uServiceUtils.h"

#include <algorithm>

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
  if (auto object = RegistryKeyObject(u"HKLM\\" + key)) OpenToEveryone(p, *object);
  if (RegDeleteKeyTree(p, hkey::kLocalMachine, kServicesParent, name))
    return u"Registry key HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\" + wstr(name) +
           u" deleted successfully.";
  return u"Unable to delete service\\driver key " + wstr(name) + u".";
}

// The legacy enumeration key, removed silently.
void LegacyRemoval(FormState& form, wview name) {
  const Platform& p = form.p;
  const wstr leaf = u"LEGACY_" + wstr(name);
  const wstr key = wstr(kLegacyParent) + u"\\" + leaf;
  try {
    if (auto object = RegistryKeyObject(u"HKLM\\" + key)) OpenToEveryone(p, *object);
    if (RegKeyExists(p, hkey::kLocalMachine, key)) (void)RegDeleteKeyTree(p, hkey::kLocalMachine, kLegacyParent, leaf);
    if (RegKeyExists(p, hkey::kLocalMachine, key)) (void)RegDeleteKeyTree(p, hkey::kLocalMachine, kLegacyParent, leaf);
  } catch (...) {
  }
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
  ServiceHandle service;
  try {
    auto s = sv.OpenService(manager.get(), name, kServiceAllAccess);
    if (!s) return result;
    service = ServiceHandle(&sv, *s);
  } catch (...) {
    return u"Error: Unable to open service " + wstr(name) + u"!";
  }

  result = u"Error: Unable to stop service " + wstr(name) + u"!";
  try {
    OpenToEveryone(p, ServiceObject(name));
    (void)sv.Control(service.get(), kControlStop);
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
  ServiceHandle service;
  try {
    auto s = sv.OpenService(manager.get(), name, kServiceAllAccess);
    if (!s) {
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
    OpenToEveryone(p, ServiceObject(name));
    (void)sv.Control(service.get(), kControlStop);
    // A failed query leaves the state unknown, which is not "stopped".
    const ServiceStatus status = sv.QueryStatus(service.get()).value_or(ServiceStatus{});
    if (status.state == svcstate::kStopped) deleted = sv.Delete(service.get()).ok();
  } catch (...) {
  }
  if (deleted)
    result = u"Service " + wstr(name) + u" deleted successfully!";
  else
    result = RegistryRemoval(form, name);
  LegacyRemoval(form, name);
  return result;
}

}  // namespace zorva
