// The adapter's one conversion of long paths, under Wine: which paths get the
// "\\?\" form, and how that form is made full and tidy first.
#include <gtest/gtest.h>

#include "platform/win32/win_common.h"

namespace zorva::win32 {
namespace {

TEST(LongPathForm, OnlyLongPathsTakeTheExtendedForm) {
  const wstr level(100, u'd');
  const wstr longTail = level + u"\\" + level + u"\\" + level;  // 302 characters
  const struct {
    wstr given, expected;
  } cases[] = {
      {u"C:\\short\\path.txt", u"C:\\short\\path.txt"},
      {u"C:\\" + wstr(244, u'a'), u"C:\\" + wstr(244, u'a')},  // 247: still the plain form
      {u"C:\\" + wstr(245, u'a'), u"\\\\?\\C:\\" + wstr(245, u'a')},
      {u"C:\\" + longTail + u"\\file.dll", u"\\\\?\\C:\\" + longTail + u"\\file.dll"},
      // The prefix turns off Windows' tidying: "/" and ".." are resolved first.
      {u"C:/" + level + u"/" + level + u"/" + level + u"/skip/../file.dll", u"\\\\?\\C:\\" + longTail + u"\\file.dll"},
      {u"C:\\" + longTail + u"\\*", u"\\\\?\\C:\\" + longTail + u"\\*"},
      {u"\\\\server\\share\\" + longTail, u"\\\\?\\UNC\\server\\share\\" + longTail},
      {u"\\\\?\\C:\\" + longTail, u"\\\\?\\C:\\" + longTail},
      {u"\\\\.\\pipe\\" + longTail, u"\\\\.\\pipe\\" + longTail},
  };
  for (const auto& c : cases) EXPECT_EQ(LongPathForm(c.given), c.expected) << ToUtf8(c.given);
}

}  // namespace
}  // namespace zorva::win32
