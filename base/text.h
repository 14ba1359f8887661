// Text in the core is UTF-16, as Windows' W functions take it.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zorva {

using wstr = std::u16string;
using wview = std::u16string_view;

// Literal helper: W("abc") -> u"abc" as wstr.
inline wstr W(const char16_t* s) { return wstr(s); }

// The program's white-space set: U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+3000.
bool IsWhite(char16_t c);
wstr Trim(wview s);
wstr TrimLeft(wview s);
wstr TrimRight(wview s);

// Full Unicode upper-casing (SpecialCasing included, so the result may be longer:
// "ß" -> "SS"). Surrogate pairs are mapped as one code point; a lone surrogate is kept.
wstr Upper(wview s);
// Simple Unicode lower-casing (one code point to one code point).
wstr Lower(wview s);

// Case-insensitive helpers built on Upper().
bool EqualsCI(wview a, wview b);
// Whether needle occurs in hay when both are upper-cased; an empty needle
// always does.
bool ContainsCI(wview hay, wview needle);

bool StartsWith(wview s, wview prefix);
bool EndsWith(wview s, wview suffix);

// UTF-8 <-> UTF-16. Invalid input never throws: each maximal ill-formed
// subsequence of UTF-8 becomes one U+FFFD (Unicode's recommended practice),
// lone surrogates become U+FFFD in UTF-8 output.
wstr FromUtf8(std::string_view s);
std::string ToUtf8(wview s);

// Windows-1252 (the simulated ANSI code page). The five undefined bytes map to
// the C1 control of the same value, as Windows' MultiByteToWideChar does.
wstr FromCp1252(std::string_view s);

// A text file's bytes decoded by its byte-order mark: FF FE UTF-16 LE, FE FF
// UTF-16 BE, EF BB BF UTF-8; without one, `ansi` decodes the bytes (the system
// ANSI code page; nullptr means FromCp1252). An odd trailing byte of UTF-16
// text is dropped.
using AnsiDecoder = wstr (*)(std::string_view);
wstr DecodeTextFile(const std::vector<uint8_t>& bytes, AnsiDecoder ansi);

// Splits text into lines as a Windows multi-line text control does on load:
// CR LF, LF or CR end a line; a final line break adds no empty line.
std::vector<wstr> SplitLines(wview text);
// The same lines handed one by one to `take(wview line)`, without a vector of
// copies on the way.
template <class F>
void ForEachLine(wview text, F&& take) {
  size_t start = 0;
  size_t i = 0;
  while (i < text.size()) {
    const char16_t c = text[i];
    if (c == u'\r' || c == u'\n') {
      take(text.substr(start, i - start));
      ++i;
      if (c == u'\r' && i < text.size() && text[i] == u'\n') ++i;
      start = i;
    } else {
      ++i;
    }
  }
  if (start < text.size()) take(text.substr(start));
}

// UTF-16 LE bytes of a text, without a byte-order mark.
std::vector<uint8_t> EncodeUtf16Le(wview s);
// Lines written as UTF-16 LE with the mark FF FE, every line followed by CR LF.
std::vector<uint8_t> EncodeUtf16LeLines(const std::vector<wstr>& lines);

// Upper-case hexadecimal digits, and the value of one digit of either case
// (-1 for anything else).
inline constexpr char16_t kHexDigits[] = u"0123456789ABCDEF";
int HexDigitValue(char16_t c);

// Decimal number without locale.
wstr ToW(long long n);
wstr ToW(std::string_view ascii);
std::string ToAscii(wview s);  // for diagnostics only: non-ASCII becomes '?'

}  // namespace zorva
