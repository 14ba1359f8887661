// The seam between the core and Windows: what the core relies on, checked on
// the simulation and, built for Windows, on the real adapter under Wine.
// Where the two disagree the simulation is wrong.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <string>

#include "tests/contract/contract_env.h"

namespace zorva::contract {
namespace {

std::vector<uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }
std::string U8(wview s) { return ToUtf8(s); }

class Contract : public ::testing::Test {
 protected:
  void SetUp() override { env = MakeEnv(); }
  void TearDown() override { env.reset(); }

  FilesPort& files() { return env->Files(); }
  RegistryPort& reg() { return env->Registry(); }
  wstr P(wview name) { return env->Dir() + u"\\" + wstr(name); }
  void Put(wview name, std::string_view text = "x") { ASSERT_TRUE(files().WriteFile(P(name), Bytes(text)).ok()); }
  void Mkdir(wview name) { ASSERT_TRUE(files().CreateDirectory(P(name)).ok()); }

  struct Listing {
    uint32_t firstError = 0;  // FindFirst's error, 0 when something matched
    uint32_t endError = 0;    // FindNext's answer after the last item
    std::vector<FindData> items;
    std::set<wstr> names() const {
      std::set<wstr> s;
      for (const auto& d : items) s.insert(d.name);
      return s;
    }
  };
  Listing List(wview pattern) {
    Listing l;
    FindData d;
    auto h = files().FindFirst(pattern, d);
    if (!h) {
      l.firstError = h.error();
      return l;
    }
    FindHandle owned(&files(), *h);
    l.items.push_back(d);
    for (;;) {
      Status st = files().FindNext(owned.get(), d);
      if (!st) {
        l.endError = st.code;
        break;
      }
      l.items.push_back(d);
    }
    return l;
  }

