// The undo's round trip on a random machine: files with random bytes and
// attributes in folder trees, keys with values of random types in both views,
// a random fix over them (files and folders moved, keys deleted, values
// deleted, set and added, in either view, also under keys the write makes),
// then :Restore last. Shared by the property test and the fuzz tier.
#pragma once
#include <random>
#include <string>

#include "app/ufrmMain.h"
#include "tests/support/machine_snapshot.h"

namespace zorva::testing {

// Empty when the machine after the undo equals the one before the fix; else
// what differs, the fix's and the undo's lines.
inline std::string RandomFixRoundTrip(uint32_t seed) {
  std::mt19937 rng(seed);
  sim::SimMachine m(sim::MachineOptions{.is64Bit = seed % 2 == 0});
  TfrmMain form(m.platform());
  form.FormCreate();
  auto pick = [&](size_t n) { return size_t(rng() % n); };
  std::vector<wstr> fileNames, folderNames, keyNames;
  for (int d = 0; d < 3; ++d) {
    const wstr dir = u"C:\\D" + FromUtf8(std::to_string(d));
    folderNames.push_back(dir);
    for (int i = 0; i < 4; ++i) {
      const wstr path = dir + (i % 2 ? u"\\S\\f" : u"\\f") + FromUtf8(std::to_string(i)) + u".bin";
      std::vector<uint8_t> bytes(pick(300));
      for (uint8_t& c : bytes) c = uint8_t(rng());
      m.files.PutFile(path, bytes);
      if (pick(3) == 0) (void)m.files.SetAttributes(path, fattr::kHidden);
      fileNames.push_back(path);
    }
  }
  for (int k = 0; k < 4; ++k) {
    const wstr key = u"SOFTWARE\\T\\K" + FromUtf8(std::to_string(k));
    keyNames.push_back(key);
    for (bool v64 : {false, true}) {
      m.registry.PutString(hkey::kLocalMachine, key, u"s", FromUtf8(std::to_string(rng())), v64);
      std::vector<uint8_t> data(pick(9));
      for (uint8_t& c : data) c = uint8_t(rng());
      m.registry.PutValue(hkey::kLocalMachine, key + u"\\Sub", u"b", RegValue{uint32_t(pick(12)), data}, v64);
    }
  }
  const Snapshot before = Take(m);
  std::vector<wstr> script{u":Files"};
  for (int i = 0; i < 5; ++i)
    script.push_back(pick(4) == 0 ? folderNames[pick(folderNames.size())] : fileNames[pick(fileNames.size())]);
  script.push_back(u":Reg");
  const wstr suffix = m.is64Bit() ? u" /64" : u"";
  for (int i = 0; i < 4; ++i) {
    const wstr key = keyNames[pick(keyNames.size())];
    switch (pick(4)) {
      case 0: script.push_back(u"[-HKLM\\" + key + u"]" + (pick(2) ? suffix : u"")); break;
      case 1: script.insert(script.end(), {u"[HKLM\\" + key + u"]" + (pick(2) ? suffix : u""), u"\"s\"=-"}); break;
      case 2: script.insert(script.end(), {u"[HKLM\\" + key + u"]", u"\"s\"=\"changed\"", u"\"n\"=dword:1"}); break;
      // Values under keys that do not exist: the write makes them.
      default:
        script.insert(script.end(), {u"[HKLM\\" + key + u"\\New\\Deep]" + (pick(2) ? suffix : u""),
                                     pick(2) ? u"\"n\"=dword:2" : u"\"h\"=hex:01,02"});
    }
  }
  m.system.now = LocalTime{2011, 1, 2, 10, 0, 1};
  form.Memo4.SetLines(script);
  form.btnDravoClick();
  const std::vector<wstr> fix = form.Memo3.Lines();
  m.system.now = LocalTime{2011, 1, 2, 10, 0, 2};
  form.Memo4.SetLines({u":Restore", u"last"});
  form.btnDravoClick();
  const Snapshot after = Take(m);
  if (after == before) return std::string();
  std::string out = Diff(after, before);
  for (const wstr& l : fix) out += ToUtf8(l) + "\n";
  for (const wstr& l : form.Memo3.Lines()) out += ToUtf8(l) + "\n";
  return out;
}

}  // namespace zorva::testing
