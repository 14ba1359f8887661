// The service control manager, at the level of advapi32's service calls.
#pragma once
#include <cstdint>

#include "base/handle.h"
#include "base/result.h"
#include "base/text.h"

namespace zorva {

namespace svcstate {
inline constexpr uint32_t kStopped = 1;
inline constexpr uint32_t kStartPending = 2;
inline constexpr uint32_t kStopPending = 3;
inline constexpr uint32_t kRunning = 4;
}  // namespace svcstate

struct ServiceStatus {
  uint32_t type = 0;
  uint32_t state = 0;
  uint32_t controlsAccepted = 0;
  uint32_t win32ExitCode = 0;
  uint32_t checkPoint = 0;
  uint32_t waitHint = 0;
};

// What CreateServiceW is given. Empty texts are passed as NULL.
struct ServiceConfig {
  wstr name;
  wstr displayName;
  uint32_t type = 0;
  uint32_t start = 0;
  uint32_t errorControl = 0;
  wstr imagePath;
  wstr group;
  wstr dependencies;  // NUL-separated names, groups with a leading '+'; no final NUL
  wstr account;       // no password is ever given
};

class ServicePort {
 public:
  virtual ~ServicePort() = default;
  virtual Result<RawHandle> OpenManager(uint32_t access) = 0;
  virtual Result<RawHandle> OpenService(RawHandle manager, wview name, uint32_t access) = 0;
  virtual void CloseService(RawHandle handle) = 0;  // manager or service handle
  virtual Result<ServiceStatus> QueryStatus(RawHandle service) = 0;
  virtual Result<ServiceStatus> Control(RawHandle service, uint32_t control) = 0;
  virtual Status Delete(RawHandle service) = 0;
  // CreateServiceW with `access` on the new service; the service is not started.
  virtual Result<RawHandle> CreateService(RawHandle manager, const ServiceConfig& config, uint32_t access) = 0;
};

using ServiceHandle = ScopedHandle<ServicePort, 0, &ServicePort::CloseService>;

}  // namespace zorva