  std::unique_ptr<ContractEnv> env;
};

// ---- Find-first/next -------------------------------------------------------

TEST_F(Contract, FindWithoutMatchAnswersFileNotFoundAndEndAnswersNoMoreFiles) {
  EXPECT_EQ(List(P(u"nothing*.zzz")).firstError, err::kFileNotFound);
  EXPECT_EQ(List(P(u"absent.txt")).firstError, err::kFileNotFound);
  EXPECT_EQ(List(P(u"no-folder\\*")).firstError, err::kPathNotFound);
  Put(u"one.txt");
  Listing l = List(P(u"one.txt"));
  EXPECT_EQ(l.firstError, 0u);
  EXPECT_EQ(l.endError, err::kNoMoreFiles);
  ASSERT_EQ(l.items.size(), 1u);
  EXPECT_EQ(l.items[0].size, 1u);
}

TEST_F(Contract, StarListsDotEntriesOfASubFolderFirst) {
  Put(u"a.txt");
  Mkdir(u"sub");
  Listing l = List(P(u"*"));
  ASSERT_EQ(l.firstError, 0u);
  ASSERT_GE(l.items.size(), 4u);
  EXPECT_EQ(l.items[0].name, u".");
  EXPECT_EQ(l.items[1].name, u"..");
  EXPECT_TRUE(l.items[0].attributes & fattr::kDirectory);
  EXPECT_EQ(l.names(), (std::set<wstr>{u".", u"..", u"a.txt", u"sub"}));
  // An empty sub-folder still lists its two dot entries.
  EXPECT_EQ(List(P(u"sub\\*")).names(), (std::set<wstr>{u".", u".."}));
  EXPECT_EQ(List(P(u"sub\\*.*")).names(), (std::set<wstr>{u".", u".."}));
}

TEST_F(Contract, WildcardsFollowWindowsNameMatching) {
  for (const char16_t* n : {u"a.txt", u"B.TXT", u"c.txt.bak", u"noext", u"d.log", u"e.tx"}) Put(n);
  Mkdir(u"folder");
  struct Case {
    const char16_t* pattern;
    std::set<wstr> want;  // without the dot entries
    bool dosRule;         // Windows' DOS wildcard rules, which Wine 8 does not follow
  } cases[] = {
      {u"*.txt", {u"a.txt", u"B.TXT"}, false},
      {u"*.TXT", {u"a.txt", u"B.TXT"}, false},
      {u"?.txt", {u"a.txt", u"B.TXT"}, false},
      {u"*.*", {u"a.txt", u"B.TXT", u"c.txt.bak", u"noext", u"d.log", u"e.tx", u"folder"}, false},
      {u"c*", {u"c.txt.bak"}, false},
      // A "?" before a dot or at the end also matches no character.
      {u"*.tx?", {u"a.txt", u"B.TXT", u"e.tx"}, true},
      {u"noext?", {u"noext"}, true},
      // "*." names only the items without an extension.
      {u"*.", {u"noext", u"folder"}, true},
  };
  for (const auto& c : cases) {
    if (c.dosRule && env->IsWine()) continue;
    std::set<wstr> got = List(P(c.pattern)).names();
    got.erase(u".");
    got.erase(u"..");
    EXPECT_EQ(got, c.want) << U8(c.pattern);
  }
}

TEST_F(Contract, NamesAreCaseInsensitiveAndCasePreserving) {
  Put(u"MiXed.TxT", "abc");
  Listing l = List(P(u"MIXED.TXT"));
  ASSERT_EQ(l.items.size(), 1u);
  EXPECT_EQ(l.items[0].name, u"MiXed.TxT");
  EXPECT_TRUE(files().GetAttributes(P(u"mixed.txt")).ok());
  EXPECT_EQ(files().CreateDirectory(P(u"MIXED.txt")).code, err::kAlreadyExists);
  // Writing through another case keeps the stored name.
  ASSERT_TRUE(files().WriteFile(P(u"mixed.TXT"), Bytes("new")).ok());
  EXPECT_EQ(List(P(u"*.txt")).items.at(0).name, u"MiXed.TxT");
  // A rename that only changes case takes the new case (Wine 8 keeps the old one).
  if (env->IsWine()) return;
  ASSERT_TRUE(files().MoveFileEx(P(u"mixed.txt"), P(u"MIXED.txt"), 0).ok());
  EXPECT_EQ(List(P(u"*.txt")).items.at(0).name, u"MIXED.txt");
}

// ---- Attributes and folders --------------------------------------------------

TEST_F(Contract, MissingFileAndMissingFolderAnswerDifferently) {
  Mkdir(u"sub");
  EXPECT_EQ(files().GetAttributes(P(u"sub\\absent.txt")).error(), err::kFileNotFound);
  EXPECT_EQ(files().GetAttributes(P(u"nofolder\\absent.txt")).error(), err::kPathNotFound);
  EXPECT_EQ(files().ReadFile(P(u"absent.txt")).error(), err::kFileNotFound);
  EXPECT_EQ(files().ReadFile(P(u"nofolder\\absent.txt")).error(), err::kPathNotFound);
  EXPECT_EQ(files().DeleteFile(P(u"absent.txt")).code, err::kFileNotFound);
  EXPECT_EQ(files().WriteFile(P(u"nofolder\\new.txt"), Bytes("x")).code, err::kPathNotFound);
}

TEST_F(Contract, AttributesRoundTrip) {
  // Wine 8 reports every file as archive, and so never as "normal" alone.
  const uint32_t seen = env->IsWine() ? ~(fattr::kArchive | fattr::kNormal) : ~0u;
  auto attrs = [&](wview name) { return files().GetAttributes(P(name)).value_or(fattr::kInvalid) & seen; };
  Put(u"f.txt");
  Mkdir(u"d");
  EXPECT_EQ(attrs(u"f.txt"), fattr::kArchive & seen);
  EXPECT_EQ(attrs(u"d"), fattr::kDirectory);
  ASSERT_TRUE(files().SetAttributes(P(u"f.txt"), fattr::kHidden | fattr::kReadOnly).ok());
  EXPECT_EQ(attrs(u"f.txt"), fattr::kHidden | fattr::kReadOnly);
  // A read-only file refuses deletion until the attribute is cleared.
  EXPECT_EQ(files().DeleteFile(P(u"f.txt")).code, err::kAccessDenied);
  ASSERT_TRUE(files().SetAttributes(P(u"f.txt"), fattr::kNormal).ok());
  EXPECT_EQ(attrs(u"f.txt"), fattr::kNormal & seen);
  EXPECT_TRUE(files().DeleteFile(P(u"f.txt")).ok());
}

TEST_F(Contract, FolderCallsAnswerWindowsCodes) {
  Mkdir(u"d");
  Put(u"d\\inner.txt");
  Put(u"file.txt");
  EXPECT_EQ(files().CreateDirectory(P(u"d")).code, err::kAlreadyExists);
  EXPECT_EQ(files().CreateDirectory(P(u"file.txt")).code, err::kAlreadyExists);
  EXPECT_EQ(files().CreateDirectory(P(u"no\\deeper")).code, err::kPathNotFound);
  EXPECT_EQ(files().RemoveDirectory(P(u"d")).code, err::kDirNotEmpty);
  EXPECT_EQ(files().RemoveDirectory(P(u"file.txt")).code, err::kDirectoryInvalid);
  EXPECT_EQ(files().DeleteFile(P(u"d")).code, err::kAccessDenied);
  ASSERT_TRUE(files().DeleteFile(P(u"d\\inner.txt")).ok());
  EXPECT_TRUE(files().RemoveDirectory(P(u"d")).ok());
  EXPECT_EQ(files().GetAttributes(P(u"d")).error(), err::kFileNotFound);
}

// ---- Whole files, streams, locks --------------------------------------------

TEST_F(Contract, WriteAndReadRoundTripEveryByte) {
  std::vector<uint8_t> all(70000);
  for (size_t i = 0; i < all.size(); ++i) all[i] = uint8_t(i * 7 + i / 256);
  ASSERT_TRUE(files().WriteFile(P(u"bin.dat"), all).ok());
  EXPECT_EQ(files().ReadFile(P(u"bin.dat")).value_or({}), all);
  Listing l = List(P(u"bin.dat"));
  ASSERT_EQ(l.items.size(), 1u);
  EXPECT_EQ(l.items[0].size, all.size());
  if (!env->KnownGap("file-times")) {
    EXPECT_NE(l.items[0].lastWriteTime, 0u);
  }
  // Writing replaces the whole content, also with nothing.
  ASSERT_TRUE(files().WriteFile(P(u"bin.dat"), Bytes("short")).ok());
  EXPECT_EQ(files().ReadFile(P(u"bin.dat")).value_or({}), Bytes("short"));
  ASSERT_TRUE(files().WriteFile(P(u"bin.dat"), {}).ok());
  auto empty = files().ReadFile(P(u"bin.dat"));
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(files().ReadFile(env->Dir()).error(), err::kAccessDenied);
}

TEST_F(Contract, ChunkedReadAndWriteCarryEveryByte) {
  std::vector<uint8_t> all(200000);
  for (size_t i = 0; i < all.size(); ++i) all[i] = uint8_t(i * 13 + i / 1000);
  // Written in uneven chunks into a new file, then over it (CREATE_ALWAYS replaces).
  for (int round = 0; round < 2; ++round) {
    auto w = files().CreateForWrite(P(u"chunks.bin"));
    ASSERT_TRUE(w.ok()) << w.error();
    FileHandle out(&files(), *w);
    for (size_t at = 0; at < all.size(); at += 65000) {
      const uint32_t n = uint32_t(std::min<size_t>(65000, all.size() - at));
      ASSERT_TRUE(files().WriteChunk(out.get(), all.data() + at, n).ok());
    }
  }
  EXPECT_EQ(files().ReadFile(P(u"chunks.bin")).value_or({}), all);
  // Read back in chunks: each full until the last, then 0 at the end, again 0.
  auto r = files().OpenForRead(P(u"chunks.bin"));
  ASSERT_TRUE(r.ok()) << r.error();
  {
    FileHandle in(&files(), *r);
    std::vector<uint8_t> got, buf(64 * 1024);
    std::vector<uint32_t> sizes;
    for (;;) {
      auto n = files().ReadChunk(in.get(), buf.data(), uint32_t(buf.size()));
      ASSERT_TRUE(n.ok()) << n.error();
      sizes.push_back(*n);
      if (*n == 0) break;
      got.insert(got.end(), buf.begin(), buf.begin() + *n);
    }
    EXPECT_EQ(got, all);
    EXPECT_EQ(sizes, (std::vector<uint32_t>{65536, 65536, 65536, 3392, 0}));
    EXPECT_EQ(files().ReadChunk(in.get(), buf.data(), uint32_t(buf.size())).value_or(99), 0u);
    // Others may still read the file while it is open for reading.
    EXPECT_EQ(files().ReadFile(P(u"chunks.bin")).value_or({}).size(), all.size());
  }
  auto empty = files().CreateForWrite(P(u"empty.bin"));
  ASSERT_TRUE(empty.ok());
  files().CloseFile(*empty);
  auto e = files().OpenForRead(P(u"empty.bin"));
  ASSERT_TRUE(e.ok());
  FileHandle ein(&files(), *e);
  uint8_t one = 0;
  EXPECT_EQ(files().ReadChunk(ein.get(), &one, 1).value_or(99), 0u);

  EXPECT_EQ(files().OpenForRead(P(u"absent.bin")).error(), err::kFileNotFound);
  EXPECT_EQ(files().OpenForRead(P(u"no-folder\\x.bin")).error(), err::kPathNotFound);
  EXPECT_EQ(files().OpenForRead(env->Dir()).error(), err::kAccessDenied);
  EXPECT_EQ(files().CreateForWrite(P(u"no-folder\\x.bin")).error(), err::kPathNotFound);
}

// An append open adds at the end and never overwrites what stands; readers
// still get in, writers do not.
TEST_F(Contract, AnAppendOpenOnlyAddsAtTheEnd) {
  Put(u"log.txt", "abc");
  EXPECT_EQ(files().OpenForAppend(P(u"absent.txt")).error(), err::kFileNotFound);
  EXPECT_EQ(files().OpenForAppend(P(u"no-folder\\x.txt")).error(), err::kPathNotFound);
  EXPECT_EQ(files().OpenForAppend(env->Dir()).error(), err::kAccessDenied);
  for (const char* more : {"de", "f"}) {
    auto h = files().OpenForAppend(P(u"log.txt"));
    ASSERT_TRUE(h.ok()) << h.error();
    FileHandle out(&files(), *h);
    const std::string text(more);
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    ASSERT_TRUE(files().WriteChunk(out.get(), bytes, uint32_t(text.size())).ok());
    EXPECT_EQ(files().WriteFile(P(u"log.txt"), Bytes("over")).code, err::kSharingViolation);
    EXPECT_EQ(files().OpenToMove(P(u"log.txt")).error(), err::kSharingViolation);
  }
  EXPECT_EQ(files().ReadFile(P(u"log.txt")).value_or({}), Bytes("abcdef"));
  // While it is open, a reader sees each addition.
  auto h = files().OpenForAppend(P(u"log.txt"));
  ASSERT_TRUE(h.ok());
  FileHandle out(&files(), *h);
  ASSERT_TRUE(files().WriteChunk(out.get(), reinterpret_cast<const uint8_t*>("g"), 1).ok());
  EXPECT_EQ(files().ReadFile(P(u"log.txt")).value_or({}), Bytes("abcdefg"));
}

// FlushFileBuffers: a handle that writes or appends flushes, and its bytes
// are the file's; one that only reads, or holds to move, is refused.
TEST_F(Contract, AFlushNeedsAHandleThatWrites) {
  const uint8_t data[] = {'a', 'b'};
  {
    auto h = files().CreateForWrite(P(u"new.reg"));
    ASSERT_TRUE(h.ok()) << h.error();
    FileHandle out(&files(), *h);
    EXPECT_TRUE(files().FlushFile(out.get()).ok());  // nothing written yet
    ASSERT_TRUE(files().WriteChunk(out.get(), data, 2).ok());
    EXPECT_TRUE(files().FlushFile(out.get()).ok());
  }
  EXPECT_EQ(files().ReadFile(P(u"new.reg")).value_or({}), Bytes("ab"));
  {
    auto h = files().OpenForAppend(P(u"new.reg"));
    ASSERT_TRUE(h.ok()) << h.error();
    FileHandle out(&files(), *h);
    ASSERT_TRUE(files().WriteChunk(out.get(), data, 1).ok());
    EXPECT_TRUE(files().FlushFile(out.get()).ok());
  }
  EXPECT_EQ(files().ReadFile(P(u"new.reg")).value_or({}), Bytes("aba"));
  {
    auto h = files().OpenForRead(P(u"new.reg"));
    ASSERT_TRUE(h.ok()) << h.error();
    FileHandle in(&files(), *h);
    EXPECT_EQ(files().FlushFile(in.get()).code, err::kAccessDenied);
  }
  {
    auto h = files().OpenToMove(P(u"new.reg"));
    ASSERT_TRUE(h.ok()) << h.error();
    FileHandle held(&files(), *h);
    EXPECT_EQ(files().FlushFile(held.get()).code, err::kAccessDenied);
  }
  EXPECT_EQ(files().ReadFile(P(u"new.reg")).value_or({}), Bytes("aba"));
}

TEST_F(Contract, AlternateDataStreamsLiveBesideTheFile) {
  Put(u"host.txt", "main");
  Status w = files().WriteFile(P(u"host.txt:zone"), Bytes("stream data"));
  if (!w) GTEST_SKIP() << "no alternate data streams on this machine (error " << w.code << ")";
  if (List(P(u"*")).names().count(u"host.txt:zone"))
    GTEST_SKIP() << "this machine stores \"name:stream\" as a plain file: no streams";
  EXPECT_EQ(files().ReadFile(P(u"host.txt:zone")).value_or({}), Bytes("stream data"));
  EXPECT_EQ(files().ReadFile(P(u"host.txt")).value_or({}), Bytes("main"));
  EXPECT_EQ(List(P(u"host.txt")).items.at(0).size, 4u);  // the listing counts the main stream only
  EXPECT_EQ(files().ReadFile(P(u"host.txt:other")).error(), err::kFileNotFound);
  ASSERT_TRUE(files().DeleteFile(P(u"host.txt:zone")).ok());
  EXPECT_EQ(files().ReadFile(P(u"host.txt:zone")).error(), err::kFileNotFound);
  EXPECT_EQ(files().ReadFile(P(u"host.txt")).value_or({}), Bytes("main"));
}

TEST_F(Contract, AnOpenFileRefusesDeleteAndMoveWithASharingViolation) {
  Put(u"busy.txt", "keep");
  {
    auto lock = env->LockFile(P(u"busy.txt"));
    EXPECT_EQ(files().DeleteFile(P(u"busy.txt")).code, err::kSharingViolation);
    EXPECT_EQ(files().MoveFileEx(P(u"busy.txt"), P(u"moved.txt"), 0).code, err::kSharingViolation);
    // Reading is still allowed: the holder shares read access.
    EXPECT_EQ(files().ReadFile(P(u"busy.txt")).value_or({}), Bytes("keep"));
  }
  EXPECT_TRUE(files().DeleteFile(P(u"busy.txt")).ok());
}

// ---- Moves and copies --------------------------------------------------------

TEST_F(Contract, MoveFileExOnOneVolume) {
  Put(u"a.txt", "A");
  Put(u"b.txt", "B");
  Mkdir(u"d");
  EXPECT_EQ(files().MoveFileEx(P(u"a.txt"), P(u"b.txt"), 0).code, err::kAlreadyExists);
  ASSERT_TRUE(files().MoveFileEx(P(u"a.txt"), P(u"b.txt"), movefile::kReplaceExisting).ok());
  EXPECT_EQ(files().GetAttributes(P(u"a.txt")).error(), err::kFileNotFound);
  EXPECT_EQ(files().ReadFile(P(u"b.txt")).value_or({}), Bytes("A"));
  // Into a folder, and a folder with its content.
  ASSERT_TRUE(files().MoveFileEx(P(u"b.txt"), P(u"d\\b.txt"), 0).ok());
  ASSERT_TRUE(files().MoveFileEx(P(u"d"), P(u"e"), 0).ok());
  EXPECT_EQ(files().ReadFile(P(u"e\\b.txt")).value_or({}), Bytes("A"));
  EXPECT_EQ(files().MoveFileEx(P(u"absent"), P(u"x"), 0).code, err::kFileNotFound);
  EXPECT_EQ(files().MoveFileEx(P(u"e\\b.txt"), P(u"nofolder\\b.txt"), 0).code, err::kPathNotFound);
}

// A held file is read and renamed through one handle; no writer gets in meanwhile.
TEST_F(Contract, AHeldFileIsReadAndRenamedThroughItsHandle) {
  Put(u"a.txt", "held bytes");
  Put(u"b.txt", "B");
  Mkdir(u"d");
  EXPECT_EQ(files().OpenToMove(P(u"d")).error(), err::kAccessDenied);
  EXPECT_EQ(files().OpenToMove(P(u"absent.txt")).error(), err::kFileNotFound);
  auto h = files().OpenToMove(P(u"a.txt"));
  ASSERT_TRUE(h.ok()) << h.error();
  FileHandle held(&files(), *h);
  uint8_t buf[64];
  auto n = files().ReadChunk(held.get(), buf, sizeof buf);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), *n), "held bytes");
  auto info = files().HeldInfo(held.get());
  ASSERT_TRUE(info.ok());
  EXPECT_FALSE(info->attributes & (fattr::kDirectory | fattr::kReparsePoint));
  EXPECT_EQ(Upper(info->finalPath), Upper(files().FinalPath(P(u"a.txt"), false).value_or(u"?")));
  // Writers are kept out.
  EXPECT_EQ(files().WriteFile(P(u"a.txt"), Bytes("changed")).code, err::kSharingViolation);
  EXPECT_EQ(files().RenameHeld(held.get(), P(u"b.txt"), false).code, err::kAlreadyExists);
  ASSERT_TRUE(files().RenameHeld(held.get(), P(u"d\\c.txt"), false).ok());
  EXPECT_EQ(Upper(files().HeldInfo(held.get()).value_or(ItemInfo{}).finalPath),
            Upper(files().FinalPath(P(u"d\\c.txt"), false).value_or(u"?")));
  ASSERT_TRUE(files().RenameHeld(held.get(), P(u"b.txt"), true).ok());
  held.reset();
  EXPECT_EQ(files().GetAttributes(P(u"a.txt")).error(), err::kFileNotFound);
  EXPECT_EQ(files().GetAttributes(P(u"d\\c.txt")).error(), err::kFileNotFound);
  EXPECT_EQ(files().ReadFile(P(u"b.txt")).value_or({}), Bytes("held bytes"));
  // A file another program holds without sharing delete cannot be held.
  auto lock = env->LockFile(P(u"b.txt"));
  EXPECT_EQ(files().OpenToMove(P(u"b.txt")).error(), err::kSharingViolation);
}

