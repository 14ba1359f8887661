/*
 * Checks the text routines of base/text.h mostly against ICU as an outside reference. The areas
 * covered are the white-space set and trimming, case mapping and case-insensitive matching, UTF-8
 * in both directions, Windows-1252 and byte-order-mark decoding, line splitting and UTF-16LE
 * writing. Small helpers build the inputs: Hex for readable failures, FromCodePoint for UTF-16
 * units and IcuUpper for ICU's result. Several tests walk every code unit or every code point, so
 * an off-by-one range bound fails somewhere. The random tests use fixed seeds, so a failing input
 * comes back on every run.
 */
#include "base/text.h"

#include "base/line_list.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <climits>
#include <random>
#include <set>

namespace zorva {
namespace {

// Readable failure output for UTF-16 strings.
std::string Hex(wview s) {
  std::string out;
  char buf[8];
  for (char16_t c : s) {
    snprintf(buf, sizeof buf, "%04X ", static_cast<unsigned>(c));
    out += buf;
  }
  return out;
}

// Values below 0x10000 become one unit, and that includes D800 to DFFF. This lets callers build
// lone surrogates on purpose.
wstr FromCodePoint(char32_t c) {
  if (c < 0x10000) return wstr(1, static_cast<char16_t>(c));
  c -= 0x10000;
  // The 20 bits left after subtracting 0x10000 are split in two. For U+1F600: 0xF600 >> 10 = 0x3D
  // gives D83D, and 0xF600 & 0x3FF = 0x200 gives DE00.
  return wstr{static_cast<char16_t>(0xD800 + (c >> 10)), static_cast<char16_t>(0xDC00 + (c & 0x3FF))};
}

wstr IcuUpper(wview s) {
  UErrorCode err = U_ZERO_ERROR;
  // Full upper-casing can turn one unit into three, as U+0390 does below, so three units per input
  // unit plus slack is enough. A shorter buffer would make ICU report an error, and the EXPECT
  // below would catch it.
  std::u16string out(s.size() * 3 + 8, u'\0');
  int32_t n = u_strToUpper(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                           reinterpret_cast<const UChar*>(s.data()), static_cast<int32_t>(s.size()),
                           "", &err);
  EXPECT_TRUE(U_SUCCESS(err)) << u_errorName(err);
  // Only the n units ICU wrote are kept; the rest of the zero-filled buffer is dropped.
  out.resize(n);
  return out;
}

std::vector<uint8_t> Bytes(std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// ---- white space ----------------------------------------------------------

TEST(TextWhite, ExactlyTheListedSet) {
  const std::set<char16_t> white = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,
                                    0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004,
                                    0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028,
                                    0x2029, 0x202F, 0x3000};
  // Every code unit, so a wrong bound anywhere shows up. U+205F is deliberately
  // absent from our set although Unicode counts it as White_Space.
  for (uint32_t c = 0; c <= 0xFFFF; ++c) {
    // All 65,536 code units are checked both ways: each listed unit must be white, and each
    // unlisted unit must not be.
    EXPECT_EQ(IsWhite(static_cast<char16_t>(c)), white.count(static_cast<char16_t>(c)) == 1)
        << std::hex << c;
  }
  // Look-alikes that must stay text.
  for (char16_t c : {u'\u180E', u'\u200B', u'\uFEFF', u'\u200C', u'\u2060', u'\u0008', u'\u001C'}) {
    EXPECT_FALSE(IsWhite(c)) << std::hex << static_cast<int>(c);
  }
}

TEST(TextWhite, Trim) {
  struct Case {
    const char16_t* in;
    const char16_t* both;
    const char16_t* left;
    const char16_t* right;
  };
  const Case cases[] = {
      {u"", u"", u"", u""},
      {u" \t\r\n", u"", u"", u""},
      {u"abc", u"abc", u"abc", u"abc"},
      {u"  a b  ", u"a b", u"a b  ", u"  a b"},
      {u"\u3000\u00A0x\u2028\u0085", u"x", u"x\u2028\u0085", u"\u3000\u00A0x"},
      {u"\u200Bx\uFEFF", u"\u200Bx\uFEFF", u"\u200Bx\uFEFF", u"\u200Bx\uFEFF"},
      {u"\v\f\u1680\u202Fy z\u2000\u200A", u"y z", u"y z\u2000\u200A", u"\v\f\u1680\u202Fy z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Hex(c.in));
    EXPECT_EQ(Trim(c.in), c.both);
    EXPECT_EQ(TrimLeft(c.in), c.left);
    EXPECT_EQ(TrimRight(c.in), c.right);
  }
}

// ---- case mapping ---------------------------------------------------------

// ICU's full upper-casing in the root locale applies exactly the unconditional
// special mappings, so it must agree with ours on every code point. Both come
// from the same Unicode version on Debian; a mismatch is our fault.
TEST(TextCase, UpperAgreesWithIcuOnEveryCodePoint) {
  int mismatches = 0;
  // At most 20 failures are reported, and then the loop stops early, which bounds the output when
  // a whole table is off.
  for (char32_t c = 0; c <= 0x10FFFF && mismatches < 20; ++c) {
    // The loop also reaches D800 to DFFF as lone units, so Upper must leave a lone surrogate
    // exactly as ICU does.
    wstr s = FromCodePoint(c);
    wstr ours = Upper(s);
    wstr icu = IcuUpper(s);
    if (ours != icu) {
      ++mismatches;
      ADD_FAILURE() << "U+" << std::hex << static_cast<uint32_t>(c) << ": ours " << Hex(ours)
                    << "ICU " << Hex(icu);
    }
  }
}

TEST(TextCase, LowerAgreesWithIcuSimpleMapping) {
  int mismatches = 0;
  for (char32_t c = 0; c <= 0x10FFFF && mismatches < 20; ++c) {
    wstr ours = Lower(FromCodePoint(c));
    // u_tolower maps one code point to one code point. Lower therefore has to match the simple
    // mapping, never the expanding one.
    wstr icu = FromCodePoint(static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))));
    if (ours != icu) {
      ++mismatches;
      ADD_FAILURE() << "U+" << std::hex << static_cast<uint32_t>(c) << ": ours " << Hex(ours)
                    << "ICU " << Hex(icu);
    }
  }
}

