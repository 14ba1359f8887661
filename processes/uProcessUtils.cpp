#include "processes/uProcessUtils.h"

#include <optional>
#include <stdexcept>
#include <unordered_set>

#include "state/form_state.h"
#include "backup/undo_hooks.h"
#include "files/path_resolution.h"
#include "platform/access_forcing.h"

namespace zorva {
namespace {

constexpr char16_t kDebugPrivilege[] = u"SeDebugPrivilege";

// SetPrivilege with its outcome: true when the token was adjusted as asked.
bool TrySetPrivilege(const Platform& p, RawHandle process, wview privilegeName, bool enable) {
  ProcessPort& pr = p.processes;
  auto token = pr.OpenToken(process, tokenaccess::kAdjustPrivileges | tokenaccess::kQuery);
  if (!token) return false;
  TokenHandle owned(&pr, *token);
  auto luid = pr.LookupPrivilege(privilegeName);
  if (!luid) return false;
  return pr.AdjustPrivilege(owned.get(), *luid, enable).ok();
}

wview FileNameOf(wview path) {
  size_t slash = path.find_last_of(u"\\/");
  return slash == wview::npos ? path : path.substr(slash + 1);
}

// SeDebugPrivilege on for the life of the object, off again at its end,
// also when an error leaves the scope.
class DebugPrivilege {
 public:
  explicit DebugPrivilege(const Platform& p) : p_(p) {
    SetPrivilege(p_, p_.processes.CurrentProcess(), kDebugPrivilege, true);
  }
  // A second try when the first fails: the privilege must not outlive the operation.
  ~DebugPrivilege() {
    try {
      for (int attempt = 0; attempt < 2; ++attempt)
        if (TrySetPrivilege(p_, p_.processes.CurrentProcess(), kDebugPrivilege, false)) break;
    } catch (...) {
    }
  }
  DebugPrivilege(const DebugPrivilege&) = delete;
  DebugPrivilege& operator=(const DebugPrivilege&) = delete;

