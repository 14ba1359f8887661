// The registry of a preview: reads reach the real registry, every change stays
// in memory. A key that the view touched keeps its changed values and, once
// its subkeys or values changed, their whole list; a key deleted here hides
// everything below it, a key made here holds only what the view put in it.
// Keys open on the real registry are opened with the access the core asks
// for, so a refusal is the real one; nothing is ever written there.
#pragma once
#include <map>
#include <optional>
#include <vector>

#include "platform/registry_port.h"
#include "platform/security_port.h"

namespace zorva::view {

class ViewRegistry : public RegistryPort {
 public:
  // `wow64`: the machine keeps two views of HKLM\Software.
  ViewRegistry(RegistryPort& real, bool wow64) : real_(real), wow64_(wow64) {}
  ~ViewRegistry() override;

  // For the security port: a key named as SetNamedSecurityInfoW names it
  // ("MACHINE\\..."), where it stands in the view.
  enum class Where { Real, Made, Missing };
  Where Locate(wview securityName, bool view64);
  // The list set through the view, if any.
  std::optional<SecurityInfo>* SecurityOf(wview securityName, bool view64);
  size_t OpenHandles() const { return handles_.size(); }
  // A key and everything below it gone, as the system removes a deleted
  // service's key: without the checks a delete through the port makes.
  void Forget(RawHandle root, wview path);
  // The hive HKEY_CURRENT_USER is (the token user's SID): a key named through
  // either root is the one key of the view.
  void UseUserHive(wstr sid) { userHive_ = std::move(sid); }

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
  struct KeyRef {
    RawHandle root = 0;
    std::vector<wstr> parts;  // as named
    uint32_t view = 0;        // regsam::kWow64_* bits
  };
  struct Open {
    KeyRef ref;
    uint32_t sam = 0;
    RawHandle real = 0;
  };
  struct KeyState {
    bool gone = false;
    bool made = false;
    std::map<wstr, std::optional<RegValue>> values;  // by upper-cased name; nothing: deleted
    bool valuesListed = false;
    std::vector<wstr> valueNames;  // once listed: the key's values in order
    bool keysListed = false;
    std::vector<wstr> subkeys;  // once listed: the key's subkeys in order
    std::optional<SecurityInfo> security;
  };
  bool Resolve(RawHandle parent, wview subKey, uint32_t sam, KeyRef& out);
  wstr Id(const KeyRef& ref, size_t depth) const;
  Where Find(const KeyRef& ref);
  wstr RealPath(const KeyRef& ref, size_t depth) const;
  RawHandle RealRoot(const KeyRef& ref) const { return ref.root; }
  uint32_t ViewBits(const KeyRef& ref) const { return ref.view; }
  // The state of a key, its lists filled from the real key when asked.
  KeyState& State(const KeyRef& ref, size_t depth);
  void ListSubkeys(const KeyRef& ref, size_t depth, KeyState& st);
  void ListValues(const Open& key, KeyState& st);
  Open* Lookup(RawHandle h);
  void EraseBelow(const wstr& id);
  // The key deleted in the view: nothing below it, and gone from its parent's list.
  void MarkGone(const KeyRef& ref);
  Result<wstr> EnumName(RawHandle key, uint32_t index, bool values);

  RegistryPort& real_;
  bool wow64_;
  wstr userHive_;
  std::map<wstr, KeyState> keys_;
  std::map<RawHandle, Open> handles_;
  RawHandle next_ = 0x5B000000;
};

}  // namespace zorva::view
