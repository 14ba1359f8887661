// The simulated machine object by object, for the completeness of the undo
// record: every file and folder of C: (attributes, bytes, owner and DACL),
// every key (its security) and value (type and data) of both views, and every
// service, each under an id, a name as the record writes it, and its state.
// The backup store, the program's own book and its RunOnce value are left out:
// they are not the user's machine.
#pragma once
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "backup/undo_record.h"
#include "platform/sim/sim_machine.h"
#include "registry/uRegUtils.h"

namespace zorva::testing {

struct MachineObject {
  wstr name;          // as the record names it: "C:\x\y", "HKEY_LOCAL_MACHINE\SOFTWARE\X", "...\\\\value", "Service X"
  wstr parent;        // the file's folder or the value's key, for trees; empty for services
  std::string state;  // everything compared
};
using MachineObjects = std::map<std::string, MachineObject>;  // by id (kind, view, upper-cased name)

inline std::string SecurityText(const SecurityInfo& s) {
  std::ostringstream out;
  out << " o=" << ToUtf8(s.owner) << " p=" << s.daclProtected << s.daclPresent;
  for (const Ace& a : s.dacl) out << " " << a.allow << a.mask << "/" << int(a.flags) << ToUtf8(a.sid);
  return out.str();
}

inline void CollectFiles(sim::SimFiles& files, const wstr& folder, MachineObjects& out) {
  FindData d;
  auto first = files.FindFirst(folder + u"\\*", d);
  if (!first) return;
  RawHandle h = *first;
  std::vector<wstr> below;
  do {
    if (d.name == u"." || d.name == u"..") continue;
    const wstr path = folder + u"\\" + d.name;
    if (Upper(path) == u"C:\\_ZORVA") continue;
    std::ostringstream state;
    state << "a=" << (d.attributes & ~fattr::kArchive);
    if (const SecurityInfo* s = files.SecurityOf(path)) state << SecurityText(*s);
    if (const sim::FileNode* n = files.Find(path))
      for (const auto& [stream, bytes] : n->streams) {
        state << " :" << ToUtf8(stream) << "=";
        for (uint8_t b : bytes) state << int(b) << ',';
      }
    if ((d.attributes & fattr::kDirectory) && !(d.attributes & fattr::kReparsePoint))
      below.push_back(path);
    else
      for (uint8_t b : files.Bytes(path)) state << ',' << int(b);
    out["F|" + ToUtf8(Upper(path))] = {path, folder, state.str()};
  } while (files.FindNext(h, d).ok());
  files.FindClose(h);
  for (const wstr& b : below) CollectFiles(files, b, out);
}

inline void CollectKeys(sim::SimRegistry& reg, RawHandle root, const wstr& key, bool view64, MachineObjects& out) {
  // The 32-bit view's keys of a 64-bit machine are walked as that view names them.
  if (Upper(key).find(u"WOW6432NODE") != wstr::npos) return;
  if (EqualsCI(key, u"SOFTWARE\\Tolvane Tools")) return;
  auto node = reg.Node(root, key, view64);
  if (!node) return;
  const wstr name = RegRootName(root) + (key.empty() ? wstr() : u"\\" + key);
  const std::string view = view64 ? "64|" : "32|";
  const size_t slash = name.rfind(u'\\');
  out["K|" + view + ToUtf8(Upper(name))] = {name, slash == wstr::npos ? wstr() : name.substr(0, slash),
                                            SecurityText(node->security)};
  for (const auto& [valueName, v] : node->values) {
    if (EqualsCI(key, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce") && EqualsCI(valueName, u"Zorva"))
      continue;
    std::ostringstream state;
    state << v.type << ":";
    for (uint8_t b : v.data) state << int(b) << ',';
    out["V|" + view + ToUtf8(Upper(name)) + "|" + ToUtf8(valueName)] = {name + u"\\\\" + valueName, name, state.str()};
  }
  std::vector<wstr> subs;
  // The current user's hive is walked as HKEY_CURRENT_USER, the name the record uses.
  const auto currentUser = root == hkey::kUsers && key.empty() ? reg.Node(hkey::kCurrentUser, u"", view64) : nullptr;
  for (const auto& [upper, child] : node->children)
    if (!child->deleted && child != currentUser) subs.push_back(child->name);
  for (const wstr& sub : subs) CollectKeys(reg, root, key.empty() ? sub : key + u"\\" + sub, view64, out);
}

inline MachineObjects CollectObjects(sim::SimMachine& m) {
  MachineObjects out;
  CollectFiles(m.files, u"C:", out);
  for (bool view64 : {false, true})
    for (RawHandle root : {hkey::kLocalMachine, hkey::kCurrentUser, hkey::kUsers})
      CollectKeys(m.registry, root, u"", view64, out);
  for (const auto& [upper, s] : m.services.All()) {
    std::ostringstream state;
    state << s.status.state << " deleted=" << s.deleted;
    out["S|" + ToUtf8(upper)] = {u"Service " + upper, wstr(), state.str()};
  }
  return out;
}

// The ids of the objects that differ between two snapshots (made, changed, gone).
inline std::vector<std::string> ChangedObjects(const MachineObjects& before, const MachineObjects& after,
                                               std::map<std::string, MachineObject>& named) {
  std::vector<std::string> changed;
  for (const auto& [id, o] : before) {
    auto it = after.find(id);
    if (it == after.end() || it->second.state != o.state) {
      changed.push_back(id);
      named[id] = o;
    }
  }
  for (const auto& [id, o] : after)
    if (!before.count(id)) {
      changed.push_back(id);
      named[id] = o;
    }
  return changed;
}

}  // namespace zorva::testing
