// The ZIP writer, judged by readers that nobody here wrote: Python's zipfile
// (testzip and extraction), Info-ZIP's unzip (-t and extraction) and 7-Zip
// (t and x). Each archive is written on the simulated machine, copied to a
// temporary folder of the host, tested, extracted, and the extracted tree is
// compared byte for byte with the tree that was zipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "backup/zip_writer.h"
#include "platform/sim/sim_machine.h"

namespace zorva {
namespace {

namespace fs = std::filesystem;

constexpr char16_t kFolder[] = u"C:\\_Zorva\\MovedFiles\\12312010_235959";
constexpr char16_t kArchive[] = u"C:\\_Zorva\\MovedFiles\\12312010_235959.zip";

// Relative path ("/" between components, UTF-8) -> bytes; folders end in "/".
using Tree = std::map<std::string, std::string>;

std::vector<uint8_t> Noise(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = uint8_t(rng());
  return v;
}

std::vector<uint8_t> Text(size_t n) {
  std::string s;
  while (s.size() < n) s += "line " + std::to_string(s.size() % 977) + " of a log that repeats itself\r\n";
  s.resize(n);
  return {s.begin(), s.end()};
}

std::string Shell(const std::string& cmd, int* status) {
  std::string out;
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) {
    *status = -1;
    return out;
  }
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  *status = pclose(p);
  return out;
}

std::string Q(const fs::path& p) { return "'" + p.string() + "'"; }

Tree ReadTree(const fs::path& root) {
  Tree t;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    std::string rel = fs::relative(it->path(), root).generic_string();
    if (it->is_directory()) {
      t[rel + "/"] = "";
    } else {
      std::ifstream in(it->path(), std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      t[rel] = ss.str();
    }
  }
  return t;
}

// The differences of two trees, briefly: the paths missing, extra or different.
std::string Diff(const Tree& got, const Tree& want) {
  std::string d;
  for (const auto& [k, v] : want) {
    auto it = got.find(k);
    if (it == got.end()) d += " missing:" + k;
    else if (it->second != v) d += " differs:" + k;
  }
  for (const auto& [k, v] : got)
    if (!want.count(k)) d += " extra:" + k;
  return d;
}

struct ZipCase : ::testing::Test {
  sim::SimMachine m;
  Tree want;  // what the archive must hold
  fs::path tmp;

