// The contract environment seen through the preview's view of the machine:
// the suite runs over the view's ports, and the machine below must be as it
// was. On the simulation the whole machine is compared; elsewhere the test's
// folder and keys. What the environment itself puts in place for a test
// (links, locks, helper programs, services) is real: the folder's state in
// the view is written to the machine first, and the comparison starts again.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

#include "platform/view/view_machine.h"
#include "tests/contract/contract_env.h"

namespace zorva::contract {
namespace {

// A UI that does nothing lets the view's Platform be assembled from the base environment's ports.
// WalkFiles and WalkKey write files and keys as lines of text, and Snapshot joins them with
// processes and pending boot operations into one string, reading only through the base ports. The
// constructor keeps that string as baseline_. Check builds a new one and adds a gtest failure
// showing both texts when they differ; the destructor runs a final check. Each setup call first
// checks or commits, then acts on the base, then takes a new baseline, so the environment's own
// changes are never charged to the view.
class NullUi final : public UiPort {
 public:
  void SetStatus(wview) override {}
  void SetProgress(int) override {}
  int Progress() override { return 0; }
  void PumpMessages() override {}
  void Repaint() override {}
  // Every message is answered Ok, and OpenFile below never picks a file, so no call waits on a
  // person.
  MsgAnswer Message(wview, MsgIcon, MsgButtons) override { return MsgAnswer::Ok; }
  std::optional<wstr> OpenFile(const OpenDialogOptions&) override { return std::nullopt; }
  bool UnregisterChecked() override { return false; }
  void Set64BitChecked(bool) override {}
  void Terminate() override {}
};

// Writes one line per entry: the path, its attributes with the archive bit cleared, and, for a
// plain file, its bytes or <unread>. A difference only in the archive bit therefore never shows.
// Reparse points are listed but neither read nor entered, so a link is never followed to its
// target.
void WalkFiles(FilesPort& files, const wstr& folder, std::ostringstream& out) {
  FindData d;
  auto first = files.FindFirst(folder + u"\\*", d);
  // A folder that cannot be listed adds nothing.
  if (!first) return;
  FindHandle h(&files, *first);
  std::vector<wstr> below;
  do {
    // Inside a do-while, continue jumps to the loop condition, so FindNext still runs for skipped
    // entries.
    if (d.name == u"." || d.name == u"..") continue;
    const wstr path = folder + u"\\" + d.name;
    out << ToUtf8(path) << " " << (d.attributes & ~fattr::kArchive);
    if ((d.attributes & fattr::kDirectory) && !(d.attributes & fattr::kReparsePoint)) {
      below.push_back(path);
    } else if (!(d.attributes & fattr::kReparsePoint)) {
      auto bytes = files.ReadFile(path);
      out << " " << (bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<unread>"));
    }
    out << "\n";
  } while (files.FindNext(h.get(), d).ok());
  // The search handle is closed before recursing, so only one search is open at a time; every
  // subfolder is listed after all entries of its parent.
  h.reset();
  for (const wstr& b : below) WalkFiles(files, b, out);
}

// Writes a header line view|root\KEY with the key upper-cased, then one line per value as
// name=type:bytes, then walks each subkey. A key that cannot be opened in this view adds nothing.
void WalkKey(RegistryPort& reg, RawHandle root, const wstr& key, uint32_t view, std::ostringstream& out) {
  auto opened = reg.OpenKey(root, key, regsam::kRead | view);
  if (!opened) return;
  KeyHandle h(&reg, *opened);
  out << view << "|" << root << "\\" << ToUtf8(Upper(key)) << "\n";
  for (uint32_t i = 0;; ++i) {
    auto name = reg.EnumValue(h.get(), i);
    if (!name) break;
    auto v = reg.QueryValue(h.get(), *name);
    // A value that can be enumerated but not read is written with type 99 and no data, so it still
    // appears in the text.
    out << "  " << ToUtf8(*name) << "=" << (v ? v->type : 99) << ":"
        << (v ? std::string(v->data.begin(), v->data.end()) : std::string()) << "\n";
  }
  std::vector<wstr> subs;
  for (uint32_t i = 0;; ++i) {
    auto name = reg.EnumKey(h.get(), i);
    if (!name) break;
    subs.push_back(*name);
  }
  // Subkey names are collected first and the handle is closed before recursing.
  h.reset();
  // An empty key stands for the root itself: "" plus Software gives Software, and the next level
  // gives Software\Zorva.
  for (const wstr& sub : subs) WalkKey(reg, root, key.empty() ? sub : key + u"\\" + sub, view, out);
}

class ViewEnv final : public ContractEnv {
 public:
  // Members are initialized in declaration order (base_, ui_, real_, machine_), so base_ exists
  // before real_ reads its ports, and real_ exists before machine_ is built on it.
  explicit ViewEnv(std::unique_ptr<ContractEnv> base)
      : base_(std::move(base)),
        real_{base_->Files(), base_->Registry(), base_->Security(), base_->Processes(),
              base_->Services(), base_->Version(), base_->System(), ui_},
        machine_(real_, nullptr) {
    baseline_ = Snapshot();
  }
  // A difference found here fails the test that just ran.
  ~ViewEnv() override { Check("when the test ended"); }

  FilesPort& Files() override { return machine_.files; }
  RegistryPort& Registry() override { return machine_.registry; }
  SecurityPort& Security() override { return machine_.security; }
  ProcessPort& Processes() override { return machine_.processes; }
  ServicePort& Services() override { return machine_.services; }
  VersionPort& Version() override { return machine_.version; }
  SystemPort& System() override { return machine_.system; }

  wstr Dir() override { return base_->Dir(); }
  wstr UserKey() override { return base_->UserKey(); }
  wstr MachineKey() override { return base_->MachineKey(); }
  bool Is64BitMachine() override { return base_->Is64BitMachine(); }
  bool IsWine() override { return base_->IsWine(); }
  bool IsSimulation() override { return base_->IsSimulation(); }
  // The view's own gaps are checked first, then two that apply only under Wine, and anything else
  // goes to the base. For example, "module-load" gives "the preview's view: the view loads no
  // module: it only looks that the file is there".
  std::optional<std::string> KnownGap(std::string_view what) override {
    static const std::map<std::string_view, const char*> gaps = {
        {"module-load", "the view loads no module: it only looks that the file is there"},
        {"shell-type-of-made-item", "the shell describes no item that exists only in the view"},
    };
    auto it = gaps.find(what);
    if (it != gaps.end()) return std::string("the preview's view: ") + it->second;
    // Under Wine a call by name on a link reaches what it leads to; the view
    // acts on the link. The program never acts by name on such a link.
    // Wine's shell does not merge a moved folder into one of its name; the
    // view merges as Windows does (the program merges by itself either way).
    if (what == "shell-merge" && base_->IsWine()) return std::string("the preview's view merges as Windows does");
    if (what == "link-by-name" && base_->IsWine())
      return std::string("the preview's view: a call by name acts on the link itself, not on what Wine reaches");
    return base_->KnownGap(what);
  }

  bool MakeLink(wview linkPath, wview target, bool folder) override {
    // Committing first makes the machine below match what the test has written through the view.
    // The new baseline then keeps the link itself from counting as a change made by the view.
    Commit();
    const bool made = base_->MakeLink(linkPath, target, folder);
    baseline_ = Snapshot();
    return made;
  }
  std::unique_ptr<Guard> LockFile(wview path) override {
    // Same order as MakeLink, so the file being locked below holds what the view shows.
    Commit();
    auto lock = base_->LockFile(path);
    baseline_ = Snapshot();
    return lock;
  }
  // The view keeps the boot's operations: the machine's list never changes.
  std::optional<std::vector<BootOp>> PendingBootOps() override {
    std::vector<BootOp> ops;
    // Read from the view, not from the base: the base's list feeds Snapshot and must stay
    // unchanged.
    for (const auto& op : machine_.files.BootOps()) ops.push_back({op.from, op.to});
    return ops;
  }
  // Forwarded with no check and no new baseline; environment variables are not part of the
  // snapshot.
  void SetEnvVar(wview name, const std::optional<wstr>& value) override { base_->SetEnvVar(name, value); }
  wstr ExeName() override { return base_->ExeName(); }
  bool AnsiIsCp1252() override { return base_->AnsiIsCp1252(); }
  wstr ExistingService() override { return base_->ExistingService(); }
  // The view runs no program.
  std::optional<wstr> ExitCodeCommand(int) override { return std::nullopt; }
  wstr VersionedFile() override { return base_->VersionedFile(); }
  std::optional<Helper> StartHelper(int threads) override {
    // This is a check, not a commit, so the view's folder is not written out. The helper's pid
    // goes into ours_, which keeps it out of later process lists.
    Check("before a helper program started");
    auto helper = base_->StartHelper(threads);
    if (helper) ours_.insert(helper->pid);
    baseline_ = Snapshot();
    return helper;
  }
  std::optional<uint32_t> Native64BitProcess() override {
    // The pid is added to ours_ and the baseline refreshed, like a helper's.
    auto pid = base_->Native64BitProcess();
    if (pid) ours_.insert(*pid);
    baseline_ = Snapshot();
    return pid;
  }
  std::unique_ptr<Guard> CreateStoppedService(wview name) override {
    // The new baseline taken afterwards absorbs whatever making the service changed.
    Check("before a service was made");
    auto guard = base_->CreateStoppedService(name);
    baseline_ = Snapshot();
    return guard;
  }

 private:
  // On the simulation this walks the whole C: drive, every key under the three roots in both the
  // 32-bit and 64-bit views, and each process not in ours_. Elsewhere it walks only Dir() and the
  // user and machine keys in both views. Pending boot operations are appended in both cases.
  std::string Snapshot() {
    std::ostringstream out;
    FilesPort& files = base_->Files();
    RegistryPort& reg = base_->Registry();
    const uint32_t views[] = {regsam::kWow64_32Key, regsam::kWow64_64Key};
    if (base_->IsSimulation()) {
      WalkFiles(files, u"C:", out);
      for (uint32_t view : views)
        for (RawHandle root : {hkey::kLocalMachine, hkey::kCurrentUser, hkey::kUsers}) WalkKey(reg, root, u"", view, out);
      // If enumeration fails, this snapshot has no process lines.
      if (auto pids = base_->Processes().EnumProcesses())
        for (uint32_t pid : *pids)
          if (!ours_.count(pid)) out << "process " << pid << "\n";
    } else {
      WalkFiles(files, Dir(), out);
      for (uint32_t view : views) {
        WalkKey(reg, hkey::kCurrentUser, UserKey(), view, out);
        WalkKey(reg, hkey::kLocalMachine, MachineKey(), view, out);
      }
    }
    if (auto ops = base_->PendingBootOps())
      for (const BootOp& op : *ops) out << "boot " << ToUtf8(op.from) << ">" << ToUtf8(op.to) << "\n";
    return out.str();
  }

  void Check(const char* when) {
    const std::string now = Snapshot();
    // The strings are compared whole, so a single differing line fails the test.
    if (now != baseline_)
      ADD_FAILURE() << "the view changed the machine below it (" << when << ")\nbefore:\n" << baseline_ << "after:\n" << now;
  }

  // The test's folder as the view shows it, written to the machine below;
  // the view then answers there from the machine again.
  void Commit() {
    // The check runs before anything is written, so a change the view already made below is
    // reported rather than hidden by the new baseline.
    Check("before the environment set something up");
    CommitFolder(Dir());
    // This must follow CommitFolder, because the view's version of the folder is what gets
    // written.
    machine_.files.Forget(Dir());
    // The baseline now includes the committed writes, so they are not reported later.
    baseline_ = Snapshot();
  }
  // Both sides are listed keyed by upper-cased name, so names that differ only in case match.
  // First, items that exist only below are deleted. Then each folder the view shows is created and
  // walked, and each file it shows is written.
  void CommitFolder(const wstr& dir) {
    FilesPort& view = machine_.files;
    FilesPort& real = base_->Files();
    auto list = [](FilesPort& f, const wstr& folder) {
      std::map<wstr, FindData> items;
      FindData d;
      auto first = f.FindFirst(folder + u"\\*", d);
      if (!first) return items;
      FindHandle h(&f, *first);
      do
        if (d.name != u"." && d.name != u"..") items[Upper(d.name)] = d;
      while (f.FindNext(h.get(), d).ok());
      return items;
    };
    const auto shown = list(view, dir);
    const auto there = list(real, dir);
    for (const auto& [key, d] : there)
      if (!shown.count(key) && !(d.attributes & fattr::kReparsePoint)) {
        if (d.attributes & fattr::kDirectory)
          (void)real.ShellOperation({ShellFunc::Delete, {dir + u"\\" + d.name}, wstr(), 0x414});
        else
          (void)real.DeleteFile(dir + u"\\" + d.name);
      }
    for (const auto& [key, d] : shown) {
      if (d.attributes & fattr::kReparsePoint) continue;
      const wstr path = dir + u"\\" + d.name;
      if (d.attributes & fattr::kDirectory) {
        (void)real.CreateDirectory(path);
        CommitFolder(path);
      } else if (auto bytes = view.ReadFile(path)) {
        auto old = real.ReadFile(path);
        // A file is written only when it is absent below or its content differs, so unchanged
        // files are not rewritten.
        if (!old || *old != *bytes) (void)real.WriteFile(path, *bytes);
      }
    }
  }

  std::unique_ptr<ContractEnv> base_;
  NullUi ui_;
  Platform real_;
  view::ViewMachine machine_;
  std::string baseline_;
  // Pids started by the environment itself, left out of the process lines of the snapshot.
  std::set<uint32_t> ours_;
};

}  // namespace

std::unique_ptr<ContractEnv> MakeViewEnv(std::unique_ptr<ContractEnv> base) {
  // The baseline is taken during construction, so anything already done to the base before this
  // call becomes part of it.
  return std::make_unique<ViewEnv>(std::move(base));
}

}  // namespace zorva::contract
