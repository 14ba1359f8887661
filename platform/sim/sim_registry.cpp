#include "platform/sim/sim_registry.h"

namespace zorva::sim {
namespace {

constexpr uint32_t kGenericAll = 0x10000000u;
constexpr uint32_t kGenericRead = 0x80000000u;
constexpr uint32_t kGenericWrite = 0x40000000u;
constexpr uint32_t kMaximumAllowed = 0x02000000u;
constexpr uint32_t kViewBits = regsam::kWow64_64Key | regsam::kWow64_32Key;

bool TokenHas(wview sid) {
  return sid == kSidEveryone || sid == kSidAdministrators || sid == u"S-1-5-11" || sid == kSidUser;
}

uint32_t Expand(uint32_t mask, uint32_t all) {
  if (mask & kGenericAll) mask |= all;
  if (mask & kGenericRead) mask |= regsam::kRead;
  if (mask & kGenericWrite) mask |= regsam::kWrite;
  return mask & ~(kGenericAll | kGenericRead | kGenericWrite);
}

// The rights an administrator's token ends up with, walking the DACL in order.
uint32_t Granted(const SecurityInfo& sec, uint32_t all) {
  if (!sec.daclPresent) return all | regsam::kWriteDac | regsam::kWriteOwner | regsam::kReadControl;
  uint32_t granted = 0, denied = 0;
  for (const Ace& ace : sec.dacl) {
    if (!TokenHas(ace.sid)) continue;
    uint32_t m = Expand(ace.mask, all);
    if (ace.allow)
      granted |= m & ~denied;
    else
      denied |= m & ~granted;
  }
  // The owner may always read and rewrite the DACL; an administrator may always
  // take ownership.
  if (TokenHas(sec.owner)) granted |= regsam::kReadControl | regsam::kWriteDac;
  granted |= regsam::kWriteOwner;
  return granted;
}

}  // namespace

uint32_t CheckAccess(const SecurityInfo& sec, uint32_t wanted, uint32_t genericAll) {
  uint32_t granted = Granted(sec, genericAll);
  wanted &= ~kViewBits;
  if (wanted & kMaximumAllowed) return (granted & genericAll) ? 0 : err::kAccessDenied;
  wanted = Expand(wanted, genericAll);
  return (wanted & ~granted) ? err::kAccessDenied : 0;
}

SimRegistry::SimRegistry(FaultPlan& faults, bool is64Bit) : faults_(faults), is64_(is64Bit) {
  hklm_ = std::make_shared<RegKeyNode>();
  hklm_->name = u"HKEY_LOCAL_MACHINE";
  hku_ = std::make_shared<RegKeyNode>();
  hku_->name = u"HKEY_USERS";
  hkcc_ = std::make_shared<RegKeyNode>();
  hkcc_->name = u"HKEY_CURRENT_CONFIG";
  Make(hkey::kLocalMachine, u"SOFTWARE\\Classes", true);
  Make(hkey::kLocalMachine, u"SYSTEM\\CurrentControlSet", true);
  Make(hkey::kUsers, u".DEFAULT", true);
  Make(hkey::kUsers, kSidUser, true);
  if (is64_) Make(hkey::kLocalMachine, u"SOFTWARE\\Wow6432Node", true);
}

std::shared_ptr<RegKeyNode> SimRegistry::RootNode(RawHandle root) {
  switch (root) {
    case hkey::kLocalMachine: return hklm_;
    case hkey::kUsers: return hku_;
    case hkey::kCurrentConfig: return hkcc_;
    case hkey::kCurrentUser: return hku_->children[Upper(kSidUser)];
    case hkey::kClassesRoot: {
      auto sw = hklm_->children[u"SOFTWARE"];
      return sw ? sw->children[u"CLASSES"] : nullptr;
    }
    default: return nullptr;
  }
}

SimRegistry::Open* SimRegistry::Lookup(RawHandle h) {
  auto it = handles_.find(h);
  return it == handles_.end() ? nullptr : &it->second;
}

RawHandle SimRegistry::NewHandle(std::shared_ptr<RegKeyNode> node, uint32_t access, bool view64) {
  RawHandle h = next_++;
  handles_[h] = Open{std::move(node), access, view64};
  return h;
}

Result<std::shared_ptr<RegKeyNode>> SimRegistry::Resolve(RawHandle parent, wview path, bool view64,
                                                         bool create, bool checkCreate) {
  using R = Result<std::shared_ptr<RegKeyNode>>;
  std::shared_ptr<RegKeyNode> node;
  const bool fromRoot = hkey::IsRoot(parent);
  if (fromRoot) {
    node = RootNode(parent);
  } else if (Open* o = Lookup(parent)) {
    node = o->node;
  } else {
    return R::Fail(err::kInvalidHandle);
  }
  if (!node || node->deleted) return R::Fail(node ? err::kKeyDeleted : err::kInvalidHandle);
  size_t i = 0, depth = 0;
  while (i < path.size()) {
    size_t j = path.find(u'\\', i);
    if (j == wview::npos) j = path.size();
    wstr part(path.substr(i, j - i));
    i = j + 1;
    if (part.empty()) continue;
    wstr key = Upper(part);
    auto it = node->children.find(key);
    if (it == node->children.end()) {
      if (!create) return R::Fail(err::kFileNotFound);
      if (checkCreate && CheckAccess(node->security, regsam::kCreateSubKey, regsam::kAllAccess))
        return R::Fail(err::kAccessDenied);
      auto child = std::make_shared<RegKeyNode>();
      child->name = part;
      it = node->children.emplace(key, child).first;
    }
    node = it->second;
    // A 32-bit program on 64-bit Windows sees HKLM\SOFTWARE\Wow6432Node as HKLM\SOFTWARE.
    if (is64_ && !view64 && fromRoot && parent == hkey::kLocalMachine && depth == 0 && key == u"SOFTWARE") {
      size_t k = path.find(u'\\', i);
      wstr next = Upper(path.substr(i, k == wview::npos ? wview::npos : k - i));
      if (next != u"WOW6432NODE") node = node->children[u"WOW6432NODE"];
    }
    ++depth;
  }
  return node;
}

std::shared_ptr<RegKeyNode> SimRegistry::Node(RawHandle root, wview path, bool view64) {
  auto r = Resolve(root, path, view64, false, false);
  return r ? *r : nullptr;
}

std::shared_ptr<RegKeyNode> SimRegistry::Make(RawHandle root, wview path, bool view64) {
  auto r = Resolve(root, path, view64, true, false);
  return r ? *r : nullptr;
}

void SimRegistry::PutValue(RawHandle root, wview path, wview name, RegValue value, bool view64) {
  auto node = Make(root, path, view64);
  for (auto& [n, v] : node->values)
    if (EqualsCI(n, name)) {
      v = std::move(value);
      return;
    }
  node->values.emplace_back(wstr(name), std::move(value));
}

void SimRegistry::PutString(RawHandle root, wview path, wview name, wview text, bool view64) {
  RegValue v{regtype::kSz, {}};
  for (char16_t c : text) {
    v.data.push_back(uint8_t(c));
    v.data.push_back(uint8_t(c >> 8));
  }
  v.data.push_back(0);
  v.data.push_back(0);
  PutValue(root, path, name, std::move(v), view64);
}

void SimRegistry::PutDword(RawHandle root, wview path, wview name, uint32_t n, bool view64) {
  PutValue(root, path, name, RegValue{regtype::kDword, {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)}},
           view64);
}

