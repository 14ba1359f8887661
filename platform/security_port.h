// Security descriptors of files, keys, services and processes, at the level of
// GetNamedSecurityInfoW / SetNamedSecurityInfoW and the ACL functions.
#pragma once
#include <cstdint>
#include <vector>

#include "base/handle.h"
#include "base/result.h"
#include "base/text.h"

namespace zorva {

enum class SecObjectKind { File, RegistryKey, Service, Process };

struct SecObject {
  SecObjectKind kind = SecObjectKind::File;
  // File: full path. RegistryKey: "MACHINE\\...", "USERS\\...", "CURRENT_USER\\..."
  // or "CLASSES_ROOT\\..." as SetNamedSecurityInfoW takes it. Service: its name.
  wstr name;
  RawHandle process = 0;      // Process: an open process handle
  bool view64 = false;        // RegistryKey: the 64-bit view
};

struct Ace {
  bool allow = true;
  uint32_t mask = 0;
  uint8_t flags = 0;  // inheritance flags
  wstr sid;           // "S-1-1-0" form
};

struct SecurityInfo {
  wstr owner;               // SID in string form, empty when unknown
  bool daclPresent = true;  // false: no DACL at all (everyone has every access)
  bool daclProtected = false;
  std::vector<Ace> dacl;
};

namespace secpart {
inline constexpr uint32_t kOwner = 0x1;
inline constexpr uint32_t kDacl = 0x4;
}  // namespace secpart

class SecurityPort {
 public:
  virtual ~SecurityPort() = default;
  virtual Result<SecurityInfo> Get(const SecObject& object) = 0;
  // Writes the parts named by `parts` (secpart bits).
  virtual Status Set(const SecObject& object, uint32_t parts, const SecurityInfo& info) = 0;
  // LookupAccountNameW: the SID of a local account or group, in string form.
  virtual Result<wstr> LookupAccountSid(wview accountName) = 0;
};

}  // namespace zorva
