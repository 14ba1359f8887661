// A simulated registry: hives, typed values as raw bytes, per-key security with
// an access check for an administrator's token, and on a 64-bit machine the
// separate 32-bit view of HKLM\SOFTWARE (Wow6432Node).
#pragma once
#include <map>
#include <memory>
#include <vector>

#include "platform/registry_port.h"
#include "platform/security_port.h"
#include "platform/sim/fault_plan.h"

namespace zorva::sim {

inline constexpr char16_t kSidEveryone[] = u"S-1-1-0";
inline constexpr char16_t kSidAdministrators[] = u"S-1-5-32-544";
inline constexpr char16_t kSidSystem[] = u"S-1-5-18";
inline constexpr char16_t kSidUser[] = u"S-1-5-21-1000-1000-1000-1001";

inline constexpr char16_t kSidUsers[] = u"S-1-5-32-545";

// ACE flags the simulation reads.
inline constexpr uint8_t kAceContainerInherit = 0x02;
inline constexpr uint8_t kAceNoPropagate = 0x04;
inline constexpr uint8_t kAceInheritOnly = 0x08;
inline constexpr uint8_t kAceInherited = 0x10;

struct RegKeyNode {
  wstr name;
  std::vector<std::pair<wstr, RegValue>> values;  // in creation order, as Windows lists them
  std::map<wstr, std::shared_ptr<RegKeyNode>> children;  // by upper-cased name: listed sorted
  std::weak_ptr<RegKeyNode> parent;
  // A new key gets its parent's container-inheritable entries (marked
  // inherited), or, with nothing to inherit, the default DACL of an
  // administrator's token (see DefaultKeySecurity). Changing a DACL later
  // does not flow down to existing sub-keys, as under Wine.
  SecurityInfo security{kSidAdministrators, false, false, {}};
  // A key whose security a registry filter driver guards: every change of its
  // owner or DACL is refused, whatever the DACL says.
  bool guarded = false;
  bool deleted = false;
};

// Security of the hive roots: Administrators and SYSTEM full, Users read, all
// inherited by the keys below.
SecurityInfo RootKeySecurity();
// What an administrator's token gives a key that inherits nothing.
SecurityInfo DefaultKeySecurity();
// Security of a new key below `parent`.
SecurityInfo InheritedKeySecurity(const SecurityInfo& parent);

// The rights an administrator's token holds on an object with `sec`; `wanted`
// may hold generic bits. 0: granted, else kAccessDenied. The owner always may
// read and rewrite the DACL; with `takeOwnership` (SeTakeOwnershipPrivilege
// enabled) WRITE_OWNER is granted whatever the DACL says, but does not count
// for MAXIMUM_ALLOWED. An elevated token holds that privilege disabled.
uint32_t CheckAccess(const SecurityInfo& sec, uint32_t wanted, uint32_t genericAll, bool takeOwnership);
// Whether the administrator's token holds this SID (and so may make it an owner).
bool TokenHasSid(wview sid);

class SimRegistry : public RegistryPort {
 public:
  SimRegistry(FaultPlan& faults, bool is64Bit);

  // Test set-up and inspection, by root and full path; view64 picks the native view.
  std::shared_ptr<RegKeyNode> Node(RawHandle root, wview path, bool view64 = false);
  std::shared_ptr<RegKeyNode> Make(RawHandle root, wview path, bool view64 = false);
  void PutValue(RawHandle root, wview path, wview name, RegValue value, bool view64 = false);
  void PutString(RawHandle root, wview path, wview name, wview text, bool view64 = false);
  void PutDword(RawHandle root, wview path, wview name, uint32_t number, bool view64 = false);
  const RegValue* Value(RawHandle root, wview path, wview name, bool view64 = false);
  size_t OpenHandles() const { return handles_.size(); }
  bool Is64Bit() const { return is64_; }
  // The privileges enabled in the token (the machine's system port keeps them).
  void UsePrivileges(const std::vector<wstr>* enabled) { privileges_ = enabled; }
  bool Holds(wview privilege) const;
  bool TakesOwnership() const { return Holds(u"SeTakeOwnershipPrivilege"); }
  // The token user's SID: HKEY_CURRENT_USER is HKEY_USERS\<it> (kSidUser unless set).
  void UseUserSid(const wstr* sid) { userSid_ = sid; }

  // A key named as SetNamedSecurityInfoW takes it ("MACHINE\\SOFTWARE\\X"),
  // in the 64-bit view when view64 is set (SE_REGISTRY_WOW64_64KEY).
  std::shared_ptr<RegKeyNode> NodeBySecurityName(wview name, bool view64);

  // RegistryPort.
  Result<RawHandle> OpenKey(RawHandle parent, wview subKey, uint32_t sam) override;
  Result<RawHandle> CreateKey(RawHandle parent, wview subKey, uint32_t sam) override;
  void CloseKey(RawHandle key) override;
  Result<RegValue> QueryValue(RawHandle key, wview name) override;
  Status SetValue(RawHandle key, wview name, const RegValue& value) override;
  Status DeleteValue(RawHandle key, wview name) override;
  Status DeleteKey(RawHandle parent, wview subKey, uint32_t sam) override;
  Result<wstr> EnumKey(RawHandle key, uint32_t index) override;
  Result<wstr> EnumValue(RawHandle key, uint32_t index) override;

 private:
  struct Open {
    std::shared_ptr<RegKeyNode> node;
    uint32_t access;
    bool view64;
  };
  // The node a root handle stands for in the chosen view.
  std::shared_ptr<RegKeyNode> RootNode(RawHandle root, bool view64);
  // Resolves parent + path; `create` makes missing keys. Returns the node or an error.
  Result<std::shared_ptr<RegKeyNode>> Resolve(RawHandle parent, wview path, bool view64, bool create,
                                              bool checkCreate);
  Open* Lookup(RawHandle h);
  RawHandle NewHandle(std::shared_ptr<RegKeyNode> node, uint32_t access, bool view64);

  FaultPlan& faults_;
  bool is64_;
  std::shared_ptr<RegKeyNode> hklm_, hku_, hkcc_;
  std::map<RawHandle, Open> handles_;
  RawHandle next_ = 0x2000;
  const std::vector<wstr>* privileges_ = nullptr;
  const wstr* userSid_ = nullptr;
};

}  // namespace zorva::sim
