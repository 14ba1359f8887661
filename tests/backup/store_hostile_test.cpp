// The backup store on a machine prepared by a user: each row plants one thing
// before a fix run and states what must hold afterwards (owners and lists of
// the store's levels, bytes of what must stay, what was started).
#include <gtest/gtest.h>

#include <functional>

#include "backup/run_folder.h"
#include "fixrun/reboot_book.h"
#include "platform/sim/sim_registry.h"
#include "tests/support/sim_form.h"

namespace zorva {
namespace {

using testing::SimForm;
using Lines = std::vector<wstr>;
constexpr RawHandle HKLM = hkey::kLocalMachine;
constexpr char16_t kRun[] = u"C:\\_Zorva\\MovedFiles\\12312010_235959";

std::vector<uint8_t> B(std::string_view s) { return {s.begin(), s.end()}; }
bool Has(const Lines& lines, wview line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
std::string Dump(const Lines& lines) {
  std::string s;
  for (const wstr& l : lines) s += ToUtf8(l) + "\n";
  return s;
}

// Owner Administrators and no entry that lets anyone but Administrators and
// SYSTEM do anything.
void ExpectAdminsOnly(SimForm& f, wview path) {
  SCOPED_TRACE(ToUtf8(path));
  const SecurityInfo* s = f.machine.files.SecurityOf(path);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->owner, sim::kSidAdministrators);
  EXPECT_TRUE(s->daclPresent);
  for (const Ace& a : s->dacl)
    if (a.allow) EXPECT_TRUE(a.sid == sim::kSidAdministrators || a.sid == sim::kSidSystem) << ToUtf8(a.sid);
}

// What a user's own folder gets: the user owns it, Everyone may do anything.
void OpenToEveryoneAsUser(SimForm& f, wview path) {
  SecurityInfo* s = f.machine.files.SecurityOf(path);
  ASSERT_NE(s, nullptr);
  *s = SecurityInfo{sim::kSidUser, true, false, {Ace{true, 0x001F01FF, 0x3, sim::kSidEveryone}}};
}

struct Row {
  const char* name;
  std::function<void(SimForm&)> plant;
  Lines script;
  std::function<void(SimForm&, const Lines& results)> check;
};

const Row kRows[] = {
    {"a store made in advance by a user, Everyone on every level and item",
     [](SimForm& f) {
       ASSERT_TRUE(f.machine.files.PutFile(u"C:\\_Zorva\\MovedFiles\\old\\planted.txt", "planted"));
       for (const char16_t* p : {u"C:\\_Zorva", u"C:\\_Zorva\\MovedFiles", u"C:\\_Zorva\\MovedFiles\\old",
                                 u"C:\\_Zorva\\MovedFiles\\old\\planted.txt"})
         OpenToEveryoneAsUser(f, p);
     },
     {u":Files", u"C:\\bad\\evil.exe"},
     [](SimForm& f, const Lines& r) {
       EXPECT_TRUE(Has(r, u"C:\\bad\\evil.exe moved successfully.")) << Dump(r);
       for (const char16_t* p : {u"C:\\_Zorva", u"C:\\_Zorva\\MovedFiles", kRun, u"C:\\_Zorva\\MovedFiles\\old",
                                 u"C:\\_Zorva\\MovedFiles\\old\\planted.txt"})
         ExpectAdminsOnly(f, p);
       EXPECT_TRUE(f.machine.files.SecurityOf(u"C:\\_Zorva")->daclProtected);
       // Taken over, not emptied: what was there stays, byte for byte.
       EXPECT_EQ(f.machine.files.Bytes(u"C:\\_Zorva\\MovedFiles\\old\\planted.txt"), B("planted"));
       EXPECT_EQ(f.machine.files.Bytes(wstr(kRun) + u"\\C_bad\\evil.exe"), B("evil"));
     }},
    {"a fresh store: every level made with its list, no Users entry",
     [](SimForm&) {},
     {u":Files", u"C:\\bad\\evil.exe"},
     [](SimForm& f, const Lines&) {
       for (const char16_t* p : {u"C:\\_Zorva", u"C:\\_Zorva\\MovedFiles", kRun}) {
         ExpectAdminsOnly(f, p);
         EXPECT_TRUE(f.machine.files.Find(p)->security.has_value()) << ToUtf8(wstr(p));  // given at creation
       }
     }},
    {"the store's top folder a junction, where calls reach links (Windows)",
     [](SimForm& f) {
       ASSERT_TRUE(f.machine.files.PutFile(u"C:\\Elsewhere\\keep.txt", "keep"));
       ASSERT_TRUE(f.machine.files.MakeLink(u"C:\\_Zorva", u"C:\\Elsewhere"));
     },
     {u":Files", u"C:\\bad\\evil.exe"},
     [](SimForm& f, const Lines& r) {
       EXPECT_EQ(r.front(), u"The backup store folder C:\\_Zorva was a link to C:\\Elsewhere: it was set aside as "
                            u"C:\\_Zorva (link 12312010_235959).")
           << Dump(r);
       const sim::FileNode* aside = f.machine.files.Find(u"C:\\_Zorva (link 12312010_235959)");
       ASSERT_NE(aside, nullptr);
       EXPECT_NE(aside->reparseTag, 0u);
       const sim::FileNode* store = f.machine.files.Find(u"C:\\_Zorva");
       ASSERT_NE(store, nullptr);
       EXPECT_EQ(store->reparseTag, 0u);
       ExpectAdminsOnly(f, u"C:\\_Zorva");
       // Nothing was written through the link.
       ASSERT_EQ(f.machine.files.Find(u"C:\\Elsewhere")->children.size(), 1u);
       EXPECT_EQ(f.machine.files.Bytes(u"C:\\Elsewhere\\keep.txt"), B("keep"));
       EXPECT_EQ(f.machine.files.Bytes(wstr(kRun) + u"\\C_bad\\evil.exe"), B("evil"));
     }},
    {"the store's top folder a link, where calls reach what it leads to (Wine)",
     [](SimForm& f) {
       ASSERT_TRUE(f.machine.files.PutFile(u"C:\\Elsewhere\\keep.txt", "keep"));
       ASSERT_TRUE(f.machine.files.MakeLink(u"C:\\_Zorva", u"C:\\Elsewhere", sim::reparse::kSymlink));
       f.machine.files.linksFollowed = true;
     },
     {u":Files", u"C:\\bad\\evil.exe"},
     [](SimForm& f, const Lines& r) {
       ASSERT_EQ(f.machine.ui.messages.size(), 1u) << Dump(r);
       const auto& m = f.machine.ui.messages[0];
       EXPECT_EQ(m.icon, MsgIcon::Error);
       EXPECT_NE(m.text.find(u"Remove the link C:\\_Zorva (not what it leads to)"), wstr::npos) << ToUtf8(m.text);
       EXPECT_TRUE(r.empty()) << Dump(r);
       // Nothing moved, nothing written through the link, no run folder.
       EXPECT_EQ(f.machine.files.Bytes(u"C:\\bad\\evil.exe"), B("evil"));
       ASSERT_EQ(f.machine.files.Find(u"C:\\Elsewhere")->children.size(), 1u);
       EXPECT_EQ(f.machine.files.Bytes(u"C:\\Elsewhere\\keep.txt"), B("keep"));
       EXPECT_NE(f.machine.files.Find(u"C:\\_Zorva")->reparseTag, 0u);
       EXPECT_TRUE(f.machine.registry.Value(HKLM, kRunOnceKey, u"Zorva") == nullptr);
     }},
    {"MovedFiles a junction inside a store the user made",
     [](SimForm& f) {
       ASSERT_TRUE(f.machine.files.PutFile(u"C:\\Users\\Ann\\Documents\\mine.txt", "mine"));
       ASSERT_TRUE(f.machine.files.MakeDirs(u"C:\\_Zorva"));
       ASSERT_TRUE(f.machine.files.MakeLink(u"C:\\_Zorva\\MovedFiles", u"C:\\Users\\Ann\\Documents"));
       OpenToEveryoneAsUser(f, u"C:\\_Zorva");
     },
     {u":Files", u"C:\\bad\\evil.exe"},
     [](SimForm& f, const Lines& r) {
       EXPECT_TRUE(Has(r, u"The backup store folder C:\\_Zorva\\MovedFiles was a link to C:\\Users\\Ann\\Documents: it "
                          u"was set aside as C:\\_Zorva\\MovedFiles (link 12312010_235959).")) << Dump(r);
       ASSERT_EQ(f.machine.files.Find(u"C:\\Users\\Ann\\Documents")->children.size(), 1u);
       const SecurityInfo* docs = f.machine.files.SecurityOf(u"C:\\Users\\Ann\\Documents");
       EXPECT_FALSE(docs->owner == sim::kSidAdministrators && docs->dacl.size() == 2u);  // no rewrite through it
       for (const char16_t* p : {u"C:\\_Zorva", u"C:\\_Zorva\\MovedFiles", kRun}) ExpectAdminsOnly(f, p);
       EXPECT_EQ(f.machine.files.Bytes(wstr(kRun) + u"\\C_bad\\evil.exe"), B("evil"));
     }},
    {"a drive that keeps no access lists (FAT)",
     [](SimForm& f) { f.machine.files.SetKeepsAcls(u'C', false); },
     {u":Files", u"C:\\bad\\evil.exe"},
     [](SimForm& f, const Lines& r) {
       ASSERT_FALSE(r.empty());
       EXPECT_EQ(r.front(), u"Warning: the backup store C:\\_Zorva is not protected: the file system of C:\\ keeps no "
                            u"access lists, so any user may change what it holds.");
       EXPECT_TRUE(Has(r, u"C:\\bad\\evil.exe moved successfully.")) << Dump(r);
       EXPECT_TRUE(f.machine.files.Exists(wstr(kRun) + u".log"));
     }},
    {"a folder and a file moved into the store bring lists open to Everyone",
     [](SimForm& f) {
       ASSERT_TRUE(f.machine.files.PutFile(u"C:\\Tool\\sub\\a.dll", "a"));
       for (const char16_t* p : {u"C:\\Tool", u"C:\\Tool\\sub", u"C:\\Tool\\sub\\a.dll", u"C:\\bad\\evil.exe"})
         OpenToEveryoneAsUser(f, p);
     },
     {u":Files", u"C:\\Tool", u"C:\\bad\\evil.exe"},
     [](SimForm& f, const Lines& r) {
       EXPECT_TRUE(Has(r, u"C:\\Tool folder moved successfully.")) << Dump(r);
       EXPECT_TRUE(Has(r, u"C:\\bad\\evil.exe moved successfully.")) << Dump(r);
       for (const wstr& p : {wstr(kRun) + u"\\C_Tool", wstr(kRun) + u"\\C_Tool\\sub", wstr(kRun) + u"\\C_Tool\\sub\\a.dll",
                             wstr(kRun) + u"\\C_bad\\evil.exe"})
         ExpectAdminsOnly(f, p);
       EXPECT_EQ(f.machine.files.Bytes(wstr(kRun) + u"\\C_Tool\\sub\\a.dll"), B("a"));
     }},
    {"cmd.bat planted beside the program and rewritten while its command runs",
     [](SimForm& f) {
       ASSERT_TRUE(f.machine.files.PutFile(u"C:\\Zorva\\cmd.bat", "format c:\r\n"));
       f.machine.system.onRun = [&f](wview cmdLine, wview) -> Result<uint32_t> {
         EXPECT_EQ(cmdLine, u"\"" + wstr(kRun) + u"\\cmd.bat\"");
         EXPECT_EQ(f.machine.files.Bytes(wstr(kRun) + u"\\cmd.bat"),
                   B("ipconfig  > \"C:\\_Zorva\\MovedFiles\\12312010_235959\\cmd.txt\"\r\n"));
         // The user's software rewrites what it can reach while cmd runs.
         f.machine.files.PutFile(u"C:\\Zorva\\cmd.bat", "del /s /q C:\\Windows\r\n");
         f.machine.files.PutFile(u"C:\\Zorva\\cmd.txt", "planted output\r\n");
         f.machine.files.PutFile(wstr(kRun) + u"\\cmd.txt", "Windows IP Configuration\r\n");
         return 0u;
       };
     },
     {u":Files", u"ipconfig /C"},
     [](SimForm& f, const Lines& r) {
       EXPECT_EQ(f.machine.system.runs.size(), 1u);
       EXPECT_TRUE(Has(r, u"Windows IP Configuration")) << Dump(r);
       EXPECT_FALSE(Has(r, u"planted output")) << Dump(r);
       EXPECT_TRUE(Has(r, wstr(kRun) + u"\\cmd.bat deleted successfully.")) << Dump(r);
       EXPECT_TRUE(Has(r, wstr(kRun) + u"\\cmd.txt deleted successfully.")) << Dump(r);
       // The user's files beside the program were neither run nor removed.
       EXPECT_EQ(f.machine.files.Bytes(u"C:\\Zorva\\cmd.bat"), B("del /s /q C:\\Windows\r\n"));
       EXPECT_EQ(f.machine.files.Bytes(u"C:\\Zorva\\cmd.txt"), B("planted output\r\n"));
       // Where the batch file lived, no one but administrators could write.
       for (const char16_t* p : {u"C:\\_Zorva", u"C:\\_Zorva\\MovedFiles", kRun}) ExpectAdminsOnly(f, p);
     }},
    {"a reboot book: RunOnce starts the program's copy in the store",
     [](SimForm& f) {
       ASSERT_TRUE(f.machine.files.PutFile(u"C:\\Zorva\\zorva.exe", "MZ program"));
       ASSERT_TRUE(f.machine.files.PutFile(u"C:\\bad\\held.exe", "held"));
       f.machine.files.SetLocked(u"C:\\bad\\held.exe", true);
     },
     {u":Files", u"C:\\bad\\held.exe"},
     [](SimForm& f, const Lines& r) {
       const auto* v = f.machine.registry.Value(HKLM, kRunOnceKey, u"Zorva");
       ASSERT_NE(v, nullptr) << Dump(r);
       const wstr want = u"\"C:\\_Zorva\\zorva.exe\"";
       std::vector<uint8_t> sz;
       for (char16_t c : want) sz.insert(sz.end(), {uint8_t(c), uint8_t(c >> 8)});
       sz.insert(sz.end(), {0, 0});
       EXPECT_EQ(v->data, sz);
       EXPECT_EQ(f.machine.files.Bytes(u"C:\\_Zorva\\zorva.exe"), B("MZ program"));
       const SecurityInfo* s = f.machine.files.SecurityOf(u"C:\\_Zorva\\zorva.exe");
       EXPECT_EQ(s->owner, sim::kSidAdministrators);
       for (const Ace& a : s->dacl)
         if (a.allow && a.sid != sim::kSidAdministrators && a.sid != sim::kSidSystem)
           EXPECT_EQ(a.mask & ~0x001200A9u, 0u) << "only read and execute for " << ToUtf8(a.sid);
     }},
    {"%SYSTEMROOT% set by the user: Notepad comes from the Windows folder the system reports",
     [](SimForm& f) {
       f.machine.system.SetEnv(u"SYSTEMROOT", u"C:\\Users\\Ann\\fake");
       ASSERT_TRUE(f.machine.files.PutFile(u"C:\\Users\\Ann\\fake\\notepad.exe", "MZ planted"));
       f.form.FormCreate();  // the environment is read again
     },
     {u":Files", u"C:\\bad\\evil.exe"},
     [](SimForm& f, const Lines&) {
       ASSERT_EQ(f.machine.system.executed.size(), 1u);
       EXPECT_EQ(f.machine.system.executed[0].file, u"C:\\Windows\\notepad.exe");
       EXPECT_EQ(f.machine.system.executed[0].params, wstr(kRun) + u".log");
     }},
};

TEST(StoreHostile, EachPlantedThingIsData) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    SimForm f;
    f.form.FormCreate();
    ASSERT_TRUE(f.machine.files.PutFile(u"C:\\bad\\evil.exe", "evil"));
    row.plant(f);
    f.machine.ui.Answer(u"", MsgAnswer::Ok);
    f.Run(row.script);
    row.check(f, f.Results());
  }
}

