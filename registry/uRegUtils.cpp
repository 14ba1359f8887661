#include "registry/uRegUtils.h"

#include "platform/access_forcing.h"

namespace zorva {
namespace {

constexpr uint32_t kMaximumAllowed = 0x02000000u;
// How deep Windows nests registry keys; no walk of ours goes deeper.
constexpr int kMaxKeyDepth = 512;
constexpr char16_t kClsidParent[] = u"SOFTWARE\\Classes\\CLSID\\";

// A missing key or value is an answer, not a refusal: no rewrite can change it.
bool Missing(uint32_t error) { return error == err::kFileNotFound || error == err::kPathNotFound; }
bool Refused(uint32_t error) { return error != err::kSuccess && !Missing(error); }

wstr StripOneBackslash(wview key) {
  if (!key.empty() && key.back() == u'\\') key.remove_suffix(1);
  return wstr(key);
}

wstr Join(wview parent, wview name) {
  if (parent.empty()) return wstr(name);
  if (name.empty()) return wstr(parent);
  return wstr(parent) + u"\\" + wstr(name);
}

// The ANSI twins (RegCreateKeyExA, RegOpenKeyExA, RegSetValueExA,
// RegEnumKeyExA) are reached through the W calls with the names taken through
// the system ANSI code page and back, which is what Windows does inside the A
// calls: a character the code page cannot hold arrives as its substitute.
wstr ThroughAnsi(const Platform& p, wview text) {
  bool lossy = false;
  return p.system.AnsiToWide(p.system.WideToAnsi(text, &lossy));
}

struct Opened {
  KeyHandle key;
  uint32_t error = err::kSuccess;
  bool ok() const { return key.valid(); }
};

Opened Open(const Platform& p, RawHandle root, wview path, uint32_t sam, bool view64) {
  auto r = p.registry.OpenKey(root, path, sam | RegViewBits(view64));
  if (!r) return {KeyHandle(), r.error()};
  return {KeyHandle(&p.registry, *r), err::kSuccess};
}

Opened Create(const Platform& p, RawHandle root, wview path, uint32_t sam, bool view64) {
  auto r = p.registry.CreateKey(root, path, sam | RegViewBits(view64));
  if (!r) return {KeyHandle(), r.error()};
  return {KeyHandle(&p.registry, *r), err::kSuccess};
}

SecObject KeyObject(RawHandle root, wview key, bool view64) {
  return RegistryKeyObject(RegRootName(root), key, view64);
}

using Rewrite = void (*)(const Platform&, RawHandle, wview, bool);

void GrantAdministratorsOnKey(const Platform& p, RawHandle root, wview key, bool view64) {
  GrantAdministrators(p, KeyObject(root, key, view64));
}
void OpenToAdministratorsOnKey(const Platform& p, RawHandle root, wview key, bool view64) {
  OpenToAdministrators(p, KeyObject(root, key, view64));
}

// Opens with `sam`; when refused, rewrites the key and opens once more with
// `retrySam`. The key stays, so its old descriptor goes back at once: the
// handle keeps the access it was opened with.
Opened OpenTakingControl(const Platform& p, RawHandle root, wview key, uint32_t sam, bool view64, Rewrite rewrite,
                         uint32_t retrySam) {
  Opened h = Open(p, root, key, sam, view64);
  if (h.ok() || !Refused(h.error)) return h;
  AccessRestore kept(p, KeyObject(root, key, view64));
  rewrite(p, root, key, view64);
  return Open(p, root, key, retrySam, view64);
}

std::vector<uint8_t> Utf16Bytes(wview text) {
  std::vector<uint8_t> out;
  out.reserve(text.size() * 2 + 2);
  for (char16_t c : text) {
    out.push_back(static_cast<uint8_t>(c & 0xFF));
    out.push_back(static_cast<uint8_t>(c >> 8));
  }
  return out;
}

std::vector<uint8_t> Utf16BytesWithNul(wview text) {
  auto out = Utf16Bytes(text);
  out.push_back(0);
  out.push_back(0);
  return out;
}

// String data cut at its first NUL character, or at half its byte size.
wstr TextOfBytes(const std::vector<uint8_t>& data) {
  wstr out;
  out.reserve(data.size() / 2);
  for (size_t i = 0; i + 1 < data.size(); i += 2) {
    char16_t c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    if (c == 0) break;
    out.push_back(c);
  }
  return out;
}

std::vector<uint8_t> DwordBytes(uint32_t n) {
  return {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
}

// Appends the names by index; false when the enumeration broke off before
// its end (anything but ERROR_NO_MORE_ITEMS), with the names so far.
bool Enumerate(const Platform& p, RawHandle key, bool values, std::vector<wstr>& list) {
  for (uint32_t i = 0;; ++i) {
    auto name = values ? p.registry.EnumValue(key, i) : p.registry.EnumKey(key, i);
    if (!name) return name.error() == err::kNoMoreItems;
    list.push_back(std::move(*name));
  }
}

bool ListNames(const Platform& p, RawHandle root, wview key, std::vector<wstr>& list, bool values, bool view64,
               bool takeControl) {
  list.clear();
  const wstr k = StripOneBackslash(key);
  Opened h = takeControl ? OpenTakingControl(p, root, k, regsam::kRead, view64, ResetToAdministrators, regsam::kRead)
                         : Open(p, root, k, regsam::kRead, view64);
  if (!h.ok()) return false;
  (void)Enumerate(p, h.key.get(), values, list);
  return true;
}

bool QueryExists(const Platform& p, RawHandle key, wview name) { return p.registry.QueryValue(key, name).ok(); }

wstr ValueFoundText(const Platform& p, RawHandle key, wview name) {
  if (name == kEmptyValueToken) {
    for (const char16_t* n : {u" ", u"", u"@"})
      if (QueryExists(p, key, n)) return u"True";
    return u"ValueNotFound";
  }
  return QueryExists(p, key, name) ? u"True" : u"ValueNotFound";
}

[[noreturn]] void ThrowConversion(wview item, const char* what) {
  throw std::invalid_argument("'" + ToUtf8(item) + "' is not a valid " + what);
}

int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

uint8_t HexByte(wview item) {
  if (item.empty()) ThrowConversion(item, "hexadecimal byte");
  uint32_t v = 0;
  for (char16_t c : item) {
    int d = HexDigit(c);
    if (d < 0) ThrowConversion(item, "hexadecimal byte");
    v = v * 16 + uint32_t(d);
    if (v > 0xFF) ThrowConversion(item, "hexadecimal byte");
  }
  return uint8_t(v);
}

// REG_DWORD data: exactly eight characters are hexadecimal, anything else a
// signed decimal that fits 32 bits (stored as its two's complement).
uint32_t ParseDword(wview data) {
  if (data.size() == 8) {
    uint32_t v = 0;
    for (char16_t c : data) {
      int d = HexDigit(c);
      if (d < 0) ThrowConversion(data, "integer value");
      v = v * 16 + uint32_t(d);
    }
    return v;
  }
  wview digits = data;
  bool negative = false;
  if (!digits.empty() && (digits[0] == u'-' || digits[0] == u'+')) {
    negative = digits[0] == u'-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) ThrowConversion(data, "integer value");
  int64_t v = 0;
  for (char16_t c : digits) {
    if (c < u'0' || c > u'9') ThrowConversion(data, "integer value");
    v = v * 10 + (c - u'0');
    if (v > 2147483648LL) ThrowConversion(data, "integer value");
  }
  if (negative) v = -v;
  if (v > 2147483647LL) ThrowConversion(data, "integer value");
  return static_cast<uint32_t>(static_cast<int32_t>(v));
}

// ---- Tree deletion ---------------------------------------------------------

class TreeDeleter {
 public:
  TreeDeleter(const Platform& p, RawHandle root, bool view64) : p_(p), root_(root), view64_(view64) {}

  bool Run(wview parentPath, wview name) {
    const wstr parent = StripOneBackslash(parentPath);
    Opened hp = Open(p_, root_, parent, regsam::kAllAccess, view64_);
    if (!hp.ok()) return false;
    const wstr target = Join(parent, name);
    // An empty target would be the root itself: a whole hive is never deleted.
    if (target.empty()) return false;
    std::optional<AccessRestore> kept;
    DeleteBelow(target, kept);
    // The key itself yields to Administrators alone; in the 64-bit form with inheritance.
    return DeleteWithLadder(hp.key.get(), name, target, kept,
                            view64_ ? OpenToAdministratorsOnKey : ResetToAdministratorsKeepingFlag);
  }

 private:
  // Deletes everything below `key`, depth first. `kept` holds the old
  // descriptor of `key` once `key` was opened up on the way (and so counts
  // as widened); it goes back when `key` survives its own ladder.
  //
  // OpenToAdministrators on `key` (so that what lies below inherits full access)
  // is applied only once something at this level is refused, and the refused
  // step is then repeated; a key whose deletion is refused gets it before its
  // own ladder (DeleteWithLadder). Rewriting every key of a healthy tree first
  // would cost more than deleting it, and the outcome is the same: each
  // refused key still sees the rewrite before the attempt that follows.
  // One handle of `key`, opened for change, serves every sub-key: nothing
  // below changes the security of `key` itself.
  void DeleteBelow(const wstr& key, std::optional<AccessRestore>& kept, int depth = 0) {
    // Windows nests keys at most 512 deep: a walk never goes further, so its
    // calls stay well inside the stack. What lies deeper stays, and so does
    // the key above it, with its line.
    if (depth >= kMaxKeyDepth) return;
    Opened hk = Open(p_, root_, key, regsam::kAllAccess, view64_);
    if (!hk.ok()) {
      if (!Refused(hk.error)) return;
      kept.emplace(p_, KeyObject(root_, key, view64_));
      OpenToAdministratorsOnKey(p_, root_, key, view64_);
      hk = Open(p_, root_, key, regsam::kAllAccess, view64_);
      if (!hk.ok()) return;  // every sub-key would be skipped
    }
    std::vector<wstr> subKeys;
    (void)Enumerate(p_, hk.key.get(), false, subKeys);
    for (const wstr& sub : subKeys) {
      const wstr child = key + u"\\" + sub;
      std::optional<AccessRestore> childKept;
      DeleteBelow(child, childKept, depth + 1);
      (void)DeleteWithLadder(hk.key.get(), sub, child, childKept, ResetToAdministrators);
    }
  }

  // Deletes `name` through the open `parent`: delete; OpenToAdministrators on
  // it (when not yet applied); delete; `first`; delete; TakeOwnership; delete.
  // The old descriptor is kept before the first rewrite; a key that is gone
  // lets it go, a key that survives gets it back.
  bool DeleteWithLadder(RawHandle parent, wview name, const wstr& path, std::optional<AccessRestore>& kept,
                        Rewrite first) {
    const bool gone = Climb(parent, name, path, kept, first);
    if (kept) {
      if (gone)
        kept->Dismiss();
      else
        kept->Restore();
    }
    return gone;
  }

  bool Climb(RawHandle parent, wview name, const wstr& path, std::optional<AccessRestore>& kept, Rewrite first) {
    Status st = p_.registry.DeleteKey(parent, name, RegViewBits(view64_));
    if (st.ok()) return true;
    if (!Refused(st.code)) return false;
    if (!kept) {
      kept.emplace(p_, KeyObject(root_, path, view64_));
      OpenToAdministratorsOnKey(p_, root_, path, view64_);
      st = p_.registry.DeleteKey(parent, name, RegViewBits(view64_));
      if (st.ok()) return true;
      if (!Refused(st.code)) return false;
    }
    first(p_, root_, path, view64_);
    st = p_.registry.DeleteKey(parent, name, RegViewBits(view64_));
    if (st.ok()) return true;
    if (!Refused(st.code)) return false;
    TakeOwnership(p_, root_, path, view64_);
    return p_.registry.DeleteKey(parent, name, RegViewBits(view64_)).ok();
  }

  const Platform& p_;
  RawHandle root_;
  bool view64_;
};

// ---- Value removal -----------------------------------------------------------

// Three attempts, each opening the key for change and deleting the value,
// with `first` and then OwnAndAddAdministrators applied to the key between
// them. The key stays whatever happens: a rewrite is undone on the way out.
bool RemoveValue(const Platform& p, RawHandle root, wview key, wview name, bool view64, Rewrite first) {
  wstr target;
  bool resolved = false;
  std::optional<AccessRestore> kept;
  for (int attempt = 1; attempt <= 3; ++attempt) {
    if (attempt == 2) {
      kept.emplace(p, KeyObject(root, key, view64));
      first(p, root, key, view64);
    }
    if (attempt == 3) OwnAndAddAdministrators(p, root, key, view64);
    Opened h = Open(p, root, key, regsam::kAllAccess, view64);
    if (!h.ok()) {
      if (!Refused(h.error)) return false;
      continue;
    }
    if (!resolved) {
      // "~EmptyValue": a value named " " when there is one, else the default value.
      target = name == kEmptyValueToken ? (QueryExists(p, h.key.get(), u" ") ? wstr(u" ") : wstr()) : wstr(name);
      if (!QueryExists(p, h.key.get(), target)) return false;
      resolved = true;
    }
    Status st = p.registry.DeleteValue(h.key.get(), target);
    if (st.ok()) return true;
    if (!Refused(st.code)) return false;
  }
  return false;
}

// ---- Copy --------------------------------------------------------------------

// Copies values (the default value first, then all by index; empty data is
// not copied) and then sub-keys. Returns whether everything was copied.
bool CopyTree(const Platform& p, RawHandle from, RawHandle to, bool view64, int depth = 0) {
  // Keys nest at most 512 deep on Windows: deeper, the copy is incomplete.
  if (depth >= kMaxKeyDepth) return false;
  bool complete = true;
  auto copyValue = [&](wview name) {
    auto v = p.registry.QueryValue(from, name);
    if (!v) {
      if (Refused(v.error())) complete = false;
      return;
    }
    if (v->data.empty()) return;
    if (!p.registry.SetValue(to, name, *v).ok()) complete = false;
  };
  copyValue(u"");
  std::vector<wstr> names;
  if (!Enumerate(p, from, true, names)) complete = false;
  for (const wstr& n : names) copyValue(n);

  std::vector<wstr> subKeys;
  if (!Enumerate(p, from, false, subKeys)) complete = false;
  for (const wstr& sub : subKeys) {
    // RegEnumKeyExA: the name as it comes through the ANSI code page.
    const wstr ansiName = ThroughAnsi(p, sub);
    Opened dst = Create(p, to, ansiName, regsam::kAllAccess, view64);
    Opened src = Open(p, from, ansiName, regsam::kRead, view64);
    if (!dst.ok() || !src.ok() || ansiName != sub) {
      complete = false;
      if (!dst.ok() || !src.ok()) continue;
    }
    if (!CopyTree(p, src.key.get(), dst.key.get(), view64, depth + 1)) complete = false;
  }
  return complete;
}

bool IsInside(wview inner, wview outer) {
  return EqualsCI(inner, outer) || (inner.size() > outer.size() && inner[outer.size()] == u'\\' &&
                                    EqualsCI(inner.substr(0, outer.size()), outer));
}

// ---- RegHexToText --------------------------------------------------------------

std::vector<wstr> HexItems(wview text) {
  std::vector<wstr> items;
  size_t i = 0;
  while (i < text.size()) {
    size_t comma = text.find(u',', i);
    const bool last = comma == wview::npos;
    wstr item = Trim(text.substr(i, last ? wview::npos : comma - i));
    if (item == u"\\") break;  // a continuation mark ends the list
    // The final item may stand without a comma when it is the closing 00.
    if (last && item == u"00") break;
    if (last && item.empty()) break;
    items.push_back(std::move(item));
    if (last) break;
    i = comma + 1;
  }
  return items;
}

}  // namespace

// ---- Names and rewrites ---------------------------------------------------------

wstr RegRootName(RawHandle root) {
  switch (root) {
    case 0x80000000u: return u"HKEY_CLASSES_ROOT";
    case 0x80000001u: return u"HKEY_CURRENT_USER";
    case 0x80000002u: return u"HKEY_LOCAL_MACHINE";
    case 0x80000003u: return u"HKEY_USERS";
    case 0x80000004u: return u"HKEY_PERFORMANCE_DATA";
    case 0x80000005u: return u"HKEY_CURRENT_CONFIG";
    case 0x80000006u: return u"HKEY_DYN_DATA";
    default: return u"";
  }
}

void ResetToAdministrators(const Platform& p, RawHandle root, wview key, bool view64) {
  const wstr admins = AdministratorsSid(p);
  if (admins.empty()) return;
  SecurityInfo info;
  info.daclProtected = false;
  info.daclPresent = true;
  info.dacl = {Ace{true, ace::kGenericAll, ace::kInheritNone, admins}};
  (void)p.security.Set(KeyObject(root, key, view64), secpart::kDacl, info);
}

void ResetToAdministratorsKeepingFlag(const Platform& p, RawHandle root, wview key, bool view64) {
  const wstr admins = AdministratorsSid(p);
  if (admins.empty()) return;
  const SecObject object = KeyObject(root, key, view64);
  // The protected flag stays as it is; where it cannot be read it is written clear.
  SecurityInfo info;
  info.daclProtected = false;
  if (auto got = p.security.Get(object)) info.daclProtected = got->daclProtected;
  info.daclPresent = true;
  info.dacl = {Ace{true, ace::kGenericAll, ace::kInheritNone, admins}};
  (void)p.security.Set(object, secpart::kDacl, info);
}

namespace {

// Owner := Administrators. An elevated token holds SeTakeOwnershipPrivilege
// disabled, and without it a key whose DACL withholds WRITE_OWNER keeps its
// owner; the privilege stays enabled for the rest of the process.
bool OwnByAdministrators(const Platform& p, const SecObject& object, const wstr& admins) {
  (void)p.system.EnablePrivilege(u"SeTakeOwnershipPrivilege");
  SecurityInfo owner;
  owner.owner = admins;
  return p.security.Set(object, secpart::kOwner, owner).ok();
}

}  // namespace

void TakeOwnership(const Platform& p, RawHandle root, wview key, bool view64) {
  const wstr admins = AdministratorsSid(p);
  if (admins.empty()) return;
  const SecObject object = KeyObject(root, key, view64);
  if (!OwnByAdministrators(p, object, admins)) return;
  DropDacl(p, object);
}

void OwnAndAddAdministrators(const Platform& p, RawHandle root, wview key, bool view64) {
  const wstr admins = AdministratorsSid(p);
  if (admins.empty()) return;
  const SecObject object = KeyObject(root, key, view64);
  // The owner first: as owner we may then read the entries that stay.
  if (!OwnByAdministrators(p, object, admins)) return;
  auto got = p.security.Get(object);
  if (!got) return;
  SecurityInfo info = std::move(*got);
  info.daclProtected = false;
  if (!info.daclPresent) {
    // An entry added to "no DACL" starts a DACL of its own.
    info.daclPresent = true;
    info.dacl.clear();
  }
  info.dacl.push_back(Ace{true, ace::kGenericAll, ace::kInheritNone, admins});
  (void)p.security.Set(object, secpart::kDacl, info);
}

// ---- Existence and reading ------------------------------------------------------------

bool RegKeyExists(const Platform& p, RawHandle root, wview key) {
  return OpenTakingControl(p, root, StripOneBackslash(key), regsam::kRead, false, GrantAdministratorsOnKey,
                           regsam::kRead)
      .ok();
}

bool RegKeyExists64(const Platform& p, RawHandle root, wview key) {
  return OpenTakingControl(p, root, StripOneBackslash(key), regsam::kRead, true, ResetToAdministrators,
                           regsam::kRead)
      .ok();
}

bool RegCreateSubKey(const Platform& p, RawHandle root, wview parentPath, wview name) {
  const wstr path = wstr(parentPath) + wstr(name);
  Opened h = Create(p, root, path, kMaximumAllowed, false);
  if (!h.ok() && Refused(h.error)) {
    AccessRestore kept(p, KeyObject(root, path, false));  // the key stays: back once it is open
    ResetToAdministrators(p, root, path, false);
    h = Create(p, root, path, kMaximumAllowed, false);
  }
  return h.ok();
}

wstr RegReadString(const Platform& p, RawHandle root, wview key, wview name) {
  Opened h = OpenTakingControl(p, root, key, regsam::kRead, false, ResetToAdministrators, regsam::kRead);
  if (!h.ok()) return u"Reg Error: Key error.";
  auto v = p.registry.QueryValue(h.key.get(), name);
  if (!v) return u"Reg Error: Value error.";
  if (v->type != regtype::kSz && v->type != regtype::kExpandSz) return u"Reg Error: Invalid data type.";
  return TextOfBytes(v->data);
}

std::variant<uint32_t, wstr> RegValueToText(const Platform& p, RawHandle root, wview key, wview name) {
  Opened h = OpenTakingControl(p, root, key, regsam::kRead, false, ResetToAdministrators, regsam::kRead);
  if (!h.ok()) return wstr(u"Reg Error: Key error.");
  auto v = p.registry.QueryValue(h.key.get(), name);
  if (!v) return wstr(u"Reg Error: Value error.");
  if (v->type == regtype::kDword || v->type == regtype::kDwordBigEndian) {
    // Both read least significant byte first; a shorter value leaves the rest 0.
    uint32_t n = 0;
    for (size_t i = 0; i < 4 && i < v->data.size(); ++i) n |= uint32_t(v->data[i]) << (8 * i);
    return n;
  }
  if (v->type == regtype::kSz || v->type == regtype::kExpandSz) return TextOfBytes(v->data);
  return wstr(u"Reg Error: Invalid data type.");
}

wstr RegValueExists(const Platform& p, RawHandle root, wview key, wview name) {
  Opened h = OpenTakingControl(p, root, key, regsam::kAllAccess, false, ResetToAdministrators, regsam::kRead);
  if (!h.ok()) return u"KeyNotFound";
  return ValueFoundText(p, h.key.get(), name);
}

wstr RegValueExists64(const Platform& p, RawHandle root, wview key, wview name) {
  Opened h = Open(p, root, key, regsam::kAllAccess, true);
  if (!h.ok()) return u"KeyNotFound";
  return ValueFoundText(p, h.key.get(), name);
}

// ---- Writing ---------------------------------------------------------------------------

namespace {

// A key that RegKeyExists does not find is created in the default view
// through the ANSI interface (RegCreateKeyExA, MAXIMUM_ALLOWED).
void EnsureKeyThroughAnsi(const Platform& p, RawHandle root, wview key, bool takeControl) {
  if (RegKeyExists(p, root, key)) return;
  const wstr ansiKey = ThroughAnsi(p, key);
  Opened c = Create(p, root, ansiKey, kMaximumAllowed, false);
  if (!c.ok() && takeControl && Refused(c.error)) {
    AccessRestore kept(p, KeyObject(root, ansiKey, false));  // the key stays: back once it is open
    ResetToAdministrators(p, root, ansiKey, false);
    c = Create(p, root, ansiKey, kMaximumAllowed, false);
  }
}

wstr WriteValue(const Platform& p, RawHandle root, wview key, wview name, const RegValue& value, bool use64,
                bool takeControl) {
  EnsureKeyThroughAnsi(p, root, key, takeControl);
  Opened h = takeControl
                 ? OpenTakingControl(p, root, key, regsam::kAllAccess, use64, ResetToAdministrators, regsam::kAllAccess)
                 : Open(p, root, key, regsam::kAllAccess, use64);
  if (!h.ok()) return u"KeyNotFound";
  return p.registry.SetValue(h.key.get(), name, value).ok() ? u"Found:True" : u"Found:False";
}

}  // namespace

wstr RegWriteString(const Platform& p, RawHandle root, wview key, wview name, wview text, bool use64) {
  return WriteValue(p, root, key, name, RegValue{regtype::kSz, Utf16BytesWithNul(text)}, use64, true);
}

wstr RegWriteDword(const Platform& p, RawHandle root, wview key, wview name, uint32_t number, bool use64) {
  return WriteValue(p, root, key, name, RegValue{regtype::kDword, DwordBytes(number)}, use64, false);
}

wstr RegWriteBinary(const Platform& p, RawHandle root, wview key, wview name, wview byteList, bool use64) {
  // Converted first: a bad byte list throws before anything is created.
  RegValue value{regtype::kBinary, RegHexToBytes(byteList)};
  EnsureKeyThroughAnsi(p, root, key, false);
  // RegOpenKeyExA with KEY_SET_VALUE, then RegSetValueExA.
  Opened h = Open(p, root, ThroughAnsi(p, key), regsam::kSetValue, use64);
  if (!h.ok()) return u"KeyNotFound";
  return p.registry.SetValue(h.key.get(), ThroughAnsi(p, name), value).ok() ? u"Found:True" : u"Found:False";
}

wstr RegWriteTyped(const Platform& p, RawHandle root, wview key, wview name, wview typeName, wview data,
                   bool use64) {
  struct TypeName {
    const char16_t* name;
    uint32_t type;
  };
  static const TypeName types[] = {{u"REG_SZ", regtype::kSz},         {u"REG_EXPAND_SZ", regtype::kExpandSz},
                                   {u"REG_MULTI_SZ", regtype::kMultiSz}, {u"REG_DWORD", regtype::kDword},
                                   {u"REG_BINARY", regtype::kBinary}, {u"REG_NONE", regtype::kNone}};
  const TypeName* found = nullptr;
  for (const auto& t : types)
    if (typeName == t.name) found = &t;
  if (!found) return u"Set:False";

  // Converted first: bad DWORD data throws before anything is created.
  RegValue value{found->type, {}};
  switch (found->type) {
    case regtype::kDword: value.data = DwordBytes(ParseDword(data)); break;
    case regtype::kSz:
    case regtype::kExpandSz: value.data = Utf16BytesWithNul(data); break;
    case regtype::kMultiSz: {
      wstr text(data);
      for (char16_t& c : text)
        if (c == u';') c = 0;
      // One closing NUL after a text that already ends in one, two otherwise:
      // "a;b" and "a;b;" store the same bytes.
      text.append(!text.empty() && text.back() == 0 ? 1 : 2, char16_t(0));
      value.data = Utf16Bytes(text);
      break;
    }
    default: value.data = Utf16Bytes(data); break;
  }

  if (!RegKeyExists(p, root, key)) {
    Opened created = Create(p, root, key, regsam::kSetValue, false);  // closed at once; the open below decides
  }
  Opened h = Open(p, root, key, regsam::kAllAccess, use64);
  if (!h.ok()) return u"Unable to open key.";
  return p.registry.SetValue(h.key.get(), name, value).ok() ? u"Set:True" : u"Set:False";
}

// ---- Listing -----------------------------------------------------------------------------

bool RegListSubKeys(const Platform& p, RawHandle root, wview key, std::vector<wstr>& list) {
  return ListNames(p, root, key, list, false, false, true);
}

bool RegListSubKeys64(const Platform& p, RawHandle root, wview key, std::vector<wstr>& list) {
  return ListNames(p, root, key, list, false, true, false);
}

bool RegListValueNames(const Platform& p, RawHandle root, wview key, std::vector<wstr>& list) {
  return ListNames(p, root, key, list, true, false, true);
}

// ---- Deleting ----------------------------------------------------------------------------

bool RegDeleteKeyTree(const Platform& p, RawHandle root, wview parentPath, wview name) {
  return TreeDeleter(p, root, false).Run(parentPath, name);
}

bool RegDeleteKeyTree64(const Platform& p, RawHandle root, wview parentPath, wview name) {
  return TreeDeleter(p, root, true).Run(parentPath, name);
}

bool RegRemoveValue(const Platform& p, RawHandle root, wview key, wview name) {
  return RemoveValue(p, root, key, name, false, ResetToAdministratorsKeepingFlag);
}

bool RegRemoveValue64(const Platform& p, RawHandle root, wview key, wview name) {
  return RemoveValue(p, root, key, name, true, OpenToAdministratorsOnKey);
}

wstr RegDeleteClsid(const Platform& p, RawHandle root, wview clsid) {
  // Without a "{" the whole text is the key name (and, with "SOFTWARE" in
  // it, the parent is empty).
  const size_t brace = clsid.find(u'{');
  const wstr name(brace == wview::npos ? clsid : clsid.substr(brace));
  wstr parent;
  if (clsid.find(u"SOFTWARE") != wview::npos)
    parent = brace == wview::npos ? wstr() : wstr(clsid.substr(0, brace));
  else
    parent = kClsidParent;
  {
    Opened h = OpenTakingControl(p, root, parent + name, regsam::kAllAccess, false, ResetToAdministrators,
                                 regsam::kAllAccess);
    if (!h.ok()) return u"NotFound";
  }
  return RegDeleteKeyTree(p, root, parent, name) ? u"Found:True" : u"Found:False";
}

wstr RegDeleteClsid64(const Platform& p, RawHandle root, wview clsid) {
  const wstr parent = kClsidParent;
  {
    Opened h = Open(p, root, parent + wstr(clsid), regsam::kAllAccess, true);
    if (!h.ok()) return u"NotFound";
  }
  return RegDeleteKeyTree64(p, root, parent, clsid) ? u"Found:True" : u"Found:False";
}

// ---- Copying -----------------------------------------------------------------------------

void RegCopyKey(const Platform& p, RawHandle root, wview sourcePath, wview destinationPath, bool use64,
                bool deleteSource) {
  const wstr source = StripOneBackslash(sourcePath);
  const wstr destination = StripOneBackslash(destinationPath);
  // A destination inside the source would grow while it is copied.
  if (IsInside(destination, source)) return;
  bool complete = false;
  {
    if (!Open(p, root, source, regsam::kRead, use64).ok()) return;
    if (Open(p, root, destination, regsam::kRead, use64).ok()) return;
    Opened from = Open(p, root, source, regsam::kAllAccess, use64);
    if (!from.ok()) return;
    Opened to = Create(p, root, destination, regsam::kAllAccess, use64);
    if (!to.ok()) return;
    complete = CopyTree(p, from.key.get(), to.key.get(), use64);
  }
  // Only a complete copy lets the source go: nothing is lost on a rename.
  if (!deleteSource || !complete) return;
  const size_t slash = source.find_last_of(u'\\');
  const wstr parent = slash == wstr::npos ? wstr() : source.substr(0, slash);
  const wstr name = slash == wstr::npos ? source : source.substr(slash + 1);
  // The source goes in the view it was copied from.
  if (use64)
    (void)RegDeleteKeyTree64(p, root, parent, name);
  else
    (void)RegDeleteKeyTree(p, root, parent, name);
}

// ---- Byte lists ----------------------------------------------------------------------------

std::vector<uint8_t> RegHexToBytes(wview text) {
  std::vector<uint8_t> out;
  size_t i = 0;
  const size_t n = text.size();
  auto skipWhite = [&] {
    while (i < n && IsWhite(text[i])) ++i;
  };
  skipWhite();
  if (i == n) return out;
  for (;;) {
    size_t start = i;
    while (i < n && text[i] != u',' && !IsWhite(text[i])) ++i;
    out.push_back(HexByte(text.substr(start, i - start)));
    skipWhite();
    if (i == n) break;
    if (text[i] == u',') {
      ++i;
      skipWhite();
      // A comma with nothing after it stands before an empty item.
      if (i == n || text[i] == u',') ThrowConversion(u"", "hexadecimal byte");
    }
  }
  return out;
}

wstr RegHexToText(wview text) {
  const bool wide = text.find(u"00,00,00") != wview::npos;
  const bool multi = wide ? text.find(u"00,00,00,00,00") != wview::npos : text.find(u"00,00") != wview::npos;

  std::vector<wstr> items = HexItems(TrimLeft(text));
  std::vector<uint8_t> bytes;
  bytes.reserve(items.size());
  for (const wstr& item : items) bytes.push_back(HexByte(item));

  wstr out, current;
  // A string ends: single-string layouts join the strings; multi-string
  // layouts put ";" before every string after the first, and leave out the
  // ended string when nothing or only one 00 follows its terminator.
  auto endString = [&](size_t next) {
    if (!multi) {
      out += current;
    } else {
      if (!out.empty()) out += u';';
      const size_t rest = bytes.size() - next;
      if (!(rest == 0 || (rest == 1 && bytes[next] == 0))) out += current;
    }
    current.clear();
  };
  size_t k = 0;
  while (k < bytes.size()) {
    if (wide) {
      if (k + 1 < bytes.size() && bytes[k] == 0 && bytes[k + 1] == 0) {
        k += 2;
        endString(k);
        continue;
      }
      if (bytes[k] != 0) current.push_back(char16_t(bytes[k]));  // a 00 high byte is skipped
      ++k;
    } else {
      if (bytes[k] == 0) {
        ++k;
        endString(k);
        continue;
      }
      current.push_back(char16_t(bytes[k]));
      ++k;
    }
  }
  out += current;  // a string still open when the list runs out
  return out;
}


uint32_t RegViewBits(bool view64) { return view64 ? regsam::kWow64_64Key : 0; }

RawHandle RegRootOfName(wview name) {
  const wstr up = Upper(name);
  for (RawHandle r = 0x80000000u; r <= 0x80000006u; ++r)
    if (RegRootName(r) == up) return r;
  return 0;
}

}  // namespace zorva
