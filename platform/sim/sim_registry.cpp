/*
 * In-memory registry: a tree of shared key nodes under the HKEY_LOCAL_MACHINE, HKEY_USERS and
 * HKEY_CURRENT_CONFIG roots, with HKEY_CURRENT_USER and HKEY_CLASSES_ROOT found as paths inside
 * them on each use. Handles map to an open node plus the access granted at open time, and later
 * calls check that stored access rather than the DACL again. Resolve walks a backslash path one
 * component at a time, optionally creating children that inherit their parent's DACL, and
 * redirects HKLM\SOFTWARE to Wow6432Node for the 32-bit view of a 64-bit machine. Each port method
 * consults the fault plan first; the Put/Make/Node/Value helpers build and read the tree without
 * handles, faults or access checks.
 */
#include "platform/sim/sim_registry.h"

#include "platform/sim/sim_files.h"

namespace zorva::sim {
namespace {

constexpr uint32_t kGenericAll = 0x10000000u;
constexpr uint32_t kGenericRead = 0x80000000u;
constexpr uint32_t kGenericWrite = 0x40000000u;
constexpr uint32_t kMaximumAllowed = 0x02000000u;
// The WOW64 view selectors arrive in the same sam argument but are not rights, so they are
// stripped before checks and from stored access.
constexpr uint32_t kViewBits = regsam::kWow64_64Key | regsam::kWow64_32Key;

// Replaces each generic bit with the specific rights it stands for and clears the generic bits;
// e.g. kGenericRead | kSetValue becomes kRead | kSetValue. Generic read and write always map to
// the registry's sets, while generic all maps to the caller's `all`.
uint32_t Expand(uint32_t mask, uint32_t all) {
  if (mask & kGenericAll) mask |= all;
  if (mask & kGenericRead) mask |= regsam::kRead;
  if (mask & kGenericWrite) mask |= regsam::kWrite;
  return mask & ~(kGenericAll | kGenericRead | kGenericWrite);
}

// The rights an administrator's token gets from the DACL and from ownership,
// walking the entries in order: a deny entry only withholds what no earlier
// entry granted. Inherit-only entries apply to what lies below, not here.
uint32_t GrantedByDacl(const SecurityInfo& sec, uint32_t all) {
  // With no DACL at all, every right is granted, including WRITE_DAC, WRITE_OWNER and READ_CONTROL
  // even where `all` lacks them.
  if (!sec.daclPresent) return all | regsam::kWriteDac | regsam::kWriteOwner | regsam::kReadControl;
  uint32_t granted = 0, denied = 0;
  for (const Ace& ace : sec.dacl) {
    // Entries for SIDs the token lacks are skipped, as are inherit-only entries.
    if (!TokenHasSid(ace.sid) || (ace.flags & kAceInheritOnly)) continue;
    uint32_t m = Expand(ace.mask, all);
    // The first entry to mention a bit decides it: after deny kSetValue, a later allow kAllAccess
    // grants everything but kSetValue; after an allow, a later deny takes nothing back.
    if (ace.allow)
      granted |= m & ~denied;
    else
      denied |= m & ~granted;
  }
  // The owner may always read and rewrite the DACL.
  if (TokenHasSid(sec.owner)) granted |= regsam::kReadControl | regsam::kWriteDac;
  return granted;
}

// What the token holds: the DACL's rights, plus WRITE_OWNER on every object
// while the take-ownership privilege is enabled.
uint32_t Granted(const SecurityInfo& sec, uint32_t all, bool takeOwnership) {
  // The take-ownership privilege adds WRITE_OWNER regardless of the DACL.
  return GrantedByDacl(sec, all) | (takeOwnership ? regsam::kWriteOwner : 0);
}

}  // namespace

// The SIDs the simulated token carries; ACEs and owners naming any other SID grant nothing.
bool TokenHasSid(wview sid) {
  return sid == kSidEveryone || sid == kSidAdministrators || sid == u"S-1-5-11" || sid == kSidUsers ||
         sid == kSidUser;
}

// Returns 0 when every wanted right is granted, else err::kAccessDenied.
uint32_t CheckAccess(const SecurityInfo& sec, uint32_t wanted, uint32_t genericAll, bool takeOwnership) {
  wanted &= ~kViewBits;
  // MAXIMUM_ALLOWED succeeds when the DACL or ownership grants anything at all.
  if (wanted & kMaximumAllowed) {
    // MAXIMUM_ALLOWED alone only needs the DACL or ownership to grant some bit of genericAll; the
    // take-ownership privilege does not count here. Any other requested bits must still all be
    // granted below.
    if (!(GrantedByDacl(sec, genericAll) & genericAll)) return err::kAccessDenied;
    wanted &= ~kMaximumAllowed;
  }
  wanted = Expand(wanted, genericAll);
  return (wanted & ~Granted(sec, genericAll, takeOwnership)) ? err::kAccessDenied : 0;
}

// Hive roots: owned by kSidSystem; full access for Administrators and System and read for Users,
// all container-inherit so keys created beneath copy them.
SecurityInfo RootKeySecurity() {
  const uint8_t ci = kAceContainerInherit;
  return SecurityInfo{kSidSystem, true, false,
                      {Ace{true, regsam::kAllAccess, ci, kSidAdministrators}, Ace{true, regsam::kAllAccess, ci, kSidSystem},
                       Ace{true, regsam::kRead, ci, kSidUsers}}};
}

// Without inherit flags, so keys created under a key holding this descriptor fall back to it
// again.
SecurityInfo DefaultKeySecurity() {
  return SecurityInfo{kSidAdministrators, true, false,
                      {Ace{true, regsam::kAllAccess, 0, kSidAdministrators}, Ace{true, regsam::kAllAccess, 0, kSidSystem}}};
}

// New keys are owned by Administrators and get only the parent's container-inherit entries, each
// marked inherited. A no-propagate entry loses all its flags and stops here; otherwise
// inherit-only is cleared, so a parent's CI|IO entry becomes CI|inherited, applying here and
// below.
SecurityInfo InheritedKeySecurity(const SecurityInfo& parent) {
  SecurityInfo sec{kSidAdministrators, true, false, {}};
  if (parent.daclPresent) {
    for (const Ace& ace : parent.dacl) {
      if (!(ace.flags & kAceContainerInherit)) continue;
      Ace copy = ace;
      copy.flags = (ace.flags & kAceNoPropagate) ? 0 : uint8_t(ace.flags & ~kAceInheritOnly);
      copy.flags |= kAceInherited;
      sec.dacl.push_back(copy);
    }
  }
  // An empty inherited DACL would deny everything, so the default descriptor is used instead.
  if (sec.dacl.empty()) return DefaultKeySecurity();
  return sec;
}

// Builds the three roots and the keys other lookups rely on: the classes key HKEY_CLASSES_ROOT
// resolves to, and HKU\kSidUser, the fallback target of HKEY_CURRENT_USER.
SimRegistry::SimRegistry(FaultPlan& faults, bool is64Bit) : faults_(faults), is64_(is64Bit) {
  for (auto* root : {&hklm_, &hku_, &hkcc_}) {
    *root = std::make_shared<RegKeyNode>();
    (*root)->security = RootKeySecurity();
  }
  hklm_->name = u"HKEY_LOCAL_MACHINE";
  hku_->name = u"HKEY_USERS";
  hkcc_->name = u"HKEY_CURRENT_CONFIG";
  // The 64-bit view is passed so building these keys never goes through the Wow6432Node
  // redirection.
  Make(hkey::kLocalMachine, u"SOFTWARE\\Classes", true);
  Make(hkey::kLocalMachine, u"SYSTEM\\CurrentControlSet", true);
  Make(hkey::kUsers, u".DEFAULT", true);
  Make(hkey::kUsers, kSidUser, true);
  if (is64_) Make(hkey::kLocalMachine, u"SOFTWARE\\Wow6432Node\\Classes", true);
}

// Maps a root pseudo-handle to its node, or nullptr when the key behind it is missing or the
// handle is no root. Children are keyed by upper-cased names, hence the upper-case lookups.
std::shared_ptr<RegKeyNode> SimRegistry::RootNode(RawHandle root, bool view64) {
  auto child = [](const std::shared_ptr<RegKeyNode>& n, const wstr& key) -> std::shared_ptr<RegKeyNode> {
    if (!n) return nullptr;
    auto it = n->children.find(key);
    return it == n->children.end() ? nullptr : it->second;
  };
  switch (root) {
    case hkey::kLocalMachine: return hklm_;
    case hkey::kUsers: return hku_;
    case hkey::kCurrentConfig: return hkcc_;
    // Follows the SID the machine sets when there is one, else kSidUser.
    case hkey::kCurrentUser: return child(hku_, Upper(userSid_ ? wview(*userSid_) : wview(kSidUser)));
    case hkey::kClassesRoot: {
      // A 32-bit program on 64-bit Windows finds the machine's classes under Wow6432Node.
      auto software = child(hklm_, u"SOFTWARE");
      // Only the 32-bit view on a 64-bit machine goes through Wow6432Node.
      if (is64_ && !view64) software = child(software, u"WOW6432NODE");
      return child(software, u"CLASSES");
    }
    default: return nullptr;
  }
}

SimRegistry::Open* SimRegistry::Lookup(RawHandle h) {
  auto it = handles_.find(h);
  return it == handles_.end() ? nullptr : &it->second;
}

// Handle numbers only count upward, so a closed handle's number is not reused.
RawHandle SimRegistry::NewHandle(std::shared_ptr<RegKeyNode> node, uint32_t access, bool view64) {
  RawHandle h = next_++;
  handles_[h] = Open{std::move(node), access, view64};
  return h;
}

Result<std::shared_ptr<RegKeyNode>> SimRegistry::Resolve(RawHandle parent, wview path, bool view64,
                                                         bool create, bool checkCreate) {
  using R = Result<std::shared_ptr<RegKeyNode>>;
  // The path ends at its first NUL, as the wide API sees it.
  path = CutAtNul(path);
  std::shared_ptr<RegKeyNode> node;
  const bool fromRoot = hkey::IsRoot(parent);
  if (fromRoot) {
    node = RootNode(parent, view64);
  } else if (Open* o = Lookup(parent)) {
    node = o->node;
  } else {
    return R::Fail(err::kInvalidHandle);
  }
  // A root whose key is missing, such as an absent user hive under HKEY_CURRENT_USER, is reported
  // as an invalid handle.
  if (!node || node->deleted) return R::Fail(node ? err::kKeyDeleted : err::kInvalidHandle);
  // The child keeps the name as given for display, is keyed upper-cased, and holds only a weak
  // link to its parent.
  auto makeChild = [&](const std::shared_ptr<RegKeyNode>& under, const wstr& name) {
    auto child = std::make_shared<RegKeyNode>();
    child->name = name;
    child->parent = under;
    child->security = InheritedKeySecurity(under->security);
    return under->children.emplace(Upper(name), child).first;
  };
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find(u'\\', i);
    if (j == wview::npos) j = path.size();
    wstr part(path.substr(i, j - i));
    i = j + 1;
    // Empty components from leading, trailing or doubled backslashes are skipped, so "\A\\B\"
    // resolves like "A\B".
    if (part.empty()) continue;
    wstr key = Upper(part);
    // Taken before stepping down, so only the SOFTWARE directly under HKLM is redirected, not a
    // deeper key of that name.
    const bool fromMachine = node == hklm_;
    auto it = node->children.find(key);
    if (it == node->children.end()) {
      if (!create) return R::Fail(err::kFileNotFound);
      // Only CreateKey asks for this: each missing level needs KEY_CREATE_SUB_KEY on its parent.
      // Levels created earlier in the same walk stay when a later check fails.
      if (checkCreate && CheckAccess(node->security, regsam::kCreateSubKey, regsam::kAllAccess, TakesOwnership()))
        return R::Fail(err::kAccessDenied);
      it = makeChild(node, part);
    }
    node = it->second;
    // A 32-bit program on 64-bit Windows sees HKLM\SOFTWARE\Wow6432Node as HKLM\SOFTWARE.
    if (is64_ && !view64 && fromMachine && key == u"SOFTWARE") {
      wview rest = i < path.size() ? path.substr(i) : wview();
      wstr next = Upper(rest.substr(0, rest.find(u'\\')));
      if (next != u"WOW6432NODE") {
        auto redirected = node->children.find(u"WOW6432NODE");
        if (redirected == node->children.end()) {
          if (!create) return R::Fail(err::kFileNotFound);
          redirected = makeChild(node, u"Wow6432Node");
        }
        node = redirected->second;
      }
    }
  }
  return node;
}