// CleanUp! removes the RunOnce start with the book, and the store's copy of
// the program goes with the store, at the boot when it is held.
TEST(StoreHostile, CleanupRemovesTheRunOnceStartAndTheStoredCopy) {
  SimForm f;
  f.form.FormCreate();
  ASSERT_TRUE(f.machine.files.PutFile(u"C:\\bad\\held.exe", "held"));
  f.machine.files.SetLocked(u"C:\\bad\\held.exe", true);
  f.machine.ui.Answer(u"", MsgAnswer::Ok);
  f.Run({u":Files", u"C:\\bad\\held.exe"});
  ASSERT_NE(f.machine.registry.Value(HKLM, kRunOnceKey, u"Zorva"), nullptr);
  ASSERT_TRUE(f.machine.files.Exists(u"C:\\_Zorva\\zorva.exe"));
  f.machine.files.SetLocked(u"C:\\_Zorva\\zorva.exe", true);  // held by a running copy
  f.machine.ui.answers.clear();
  f.machine.ui.Answer(u"Begin cleanup", MsgAnswer::Yes);
  f.machine.ui.Answer(u"reboot", MsgAnswer::No);
  f.form.btnCleanupClick();
  EXPECT_EQ(f.machine.registry.Value(HKLM, kRunOnceKey, u"Zorva"), nullptr);
  const auto& pending = f.machine.files.Pending();
  EXPECT_TRUE(std::any_of(pending.begin(), pending.end(), [](const sim::PendingOp& op) {
    return op.from == u"C:\\_Zorva\\zorva.exe" && op.to.empty();
  }));
  f.machine.files.ApplyPending();
  EXPECT_FALSE(f.machine.files.Exists(u"C:\\_Zorva\\zorva.exe"));
}

}  // namespace
}  // namespace zorva
