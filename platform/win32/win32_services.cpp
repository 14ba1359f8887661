#include "platform/win32/win32_ports.h"
#include "platform/win32/win_common.h"

namespace zorva::win32 {
namespace {

SC_HANDLE ToSc(RawHandle h) { return reinterpret_cast<SC_HANDLE>(h); }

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

Result<ServiceStatus> Win32Services::Control(RawHandle service, uint32_t control) {
  SERVICE_STATUS s{};
  if (!::ControlService(ToSc(service), control, &s)) return Result<ServiceStatus>::Fail(LastError());
  return Convert(s);
}

Status Win32Services::Delete(RawHandle service) {
  if (!::DeleteService(ToSc(service))) return LastError();
  return {};
}

}  // namespace zorva::win32
