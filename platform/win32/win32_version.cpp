#include "platform/win32/win32_ports.h"
#include "platform/win32/win_common.h"

namespace zorva::win32 {
namespace {

// VerQueryValueW wants a writable block; a found item points into it.
bool Query(std::vector<uint8_t>& block, wview subBlock, void** item, UINT* len) {
  *item = nullptr;
  *len = 0;
  return block.size() >= 4 && ::VerQueryValueW(block.data(), WArg(subBlock).get(), item, len) && *item;
}

// VerQueryValueW rarely sets an error: a missing item is "resource type not found".
uint32_t QueryError() {
  DWORD e = ::GetLastError();
  return e ? e : ERROR_RESOURCE_TYPE_NOT_FOUND;
}

}  // namespace

Result<std::vector<uint8_t>> Win32Version::VersionBlock(wview path) {
  using R = Result<std::vector<uint8_t>>;
  WArg p(path);
  DWORD ignored = 0;
  DWORD size = ::GetFileVersionInfoSizeW(p.get(), &ignored);
  if (size == 0) return R::Fail(LastError());
  std::vector<uint8_t> block(size);
  if (!::GetFileVersionInfoW(p.get(), 0, size, block.data())) return R::Fail(LastError());
  return block;
}

Result<std::vector<uint32_t>> Win32Version::Translations(const std::vector<uint8_t>& block) {
  std::vector<uint8_t> copy(block);
  void* item;
  UINT len;
  ::SetLastError(0);
  if (!Query(copy, u"\\VarFileInfo\\Translation", &item, &len))
    return Result<std::vector<uint32_t>>::Fail(QueryError());
  // The resource holds WORD language, WORD code page; the port packs each pair as
  // language << 16 | code page, so that "%08X" names its string table.
  std::vector<uint32_t> pairs(len / 4);
  const auto* words = static_cast<const WORD*>(item);
  for (size_t i = 0; i < pairs.size(); ++i) pairs[i] = (uint32_t(words[2 * i]) << 16) | words[2 * i + 1];
  return pairs;
}

Result<wstr> Win32Version::StringValue(const std::vector<uint8_t>& block, wview subBlock) {
  std::vector<uint8_t> copy(block);
  void* item;
  UINT len;
  ::SetLastError(0);
  if (!Query(copy, subBlock, &item, &len)) return Result<wstr>::Fail(QueryError());
  // The length counts characters, with or without the closing NUL depending on the writer.
  wstr text = FromW(static_cast<const wchar_t*>(item), len);
  while (!text.empty() && text.back() == u'\0') text.pop_back();
  return text;
}

}  // namespace zorva::win32
