// Version resources of executable files (version.dll).
#pragma once
#include <cstdint>
#include <vector>

#include "base/result.h"
#include "base/text.h"

namespace zorva {

class VersionPort {
 public:
  virtual ~VersionPort() = default;
  // GetFileVersionInfoSizeW + GetFileVersionInfoW: the raw resource block.
  virtual Result<std::vector<uint8_t>> VersionBlock(wview path) = 0;
  // VerQueryValueW on a block: "\\VarFileInfo\\Translation" gives the language
  // and code page pairs, each packed as language << 16 | code page (so "%08X"
  // names its table); "\\StringFileInfo\\040904B0\\CompanyName" a text.
  virtual Result<std::vector<uint32_t>> Translations(const std::vector<uint8_t>& block) = 0;
  virtual Result<wstr> StringValue(const std::vector<uint8_t>& block, wview subBlock) = 0;
  // VerQueryValueW "\\": the fixed file version, dwFileVersionMS << 32 | dwFileVersionLS.
  virtual Result<uint64_t> FixedFileVersion(const std::vector<uint8_t>& block) = 0;
};

}  // namespace zorva