// Case-insensitive membership in the privilege list the registry was given; with no list, nothing
// is held.
bool SimRegistry::Holds(wview privilege) const {
  if (!privileges_) return false;
  for (const wstr& p : *privileges_)
    if (EqualsCI(p, privilege)) return true;
  return false;
}

// Setup lookups: no fault check, no access check, and any failure becomes nullptr.
std::shared_ptr<RegKeyNode> SimRegistry::Node(RawHandle root, wview path, bool view64) {
  auto r = Resolve(root, path, view64, false, false);
  return r ? *r : nullptr;
}

std::shared_ptr<RegKeyNode> SimRegistry::Make(RawHandle root, wview path, bool view64) {
  auto r = Resolve(root, path, view64, true, false);
  return r ? *r : nullptr;
}

// Creates the path if needed. A value already there under any case keeps its name and position and
// gets the new data; otherwise the value is appended.
void SimRegistry::PutValue(RawHandle root, wview path, wview name, RegValue value, bool view64) {
  auto node = Make(root, path, view64);
  for (auto& [n, v] : node->values)
    if (EqualsCI(n, name)) {
      v = std::move(value);
      return;
    }
  node->values.emplace_back(wstr(name), std::move(value));
}

// Stored as little-endian UTF-16 with a two-byte terminator, so "Ann" takes 8 bytes.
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

