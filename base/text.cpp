#include "base/text.h"

#include <algorithm>

#include "unicode_tables.h"

namespace zorva {

namespace {

constexpr char16_t kReplacement = 0xFFFD;

bool IsHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Reads one code point at s[i] and advances i; a lone surrogate comes back as is.
char32_t NextCodePoint(wview s, size_t& i) {
  char32_t c = s[i++];
  if (IsHighSurrogate(c) && i < s.size() && IsLowSurrogate(s[i])) {
    c = 0x10000 + ((c - 0xD800) << 10) + (s[i++] - 0xDC00);
  }
  return c;
}

void AppendCodePoint(wstr& out, char32_t c) {
  if (c < 0x10000) {
    out.push_back(static_cast<char16_t>(c));
  } else {
    c -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
  }
}

// The run holding c, or nullptr.
const unicode::CaseRun* FindRun(const unicode::CaseRun* runs, size_t count, char32_t c) {
  const unicode::CaseRun* end = runs + count;
  // First run whose `last` is not below c; c is in it only if it starts at or before c.
  const unicode::CaseRun* r = std::lower_bound(
      runs, end, c, [](const unicode::CaseRun& run, char32_t v) { return run.last < v; });
  if (r == end || r->first > c) return nullptr;
  return r;
}

// Appends the full upper-case form of one code point.
void AppendUpper(wstr& out, char32_t c) {
  const unicode::CaseRun* r = FindRun(unicode::kUpperRuns, unicode::kUpperRunsCount, c);
  if (r == nullptr) {
    AppendCodePoint(out, c);
  } else if (r->stride == 0) {
    const unicode::Expansion& e = unicode::kUpperExpansions[r->delta + (c - r->first)];
    out.append(unicode::kExpansionUnits + e.offset, e.length);
  } else if ((c - r->first) % r->stride == 0) {
    AppendCodePoint(out, static_cast<char32_t>(static_cast<int32_t>(c) + r->delta));
  } else {
    AppendCodePoint(out, c);
  }
}

char32_t LowerCodePoint(char32_t c) {
  const unicode::CaseRun* r = FindRun(unicode::kLowerRuns, unicode::kLowerRunsCount, c);
  if (r == nullptr || (c - r->first) % r->stride != 0) return c;
  return static_cast<char32_t>(static_cast<int32_t>(c) + r->delta);
}

// ASCII prefix of s mapped by `ascii` straight into a sized buffer (the common
// case for script lines: no growth checks per char); the rest, if any, goes
// through `slow` code point by code point.
template <typename AsciiMap, typename Slow>
wstr MapCase(wview s, AsciiMap ascii, Slow slow) {
  wstr out;
  out.resize(s.size());
  char16_t* p = out.data();
  size_t i = 0;
  for (; i < s.size(); ++i) {
    char16_t c = s[i];
    if (c >= 0x80) break;
    p[i] = ascii(c);
  }
  if (i == s.size()) return out;
  out.resize(i);
  while (i < s.size()) {
    char16_t c = s[i];
    if (c < 0x80) {
      out.push_back(ascii(c));
      ++i;
    } else {
      slow(out, NextCodePoint(s, i));
    }
  }
  return out;
}

char16_t AsciiUpper(char16_t c) { return (c >= u'a' && c <= u'z') ? c - 32 : c; }
char16_t AsciiLower(char16_t c) { return (c >= u'A' && c <= u'Z') ? c + 32 : c; }

bool IsAscii(wview s) {
  for (char16_t c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

}  // namespace

bool IsWhite(char16_t c) {
  if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
  if (c < 0x85) return false;
  switch (c) {
    case 0x0085: case 0x00A0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

wstr TrimLeft(wview s) {
  size_t b = 0;
  while (b < s.size() && IsWhite(s[b])) ++b;
  return wstr(s.substr(b));
}

wstr TrimRight(wview s) {
  size_t e = s.size();
  while (e > 0 && IsWhite(s[e - 1])) --e;
  return wstr(s.substr(0, e));
}

wstr Trim(wview s) {
  size_t b = 0, e = s.size();
  while (b < e && IsWhite(s[b])) ++b;
  while (e > b && IsWhite(s[e - 1])) --e;
  return wstr(s.substr(b, e - b));
}

wstr Upper(wview s) { return MapCase(s, AsciiUpper, AppendUpper); }

wstr Lower(wview s) {
  return MapCase(s, AsciiLower, [](wstr& out, char32_t c) { AppendCodePoint(out, LowerCodePoint(c)); });
}

bool EqualsCI(wview a, wview b) {
  // Pure ASCII needs no table and no copy. Anything else goes through Upper():
  // non-ASCII text may still equal ASCII ("\u017F" and "s", "\u00DF" and "ss").
  if (IsAscii(a) && IsAscii(b)) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
    }
    return true;
  }
  return Upper(a) == Upper(b);
}

bool ContainsCI(wview hay, wview needle) {
  if (needle.empty()) return true;
  return Upper(hay).find(Upper(needle)) != wstr::npos;
}

bool StartsWith(wview s, wview prefix) { return s.starts_with(prefix); }
bool EndsWith(wview s, wview suffix) { return s.ends_with(suffix); }

wstr FromUtf8(std::string_view s) {
  // Ill-formed input follows Unicode's recommended "maximal subpart" practice
  // (as ICU and browsers do): each maximal prefix of a valid sequence becomes
  // one U+FFFD, so one bad byte never swallows the good text after it.
  wstr out;
  out.reserve(s.size());
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    }
    int extra;
    char32_t cp;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
      extra = 1;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      extra = 2;
      cp = b & 0x0F;
      if (b == 0xE0) lo = 0xA0;       // overlong
      else if (b == 0xED) hi = 0x9F;  // surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
      extra = 3;
      cp = b & 0x07;
      if (b == 0xF0) lo = 0x90;       // overlong
      else if (b == 0xF4) hi = 0x8F;  // beyond U+10FFFF
    } else {
      out.push_back(kReplacement);  // continuation byte or never-valid lead
      ++i;
      continue;
    }
    ++i;
    bool ok = true;
    for (int k = 0; k < extra; ++k) {
      if (i >= n) {
        ok = false;
        break;
      }
      unsigned char t = static_cast<unsigned char>(s[i]);
      if (t < (k == 0 ? lo : 0x80) || t > (k == 0 ? hi : 0xBF)) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (t & 0x3F);
      ++i;
    }
    if (ok) {
      AppendCodePoint(out, cp);
    } else {
      out.push_back(kReplacement);  // the offending byte starts the next round
    }
  }
  return out;
}

