// The byte-list decoders of the registry layer: pure functions.
#include <gtest/gtest.h>

#include "registry/uRegUtils.h"

namespace zorva {
namespace {

TEST(RegHexToBytes, ReadsItemsSeparatedByCommasAndSpaces) {
  struct Case {
    const char16_t* text;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {u"01,ab,FF", {0x01, 0xAB, 0xFF}},
      {u"01, 2 ,0c", {0x01, 0x02, 0x0C}},
      {u"  de ad\tbe,ef  ", {0xDE, 0xAD, 0xBE, 0xEF}},
      {u"000f", {0x0F}},
      {u"", {}},
      {u"   ", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(RegHexToBytes(c.text), c.bytes) << ToUtf8(c.text);
}

TEST(RegHexToBytes, ABadItemRaisesAConversionError) {
  for (const char16_t* bad : {u"1g", u"100", u"01,,02", u"01,", u",01", u"0x1", u"01;02", u"-1"}) {
    EXPECT_THROW(RegHexToBytes(bad), std::invalid_argument) << ToUtf8(bad);
  }
  try {
    (void)RegHexToBytes(u"01,zz");
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("'zz'"), std::string::npos) << e.what();
  }
}

TEST(RegHexToText, DecodesRegeditStringLists) {
  struct Case {
    const char16_t* text;
    const char16_t* decoded;
  } cases[] = {
      // Wide string (hex(2)): high bytes skipped, 00,00 ends the string.
      {u"25,00,53,00,00,00", u"%S"},
      {u"  25,00,53,00,00,00", u"%S"},
      {u"25,00,53,00,79,00,73,00,00,00", u"%Sys"},
      {u"e9,00,00,00", u"\u00e9"},
      // Wide multi-string (hex(7)): every string followed by ";".
      {u"61,00,00,00,62,00,00,00,00,00", u"a;b;"},
      {u"61,00,00,00,00,00", u"a;"},
      // 8-bit layouts.
      {u"41,42,00", u"AB"},
      {u"41,42", u"AB"},
      {u"41,00,42", u"AB"},
      // The last string is left out when only its closing 00 follows it.
      {u"61,00,62,00,00", u"a;"},
      // A continuation mark ends the list.
      {u"25,00,53,00,00,00,\\", u"%S"},
      {u"", u""},
  };
  for (const auto& c : cases) EXPECT_EQ(RegHexToText(c.text), wstr(c.decoded)) << ToUtf8(c.text);
  EXPECT_THROW(RegHexToText(u"2g,00,00,00"), std::invalid_argument);
}

}  // namespace
}  // namespace zorva