// The pointer stays valid only until the key's value list changes.
const RegValue* SimRegistry::Value(RawHandle root, wview path, wview name, bool view64) {
  auto node = Node(root, path, view64);
  if (!node) return nullptr;
  for (auto& [n, v] : node->values)
    if (EqualsCI(n, name)) return &v;
  return nullptr;
}

// Takes names as security APIs write them, such as MACHINE\SOFTWARE\X. Prefixes match in any case,
// and an unknown prefix gives nullptr.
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
    if (upper == t) return RootNode(p.root, view64);
    if (StartsWith(upper, t + u"\\")) return Node(p.root, wview(name).substr(t.size() + 1), view64);
  }
  return nullptr;
}

Result<RawHandle> SimRegistry::OpenKey(RawHandle parent, wview subKey, uint32_t sam) {
  if (uint32_t e = faults_.Check("Registry.OpenKey")) return Result<RawHandle>::Fail(e);
  // Only KEY_WOW64_64KEY selects the 64-bit view; the 32-bit flag and no flag both mean the 32-bit
  // view.
  auto node = Resolve(parent, subKey, sam & regsam::kWow64_64Key, false, false);
  if (!node) return Result<RawHandle>::Fail(node.error());
  if (uint32_t e = CheckAccess((*node)->security, sam, regsam::kAllAccess, TakesOwnership())) return Result<RawHandle>::Fail(e);
  // With MAXIMUM_ALLOWED the handle holds everything the token is granted; otherwise it holds the
  // expanded request.
  uint32_t access = (sam & kMaximumAllowed) ? Granted((*node)->security, regsam::kAllAccess, TakesOwnership()) : Expand(sam, regsam::kAllAccess);
  return NewHandle(*node, access & ~kViewBits, sam & regsam::kWow64_64Key);
}