TEST_F(Contract, DelayUntilRebootRecordsAPendingOperation) {
  Put(u"later.txt");
  if (!env->PendingBootOps()) GTEST_SKIP() << "the boot operation list cannot be restored here";
  ASSERT_TRUE(files().MoveFileEx(P(u"later.txt"), u"", movefile::kDelayUntilReboot).ok());
  ASSERT_TRUE(files().MoveFileEx(P(u"later.txt"), P(u"renamed.txt"),
                                 movefile::kDelayUntilReboot | movefile::kReplaceExisting).ok());
  auto ops = env->PendingBootOps();
  ASSERT_TRUE(ops.has_value());
  ASSERT_GE(ops->size(), 2u);
  // Appended in call order; the file itself stays until the boot.
  const BootOp& del = (*ops)[ops->size() - 2];
  const BootOp& mv = ops->back();
  EXPECT_TRUE(EqualsCI(del.from, P(u"later.txt"))) << U8(del.from);
  EXPECT_TRUE(del.to.empty());
  EXPECT_TRUE(EqualsCI(mv.from, P(u"later.txt"))) << U8(mv.from);
  EXPECT_TRUE(EqualsCI(mv.to, P(u"renamed.txt"))) << U8(mv.to);
  EXPECT_TRUE(files().GetAttributes(P(u"later.txt")).ok());
}

TEST_F(Contract, CopyFileHonoursFailIfExists) {
  Put(u"src.txt", "S");
  Put(u"dst.txt", "D");
  EXPECT_EQ(files().CopyFile(P(u"src.txt"), P(u"dst.txt"), true).code, err::kFileExists);
  EXPECT_EQ(files().ReadFile(P(u"dst.txt")).value_or({}), Bytes("D"));
  ASSERT_TRUE(files().CopyFile(P(u"src.txt"), P(u"dst.txt"), false).ok());
  EXPECT_EQ(files().ReadFile(P(u"dst.txt")).value_or({}), Bytes("S"));
  EXPECT_EQ(files().ReadFile(P(u"src.txt")).value_or({}), Bytes("S"));
  EXPECT_EQ(files().CopyFile(P(u"absent.txt"), P(u"x.txt"), false).code, err::kFileNotFound);
}

TEST_F(Contract, ShellOperationMovesAndDeletesTrees) {
  Mkdir(u"tree");
  Mkdir(u"tree\\sub");
  Put(u"tree\\sub\\leaf.txt", "L");
  Mkdir(u"target");
  const uint16_t quiet = shellflag::kSilent | shellflag::kNoConfirmation | shellflag::kNoErrorUi |
                         shellflag::kNoConfirmMkdir;
  // Into an existing folder: the item keeps its name there.
  ShellOpResult r = files().ShellOperation({ShellFunc::Move, {P(u"tree")}, P(u"target"), quiet});
  EXPECT_EQ(r.code, 0);
  EXPECT_FALSE(r.aborted);
  EXPECT_EQ(files().ReadFile(P(u"target\\tree\\sub\\leaf.txt")).value_or({}), Bytes("L"));
  EXPECT_EQ(files().GetAttributes(P(u"tree")).error(), err::kFileNotFound);
  // Several sources in one call.
  Put(u"x1.txt");
  Put(u"x2.txt");
  r = files().ShellOperation({ShellFunc::Delete, {P(u"x1.txt"), P(u"x2.txt"), P(u"target")}, u"", quiet});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(List(P(u"*")).names(), (std::set<wstr>{u".", u".."}));
}

// ---- Links ---------------------------------------------------------------------
// What the core relies on to tell a link and to leave what it leads to alone:
// a listing shows a link to a folder with the reparse attribute; a handle
// opened on a link without following it is either the link itself (it shows
// the reparse attribute: Windows) or what the link leads to, under that
// item's own final path (Wine 8); and the calls by name then act on exactly
// what that handle showed.

class LinkContract : public Contract {
 protected:
  // A folder with one file and a file, each with a link to it: "dl" and "fl.txt".
  void SetUp() override {
    Contract::SetUp();
    Mkdir(u"target");
    Put(u"target\\t.txt", "T");
    Put(u"target.txt", "F");
    Mkdir(u"links");
    if (!env->MakeLink(P(u"links\\dl"), P(u"target"), true) || !env->MakeLink(P(u"links\\fl.txt"), P(u"target.txt"), false))
      GTEST_SKIP() << "this machine cannot make links here";
  }
  wstr Final(wview path, bool follow) {
    auto info = files().InspectItem(path, follow);
    EXPECT_TRUE(info.ok()) << U8(path) << ": error " << info.error();
    return Upper(info.value_or(ItemInfo{}).finalPath);
  }
  // Whether the handle opened on the link without following it is the link.
  bool Reachable(wview link) {
    auto info = files().InspectItem(link, false);
    return info && (info->attributes & fattr::kReparsePoint);
  }
  bool TargetsIntact() {
    return files().ReadFile(P(u"target\\t.txt")).value_or({}) == Bytes("T") &&
           files().ReadFile(P(u"target.txt")).value_or({}) == Bytes("F");
  }
};

TEST_F(LinkContract, AHandleOnALinkIsTheLinkOrWhatItLeadsToUnderItsOwnPath) {
  const Listing l = List(P(u"links\\*"));
  std::map<wstr, uint32_t> attrs;
  for (const auto& d : l.items) attrs[d.name] = d.attributes;
  ASSERT_TRUE(attrs.count(u"dl") && attrs.count(u"fl.txt"));
  EXPECT_EQ(attrs[u"dl"] & (fattr::kDirectory | fattr::kReparsePoint), fattr::kDirectory | fattr::kReparsePoint);
  EXPECT_EQ(files().GetAttributes(P(u"links\\dl")).value_or(0) & fattr::kReparsePoint, fattr::kReparsePoint);
  const wstr folder = Final(P(u"links"), true);
  for (const auto& [link, target] : {std::pair<wstr, wstr>{u"dl", u"target"}, {u"fl.txt", u"target.txt"}}) {
    SCOPED_TRACE(U8(link));
    const wstr path = P(u"links\\" + link);
    const wstr own = Final(path, false);
    EXPECT_EQ(Upper(files().FinalPath(path, false).value_or(u"?")), own);  // the cheap look agrees
    // Followed, a link ends where its target is.
    EXPECT_EQ(Final(path, true), Final(P(target), true));
    if (Reachable(path)) {
      // Windows: the link itself, in its own place; a file link is listed as a link too.
      EXPECT_EQ(own, folder + u"\\" + Upper(link));
      EXPECT_TRUE(attrs[link] & fattr::kReparsePoint);
      EXPECT_EQ(Upper(files().InspectItem(path, false).value_or(ItemInfo{}).linkTarget), Upper(P(target)));
    } else {
      // Wine: what it leads to, under that item's own path, so not under the link's.
      EXPECT_EQ(own, Final(P(target), true));
      EXPECT_NE(own, folder + u"\\" + Upper(link));
    }
  }
  // Plain items are where their folder says.
  EXPECT_EQ(Final(P(u"target\\t.txt"), false), Final(P(u"target"), true) + u"\\T.TXT");
  EXPECT_EQ(Upper(files().FinalPath(P(u"target\\t.txt"), false).value_or(u"?")), Final(P(u"target"), true) + u"\\T.TXT");
  EXPECT_EQ(files().FinalPath(P(u"links\\nothing"), false).error(), err::kFileNotFound);
  EXPECT_EQ(files().InspectItem(P(u"links\\nothing"), false).error(), err::kFileNotFound);
}

// A folder link's name is taken: creating a folder there answers
// kAlreadyExists and nothing is made through it.
TEST_F(LinkContract, ASecuredFolderIsNeverMadeThroughALink) {
  SecurityInfo info;
  info.owner = u"S-1-5-32-544";
  info.daclProtected = true;
  info.dacl = {Ace{true, 0x001F01FF, 0x3, u"S-1-5-32-544"}, Ace{true, 0x001F01FF, 0x3, u"S-1-5-18"}};
  EXPECT_EQ(files().CreateSecuredDirectory(P(u"links\\dl"), info).code, err::kAlreadyExists);
  EXPECT_EQ(files().GetAttributes(P(u"target\\dl")).error(), err::kFileNotFound);
  EXPECT_EQ(List(P(u"target\\*")).names(), (std::set<wstr>{u".", u"..", u"t.txt"}));
  EXPECT_TRUE(TargetsIntact());
}