 private:
  const Platform& p_;
};

enum class Way { Done, Refused, Failed };

// The second way: the process's DACL opened up to Administrators, then a
// fresh handle for termination alone. Failed: the handle did not open. A
// process that lives on gets its old descriptor back.
Way TerminateThroughFreshHandle(const Platform& p, RawHandle process, uint32_t pid) {
  ProcessPort& pr = p.processes;
  AccessRestore kept(p, ProcessObject(process));
  OpenToAdministrators(p, ProcessObject(process));
  auto fresh = pr.OpenProcess(pid, procaccess::kTerminate);
  if (!fresh) return Way::Failed;
  ProcessHandle owned(&pr, *fresh);
  if (!pr.Terminate(owned.get(), 0).ok()) return Way::Refused;
  kept.Dismiss();
  return Way::Done;
}

// The third way: every thread of the process. Done only when each thread
// listed was terminated and the process then ended.
Way TerminateThreads(const Platform& p, RawHandle process, uint32_t pid) {
  ProcessPort& pr = p.processes;
  auto threads = pr.ThreadsOf(pid);
  if (!threads) return Way::Failed;
  if (threads->empty()) return Way::Refused;
  bool every = true;
  for (uint32_t tid : *threads)
    if (!pr.TerminateThreadById(tid, 0).ok()) every = false;
  if (!every) return Way::Refused;
  // The process ends with its last thread, a moment later.
  auto gone = pr.HasExited(process, 1000);
  return gone && *gone ? Way::Done : Way::Refused;
}

// The three ways in turn on a process opened with all access. A way whose
// calls could not be made (Failed) sends us once more through the second way
// after the threads. True only when a termination succeeded or the process
// is gone: a way that merely raised no error proves nothing.
bool Terminate(const Platform& p, RawHandle process, uint32_t pid) {
  ProcessPort& pr = p.processes;
  if (pr.Terminate(process, 1).ok()) return true;
  const Way second = TerminateThroughFreshHandle(p, process, pid);
  if (second == Way::Done) return true;
  const Way third = TerminateThreads(p, process, pid);
  if (third == Way::Done) return true;
  if ((second == Way::Failed || third == Way::Failed) &&
      TerminateThroughFreshHandle(p, process, pid) == Way::Done)
    return true;
  auto gone = pr.HasExited(process, 0);
  return gone && *gone;
}

}  // namespace

void SetPrivilege(const Platform& p, RawHandle process, wview privilegeName, bool enable) {
  // A privilege the token lacks stays off; nobody is told.
  (void)TrySetPrivilege(p, process, privilegeName, enable);
}

bool KillProcessById(FormState& form, uint32_t pid) {
  ProcessPort& pr = form.p.processes;
  auto h = pr.OpenProcess(pid, procaccess::kAllAccess);
  if (!h) return false;
  ProcessHandle owned(&pr, *h);
  return Terminate(form.p, owned.get(), pid);
}

wstr KillProcessByName(FormState& form, wview name) {
  const Platform& p = form.p;
  ProcessPort& pr = p.processes;
  wstr result = u"No active process named " + wstr(name) + u" was found!";
  std::optional<DebugPrivilege> debug;
  try {
    debug.emplace(p);
  } catch (...) {
    return u"Unable to set DEBUG privileges!";
  }
  try {
    if (!pr.PsapiAvailable()) throw std::runtime_error("PSAPI.DLL did not load");
    auto ids = pr.EnumProcesses();
    if (!ids) return u"Unable to enumerate processes!";
    const wstr wanted = Upper(name);
    for (uint32_t pid : *ids) {
      auto h = pr.OpenProcess(pid, procaccess::kAllAccess);
      if (!h) continue;
      ProcessHandle owned(&pr, *h);
      // The image path rather than the first module: the modules of a 64-bit
      // process cannot be listed from this 32-bit one, its image path can.
      auto image = pr.ImagePath(owned.get());
      if (!image || Upper(FileNameOf(*image)) != wanted) continue;
      result = u"Unable to kill active process " + wstr(name) + u"!";
      if (Terminate(p, owned.get(), pid)) result = u"Process " + wstr(name) + u" killed successfully!";
    }
  } catch (...) {
    p.ui.Message(u"Error loading process libraries!", MsgIcon::Error, MsgButtons::Abort);
  }
  return result;
}

namespace {

// The file names of the Windows files list. Resolving an image path keeps
// its file name (only an 8.3 short name, with its "~", changes), so a process
// whose image bears none of these names cannot be a listed file and is judged
// without the resolution's dozen file system calls.
std::unordered_set<wstr> ListedFileNames(const FormState& form) {
  std::unordered_set<wstr> names;
  for (const wstr& entry : form.wlbMSFilesWhiteList) {
    const wview name = FileNameOf(entry);
    if (!name.empty()) names.emplace(name);
  }
  return names;
}

bool Spared(FormState& form, wview imagePath, wview ownName, const std::unordered_set<wstr>* listedNames) {
  const wview name = FileNameOf(imagePath);
  const wstr lower = Lower(name);
  if (lower == ownName) return true;
  if (listedNames && lower.find(u'~') == wstr::npos && !listedNames->count(lower)) return false;
  // Kernel forms of image paths (\SystemRoot\..., \??\...) become ordinary ones.
  const wstr folder(imagePath.substr(0, imagePath.size() - name.size()));
  const wstr resolved = ResolveFilePath(form, folder + wstr(name), false);
  return IsWhitelistedMicrosoftFile(form, resolved);
}

}  // namespace

bool KillAllSpares(FormState& form, wview imagePath, wview ownName) {
  return Spared(form, imagePath, ownName, nullptr);
}

void KillAllProcesses(FormState& form) {
  const Platform& p = form.p;
  ProcessPort& pr = p.processes;
  DebugPrivilege debug(p);
  std::vector<uint32_t> ids;
  // Nothing listed, nothing stopped: the caller's "All processes killed" follows all the same.
  try {
    if (!pr.PsapiAvailable()) return;
    auto listed = pr.EnumProcesses();
    if (!listed) return;
    ids = std::move(*listed);
  } catch (...) {
    return;
  }
  const wstr ownName = Lower(FileNameOf(p.system.ModulePath()));
  const std::unordered_set<wstr> listedNames = ListedFileNames(form);
  for (uint32_t pid : ids) {
    form.PumpMessages();
    // One process's trouble never ends the sweep.
    try {
      // One handle that can read the process and stop it; a process that
      // refuses it is read through a handle for reading alone, and then
      // cannot be stopped either (KillProcessById asks for all access again).
      auto h = pr.OpenProcess(pid, procaccess::kAllAccess);
      const bool canStop = h.ok();
      if (!h) h = pr.OpenProcess(pid, procaccess::kQueryInformation | procaccess::kVmRead);
      if (!h) continue;
      ProcessHandle owned(&pr, *h);
      auto image = pr.MainModulePath(owned.get());
      if (!image) continue;  // unreadable: spared
      if (Spared(form, *image, ownName, &listedNames)) continue;
      if (canStop)
        (void)Terminate(p, owned.get(), pid);
      else
        (void)KillProcessById(form, pid);
    } catch (...) {
    }
  }
}

void KillAllProcessesForRun(FormState& form) {
  form.rebootNeeded = true;
  form.allProcessesKilled = true;
  form.StatusAndPump(u"Killing processes. DO NOT INTERRUPT...");
  KillAllProcesses(form);
  form.AddResult(u"All processes killed");
  RecordNotUndoable(form, u"All processes killed.");
}

}  // namespace zorva