// An existing key is opened exactly as OpenKey does. A missing one is created level by level,
// checking KEY_CREATE_SUB_KEY on each parent, never the new key's own DACL.
Result<RawHandle> SimRegistry::CreateKey(RawHandle parent, wview subKey, uint32_t sam) {
  if (uint32_t e = faults_.Check("Registry.CreateKey")) return Result<RawHandle>::Fail(e);
  const bool view64 = sam & regsam::kWow64_64Key;
  if (auto existing = Resolve(parent, subKey, view64, false, false)) {
    if (uint32_t e = CheckAccess((*existing)->security, sam, regsam::kAllAccess, TakesOwnership())) return Result<RawHandle>::Fail(e);
    uint32_t access =
        (sam & kMaximumAllowed) ? Granted((*existing)->security, regsam::kAllAccess, TakesOwnership()) : Expand(sam, regsam::kAllAccess);
    return NewHandle(*existing, access & ~kViewBits, view64);
  }
  auto node = Resolve(parent, subKey, view64, true, true);
  if (!node) return Result<RawHandle>::Fail(node.error());
  // The creator of a new key gets the access it asked for.
  uint32_t access = (sam & kMaximumAllowed) ? regsam::kAllAccess : Expand(sam, regsam::kAllAccess);
  return NewHandle(*node, access & ~kViewBits, view64);
}

