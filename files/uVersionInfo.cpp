#include "files/uVersionInfo.h"

namespace zorva {
namespace {

// "%.4x": four lower-case hexadecimal digits.
wstr Hex4(uint32_t v) {
  static const char16_t digits[] = u"0123456789abcdef";
  wstr s(4, u'0');
  for (int i = 3; i >= 0; --i, v >>= 4) s[size_t(i)] = digits[v & 0xF];
  return s;
}

}  // namespace

wstr FileCompany(const Platform& platform, wview path) {
  try {
    wstr p(path);
    if (!p.empty() && p.back() == u'\\') p.pop_back();
    FindData found;
    auto h = platform.files.FindFirst(p, found);
    if (!h) return {};
    platform.files.FindClose(*h);
    if (found.attributes & fattr::kDirectory) return {};
    // The shell must be able to describe the file; what it says is not used.
    if (!platform.files.ShellTypeName(p)) return {};
    auto block = platform.version.VersionBlock(p);
    if (!block || block->empty()) return {};
    auto translations = platform.version.Translations(*block);
    if (!translations || translations->empty()) return {};
    // The port packs each pair as language << 16 | code page.
    const uint32_t first = translations->front();
    const wstr sub = u"\\StringFileInfo\\" + Hex4(first >> 16) + Hex4(first & 0xFFFF) + u"\\CompanyName";
    auto company = platform.version.StringValue(*block, sub);
    if (!company) return {};
    // The value ends at its first NUL.
    wstr value = std::move(*company);
    if (size_t nul = value.find(u'\0'); nul != wstr::npos) value.resize(nul);
    return value;
  } catch (...) {
    return {};
  }
}

}  // namespace zorva
