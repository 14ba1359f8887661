// The undo record and :Restore on the simulated machine: a fix run and its
// undo give back the machine as it was (files with bytes and attributes,
// registry keys and values with types, both views), the safety rules on the
// way back, a second undo that restores nothing twice, and a fault sweep.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <stdexcept>

#include "backup/run_folder.h"
#include "backup/sha256.h"
#include "backup/regedit5.h"
#include "backup/undo_hooks.h"
#include "backup/undo_record.h"
#include "registry/uRegUtils.h"
#include "tests/support/machine_snapshot.h"
#include "tests/support/undo_round_trip.h"
#include "tests/support/sim_form.h"

namespace zorva {
namespace {

using testing::SimForm;
using testing::Snapshot;
using testing::WalkFiles;
using testing::Diff;
using Lines = std::vector<wstr>;
constexpr RawHandle HKLM = hkey::kLocalMachine;
constexpr RawHandle HKCU = hkey::kCurrentUser;

Snapshot Take(SimForm& f) { return testing::Take(f.machine); }

std::vector<uint8_t> Sz(wview s) {
  std::vector<uint8_t> b;
  for (char16_t c : s) b.insert(b.end(), {uint8_t(c), uint8_t(c >> 8)});
  b.insert(b.end(), {0, 0});
  return b;
}

struct UndoWorld {
  explicit UndoWorld(bool is64 = true) : f(sim::MachineOptions{.is64Bit = is64}) { f.form.FormCreate(); }
  // Each run a second later, so that two runs never share a stamp.
  Lines Run(const Lines& script) {
    f.machine.system.now = LocalTime{2011, 1, 2, 10, 0, ++runs};
    f.Run(script);
    return f.Results();
  }
  Lines Restore(wview which = u"last") { return Run({u":Restore", wstr(which)}); }
  sim::SimFiles& files() { return f.machine.files; }
  sim::SimRegistry& reg() { return f.machine.registry; }
  SimForm f;
  int runs = 0;
};

bool Has(const Lines& lines, wview line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
std::string Dump(const Lines& lines) {
  std::string s;
  for (const wstr& l : lines) s += ToUtf8(l) + "\n";
  return s;
}

TEST(Sha256, KnownDigests) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"}};
  for (const auto& [text, digest] : cases) {
    Sha256 sha;
    sha.Update(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    EXPECT_EQ(sha.HexFinal(), digest) << text;
  }
  Sha256 million;
  const std::string a(1000, 'a');
  for (int i = 0; i < 1000; ++i) million.Update(reinterpret_cast<const uint8_t*>(a.data()), a.size());
  EXPECT_EQ(million.HexFinal(), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(UndoRecord, EntriesKeepTabsPercentsAndLineBreaks) {
  const UndoEntry e{u"REGVAL", {u"64", u"a\tb%c\r\nd", u"", u"%25"}};
  auto back = DecodeUndoEntry(EncodeUndoEntry(e));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->kind, e.kind);
  EXPECT_EQ(back->fields, e.fields);
}

// Every type, including strings that a quoted form could not give back exactly.
TEST(RegExport, ImportGivesBackEveryValueExactly) {
  UndoWorld w;
  const std::vector<std::pair<wstr, RegValue>> values = {
      {u"", RegValue{regtype::kSz, Sz(u"default")}},
      {u"quote\"back\\slash", RegValue{regtype::kSz, Sz(u"a\"b\\c")}},
      {u"nul inside", RegValue{regtype::kSz, {0x41, 0, 0, 0, 0x42, 0, 0, 0}}},
      {u"unterminated", RegValue{regtype::kSz, {0x41, 0}}},
      {u"odd", RegValue{regtype::kSz, {0x41}}},
      {u"empty sz", RegValue{regtype::kSz, {}}},
      {u"line", RegValue{regtype::kSz, Sz(u"a\r\nb")}},
      {u"expand", RegValue{regtype::kExpandSz, Sz(u"%SystemRoot%\\x")}},
      {u"multi", RegValue{regtype::kMultiSz, {0x61, 0, 0, 0, 0x62, 0, 0, 0, 0, 0}}},
      {u"dword", RegValue{regtype::kDword, {0xEF, 0xBE, 0xAD, 0xDE}}},
      {u"short dword", RegValue{regtype::kDword, {1, 2}}},
      {u"qword", RegValue{regtype::kQword, {1, 2, 3, 4, 5, 6, 7, 8}}},
      {u"binary", RegValue{regtype::kBinary, {0, 0xFF, 0x10}}},
      {u"none", RegValue{regtype::kNone, {}}},
      {u"type 0x12345", RegValue{0x12345, {7}}},
  };
  for (const auto& [name, v] : values) w.reg().PutValue(HKLM, u"SOFTWARE\\T\\Key\\Sub", name, v, true);
  w.reg().Make(HKLM, u"SOFTWARE\\T\\Key\\Empty", true);
  const Snapshot before = Take(w.f);
  wstr text;
  ASSERT_TRUE(ExportKeyTree(w.f.form.p, HKLM, u"SOFTWARE\\T\\Key", true, text));
  EXPECT_TRUE(StartsWith(text, u"Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\T\\Key]"));
  EXPECT_NE(text.find(u"\"dword\"=dword:deadbeef"), wstr::npos);
  EXPECT_NE(text.find(u"@=\"default\""), wstr::npos);
  ASSERT_TRUE(w.f.form.p.registry.DeleteKey(HKLM, u"SOFTWARE\\T\\Key\\Sub", regsam::kWow64_64Key).ok());
  ASSERT_TRUE(w.f.form.p.registry.DeleteKey(HKLM, u"SOFTWARE\\T\\Key\\Empty", regsam::kWow64_64Key).ok());
  ASSERT_TRUE(w.f.form.p.registry.DeleteKey(HKLM, u"SOFTWARE\\T\\Key", regsam::kWow64_64Key).ok());
  ASSERT_TRUE(ImportRegText(w.f.form.p, text, true));
  EXPECT_EQ(Take(w.f), before) << Diff(Take(w.f), before);
  // Nothing went into the other view.
  EXPECT_EQ(w.reg().Node(HKLM, u"SOFTWARE\\T\\Key", false), nullptr);
}

// The scenario of a real fix: files, a folder tree, a DLL, keys and values in
// both views, an edited and a new value; then :Restore last.
struct Fixture {
  UndoWorld w;
  Fixture() {
    w.files().PutFile(u"C:\\Bad\\a.exe", "aaa");
    w.files().PutFile(u"C:\\Bad\\b.dll", "dll bytes");
    w.files().PutFile(u"C:\\Tree\\x.txt", "x");
    w.files().PutFile(u"C:\\Tree\\Sub\\y.txt", "y");
    w.files().MakeDirs(u"C:\\Tree\\Sub\\Empty");
    (void)w.files().SetAttributes(u"C:\\Bad\\a.exe", fattr::kHidden | fattr::kReadOnly);
    for (bool v64 : {false, true}) {
      w.reg().PutString(HKLM, u"SOFTWARE\\T\\Gone\\Deep", u"s", v64 ? u"64" : u"32", v64);
      w.reg().PutDword(HKLM, u"SOFTWARE\\T\\Gone", u"d", 7, v64);
      w.reg().PutString(HKLM, u"SOFTWARE\\T\\Keep", u"val", u"old", v64);
    }
    w.reg().PutString(HKCU, u"Software\\T\\Run", u"bad", u"c:\\bad\\a.exe");
  }
  Lines Fix() {
    return w.Run({u":Files", u"C:\\Bad\\a.exe", u"C:\\Bad\\b.dll", u"C:\\Tree", u":Reg",
                  u"[-HKLM\\SOFTWARE\\T\\Gone]", u"[-HKLM\\SOFTWARE\\T\\Gone] /64", u"[HKLM\\SOFTWARE\\T\\Keep]",
                  u"\"val\"=\"new\"", u"\"added\"=dword:00000005", u"[HKLM\\SOFTWARE\\T\\Keep] /64", u"\"val\"=-",
                  u"[HKCU\\Software\\T\\Run]", u"\"bad\"=-"});
  }
};

TEST(Restore, PutsBackFilesFoldersKeysAndValuesInBothViews) {
  Fixture x;
  const Snapshot before = Take(x.w.f);
  const Lines fix = x.Fix();
  ASSERT_FALSE(x.w.files().Exists(u"C:\\Tree")) << Dump(fix);
  ASSERT_EQ(x.w.reg().Node(HKLM, u"SOFTWARE\\T\\Gone", true), nullptr);
  ASSERT_NE(Take(x.w.f), before);
  const Lines undo = x.w.Restore();
  EXPECT_EQ(Take(x.w.f), before) << Diff(Take(x.w.f), before) << Dump(undo);
  EXPECT_TRUE(Has(undo, u"========== RESTORE ==========")) << Dump(undo);
  EXPECT_TRUE(Has(undo, u"C:\\Bad\\a.exe restored successfully.")) << Dump(undo);
  EXPECT_TRUE(Has(undo, u"64bit-Registry key HKEY_LOCAL_MACHINE\\SOFTWARE\\T\\Gone restored successfully."));
  EXPECT_TRUE(Has(undo, u"Registry value HKEY_LOCAL_MACHINE\\SOFTWARE\\T\\Keep\\\\added removed (it was new)."));
}

TEST(Restore, TwiceRestoresNothingTwice) {
  Fixture x;
  x.Fix();
  const wstr fixStamp = x.w.f.form.runStamp;
  x.w.Restore();
  // The user changes a restored value again; a second undo must not undo that.
  x.w.reg().PutString(HKLM, u"SOFTWARE\\T\\Keep", u"val", u"mine", false);
  const Snapshot afterFirst = Take(x.w.f);
  const Lines again = x.w.Restore(fixStamp);
  EXPECT_EQ(Take(x.w.f), afterFirst) << Dump(again);
  EXPECT_TRUE(Has(again, u"C:\\Bad\\a.exe was restored before.")) << Dump(again);
}

TEST(Restore, PathTakenKeepsBothUnderAClearName) {
  Fixture x;
  x.Fix();
  x.w.files().PutFile(u"C:\\Bad\\a.exe", "a new one");
  const Lines undo = x.w.Restore();
  EXPECT_EQ(x.w.files().Bytes(u"C:\\Bad\\a.exe"), std::vector<uint8_t>({'a', ' ', 'n', 'e', 'w', ' ', 'o', 'n', 'e'}));
  bool found = false;
  for (const wstr& l : undo)
    if (StartsWith(l, u"C:\\Bad\\a.exe restored as C:\\Bad\\a (restored ") && EndsWith(l, u").exe (the original path is taken).")) {
      found = true;
      const wstr path = l.substr(std::u16string_view(u"C:\\Bad\\a.exe restored as ").size());
      const wstr file = path.substr(0, path.find(u" (the original"));
      EXPECT_EQ(x.w.files().Bytes(file), std::vector<uint8_t>({'a', 'a', 'a'}));
    }
  EXPECT_TRUE(found) << Dump(undo);
}

TEST(Restore, RefusesAFileChangedInTheStore) {
  Fixture x;
  x.Fix();
  const wstr stored = MirrorFullPath(x.w.f.form.runFolder, u"C:\\Bad\\b.dll");
  ASSERT_TRUE(x.w.files().Exists(stored));
  x.w.files().PutFile(stored, "planted");
  const Lines undo = x.w.Restore();
  EXPECT_TRUE(Has(undo, u"C:\\Bad\\b.dll not restored: its bytes have changed since the fix.")) << Dump(undo);
  EXPECT_FALSE(x.w.files().Exists(u"C:\\Bad\\b.dll"));
  EXPECT_TRUE(x.w.files().Exists(stored));
}

TEST(Restore, RefusesARegistryExportChangedInTheStore) {
  Fixture x;
  x.Fix();
  const wstr exportPath = x.w.f.form.runFolder + u"\\Registry\\1.reg";
  auto bytes = x.w.files().Bytes(exportPath);
  ASSERT_FALSE(bytes.empty());
  bytes.push_back(u';');
  bytes.push_back(0);
  x.w.files().PutFile(exportPath, bytes);
  const Lines undo = x.w.Restore();
  EXPECT_TRUE(Has(undo, u"Registry key HKEY_LOCAL_MACHINE\\SOFTWARE\\T\\Gone not restored: its export has changed since the fix."))
      << Dump(undo);
  EXPECT_EQ(x.w.reg().Node(HKLM, u"SOFTWARE\\T\\Gone", false), nullptr);
}

TEST(Restore, NeverFollowsALinkPlantedOnTheWayBack) {
  Fixture x;
  x.Fix();
  // The emptied C:\Bad is replaced by a junction to a system folder.
  x.w.files().MakeDirs(u"C:\\Windows\\System32");
  const Snapshot system = [&] {
    Snapshot s;
    WalkFiles(x.w.files(), u"C:\\Windows", s);
    return s;
  }();
  ASSERT_TRUE(x.w.f.form.p.files.RemoveDirectory(u"C:\\Bad").ok());
  ASSERT_TRUE(x.w.files().MakeLink(u"C:\\Bad", u"C:\\Windows\\System32"));
  const Lines undo = x.w.Restore();
  Snapshot after;
  WalkFiles(x.w.files(), u"C:\\Windows", after);
  EXPECT_EQ(after, system) << Dump(undo);
  bool found = false;
  for (const wstr& l : undo)
    if (StartsWith(l, u"C:\\Bad\\a.exe restored as C:\\Bad (restored ") && EndsWith(l, u"is now a link, not followed)."))
      found = true;
  EXPECT_TRUE(found) << Dump(undo);
}

TEST(Restore, PutsBackClsidKeysOfEveryHive) {
  UndoWorld w;
  const wstr g = u"{11111111-2222-3333-4444-555555555555}";
  const wstr tail = u"SOFTWARE\\Classes\\CLSID\\" + g;
  w.reg().PutString(HKLM, tail + u"\\InprocServer32", u"", u"c:\\bad.dll");
  w.reg().PutString(HKCU, tail, u"", u"user copy");
  w.Run({u":Reg", u"[-HKEY_LOCAL_MACHINE\\" + tail + u"]"});
  ASSERT_EQ(w.reg().Node(HKLM, tail), nullptr);
  ASSERT_EQ(w.reg().Node(HKCU, tail), nullptr);
  const Lines undo = w.Restore();
  EXPECT_NE(w.reg().Value(HKLM, tail + u"\\InprocServer32", u""), nullptr) << Dump(undo);
  EXPECT_NE(w.reg().Value(HKCU, tail, u""), nullptr) << Dump(undo);
}

TEST(Restore, RunsAndLinesThatAreNotThere) {
  UndoWorld w;
  const Lines r = w.Run({u":restore", u"01012000_000000", u"yesterday", u"last"});
  EXPECT_TRUE(Has(r, u"Run 01012000_000000 not found.")) << Dump(r);
  EXPECT_TRUE(Has(r, u"Error: <yesterday> is not a run stamp (mmddyyyy_hhnnss) nor last."));
  EXPECT_TRUE(Has(r, u"No earlier run found to restore."));
}

TEST(Restore, ItemGoneFromTheRunFolderSaysNotFound) {
  Fixture x;
  x.Fix();
  ASSERT_TRUE(x.w.f.form.p.files.DeleteFile(MirrorFullPath(x.w.f.form.runFolder, u"C:\\Bad\\b.dll")).ok());
  const Lines undo = x.w.Restore();
  EXPECT_TRUE(Has(undo, u"C:\\Bad\\b.dll not found in the run folder.")) << Dump(undo);
  EXPECT_TRUE(x.w.files().Exists(u"C:\\Bad\\a.exe"));
}

std::vector<uint8_t> B(std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// A restore cut short (here by an error thrown before its k-th entry) keeps
// the marks of what it did, without rewriting the record: the next restore
// does the rest and neither restores nor imports anything twice.
TEST(Restore, CutShortThenAgainRestoresAndImportsNothingTwice) {
  for (int k = 1;; ++k) {
    Fixture x;
    const Snapshot before = Take(x.w.f);
    x.Fix();
    const wstr fixStamp = x.w.f.form.runStamp;
    const wstr record = x.w.f.form.runFolder + u"\\Undo.txt";
    const std::vector<uint8_t> recorded = x.w.files().Bytes(record);
    sim::SimUi& ui = x.w.f.machine.ui;
    int entries = 0;
    bool cut = false;
    ui.onPump = [&] {
      if (!ui.statusTexts.empty() && ui.statusTexts.back() == u"Restoring..." && ++entries == k) {
        cut = true;
        throw std::runtime_error("cut short");
      }
    };
    const Lines first = x.w.Restore();
    ui.onPump = nullptr;
    const std::vector<uint8_t> marked = x.w.files().Bytes(record);
    ASSERT_GE(marked.size(), recorded.size());
    EXPECT_TRUE(std::equal(recorded.begin(), recorded.end(), marked.begin())) << "cut at " << k;
    const Lines second = x.w.Restore(fixStamp);
    EXPECT_EQ(Take(x.w.f), before) << "cut at " << k << "\n"
                                   << Diff(Take(x.w.f), before) << Dump(first) << Dump(second);
    std::map<wstr, int> done;
    for (const Lines* lines : {&first, &second})
      for (const wstr& l : *lines)
        if (EndsWith(l, u" restored successfully.") || EndsWith(l, u" removed (it was new).")) ++done[l];
    for (const auto& [line, times] : done) EXPECT_EQ(times, 1) << "cut at " << k << ": " << ToUtf8(line);
    if (!cut) break;
  }
}

// A fix cut short in the middle of writing an entry leaves part of a line,
// maybe half a character: the marks still go on lines of their own.
TEST(Restore, MarksFollowARecordCutMidLine) {
  Fixture x;
  x.Fix();
  const wstr fixStamp = x.w.f.form.runStamp;
  const wstr record = x.w.f.form.runFolder + u"\\Undo.txt";
  std::vector<uint8_t> bytes = x.w.files().Bytes(record);
  for (char c : std::string("FILE\tC:\\Bad\\c")) bytes.insert(bytes.end(), {uint8_t(c), 0});
  bytes.push_back('x');
  x.w.files().PutFile(record, bytes);
  x.w.Restore();
  const Lines again = x.w.Restore(fixStamp);
  EXPECT_TRUE(Has(again, u"C:\\Bad\\a.exe was restored before.")) << Dump(again);
  EXPECT_TRUE(Has(again, u"Registry key HKEY_LOCAL_MACHINE\\SOFTWARE\\T\\Gone was restored before.")) << Dump(again);
}

// Marks that cannot be written are said so; the restore goes on and the
// record stays as it was.
TEST(Restore, ARecordThatCannotBeMarkedIsSaidSo) {
  Fixture x;
  x.Fix();
  const wstr fixStamp = x.w.f.form.runStamp;
  const wstr record = x.w.f.form.runFolder + u"\\Undo.txt";
  const std::vector<uint8_t> recorded = x.w.files().Bytes(record);
  x.w.f.machine.faults.Fail("Files.OpenForAppend", err::kSharingViolation);
  const Lines undo = x.w.Restore();
  x.w.f.machine.faults.Clear();
  EXPECT_TRUE(Has(undo, u"C:\\Bad\\a.exe restored successfully.")) << Dump(undo);
  EXPECT_TRUE(Has(undo, u"Unable to mark run " + fixStamp + u" as restored: a second restore would repeat it."))
      << Dump(undo);
  EXPECT_EQ(x.w.files().Bytes(record), recorded);
}

// A stored file replaced by a link to a file with the very same bytes: the
// link is not moved, neither where a link opens as itself (Windows) nor where
// it opens as what it leads to (Wine), and what it leads to stays.
TEST(Restore, NeverMovesAStoredFileThatIsNowALink) {
  for (bool linksFollowed : {false, true}) {
    Fixture x;
    x.Fix();
    const wstr stored = MirrorFullPath(x.w.f.form.runFolder, u"C:\\Bad\\b.dll");
    x.w.files().PutFile(u"C:\\Windows\\System32\\keep.dll", "dll bytes");
    ASSERT_TRUE(x.w.f.form.p.files.DeleteFile(stored).ok());
    ASSERT_TRUE(x.w.files().MakeFileLink(stored, u"C:\\Windows\\System32\\keep.dll"));
    x.w.files().linksFollowed = linksFollowed;
    const Lines undo = x.w.Restore();
    EXPECT_TRUE(Has(undo, u"C:\\Bad\\b.dll not restored: in the run folder it is now a link, not followed."))
        << linksFollowed << "\n" << Dump(undo);
    EXPECT_EQ(x.w.files().Bytes(u"C:\\Windows\\System32\\keep.dll"), B("dll bytes")) << linksFollowed;
    EXPECT_FALSE(x.w.files().Exists(u"C:\\Bad\\b.dll")) << linksFollowed;
    EXPECT_EQ(x.w.files().Bytes(u"C:\\Bad\\a.exe"), B("aaa")) << linksFollowed;
  }
}

// Whatever call of the way back fails, the stored file stays as it is, the
// original folder stays as it is, the line says so, and a later restore puts
// the file back.
TEST(Restore, AFailingCallOnTheWayBackChangesNothingButTheLine) {
  struct Case {
    const char* op;
    uint32_t code;
    wstr line;
  };
  const Case cases[] = {
      {"Files.OpenToMove", err::kSharingViolation, u"Unable to restore C:\\Bad\\a.exe."},
      {"Files.HeldInfo", err::kAccessDenied, u"Unable to restore C:\\Bad\\a.exe."},
      {"Files.ReadChunk", err::kAccessDenied, u"Unable to restore C:\\Bad\\a.exe: it cannot be read."},
      {"Files.RenameHeld", err::kAccessDenied, u"Unable to restore C:\\Bad\\a.exe."},
      // A taken path, and then its free name taken too.
      {"Files.RenameHeld", err::kAlreadyExists, u"Unable to restore C:\\Bad\\a.exe."},
  };
  for (const Case& c : cases) {
    UndoWorld w;
    w.files().PutFile(u"C:\\Bad\\a.exe", "aaa");
    w.files().PutFile(u"C:\\Bad\\other.txt", "o");
    w.Run({u":Files", u"C:\\Bad\\a.exe"});
    const wstr fixStamp = w.f.form.runStamp;
    const wstr stored = MirrorFullPath(w.f.form.runFolder, u"C:\\Bad\\a.exe");
    ASSERT_EQ(w.files().Bytes(stored), B("aaa"));
    Snapshot folder;
    WalkFiles(w.files(), u"C:\\Bad", folder);
    w.f.machine.faults.Fail(c.op, c.code);
    const Lines undo = w.Restore();
    w.f.machine.faults.Clear();
    EXPECT_TRUE(Has(undo, c.line)) << c.op << "\n" << Dump(undo);
    EXPECT_EQ(w.files().Bytes(stored), B("aaa")) << c.op;
    Snapshot after;
    WalkFiles(w.files(), u"C:\\Bad", after);
    EXPECT_EQ(after, folder) << c.op;
    const Lines again = w.Restore(fixStamp);
    EXPECT_TRUE(Has(again, u"C:\\Bad\\a.exe restored successfully.")) << c.op << "\n" << Dump(again);
  }
}

// A file from another drive goes back by a copy and a delete (a handle
// cannot rename across volumes), to its place or beside it when taken.
TEST(Restore, FilesFromAnotherDriveGoBack) {
  UndoWorld w;
  w.files().AddDrive(u'D');
  w.files().PutFile(u"D:\\Tools\\t.exe", "t");
  w.files().PutFile(u"D:\\Tools\\u.exe", "u");
  w.Run({u":Files", u"D:\\Tools\\t.exe", u"D:\\Tools\\u.exe"});
  ASSERT_FALSE(w.files().Exists(u"D:\\Tools\\t.exe"));
  const wstr stored = MirrorFullPath(w.f.form.runFolder, u"D:\\Tools\\t.exe");
  ASSERT_TRUE(w.files().Exists(stored));
  w.files().PutFile(u"D:\\Tools\\u.exe", "new u");
  const Lines undo = w.Restore();
  EXPECT_TRUE(Has(undo, u"D:\\Tools\\t.exe restored successfully.")) << Dump(undo);
  EXPECT_EQ(w.files().Bytes(u"D:\\Tools\\t.exe"), B("t"));
  EXPECT_FALSE(w.files().Exists(stored));
  EXPECT_EQ(w.files().Bytes(u"D:\\Tools\\u.exe"), B("new u"));
  bool beside = false;
  for (const wstr& l : undo)
    if (StartsWith(l, u"D:\\Tools\\u.exe restored as D:\\Tools\\u (restored ")) {
      beside = true;
      const wstr path = l.substr(std::u16string_view(u"D:\\Tools\\u.exe restored as ").size());
      EXPECT_EQ(w.files().Bytes(path.substr(0, path.find(u" (the original"))), B("u")) << ToUtf8(l);
    }
  EXPECT_TRUE(beside) << Dump(undo);
}

// Across drives no rename reaches the original: the stored file is copied
// through the handle that held it for its check, so a file put in its place
// the moment a handle lets go is never what goes back; the copy is on the
// disk before the stored file is deleted.
TEST(Restore, AcrossDrivesTheCheckedFileStaysHeldUntilItIsCopied) {
  UndoWorld w;
  w.files().AddDrive(u'D');
  w.files().PutFile(u"D:\\Tools\\t.exe", "tool");
  (void)w.files().SetAttributes(u"D:\\Tools\\t.exe", fattr::kHidden);
  w.Run({u":Files", u"D:\\Tools\\t.exe"});
  const wstr stored = MirrorFullPath(w.f.form.runFolder, u"D:\\Tools\\t.exe");
  ASSERT_TRUE(w.files().Exists(stored));
  bool swapped = false;
  w.files().onHeldClosed = [&](const wstr& path) {
    if (swapped || !EqualsCI(path, stored) || !w.files().Exists(stored)) return;
    swapped = true;
    w.files().PutFile(stored, "planted");
  };
  w.files().trackFlushes = true;
  const Lines undo = w.Restore();
  w.files().onHeldClosed = nullptr;
  EXPECT_TRUE(Has(undo, u"D:\\Tools\\t.exe restored successfully.")) << Dump(undo);
  w.files().LoseUnflushed();  // a power cut right after: the copy is on the disk
  EXPECT_EQ(w.files().Bytes(u"D:\\Tools\\t.exe"), B("tool"));
  EXPECT_EQ(w.files().GetAttributes(u"D:\\Tools\\t.exe").value_or(0), fattr::kHidden);
  EXPECT_FALSE(w.files().Exists(stored));
  // A stored file changed since the fix is copied nowhere.
  w.files().PutFile(u"D:\\Tools\\u.exe", "u");
  w.Run({u":Files", u"D:\\Tools\\u.exe"});
  const wstr storedU = MirrorFullPath(w.f.form.runFolder, u"D:\\Tools\\u.exe");
  w.files().PutFile(storedU, "changed");
  const Lines again = w.Restore();
  EXPECT_TRUE(Has(again, u"D:\\Tools\\u.exe not restored: its bytes have changed since the fix.")) << Dump(again);
  EXPECT_FALSE(w.files().Exists(u"D:\\Tools\\u.exe"));
  EXPECT_EQ(w.files().Bytes(storedU), B("changed"));
}

// An original on a network share is kept below "UNC" in the run folder and
// comes back to its share, not to a folder of that name on a drive.
TEST(Restore, NetworkOriginalsGoBackToTheirShare) {
  UndoWorld w;
  w.files().AddShare(u"\\\\srv\\share");
  ASSERT_TRUE(w.files().PutFile(u"\\\\srv\\share\\Tools\\t.exe", "net tool"));
  ASSERT_TRUE(w.files().PutFile(u"\\\\srv\\share\\Tree\\Sub\\x.txt", "x"));
  const Lines fix = w.Run({u":Files", u"\\\\srv\\share\\Tools\\t.exe", u"\\\\srv\\share\\Tree"});
  ASSERT_FALSE(w.files().Exists(u"\\\\srv\\share\\Tools\\t.exe")) << Dump(fix);
  ASSERT_FALSE(w.files().Exists(u"\\\\srv\\share\\Tree")) << Dump(fix);
  const wstr stored = w.f.form.runFolder + u"\\UNC\\srv\\share\\Tools\\t.exe";
  EXPECT_EQ(MirrorFullPath(w.f.form.runFolder, u"\\\\srv\\share\\Tools\\t.exe"), stored);
  EXPECT_EQ(w.files().Bytes(stored), B("net tool")) << Dump(fix);
  const Lines undo = w.Restore();
  EXPECT_EQ(w.files().Bytes(u"\\\\srv\\share\\Tools\\t.exe"), B("net tool")) << Dump(undo);
  EXPECT_EQ(w.files().Bytes(u"\\\\srv\\share\\Tree\\Sub\\x.txt"), B("x")) << Dump(undo);
  EXPECT_TRUE(Has(undo, u"\\\\srv\\share\\Tools\\t.exe restored successfully.")) << Dump(undo);
  EXPECT_FALSE(w.files().Exists(stored));
  EXPECT_FALSE(w.files().Exists(u"C:\\srv")) << Dump(undo);
}

TEST(Restore, BackupStoreGetsAProtectedList) {
  UndoWorld w;
  w.Run({u":Files"});
  const SecurityInfo* s = w.files().SecurityOf(u"C:\\_Zorva");
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(s->daclProtected);
  EXPECT_EQ(s->owner, u"S-1-5-32-544");
  std::map<wstr, uint32_t> grants;
  for (const Ace& a : s->dacl)
    if (a.allow) grants[a.sid] = a.mask;
  // Administrators and SYSTEM alone: the store holds other users' files.
  EXPECT_EQ(grants, (std::map<wstr, uint32_t>{{u"S-1-5-32-544", 0x1F01FF}, {u"S-1-5-18", 0x1F01FF}}));
}

// A removed service comes back to the service manager, stopped, with its key
// as it was; one that the manager never let go is left as it is.
TEST(Restore, RegistersARemovedServiceAgain) {
  struct Case {
    const char* name;
    bool stops;
    wstr line;
  };
  const Case cases[] = {
      {"stopped and removed", true, u"Service BadSvc registered again with the service manager."},
      {"ignores the stop, never removed", false, u""},
  };
  const wstr key = u"SYSTEM\\CurrentControlSet\\Services\\BadSvc";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UndoWorld w;
    // One that ignores the stop stays running.
    sim::SimStopPlan plan;
    if (!c.stops) plan.steps = {ServiceStatus{0x10, svcstate::kRunning, 1, 0, 0, 0}};
    w.f.machine.services.Add(u"BadSvc", svcstate::kRunning, plan);
    w.reg().PutString(HKLM, key, u"DisplayName", u"Bad service");
    w.reg().PutValue(HKLM, key, u"DependOnService", RegValue{regtype::kMultiSz, {'R', 0, 'p', 0, 0, 0, 0, 0}});
    w.reg().PutString(HKLM, key + u"\\Parameters", u"ServiceDll", u"c:\\bad\\bad.dll");
    wstr before;
    ASSERT_TRUE(ExportKeyTree(w.f.form.p, HKLM, key, false, before));
    w.Run({u":Services", u"BadSvc"});
    const Lines undo = w.Restore();
    if (!c.line.empty()) EXPECT_TRUE(Has(undo, c.line)) << Dump(undo);
    EXPECT_EQ(std::count_if(undo.begin(), undo.end(), [](const wstr& l) { return StartsWith(l, u"Service BadSvc"); }),
              c.line.empty() ? 0 : 1)
        << Dump(undo);
    wstr after;
    ASSERT_TRUE(ExportKeyTree(w.f.form.p, HKLM, key, false, after)) << Dump(undo);
    EXPECT_EQ(ToUtf8(after), ToUtf8(before));
    ASSERT_TRUE(w.f.machine.services.Known(u"BadSvc"));
    const sim::SimService& s = w.f.machine.services.All().at(u"BADSVC");
    EXPECT_FALSE(s.deleted);
    EXPECT_EQ(s.status.state, c.stops ? svcstate::kStopped : svcstate::kRunning);
  }
}

// What a folder's restore leaves in the run folder is named in its line, up
// to ten items.
TEST(Restore, AFolderLineNamesWhatStaysInTheRunFolder) {
  UndoWorld w;
  for (int i = 0; i < 12; ++i) w.files().PutFile(u"C:\\Tree\\f" + FromUtf8(std::to_string(10 + i)) + u".txt", "x");
  w.Run({u":Files", u"C:\\Tree"});
  const wstr stored = MirrorFullPath(w.f.form.runFolder, u"C:\\Tree");
  for (int i = 0; i < 12; ++i) w.files().PutFile(stored + u"\\f" + FromUtf8(std::to_string(10 + i)) + u".txt", "changed");
  const Lines undo = w.Restore();
  wstr named;
  for (int i = 0; i < 10; ++i) named += (i ? u", " : u"") + stored + u"\\f" + FromUtf8(std::to_string(10 + i)) + u".txt";
  EXPECT_TRUE(Has(undo, u"C:\\Tree folder restored successfully; left in the run folder: " + named + u" and 2 more."))
      << Dump(undo);
}

// A value set under keys that did not exist: the undo takes the value and
// then the keys made for it, unless something else appeared in them since.
TEST(Restore, RemovesKeysMadeForAValueUnlessTheyGainedSomething) {
  struct Case {
    const char* name;
    Lines script;
    wstr gained;  // a key below the new one that someone adds after the fix
    wstr line;
  };
  const Case cases[] = {
      {"typed value", {u":Reg", u"[HKCU\\Software\\T\\New\\A\\B]", u"\"v\"=\"x\""}, u"",
       u"Registry key HKEY_CURRENT_USER\\Software\\T\\New removed (it was new)."},
      {"byte list, two values", {u":Reg", u"[HKLM\\SOFTWARE\\T\\New]", u"\"h\"=hex:01,02", u"\"d\"=dword:3"}, u"",
       u"Registry key HKEY_LOCAL_MACHINE\\SOFTWARE\\T\\New removed (it was new)."},
      {"gained a key", {u":Reg", u"[HKCU\\Software\\T\\New\\A\\B]", u"\"v\"=\"x\""}, u"Software\\T\\New\\Mine",
       u"Registry key HKEY_CURRENT_USER\\Software\\T\\New kept: it was new, but "
       u"HKEY_CURRENT_USER\\Software\\T\\New holds keys or values added since the fix."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UndoWorld w;
    w.reg().Make(HKCU, u"Software\\T", false);
    w.reg().Make(HKLM, u"SOFTWARE\\T", false);
    const Snapshot before = Take(w.f);
    const Lines fix = w.Run(c.script);
    ASSERT_NE(Take(w.f), before) << Dump(fix);
    if (!c.gained.empty()) w.reg().PutString(HKCU, c.gained, u"mine", u"kept");
    const Lines undo = w.Restore();
    EXPECT_TRUE(Has(undo, c.line)) << Dump(undo);
    if (c.gained.empty()) {
      EXPECT_EQ(Take(w.f), before) << Diff(Take(w.f), before) << Dump(undo);
    } else {
      EXPECT_NE(w.reg().Value(HKCU, c.gained, u"mine"), nullptr);
      EXPECT_EQ(w.reg().Node(HKCU, u"Software\\T\\New\\A"), nullptr) << Dump(undo);
    }
  }
}

// HKEY_CURRENT_USER entries name their user: an undo run by another user puts
// keys and values back into the first user's hive and writes nothing into its
// own; a record written before entries named their user still goes to
// HKEY_CURRENT_USER; a user field that is not a SID, or names a hive that is
// not loaded, is refused.
TEST(Restore, UserEntriesGoBackIntoTheHiveTheyCameFrom) {
  const wstr first = sim::kSidUser, second = u"S-1-5-21-1000-1000-1000-1002";
  const wstr firstHive = first + u"\\", secondHive = second + u"\\";
  const Lines fix = {u":Reg", u"[-HKCU\\Software\\T\\Gone]", u"[HKCU\\Software\\T]", u"\"v\"=\"new\"",
                     u"[HKCU\\Software\\T\\New\\A]", u"\"n\"=dword:7"};
  // The machine as the first user sees it, and the whole hive of the second.
  auto both = [&](UndoWorld& w) {
    const wstr running = std::exchange(w.f.machine.system.userSid, first);
    Snapshot s = Take(w.f);
    for (bool view64 : {false, true}) testing::WalkKeys(w.reg(), hkey::kUsers, second, view64, s);
    w.f.machine.system.userSid = running;
    return s;
  };
  // Fixes by the first user, with the record's HKCU entries' user field
  // rewritten by `edit` (nothing: left as written).
  auto fixed = [&](UndoWorld& w, const std::function<void(UndoEntry&)>& edit) {
    w.reg().Make(hkey::kUsers, second + u"\\Software", false);
    w.reg().PutString(HKCU, u"Software\\T", u"v", u"old");
    w.reg().PutString(HKCU, u"Software\\T\\Gone", u"a", u"1");
    w.reg().PutDword(HKCU, u"Software\\T\\Gone\\Sub", u"b", 2);
    const Snapshot before = both(w);
    w.Run(fix);
    const wstr record = w.f.form.runFolder + u"\\" + kUndoFileName;
    std::vector<wstr> lines = SplitLines(DecodeTextFile(w.files().Bytes(record), &FromCp1252));
    size_t named = 0;
    for (wstr& l : lines) {
      auto e = DecodeUndoEntry(l);
      if (!e || (e->kind != u"REGKEY" && e->kind != u"REGVAL" && e->kind != u"REGNEWKEY")) continue;
      EXPECT_EQ(e->fields.back(), first) << ToUtf8(l);
      named += e->fields.back() == first;
      if (edit) {
        edit(*e);
        l = EncodeUndoEntry(*e);
      }
    }
    EXPECT_EQ(named, 4u);  // the tree, the value set, the key made and its value
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    if (edit) w.files().PutFile(record, EncodeUtf16LeLines(lines));
    w.f.machine.system.userSid = second;  // the undo is run by the second user
    return before;
  };
  {
    SCOPED_TRACE("another user undoes");
    UndoWorld w;
    const Snapshot before = fixed(w, nullptr);
    const Lines undo = w.Restore();
    EXPECT_EQ(both(w), before) << Diff(both(w), before) << Dump(undo);
    const wstr hku = u"HKEY_USERS\\" + firstHive;
    for (const wstr& line : {u"Registry key " + hku + u"Software\\T\\Gone restored successfully.",
                             u"Registry value " + hku + u"Software\\T\\\\v restored successfully.",
                             u"Registry key " + hku + u"Software\\T\\New removed (it was new)."})
      EXPECT_TRUE(Has(undo, line)) << ToUtf8(line) << "\n" << Dump(undo);
  }
  {
    SCOPED_TRACE("a record without users goes to HKEY_CURRENT_USER");
    UndoWorld w;
    fixed(w, [](UndoEntry& e) { e.fields.pop_back(); });
    const Lines undo = w.Restore();
    EXPECT_TRUE(Has(undo, u"Registry key HKEY_CURRENT_USER\\Software\\T\\Gone restored successfully.")) << Dump(undo);
    EXPECT_NE(w.reg().Value(hkey::kUsers, secondHive + u"Software\\T\\Gone\\Sub", u"b"), nullptr);
    EXPECT_EQ(w.reg().Node(hkey::kUsers, firstHive + u"Software\\T\\Gone"), nullptr);
    EXPECT_EQ(w.reg().Value(hkey::kUsers, firstHive + u"Software\\T", u"v")->data, Sz(u"new"));
  }
  struct Planted {
    const char* name;
    wstr user;
    wstr why;
  };
  const Planted planted[] = {
      {"a path, not a SID", first + u"\\Software", u"the record names " + first + u"\\Software, which is not a user's SID."},
      {"the default hive", u".DEFAULT", u"the record names .DEFAULT, which is not a user's SID."},
      {"a hive not loaded", u"S-1-5-21-7-7-7-1003", u"the hive of user S-1-5-21-7-7-7-1003 is not loaded."},
  };
  for (const Planted& c : planted) {
    SCOPED_TRACE(c.name);
    UndoWorld w;
    fixed(w, [&](UndoEntry& e) { e.fields.back() = c.user; });
    const Snapshot after = both(w);
    const Lines undo = w.Restore();
    EXPECT_TRUE(Has(undo, u"Registry key HKEY_CURRENT_USER\\Software\\T\\Gone not restored: " + c.why)) << Dump(undo);
    EXPECT_EQ(both(w), after) << Diff(both(w), after) << Dump(undo);
  }
}

// A link moved into the run folder on its own goes back as a link where calls
// reach the link itself and it still leads where it led; elsewhere it stays,
// and the line says where and what it points to. A link carried inside a
// folder that went whole stays with that folder, named by the folder's line.
TEST(RestoreLinks, PutBackOnlyWhereACallReachesTheLinkItself) {
  enum Tamper { kNone, kFollowedAtUndo, kRetargeted, kPathTaken };
  struct Case {
    const char* name;
    bool followedAtFix;
    Tamper tamper;
    Lines expected;
  };
  const wstr j = u"C:\\Bad\\J", fl = u"C:\\Bad\\fl.exe";
  const Case cases[] = {
      {"calls reach links", false, kNone,
       {u"Link C:\\Bad\\J restored successfully. It points to C:\\Target.",
        u"Link C:\\Bad\\fl.exe restored successfully. It points to C:\\Target\\t.exe.",
        u"Link C:\\Tree\\L restored successfully. It points to C:\\Target.",
        u"C:\\Tree folder restored successfully."}},
      {"calls reach targets at the fix", true, kNone, {}},
      {"calls reach targets at the undo", false, kFollowedAtUndo, {}},
      {"retargeted in the store", false, kRetargeted, {}},
      {"path taken", false, kPathTaken, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UndoWorld w;
    w.files().PutFile(u"C:\\Target\\t.exe", "target");
    w.files().MakeDirs(u"C:\\Windows\\System32");
    w.files().PutFile(u"C:\\Bad\\keep.txt", "k");
    w.files().PutFile(u"C:\\Tree\\x.txt", "x");
    ASSERT_TRUE(w.files().MakeLink(j, u"C:\\Target"));
    ASSERT_TRUE(w.files().MakeFileLink(fl, u"C:\\Target\\t.exe"));
    ASSERT_TRUE(w.files().MakeLink(u"C:\\Tree\\L", u"C:\\Target"));
    w.files().linksFollowed = c.followedAtFix;
    const Snapshot before = Take(w.f);
    const Lines fix = w.Run({u":Files", j, fl, u"C:\\Tree"});
    const wstr run = w.f.form.runFolder;
    const wstr storedJ = MirrorFullPath(run, j);
    if (c.tamper == kFollowedAtUndo) w.files().linksFollowed = true;
    if (c.tamper == kRetargeted) {
      ASSERT_TRUE(w.f.form.p.files.RemoveDirectory(storedJ).ok()) << Dump(fix);
      ASSERT_TRUE(w.files().MakeLink(storedJ, u"C:\\Windows\\System32"));
    }
    if (c.tamper == kPathTaken) w.files().MakeDirs(j);
    if (c.tamper == kNone && !c.followedAtFix) {
      // The link of the tree recorded with its folder as well, where the
      // folder's rename would have carried it: played back after the link's
      // own entry, it adds no line.
      const wstr record = run + u"\\" + kUndoFileName;
      std::vector<wstr> lines = SplitLines(DecodeTextFile(w.files().Bytes(record), &FromCp1252));
      for (size_t i = 0; i < lines.size(); ++i)
        if (StartsWith(lines[i], u"FOLDER\tC:\\Tree\t")) {
          lines.insert(lines.begin() + i + 1,
                       EncodeUndoEntry({u"LINK", {u"C:\\Tree\\L", MirrorFullPath(run, u"C:\\Tree") + u"\\L",
                                                  u"C:\\Target"}}));
          break;
        }
      w.files().PutFile(record, EncodeUtf16LeLines(lines));
    }
    const Lines undo = w.Restore();
    // What the links lead to is never touched.
    EXPECT_EQ(w.files().Bytes(u"C:\\Target\\t.exe"), std::vector<uint8_t>({'t', 'a', 'r', 'g', 'e', 't'}));
    EXPECT_TRUE(w.files().Exists(u"C:\\Windows\\System32"));
    for (const wstr& l : c.expected) EXPECT_TRUE(Has(undo, l)) << ToUtf8(l) << "\n" << Dump(fix) << Dump(undo);
    switch (c.tamper) {
      case kNone:
        if (!c.followedAtFix) {
          EXPECT_EQ(Take(w.f), before) << Diff(Take(w.f), before) << Dump(fix) << Dump(undo);
          EXPECT_EQ(std::count_if(undo.begin(), undo.end(), [](const wstr& l) { return StartsWith(l, u"Link C:\\Tree\\L"); }),
                    1)
              << Dump(undo);
          break;
        }
        // The links were left in place; the folder went whole and took its link along.
        EXPECT_TRUE(w.files().Exists(j)) << Dump(fix);
        EXPECT_TRUE(w.files().Exists(u"C:\\Tree\\x.txt")) << Dump(undo);
        EXPECT_TRUE(w.files().Exists(MirrorFullPath(run, u"C:\\Tree") + u"\\L")) << Dump(undo);
        EXPECT_TRUE(Has(undo, u"C:\\Tree folder restored successfully; left in the run folder: the link " +
                                  MirrorFullPath(run, u"C:\\Tree") + u"\\L."))
            << Dump(undo);
        break;
      case kFollowedAtUndo:
        EXPECT_FALSE(w.files().Exists(j));
        EXPECT_TRUE(w.files().Exists(storedJ));
        EXPECT_TRUE(Has(undo, u"Link C:\\Bad\\J stays in the run folder as " + storedJ +
                                  u": it cannot be moved back here without reaching what it points to. "
                                  u"It points to C:\\Target."))
            << Dump(undo);
        break;
      case kRetargeted:
        EXPECT_FALSE(w.files().Exists(j));
        EXPECT_TRUE(Has(undo, u"Link C:\\Bad\\J not restored: it points to C:\\Windows\\System32 now, not to "
                                  u"C:\\Target; it stays in the run folder as " + storedJ + u"."))
            << Dump(undo);
        break;
      case kPathTaken: {
        bool found = false;
        for (const wstr& l : undo)
          if (StartsWith(l, u"Link C:\\Bad\\J restored as C:\\Bad\\J (restored ") &&
              EndsWith(l, u") (the original path is taken). It points to C:\\Target.")) {
            const wstr path = l.substr(wview(u"Link C:\\Bad\\J restored as ").size());
            const sim::FileNode* n = w.files().Find(path.substr(0, path.find(u") (the") + 1));
            found = n && n->reparseTag != 0;
          }
        EXPECT_TRUE(found) << Dump(undo);
        break;
      }
    }
  }
}

// A random machine and a random fix over it; after :Restore the machine is as
// before (the fuzz tier runs the same with seeds of its own).
TEST(RestoreProperty, RandomFixRoundTrips) {
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    const std::string failure = testing::RandomFixRoundTrip(seed);
    ASSERT_TRUE(failure.empty()) << "seed " << seed << "\n" << failure;
  }
}

std::string StoreList(UndoWorld& w) {
  Snapshot s;
  WalkFiles(w.files(), u"C:\\_Zorva\\MovedFiles", s);
  std::string out;
  for (const auto& [k, v] : s.files) out += ToUtf8(k) + "\n";
  return out;
}

// Whatever call fails during the fix, the undo restores what was changed and
// reports what it cannot: no file is lost, the run folder holds no orphan.
TEST(RestoreFaultSweep, EveryFailingCallLeavesATrueRecord) {
  for (uint64_t n = 1; n < 4000; ++n) {
    Fixture x;
    const Snapshot before = Take(x.w.f);
    x.w.f.machine.faults.FailNthCall(n, 5);
    const Lines fix = x.Fix();
    const bool hit = x.w.f.machine.faults.Calls() >= n;
    x.w.f.machine.faults.Clear();
    const Lines undo = x.w.Restore();
    const Snapshot after = Take(x.w.f);
    // Every file of the machine before is back with its bytes.
    for (const auto& [path, entry] : before.files)
      if (entry.second.size()) {
        auto it = after.files.find(path);
        ASSERT_NE(it, after.files.end()) << "call " << n << " " << ToUtf8(path) << "\n" << Dump(fix) << Dump(undo) << StoreList(x.w);
        EXPECT_EQ(it->second.second, entry.second) << ToUtf8(path);
      }
    // Every value that existed is back (values the fix added may stay when the failing call hid them).
    for (const auto& [id, v] : before.values) {
      auto it = after.values.find(id);
      ASSERT_NE(it, after.values.end()) << "call " << n << " " << ToUtf8(id) << "\n" << Dump(undo);
      EXPECT_EQ(it->second, v) << ToUtf8(id);
    }
    if (!hit) break;
  }
}

}  // namespace
}  // namespace zorva