// Mixed strings exercise the switch from the ASCII path to the table path and back.
TEST(TextCase, UpperOfRandomMixedTextAgreesWithIcu) {
  std::mt19937 rng(12345);
  // Each pair is an inclusive range; a round picks one of the eight pairs at random, then a code
  // point inside it. The last pair produces lone surrogates in the middle of other text.
  const char32_t pools[][2] = {{0x20, 0x7E},      {0x80, 0x24F},     {0x370, 0x58F},
                               {0x1E00, 0x1FFF},  {0xFB00, 0xFB17},  {0x10400, 0x1044F},
                               {0x1E900, 0x1E943}, {0xD800, 0xDFFF}};  // last: lone surrogates
  for (int round = 0; round < 2000; ++round) {
    wstr s;
    // Lengths run from 0 to 39 picks, so the empty string is tested too.
    int len = static_cast<int>(rng() % 40);
    for (int k = 0; k < len; ++k) {
      const auto& p = pools[rng() % std::size(pools)];
      s += FromCodePoint(p[0] + rng() % (p[1] - p[0] + 1));
    }
    // ASSERT ends the test at the first mismatch, with the failing input in hex.
    ASSERT_EQ(Upper(s), IcuUpper(s)) << Hex(s);
  }
}

TEST(TextCase, ExpansionsAndSurrogates) {
  struct Case {
    const char16_t* in;
    const char16_t* upper;
    const char16_t* lower;
  };
  // Each row holds an input, its expected Upper and its expected Lower. Upper may change the
  // length, as in ß to SS. A surrogate is paired only when a high unit is directly followed by a
  // low one.
  const Case cases[] = {
      {u"stra\u00DFe", u"STRASSE", u"stra\u00DFe"},
      {u"\u0149x", u"\u02BCNX", u"\u0149x"},                        // n preceded by apostrophe
      {u"\uFB03", u"FFI", u"\uFB03"},                               // ligature ffi
      {u"\u0390", u"\u0399\u0308\u0301", u"\u0390"},
      {u"\u0130I", u"\u0130I", u"ii"},  // simple lowering drops the dot of U+0130
      {u"\U00010428\U00010400", u"\U00010400\U00010400", u"\U00010428\U00010428"},
      {u"a\xD800", u"A\xD800", u"a\xD800"},                         // lone high at the end
      {u"\xDC00" u"b", u"\xDC00" u"B", u"\xDC00" u"b"},             // lone low at the start
      {u"\xD801x\xDC28", u"\xD801X\xDC28", u"\xD801x\xDC28"},       // split pair stays split
      {u"\xDBFF\xDFFF", u"\xDBFF\xDFFF", u"\xDBFF\xDFFF"},          // last code point
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Hex(c.in));
    EXPECT_EQ(Upper(c.in), c.upper) << Hex(Upper(c.in));
    EXPECT_EQ(Lower(c.in), c.lower) << Hex(Lower(c.in));
  }
}

