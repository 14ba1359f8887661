/*
 * Rewrites a path longer than 247 characters into the "\\?\" long form: GetFullPathNameW makes it
 * absolute, and a result beginning "\\" takes the "\\?\UNC\" prefix instead. Shorter paths, ones
 * already in "\\?\" or "\\.\" form, and any path the expansion fails on are returned unchanged.
 */
#include <vector>

#include "platform/win32/win_common.h"

namespace zorva::win32 {
namespace {

constexpr size_t kPlainLimit = 247;

bool StartsWith(wview s, wview prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

wstr LongPathForm(wview path) {
  if (path.size() <= kPlainLimit || StartsWith(path, u"\\\\?\\") || StartsWith(path, u"\\\\.\\")) return wstr(path);
  WArg given(path);
  std::vector<wchar_t> full(path.size() + MAX_PATH);
  DWORD length = ::GetFullPathNameW(given.get(), DWORD(full.size()), full.data(), nullptr);
  if (length >= full.size()) {  // the size it needs, NUL included
    full.resize(length);
    length = ::GetFullPathNameW(given.get(), DWORD(full.size()), full.data(), nullptr);
  }
  if (length == 0 || length >= full.size()) return wstr(path);
  const wstr made = FromW(full.data(), length);
  // "\\server\share\x" becomes "\\?\UNC\server\share\x".
  if (StartsWith(made, u"\\\\")) return u"\\\\?\\UNC\\" + made.substr(2);
  return u"\\\\?\\" + made;
}

}  // namespace zorva::win32
