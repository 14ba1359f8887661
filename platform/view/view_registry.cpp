/*
 * Layers changes over the real registry port: keys_ holds one state per key, found by a
 * case-folded id, that records whether the view made or removed the key, its value changes and
 * tombstones, its lists of subkey and value names once copied from the real key, and any security
 * list set through the view. Handles given out are the view's own numbers, and each may carry a
 * real handle for reads that no state in the view answers. Find decides from keys_ alone whether a
 * path is real, made or missing. Every change first copies the real names it edits, so later
 * enumeration sees the real names with the view's edits applied.
 */
#include "platform/view/view_registry.h"

#include <algorithm>

#include "platform/view/view_files.h"

namespace zorva::view {
namespace {

// Empty parts are dropped, so "A\\B\" yields A and B, and an empty path yields no parts.
std::vector<wstr> SplitKey(wview path) {
  std::vector<wstr> parts;
  size_t at = 0;
  while (at <= path.size()) {
    size_t end = path.find(u'\\', at);
    if (end == wview::npos) end = path.size();
    if (end > at) parts.emplace_back(path.substr(at, end - at));
    at = end + 1;
  }
  return parts;
}

// Both WOW64 view flags; they travel in KeyRef.view rather than in the access a key was opened
// with.
constexpr uint32_t kViewBits = regsam::kWow64_64Key | regsam::kWow64_32Key;

// Names compare upper-cased, the case-insensitive match the registry uses.
bool ContainsName(const std::vector<wstr>& names, wview name) {
  const wstr up = Upper(name);
  return std::any_of(names.begin(), names.end(), [&](const wstr& n) { return Upper(n) == up; });
}

void EraseName(std::vector<wstr>& names, wview name) {
  const wstr up = Upper(name);
  std::erase_if(names, [&](const wstr& n) { return Upper(n) == up; });
}

}  // namespace

// Only opens of real keys hold a real handle; keys made in the view have none to close.
ViewRegistry::~ViewRegistry() {
  for (auto& [h, o] : handles_)
    if (o.real) real_.CloseKey(o.real);
}

// A child inherits its parent's view unless sam names one, so a key opened in the 64-bit view
// keeps it for subkeys opened without flags.
bool ViewRegistry::Resolve(RawHandle parent, wview subKey, uint32_t sam, KeyRef& out) {
  if (hkey::IsRoot(parent)) {
    out = KeyRef{parent, {}, 0};
  } else {
    Open* o = Lookup(parent);
    if (!o) return false;
    out = o->ref;
  }
  for (wstr& p : SplitKey(subKey)) out.parts.push_back(std::move(p));
  if (sam & kViewBits) out.view = sam & kViewBits;
  return true;
}

// For example, HKLM with parts Software and Foo and the 64-bit flag, at depth 2, gives "64|" plus
// the root's number, then \SOFTWARE\FOO. Any view without that flag takes the "32|" prefix.
wstr ViewRegistry::Id(const KeyRef& ref, size_t depth) const {
  // Only HKLM\Software has two views; everything else is one key in both.
  const bool split = wow64_ && ref.root == hkey::kLocalMachine && depth >= 2 && Upper(ref.parts[0]) == u"SOFTWARE";
  wstr id = split ? ((ref.view & regsam::kWow64_64Key) ? u"64|" : u"32|") : u"|";
  // HKEY_CURRENT_USER is the user's hive under HKEY_USERS: one key of the
  // view by either name (the real calls keep the root they were given).
  if (ref.root == hkey::kCurrentUser && !userHive_.empty())
    id += FromUtf8(std::to_string(hkey::kUsers)) + u"\\" + Upper(userHive_);
  else
    id += FromUtf8(std::to_string(ref.root));
  for (size_t i = 0; i < depth; ++i) id += u"\\" + Upper(ref.parts[i]);
  return id;
}

// Keeps the caller's case and leaves out the root, which the real calls get on their own.
wstr ViewRegistry::RealPath(const KeyRef& ref, size_t depth) const {
  wstr path;
  for (size_t i = 0; i < depth; ++i) path += (i ? u"\\" : u"") + ref.parts[i];
  return path;
}

// Walks from the key up to depth 1. Made and gone mark the key itself, but an ancestor that is
// gone, or made and so empty at its start, hides every key below it that has no made entry of its
// own. An entry that holds only values or lists leaves the answer Real.
ViewRegistry::Where ViewRegistry::Find(const KeyRef& ref) {
  const size_t n = ref.parts.size();
  if (keys_.empty()) return Where::Real;
  for (size_t d = n; d >= 1; --d) {
    auto it = keys_.find(Id(ref, d));
    if (it == keys_.end()) continue;
    if (d == n) {
      if (it->second.gone) return Where::Missing;
      if (it->second.made) return Where::Made;
      continue;
    }
    if (it->second.gone || it->second.made) return Where::Missing;
  }
  return Where::Real;
}

// Adds an empty state if none exists yet.
ViewRegistry::KeyState& ViewRegistry::State(const KeyRef& ref, size_t depth) { return keys_[Id(ref, depth)]; }

// Lists at most once. A made key starts empty, and a real key that cannot be opened also leaves an
// empty list, still marked listed.
void ViewRegistry::ListSubkeys(const KeyRef& ref, size_t depth, KeyState& st) {
  if (st.keysListed) return;
  st.keysListed = true;
  if (st.made) return;
  auto h = real_.OpenKey(ref.root, RealPath(ref, depth), regsam::kEnumerateSubKeys | ref.view);
  if (!h) return;
  for (uint32_t i = 0;; ++i) {
    auto name = real_.EnumKey(*h, i);
    if (!name) break;
    st.subkeys.push_back(std::move(*name));
  }
  real_.CloseKey(*h);
}

void ViewRegistry::ListValues(const Open& key, KeyState& st) {
  if (st.valuesListed) return;
  st.valuesListed = true;
  if (st.made) return;
  auto h = real_.OpenKey(key.ref.root, RealPath(key.ref, key.ref.parts.size()), regsam::kQueryValue | key.ref.view);
  if (!h) return;
  for (uint32_t i = 0;; ++i) {
    auto name = real_.EnumValue(*h, i);
    if (!name) break;
    st.valueNames.push_back(std::move(*name));
  }
  real_.CloseKey(*h);
}

ViewRegistry::Open* ViewRegistry::Lookup(RawHandle h) {
  auto it = handles_.find(h);
  return it == handles_.end() ? nullptr : &it->second;
}

// Ids under one key sort together just after id plus a backslash, so erasing runs from lower_bound
// until the prefix stops matching. This keeps old children from coming back under a key made or
// removed again.
void ViewRegistry::EraseBelow(const wstr& id) {
  const wstr prefix = id + u"\\";
  auto it = keys_.lower_bound(prefix);
  while (it != keys_.end() && StartsWith(it->first, prefix)) it = keys_.erase(it);
}

Result<RawHandle> ViewRegistry::OpenKey(RawHandle parent, wview subKey, uint32_t sam) {
  KeyRef ref;
  if (!Resolve(parent, subKey, sam, ref)) return Result<RawHandle>::Fail(err::kInvalidHandle);
  Open o{ref, sam, 0};
  const Where w = Find(ref);
  if (w == Where::Missing) return Result<RawHandle>::Fail(err::kFileNotFound);
  // A list set in the view decides what the key lets us do.
  bool granted = false;
  if (auto st = keys_.find(Id(ref, ref.parts.size())); st != keys_.end() && st->second.security) {
    // The check leaves out the view bits and the 0x02000000 bit.
    if (!ListGrants(*st->second.security, sam & ~kViewBits & ~uint32_t(0x02000000)))
      return Result<RawHandle>::Fail(err::kAccessDenied);
    granted = true;
  }
  if (w == Where::Real) {
    auto r = real_.OpenKey(ref.root, RealPath(ref, ref.parts.size()), (sam & ~kViewBits) | ref.view);
    // When the view's own list grants access the real key refuses, the open still succeeds, with
    // no real handle behind it.
    if (!r && !(granted && r.error() == err::kAccessDenied)) return r;
    if (r) o.real = *r;
  }
  // Handle numbers count up by 4 and are never reused.
  const RawHandle id = next_;
  next_ += 4;
  handles_.emplace(id, std::move(o));
  return id;
}

Result<RawHandle> ViewRegistry::CreateKey(RawHandle parent, wview subKey, uint32_t sam) {
  KeyRef ref;
  if (!Resolve(parent, subKey, sam, ref)) return Result<RawHandle>::Fail(err::kInvalidHandle);
  const size_t n = ref.parts.size();
  const Where w = Find(ref);
  if (w != Where::Missing) {
    auto opened = OpenKey(parent, subKey, sam);
    // Only a real key that turns out not to exist falls through to be made; any other error, or
    // any result for a made key, goes back to the caller.
    if (opened || opened.error() != err::kFileNotFound || w == Where::Made) return opened;
  }
  // The deepest key above that stands; the real one must let us make a subkey.
  size_t have = 0;
  // Looks for the deepest ancestor that stands. Missing ones are skipped, and a real one must open
  // with create-subkey access, since a refusal there would stop the real call too.
  for (size_t d = n - 1; d >= 1; --d) {
    KeyRef up{ref.root, {ref.parts.begin(), ref.parts.begin() + d}, ref.view};
    const Where wd = Find(up);
    if (wd == Where::Missing) continue;
    if (wd == Where::Made) {
      have = d;
      break;
    }
    auto probe = real_.OpenKey(ref.root, RealPath(ref, d), regsam::kCreateSubKey | ref.view);
    if (probe) {
      real_.CloseKey(*probe);
      have = d;
      break;
    }
    if (probe.error() != err::kFileNotFound) return Result<RawHandle>::Fail(probe.error());
  }
  // With no ancestor found, the root itself must let us create a subkey.
  if (have == 0 && n > 0) {
    auto probe = real_.OpenKey(ref.root, u"", regsam::kCreateSubKey | ref.view);
    if (!probe) return Result<RawHandle>::Fail(probe.error());
    real_.CloseKey(*probe);
  }
  // Example: with A real and A\B\C asked for, have is 1, so B and C become fresh, empty, made
  // states. A's list gains B, and B's list gains C.
  for (size_t d = have + 1; d <= n; ++d) {
    const wstr id = Id(ref, d);
    EraseBelow(id);
    KeyState& st = keys_[id];
    st = KeyState{};
    st.made = st.keysListed = st.valuesListed = true;
    if (d >= 2) {
      KeyState& ps = State(ref, d - 1);
      ListSubkeys(ref, d - 1, ps);
      if (!ContainsName(ps.subkeys, ref.parts[d - 1])) {
        const wstr up = Upper(ref.parts[d - 1]);
        // The name goes in before the first name that sorts after it upper-cased, keeping the list
        // in that order.
        auto at = std::find_if(ps.subkeys.begin(), ps.subkeys.end(), [&](const wstr& s) { return Upper(s) > up; });
        ps.subkeys.insert(at, ref.parts[d - 1]);
      }
    }
  }
  const RawHandle id = next_;
  next_ += 4;
  // A made key never has a real handle, so its reads come only from keys_.
  handles_.emplace(id, Open{ref, sam, 0});
  return id;
}

void ViewRegistry::CloseKey(RawHandle key) {
  auto it = handles_.find(key);
  if (it == handles_.end()) return;
  if (it->second.real) real_.CloseKey(it->second.real);
  handles_.erase(it);
}

Result<RegValue> ViewRegistry::QueryValue(RawHandle key, wview name) {
  if (hkey::IsRoot(key)) return real_.QueryValue(key, name);
  Open* o = Lookup(key);
  if (!o) return Result<RegValue>::Fail(err::kInvalidHandle);
  const Where w = Find(o->ref);
  if (w == Where::Missing) return Result<RegValue>::Fail(err::kKeyDeleted);
  auto st = keys_.find(Id(o->ref, o->ref.parts.size()));
  if (st != keys_.end()) {
    auto v = st->second.values.find(Upper(name));
    if (v != st->second.values.end()) {
      if (!v->second) return Result<RegValue>::Fail(err::kFileNotFound);
      return *v->second;
    }
  }
  if (w == Where::Made || !o->real) return Result<RegValue>::Fail(err::kFileNotFound);
  return real_.QueryValue(o->real, name);
}

Status ViewRegistry::SetValue(RawHandle key, wview name, const RegValue& value) {
  Open* o = Lookup(key);
  // Roots never enter handles_, so writes to a root are refused.
  if (!o) return hkey::IsRoot(key) ? err::kAccessDenied : err::kInvalidHandle;
  if (Find(o->ref) == Where::Missing) return err::kKeyDeleted;
  if (!(o->sam & regsam::kSetValue)) return err::kAccessDenied;
  KeyState& st = State(o->ref, o->ref.parts.size());
  // Real names are copied first, so a new name lands after them in enumeration.
  ListValues(*o, st);
  if (!ContainsName(st.valueNames, name)) st.valueNames.emplace_back(name);
  st.values[Upper(name)] = value;
  return {};
}

Status ViewRegistry::DeleteValue(RawHandle key, wview name) {
  Open* o = Lookup(key);
  if (!o) return hkey::IsRoot(key) ? err::kAccessDenied : err::kInvalidHandle;
  if (Find(o->ref) == Where::Missing) return err::kKeyDeleted;
  if (!(o->sam & regsam::kSetValue)) return err::kAccessDenied;
  KeyState& st = State(o->ref, o->ref.parts.size());
  ListValues(*o, st);
  if (!ContainsName(st.valueNames, name)) return err::kFileNotFound;
  EraseName(st.valueNames, name);
  // A tombstone, so QueryValue answers not-found instead of reaching the real value.
  st.values[Upper(name)] = std::nullopt;
  return {};
}

Status ViewRegistry::DeleteKey(RawHandle parent, wview subKey, uint32_t sam) {
  KeyRef ref;
  if (!Resolve(parent, subKey, sam, ref)) return err::kInvalidHandle;
  const size_t n = ref.parts.size();
  // A path with no parts is the root or the parent itself, which cannot be deleted.
  if (n == 0) return err::kAccessDenied;
  const Where w = Find(ref);
  if (w == Where::Missing) return err::kFileNotFound;
  KeyState& st = State(ref, n);
  if (w == Where::Real) {
    // Asked as the delete would ask: the key must let us delete it. The same
    // open tells whether it has subkeys, while the view changed none of them.
    const wstr path = RealPath(ref, n);
    // Without enumerate access it retries with delete alone and lists subkeys with a separate
    // open.
    auto probe = real_.OpenKey(ref.root, path, regsam::kDelete | regsam::kEnumerateSubKeys | ref.view);
    bool listed = probe.ok();
    if (!probe) probe = real_.OpenKey(ref.root, path, regsam::kDelete | ref.view);
    if (!probe) return probe.error();
    // The real subkeys count only while the view has not listed this key, since a listing may
    // differ once subkeys were made or removed.
    const bool hasSubkeys = listed && !st.keysListed && real_.EnumKey(*probe, 0).ok();
    real_.CloseKey(*probe);
    if (hasSubkeys) return err::kAccessDenied;
    if (!listed) ListSubkeys(ref, n, st);
  } else {
    ListSubkeys(ref, n, st);
  }
  // Deletes are not recursive: a key that still has subkeys in the view is refused.
  if (st.keysListed && !st.subkeys.empty()) return err::kAccessDenied;
  MarkGone(ref);
  return {};
}

Result<wstr> ViewRegistry::EnumName(RawHandle key, uint32_t index, bool values) {
  if (hkey::IsRoot(key)) return values ? real_.EnumValue(key, index) : real_.EnumKey(key, index);
  Open* o = Lookup(key);
  if (!o) return Result<wstr>::Fail(err::kInvalidHandle);
  if (Find(o->ref) == Where::Missing) return Result<wstr>::Fail(err::kKeyDeleted);
  auto st = keys_.find(Id(o->ref, o->ref.parts.size()));
  // A listed state answers every index from its list, and past its end gives no-more-items.
  if (st != keys_.end() && (values ? st->second.valuesListed : st->second.keysListed)) {
    const std::vector<wstr>& names = values ? st->second.valueNames : st->second.subkeys;
    if (index >= names.size()) return Result<wstr>::Fail(err::kNoMoreItems);
    return names[index];
  }
  if (!o->real) return Result<wstr>::Fail(err::kNoMoreItems);
  return values ? real_.EnumValue(o->real, index) : real_.EnumKey(o->real, index);
}

Result<wstr> ViewRegistry::EnumKey(RawHandle key, uint32_t index) { return EnumName(key, index, false); }

Result<wstr> ViewRegistry::EnumValue(RawHandle key, uint32_t index) { return EnumName(key, index, true); }

// The path carries no view bits, so outside HKLM\Software it reaches the same key in either view.
void ViewRegistry::Forget(RawHandle root, wview path) {
  KeyRef ref{root, SplitKey(path), 0};
  if (ref.parts.empty() || Find(ref) == Where::Missing) return;
  MarkGone(ref);
}

// Resets the key's state to a bare tombstone and drops its name from the parent's list. That list
// is copied from the real key first so its other names survive. A first-level key has no list kept
// for its root.
void ViewRegistry::MarkGone(const KeyRef& ref) {
  const size_t n = ref.parts.size();
  const wstr id = Id(ref, n);
  EraseBelow(id);
  KeyState& st = keys_[id];
  st = KeyState{};
  st.gone = true;
  if (n >= 2) {
    KeyState& ps = State(ref, n - 1);
    ListSubkeys(ref, n - 1, ps);
    EraseName(ps.subkeys, ref.parts[n - 1]);
  }
}

namespace {
// "MACHINE\Software\X" gives HKLM and "Software\X"; a name that has no backslash gives an empty
// path, and any other head fails.
bool SecurityRef(wview name, bool view64, RawHandle& root, wstr& path) {
  const size_t slash = name.find(u'\\');
  const wstr head = Upper(name.substr(0, slash));
  path = slash == wview::npos ? wstr() : wstr(name.substr(slash + 1));
  if (head == u"MACHINE") root = hkey::kLocalMachine;
  else if (head == u"USERS") root = hkey::kUsers;
  else if (head == u"CURRENT_USER") root = hkey::kCurrentUser;
  else if (head == u"CLASSES_ROOT") root = hkey::kClassesRoot;
  else return false;
  return true;
}
}  // namespace

ViewRegistry::Where ViewRegistry::Locate(wview securityName, bool view64) {
  RawHandle root = 0;
  wstr path;
  if (!SecurityRef(securityName, view64, root, path)) return Where::Missing;
  KeyRef ref{root, SplitKey(path), view64 ? regsam::kWow64_64Key : regsam::kWow64_32Key};
  return Find(ref);
}

// Creates the key's state if needed. The pointer reaches into keys_ and refers to that state only
// until the state is erased or reset, as EraseBelow and MarkGone do.
std::optional<SecurityInfo>* ViewRegistry::SecurityOf(wview securityName, bool view64) {
  RawHandle root = 0;
  wstr path;
  if (!SecurityRef(securityName, view64, root, path)) return nullptr;
  KeyRef ref{root, SplitKey(path), view64 ? regsam::kWow64_64Key : regsam::kWow64_32Key};
  return &State(ref, ref.parts.size()).security;
}

}  // namespace zorva::view
