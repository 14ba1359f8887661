// The preview on the simulated machine: it leaves the machine as it was, and
// its lines are the lines the run then writes on the same machine.
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "backup/run_folder.h"
#include "fixrun/preview.h"
#include "platform/view/view_machine.h"
#include "tests/support/sim_form.h"

namespace zorva {
namespace {

using testing::SimForm;
using Lines = std::vector<wstr>;

// Everything the machine holds that a fix or a preview could change, as text:
// every file and folder of C: with attributes, bytes and lists, every key and
// value in both views, processes, services, pending boot operations, the
// recycle bins, restore points, restarts, commands run and modules loaded.
// The previews' own logs and the programs started (Notepad) are left out.
void WalkFiles(sim::SimFiles& files, const wstr& folder, std::ostringstream& out) {
  // Each entry gets one line: path, attributes, owner, protection flag and each ACE, a locked
  // mark, and the bytes of anything not descended into. Subfolders are collected and walked only
  // after FindClose, so only one find handle is open at any time during the walk.
  FindData d;
  auto first = files.FindFirst(folder + u"\\*", d);
  // A folder that cannot be listed adds nothing to the text.
  if (!first) return;
  RawHandle h = *first;
  std::vector<wstr> below;
  do {
    if (d.name == u"." || d.name == u"..") continue;
    const wstr path = folder + u"\\" + d.name;
    // The previews' folder is skipped whole: every preview writes its log and json there, so
    // including it would make every fingerprint differ.
    if (Upper(path) == u"C:\\_ZORVA\\PREVIEWS") continue;
    // The store's top folder holds the previews' logs: made by the first one.
    if (Upper(path) == u"C:\\_ZORVA") {
      // Only the store folder's own line is left out; its other contents, such as a MovedFiles
      // folder, are still walked, so a preview that moved something into the store would show.
      below.push_back(path);
      continue;
    }
    out << ToUtf8(path) << " a=" << d.attributes;
    if (const SecurityInfo* s = files.SecurityOf(path)) {
      out << " o=" << ToUtf8(s->owner) << " p=" << s->daclProtected;
      // The flags byte is cast to int so it prints as a number rather than a character.
      for (const Ace& a : s->dacl) out << " " << a.allow << a.mask << "/" << int(a.flags) << ToUtf8(a.sid);
    }
    if (const sim::FileNode* n = files.Find(path); n && n->locked) out << " locked";
    // A folder that is a reparse point is not descended into, so the walk never follows a link
    // into its target; it falls to the else branch and its bytes are printed like a file's.
    if ((d.attributes & fattr::kDirectory) && !(d.attributes & fattr::kReparsePoint)) {
      below.push_back(path);
    } else {
      for (uint8_t b : files.Bytes(path)) out << int(b) << ',';
    }
    out << "\n";
  } while (files.FindNext(h, d).ok());
  // Closing before recursing keeps the open-handle count at one, whatever the depth.
  files.FindClose(h);
  for (const wstr& b : below) WalkFiles(files, b, out);
}

// Walks one key in the given registry view, read-only; KeyHandle closes the key when the function
// returns. Values are enumerated by index until EnumValue fails, then subkeys the same way, then
// each subkey is walked.
void WalkKeys(RegistryPort& reg, RawHandle root, const wstr& key, uint32_t view, std::ostringstream& out) {
  auto opened = reg.OpenKey(root, key, regsam::kRead | view);
  // A key that is missing or cannot be opened in this view adds nothing.
  if (!opened) return;
  KeyHandle h(&reg, *opened);
  out << view << "|" << root << "\\" << ToUtf8(key) << "\n";
  for (uint32_t i = 0;; ++i) {
    auto name = reg.EnumValue(h.get(), i);
    if (!name) break;
    auto v = reg.QueryValue(h.get(), *name);
    // A value whose query fails is still listed, with type 99 and no bytes, so its presence alone
    // is compared.
    out << "  " << ToUtf8(*name) << "=" << (v ? v->type : 99) << ":";
    if (v)
      for (uint8_t b : v->data) out << int(b) << ',';
    out << "\n";
  }
  // Subkey names are gathered before any descent, so enumeration by index finishes before the walk
  // goes deeper.
  std::vector<wstr> subs;
  for (uint32_t i = 0;; ++i) {
    auto name = reg.EnumKey(h.get(), i);
    if (!name) break;
    subs.push_back(*name);
  }
  // At the root the key is empty, so the first level is just the subkey name, e.g. SOFTWARE, and
  // below it SOFTWARE\Bad.
  for (const wstr& sub : subs) WalkKeys(reg, root, key.empty() ? sub : key + u"\\" + sub, view, out);
}

// Equal fingerprints of one machine before and after a preview mean nothing the walk reaches was
// changed.
std::string Fingerprint(sim::SimMachine& m) {
  std::ostringstream out;
  WalkFiles(m.files, u"C:", out);
  // Both the 32-bit and the 64-bit view are walked, so a change made in either view shows.
  for (uint32_t view : {regsam::kWow64_32Key, regsam::kWow64_64Key})
    for (RawHandle root : {hkey::kLocalMachine, hkey::kCurrentUser, hkey::kUsers}) WalkKeys(m.registry, root, u"", view, out);
  for (const auto& [pid, proc] : m.processes.All()) out << "proc " << pid << ToUtf8(proc.imagePath) << proc.threads.size() << "\n";
  for (const auto& [name, s] : m.services.All())
    out << "svc " << ToUtf8(name) << s.status.state << s.deleted << "\n";
  for (const auto& op : m.files.Pending()) out << "boot " << ToUtf8(op.from) << ">" << ToUtf8(op.to) << "\n";
  // The recycle bins are compared by their byte count and the number of empty calls.
  out << "bin " << m.files.recycleBinBytes << " " << m.files.binEmptyCalls.size() << "\n";
  out << "points " << m.system.restorePoints.size() << " restarts " << m.system.exitWindowsCalls.size() << " runs "
      << m.system.runs.size() << " unregistered " << m.system.unregistered.size() << "\n";
  return out.str();
}

// A machine with something of everything a fix names, drawn from `seed`.
void Prepare(sim::SimMachine& m, uint32_t seed) {
  // The same seed gives the same machine, which lets the preview and the run start from identical
  // twins.
  std::mt19937 rng(seed);
  // Every coin draws from the same generator, so the order of the draws below decides which
  // machine a seed produces.
  auto coin = [&] { return rng() % 2 == 0; };
  m.ui.unregisterChecked = false;
  m.files.MakeDirs(u"C:\\Bad\\Sub");
  m.files.PutFile(u"C:\\Bad\\bad.exe", "MZbad");
  m.files.PutFile(u"C:\\Bad\\Sub\\part.txt", "part");
  for (int i = 0; i < int(rng() % 4); ++i) m.files.PutFile(u"C:\\Bad\\extra" + ToW(i) + u".tmp", "x");
  if (coin()) m.files.PutFile(u"C:\\Bad\\held.exe", "held");
  if (coin()) m.files.SetLocked(u"C:\\Bad\\held.exe", true);
  if (coin()) m.files.SetAttributes(u"C:\\Bad\\bad.exe", fattr::kReadOnly | fattr::kHidden).ok();
  m.files.PutFile(u"C:\\Users\\Ann\\AppData\\Local\\Temp\\t1.tmp", "temp");
  m.files.MakeDirs(u"C:\\Users\\Ann\\AppData\\LocalLow\\Sun\\Java\\Deployment\\cache\\6.0");
  m.files.PutFile(u"C:\\Users\\Ann\\AppData\\LocalLow\\Sun\\Java\\Deployment\\cache\\6.0\\j.idx", "java");
  m.files.PutFile(u"C:\\Windows\\System32\\drivers\\etc\\hosts", "127.0.0.1 bad.example\r\n");
  m.registry.PutValue(hkey::kLocalMachine, u"SOFTWARE\\Bad\\Sub", u"v", RegValue{regtype::kSz, {'a', 0, 0, 0}});
  m.registry.PutValue(hkey::kCurrentUser, u"Software\\Bad", u"n", RegValue{regtype::kDword, {1, 0, 0, 0}});
  m.registry.PutValue(hkey::kCurrentUser, u"Software\\Microsoft\\Windows\\CurrentVersion\\Run", u"Bad",
                      RegValue{regtype::kSz, {'x', 0, 0, 0}});
  if (coin()) m.processes.Start(u"C:\\Bad\\bad.exe");
  // Two draws here: whether the service exists, then whether it is running or stopped.
  if (coin()) m.services.Add(u"BadSvc", coin() ? svcstate::kRunning : svcstate::kStopped);
  // The bin holds 0, 1024 or 2048 bytes.
  m.files.recycleBinBytes = rng() % 3 * 1024;
}

// A fix drawn from `seed`: lines of every section, present and missing items.
Lines RandomFix(uint32_t seed) {
  // The seed is spread so the fix draws differ from the machine's draws for the same seed: seed 1
  // starts the generator at 7920.
  std::mt19937 rng(seed * 7919u + 1);
  const std::vector<Lines> sections = {
      {u":Processes", u"bad.exe", u"missing.exe"},
      {u":Services", u"BadSvc", u"NoSuchSvc"},
      {u":Reg", u"[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Bad]", u"[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run]",
       u"\"Bad\"=-", u"[HKEY_CURRENT_USER\\Software\\Bad]", u"\"n\"=dword:00000002", u"\"new\"=\"text\"",
       u"[-HKEY_CURRENT_USER\\Software\\Missing]"},
      {u":Files", u"C:\\Bad\\bad.exe", u"C:\\Bad\\Sub", u"C:\\Bad\\*.tmp", u"C:\\Bad\\held.exe", u"C:\\Bad\\none.txt",
       u"C:\\Bad", u"C:\\Bad\\bad.exe"},
      {u":Commands", u"[EmptyTemp]", u"[ResetHosts]", u"[EmptyJava]", u"[CreateRestorePoint]", u"[ResetHosts]"},
  };
  Lines fix;
  // One to five sections, drawn with repeats, so a section header can appear more than once in a
  // fix.
  const int count = 1 + int(rng() % 5);
  for (int s = 0; s < count; ++s) {
    const Lines& section = sections[rng() % sections.size()];
    fix.push_back(section[0]);
    // Items are drawn from index 1 on, so the header is never drawn as an item; for :Processes
    // that means one or two lines, each bad.exe or missing.exe, duplicates allowed.
    const int lines = 1 + int(rng() % (section.size() - 1));
    for (int i = 0; i < lines; ++i) fix.push_back(section[1 + rng() % (section.size() - 1)]);
  }
  return fix;
}

// The lines both runs must share: the preview's own lines, the closing line
// and the stamps left out.
Lines Comparable(const Lines& lines, wview stamp) {
  // Lines starting with "Preview: " and the closing line are dropped; every occurrence of the
  // stamp in the rest becomes <stamp>, so two runs in different seconds still compare equal.
  Lines out;
  for (wstr l : lines) {
    if (StartsWith(l, u"Preview: ")) continue;
    if (StartsWith(l, u"Zorva by Tolvane - Version 3.1.21.0 log created on ")) continue;
    // The empty check is needed: find of an empty string always matches at 0, and the loop would
    // never end.
    for (size_t at; !stamp.empty() && (at = l.find(stamp)) != wstr::npos;) l.replace(at, stamp.size(), u"<stamp>");
    out.push_back(std::move(l));
  }
  return out;
}

// The stamp is the text after the first closing line's prefix; with no closing line it is empty
// and Comparable replaces nothing.
wstr StampOf(const Lines& lines) {
  const wstr closing = u"Zorva by Tolvane - Version 3.1.21.0 log created on ";
  for (const wstr& l : lines)
    if (StartsWith(l, closing)) return l.substr(closing.size());
  return wstr();
}

// The lines of one text that the other lacks, for a failure message.
std::string LineDiff(const std::string& a, const std::string& b) {
  // Lines are compared as sets: order and repeat counts are ignored, "-" marks lines only in a and
  // "+" lines only in b.
  auto split = [](const std::string& t) {
    std::vector<std::string> v;
    std::istringstream in(t);
    for (std::string l; std::getline(in, l);) v.push_back(l);
    return v;
  };
  const auto x = split(a), y = split(b);
  std::string out;
  for (const auto& l : x)
    if (std::find(y.begin(), y.end(), l) == y.end()) out += "- " + l + "\n";
  for (const auto& l : y)
    if (std::find(x.begin(), x.end(), l) == x.end()) out += "+ " + l + "\n";
  return out;
}

std::string Show(const Lines& lines) {
  std::string s;
  for (const wstr& l : lines) s += ToUtf8(l) + "\n";
  return s;
}

// For each of 60 seeds, two twin machines get the same fix: one previews it, the other runs it,
// and the preview's lines must match the run's.
TEST(Preview, RandomFixesOnRandomMachinesGiveTheRunsLinesAndChangeNothing) {
  for (uint32_t seed = 1; seed <= 60; ++seed) {
    const Lines fix = RandomFix(seed);
    // Separate forms and machines, so the run never sees anything the preview left behind.
    SimForm previewed, ran;
    for (SimForm* f : {&previewed, &ran}) {
      Prepare(f->machine, seed);
      f->form.FormCreate();
      f->form.Memo4.SetLines(fix);
    }
    const std::string before = Fingerprint(previewed.machine);
    previewed.form.btnPreviewClick();
    const std::string after = Fingerprint(previewed.machine);
    // The two texts are compared with EXPECT_TRUE so a failure prints the line diff rather than
    // both whole fingerprints.
    EXPECT_TRUE(after == before) << "seed " << seed << "\n" << Show(fix) << LineDiff(before, after);
    EXPECT_EQ(previewed.form.Memo4.Lines(), fix) << "the editor keeps the script";
    const Lines shown = previewed.Results();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown[0], kPreviewFirstLine);

    ran.form.btnDravoClick();
    const Lines real = ran.Results();
    // Each side's stamp is taken from its own lines, since the two may have been written in
    // different seconds.
    EXPECT_EQ(Comparable(shown, StampOf(shown)), Comparable(real, StampOf(real)))
        << "seed " << seed << "\nfix:\n" << Show(fix) << "preview:\n" << Show(shown) << "run:\n" << Show(real);
  }
}

// The preview moves nothing and makes no run folder; it writes a log and a json under Previews
// named by its stamp, the log holds exactly the shown lines, and the last program started is given
// the log's path.
TEST(Preview, WritesOnlyItsLogAndOpensIt) {
  SimForm f;
  Prepare(f.machine, 3);
  f.form.FormCreate();
  f.form.Memo4.SetLines({u":Files", u"C:\\Bad\\bad.exe", u":Commands", u"[EmptyTemp]"});
  f.form.btnPreviewClick();
  EXPECT_TRUE(f.machine.files.Exists(u"C:\\Bad\\bad.exe"));
  EXPECT_FALSE(f.machine.files.Exists(u"C:\\_Zorva\\MovedFiles"));
  const wstr stamp = StampOf(f.Results());
  ASSERT_FALSE(stamp.empty());
  const wstr log = u"C:\\_Zorva\\Previews\\" + stamp + u".log";
  ASSERT_TRUE(f.machine.files.Exists(log));
  EXPECT_TRUE(f.machine.files.Exists(u"C:\\_Zorva\\Previews\\" + stamp + u".json"));
  const std::vector<uint8_t> bytes = f.machine.files.Bytes(log);
  const wstr text = DecodeTextFile(bytes, nullptr);
  // The log is decoded and split the same way the results are, so any extra or missing line fails
  // here.
  EXPECT_EQ(SplitLines(text), f.Results());
  ASSERT_FALSE(f.machine.system.executed.empty());
  EXPECT_NE(f.machine.system.executed.back().params.find(log), wstr::npos);
  // The kill-all of [EmptyTemp] ended nothing, and no box reached the owner.
  EXPECT_TRUE(f.machine.ui.messages.empty());
}

// A store folder another user made is given the store's list before the
// preview's log goes in; an item standing at the log's name is never
// written through.
TEST(Preview, ItsLogGoesOnlyIntoAClosedStoreAndNeverOverAnything) {
  // The store folder is given another owner and an extra allow entry before the preview;
  // afterwards its list must pass StoreLevelSound.
  SimForm f;
  Prepare(f.machine, 4);
  f.form.FormCreate();
  f.machine.files.MakeDirs(u"C:\\_Zorva\\Previews");
  SecurityInfo* open = f.machine.files.SecurityOf(u"C:\\_Zorva");
  ASSERT_NE(open, nullptr);
  open->owner = u"S-1-5-21-1000-1000-1000-1001";
  open->dacl.push_back(Ace{true, 0x001301BF, 3, u"S-1-5-32-545"});
  f.form.Memo4.SetLines({u":Files", u"C:\\Bad\\absent.txt"});
  f.form.btnPreviewClick();
  const wstr stamp = StampOf(f.Results());
  const wstr log = u"C:\\_Zorva\\Previews\\" + stamp + u".log";
  ASSERT_TRUE(f.machine.files.Exists(log));
  EXPECT_TRUE(StoreLevelSound(*f.machine.files.SecurityOf(u"C:\\_Zorva")));
  // The same second again, with a file standing at that name: it stays as it is.
  f.machine.files.PutFile(log, "not ours");
  f.form.btnPreviewClick();
  EXPECT_EQ(f.machine.files.Bytes(log), (std::vector<uint8_t>{'n', 'o', 't', ' ', 'o', 'u', 'r', 's'}));
  // The preview writes under a new name with " (2)" added instead of writing over the file already
  // at the first name.
  EXPECT_TRUE(f.machine.files.Exists(u"C:\\_Zorva\\Previews\\" + stamp + u" (2).log"));
}

// A locked file makes the fix ask for a reboot; the preview only writes that question as a
// "Preview:" line, hands nothing to the system for the boot, restarts nothing and leaves the file
// in place.
TEST(Preview, QuestionsBecomeLinesAndTheRebootIsOnlySaid) {
  SimForm f;
  Prepare(f.machine, 5);
  f.machine.files.PutFile(u"C:\\Bad\\held.exe", "held");
  f.machine.files.SetLocked(u"C:\\Bad\\held.exe", true);
  f.form.FormCreate();
  f.form.Memo4.SetLines({u":Files", u"C:\\Bad\\held.exe"});
  f.form.btnPreviewClick();
  const Lines r = f.Results();
  EXPECT_NE(std::find_if(r.begin(), r.end(),
                         [](const wstr& l) { return l.find(u"scheduled to be moved on reboot") != wstr::npos; }),
            r.end())
      << Show(r);
  EXPECT_NE(std::find_if(r.begin(), r.end(),
                         [](const wstr& l) { return StartsWith(l, u"Preview: the fix would ask: \"The system requires a reboot"); }),
            r.end())
      << Show(r);
  // No pending boot operation means the scheduling line was only reported, never carried out.
  EXPECT_TRUE(f.machine.files.Pending().empty());
  EXPECT_TRUE(f.machine.system.exitWindowsCalls.empty());
  EXPECT_TRUE(f.machine.files.Exists(u"C:\\Bad\\held.exe"));
}

}  // namespace
}  // namespace zorva