TEST(TextCase, CaseInsensitiveCompareAndSearch) {
  struct Case {
    const char16_t* a;
    const char16_t* b;
    bool equal;
    bool contains;  // b in a
  };
  // The equal column is checked in both argument orders. The contains column asks whether b occurs
  // in a, and the empty b is found in every a.
  const Case cases[] = {
      {u"", u"", true, true},
      {u"abc", u"", false, true},
      {u"Hello", u"hELLO", true, true},
      {u"Hello", u"hell", false, true},
      {u"a[z", u"A{Z", false, false},  // '[' and '{' are 32 apart but not letters
      {u"Stra\u00DFe", u"STRASSE", true, true},
      {u"\u017Fun", u"SUN", true, true},  // long s upper-cases to S
      {u"xx\u00E9yy", u"\u00C9Y", false, true},
      {u"\U00010428", u"\U00010400", true, true},
      {u"abc", u"abcd", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Hex(c.a) + "/ " + Hex(c.b));
    EXPECT_EQ(EqualsCI(c.a, c.b), c.equal);
    EXPECT_EQ(EqualsCI(c.b, c.a), c.equal);
    EXPECT_EQ(ContainsCI(c.a, c.b), c.contains);
  }
}

// ---- UTF-8 ----------------------------------------------------------------

TEST(TextUtf8, RoundTripsEveryScalarValueAndMatchesIcu) {
  wstr all;
  // The range D800 to DFFF is skipped, which leaves 0x110000 - 0x800 = 1,112,064 scalar values in
  // one string.
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c < 0xD800 || c > 0xDFFF) all += FromCodePoint(c);
  }
  std::string utf8 = ToUtf8(all);
  UErrorCode err = U_ZERO_ERROR;
  // n receives the length ICU needs, and the buffer is cut to it below.
  std::string icu(utf8.size() + 16, '\0');
  int32_t n = 0;
  u_strToUTF8(icu.data(), static_cast<int32_t>(icu.size()), &n, reinterpret_cast<const UChar*>(all.data()),
              static_cast<int32_t>(all.size()), &err);
  ASSERT_TRUE(U_SUCCESS(err));
  icu.resize(n);
  // EXPECT_TRUE is used instead of EXPECT_EQ, so a failure here does not print two multi-megabyte
  // strings.
  EXPECT_TRUE(utf8 == icu);
  EXPECT_TRUE(FromUtf8(utf8) == all);
}