// Held, a file link shows what the handle reached: itself (Windows) or its
// target's final path (Wine); a rename through it then acts on that.
TEST_F(LinkContract, AHeldFileLinkShowsWhatItReached) {
  const wstr path = P(u"links\\fl.txt");
  auto h = files().OpenToMove(path);
  ASSERT_TRUE(h.ok()) << h.error();
  FileHandle held(&files(), *h);
  auto info = files().HeldInfo(held.get());
  ASSERT_TRUE(info.ok());
  if (Reachable(path)) {
    EXPECT_TRUE(info->attributes & fattr::kReparsePoint);
  } else {
    EXPECT_FALSE(info->attributes & fattr::kReparsePoint);
    EXPECT_EQ(Upper(info->finalPath), Final(P(u"target.txt"), true));
  }
  held.reset();
  EXPECT_TRUE(TargetsIntact());
}

TEST_F(LinkContract, CallsByNameActOnWhatTheHandleShowed) {
  if (auto gap = env->KnownGap("link-by-name")) GTEST_SKIP() << *gap;
  const bool folderReachable = Reachable(P(u"links\\dl")), fileReachable = Reachable(P(u"links\\fl.txt"));
  Mkdir(u"dest");
  // A rename.
  (void)files().MoveFileEx(P(u"links\\dl"), P(u"dest\\dl"), 0);
  (void)files().MoveFileEx(P(u"links\\fl.txt"), P(u"dest\\fl.txt"), 0);
  if (folderReachable) {
    EXPECT_TRUE(Reachable(P(u"dest\\dl"))) << "the link moved as a link";
    EXPECT_EQ(files().ReadFile(P(u"target\\t.txt")).value_or({}), Bytes("T"));
  } else {
    // Wine moved the folder the link leads to.
    EXPECT_EQ(files().GetAttributes(P(u"target")).error(), err::kFileNotFound);
    EXPECT_EQ(files().ReadFile(P(u"dest\\dl\\t.txt")).value_or({}), Bytes("T"));
    ASSERT_TRUE(files().MoveFileEx(P(u"dest\\dl"), P(u"target"), 0).ok());
  }
  if (fileReachable) {
    EXPECT_TRUE(Reachable(P(u"dest\\fl.txt")));
    EXPECT_EQ(files().ReadFile(P(u"target.txt")).value_or({}), Bytes("F"));
  } else {
    EXPECT_EQ(files().GetAttributes(P(u"target.txt")).error(), err::kFileNotFound);
    ASSERT_TRUE(files().MoveFileEx(P(u"dest\\fl.txt"), P(u"target.txt"), 0).ok());
  }
  // Removal by name: RemoveDirectoryW on a folder link, DeleteFileW on a file link.
  const wstr dl = folderReachable ? P(u"dest\\dl") : P(u"links\\dl");
  const wstr fl = fileReachable ? P(u"dest\\fl.txt") : P(u"links\\fl.txt");
  (void)files().RemoveDirectory(dl);
  (void)files().DeleteFile(fl);
  if (folderReachable) {
    EXPECT_EQ(files().GetAttributes(dl).error(), err::kFileNotFound);
  } else {
    // Wine reached the folder: not empty, so it stayed; the link too.
    EXPECT_EQ(files().GetAttributes(dl).value_or(0) & fattr::kReparsePoint, fattr::kReparsePoint);
  }
  if (fileReachable) {
    EXPECT_EQ(files().GetAttributes(fl).error(), err::kFileNotFound);
    EXPECT_TRUE(TargetsIntact());
  } else {
    // Wine deleted the file the link leads to; the link, leading nowhere, is
    // no longer listed nor found.
    EXPECT_EQ(files().GetAttributes(P(u"target.txt")).error(), err::kFileNotFound);
    EXPECT_EQ(files().GetAttributes(fl).error(), err::kFileNotFound);
    EXPECT_EQ(List(P(u"links\\*")).names(), (std::set<wstr>{u".", u"..", u"dl"}));
  }
  EXPECT_EQ(files().ReadFile(P(u"target\\t.txt")).value_or({}), Bytes("T"));
}

TEST_F(LinkContract, TheShellDeletesAsTheHandleShowed) {
  if (auto gap = env->KnownGap("link-by-name")) GTEST_SKIP() << *gap;
  const bool reachable = Reachable(P(u"links\\dl"));
  const uint16_t quiet = shellflag::kSilent | shellflag::kNoConfirmation | shellflag::kNoErrorUi;
  (void)files().ShellOperation({ShellFunc::Delete, {P(u"links\\dl")}, u"", quiet});
  if (reachable) {
    EXPECT_EQ(files().ReadFile(P(u"target\\t.txt")).value_or({}), Bytes("T"));
  } else {
    // Wine's shell deleted the folder the link leads to.
    EXPECT_EQ(files().GetAttributes(P(u"target")).error(), err::kFileNotFound);
  }
}

// ---- Registry ----------------------------------------------------------------

class RegistryContract : public Contract {
 protected:
  KeyHandle Create(wview sub, uint32_t sam = regsam::kAllAccess) {
    auto k = reg().CreateKey(hkey::kCurrentUser, env->UserKey() + u"\\" + wstr(sub), sam);
    EXPECT_TRUE(k.ok()) << "error " << k.error();
    return KeyHandle(&reg(), k.value_or(0));
  }
  Result<RawHandle> Open(wview sub, uint32_t sam = regsam::kRead) {
    wstr path = env->UserKey();
    if (!sub.empty()) path += u"\\" + wstr(sub);
    return reg().OpenKey(hkey::kCurrentUser, path, sam);
  }
  wstr SecName(wview sub) { return u"CURRENT_USER\\" + env->UserKey() + u"\\" + wstr(sub); }
};

RegValue Sz(std::u16string_view s) {
  RegValue v{regtype::kSz, {}};
  for (char16_t c : s) v.data.insert(v.data.end(), {uint8_t(c & 0xFF), uint8_t(c >> 8)});
  v.data.insert(v.data.end(), {0, 0});
  return v;
}

TEST_F(RegistryContract, MissingKeysAnswerFileNotFound) {
  EXPECT_EQ(Open(u"absent").error(), err::kFileNotFound);
  EXPECT_EQ(Open(u"absent\\deeper").error(), err::kFileNotFound);
  EXPECT_EQ(reg().DeleteKey(hkey::kCurrentUser, env->UserKey() + u"\\absent", 0).code, err::kFileNotFound);
  // Creating an existing key opens it.
  KeyHandle a = Create(u"k");
  KeyHandle b = Create(u"K");
  EXPECT_TRUE(b.valid());
}

