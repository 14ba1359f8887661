// A main form on a fresh simulated machine with a run folder, and the check
// that nothing was lost: every file is where it was, in the run folder byte for
// byte, scheduled with the system or (when deleting) gone.
#pragma once
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "backup/run_folder.h"
#include "fixrun/reboot_book.h"
#include "tests/support/sim_form.h"

namespace zorva::testing {

inline constexpr char16_t kRun[] = u"C:\\_Zorva\\MovedFiles\\12312010_235959";

struct FilesWorld {
  explicit FilesWorld(sim::MachineOptions options = {}) : f(options) {
    f.form.FormCreate();
    f.form.runFolder = kRun;
  }
  TfrmMain& form() { return f.form; }
  sim::SimMachine& m() { return f.machine; }
  sim::SimFiles& files() { return f.machine.files; }

  void Put(wview path, std::string_view text) { ASSERT_TRUE(files().PutFile(path, text)) << ToUtf8(path); }
  std::vector<wstr> Lines() const { return f.form.Memo3.Lines(); }
  std::string Text(wview path) {
    auto b = files().Bytes(path);
    return std::string(b.begin(), b.end());
  }
  static wstr Mirror(wview path) { return MirrorFullPath(kRun, path); }
  std::vector<wstr> BookFiles() {
    std::vector<wstr> names;
    if (auto n = m().registry.Node(hkey::kLocalMachine, kBookFilesKey))
      for (auto& [name, v] : n->values) names.push_back(name);
    return names;
  }
  bool BookArmed() { return m().registry.Value(hkey::kLocalMachine, kBookKey, u"FixFolder") != nullptr; }
  std::vector<std::pair<wstr, wstr>> Pending() {
    std::vector<std::pair<wstr, wstr>> ops;
    for (const auto& op : files().Pending()) ops.emplace_back(op.from, op.to);
    return ops;
  }

  SimForm f;
};

// Every file below the roots with its bytes, taken before an operation.
struct Inventory {
  std::map<wstr, std::vector<uint8_t>> files;

  // Links are items of their own, not files of the tree: see links_test.cpp.
  static void Collect(const sim::FileNode& n, const wstr& path, Inventory& out) {
    if (n.reparseTag) return;
    if (!n.isDir) {
      out.files[path] = n.data;
      return;
    }
    for (const auto& [k, c] : n.children) Collect(*c, path + u"\\" + c->name, out);  // a link has none of its own
  }
  static Inventory Of(sim::SimFiles& fs, std::initializer_list<wview> roots) {
    Inventory inv;
    for (wview r : roots)
      if (const sim::FileNode* n = fs.Find(r)) Collect(*n, wstr(r), inv);
    return inv;
  }
};

// Where an item may be in the run folder: at its own mirror place, or at a
// numbered place beside it (" (2)", " (3)"...), where the run folder keeps an
// item whose place was taken (a folder's whole tree goes there with it).
inline std::vector<wstr> MirrorCandidates(wview path, bool isFile) {
  const wstr own = MirrorFullPath(kRun, path);
  std::vector<wstr> places{own};
  const size_t slash = own.rfind(u'\\');
  const size_t dot = isFile ? own.rfind(u'.') : wstr::npos;
  const bool hasExt = dot != wstr::npos && dot > slash + 1;
  for (int n = 2; n <= 4; ++n) {
    const wstr tag = u" (" + ToW(n) + u")";
    places.push_back(hasExt ? own.substr(0, dot) + tag + own.substr(dot) : own + tag);
  }
  return places;
}

// The files of `before` that are nowhere to be found: not in their place with
// their bytes, not in the run folder (at their own mirror place or inside a
// folder that carried them, or at a numbered place beside either), not
// scheduled (they or a folder above them), and not allowed to be gone.
inline std::vector<std::string> Lost(sim::SimFiles& fs, const Inventory& before, bool goneAllowed) {
  std::vector<std::string> lost;
  for (const auto& [path, bytes] : before.files) {
    auto same = [&](const wstr& at) {
      const sim::FileNode* n = fs.Find(at);
      return n && !n->isDir && n->data == bytes;
    };
    if (same(path)) continue;
    bool found = false;
    for (size_t cut = path.size(); cut != wstr::npos && cut > 2 && !found; cut = path.rfind(u'\\', cut - 1)) {
      const wstr carrier = path.substr(0, cut);
      for (const wstr& place : MirrorCandidates(carrier, cut == path.size()))
        found = found || same(place + path.substr(cut));
      for (const auto& op : fs.Pending()) found = found || EqualsCI(op.from, carrier);
    }
    if (found) continue;
    if (goneAllowed && !fs.Exists(path)) continue;
    lost.push_back(ToUtf8(path));
  }
  return lost;
}

// What links lead to in a tree with links: a folder of documents, a file and,
// on drive D:, a folder outside drive C:. Every target is checked afterwards:
// same bytes at the same place, no new access list.
struct LinkTargets {
  static constexpr const char16_t* kDocuments = u"C:\\Users\\Ann\\Documents";
  static constexpr const char16_t* kSecret = u"C:\\Users\\Ann\\secret.txt";
  static constexpr const char16_t* kOutside = u"D:\\data";

