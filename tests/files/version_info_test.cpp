// The company named in a file's version resource.
#include <gtest/gtest.h>

#include "files/uVersionInfo.h"
#include "tests/files/files_world.h"

namespace zorva {
namespace {

using testing::FilesWorld;

// The version fake is keyed by the upper-cased path and holds a translation list plus a table of
// query paths. The company comes from the query path built with the first code in that list, so
// de.dll answers with the first entry even though the second code also has a company name.
TEST(FileCompany, ReadsTheFirstTranslationsCompany) {
  FilesWorld w;
  const wstr kernel = u"C:\\Windows\\System32\\kernel32.dll", german = u"C:\\Windows\\System32\\de.dll";
  w.Put(kernel, "MZ");
  w.Put(german, "MZ");
  auto& v = w.m().version.Files();
  v[Upper(kernel)] = {{0x040904B0}, {{u"\\StringFileInfo\\040904B0\\CompanyName", u"Microsoft Corporation"}}};
  // German first, English second: the first one counts.
  v[Upper(german)] = {{0x040704E4, 0x040904B0},
                      {{u"\\StringFileInfo\\040704E4\\CompanyName", u"Microsoft GmbH"},
                       {u"\\StringFileInfo\\040904B0\\CompanyName", u"Microsoft Corporation"}}};
  EXPECT_EQ(FileCompany(w.form().p, kernel), u"Microsoft Corporation");
  // A trailing backslash after the file name still reaches the same version entry.
  EXPECT_EQ(FileCompany(w.form().p, kernel + u"\\"), u"Microsoft Corporation");
  EXPECT_EQ(FileCompany(w.form().p, german), u"Microsoft GmbH");
}

// Each case has a different reason to fail, and every one must come back as empty text rather than
// as an error.
TEST(FileCompany, EveryFailureGivesTheEmptyText) {
  struct Case {
    const char* name;
    const char16_t* path;
    const char* fault;  // a port call that fails, or nullptr
  };
  const Case cases[] = {
      {"missing path", u"C:\\Windows\\System32\\absent.dll", nullptr},
      {"folder", u"C:\\Windows\\System32", nullptr},
      {"no version resource", u"C:\\Windows\\notepad.exe", nullptr},
      {"no company string", u"C:\\Windows\\System32\\nameless.dll", nullptr},
      {"no translation", u"C:\\Windows\\System32\\untranslated.dll", nullptr},
      {"shell cannot describe it", u"C:\\Windows\\System32\\kernel32.dll", "Files.ShellTypeName"},
      {"resource unreadable", u"C:\\Windows\\System32\\kernel32.dll", "Version.VersionBlock"},
  };
  // A fresh world for each case keeps a fault armed in one case from reaching the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FilesWorld w;
    for (const char16_t* p : {u"C:\\Windows\\System32\\kernel32.dll", u"C:\\Windows\\System32\\nameless.dll",
                              u"C:\\Windows\\System32\\untranslated.dll"})
      w.Put(p, "MZ");
    auto& v = w.m().version.Files();
    v[Upper(u"C:\\Windows\\System32\\kernel32.dll")] = {
        {0x040904B0}, {{u"\\StringFileInfo\\040904B0\\CompanyName", u"Microsoft Corporation"}}};
    // nameless.dll has a translation but no strings. untranslated.dll has the string but an empty
    // translation list, so there is no code to build its query path.
    v[Upper(u"C:\\Windows\\System32\\nameless.dll")] = {{0x040904B0}, {}};
    v[Upper(u"C:\\Windows\\System32\\untranslated.dll")] = {
        {}, {{u"\\StringFileInfo\\040904B0\\CompanyName", u"Microsoft Corporation"}}};
    // kernel32.dll answers normally in the first test, so these two cases show that each named
    // call lies on the path to the company.
    if (c.fault) w.m().faults.Fail(c.fault, err::kAccessDenied);
    EXPECT_EQ(FileCompany(w.form().p, c.path), u"");
  }
}

}  // namespace
}  // namespace zorva
