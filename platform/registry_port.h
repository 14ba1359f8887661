// The registry, at the level of advapi32's Reg* calls.
#pragma once
#include <cstdint>
#include <vector>

#include "base/handle.h"
#include "base/result.h"
#include "base/text.h"

namespace zorva {

// Predefined root keys carry Windows' own handle values, so a root is a key handle.
namespace hkey {
inline constexpr RawHandle kClassesRoot = 0x80000000u;
inline constexpr RawHandle kCurrentUser = 0x80000001u;
inline constexpr RawHandle kLocalMachine = 0x80000002u;
inline constexpr RawHandle kUsers = 0x80000003u;
inline constexpr RawHandle kCurrentConfig = 0x80000005u;
inline bool IsRoot(RawHandle h) { return h >= 0x80000000u && h <= 0x80000006u; }
}  // namespace hkey

namespace regsam {
inline constexpr uint32_t kQueryValue = 0x0001;
inline constexpr uint32_t kSetValue = 0x0002;
inline constexpr uint32_t kCreateSubKey = 0x0004;
inline constexpr uint32_t kEnumerateSubKeys = 0x0008;
inline constexpr uint32_t kWow64_64Key = 0x0100;
inline constexpr uint32_t kWow64_32Key = 0x0200;
inline constexpr uint32_t kDelete = 0x00010000;
inline constexpr uint32_t kReadControl = 0x00020000;
inline constexpr uint32_t kWriteDac = 0x00040000;
inline constexpr uint32_t kWriteOwner = 0x00080000;
inline constexpr uint32_t kRead = 0x00020019;
inline constexpr uint32_t kWrite = 0x00020006;
inline constexpr uint32_t kAllAccess = 0x000F003F;
}  // namespace regsam

namespace regtype {
inline constexpr uint32_t kNone = 0;
inline constexpr uint32_t kSz = 1;
inline constexpr uint32_t kExpandSz = 2;
inline constexpr uint32_t kBinary = 3;
inline constexpr uint32_t kDword = 4;
inline constexpr uint32_t kDwordBigEndian = 5;
inline constexpr uint32_t kLink = 6;
inline constexpr uint32_t kMultiSz = 7;
inline constexpr uint32_t kQword = 11;
}  // namespace regtype

struct RegValue {
  uint32_t type = regtype::kNone;
  std::vector<uint8_t> data;  // raw bytes as stored
};

class RegistryPort {
 public:
  virtual ~RegistryPort() = default;

  // RegOpenKeyExW / RegCreateKeyExW. `parent` is a root or an open key; `sam`
  // carries the access mask and the view flags.
  virtual Result<RawHandle> OpenKey(RawHandle parent, wview subKey, uint32_t sam) = 0;
  virtual Result<RawHandle> CreateKey(RawHandle parent, wview subKey, uint32_t sam) = 0;
  virtual void CloseKey(RawHandle key) = 0;

  virtual Result<RegValue> QueryValue(RawHandle key, wview name) = 0;
  virtual Status SetValue(RawHandle key, wview name, const RegValue& value) = 0;
  virtual Status DeleteValue(RawHandle key, wview name) = 0;
  // RegDeleteKeyExW: removes a key without subkeys. `sam` chooses the view.
  virtual Status DeleteKey(RawHandle parent, wview subKey, uint32_t sam) = 0;

  // RegEnumKeyExW / RegEnumValueW by index; past the end: kNoMoreItems.
  virtual Result<wstr> EnumKey(RawHandle key, uint32_t index) = 0;
  virtual Result<wstr> EnumValue(RawHandle key, uint32_t index) = 0;
};

using KeyHandle = ScopedHandle<RegistryPort, 0, &RegistryPort::CloseKey>;

}  // namespace zorva