void SimRegistry::CloseKey(RawHandle key) { handles_.erase(key); }

Result<RegValue> SimRegistry::QueryValue(RawHandle key, wview name) {
  if (uint32_t e = faults_.Check("Registry.QueryValue")) return Result<RegValue>::Fail(e);
  name = CutAtNul(name);
  // Root pseudo-handles are accepted here without an access check and read in the 32-bit view;
  // opened handles need KEY_QUERY_VALUE.
  Open* o = hkey::IsRoot(key) ? nullptr : Lookup(key);
  std::shared_ptr<RegKeyNode> node = o ? o->node : RootNode(key, false);
  if (!node) return Result<RegValue>::Fail(err::kInvalidHandle);
  if (node->deleted) return Result<RegValue>::Fail(err::kKeyDeleted);
  if (o && !(o->access & regsam::kQueryValue)) return Result<RegValue>::Fail(err::kAccessDenied);
  for (auto& [n, v] : node->values)
    if (EqualsCI(n, name)) return v;
  return Result<RegValue>::Fail(err::kFileNotFound);
}

Status SimRegistry::SetValue(RawHandle key, wview name, const RegValue& value) {
  if (uint32_t e = faults_.Check("Registry.SetValue")) return e;
  name = CutAtNul(name);
  // Only handles opened through OpenKey or CreateKey are looked up, and they need KEY_SET_VALUE.
  Open* o = Lookup(key);
  if (!o) return err::kInvalidHandle;
  if (o->node->deleted) return err::kKeyDeleted;
  if (!(o->access & regsam::kSetValue)) return err::kAccessDenied;
  for (auto& [n, v] : o->node->values)
    if (EqualsCI(n, name)) {
      v = value;
      return {};
    }
  // New values go at the end, so EnumValue lists them in creation order.
  o->node->values.emplace_back(wstr(name), value);
  return {};
}

Status SimRegistry::DeleteValue(RawHandle key, wview name) {
  if (uint32_t e = faults_.Check("Registry.DeleteValue")) return e;
  name = CutAtNul(name);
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
  // As RegDeleteKeyExW does: open the key (an empty name is the parent itself)
  // for DELETE, then delete it.
  auto node = Resolve(parent, subKey, sam & regsam::kWow64_64Key, false, false);
  if (!node) return node.error();
  if (uint32_t e = CheckAccess((*node)->security, regsam::kDelete, regsam::kAllAccess, TakesOwnership())) return e;
  // Windows refuses to delete a key that still has subkeys.
  if (!(*node)->children.empty()) return err::kAccessDenied;
  // The parent link is weak; an unset or expired link is treated like a hive root.
  auto owner = (*node)->parent.lock();
  if (!owner) return err::kAccessDenied;  // a hive root
  for (auto it = owner->children.begin(); it != owner->children.end(); ++it)
    if (it->second == *node) {
      // Marked before unlinking, so handles still holding the node get err::kKeyDeleted on later
      // calls.
      it->second->deleted = true;
      owner->children.erase(it);
      return {};
    }
  return err::kFileNotFound;
}

// Children sit in a map keyed by upper-cased name, so indexes follow that sorted order, not
// creation order, while the name returned is the one given at creation.
Result<wstr> SimRegistry::EnumKey(RawHandle key, uint32_t index) {
  if (uint32_t e = faults_.Check("Registry.EnumKey")) return Result<wstr>::Fail(e);
  Open* o = hkey::IsRoot(key) ? nullptr : Lookup(key);
  std::shared_ptr<RegKeyNode> node = o ? o->node : RootNode(key, false);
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
  std::shared_ptr<RegKeyNode> node = o ? o->node : RootNode(key, false);
  if (!node) return Result<wstr>::Fail(err::kInvalidHandle);
  if (o && !(o->access & regsam::kQueryValue)) return Result<wstr>::Fail(err::kAccessDenied);
  // Indexes run in insertion order; one past the last gives err::kNoMoreItems.
  if (index >= node->values.size()) return Result<wstr>::Fail(err::kNoMoreItems);
  return node->values[index].first;
}

}  // namespace zorva::sim