const RegValue* SimRegistry::Value(RawHandle root, wview path, wview name, bool view64) {
  auto node = Node(root, path, view64);
  if (!node) return nullptr;
  for (auto& [n, v] : node->values)
    if (EqualsCI(n, name)) return &v;
  return nullptr;
}

std::shared_ptr<RegKeyNode> SimRegistry::NodeBySecurityName(wview name, bool view64) {
  struct Prefix {
    const char16_t* text;
    RawHandle root;
  };
  static const Prefix prefixes[] = {{u"MACHINE", hkey::kLocalMachine},
                                    {u"USERS", hkey::kUsers},
                                    {u"CURRENT_USER", hkey::kCurrentUser},
                                    {u"CLASSES_ROOT", hkey::kClassesRoot},
                                    {u"CONFIG", hkey::kCurrentConfig}};
  wstr upper = Upper(name);
  for (const auto& p : prefixes) {
    wstr t = p.text;
    if (upper == t) return RootNode(p.root);
    if (StartsWith(upper, t + u"\\")) return Node(p.root, wview(name).substr(t.size() + 1), view64);
  }
  return nullptr;
}

Result<RawHandle> SimRegistry::OpenKey(RawHandle parent, wview subKey, uint32_t sam) {
  if (uint32_t e = faults_.Check("Registry.OpenKey")) return Result<RawHandle>::Fail(e);
  auto node = Resolve(parent, subKey, sam & regsam::kWow64_64Key, false, false);
  if (!node) return Result<RawHandle>::Fail(node.error());
  if (uint32_t e = CheckAccess((*node)->security, sam, regsam::kAllAccess)) return Result<RawHandle>::Fail(e);
  return NewHandle(*node, Expand(sam & ~kViewBits, regsam::kAllAccess), sam & regsam::kWow64_64Key);
}

Result<RawHandle> SimRegistry::CreateKey(RawHandle parent, wview subKey, uint32_t sam) {
  if (uint32_t e = faults_.Check("Registry.CreateKey")) return Result<RawHandle>::Fail(e);
  auto node = Resolve(parent, subKey, sam & regsam::kWow64_64Key, true, true);
  if (!node) return Result<RawHandle>::Fail(node.error());
  if (uint32_t e = CheckAccess((*node)->security, sam, regsam::kAllAccess)) return Result<RawHandle>::Fail(e);
  uint32_t access = (sam & kMaximumAllowed) ? Granted((*node)->security, regsam::kAllAccess) : Expand(sam, regsam::kAllAccess);
  return NewHandle(*node, access & ~kViewBits, sam & regsam::kWow64_64Key);
}

