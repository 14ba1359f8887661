/*
 * Maps RegistryPort calls onto the Reg*W functions and passes each LSTATUS through unchanged as
 * the port's error code. ToKey translates port handles on every call, so the five root constants
 * work as parents, and any other value is an HKEY that an earlier OpenKey or CreateKey returned.
 * Reads of unknown size grow their buffer and retry: QueryValue for value data, EnumName for key
 * and value names. RegDeleteKeyExW is resolved once in the constructor and used only when the
 * caller asks for a WOW64 view.
 */
#include <algorithm>
#include <vector>

#include "platform/win32/win32_ports.h"
#include "platform/win32/win_common.h"

namespace zorva::win32 {
namespace {

using RegDeleteKeyExWFn = LONG(WINAPI*)(HKEY, LPCWSTR, REGSAM, DWORD);

// The port's roots carry Windows' own 32-bit values; spelled out so the mapping
// also holds where HKEY constants are sign-extended.
HKEY ToKey(RawHandle h) {
  // Any value that is not one of the five roots is assumed to have come from OpenKey or CreateKey,
  // which cast the HKEY straight into the RawHandle.
  switch (h) {
    case hkey::kClassesRoot: return HKEY_CLASSES_ROOT;
    case hkey::kCurrentUser: return HKEY_CURRENT_USER;
    case hkey::kLocalMachine: return HKEY_LOCAL_MACHINE;
    case hkey::kUsers: return HKEY_USERS;
    case hkey::kCurrentConfig: return HKEY_CURRENT_CONFIG;
    default: return reinterpret_cast<HKEY>(h);
  }
}

// An LSTATUS is already a Win32 error code, so it is carried over as it is, with zero meaning
// success.
Status Ls(LONG status) { return Status(uint32_t(status)); }

// RegEnumKeyExW / RegEnumValueW into a name buffer that grows on ERROR_MORE_DATA.
template <class Call>
Result<wstr> EnumName(DWORD initial, Call call) {
  std::vector<wchar_t> buf(initial);
  for (;;) {
    DWORD len = DWORD(buf.size());
    LONG st = call(buf.data(), &len);
    if (st == ERROR_SUCCESS) return FromW(buf.data(), len);
    // Value names reach 16,383 characters; stop growing well past that.
    if (st != ERROR_MORE_DATA || buf.size() >= 65536) return Result<wstr>::Fail(uint32_t(st));
    buf.resize(buf.size() * 4);
  }
}

}  // namespace

Win32Registry::Win32Registry() {
  // Not imported: RegDeleteKeyExW is missing on XP, where no view needs choosing.
  deleteKeyEx_ = reinterpret_cast<void*>(ProcFrom<RegDeleteKeyExWFn>(::GetModuleHandleW(L"advapi32.dll"), "RegDeleteKeyExW"));
}

Result<RawHandle> Win32Registry::OpenKey(RawHandle parent, wview subKey, uint32_t sam) {
  HKEY k = nullptr;
  LONG st = ::RegOpenKeyExW(ToKey(parent), WArg(subKey).get(), 0, sam, &k);
  if (st != ERROR_SUCCESS) return Result<RawHandle>::Fail(uint32_t(st));
  return reinterpret_cast<RawHandle>(k);
}

Result<RawHandle> Win32Registry::CreateKey(RawHandle parent, wview subKey, uint32_t sam) {
  HKEY k = nullptr;
  LONG st = ::RegCreateKeyExW(ToKey(parent), WArg(subKey).get(), 0, nullptr, REG_OPTION_NON_VOLATILE, sam, nullptr,
                              &k, nullptr);
  if (st != ERROR_SUCCESS) return Result<RawHandle>::Fail(uint32_t(st));
  return reinterpret_cast<RawHandle>(k);
}

void Win32Registry::CloseKey(RawHandle key) {
  // Roots are never closed, so callers may pass a root here like any key they opened.
  if (!hkey::IsRoot(key)) ::RegCloseKey(ToKey(key));
}

Result<RegValue> Win32Registry::QueryValue(RawHandle key, wview name) {
  WArg n(name);
  RegValue v;
  DWORD type = 0, size = 0;
  // This first call only measures. If the value is missing, its error skips the loop and is
  // returned.
  LONG st = ::RegQueryValueExW(ToKey(key), n.get(), nullptr, &type, nullptr, &size);
  // The value may grow between the size query and the read: ask again then.
  for (int tries = 0; st == ERROR_SUCCESS || st == ERROR_MORE_DATA; ++tries) {
    v.data.resize(size);
    DWORD got = size;
    // An empty vector passes a null data pointer, which makes the call a pure size query for a
    // zero-length value.
    st = ::RegQueryValueExW(ToKey(key), n.get(), nullptr, &type, v.data.empty() ? nullptr : v.data.data(), &got);
    if (st == ERROR_SUCCESS) {
      v.data.resize(got);
      v.type = type;
      return v;
    }
    // The loop gives up after ten reads past the first measurement.
    if (tries > 8) break;
    // After ERROR_MORE_DATA, got holds the size now needed. Doubling plus 16 ensures growth even
    // when got is no larger; for example, a size of 100 with got 120 becomes 216.
    size = std::max<DWORD>(got, size * 2 + 16);
  }
  return Result<RegValue>::Fail(uint32_t(st));
}

Status Win32Registry::SetValue(RawHandle key, wview name, const RegValue& value) {
  return Ls(::RegSetValueExW(ToKey(key), WArg(name).get(), 0, value.type,
                             value.data.empty() ? nullptr : value.data.data(), DWORD(value.data.size())));
}

Status Win32Registry::DeleteValue(RawHandle key, wview name) {
  return Ls(::RegDeleteValueW(ToKey(key), WArg(name).get()));
}

Status Win32Registry::DeleteKey(RawHandle parent, wview subKey, uint32_t sam) {
  WArg sub(subKey);
  // Only the two WOW64 view bits are kept from sam; any other access bits do not matter to a
  // delete.
  const uint32_t view = sam & (regsam::kWow64_64Key | regsam::kWow64_32Key);
  // Without a view bit, or without the export, plain RegDeleteKeyW deletes in the process's own
  // view.
  if (deleteKeyEx_ && view)
    return Ls(reinterpret_cast<RegDeleteKeyExWFn>(deleteKeyEx_)(ToKey(parent), sub.get(), view, 0));
  return Ls(::RegDeleteKeyW(ToKey(parent), sub.get()));
}

Result<wstr> Win32Registry::EnumKey(RawHandle key, uint32_t index) {
  // The index counts up from zero; the ERROR_NO_MORE_ITEMS that ends enumeration comes back as the
  // failure code.
  return EnumName(256, [&](wchar_t* buf, DWORD* len) {
    return ::RegEnumKeyExW(ToKey(key), index, buf, len, nullptr, nullptr, nullptr, nullptr);
  });
}

Result<wstr> Win32Registry::EnumValue(RawHandle key, uint32_t index) {
  return EnumName(256, [&](wchar_t* buf, DWORD* len) {
    return ::RegEnumValueW(ToKey(key), index, buf, len, nullptr, nullptr, nullptr, nullptr);
  });
}

}  // namespace zorva::win32
