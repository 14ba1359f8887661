// The layer against a peer: the same hex(2), hex(7) and hex lines imported
// with the platform's own `regedit /s` and written by the layer the way a
// :Reg edit line writes them (hex: RegWriteBinary; hex(2) and hex(7):
// RegHexToText, then RegWriteTyped as REG_EXPAND_SZ or REG_MULTI_SZ), then
// both read back with RegQueryValueExW. On the simulation, which has no
// regedit, only the layer's column is checked.
//
// Where the two disagree the table says so and why. The layer decodes a byte
// list into text by its own rules and stores that text again, while regedit
// stores the bytes it reads (after widening them in a REGEDIT4 file):
// - the layer picks the layout (wide or 8-bit, single or multi) from the
//   bytes themselves, regedit from the file's header line;
// - the layer turns every non-zero byte into one character, so a wide
//   character above U+00FF does not survive;
// - in an 8-bit multi-string the layer leaves out a last string that only
//   its closing 00 follows.
#include <string>

#include "tests/registry_wine/layer_fixture.h"

namespace zorva::layer {
namespace {

enum class Format { V5, V4 };  // "Windows Registry Editor Version 5.00" (UTF-16) or REGEDIT4 (ANSI)

struct Line {
  const char* name;
  Format format;
  const char* type;     // "hex", "hex(2)" or "hex(7)"
  const char* list;     // as it stands after the colon
  uint32_t storedType;  // both store this type
  const char* regedit;  // the bytes regedit stores
  const char* layer;    // the bytes the layer stores
};

const Line kLines[] = {
    // The forms regedit itself exports: both agree.
    {"expand", Format::V5, "hex(2)", "25,00,53,00,79,00,73,00,00,00", regtype::kExpandSz,
     "25,00,53,00,79,00,73,00,00,00", "25,00,53,00,79,00,73,00,00,00"},
    {"expand-latin1", Format::V5, "hex(2)", "e9,00,00,00", regtype::kExpandSz, "e9,00,00,00", "e9,00,00,00"},
    {"multi", Format::V5, "hex(7)", "61,00,00,00,62,00,00,00,00,00", regtype::kMultiSz,
     "61,00,00,00,62,00,00,00,00,00", "61,00,00,00,62,00,00,00,00,00"},
    {"multi-one", Format::V5, "hex(7)", "61,00,00,00,00,00", regtype::kMultiSz, "61,00,00,00,00,00",
     "61,00,00,00,00,00"},
    {"multi-empty-inside", Format::V5, "hex(7)", "61,00,00,00,00,00,62,00,00,00,00,00", regtype::kMultiSz,
     "61,00,00,00,00,00,62,00,00,00,00,00", "61,00,00,00,00,00,62,00,00,00,00,00"},
    {"binary", Format::V5, "hex", "01,ab,ff,00,7f", regtype::kBinary, "01,ab,ff,00,7f", "01,ab,ff,00,7f"},
    {"binary-empty", Format::V5, "hex", "", regtype::kBinary, "", ""},
    // REGEDIT4 holds 8-bit string data, which regedit widens: the layer's
    // 8-bit layout gives the same text.
    {"ansi-expand", Format::V4, "hex(2)", "25,53,00", regtype::kExpandSz, "25,00,53,00,00,00", "25,00,53,00,00,00"},
    {"ansi-binary", Format::V4, "hex", "01,ab,ff,00", regtype::kBinary, "01,ab,ff,00", "01,ab,ff,00"},

    // Disagreements.
    // A wide character above U+00FF: the layer reads 3a,04 as two 8-bit
    // characters of a multi-string whose last string it leaves out, and
    // stores an empty text.
    {"expand-cyrillic", Format::V5, "hex(2)", "3a,04,00,00", regtype::kExpandSz, "3a,04,00,00", "00,00"},
    // An 8-bit multi-string a, b: the layer leaves out b, which only its
    // closing 00 follows.
    {"ansi-multi", Format::V4, "hex(7)", "61,00,62,00,00", regtype::kMultiSz, "61,00,00,00,62,00,00,00,00,00",
     "61,00,00,00,00,00"},
    // Wide bytes in a REGEDIT4 file: regedit widens every byte (the 00 high
    // bytes become characters of their own), the layer sees a wide string.
    {"ansi-file-wide-bytes", Format::V4, "hex(2)", "25,00,53,00,00,00", regtype::kExpandSz,
     "25,00,00,00,53,00,00,00,00,00,00,00", "25,00,53,00,00,00"},
};

std::vector<uint8_t> RegFile(Format format, const std::string& key) {
  std::string text = format == Format::V5 ? "Windows Registry Editor Version 5.00\r\n\r\n" : "REGEDIT4\r\n\r\n";
  text += "[HKEY_CURRENT_USER\\" + key + "]\r\n";
  for (const Line& l : kLines)
    if (l.format == format) text += std::string("\"") + l.name + "\"=" + l.type + ":" + l.list + "\r\n";
  text += "\r\n";
  if (format == Format::V4) return {text.begin(), text.end()};
  std::vector<uint8_t> out{0xFF, 0xFE};
  const auto wide = Utf16(ToW(text));
  out.insert(out.end(), wide.begin(), wide.end());
  return out;
}

wstr WriteAsEditLine(const Platform& p, const wstr& key, const Line& l) {
  const wstr name = ToW(std::string_view(l.name));
  const wstr list = ToW(std::string_view(l.list));
  if (std::string_view(l.type) == "hex") return RegWriteBinary(p, HKCU, key, name, list, false);
  const char16_t* typeName = std::string_view(l.type) == "hex(2)" ? u"REG_EXPAND_SZ" : u"REG_MULTI_SZ";
  return RegWriteTyped(p, HKCU, key, name, typeName, RegHexToText(list), false);
}

TEST_F(LayerTest, RegeditAndTheLayerStoreTheSameBytesWhereTheirRulesAgree) {
  const wstr byLayer = K(u"layer"), byRegedit = K(u"regedit");
  for (const Line& l : kLines) EXPECT_NE(WriteAsEditLine(P(), byLayer, l).find(u"True"), wstr::npos) << l.name;

  bool peer = true;
  for (Format f : {Format::V5, Format::V4}) {
    auto code = env->ImportWithRegedit(RegFile(f, ToUtf8(byRegedit)));
    if (!code) {
      peer = false;
      break;
    }
    ASSERT_EQ(*code, 0u) << "regedit /s failed";
  }

  for (const Line& l : kLines) {
    SCOPED_TRACE(l.name);
    const wstr name = ToW(std::string_view(l.name));
    auto mine = Read(HKCU, byLayer, name);
    ASSERT_TRUE(mine);
    EXPECT_EQ(mine->type, l.storedType);
    EXPECT_EQ(Hex(mine->data), l.layer);
    if (!peer) continue;
    auto theirs = Read(HKCU, byRegedit, name);
    ASSERT_TRUE(theirs) << "regedit did not import it";
    EXPECT_EQ(theirs->type, l.storedType);
    EXPECT_EQ(Hex(theirs->data), l.regedit);
    // The table's own claim: the same bytes exactly where it says both agree.
    EXPECT_EQ(Hex(mine->data) == Hex(theirs->data), std::string(l.layer) == l.regedit);
  }
  if (!peer) GTEST_SKIP() << "no regedit on this machine: only the layer's bytes were checked";
}

}  // namespace
}  // namespace zorva::layer