TEST(TextUtf8, InvalidInput) {
  struct Case {
    std::string in;
    const char16_t* out;
  };
  // Each invalid maximal subpart becomes one U+FFFD. For example, F0 9F 98 cut off by a new lead
  // byte gives one U+FFFD. E0 80 AF gives three, because 80 cannot follow E0.
  const Case cases[] = {
      {"", u""},
      {"a\x80z", u"a\uFFFDz"},                       // stray continuation
      {"\xC0\xAF", u"\uFFFD\uFFFD"},                 // overlong '/'
      {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},        // overlong, 3 bytes
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},        // encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xE2\x82", u"\uFFFD"},                        // truncated at the end
      {"\xE2\x82" "A", u"\uFFFDA"},                   // truncated, text goes on
      {"\xF0\x9F\x98" "\xF0\x9F\x98\x80", u"\uFFFD\U0001F600"},
      {"\xFE\xFF", u"\uFFFD\uFFFD"},
      {"\xC3\xA9\xE2\x82\xAC", u"\u00E9\u20AC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(FromUtf8(c.in), c.out) << Hex(FromUtf8(c.in));
  }
  // A lone or reversed surrogate is written as EF BF BD, the UTF-8 form of U+FFFD.
  EXPECT_EQ(ToUtf8(u"a\xD800" u"b\xDC00"), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
  EXPECT_EQ(ToUtf8(u"\xDC00\xD800"), "\xEF\xBF\xBD\xEF\xBF\xBD");  // reversed pair
}

// Random bytes, biased toward UTF-8 lead and continuation bytes, decoded as
// ICU does with U+FFFD substitution (both follow the maximal-subpart rule).
TEST(TextUtf8, RandomBytesDecodeAsIcu) {
  std::mt19937 rng(777);
  // The listed bytes lie on the borders between ASCII, continuation bytes, valid and invalid lead
  // bytes, and the special second-byte ranges after E0, ED, F0 and F4.
  const uint8_t interesting[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2,
                                 0xDF, 0xE0, 0xE1, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF4, 0xF5, 0xFF};
  for (int round = 0; round < 20000; ++round) {
    std::string s;
    int len = static_cast<int>(rng() % 12);
    for (int k = 0; k < len; ++k) {
      // One byte in four is fully random; the others come from the border list.
      s.push_back(static_cast<char>(rng() % 4 == 0 ? rng() % 256 : interesting[rng() % std::size(interesting)]));
    }
    // One input byte yields at most one UTF-16 unit, so the input size plus slack is enough room.
    std::u16string icu(s.size() + 4, u'\0');
    int32_t n = 0;
    UErrorCode err = U_ZERO_ERROR;
    u_strFromUTF8WithSub(reinterpret_cast<UChar*>(icu.data()), static_cast<int32_t>(icu.size()), &n, s.data(),
                         static_cast<int32_t>(s.size()), 0xFFFD, nullptr, &err);
    ASSERT_TRUE(U_SUCCESS(err));
    icu.resize(n);
    ASSERT_EQ(FromUtf8(s), icu) << Hex(ToW(s));
  }
}

// ---- code page and text files ---------------------------------------------

TEST(TextFile, Cp1252MatchesIcuAndKeepsUndefinedBytesAsC1) {
  UErrorCode err = U_ZERO_ERROR;
  UConverter* cnv = ucnv_open("windows-1252", &err);
  ASSERT_TRUE(U_SUCCESS(err)) << u_errorName(err);
  for (int b = 0; b < 256; ++b) {
    std::string byte(1, static_cast<char>(b));
    wstr ours = FromCp1252(byte);
    ASSERT_EQ(ours.size(), 1u);
    // These five bytes are undefined in code page 1252. Ours keeps the byte value as the code
    // unit, so 0x81 becomes U+0081, and ICU is not consulted for them.
    if (b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D) {
      EXPECT_EQ(ours[0], b);
      continue;
    }
    UChar u[4];
    err = U_ZERO_ERROR;
    // One byte must give exactly one UTF-16 unit, and that unit must equal ours.
    int32_t n = ucnv_toUChars(cnv, u, 4, byte.data(), 1, &err);
    ASSERT_TRUE(U_SUCCESS(err));
    ASSERT_EQ(n, 1);
    EXPECT_EQ(ours[0], u[0]) << std::hex << b;
  }
  ucnv_close(cnv);
  EXPECT_EQ(FromCp1252("\x80\x81" "a\xFF"), u"\u20AC\u0081a\u00FF");
}

// The prefix shows in the result whether the caller's decoder was used.
wstr MarkAnsi(std::string_view s) { return u"ansi:" + ToW(s); }

TEST(TextFile, DecodeByByteOrderMark) {
  struct Case {
    const char* name;
    std::string bytes;
    AnsiDecoder ansi;
    const char16_t* out;
  };
  // A mark picks the decoding and is dropped from the result. A trailing odd byte of UTF-16 is
  // dropped. Only a complete EF BB BF counts as a UTF-8 mark. Without a mark the given decoder
  // runs, and Windows-1252 is used when the decoder is null.
  const Case cases[] = {
      {"empty", "", FromCp1252, u""},
      {"utf16le", std::string("\xFF\xFE" "A\0\xAC\x20", 6), FromCp1252, u"A\u20AC"},
      {"utf16be", std::string("\xFE\xFF\0A\x20\xAC", 6), FromCp1252, u"A\u20AC"},
      {"utf8", "\xEF\xBB\xBF" "A\xE2\x82\xAC", FromCp1252, u"A\u20AC"},
      {"le odd byte", std::string("\xFF\xFE" "A\0B", 5), FromCp1252, u"A"},
      {"be odd byte", std::string("\xFE\xFF\0A\0", 5), FromCp1252, u"A"},
      {"le mark only", "\xFF\xFE", FromCp1252, u""},
      {"be mark only", "\xFE\xFF", FromCp1252, u""},
      {"utf8 mark only", "\xEF\xBB\xBF", FromCp1252, u""},
      {"le mark and one byte", "\xFF\xFE" "A", FromCp1252, u""},
      {"no mark", "A\x80\x81", FromCp1252, u"A\u20AC\u0081"},
      {"partial utf8 mark", "\xEF\xBB" "x", FromCp1252, u"\u00EF\u00BBx"},
      {"no mark, own decoder", "A\x80", MarkAnsi, u"ansi:A\u0080"},
      {"no mark, no decoder", "A\x80", nullptr, u"A\u20AC"},
      {"mark wins over decoder", "\xEF\xBB\xBF" "A", MarkAnsi, u"A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wstr got = DecodeTextFile(Bytes(c.bytes), c.ansi);
    EXPECT_EQ(got, c.out) << Hex(got);
  }
}

TEST(TextFile, SplitLines) {
  struct Case {
    const char16_t* in;
    std::vector<wstr> lines;
  };
  // CR, LF and CRLF each end a line. A final line without a break is kept, and a break at the end
  // adds no empty line.
  const Case cases[] = {
      {u"", {}},
      {u"\r\n", {u""}},
      {u"\n", {u""}},
      {u"a", {u"a"}},
      {u"a\r\n", {u"a"}},
      {u"a\r\nb", {u"a", u"b"}},
      {u"a\nb\rc\r\nd", {u"a", u"b", u"c", u"d"}},
      {u"a\n\nb\n", {u"a", u"", u"b"}},
      {u"a\r\n\r\n", {u"a", u""}},
      {u"a\n\r", {u"a", u""}},  // LF CR is two breaks, not one
      {u"\r\r\n", {u"", u""}},
      {u"  x \u2028y", {u"  x \u2028y"}},  // only CR and LF break lines
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Hex(c.in));
    EXPECT_EQ(SplitLines(c.in), c.lines);
    // The model takes the same lines straight from the text, as a new generation.
    LineList model;
    // Popping a line first makes Popped nonzero, so the check below shows that SetText resets it.
    model.SetLines({u"old", u"older"});
    model.PopFront();
    const uint64_t generation = model.Generation();
    model.SetText(c.in);
    EXPECT_EQ(model.Lines(), c.lines);
    EXPECT_NE(model.Generation(), generation);
    EXPECT_EQ(model.Popped(), 0u);
  }
}

TEST(TextFile, EncodeUtf16LeLines) {
  // Every encoding starts with FF FE, and each line is followed by CR LF as 0D 00 0A 00. U+1F600
  // is written as its pair D83D DE00, low byte first.
  EXPECT_EQ(EncodeUtf16LeLines({}), (std::vector<uint8_t>{0xFF, 0xFE}));
  EXPECT_EQ(EncodeUtf16LeLines({u""}), (std::vector<uint8_t>{0xFF, 0xFE, 0x0D, 0x00, 0x0A, 0x00}));
  EXPECT_EQ(EncodeUtf16LeLines({u"A\u20AC", u"\U0001F600"}),
            (std::vector<uint8_t>{0xFF, 0xFE, 0x41, 0x00, 0xAC, 0x20, 0x0D, 0x00, 0x0A, 0x00, 0x3D, 0xD8,
                                  0x00, 0xDE, 0x0D, 0x00, 0x0A, 0x00}));
  // What we write reads back as the same lines.
  const std::vector<wstr> lines = {u"first", u"", u"\u00DF\xD800", u"last"};
  // The lone D800 survives the write and the read, because the UTF-16 path carries units as they
  // are.
  EXPECT_EQ(SplitLines(DecodeTextFile(EncodeUtf16LeLines(lines), FromCp1252)), lines);
}

// ---- numbers and diagnostics ----------------------------------------------

TEST(TextMisc, NumbersAndAscii) {
  EXPECT_EQ(ToW(0LL), u"0");
  EXPECT_EQ(ToW(-7LL), u"-7");
  EXPECT_EQ(ToW(1234567890LL), u"1234567890");
  EXPECT_EQ(ToW(LLONG_MAX), u"9223372036854775807");
  // This is the one value whose negation does not fit in long long.
  EXPECT_EQ(ToW(LLONG_MIN), u"-9223372036854775808");
  EXPECT_EQ(ToW(std::string_view("ab 1")), u"ab 1");
  // Each non-ASCII character becomes a single '?'. That covers é, the emoji as one whole pair, and
  // the lone surrogate.
  EXPECT_EQ(ToAscii(u"a\u00E9\U0001F600z\xD800"), "a??z?");
  // StartsWith compares case-sensitively, and an empty prefix always matches.
  EXPECT_TRUE(StartsWith(u"abc", u"ab") && !StartsWith(u"abc", u"AB") && StartsWith(u"abc", u""));
  EXPECT_TRUE(EndsWith(u"abc", u"bc") && !EndsWith(u"bc", u"abc"));
}

}  // namespace
}  // namespace zorva