  explicit LinkTargets(FilesWorld& w) : w(w) {
    w.files().AddDrive(u'D');
    w.Put(u"C:\\Users\\Ann\\Documents\\letter.txt", "dear");
    w.Put(u"C:\\Users\\Ann\\Documents\\sub\\photo.jpg", "jpg");
    w.Put(kSecret, "secret");
    w.Put(u"D:\\data\\d.txt", "d");
  }
  // A link at `path` to the documents (folder), the secret (file) or D:\data.
  enum Kind { Folder, File, Outside };
  void Link(wview path, Kind kind) {
    links.push_back(wstr(path));
    ASSERT_TRUE(w.files().MakeDirs(path.substr(0, path.rfind(u'\\'))));
    const bool made = kind == File ? w.files().MakeFileLink(path, kSecret)
                                   : w.files().MakeLink(path, kind == Folder ? kDocuments : kOutside);
    ASSERT_TRUE(made) << ToUtf8(path);
  }
  void Snapshot() { before = Inventory::Of(w.files(), {kDocuments, kSecret, kOutside}); }
  // Every file a link led to is in its place with its bytes and its DACL.
  void ExpectUntouched() {
    for (const auto& [path, bytes] : before.files) {
      const sim::FileNode* n = w.files().Find(path);
      ASSERT_NE(n, nullptr) << ToUtf8(path) << " left its place";
      EXPECT_EQ(n->data, bytes) << ToUtf8(path);
      EXPECT_FALSE(n->security.has_value()) << ToUtf8(path) << " got a new access list";
    }
    for (const wview folder : {wview(kDocuments), wview(kOutside)})
      EXPECT_FALSE(w.files().Find(folder)->security.has_value()) << ToUtf8(folder) << " got a new access list";
  }
  // Where each link is now: "place", "mirror" (moved as a link), "noted"
  // (removed, with its note beside its mirror path) or "gone".
  std::string Fate(wview link) {
    const sim::FileNode* n = w.files().Find(link);
    if (n && n->reparseTag) return "place";
    // At its own mirror place, or inside a folder above it that was moved.
    for (size_t cut = link.size(); cut != wstr::npos && cut > 2; cut = link.rfind(u'\\', cut - 1)) {
      for (const wstr& place : MirrorCandidates(link.substr(0, cut), false)) {
        const sim::FileNode* m = w.files().Find(place + wstr(link.substr(cut)));
        if (m && m->reparseTag) return "mirror";
        if (w.files().Exists(place + wstr(link.substr(cut)) + u".link.txt")) return "noted";
      }
    }
    return "gone";
  }
  // Each line that names a link.
  std::vector<wstr> LinesOf(wview link) {
    std::vector<wstr> found;
    for (const wstr& line : w.Lines())
      if (StartsWith(line, u"Link " + wstr(link) + u" ")) found.push_back(line);
    return found;
  }

  FilesWorld& w;
  std::vector<wstr> links;
  Inventory before;
};

}  // namespace zorva::testing