TEST_F(RegistryContract, ValuesKeepTypeAndBytes) {
  KeyHandle k = Create(u"values");
  const RegValue values[] = {
      Sz(u"text"),
      {regtype::kExpandSz, Sz(u"%TEMP%\\x").data},
      {regtype::kDword, {1, 2, 3, 4}},
      {regtype::kQword, {1, 2, 3, 4, 5, 6, 7, 8}},
      {regtype::kBinary, {}},
      {regtype::kBinary, std::vector<uint8_t>(5000, 0xAB)},
      {regtype::kMultiSz, {'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0}},
  };
  for (size_t i = 0; i < std::size(values); ++i) {
    const wstr name = u"v" + ToW(static_cast<long long>(i));
    ASSERT_TRUE(reg().SetValue(k.get(), name, values[i]).ok()) << i;
    auto got = reg().QueryValue(k.get(), name);
    ASSERT_TRUE(got.ok()) << i << " error " << got.error();
    EXPECT_EQ(got->type, values[i].type) << i;
    EXPECT_EQ(got->data, values[i].data) << i;
  }
  // The unnamed (default) value is its own value.
  ASSERT_TRUE(reg().SetValue(k.get(), u"", Sz(u"default")).ok());
  EXPECT_EQ(reg().QueryValue(k.get(), u"").value_or({}).data, Sz(u"default").data);
  // Names are case-insensitive.
  EXPECT_EQ(reg().QueryValue(k.get(), u"V2").value_or({}).type, regtype::kDword);
  EXPECT_EQ(reg().QueryValue(k.get(), u"absent").error(), err::kFileNotFound);
  ASSERT_TRUE(reg().DeleteValue(k.get(), u"v0").ok());
  EXPECT_EQ(reg().QueryValue(k.get(), u"v0").error(), err::kFileNotFound);
  EXPECT_EQ(reg().DeleteValue(k.get(), u"v0").code, err::kFileNotFound);
}

TEST_F(RegistryContract, EnumerationListsKeysAlphabeticallyAndEveryValue) {
  KeyHandle root = Create(u"enum");
  for (const char16_t* n : {u"b", u"A", u"c", u"B2"}) Create(wstr(u"enum\\") + n);
  std::vector<wstr> keys;
  uint32_t end = 0;
  for (uint32_t i = 0;; ++i) {
    auto n = reg().EnumKey(root.get(), i);
    if (!n) {
      end = n.error();
      break;
    }
    keys.push_back(*n);
  }
  EXPECT_EQ(keys, (std::vector<wstr>{u"A", u"b", u"B2", u"c"}));
  EXPECT_EQ(end, err::kNoMoreItems);

  // Value order is not a contract (Windows keeps creation order, Wine sorts).
  // A name longer than the first buffer makes the adapter grow it.
  const wstr longName(300, u'L');
  std::set<wstr> want{u"", u"x", longName};
  for (const auto& n : want) ASSERT_TRUE(reg().SetValue(root.get(), n, Sz(u"v")).ok());
  std::set<wstr> values;
  for (uint32_t i = 0;; ++i) {
    auto n = reg().EnumValue(root.get(), i);
    if (!n) {
      end = n.error();
      break;
    }
    values.insert(*n);
  }
  EXPECT_EQ(values, want);
  EXPECT_EQ(end, err::kNoMoreItems);
}

TEST_F(RegistryContract, DeleteKeyRefusesAKeyWithSubkeys) {
  Create(u"parent\\child");
  // RegDeleteKeyExW deletes leaves only: a key with subkeys answers access denied.
  EXPECT_EQ(reg().DeleteKey(hkey::kCurrentUser, env->UserKey() + u"\\parent", 0).code, err::kAccessDenied);
  ASSERT_TRUE(reg().DeleteKey(hkey::kCurrentUser, env->UserKey() + u"\\parent\\child", 0).ok());
  ASSERT_TRUE(reg().DeleteKey(hkey::kCurrentUser, env->UserKey() + u"\\parent", 0).ok());
  EXPECT_EQ(Open(u"parent").error(), err::kFileNotFound);
}

TEST_F(RegistryContract, SixtyFourBitViewIsSeparate) {
  if (!env->Is64BitMachine()) GTEST_SKIP() << "a 32-bit machine has one view";
  const wstr path = env->MachineKey();
  auto k = reg().CreateKey(hkey::kLocalMachine, path, regsam::kAllAccess | regsam::kWow64_64Key);
  if (k.error() == err::kAccessDenied) GTEST_SKIP() << "writing under HKLM needs administrator rights";
  ASSERT_TRUE(k.ok()) << "error " << k.error();
  KeyHandle key(&reg(), *k);
  ASSERT_TRUE(reg().SetValue(key.get(), u"marker", Sz(u"64")).ok());
  // A 32-bit program's default open lands in the 32-bit view.
  EXPECT_EQ(reg().OpenKey(hkey::kLocalMachine, path, regsam::kRead).error(), err::kFileNotFound);
  EXPECT_EQ(reg().OpenKey(hkey::kLocalMachine, path, regsam::kRead | regsam::kWow64_32Key).error(),
            err::kFileNotFound);
  auto again = reg().OpenKey(hkey::kLocalMachine, path, regsam::kRead | regsam::kWow64_64Key);
  ASSERT_TRUE(again.ok());
  KeyHandle k2(&reg(), *again);
  EXPECT_EQ(reg().QueryValue(k2.get(), u"marker").value_or({}).data, Sz(u"64").data);
  // The security port names the same key in the 64-bit view.
  const wstr secName = u"MACHINE\\" + path;
  auto sec = env->Security().Get({SecObjectKind::RegistryKey, secName, 0, true});
  EXPECT_TRUE(sec.ok()) << "error " << sec.error();
  EXPECT_EQ(env->Security().Get({SecObjectKind::RegistryKey, secName, 0, false}).error(), err::kFileNotFound);
  // Deleting in the default view misses it; the 64-bit view removes it.
  key.reset();
  k2.reset();
  EXPECT_EQ(reg().DeleteKey(hkey::kLocalMachine, path, 0).code, err::kFileNotFound);
  EXPECT_TRUE(reg().DeleteKey(hkey::kLocalMachine, path, regsam::kWow64_64Key).ok());
}

TEST_F(RegistryContract, KeyDaclIsEnforcedAndCanBeRewritten) {
  Create(u"locked").reset();
  const SecObject obj{SecObjectKind::RegistryKey, SecName(u"locked")};
  auto before = env->Security().Get(obj);
  ASSERT_TRUE(before.ok()) << "error " << before.error();
  EXPECT_TRUE(StartsWith(before->owner, u"S-1-")) << U8(before->owner);
  if (!env->KnownGap("key-default-dacl")) {
    EXPECT_TRUE(before->daclPresent);
  }

  SecurityInfo deny;
  deny.daclProtected = true;
  deny.dacl = {Ace{false, regsam::kAllAccess, 0, u"S-1-1-0"}};
  ASSERT_TRUE(env->Security().Set(obj, secpart::kDacl, deny).ok());
  EXPECT_EQ(Open(u"locked").error(), err::kAccessDenied);

  // The owner may still rewrite the DACL.
  SecurityInfo allow;
  allow.daclProtected = true;
  allow.dacl = {Ace{true, regsam::kAllAccess, 0, u"S-1-1-0"}};
  ASSERT_TRUE(env->Security().Set(obj, secpart::kDacl, allow).ok());
  auto k = Open(u"locked");
  EXPECT_TRUE(k.ok()) << "error " << k.error();
  if (k) reg().CloseKey(*k);
  auto after = env->Security().Get(obj);
  ASSERT_TRUE(after.ok());
  if (!env->IsWine()) {
    EXPECT_TRUE(after->daclProtected);  // Wine 8 drops the protected flag
  }
  ASSERT_EQ(after->dacl.size(), 1u);
  EXPECT_TRUE(after->dacl[0].allow);
  EXPECT_EQ(after->dacl[0].mask, regsam::kAllAccess);
  EXPECT_EQ(after->dacl[0].sid, u"S-1-1-0");
}

// ---- Security of files, accounts ----------------------------------------------

TEST_F(Contract, FileDaclRoundTripsAndMayBeDropped) {
  if (auto gap = env->KnownGap("file-security")) GTEST_SKIP() << *gap;
  Mkdir(u"guarded");
  const SecObject obj{SecObjectKind::File, P(u"guarded")};
  SecurityInfo info;
  info.daclProtected = true;
  info.dacl = {Ace{false, 0x00010000, 0, u"S-1-5-32-546"},   // Guests may not delete
               Ace{true, 0x001F01FF, 0x3, u"S-1-1-0"}};      // Everyone: full, inherited by all below
  ASSERT_TRUE(env->Security().Set(obj, secpart::kDacl, info).ok());
  EXPECT_EQ(env->Security().Get({SecObjectKind::File, P(u"absent")}).error(), err::kFileNotFound);
  // Wine 8 keeps no file DACL: it maps the entries to Unix mode bits and
  // answers a made-up DACL from them.
  if (env->IsWine()) GTEST_SKIP() << "Wine keeps no file DACLs";
  auto got = env->Security().Get(obj);
  ASSERT_TRUE(got.ok()) << "error " << got.error();
  EXPECT_TRUE(got->daclPresent);
  EXPECT_TRUE(got->daclProtected);
  ASSERT_EQ(got->dacl.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(got->dacl[i].allow, info.dacl[i].allow) << i;
    EXPECT_EQ(got->dacl[i].mask, info.dacl[i].mask) << i;
    EXPECT_EQ(got->dacl[i].flags, info.dacl[i].flags) << i;
    EXPECT_EQ(got->dacl[i].sid, info.dacl[i].sid) << i;
  }
  EXPECT_TRUE(StartsWith(got->owner, u"S-1-"));

  SecurityInfo none;
  none.daclPresent = false;
  none.daclProtected = true;
  ASSERT_TRUE(env->Security().Set(obj, secpart::kDacl, none).ok());
  got = env->Security().Get(obj);
  ASSERT_TRUE(got.ok());
  EXPECT_FALSE(got->daclPresent);
}

// The store's folders are made with their list in place: owner
// Administrators, protected, Administrators and SYSTEM full control inherited
// below. A taken name, a folder link among them, is never entered.
TEST_F(Contract, AFolderIsCreatedWithItsSecurityInPlace) {
  SecurityInfo info;
  info.owner = u"S-1-5-32-544";
  info.daclProtected = true;
  info.dacl = {Ace{true, 0x001F01FF, 0x3, u"S-1-5-32-544"}, Ace{true, 0x001F01FF, 0x3, u"S-1-5-18"}};
  ASSERT_TRUE(files().CreateSecuredDirectory(P(u"store"), info).ok());
  EXPECT_EQ(files().GetAttributes(P(u"store")).value_or(0) & fattr::kDirectory, fattr::kDirectory);
  EXPECT_EQ(files().CreateSecuredDirectory(P(u"store"), info).code, err::kAlreadyExists);
  Put(u"file.txt");
  EXPECT_EQ(files().CreateSecuredDirectory(P(u"file.txt"), info).code, err::kAlreadyExists);
  EXPECT_EQ(files().CreateSecuredDirectory(P(u"absent\\store"), info).code, err::kPathNotFound);
  // What is made inside it can be written and read by this elevated program.
  ASSERT_TRUE(files().WriteFile(P(u"store\\inside.txt"), Bytes("in")).ok());
  EXPECT_EQ(files().ReadFile(P(u"store\\inside.txt")).value_or({}), Bytes("in"));
  if (auto gap = env->KnownGap("file-security")) GTEST_SKIP() << *gap;
  // Wine 8 keeps no file DACL: it maps the entries to Unix mode bits (the
  // end-to-end tier judges those from the Linux side).
  if (env->IsWine()) GTEST_SKIP() << "Wine keeps no file DACLs";
  auto got = env->Security().Get({SecObjectKind::File, P(u"store")});
  ASSERT_TRUE(got.ok()) << "error " << got.error();
  EXPECT_EQ(got->owner, u"S-1-5-32-544");
  EXPECT_TRUE(got->daclProtected);
  ASSERT_EQ(got->dacl.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(got->dacl[i].sid, info.dacl[i].sid) << i;
    EXPECT_EQ(got->dacl[i].mask, info.dacl[i].mask) << i;
  }
}

// The file system's flags: where access lists are kept, and a drive that is
// not there fails.
TEST_F(Contract, VolumeFlagsTellWhetherAccessListsAreKept) {
  const wstr root = env->Dir().substr(0, 3);
  auto flags = files().VolumeFlags(root);
  ASSERT_TRUE(flags.ok()) << "error " << flags.error();
  // NTFS on Windows; Wine's drives on a Linux file system answer as NTFS does.
  EXPECT_EQ(*flags & volflag::kPersistentAcls, volflag::kPersistentAcls) << std::hex << *flags;
  for (char16_t letter = u'Y'; letter >= u'D'; --letter) {
    const wstr other = wstr(1, letter) + u":\\";
    if (files().GetAttributes(other).ok()) continue;
    EXPECT_FALSE(files().VolumeFlags(other).ok()) << U8(other);
    break;
  }
}

// The Windows folder as the system reports it: an existing folder, and not
// what %SYSTEMROOT% says.
TEST_F(Contract, TheWindowsFolderIsTheSystemsOwnNotTheEnvironments) {
  auto dir = env->System().WindowsDirectory();
  ASSERT_TRUE(dir.ok()) << "error " << dir.error();
  ASSERT_GE(dir->size(), 3u);
  EXPECT_EQ((*dir)[1], u':');
  EXPECT_NE(dir->back(), u'\\');
  EXPECT_EQ(files().GetAttributes(*dir).value_or(0) & fattr::kDirectory, fattr::kDirectory);
  const std::optional<wstr> old = env->System().GetEnv(u"SYSTEMROOT");
  env->SetEnvVar(u"SYSTEMROOT", env->Dir());
  auto again = env->System().WindowsDirectory();
  env->SetEnvVar(u"SYSTEMROOT", old);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(Upper(*again), Upper(*dir));
}

TEST_F(Contract, WellKnownAccountsResolveToTheirSids) {
  struct Case {
    const char16_t* name;
    const char16_t* sid;
  } cases[] = {{u"Everyone", u"S-1-1-0"}, {u"Administrators", u"S-1-5-32-544"}, {u"SYSTEM", u"S-1-5-18"}};
  for (const auto& c : cases) {
    if (c.sid == wview(u"S-1-5-18") && env->KnownGap("account-system")) continue;
    EXPECT_EQ(env->Security().LookupAccountSid(c.name).value_or(u"?"), c.sid) << U8(c.name);
  }
  EXPECT_EQ(env->Security().LookupAccountSid(u"NoSuchAccountZorva").error(), 1332u);  // ERROR_NONE_MAPPED
}

// ---- Processes, services, versions ----------------------------------------------

TEST_F(Contract, TheOwnProcessIsListedAndReadable) {
  ProcessPort& pr = env->Processes();
  ASSERT_TRUE(pr.PsapiAvailable());
  auto pids = pr.EnumProcesses();
  ASSERT_TRUE(pids.ok());
  const uint32_t self = pr.CurrentProcessId();
  EXPECT_NE(std::find(pids->begin(), pids->end(), self), pids->end());

  auto h = pr.OpenProcess(self, procaccess::kQueryLimitedInformation);
  ASSERT_TRUE(h.ok()) << "error " << h.error();
  ProcessHandle owned(&pr, *h);
  auto image = pr.ImagePath(owned.get());
  ASSERT_TRUE(image.ok()) << "error " << image.error();
  EXPECT_TRUE(EndsWith(Upper(*image), Upper(u"\\" + env->ExeName()))) << U8(*image);
  auto threads = pr.ThreadsOf(self);
  ASSERT_TRUE(threads.ok());
  EXPECT_FALSE(threads->empty());

  // A process id that names nothing is an invalid parameter, not "not found".
  uint32_t unused = 4;
  while (std::find(pids->begin(), pids->end(), unused) != pids->end()) unused += 4;
  EXPECT_EQ(pr.OpenProcess(unused + 0x40000, procaccess::kTerminate).error(), err::kInvalidParameter);
}

TEST_F(Contract, ServiceManagerOpensServicesByName) {
  ServicePort& sv = env->Services();
  auto m = sv.OpenManager(0x0001 /* SC_MANAGER_CONNECT */);
  ASSERT_TRUE(m.ok()) << "error " << m.error();
  ServiceHandle manager(&sv, *m);
  EXPECT_EQ(sv.OpenService(manager.get(), u"ZorvaNoSuchService", 0x0004).error(), err::kServiceDoesNotExist);
  auto s = sv.OpenService(manager.get(), env->ExistingService(), 0x0004 /* SERVICE_QUERY_STATUS */);
  ASSERT_TRUE(s.ok()) << "error " << s.error();
  ServiceHandle service(&sv, *s);
  auto st = sv.QueryStatus(service.get());
  ASSERT_TRUE(st.ok());
  EXPECT_GE(st->state, svcstate::kStopped);
  EXPECT_LE(st->state, 7u);
}

TEST_F(Contract, AProcessOfOursIsReadEndedAndSeenGone) {
  ProcessPort& pr = env->Processes();
  auto helper = env->StartHelper(0);
  if (!helper) GTEST_SKIP() << "no program can be started here";
  auto pids = pr.EnumProcesses();
  ASSERT_TRUE(pids.ok());
  EXPECT_NE(std::find(pids->begin(), pids->end(), helper->pid), pids->end());

  auto h = pr.OpenProcess(helper->pid, procaccess::kAllAccess);
  ASSERT_TRUE(h.ok()) << "error " << h.error();
  ProcessHandle all(&pr, *h);
  auto image = pr.ImagePath(all.get());
  ASSERT_TRUE(image.ok()) << "error " << image.error();
  EXPECT_TRUE(EndsWith(Upper(*image), Upper(u"\\" + helper->imageName))) << U8(*image);
  auto module = pr.MainModulePath(all.get());
  ASSERT_TRUE(module.ok()) << "error " << module.error();
  EXPECT_EQ(Upper(*module), Upper(*image));
  auto running = pr.HasExited(all.get(), 0);
  ASSERT_TRUE(running.ok());
  EXPECT_FALSE(*running);

  // A handle for termination alone can end it, but not wait for it.
  auto t = pr.OpenProcess(helper->pid, procaccess::kTerminate);
  ASSERT_TRUE(t.ok()) << "error " << t.error();
  ProcessHandle terminate(&pr, *t);
  EXPECT_EQ(pr.HasExited(terminate.get(), 0).error(), err::kAccessDenied);
  EXPECT_EQ(pr.MainModulePath(terminate.get()).error(), err::kAccessDenied);
  ASSERT_TRUE(pr.Terminate(terminate.get(), 0).ok());
  auto gone = pr.HasExited(all.get(), 5000);
  ASSERT_TRUE(gone.ok());
  EXPECT_TRUE(*gone);
  // An ended process has no threads left. Windows refuses to terminate it
  // again; Wine answers success.
  if (!env->IsWine()) {
    EXPECT_EQ(pr.Terminate(all.get(), 1).code, err::kAccessDenied);
  }
  auto threads = pr.ThreadsOf(helper->pid);
  ASSERT_TRUE(threads.ok());
  EXPECT_TRUE(threads->empty());
}

TEST_F(Contract, A64BitProcessShowsItsImageButNotItsModules) {
  ProcessPort& pr = env->Processes();
  auto pid = env->Native64BitProcess();
  if (!pid) GTEST_SKIP() << "no 64-bit process here";
  auto h = pr.OpenProcess(*pid, procaccess::kQueryInformation | procaccess::kVmRead);
  ASSERT_TRUE(h.ok()) << "error " << h.error();
  ProcessHandle owned(&pr, *h);
  auto image = pr.ImagePath(owned.get());
  ASSERT_TRUE(image.ok()) << "error " << image.error();
  EXPECT_FALSE(image->empty());
  // Windows answers 299, Wine 998: the failure is what counts.
  EXPECT_FALSE(pr.MainModulePath(owned.get()).ok()) << U8(*image);
}

TEST_F(Contract, AProcessEndsWithItsLastThread) {
  ProcessPort& pr = env->Processes();
  auto helper = env->StartHelper(2);
  if (!helper) GTEST_SKIP() << "no program can be started here";
  auto h = pr.OpenProcess(helper->pid, procaccess::kAllAccess);
  ASSERT_TRUE(h.ok()) << "error " << h.error();
  ProcessHandle all(&pr, *h);
  auto threads = pr.ThreadsOf(helper->pid);
  ASSERT_TRUE(threads.ok());
  ASSERT_GE(threads->size(), 3u);
  for (uint32_t tid : *threads) EXPECT_TRUE(pr.TerminateThreadById(tid, 0).ok()) << "thread " << tid;
  auto gone = pr.HasExited(all.get(), 5000);
  ASSERT_TRUE(gone.ok());
  EXPECT_TRUE(*gone);
  EXPECT_NE(pr.TerminateThreadById((*threads)[0], 0).code, 0u);
}

TEST_F(Contract, PrivilegesOfTheOwnTokenSwitchOnAndOff) {
  ProcessPort& pr = env->Processes();
  auto t = pr.OpenToken(pr.CurrentProcess(), tokenaccess::kAdjustPrivileges | tokenaccess::kQuery);
  ASSERT_TRUE(t.ok()) << "error " << t.error();
  TokenHandle token(&pr, *t);
  EXPECT_EQ(pr.LookupPrivilege(u"SeNoSuchPrivilege").error(), 1313u);  // ERROR_NO_SUCH_PRIVILEGE
  for (const char16_t* name : {u"SeDebugPrivilege", u"SeShutdownPrivilege"}) {
    const wstr n(name);
    SCOPED_TRACE(U8(n));
    auto luid = pr.LookupPrivilege(n);
    ASSERT_TRUE(luid.ok()) << "error " << luid.error();
    EXPECT_EQ(*luid, n == u"SeDebugPrivilege" ? 20u : 19u);  // fixed LUIDs
    ASSERT_TRUE(pr.AdjustPrivilege(token.get(), *luid, true).ok());
    EXPECT_EQ(pr.PrivilegeEnabled(token.get(), *luid).value_or(false), true);
    ASSERT_TRUE(pr.AdjustPrivilege(token.get(), *luid, false).ok());
    EXPECT_EQ(pr.PrivilegeEnabled(token.get(), *luid).value_or(true), false);
  }
  // A token opened for querying alone cannot be adjusted.
  auto q = pr.OpenToken(pr.CurrentProcess(), tokenaccess::kQuery);
  ASSERT_TRUE(q.ok());
  TokenHandle query(&pr, *q);
  EXPECT_EQ(pr.AdjustPrivilege(query.get(), 20, true).code, err::kAccessDenied);
}

TEST_F(Contract, AStoppedServiceIsDeletedWithItsKey) {
  ServicePort& sv = env->Services();
  const wstr name = u"ZorvaContractSvc" + ToW(static_cast<long long>(env->Processes().CurrentProcessId()));
  auto guard = env->CreateStoppedService(name);
  ASSERT_TRUE(guard || !env->IsWine()) << "the service could not be created";
  const wstr key = u"SYSTEM\\CurrentControlSet\\Services\\" + name;
  {
    auto k = reg().OpenKey(hkey::kLocalMachine, key, regsam::kRead);
    ASSERT_TRUE(k.ok()) << "no configuration key, error " << k.error();
    reg().CloseKey(*k);
  }
  {
    auto m = sv.OpenManager(0xF003F);
    ASSERT_TRUE(m.ok()) << "error " << m.error();
    ServiceHandle manager(&sv, *m);
    auto s = sv.OpenService(manager.get(), Upper(name), 0xF01FF);  // names ignore case
    ASSERT_TRUE(s.ok()) << "error " << s.error();
    ServiceHandle service(&sv, *s);
    EXPECT_EQ(sv.Control(service.get(), 1 /* stop */).error(), err::kServiceNotActive);
    auto st = sv.QueryStatus(service.get());
    ASSERT_TRUE(st.ok());
    EXPECT_EQ(st->state, svcstate::kStopped);
    ASSERT_TRUE(sv.Delete(service.get()).ok());
  }
  auto m = sv.OpenManager(0x0001);
  ASSERT_TRUE(m.ok());
  ServiceHandle manager(&sv, *m);
  EXPECT_EQ(sv.OpenService(manager.get(), name, 0x0004).error(), err::kServiceDoesNotExist);
  EXPECT_EQ(reg().OpenKey(hkey::kLocalMachine, key, regsam::kRead).error(), err::kFileNotFound);
}

// What the undo gives the manager to register a removed service again: the
// service is known at once, stopped, with its configuration in its key.
TEST_F(Contract, AServiceIsCreatedStoppedWithItsConfiguration) {
  ServicePort& sv = env->Services();
  const wstr name = u"ZorvaContractNew" + ToW(static_cast<long long>(env->Processes().CurrentProcessId()));
  const wstr key = u"SYSTEM\\CurrentControlSet\\Services\\" + name;
  auto m = sv.OpenManager(0x0003 /* connect, create service */);
  ASSERT_TRUE(m.ok()) << "error " << m.error();
  ServiceHandle manager(&sv, *m);
  ServiceConfig c;
  c.name = name;
  c.displayName = name + u" display";
  c.type = 0x10;  // own process
  c.start = 3;    // on demand
  c.errorControl = 1;
  c.imagePath = u"C:\\Zorva Contract\\svc.exe";
  auto made = sv.CreateService(manager.get(), c, 0x10000 | 0x0004 /* DELETE, query status */);
  ASSERT_TRUE(made.ok()) << "error " << made.error();
  ServiceHandle service(&sv, *made);
  auto st = sv.QueryStatus(service.get());
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(st->state, svcstate::kStopped);
  EXPECT_EQ(sv.CreateService(manager.get(), c, 0x0004).error(), 1073u /* ERROR_SERVICE_EXISTS */);
  {
    auto k = reg().OpenKey(hkey::kLocalMachine, key, regsam::kRead);
    ASSERT_TRUE(k.ok()) << "no configuration key, error " << k.error();
    KeyHandle h(&reg(), *k);
    auto image = reg().QueryValue(h.get(), u"ImagePath");
    ASSERT_TRUE(image.ok());
    wstr text;
    for (size_t i = 0; i + 1 < image->data.size() && (image->data[i] | image->data[i + 1]); i += 2)
      text += char16_t(image->data[i] | image->data[i + 1] << 8);
    EXPECT_EQ(text, c.imagePath);
    auto start = reg().QueryValue(h.get(), u"Start");
    ASSERT_TRUE(start.ok());
    EXPECT_EQ(start->data, (std::vector<uint8_t>{3, 0, 0, 0}));
  }
  EXPECT_TRUE(sv.Delete(service.get()).ok());
}

TEST_F(Contract, VersionResourcesAnswerTranslationsAndStrings) {
  VersionPort& vp = env->Version();
  auto block = vp.VersionBlock(env->VersionedFile());
  ASSERT_TRUE(block.ok()) << "error " << block.error();
  auto tr = vp.Translations(*block);
  ASSERT_TRUE(tr.ok());
  ASSERT_FALSE(tr->empty());
  // Language in the high word, code page in the low word: "%08X" names the string table.
  char hex[9];
  snprintf(hex, sizeof hex, "%08X", unsigned((*tr)[0]));
  auto company = vp.StringValue(*block, u"\\StringFileInfo\\" + ToW(hex) + u"\\CompanyName");
  ASSERT_TRUE(company.ok()) << "error " << company.error();
  EXPECT_FALSE(company->empty());
  EXPECT_NE(company->back(), u'\0');
  EXPECT_FALSE(vp.StringValue(*block, u"\\StringFileInfo\\" + ToW(hex) + u"\\NoSuchName").ok());

  Put(u"plain.txt", "no resources here");
  EXPECT_FALSE(vp.VersionBlock(P(u"plain.txt")).ok());
  if (!env->KnownGap("version-missing-file")) {
    EXPECT_EQ(vp.VersionBlock(P(u"absent.dll")).error(), err::kFileNotFound);
  }
}

TEST_F(Contract, TheShellsFixedVersionAndItsRecycleBinQuery) {
  // By name, as the cleaning asks: the system's Shell32.dll, 4.72 or later.
  VersionPort& vp = env->Version();
  auto block = vp.VersionBlock(u"shell32.dll");
  ASSERT_TRUE(block.ok()) << "error " << block.error();
  auto version = vp.FixedFileVersion(*block);
  ASSERT_TRUE(version.ok()) << "error " << version.error();
  EXPECT_GE(uint32_t(*version >> 32), 0x40048u);
  // Only asked, never emptied here: Wine's recycle bin is the host user's trash.
  auto size = env->Files().RecycleBinSize();
  EXPECT_TRUE(size.ok()) << "error " << size.error();
}

TEST_F(Contract, NumbersTakeTheLocalesSeparatorsInGroupsOfThree) {
  SystemPort& sys = env->System();
  auto small = sys.FormatNumber(u"0", 2);
  ASSERT_TRUE(small.ok()) << "error " << small.error();
  ASSERT_EQ(small->size(), 4u) << U8(*small);
  const char16_t decimal = (*small)[1];
  EXPECT_EQ(*small, wstr(u"0") + decimal + u"00");
  auto big = sys.FormatNumber(u"1234567", 2);
  ASSERT_TRUE(big.ok());
  ASSERT_EQ(big->size(), 12u) << U8(*big);
  const char16_t thousand = (*big)[1];
  EXPECT_NE(thousand, decimal);
  EXPECT_EQ(*big, wstr(u"1") + thousand + u"234" + thousand + u"567" + decimal + u"00");
  EXPECT_EQ(*sys.FormatNumber(u"999", 2), wstr(u"999") + decimal + u"00");
}

// ---- System ------------------------------------------------------------------------

TEST_F(Contract, EnvironmentTellsUnsetFromEmpty) {
  SystemPort& sys = env->System();
  const wstr name = u"ZORVA_CONTRACT_VAR";
  env->SetEnvVar(name, u"value");
  EXPECT_EQ(sys.GetEnv(name), std::optional<wstr>(u"value"));
  EXPECT_EQ(sys.GetEnv(u"zorva_contract_var"), std::optional<wstr>(u"value"));  // names ignore case
  const wstr big(1000, u'v');
  env->SetEnvVar(name, big);
  EXPECT_EQ(sys.GetEnv(name), std::optional<wstr>(big));
  env->SetEnvVar(name, std::nullopt);
  EXPECT_EQ(sys.GetEnv(name), std::nullopt);
}

// The facts of the run's record: the account (the one %USERNAME% names for
// a program started in it), its elevation and the boot mode. Wine runs every
// program as an administrator in a normal boot, and so does the simulation.
TEST_F(Contract, AccountElevationAndBootMode) {
  SystemPort& sys = env->System();
  auto user = sys.UserName();
  ASSERT_TRUE(user.ok()) << user.error();
  EXPECT_FALSE(user->empty());
  if (auto named = sys.GetEnv(u"USERNAME"); named && !named->empty()) EXPECT_TRUE(EqualsCI(*user, *named)) << U8(*user);
  auto elevated = sys.IsElevated();
  ASSERT_TRUE(elevated.ok()) << elevated.error();
  if (env->IsWine()) EXPECT_TRUE(*elevated);
  EXPECT_EQ(sys.BootMode(), 0u);
}

// The token user's SID names the hive that HKEY_CURRENT_USER is: a value
// written through one is read through HKEY_USERS\<SID>, and back.
TEST_F(Contract, UserSidNamesTheCurrentUsersHive) {
  auto sid = env->System().UserSid();
  ASSERT_TRUE(sid.ok()) << sid.error();
  ASSERT_TRUE(StartsWith(*sid, u"S-1-")) << U8(*sid);
  EXPECT_EQ(sid->find_first_not_of(u"S0123456789-"), wstr::npos) << U8(*sid);
  const wstr key = env->UserKey();
  auto mine = reg().OpenKey(hkey::kCurrentUser, key, regsam::kAllAccess);
  ASSERT_TRUE(mine.ok()) << mine.error();
  KeyHandle viaCurrent(&reg(), *mine);
  ASSERT_TRUE(reg().SetValue(viaCurrent.get(), u"mark", RegValue{regtype::kDword, {1, 2, 3, 4}}).ok());
  auto theirs = reg().OpenKey(hkey::kUsers, *sid + u"\\" + key, regsam::kAllAccess);
  ASSERT_TRUE(theirs.ok()) << theirs.error();
  KeyHandle viaUsers(&reg(), *theirs);
  auto read = reg().QueryValue(viaUsers.get(), u"mark");
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->data, (std::vector<uint8_t>{1, 2, 3, 4}));
  ASSERT_TRUE(reg().SetValue(viaUsers.get(), u"back", RegValue{regtype::kDword, {5, 6, 7, 8}}).ok());
  EXPECT_TRUE(reg().QueryValue(viaCurrent.get(), u"back").ok());
}

TEST_F(Contract, SystemFactsHaveWindowsShape) {
  SystemPort& sys = env->System();
  EXPECT_TRUE(EndsWith(Upper(sys.ModulePath()), Upper(u"\\" + env->ExeName()))) << U8(sys.ModulePath());
  auto v = sys.Version();
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->platformId, 2u);  // VER_PLATFORM_WIN32_NT
  EXPECT_GE(v->major, 5u);
  const uint64_t t1 = sys.TickMs(), t2 = sys.TickMs();
  EXPECT_LE(t1, t2);
  LocalTime now = sys.Now();
  EXPECT_TRUE(now.month >= 1 && now.month <= 12 && now.day >= 1 && now.day <= 31);
}