void SimRegistry::CloseKey(RawHandle key) { handles_.erase(key); }

Result<RegValue> SimRegistry::QueryValue(RawHandle key, wview name) {
  if (uint32_t e = faults_.Check("Registry.QueryValue")) return Result<RegValue>::Fail(e);
  Open* o = hkey::IsRoot(key) ? nullptr : Lookup(key);
  std::shared_ptr<RegKeyNode> node = o ? o->node : RootNode(key);
  if (!node) return Result<RegValue>::Fail(err::kInvalidHandle);
  if (node->deleted) return Result<RegValue>::Fail(err::kKeyDeleted);
  if (o && !(o->access & regsam::kQueryValue)) return Result<RegValue>::Fail(err::kAccessDenied);
  for (auto& [n, v] : node->values)
    if (EqualsCI(n, name)) return v;
  return Result<RegValue>::Fail(err::kFileNotFound);
}

Status SimRegistry::SetValue(RawHandle key, wview name, const RegValue& value) {
  if (uint32_t e = faults_.Check("Registry.SetValue")) return e;
  Open* o = Lookup(key);
  if (!o) return err::kInvalidHandle;
  if (o->node->deleted) return err::kKeyDeleted;
  if (!(o->access & regsam::kSetValue)) return err::kAccessDenied;
  for (auto& [n, v] : o->node->values)
    if (EqualsCI(n, name)) {
      v = value;
      return {};
    }
  o->node->values.emplace_back(wstr(name), value);
  return {};
}

Status SimRegistry::DeleteValue(RawHandle key, wview name) {
  if (uint32_t e = faults_.Check("Registry.DeleteValue")) return e;
  Open* o = Lookup(key);
  if (!o) return err::kInvalidHandle;
  if (o->node->deleted) return err::kKeyDeleted;
  if (!(o->access & regsam::kSetValue)) return err::kAccessDenied;
  auto& vals = o->node->values;
  for (auto it = vals.begin(); it != vals.end(); ++it)
    if (EqualsCI(it->first, name)) {
      vals.erase(it);
      return {};
    }
  return err::kFileNotFound;
}

Status SimRegistry::DeleteKey(RawHandle parent, wview subKey, uint32_t sam) {
  if (uint32_t e = faults_.Check("Registry.DeleteKey")) return e;
  auto node = Resolve(parent, subKey, sam & regsam::kWow64_64Key, false, false);
  if (!node) return node.error();
  if (uint32_t e = CheckAccess((*node)->security, regsam::kDelete, regsam::kAllAccess)) return e;
  // Windows refuses to delete a key that still has subkeys.
  if (!(*node)->children.empty()) return err::kAccessDenied;
  size_t slash = subKey.find_last_of(u'\\');
  wview parentPath = slash == wview::npos ? wview() : subKey.substr(0, slash);
  auto owner = Resolve(parent, parentPath, sam & regsam::kWow64_64Key, false, false);
  if (!owner) return owner.error();
  for (auto it = (*owner)->children.begin(); it != (*owner)->children.end(); ++it)
    if (it->second == *node) {
      it->second->deleted = true;
      (*owner)->children.erase(it);
      return {};
    }
  return err::kFileNotFound;
}

Result<wstr> SimRegistry::EnumKey(RawHandle key, uint32_t index) {
  if (uint32_t e = faults_.Check("Registry.EnumKey")) return Result<wstr>::Fail(e);
  Open* o = hkey::IsRoot(key) ? nullptr : Lookup(key);
  std::shared_ptr<RegKeyNode> node = o ? o->node : RootNode(key);
  if (!node) return Result<wstr>::Fail(err::kInvalidHandle);
  if (o && !(o->access & regsam::kEnumerateSubKeys)) return Result<wstr>::Fail(err::kAccessDenied);
  // The 64-bit view lists Wow6432Node; the 32-bit view of it is the node itself.
  if (index >= node->children.size()) return Result<wstr>::Fail(err::kNoMoreItems);
  auto it = node->children.begin();
  std::advance(it, index);
  return it->second->name;
}

Result<wstr> SimRegistry::EnumValue(RawHandle key, uint32_t index) {
  if (uint32_t e = faults_.Check("Registry.EnumValue")) return Result<wstr>::Fail(e);
  Open* o = hkey::IsRoot(key) ? nullptr : Lookup(key);
  std::shared_ptr<RegKeyNode> node = o ? o->node : RootNode(key);
  if (!node) return Result<wstr>::Fail(err::kInvalidHandle);
  if (o && !(o->access & regsam::kQueryValue)) return Result<wstr>::Fail(err::kAccessDenied);
  if (index >= node->values.size()) return Result<wstr>::Fail(err::kNoMoreItems);
  return node->values[index].first;
}

}  // namespace zorva::sim