std::string ToUtf8(wview s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    char32_t c = NextCodePoint(s, i);
    if (c >= 0xD800 && c <= 0xDFFF) c = kReplacement;  // lone surrogate
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

wstr FromCp1252(std::string_view s) {
  // 0x80..0x9F; the rest of the page is Latin-1. 0x81, 0x8D, 0x8F, 0x90 and
  // 0x9D are unassigned and stay the C1 control of the same value.
  static constexpr char16_t kHigh[32] = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
      0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
  };
  wstr out;
  out.resize(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    out[i] = (b >= 0x80 && b < 0xA0) ? kHigh[b - 0x80] : b;
  }
  return out;
}

wstr DecodeTextFile(const std::vector<uint8_t>& bytes, AnsiDecoder ansi) {
  const size_t n = bytes.size();
  auto utf16 = [&](size_t start, bool little) {
    wstr out;
    out.reserve((n - start) / 2);
    for (size_t i = start; i + 1 < n; i += 2) {  // an odd last byte is dropped
      out.push_back(little ? static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8))
                           : static_cast<char16_t>((bytes[i] << 8) | bytes[i + 1]));
    }
    return out;
  };
  if (n >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) return utf16(2, true);
  if (n >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) return utf16(2, false);
  std::string_view raw(reinterpret_cast<const char*>(bytes.data()), n);
  if (n >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
    return FromUtf8(raw.substr(3));
  }
  return (ansi != nullptr ? ansi : FromCp1252)(raw);
}

std::vector<wstr> SplitLines(wview text) {
  std::vector<wstr> lines;
  ForEachLine(text, [&](wview line) { lines.emplace_back(line); });
  return lines;
}

std::vector<uint8_t> EncodeUtf16LeLines(const std::vector<wstr>& lines) {
  size_t units = 0;
  for (const wstr& l : lines) units += l.size() + 2;
  std::vector<uint8_t> out;
  out.reserve(2 + units * 2);
  out.push_back(0xFF);
  out.push_back(0xFE);
  auto put = [&](char16_t c) {
    out.push_back(static_cast<uint8_t>(c & 0xFF));
    out.push_back(static_cast<uint8_t>(c >> 8));
  };
  for (const wstr& l : lines) {
    for (char16_t c : l) put(c);
    put(u'\r');
    put(u'\n');
  }
  return out;
}

wstr ToW(long long n) {
  // Work on the unsigned magnitude so LLONG_MIN does not overflow.
  unsigned long long m = n < 0 ? 0ULL - static_cast<unsigned long long>(n)
                               : static_cast<unsigned long long>(n);
  char16_t buf[24];
  char16_t* p = buf + sizeof(buf) / sizeof(buf[0]);
  do {
    *--p = static_cast<char16_t>(u'0' + m % 10);
    m /= 10;
  } while (m != 0);
  if (n < 0) *--p = u'-';
  return wstr(p, buf + sizeof(buf) / sizeof(buf[0]) - p);
}

wstr ToW(std::string_view ascii) {
  wstr out;
  out.resize(ascii.size());
  for (size_t i = 0; i < ascii.size(); ++i) out[i] = static_cast<unsigned char>(ascii[i]);
  return out;
}

std::string ToAscii(wview s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    char32_t c = NextCodePoint(s, i);  // a surrogate pair is one '?'
    out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  }
  return out;
}


std::vector<uint8_t> EncodeUtf16Le(wview s) {
  std::vector<uint8_t> b;
  b.reserve(s.size() * 2);
  for (char16_t c : s) {
    b.push_back(uint8_t(c & 0xFF));
    b.push_back(uint8_t(c >> 8));
  }
  return b;
}

int HexDigitValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

}  // namespace zorva
