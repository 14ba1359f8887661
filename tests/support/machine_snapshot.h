// A snapshot of what a fix may touch on the simulated machine: files with
// bytes and attributes below C: (the backup store left out), registry keys
// and values with types below the test keys, in both views.
#pragma once
#include <map>
#include <set>
#include <string>
#include <vector>

#include "state/form_state.h"
#include "platform/sim/sim_machine.h"
#include "registry/uRegUtils.h"

namespace zorva::testing {

// Everything a fix may touch, outside the backup store.
struct Snapshot {
  std::map<wstr, std::pair<uint32_t, std::vector<uint8_t>>> files;  // upper-cased path
  std::map<wstr, std::pair<uint32_t, std::vector<uint8_t>>> values;  // view|key|name
  std::set<wstr> keys;
  bool operator==(const Snapshot&) const = default;
};

// What differs, for the failure message.
inline std::string Diff(const Snapshot& a, const Snapshot& b) {
  std::string out;
  auto side = [&](const auto& x, const auto& y, const char* tag) {
    for (const auto& [k, v] : x) {
      auto it = y.find(k);
      if (it == y.end()) out += std::string(tag) + " only: " + ToUtf8(k) + "\n";
      else if (it->second != v) out += "differs: " + ToUtf8(k) + "\n";
    }
  };
  side(a.files, b.files, "first");
  side(b.files, a.files, "second");
  side(a.values, b.values, "first");
  side(b.values, a.values, "second");
  for (const wstr& k : a.keys) if (!b.keys.count(k)) out += "key first only: " + ToUtf8(k) + "\n";
  for (const wstr& k : b.keys) if (!a.keys.count(k)) out += "key second only: " + ToUtf8(k) + "\n";
  return out;
}

inline void WalkFiles(FilesPort& files, const wstr& folder, Snapshot& s) {
  FindData d;
  auto first = files.FindFirst(folder + u"\\*", d);
  if (!first) return;
  RawHandle h = *first;
  do {
    if (d.name == u"." || d.name == u"..") continue;
    const wstr path = folder + u"\\" + d.name;
    if (Upper(path) == u"C:\\_ZORVA") continue;
    const uint32_t attrs = d.attributes & ~fattr::kArchive;
    if ((d.attributes & fattr::kDirectory) && !(d.attributes & fattr::kReparsePoint)) {
      s.files[Upper(path)] = {attrs, {}};
      WalkFiles(files, path, s);
    } else {
      auto bytes = files.ReadFile(path);
      s.files[Upper(path)] = {attrs, bytes ? *bytes : std::vector<uint8_t>{}};
    }
  } while (files.FindNext(h, d).ok());
  files.FindClose(h);
}

inline void WalkKeys(RegistryPort& reg, RawHandle root, const wstr& key, bool view64, Snapshot& s) {
  auto opened = reg.OpenKey(root, key, regsam::kRead | (view64 ? regsam::kWow64_64Key : 0));
  if (!opened) return;
  KeyHandle h(&reg, *opened);
  const wstr id = (view64 ? u"64|" : u"32|") + RegRootName(root) + u"\\" + Upper(key);
  s.keys.insert(id);
  for (uint32_t i = 0;; ++i) {
    auto name = reg.EnumValue(h.get(), i);
    if (!name) break;
    auto v = reg.QueryValue(h.get(), *name);
    if (v) s.values[id + u"|" + *name] = {v->type, v->data};
  }
  std::vector<wstr> subs;
  for (uint32_t i = 0;; ++i) {
    auto name = reg.EnumKey(h.get(), i);
    if (!name) break;
    subs.push_back(*name);
  }
  for (const wstr& sub : subs) WalkKeys(reg, root, key.empty() ? sub : key + u"\\" + sub, view64, s);
}

inline Snapshot Take(sim::SimMachine& m) {
  Snapshot s;
  WalkFiles(m.files, u"C:", s);
  for (bool view64 : {false, true}) {
    // The program's own key holds its reboot book and settings; it is not the user's machine.
    WalkKeys(m.registry, hkey::kLocalMachine, u"SOFTWARE\\T", view64, s);
    WalkKeys(m.registry, hkey::kCurrentUser, u"Software\\T", view64, s);
  }
  return s;
}

}  // namespace zorva::testing
