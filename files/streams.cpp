#include "files/streams.h"

#include <optional>

#include "state/form_state.h"
#include "backup/undo_hooks.h"
#include "files/links.h"
#include "platform/access_forcing.h"

namespace zorva {
namespace {

// FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOCONFIRMMKDIR | FOF_NOERRORUI: an
// existing target is overwritten without asking.
constexpr uint16_t kShellCopyFlags = 0x614;

bool Gone(FilesPort& files, wview path) {
  auto a = files.GetAttributes(path);
  return !a && (a.error() == err::kFileNotFound || a.error() == err::kPathNotFound);
}

// Whether the target now holds the source's bytes. The shell's 0 alone is not
// believed (Wine answers it for some refused operations), but where either
// file cannot be read back the answer stands.
bool Replaced(FilesPort& files, wview target, wview source) {
  if (Gone(files, target)) return false;
  auto now = files.ReadFile(target);
  auto wanted = files.ReadFile(source);
  return !now || !wanted || *now == *wanted;
}

// Why an operation in place must not touch `path`: it is a link (the
// operation would reach what it leads to) or could not be examined.
std::optional<wstr> LinkReason(FilesPort& files, wview path) {
  const LinkFacts link = ExamineNamedItem(files, path);
  if (link.unknown) return wstr(path) + u" could not be examined.";
  if (link.isLink) return wstr(path) + u" is a link to " + TargetText(link) + u".";
  return std::nullopt;
}

}  // namespace

bool NamesStream(wview path) {
  const size_t slash = path.find_last_of(u'\\');
  wview last = slash == wview::npos ? path.substr(std::min<size_t>(path.size(), 2)) : path.substr(slash + 1);
  const size_t colon = last.find(u':');
  if (colon == wview::npos) return false;
  wview stream = last.substr(colon + 1);
  if (size_t type = stream.find(u':'); type != wview::npos) stream = stream.substr(0, type);  // "name:$DATA"
  return !stream.empty();
}

void DeleteStream(FormState& form, wview streamPath) {
  const wstr path(streamPath);
  // The stream of a link is the stream of what it leads to.
  if (NamesStream(path)) {
    const size_t slash = path.find_last_of(u'\\');
    const size_t colon = path.find(u':', slash == wstr::npos ? 2 : slash + 1);
    if (auto why = LinkReason(form.p.files, wview(path).substr(0, colon))) {
      form.AddResult(u"Unable to delete ADS " + path + u" : " + *why);
      return;
    }
  }
  // Wine's DeleteFileW can answer success for what it did not delete: the stream must be gone.
  if (NamesStream(path)) RecordNotUndoable(form, u"ADS " + path + u" deleted: its bytes are not kept.");
  if (NamesStream(path) && form.p.files.DeleteFile(path).ok() && Gone(form.p.files, path))
    form.AddResult(u"ADS " + path + u" deleted successfully.");
  else
    form.AddResult(u"Unable to delete ADS " + path + u" .");
}

void ReplaceFile(FormState& form, wview target, wview source) {
  FilesPort& files = form.p.files;
  FindData found;
  auto h = files.FindFirst(source, found);
  if (!h) {
    form.AddResult(u"File " + wstr(source) + u" not found.");
    return;
  }
  files.FindClose(*h);
  // Copying over a link writes into what it leads to; a source link would be
  // moved onto the target at boot.
  for (wview item : {target, source}) {
    if (auto why = LinkReason(files, item)) {
      form.AddResult(u"Unable to replace file: " + wstr(target) + u" with " + wstr(source) + u": " + *why);
      return;
    }
  }

  RecordNotUndoable(form, u"File " + wstr(target) + u" overwritten with a copy of " + wstr(source) +
                              u": its old bytes are not kept.");
  ShellOpResult r = files.ShellOperation({ShellFunc::Copy, {wstr(source)}, wstr(target), kShellCopyFlags});
  if (r.code == 0 && !r.aborted && Replaced(files, target, source)) {
    form.AddResult(u"File " + wstr(target) + u" successfully replaced with " + wstr(source));
    return;
  }
  form.AddResult(u"Unable to replace file: " + wstr(target) + u" with " + wstr(source) + u" without a reboot.");
  // The target stays until the boot swaps it (which needs no access of ours):
  // its old descriptor goes back when this scope ends.
  AccessRestore kept(form.p, FileObject(target));
  OpenToAdministrators(form.p, FileObject(target));
  form.rebootNeeded = true;
  form.replacePending = true;
  RecordNotUndoable(form, u"File " + wstr(target) + u" to be deleted at the next boot, and " + wstr(source) +
                              u" moved onto its name: its old bytes are not kept.");
  // In this order: at boot the target goes first, then the source takes its name.
  (void)files.MoveFileEx(target, u"", movefile::kDelayUntilReboot);
  (void)files.MoveFileEx(source, target, movefile::kDelayUntilReboot);
}

}  // namespace zorva
