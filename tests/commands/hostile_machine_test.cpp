// A hostile machine: software in the user's own account can write shell
// folder values, the machine's temp settings and any folder that account
// owns, also while Zorva works. Each row plants one such thing, runs a fix,
// and states what must hold afterwards: the bytes of the files that must
// stay, and the line that says why a place was left alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iostream>

#include "tests/support/sim_form.h"

namespace zorva {
namespace {

using testing::SimForm;
using Lines = std::vector<wstr>;

// The user's shell folder key under HKEY_CURRENT_USER; rows plant Cache, AppData and Local AppData
// values here.
const wstr kShell = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
// The machine-wide environment key where the rows plant TEMP and TMP.
const wstr kSession = u"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";
// Ann's own temp folder. Every run plants junk.tmp in it, and most rows check that it is emptied.
const wstr kAnnTemp = u"C:\\Users\\Ann\\AppData\\Local\\Temp";
// The target of every link planted by PlantSwap; its letter.txt is one of the kKeep files.
const wstr kBobDocs = u"C:\\Users\\Bob\\Documents";

// Files that belong to no cache: every row checks that they keep their bytes.
const std::pair<const char16_t*, const char*> kKeep[] = {
    {u"C:\\Users\\Bob\\Documents\\letter.txt", "bob's letter"},
    {u"C:\\Users\\Ann\\Documents\\notes.txt", "ann's notes"},
    {u"C:\\Users\\shared.txt", "shared"},
    {u"C:\\Windows\\win.ini", "[windows]"},
    {u"C:\\Program Files\\App\\app.exe", "MZapp"},
    {u"C:\\Secret\\Temp\\secret.txt", "secret"},
};

// One machine per row. plant runs before FormCreate, the script runs, and check reads the results.
struct World {
  SimForm f;
  // The default script empties temp folders; some rows replace it with a :Files script.
  Lines script{u":Commands", u"[EmptyTemp]"};
  sim::SimFiles& files() { return f.machine.files; }
  // Writes a string value under kShell for the current user.
  void ShellFolder(wview name, wview value) {
    f.machine.registry.PutString(hkey::kCurrentUser, kShell, wstr(name), wstr(value));
  }
  // Writes TEMP or TMP under kSession on the local machine.
  void SessionTemp(wview name, wview value) {
    f.machine.registry.PutString(hkey::kLocalMachine, kSession, wstr(name), wstr(value), true);
  }
  // Replaces the folder at `path` (and what is in it) by a junction to `target`.
  void SwapForLink(const wstr& path, wview target) {
    // The parent is found by cutting the path at its last backslash; the folder must already exist
    // there.
    sim::FileNode* parent = files().Find(path.substr(0, path.rfind(u'\\')));
    ASSERT_NE(parent, nullptr);
    // Children are keyed by the upper-cased name. Erasing the entry drops the folder and its
    // content from the tree directly and frees the name for MakeLink.
    parent->children.erase(Upper(path.substr(path.rfind(u'\\') + 1)));
    ASSERT_TRUE(files().MakeLink(path, target));
  }
  // Only whole lines match, not parts of lines.
  bool Has(const Lines& lines, wview line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
};

// One hostile arrangement: its name for the trace, the planting step, and the checks on the
// results.
struct Row {
  const char* name;
  std::function<void(World&)> plant;
  std::function<void(World&, const Lines&)> check;
};

// The cleaning goes on past a place it refuses: the user's own temp folder
// is emptied all the same.
void TempEmptied(World& w, const Lines& lines) {
  // Ann's junk file goes, but the temp folder itself is kept.
  EXPECT_FALSE(w.files().Exists(kAnnTemp + u"\\junk.tmp"));
  EXPECT_TRUE(w.files().Exists(kAnnTemp));
}

// A walk of two subfolders, a and b, listed before anything is done; once
// the one worked on first is gone, `swapped` is replaced by a link to Bob's
// documents, as a program of the user's could do between the listing and
// the deletion. Links as on Windows, or (wine) as under Wine.
void PlantSwap(World& w, const wstr& top, const char16_t* first, const char16_t* swapped, bool wine) {
  // When set, links show as Windows does under Wine, which gives the rows the messages for links
  // that cannot be deleted or moved.
  w.files().linksFollowed = wine;
  // The folder worked on first, with a file whose removal triggers the swap.
  ASSERT_TRUE(w.files().PutFile(top + u"\\" + first + u"\\f1.dat", "one"));
  // The folder that will become a link; its file disappears with the erased folder.
  ASSERT_TRUE(w.files().PutFile(top + u"\\" + swapped + u"\\f2.dat", "two"));
  // The flag is shared through a pointer so the lambda, captured by value, can set it and swap
  // only once.
  auto done = std::make_shared<bool>(false);
  const wstr gone = top + u"\\" + first + u"\\f1.dat", victim = top + u"\\" + swapped;
  // The lambda runs on each UI pump while the fix works; it holds w by reference, so the caller
  // clears it before w goes.
  w.f.machine.ui.onPump = [&w, done, gone, victim] {
    // It acts only once, after the first folder's file is gone and while the victim still exists.
    if (*done || w.files().Exists(gone) || !w.files().Exists(victim)) return;
    *done = true;
    w.SwapForLink(victim, kBobDocs);
  };
}

const Row kRows[] = {
    {"Cache climbs out of the profile to the profiles root",
     [](World& w) { w.ShellFolder(u"Cache", u"C:\\Users\\Ann\\.."); },
     [](World& w, const Lines& lines) {
       // "C:\Users\Ann\.." resolves to C:\Users, which is outside Ann's profile, so the cache line
       // is never written.
       EXPECT_TRUE(w.Has(lines, u"Skipped C:\\Users: it is not a folder inside the profile C:\\Users\\Ann."));
       EXPECT_FALSE(w.Has(lines, u"->Temporary Internet Files folder emptied: 0 bytes"));
       TempEmptied(w, lines);
     }},
    {"Cache climbs through AppData into another profile's documents",
     [](World& w) { w.ShellFolder(u"Cache", u"C:\\Users\\Ann\\AppData\\..\\..\\Bob\\Documents"); },
     [](World& w, const Lines& lines) {
       // "C:\Users\Ann\AppData\..\..\Bob\Documents" resolves to Bob's documents folder.
       EXPECT_TRUE(
           w.Has(lines, u"Skipped C:\\Users\\Bob\\Documents: it is not a folder inside the profile C:\\Users\\Ann."));
       TempEmptied(w, lines);
     }},
    {"Cache names the profile itself",
     [](World& w) { w.ShellFolder(u"Cache", u"C:\\Users\\Ann\\"); },
     [](World& w, const Lines& lines) {
       // The trailing backslash is dropped, and the profile itself does not count as a folder
       // inside it.
       EXPECT_TRUE(w.Has(lines, u"Skipped C:\\Users\\Ann: it is not a folder inside the profile C:\\Users\\Ann."));
       TempEmptied(w, lines);
     }},
    {"AppData climbs out: the Java cache would be in Bob's documents",
     [](World& w) {
       // Ann's AppData now resolves to Bob's documents; the Java cache under it belongs to Bob.
       w.ShellFolder(u"AppData", u"C:\\Users\\Ann\\..\\Bob\\Documents");
       ASSERT_TRUE(w.files().PutFile(kBobDocs + u"\\Sun\\Java\\Deployment\\cache\\mine.txt", "bob's java"));
     },
     [](World& w, const Lines& lines) {
       EXPECT_TRUE(
           w.Has(lines, u"Skipped C:\\Users\\Bob\\Documents: it is not a folder inside the profile C:\\Users\\Ann."));
       // Bob's Java cache file keeps its bytes.
       EXPECT_EQ(w.files().Bytes(kBobDocs + u"\\Sun\\Java\\Deployment\\cache\\mine.txt"),
                 (std::vector<uint8_t>{'b', 'o', 'b', '\'', 's', ' ', 'j', 'a', 'v', 'a'}));
       TempEmptied(w, lines);
     }},
    {"Local AppData climbs out: its Temp would be the profiles root's",
     [](World& w) {
       // Climbing three levels from C:\Users\Ann\AppData\Local gives C:\Users, so Temp there would
       // be C:\Users\Temp.
       w.ShellFolder(u"Local AppData", u"C:\\Users\\Ann\\AppData\\Local\\..\\..\\..");
       ASSERT_TRUE(w.files().PutFile(u"C:\\Users\\Temp\\common.txt", "common"));
     },
     [](World& w, const Lines& lines) {
       EXPECT_TRUE(w.Has(lines, u"Skipped C:\\Users: it is not a folder inside the profile C:\\Users\\Ann."));
       // The file in the profiles root's Temp keeps its bytes.
       EXPECT_EQ(w.files().Bytes(u"C:\\Users\\Temp\\common.txt"), (std::vector<uint8_t>{'c', 'o', 'm', 'm', 'o', 'n'}));
     }},
    {"a profile folder that is a link",
     [](World& w) { ASSERT_TRUE(w.files().MakeLink(u"C:\\Users\\Eve", u"C:\\Secret")); },
     [](World& w, const Lines& lines) {
       // The link is reported with its target and not entered, so C:\Secret\Temp\secret.txt stays.
       EXPECT_TRUE(w.Has(lines, u"Link C:\\Users\\Eve not entered: it points to C:\\Secret."));
       TempEmptied(w, lines);
     }},
    {"a profile folder that is a link, as Wine shows links",
     [](World& w) {
       // The same link seen with links followed gives the same line.
       w.files().linksFollowed = true;
       ASSERT_TRUE(w.files().MakeLink(u"C:\\Users\\Eve", u"C:\\Secret"));
     },
     [](World& w, const Lines& lines) {
       EXPECT_TRUE(w.Has(lines, u"Link C:\\Users\\Eve not entered: it points to C:\\Secret."));
       TempEmptied(w, lines);
     }},
    {"a cache folder whose final path leaves the profile",
     [](World& w) {
       // Bob's AppData\Local leads elsewhere: its Temp is named inside the profile but lies outside.
       sim::FileNode* appData = w.files().Find(u"C:\\Users\\Bob\\AppData");
       // Bob's AppData comes from the MakeDirs call in the test body.
       ASSERT_NE(appData, nullptr);
       // "LOCAL" is the upper-cased key of the Local folder.
       appData->children.erase(u"LOCAL");
       ASSERT_TRUE(w.files().MakeLink(u"C:\\Users\\Bob\\AppData\\Local", u"C:\\Secret"));
     },
     [](World& w, const Lines& lines) {
       // The path is named inside Bob's profile but leads to C:\Secret\Temp, so it is skipped.
       EXPECT_TRUE(w.Has(lines, u"Skipped C:\\Users\\Bob\\AppData\\Local\\Temp: it leads to C:\\Secret\\Temp, outside "
                                u"the profile C:\\Users\\Bob."));
       TempEmptied(w, lines);
     }},
    {"the system temp folder set to a drive root",
     [](World& w) {
       // TEMP and TMP both resolve to C:\.
       w.SessionTemp(u"TEMP", u"C:\\");
       w.SessionTemp(u"TMP", u"C:\\Windows\\..");
     },
     [](World& w, const Lines& lines) {
       EXPECT_TRUE(w.Has(lines, u"Skipped C:\\: a system temp folder cannot be a drive root."));
       // The count of 2 is one skip line for each variable.
       EXPECT_EQ(std::count(lines.begin(), lines.end(), u"Skipped C:\\: a system temp folder cannot be a drive root."), 2);
       TempEmptied(w, lines);
     }},
    {"the system temp folder set to the Windows folder",
     [](World& w) { w.SessionTemp(u"TEMP", u"%SystemRoot%"); },
     [](World& w, const Lines& lines) {
       EXPECT_TRUE(w.Has(
           lines, u"Skipped C:\\Windows: a system temp folder cannot be the Windows folder or a folder above it."));
     }},
    {"the system temp folder set to a folder of the system",
     [](World& w) { w.SessionTemp(u"TEMP", u"%SystemRoot%\\System32\\drivers"); },
     [](World& w, const Lines& lines) {
       EXPECT_TRUE(w.Has(lines, u"Skipped C:\\Windows\\System32\\drivers: a system temp folder cannot be a folder of "
                                u"the system."));
     }},
    {"the system temp folder set to a profile and to the profiles root",
     [](World& w) {
       // TEMP names Bob's profile, and TMP climbs to the profiles root C:\Users.
       w.SessionTemp(u"TEMP", u"C:\\Users\\Bob");
       w.SessionTemp(u"TMP", u"C:\\Users\\Bob\\..");
     },
     [](World& w, const Lines& lines) {
       EXPECT_TRUE(w.Has(lines, u"Skipped C:\\Users\\Bob: a system temp folder cannot be a user profile or a folder "
                                u"above it."));
       EXPECT_TRUE(w.Has(lines, u"Skipped C:\\Users: a system temp folder cannot be the profiles root or a folder "
                                u"above it."));
     }},
    {"the system temp folder set to Program Files",
     [](World& w) { w.SessionTemp(u"TEMP", u"C:\\Program Files"); },
     [](World& w, const Lines& lines) {
       EXPECT_TRUE(w.Has(lines, u"Skipped C:\\Program Files: a system temp folder cannot be a Program Files folder "
                                u"or a folder above it."));
     }},
    {"a temp subfolder swapped for a link between the listing and the deletion",
     [](World& w) { PlantSwap(w, kAnnTemp, u"b", u"a", false); },
     [](World& w, const Lines& lines) {
       // The link itself goes, as a link; what it leads to stays.
       EXPECT_TRUE(w.Has(lines, u"Link C:\\Users\\Ann\\AppData\\Local\\Temp\\a deleted successfully. It pointed to "
                                u"C:\\Users\\Bob\\Documents, which stays where it is."));
       // The other subfolder is still removed.
       EXPECT_FALSE(w.files().Exists(kAnnTemp + u"\\b"));
     }},
    {"a temp subfolder swapped for a link mid-walk, as Wine shows links",
     [](World& w) { PlantSwap(w, kAnnTemp, u"b", u"a", true); },
     [](World& w, const Lines& lines) {
       // With links followed, the link is reported and left in place, not deleted.
       EXPECT_TRUE(w.Has(lines, u"Link C:\\Users\\Ann\\AppData\\Local\\Temp\\a left in place: it cannot be deleted "
                                u"here without reaching C:\\Users\\Bob\\Documents."));
     }},
    {"a /S walk whose subfolder is swapped for a link after the listing",
     [](World& w) {
       // A recursive file walk takes the place of the temp cleaning.
       w.script = {u":Files", u"C:\\junk\\*.dat /S"};
       PlantSwap(w, u"C:\\junk", u"x", u"y", true);
     },
     [](World& w, const Lines& lines) {
       EXPECT_TRUE(w.Has(lines, u"Link C:\\junk\\y left in place: it cannot be moved here without reaching "
                                u"C:\\Users\\Bob\\Documents."));
       // The file in the subfolder walked first is gone from its place.
       EXPECT_FALSE(w.files().Exists(u"C:\\junk\\x\\f1.dat"));
     }},
    {"a folder delete whose subfolder is swapped for a link after the listing",
     [](World& w) {
       // A folder deletion takes the place of the temp cleaning.
       w.script = {u":Files", u"C:\\junk\\ /D"};
       // Worked deepest and last first: y goes, then x is swapped.
       PlantSwap(w, u"C:\\junk", u"y", u"x", false);
     },
     [](World& w, const Lines& lines) {
       // y goes as an ordinary folder before x is swapped.
       EXPECT_TRUE(w.Has(lines, u"C:\\junk\\y folder deleted successfully."));
       EXPECT_TRUE(w.Has(lines, u"Link C:\\junk\\x deleted successfully. It pointed to C:\\Users\\Bob\\Documents, "
                                u"which stays where it is."));
     }},
};

// Every row runs on a fresh world, and at the end every kKeep file must still hold its bytes.
TEST(HostileMachine, WhatTheMachineSaysIsData) {
  for (const Row& row : kRows) {
    // Failures name the row being run.
    SCOPED_TRACE(row.name);
    World w;
    // The files that must survive every row.
    for (const auto& [path, bytes] : kKeep) ASSERT_TRUE(w.files().PutFile(path, bytes));
    // Bob's temp folder exists, so his profile has a temp folder, and the row that replaces his
    // AppData\Local finds AppData.
    ASSERT_TRUE(w.files().MakeDirs(u"C:\\Users\\Bob\\AppData\\Local\\Temp"));
    // The junk file that TempEmptied checks for.
    ASSERT_TRUE(w.files().PutFile(kAnnTemp + u"\\junk.tmp", "junk"));
    row.plant(w);
    w.f.form.FormCreate();  // the environment is read after the planting
    w.f.machine.ui.Answer(u"", MsgAnswer::Ok);
    w.f.Run(w.script);
    // Clears the hook before the checks, so the swap lambda that holds w cannot run again.
    w.f.machine.ui.onPump = nullptr;
    const Lines lines = w.f.Results();
    row.check(w, lines);
    // On any failure so far, every result line is printed to help find which place went wrong.
    if (::testing::Test::HasFailure()) for (auto& l : lines) std::cerr << ToUtf8(l) << "\n";
    // The expected bytes are the literal without its terminating zero.
    for (const auto& [path, bytes] : kKeep)
      EXPECT_EQ(w.files().Bytes(path), std::vector<uint8_t>(bytes, bytes + std::char_traits<char>::length(bytes)))
          << ToUtf8(path);
  }
}

}  // namespace
}  // namespace zorva