TEST_F(Contract, PrivilegesAndProgramsAnswerWindowsCodes) {
  SystemPort& sys = env->System();
  if (!env->KnownGap("privilege-names")) {
    EXPECT_EQ(sys.EnablePrivilege(u"SeNoSuchPrivilege").code, 1313u);  // ERROR_NO_SUCH_PRIVILEGE
  }
  if (!env->KnownGap("run-missing")) {
    EXPECT_EQ(sys.RunAndWait(u"\"" + P(u"absent.exe") + u"\"", env->Dir(), showcmd::kHide).error(),
              err::kFileNotFound);
  }
  // A program's exit code comes back as it ended.
  if (auto cmd = env->ExitCodeCommand(7)) {
    auto code = sys.RunAndWait(*cmd, env->Dir(), showcmd::kHide);
    ASSERT_TRUE(code.ok()) << "error " << code.error();
    EXPECT_EQ(*code, 7u);
  }
}

TEST_F(Contract, AnsiCodePageConvertsBothWays) {
  SystemPort& sys = env->System();
  if (!env->AnsiIsCp1252()) GTEST_SKIP() << "the ANSI code page here is not Windows-1252";
  EXPECT_EQ(sys.AnsiToWide("a\x80\xE9\xFF"), u"a\u20AC\u00E9\u00FF");
  bool lossy = true;
  EXPECT_EQ(sys.WideToAnsi(u"a\u20AC\u00E9", &lossy), "a\x80\xE9");
  EXPECT_FALSE(lossy);
  // A character without even a best-fit form (Greek capitals fit to Latin ones).
  std::string out = sys.WideToAnsi(u"x\u4E00", &lossy);
  EXPECT_TRUE(lossy);
  EXPECT_EQ(out.size(), 2u);
}

