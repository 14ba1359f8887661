#include "registry/uRegUtils.h"

#include <cstring>

namespace zorva {
namespace {

wstr StripOneBackslash(wview key) {
  if (!key.empty() && key.back() == u'\\') key.remove_suffix(1);
  return wstr(key);
}

Result<RawHandle> Open(const Platform& p, RawHandle root, wview key, uint32_t sam, bool use64) {
  return p.registry.OpenKey(root, key, sam | (use64 ? regsam::kWow64_64Key : 0));
}

std::vector<uint8_t> Utf16Bytes(wview text, bool terminate) {
  std::vector<uint8_t> out;
  out.reserve((text.size() + 1) * 2);
  for (char16_t c : text) {
    out.push_back(static_cast<uint8_t>(c & 0xFF));
    out.push_back(static_cast<uint8_t>(c >> 8));
  }
  if (terminate) {
    out.push_back(0);
    out.push_back(0);
  }
  return out;
}

wstr TextOfBytes(const std::vector<uint8_t>& data) {
  wstr out;
  for (size_t i = 0; i + 1 < data.size(); i += 2) {
    char16_t c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    if (c == 0) break;
    out.push_back(c);
  }
  return out;
}

bool ListKey(const Platform& p, RawHandle root, wview key, std::vector<wstr>& list, bool values,
             bool use64) {
  list.clear();
  auto h = Open(p, root, StripOneBackslash(key), regsam::kRead, use64);
  if (!h) return false;
  KeyHandle k(&p.registry, *h);
  for (uint32_t i = 0;; ++i) {
    auto name = values ? p.registry.EnumValue(k.get(), i) : p.registry.EnumKey(k.get(), i);
    if (!name) break;
    list.push_back(std::move(*name));
  }
  return true;
}

}  // namespace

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

bool RegKeyExists(const Platform& p, RawHandle root, wview key) {
  auto h = Open(p, root, StripOneBackslash(key), regsam::kRead, false);
  if (!h) return false;
  p.registry.CloseKey(*h);
  return true;
}

bool RegKeyExists64(const Platform& p, RawHandle root, wview key) {
  auto h = Open(p, root, StripOneBackslash(key), regsam::kRead, true);
  if (!h) return false;
  p.registry.CloseKey(*h);
  return true;
}

bool RegCreateSubKey(const Platform& p, RawHandle root, wview parentPath, wview name) {
  wstr path = wstr(parentPath) + wstr(name);
  auto h = p.registry.CreateKey(root, path, 0x02000000u /* MAXIMUM_ALLOWED */);
  if (!h) return false;
  p.registry.CloseKey(*h);
  return true;
}

wstr RegReadString(const Platform& p, RawHandle root, wview key, wview name) {
  auto h = Open(p, root, key, regsam::kRead, false);
  if (!h) return u"Reg Error: Key error.";
  KeyHandle k(&p.registry, *h);
  auto v = p.registry.QueryValue(k.get(), name);
  if (!v) return u"Reg Error: Value error.";
  if (v->type != regtype::kSz && v->type != regtype::kExpandSz) return u"Reg Error: Invalid data type.";
  return TextOfBytes(v->data);
}

std::variant<uint32_t, wstr> RegValueToText(const Platform& p, RawHandle root, wview key,
                                            wview name) {
  auto h = Open(p, root, key, regsam::kRead, false);
  if (!h) return wstr(u"Reg Error: Key error.");
  KeyHandle k(&p.registry, *h);
  auto v = p.registry.QueryValue(k.get(), name);
  if (!v) return wstr(u"Reg Error: Value error.");
  if (v->type == regtype::kDword || v->type == regtype::kDwordBigEndian) {
    uint32_t n = 0;
    for (size_t i = 0; i < 4 && i < v->data.size(); ++i) n |= uint32_t(v->data[i]) << (8 * i);
    return n;
  }
  return TextOfBytes(v->data);
}

wstr RegValueExists(const Platform& p, RawHandle root, wview key, wview name) {
  auto h = Open(p, root, key, regsam::kAllAccess, false);
  if (!h) h = Open(p, root, key, regsam::kRead, false);
  if (!h) return u"KeyNotFound";
  KeyHandle k(&p.registry, *h);
  if (name == u"~EmptyValue") {
    for (const char16_t* n : {u" ", u"", u"@"})
      if (p.registry.QueryValue(k.get(), n)) return u"True";
    return u"ValueNotFound";
  }
  return p.registry.QueryValue(k.get(), name) ? u"True" : u"ValueNotFound";
}

namespace {
wstr WriteValue(const Platform& p, RawHandle root, wview key, wview name, const RegValue& value,
                bool use64) {
  if (!RegKeyExists(p, root, key)) {
    auto c = p.registry.CreateKey(root, key, 0x02000000u /* MAXIMUM_ALLOWED */);
    if (c) p.registry.CloseKey(*c);
  }
  auto h = Open(p, root, key, regsam::kAllAccess, use64);
  if (!h) return u"KeyNotFound";
  KeyHandle k(&p.registry, *h);
  return p.registry.SetValue(k.get(), name, value).ok() ? u"Found:True" : u"Found:False";
}
}  // namespace

wstr RegWriteString(const Platform& p, RawHandle root, wview key, wview name, wview text,
                    bool use64) {
  return WriteValue(p, root, key, name, RegValue{regtype::kSz, Utf16Bytes(text, true)}, use64);
}

wstr RegWriteDword(const Platform& p, RawHandle root, wview key, wview name, uint32_t number,
                   bool use64) {
  RegValue v{regtype::kDword, {uint8_t(number), uint8_t(number >> 8), uint8_t(number >> 16),
                               uint8_t(number >> 24)}};
  return WriteValue(p, root, key, name, v, use64);
}

bool RegListSubKeys(const Platform& p, RawHandle root, wview key, std::vector<wstr>& list) {
  return ListKey(p, root, key, list, false, false);
}

bool RegListValueNames(const Platform& p, RawHandle root, wview key, std::vector<wstr>& list) {
  return ListKey(p, root, key, list, true, false);
}

bool RegRemoveValue(const Platform& p, RawHandle root, wview key, wview name) {
  auto h = Open(p, root, key, regsam::kAllAccess, false);
  if (!h) return false;
  KeyHandle k(&p.registry, *h);
  wstr target(name);
  if (name == u"~EmptyValue") target = p.registry.QueryValue(k.get(), u" ") ? u" " : u"";
  if (!p.registry.QueryValue(k.get(), target)) return false;
  return p.registry.DeleteValue(k.get(), target).ok();
}

}  // namespace zorva
