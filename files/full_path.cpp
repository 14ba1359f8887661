/*
 * Turns a drive path into a normalized "X:\a\b" form and tests whether one such path lies below
 * another. FullPath splits on either separator, keeps each component as a view into the input,
 * then joins them with backslashes. IsInside and IsAtOrInside drop trailing backslashes first,
 * then compare prefixes without regard to letter case.
 */
#include "files/full_path.h"

#include <vector>

namespace zorva {
namespace {

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

bool BadNameChar(char16_t c) {
  return c < 0x20 || c == u'*' || c == u'?' || c == u':' || c == u'"' || c == u'<' || c == u'>' || c == u'|';
}

wview WithoutTrailingSeparator(wview p) {
  while (p.size() > 3 && p.back() == u'\\') p.remove_suffix(1);
  return p;
}

}  // namespace

std::optional<wstr> FullPath(wview path) {
  if (path.size() < 3 || path[1] != u':' || !IsSeparator(path[2])) return std::nullopt;
  const char16_t drive = path[0];
  if (!((drive >= u'A' && drive <= u'Z') || (drive >= u'a' && drive <= u'z'))) return std::nullopt;
  std::vector<wview> parts;
  size_t at = 3;
  // The <= also reads the piece after the last separator: for "C:\a\", "a" ends at 4, then the
  // empty piece at 5 is skipped and at becomes 6, which ends the loop.
  while (at <= path.size()) {
    size_t end = at;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    wview part = path.substr(at, end - at);
    at = end + 1;
    if (part.empty() || part == u".") continue;
    if (part == u"..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    for (char16_t c : part)
      if (BadNameChar(c)) return std::nullopt;
    // Windows drops trailing dots and blanks: "Temp." names Temp.
    while (!part.empty() && (part.back() == u'.' || part.back() == u' ')) part.remove_suffix(1);
    if (part.empty()) return std::nullopt;
    parts.push_back(part);
  }
  wstr full{drive, u':', u'\\'};
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) full += u'\\';
    full += parts[i];
  }
  return full;
}

bool IsInside(wview inner, wview outer) {
  outer = WithoutTrailingSeparator(outer);
  inner = WithoutTrailingSeparator(inner);
  if (outer.empty()) return false;
  // A root ("C:\") ends in its separator already.
  const size_t cut = outer.back() == u'\\' ? outer.size() : outer.size() + 1;
  if (inner.size() <= cut) return false;
  if (outer.back() != u'\\' && inner[outer.size()] != u'\\') return false;
  return EqualsCI(inner.substr(0, outer.size()), outer);
}

bool IsAtOrInside(wview inner, wview outer) {
  return EqualsCI(WithoutTrailingSeparator(inner), WithoutTrailingSeparator(outer)) || IsInside(inner, outer);
}

}  // namespace zorva