// ---- Shell descriptions, disk sizes, modules, times ----------------------------

TEST_F(Contract, ShellDescribesExistingItemsOnly) {
  Put(u"Mixed Case.TXT");
  Mkdir(u"folder");
  auto shown = files().ShellDisplayName(P(u"Mixed Case.TXT"));
  ASSERT_TRUE(shown.ok());
  // Extensions shown or hidden is an Explorer setting; the name itself keeps its case.
  EXPECT_TRUE(StartsWith(*shown, u"Mixed Case")) << U8(*shown);
  EXPECT_EQ(files().ShellDisplayName(P(u"folder")).value_or(u"?"), u"folder");
  for (const char16_t* name : {u"Mixed Case.TXT", u"folder"}) {
    if (env->KnownGap("shell-type-of-made-item")) break;
    auto type = files().ShellTypeName(P(name));
    ASSERT_TRUE(type.ok());
    EXPECT_FALSE(type->empty());
  }
  EXPECT_FALSE(files().ShellTypeName(P(u"absent.dll")).ok());
  EXPECT_FALSE(files().ShellDisplayName(P(u"absent.dll")).ok());
}

TEST_F(Contract, DiskSizeOfPresentAndAbsentDrives) {
  const wstr root = env->Dir().substr(0, 3);
  auto size = files().DiskSize(root);
  ASSERT_TRUE(size.ok()) << "error " << size.error();
  EXPECT_GT(*size, 0u);
  for (char16_t letter = u'Y'; letter >= u'D'; --letter) {
    const wstr other = wstr(1, letter) + u":\\";
    if (files().GetAttributes(other).ok()) continue;
    EXPECT_FALSE(files().DiskSize(other).ok()) << U8(other);
    break;
  }
}

