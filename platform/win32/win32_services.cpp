/*
 * Wraps the Windows Service Control Manager calls behind Win32Services, passing every handle
 * through the ports as a RawHandle and casting it back to SC_HANDLE at each call. OpenManager
 * comes first. Its handle feeds OpenService or CreateService, whose handle in turn feeds
 * QueryStatus, Control and Delete, and CloseService releases either kind. Every failure becomes
 * Fail with LastError, so a call that set no code still fails with ERROR_GEN_FAILURE.
 */
#include "platform/win32/win32_ports.h"
#include "platform/win32/win_common.h"

namespace zorva::win32 {
namespace {

SC_HANDLE ToSc(RawHandle h) { return reinterpret_cast<SC_HANDLE>(h); }

// Copies the six SERVICE_STATUS fields, in order, into the port's own status type.
ServiceStatus Convert(const SERVICE_STATUS& s) {
  return ServiceStatus{s.dwServiceType, s.dwCurrentState, s.dwControlsAccepted,
                       s.dwWin32ExitCode, s.dwCheckPoint,  s.dwWaitHint};
}

}  // namespace

Result<RawHandle> Win32Services::OpenManager(uint32_t access) {
  SC_HANDLE h = ::OpenSCManagerW(nullptr, nullptr, access);
  if (!h) return Result<RawHandle>::Fail(LastError());
  return reinterpret_cast<RawHandle>(h);
}

Result<RawHandle> Win32Services::OpenService(RawHandle manager, wview name, uint32_t access) {
  SC_HANDLE h = ::OpenServiceW(ToSc(manager), WArg(name).get(), access);
  if (!h) return Result<RawHandle>::Fail(LastError());
  return reinterpret_cast<RawHandle>(h);
}

void Win32Services::CloseService(RawHandle handle) { ::CloseServiceHandle(ToSc(handle)); }

Result<ServiceStatus> Win32Services::QueryStatus(RawHandle service) {
  SERVICE_STATUS s{};
  if (!::QueryServiceStatus(ToSc(service), &s)) return Result<ServiceStatus>::Fail(LastError());
  return Convert(s);
}

// On success the status returned is the one the manager reported along with the control.
Result<ServiceStatus> Win32Services::Control(RawHandle service, uint32_t control) {
  SERVICE_STATUS s{};
  if (!::ControlService(ToSc(service), control, &s)) return Result<ServiceStatus>::Fail(LastError());
  return Convert(s);
}

Status Win32Services::Delete(RawHandle service) {
  if (!::DeleteService(ToSc(service))) return LastError();
  return {};
}

// Empty display name, group and account become NULL through orNull, so Windows applies its
// defaults; the load-order tag and the password are always NULL.
Result<RawHandle> Win32Services::CreateService(RawHandle manager, const ServiceConfig& c, uint32_t access) {
  const WArg name(c.name), display(c.displayName), image(c.imagePath), group(c.group), account(c.account);
  // The dependency list ends with two NULs.
  const wstr deps = c.dependencies + wstr(2, u'\0');
  // An empty dependency list is passed as NULL, which means "no dependencies", instead of as a
  // list holding only terminators.
  SC_HANDLE h = ::CreateServiceW(ToSc(manager), name.get(), display.orNull(), access, c.type, c.start, c.errorControl,
                                 image.get(), group.orNull(), nullptr,
                                 c.dependencies.empty() ? nullptr : reinterpret_cast<const wchar_t*>(deps.c_str()),
                                 account.orNull(), nullptr);
  if (!h) return Result<RawHandle>::Fail(LastError());
  return reinterpret_cast<RawHandle>(h);
}

}  // namespace zorva::win32
