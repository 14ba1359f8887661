// Nothing is lost in a power cut: a fix deleting keys and values, cut at each
// port call in turn on a disk that keeps only what was flushed. After every
// cut, each key or value that is gone or changed has an entry on the disk that
// names it, and that entry's export is there whole; :Restore then brings the
// registry back as it was.
#include <gtest/gtest.h>

#include "backup/sha256.h"
#include "backup/undo_record.h"
#include "tests/support/machine_snapshot.h"
#include "tests/support/sim_form.h"

namespace zorva {
namespace {

using testing::SimForm;
constexpr RawHandle HKLM = hkey::kLocalMachine;
constexpr char16_t kRunFolder[] = u"C:\\_Zorva\\MovedFiles\\01022011_100001";

struct Watched {
  wstr key;
  wstr value;  // empty: the key tree
};
const std::vector<Watched> kWatched = {
    {u"SOFTWARE\\PC\\Gone", u""},     {u"SOFTWARE\\PC\\Also", u""},    {u"SOFTWARE\\PC\\Keep", u"del"},
    {u"SOFTWARE\\PC\\Keep", u"set"},  {u"SOFTWARE\\PC\\Keep2", u"del"},
};

void Plant(sim::SimMachine& m) {
  m.registry.PutString(HKLM, u"SOFTWARE\\PC\\Gone\\Deep", u"s", u"deep data", false);
  m.registry.PutDword(HKLM, u"SOFTWARE\\PC\\Gone", u"d", 7, false);
  m.registry.PutString(HKLM, u"SOFTWARE\\PC\\Also", u"a", u"also", false);
  m.registry.PutString(HKLM, u"SOFTWARE\\PC\\Keep", u"del", u"old", false);
  m.registry.PutString(HKLM, u"SOFTWARE\\PC\\Keep", u"set", u"before", false);
  m.registry.PutString(HKLM, u"SOFTWARE\\PC\\Keep2", u"del", u"two", false);
}

const std::vector<wstr> kFix = {u":Reg",
                                u"[-HKLM\\SOFTWARE\\PC\\Gone]",
                                u"[HKLM\\SOFTWARE\\PC\\Keep]",
                                u"\"del\"=-",
                                u"\"set\"=\"after\"",
                                u"[-HKLM\\SOFTWARE\\PC\\Also]",
                                u"[HKLM\\SOFTWARE\\PC\\Keep2]",
                                u"\"del\"=-"};

// What the key or value is now, for a comparison with before.
std::string State(sim::SimMachine& m, const Watched& w) {
  auto node = m.registry.Node(HKLM, w.key, false);
  if (!node) return "missing";
  if (w.value.empty()) return "there";
  const RegValue* v = m.registry.Value(HKLM, w.key, w.value, false);
  return v ? std::string(v->data.begin(), v->data.end()) : "missing";
}

// The entries of the record as the disk holds it.
std::vector<UndoEntry> RecordOnDisk(sim::SimMachine& m) {
  std::vector<UndoEntry> entries;
  const auto bytes = m.files.Bytes(wstr(kRunFolder) + u"\\" + kUndoFileName);
  for (const wstr& line : SplitLines(DecodeTextFile(bytes, &FromCp1252)))
    if (auto e = DecodeUndoEntry(line)) entries.push_back(*e);
  return entries;
}

// Empty when the record on disk guards `w`; else why not.
std::string Guarded(sim::SimMachine& m, const std::vector<UndoEntry>& record, const Watched& w) {
  for (const UndoEntry& e : record) {
    const bool names = w.value.empty() ? e.kind == u"REGKEY" && e.fields.size() >= 5 && EqualsCI(e.fields[2], w.key)
                                       : e.kind == u"REGVAL" && e.fields.size() >= 6 && EqualsCI(e.fields[2], w.key) &&
                                             EqualsCI(e.fields[3], w.value);
    if (!names) continue;
    const wstr& exportName = e.fields[w.value.empty() ? 3 : 4];
    const wstr& sha = e.fields[w.value.empty() ? 4 : 5];
    if (exportName.empty()) return "its entry names no export";
    const auto bytes = m.files.Bytes(wstr(kRunFolder) + u"\\" + exportName);
    if (bytes.empty()) return "its export is not on the disk";
    if (ToUtf8(sha) != Sha256Hex(bytes)) return "its export on the disk is not whole";
    return std::string();
  }
  return "no entry on the disk names it";
}

uint64_t CallsOfTheFix() {
  SimForm f;
  f.form.FormCreate();
  Plant(f.machine);
  f.machine.system.now = LocalTime{2011, 1, 2, 10, 0, 1};
  const uint64_t start = f.machine.faults.Calls();
  f.Run(kFix);
  EXPECT_EQ(f.form.runFolder, kRunFolder);
  return f.machine.faults.Calls() - start;
}

TEST(PowerCut, EveryDeletedKeyOrValueHasItsWholeExportOnTheDisk) {
  const uint64_t calls = CallsOfTheFix();
  ASSERT_GT(calls, 20u);
  size_t cutsWithLoss = 0, deletionsSeen = 0;
  for (uint64_t cut = 0; cut <= calls; ++cut) {
    SimForm f;
    f.form.FormCreate();
    sim::SimMachine& m = f.machine;
    Plant(m);
    std::vector<std::string> before;
    for (const Watched& w : kWatched) before.push_back(State(m, w));
    m.files.trackFlushes = true;
    m.system.now = LocalTime{2011, 1, 2, 10, 0, 1};
    m.faults.CutPowerAfter(cut);
    f.Run(kFix);
    m.faults.Clear();
    m.files.LoseUnflushed();
    const std::vector<UndoEntry> record = RecordOnDisk(m);
    bool lost = false;
    for (size_t i = 0; i < kWatched.size(); ++i) {
      if (State(m, kWatched[i]) == before[i]) continue;
      ++deletionsSeen;
      const std::string why = Guarded(m, record, kWatched[i]);
      if (!why.empty()) {
        lost = true;
        ADD_FAILURE() << "cut after call " << cut << ": " << ToUtf8(kWatched[i].key) << " "
                      << ToUtf8(kWatched[i].value) << ": " << why;
      }
    }
    if (lost) ++cutsWithLoss;
    // The form's results are not the point here; the machine is.
    f.form.Memo3.Clear();
  }
  EXPECT_EQ(cutsWithLoss, 0u);
  EXPECT_GT(deletionsSeen, 0u);  // the sweep reached the deletions
}

// Without the flushes the same disk loses them: the sweep above can fail.
TEST(PowerCut, UnflushedWritesAreLostAndFlushedOnesKept) {
  sim::SimMachine m;
  m.files.trackFlushes = true;
  ASSERT_TRUE(m.files.PutFile(u"C:\\old.txt", "old"));
  ASSERT_TRUE(m.files.MakeDirs(u"C:\\D"));
  ASSERT_TRUE(m.files.WriteFile(u"C:\\D\\cached.txt", {'c'}).ok());
  ASSERT_TRUE(m.files.WriteFile(u"C:\\old.txt", {'n', 'e', 'w'}).ok());
  auto h = m.files.CreateForWrite(u"C:\\D\\flushed.txt");
  ASSERT_TRUE(h.ok());
  const uint8_t data[] = {'f'};
  ASSERT_TRUE(m.files.WriteChunk(*h, data, 1).ok());
  ASSERT_TRUE(m.files.FlushFile(*h).ok());
  ASSERT_TRUE(m.files.WriteChunk(*h, data, 1).ok());  // after the flush: lost
  m.files.CloseFile(*h);
  m.faults.CutPowerAfter(0);
  EXPECT_FALSE(m.files.WriteFile(u"C:\\D\\late.txt", {'x'}).ok());
  m.files.LoseUnflushed();
  EXPECT_EQ(m.files.Bytes(u"C:\\old.txt"), std::vector<uint8_t>({'o', 'l', 'd'}));
  EXPECT_TRUE(m.files.Exists(u"C:\\D\\cached.txt"));  // its name is journalled, its bytes are not
  EXPECT_TRUE(m.files.Bytes(u"C:\\D\\cached.txt").empty());
  EXPECT_EQ(m.files.Bytes(u"C:\\D\\flushed.txt"), std::vector<uint8_t>({'f'}));
  EXPECT_FALSE(m.files.Exists(u"C:\\D\\late.txt"));
}

}  // namespace
}  // namespace zorva