TEST_F(Contract, UnregisteringTellsLoadFailureFromAMissingEntryPoint) {
  if (auto gap = env->KnownGap("module-load")) GTEST_SKIP() << *gap;
  SystemPort& sys = env->System();
  Put(u"not-a-module.dll", "plain text, no image");
  EXPECT_EQ(sys.UnregisterModule(P(u"not-a-module.dll")), UnregisterResult::LoadFailed);
  EXPECT_EQ(sys.UnregisterModule(P(u"absent.dll")), UnregisterResult::LoadFailed);
  // A system library that registers nothing.
  EXPECT_EQ(sys.UnregisterModule(env->VersionedFile()), UnregisterResult::NoEntryPoint);
}

TEST_F(Contract, FileTimesConvertToLocalTimeAndStampWrites) {
  SystemPort& sys = env->System();
  auto epoch = sys.FileTimeToLocal(0);
  // 1601-01-01 00:00 UTC; a zone west of UTC cannot go before it.
  if (epoch) {
    EXPECT_EQ(epoch->year, 1601);
  }
  const uint64_t noon2010 = 129382704000000000ull;  // 2010-12-31 12:00:00 UTC
  auto local = sys.FileTimeToLocal(noon2010);
  ASSERT_TRUE(local.has_value());
  EXPECT_EQ(local->year, 2010);
  EXPECT_EQ(local->month, 12);
  EXPECT_TRUE(local->day == 31 || local->day == 30 || local->day == 1);
  EXPECT_EQ(local->second, 0);
  EXPECT_FALSE(sys.FileTimeToLocal(0x8000000000000000ull).has_value());

  // A written file carries the present time as its last write.
  Put(u"stamped.txt");
  Listing l = List(P(u"stamped.txt"));
  ASSERT_EQ(l.items.size(), 1u);
  auto written = sys.FileTimeToLocal(l.items[0].lastWriteTime);
  ASSERT_TRUE(written.has_value());
  const LocalTime now = sys.Now();
  auto minutes = [](const LocalTime& t) { return ((t.year * 400 + t.month * 31 + t.day) * 24 + t.hour) * 60 + t.minute; };
  EXPECT_LE(std::abs(minutes(now) - minutes(*written)), 2);
}

TEST_F(Contract, AShellMoveMergesIntoAFolderOfTheSameName) {
  // The deepest folders of a tree go first; each parent then lands on top of them.
  Mkdir(u"tree");
  Put(u"tree\\top.txt", "T");
  Mkdir(u"target");
  Mkdir(u"target\\tree");
  Put(u"target\\tree\\earlier.txt", "E");
  const uint16_t flags = 0x614;  // as the program moves
  ShellOpResult r = files().ShellOperation({ShellFunc::Move, {P(u"tree")}, P(u"target"), flags});
  EXPECT_EQ(r.code, 0);
  if (env->IsWine() && !env->KnownGap("shell-merge")) {
    // Wine 8 answers 0 and moves nothing: the program merges with MoveFileExW itself.
    EXPECT_EQ(files().ReadFile(P(u"tree\\top.txt")).value_or({}), Bytes("T"));
  } else {
    EXPECT_EQ(files().ReadFile(P(u"target\\tree\\top.txt")).value_or({}), Bytes("T"));
    EXPECT_EQ(files().ReadFile(P(u"target\\tree\\earlier.txt")).value_or({}), Bytes("E"));
    EXPECT_EQ(files().GetAttributes(P(u"tree")).error(), err::kFileNotFound);
  }
  // A folder is renamed into another folder of the same drive by MoveFileExW.
  Mkdir(u"leaf");
  Put(u"leaf\\l.txt", "L");
  ASSERT_TRUE(files().MoveFileEx(P(u"leaf"), P(u"target\\leaf"), 0).ok());
  EXPECT_EQ(files().ReadFile(P(u"target\\leaf\\l.txt")).value_or({}), Bytes("L"));
}

TEST_F(Contract, DeletingNeedsDeleteOnTheItemOrDeleteChildOnItsFolder) {
  if (env->IsWine()) GTEST_SKIP() << "Wine keeps no file DACLs";
  Mkdir(u"closed");
  Put(u"closed\\item.txt");
  const SecObject folder{SecObjectKind::File, P(u"closed")}, item{SecObjectKind::File, P(u"closed\\item.txt")};
  // Everyone may do anything but delete: the item refuses DELETE, its folder FILE_DELETE_CHILD.
  SecurityInfo noDelete;
  noDelete.daclProtected = true;
  noDelete.dacl = {Ace{false, 0x00010040, 0, u"S-1-1-0"}, Ace{true, 0x001F01FF, 0, u"S-1-1-0"}};
  ASSERT_TRUE(env->Security().Set(item, secpart::kDacl, noDelete).ok());
  ASSERT_TRUE(env->Security().Set(folder, secpart::kDacl, noDelete).ok());
  EXPECT_EQ(files().DeleteFile(P(u"closed\\item.txt")).code, err::kAccessDenied);
  EXPECT_EQ(files().MoveFileEx(P(u"closed\\item.txt"), P(u"moved.txt"), 0).code, err::kAccessDenied);
  EXPECT_EQ(files().ReadFile(P(u"closed\\item.txt")).value_or({}), Bytes("x"));
  // The folder's FILE_DELETE_CHILD alone is enough.
  SecurityInfo open;
  open.daclPresent = false;
  ASSERT_TRUE(env->Security().Set(folder, secpart::kDacl, open).ok());
  EXPECT_TRUE(files().DeleteFile(P(u"closed\\item.txt")).ok());
}

// Items whose paths pass MAX_PATH (260) on every side: folders made level by
// level, a file written, listed, copied, moved, read back, its attributes and
// DACL rewritten, a boot-time move recorded, and everything taken apart again.
TEST_F(Contract, EveryFileCallTakesPathsBeyondMaxPath) {
  const wstr level = wstr(60, u'n');
  wstr deep = P(u"long"), other = P(u"other");
  ASSERT_TRUE(files().CreateDirectory(deep).ok());
  ASSERT_TRUE(files().CreateDirectory(other).ok());
  std::vector<wstr> made{deep, other};
  while (deep.size() < 400) {
    deep += u"\\" + level;
    other += u"\\" + level;
    ASSERT_TRUE(files().CreateDirectory(deep).ok()) << deep.size();
    ASSERT_TRUE(files().CreateDirectory(other).ok()) << other.size();
    made.push_back(deep);
    made.push_back(other);
  }
  const wstr file = deep + u"\\item.dat", copy = deep + u"\\copy.dat", moved = other + u"\\item.dat";
  ASSERT_GT(file.size(), 400u);
  ASSERT_TRUE(files().WriteFile(file, Bytes("deep bytes")).ok());
  EXPECT_EQ(files().ReadFile(file).value_or({}), Bytes("deep bytes"));
  auto listed = List(deep + u"\\*.dat");
  EXPECT_EQ(listed.names(), (std::set<wstr>{u"item.dat"}));
  ASSERT_TRUE(files().SetAttributes(file, fattr::kReadOnly).ok());
  EXPECT_EQ(files().GetAttributes(file).value_or(0) & fattr::kReadOnly, fattr::kReadOnly);
  ASSERT_TRUE(files().SetAttributes(file, fattr::kNormal).ok());
  SecurityInfo open;
  open.daclPresent = false;
  EXPECT_TRUE(env->Security().Set(SecObject{SecObjectKind::File, file}, secpart::kDacl, open).ok());
  EXPECT_TRUE(env->Security().Get(SecObject{SecObjectKind::File, file}).ok());
  ASSERT_TRUE(files().CopyFile(file, copy, true).ok());
  EXPECT_EQ(files().ReadFile(copy).value_or({}), Bytes("deep bytes"));
  ASSERT_TRUE(files().MoveFileEx(file, moved, movefile::kReplaceExisting | movefile::kCopyAllowed).ok());
  EXPECT_EQ(files().GetAttributes(file).error(), err::kFileNotFound);
  EXPECT_EQ(files().ReadFile(moved).value_or({}), Bytes("deep bytes"));
  if (env->PendingBootOps()) {
    ASSERT_TRUE(files().MoveFileEx(moved, file, movefile::kDelayUntilReboot).ok());
    auto ops = env->PendingBootOps();
    ASSERT_TRUE(ops && !ops->empty());
    // The boot list takes the path in its plain form, whatever form the call had.
    EXPECT_TRUE(EqualsCI(ops->back().from, moved)) << U8(ops->back().from);
    EXPECT_TRUE(EqualsCI(ops->back().to, file)) << U8(ops->back().to);
  }
  ASSERT_TRUE(files().DeleteFile(moved).ok());
  ASSERT_TRUE(files().DeleteFile(copy).ok());
  // A deep folder renamed within the drive, then every level removed.
  const wstr renamed = deep.substr(0, deep.rfind(u'\\')) + u"\\renamed";
  ASSERT_TRUE(files().MoveFileEx(deep, renamed, 0).ok());
  made[made.size() - 2] = renamed;  // the deepest folder of the first tree
  for (auto it = made.rbegin(); it != made.rend(); ++it) EXPECT_TRUE(files().RemoveDirectory(*it).ok()) << it->size();
  EXPECT_EQ(files().GetAttributes(P(u"long")).error(), err::kFileNotFound);
}

}  // namespace
}  // namespace zorva::contract
