#include "base/wildcard.h"

namespace zorva {
namespace {

// FindFirstFileW hands the pattern to the file system with DOS wildcards:
// "?" becomes DOS_QM, "*" before a "." DOS_STAR, a "." before "?", "*" or the
// end DOS_DOT. Private characters stand for them here.
constexpr char16_t kDosQm = 0xF000, kDosStar = 0xF001, kDosDot = 0xF002;

wstr DosPattern(wview p) {
  wstr out(p);
  for (size_t i = 0; i < out.size(); ++i) {
    const char16_t next = i + 1 < p.size() ? p[i + 1] : u'\0';
    if (p[i] == u'?')
      out[i] = kDosQm;
    else if (p[i] == u'.' && (next == u'?' || next == u'*' || next == u'\0'))
      out[i] = kDosDot;
    else if (p[i] == u'*' && next == u'.')
      out[i] = kDosStar;
  }
  return out;
}

// Both sides upper-cased; the rules of FsRtlIsNameInExpression.
bool MatchFrom(wview p, size_t pi, wview n, size_t ni) {
  if (pi == p.size()) return ni == n.size();
  const char16_t c = p[pi];
  if (c == u'*') {
    for (size_t k = ni; k <= n.size(); ++k)
      if (MatchFrom(p, pi + 1, n, k)) return true;
    return false;
  }
  if (c == kDosStar) {
    // Any run of characters that stops short of the name's last dot.
    const size_t lastDot = n.rfind(u'.');
    const size_t limit = lastDot != wview::npos && lastDot >= ni ? lastDot : n.size();
    for (size_t k = ni; k <= limit; ++k)
      if (MatchFrom(p, pi + 1, n, k)) return true;
    return false;
  }
  if (c == kDosQm) {
    // One character; at a dot or the end of the name, the run of "?" matches nothing.
    if (ni == n.size() || n[ni] == u'.') {
      while (pi < p.size() && p[pi] == kDosQm) ++pi;
      return MatchFrom(p, pi, n, ni);
    }
    return MatchFrom(p, pi + 1, n, ni + 1);
  }
  if (c == kDosDot) {
    // A dot, or nothing past the end of the name.
    if (ni == n.size()) return MatchFrom(p, pi + 1, n, ni);
    return n[ni] == u'.' && MatchFrom(p, pi + 1, n, ni + 1);
  }
  return ni < n.size() && c == n[ni] && MatchFrom(p, pi + 1, n, ni + 1);
}

}  // namespace

bool WildcardMatch(wview pattern, wview name) {
  if (pattern == u"*" || pattern == u"*.*") return true;
  return MatchFrom(DosPattern(Upper(pattern)), 0, Upper(name), 0);
}

}  // namespace zorva