  void SetUp() override {
    m.files.MakeDirs(kFolder);
    tmp = fs::temp_directory_path() / ("zorva-zip-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(tmp);
    fs::create_directories(tmp);
  }
  void TearDown() override { fs::remove_all(tmp); }

  void File(const std::u16string& rel, std::vector<uint8_t> bytes) {
    ASSERT_TRUE(m.files.PutFile(wstr(kFolder) + u"\\" + rel, bytes));
    std::string r = ToUtf8(rel);
    for (auto& c : r)
      if (c == '\\') c = '/';
    want[r] = std::string(bytes.begin(), bytes.end());
    for (size_t cut = r.find('/'); cut != std::string::npos; cut = r.find('/', cut + 1)) want[r.substr(0, cut + 1)] = "";
  }
  void Folder(const std::u16string& rel) {
    ASSERT_TRUE(m.files.MakeDirs(wstr(kFolder) + u"\\" + rel));
    std::string r = ToUtf8(rel) + "\\";
    for (auto& c : r)
      if (c == '\\') c = '/';
    for (size_t cut = r.find('/'); cut != std::string::npos; cut = r.find('/', cut + 1)) want[r.substr(0, cut + 1)] = "";
  }

  // Zips, then checks the archive with the three readers (and, with
  // `extract`, what each of them extracts); returns its bytes.
  std::string ZipAndCheck(const ZipOptions& o = {}, bool extract = true) {
    Status s = ZipFolder(m.files, m.system, kFolder, kArchive, o);
    EXPECT_TRUE(s.ok()) << s.code;
    EXPECT_EQ(m.files.OpenFileHandles(), 0u);
    EXPECT_EQ(m.files.OpenFindHandles(), 0u);
    auto bytes = m.files.Bytes(kArchive);
    const fs::path zip = tmp / "a.zip";
    std::ofstream(zip, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    const std::string utf8 = "LC_ALL=C.UTF-8 ";
    int st = 0;

    std::string out = Shell(utf8 + "python3 -c 'import sys, zipfile\n"
                                 "z = zipfile.ZipFile(sys.argv[1])\n"
                                 "bad = z.testzip()\n"
                                 "assert bad is None, bad\n"
                                 "if sys.argv[3] == \"1\": z.extractall(sys.argv[2])' " +
                              Q(zip) + " " + Q(tmp / "py") + (extract ? " 1" : " 0"),
                          &st);
    EXPECT_EQ(st, 0) << "python zipfile: " << out.substr(0, 2000);
    fs::create_directories(tmp / "py");
    if (extract) EXPECT_EQ(Diff(ReadTree(tmp / "py"), want), "") << "extracted by Python's zipfile";

    out = Shell(utf8 + "unzip -t " + Q(zip), &st);
    // unzip answers 1 (a warning) for an archive without entries.
    const bool empty = want.empty();
    EXPECT_TRUE(st == 0 || (empty && WEXITSTATUS(st) == 1 && out.find("zipfile is empty") != std::string::npos))
        << "unzip -t: " << out;
    EXPECT_NE(out.find(empty ? "zipfile is empty" : "No errors detected"), std::string::npos) << out;
    if (!empty && extract) {
      out = Shell(utf8 + "unzip -q " + Q(zip) + " -d " + Q(tmp / "unzip"), &st);
      EXPECT_EQ(st, 0) << "unzip: " << out;
      EXPECT_EQ(Diff(ReadTree(tmp / "unzip"), want), "") << "extracted by Info-ZIP unzip";
    }

    out = Shell(utf8 + "7zz t " + Q(zip), &st);
    EXPECT_EQ(st, 0) << "7zz t: " << out;
    EXPECT_NE(out.find("Everything is Ok"), std::string::npos) << out;
    if (!extract) return std::string(bytes.begin(), bytes.end());
    out = Shell(utf8 + "7zz x -y -o" + Q(tmp / "7z") + " " + Q(zip), &st);
    EXPECT_EQ(st, 0) << "7zz x: " << out;
    fs::create_directories(tmp / "7z");
    EXPECT_EQ(Diff(ReadTree(tmp / "7z"), want), "") << "extracted by 7-Zip";
    return std::string(bytes.begin(), bytes.end());
  }
};

bool Has(const std::string& archive, uint32_t signature) {
  const char sig[4] = {char(signature), char(signature >> 8), char(signature >> 16), char(signature >> 24)};
  return archive.find(std::string(sig, 4)) != std::string::npos;
}
constexpr uint32_t kZip64End = 0x06064b50;

TEST_F(ZipCase, EmptyFolderGivesAnEmptyArchive) {
  std::string a = ZipAndCheck();
  EXPECT_EQ(a.size(), 22u);  // the end record alone
}

TEST_F(ZipCase, FilesFoldersAndNamesAsTheyAre) {
  File(u"C_Windows\\system32\\bad.dll", Text(5000));
  File(u"zero.txt", {});
  File(u"12312010_235959.log", Text(300));
  Folder(u"C_Program Files\\Empty Tool\\deeper\\deepest");
  Folder(u"lonely");
  // Latin, Cyrillic, CJK and a character outside the BMP.
  File(u"C_Windows\\M\u0456crosoft\\\u00e9t\u00e9.txt", Text(77));
  File(u"C_Users\\J\u00f6rg\\\u65e5\u672c\u8a9e \U0001F600.bin", Noise(999, 1));
  std::string a = ZipAndCheck();
  // The language-encoding flag is set on exactly the entries whose names need it.
  size_t utf8Entries = 0;
  for (size_t at = a.find("PK\x01\x02"); at != std::string::npos; at = a.find("PK\x01\x02", at + 4)) {
    const uint16_t flags = uint16_t(uint8_t(a[at + 8]) | uint8_t(a[at + 9]) << 8);
    const uint16_t nameLen = uint16_t(uint8_t(a[at + 28]) | uint8_t(a[at + 29]) << 8);
    const std::string name = a.substr(at + 46, nameLen);
    const bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return uint8_t(c) < 0x80; });
    EXPECT_EQ(bool(flags & 0x0800), !ascii) << name;
    utf8Entries += !ascii;
  }
  EXPECT_EQ(utf8Entries, 4u);  // the two non-ASCII folders and their files
  EXPECT_FALSE(Has(a, kZip64End));
}

TEST_F(ZipCase, FilesLargerThanTheChunkAreStreamed) {
  File(u"small-chunks\\mixed.bin", [] {
    auto v = Text(40000);
    auto n = Noise(30000, 2);
    v.insert(v.end(), n.begin(), n.end());
    return v;
  }());
  File(u"default-chunks\\big.log", Text(3 * (1u << 20) + 123));
  ZipOptions o;
  o.chunkSize = 1000;
  ZipAndCheck(o);
  // Compression happened: the text is much smaller in the archive.
  EXPECT_LT(m.files.Bytes(kArchive).size(), 1'000'000u);
}

TEST_F(ZipCase, Zip64RecordsWhereValuesOutgrowTheirFields) {
  // Limits lowered so that sizes, offsets and the count all need ZIP64.
  File(u"a\\text.log", Text(5000));
  File(u"a\\noise.bin", Noise(3000, 3));
  File(u"b.txt", Text(10));
  File(u"zero", {});
  Folder(u"c\\d");
  ZipOptions o;
  o.max32 = 1000;
  o.max16 = 3;
  std::string a = ZipAndCheck(o);
  EXPECT_TRUE(Has(a, kZip64End));
}

TEST_F(ZipCase, MoreEntriesThanTheClassicCountHolds) {
  // 66,000 entries: the end record's 16-bit count cannot hold them.
  for (int d = 0; d < 66; ++d) {
    const wstr dir = wstr(kFolder) + u"\\d" + ToW(d);
    ASSERT_TRUE(m.files.MakeDirs(dir));
    want["d" + std::to_string(d) + "/"] = "";
    for (int f = 0; f < 999; ++f) {
      const wstr name = u"f" + ToW(f);
      ASSERT_TRUE(m.files.PutFile(dir + u"\\" + name, std::vector<uint8_t>{}));
      want["d" + std::to_string(d) + "/f" + std::to_string(f)] = "";
    }
  }
  // Tested by all three; extracting 66,000 files three times adds nothing.
  std::string a = ZipAndCheck({}, false);
  EXPECT_TRUE(Has(a, kZip64End));
}

TEST_F(ZipCase, FolderLinksAreEntriesNotWaysIn) {
  File(u"real.txt", Text(20));
  ASSERT_TRUE(m.files.PutFile(u"C:\\Users\\Ann\\Documents\\private.doc", "private"));
  ASSERT_TRUE(m.files.MakeLink(wstr(kFolder) + u"\\link", u"C:\\Users\\Ann\\Documents"));
  want["link/"] = "";
  ZipAndCheck();
}

TEST_F(ZipCase, UnreadableFileIsLeftOutAndTheArchiveStaysSound) {
  File(u"ok.txt", Text(100));
  ASSERT_TRUE(m.files.PutFile(wstr(kFolder) + u"\\secret.txt", "x"));
  m.faults.Fail("Files.OpenForRead", err::kSharingViolation, 1, 1);
  Status s = ZipFolder(m.files, m.system, kFolder, kArchive);
  EXPECT_EQ(s.code, err::kSharingViolation);
  EXPECT_EQ(m.files.OpenFileHandles(), 0u);
  // What went in is sound.
  auto bytes = m.files.Bytes(kArchive);
  const fs::path zip = tmp / "a.zip";
  std::ofstream(zip, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  int st = 0;
  std::string out = Shell("unzip -t " + Q(zip), &st);
  EXPECT_EQ(st, 0) << out;
  EXPECT_NE(out.find("testing: ok.txt"), std::string::npos) << out;
  EXPECT_EQ(out.find("secret.txt"), std::string::npos) << out;
}

// A name longer than the header's 16-bit length field would be cut and the
// archive damaged: the item is left out and named, the rest stays sound.
TEST_F(ZipCase, NameTooLongForAnEntryIsLeftOutAndNamed) {
  File(u"ok.txt", Text(100));
  const wstr longName(70000, u'n');
  const wstr longFile = wstr(kFolder) + u"\\" + longName + u".txt";
  const wstr longFolder = wstr(kFolder) + u"\\" + longName;
  ASSERT_TRUE(m.files.PutFile(longFile, "x"));
  ASSERT_TRUE(m.files.PutFile(longFolder + u"\\inside.txt", "y"));
  std::vector<wstr> leftOut;
  ZipOptions o;
  o.leftOut = &leftOut;
  Status s = ZipFolder(m.files, m.system, kFolder, kArchive, o);
  EXPECT_EQ(s.code, 206u);  // ERROR_FILENAME_EXCED_RANGE
  std::sort(leftOut.begin(), leftOut.end());
  EXPECT_EQ(leftOut, (std::vector<wstr>{longFolder, longFile}));
  auto bytes = m.files.Bytes(kArchive);
  const fs::path zip = tmp / "a.zip";
  std::ofstream(zip, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  int st = 0;
  std::string out = Shell("unzip -t " + Q(zip), &st);
  EXPECT_EQ(st, 0) << out.substr(0, 2000);
  EXPECT_NE(out.find("testing: ok.txt"), std::string::npos) << out.substr(0, 2000);
  EXPECT_EQ(out.find("inside.txt"), std::string::npos);
}

TEST_F(ZipCase, ArchiveThatCannotBeCreatedAnswersTheError) {
  Status s = ZipFolder(m.files, m.system, kFolder, u"C:\\no such folder\\x.zip");
  EXPECT_EQ(s.code, err::kPathNotFound);
}

}  // namespace
}  // namespace zorva

namespace zorva {
namespace {

// The first, second, third... port call fails, until a run goes through
// untouched: no handle stays open, the zipped tree is as it was, and an
// archive that readers refuse is never reported as written.
TEST(ZipFaultSweep, AnyFailingCallLeavesASoundArchive) {
  const fs::path tmp = fs::temp_directory_path() / ("zorva-zip-sweep-" + std::to_string(::getpid()));
  fs::create_directories(tmp);
  bool untouched = false;
  for (uint64_t n = 1; !untouched && n < 500; ++n) {
    SCOPED_TRACE("call " + std::to_string(n) + " fails");
    sim::SimMachine m;
    ASSERT_TRUE(m.files.PutFile(wstr(kFolder) + u"\\a\\one.txt", Text(3000)));
    ASSERT_TRUE(m.files.PutFile(wstr(kFolder) + u"\\a\\b\\two.bin", Noise(2500, 9)));
    ASSERT_TRUE(m.files.MakeDirs(wstr(kFolder) + u"\\empty"));
    const uint64_t before = m.faults.Calls();
    m.faults.FailNthCall(n, err::kAccessDenied);
    ZipOptions o;
    o.chunkSize = 1000;  // several reads per file, each a place to fail
    Status s = ZipFolder(m.files, m.system, kFolder, kArchive, o);
    untouched = m.faults.Calls() - before < n;
    if (untouched) EXPECT_TRUE(s.ok());
    EXPECT_EQ(m.files.OpenFileHandles(), 0u);
    EXPECT_EQ(m.files.OpenFindHandles(), 0u);
    EXPECT_EQ(m.files.Bytes(wstr(kFolder) + u"\\a\\one.txt"), Text(3000));
    EXPECT_EQ(m.files.Bytes(wstr(kFolder) + u"\\a\\b\\two.bin"), Noise(2500, 9));
    if (!m.files.Exists(kArchive)) continue;
    auto bytes = m.files.Bytes(kArchive);
    const fs::path zip = tmp / "a.zip";
    std::ofstream(zip, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    int st = 0;
    std::string out = Shell("unzip -tq '" + zip.string() + "'", &st);
    // Only a failed write of the archive itself may leave it unsound, and
    // that is reported.
    if (st != 0 && out.find("zipfile is empty") == std::string::npos) EXPECT_FALSE(s.ok()) << out;
  }
  EXPECT_TRUE(untouched);
  fs::remove_all(tmp);
}

}  // namespace
}  // namespace zorva
