// A fix run: reset, the empty-script prompt, the run folder, the [EMPTYTEMP]
// pre-scan and the main loop that hands each section's lines to its handler.
#include <exception>

#include "state/form_state.h"
#include "backup/run_folder.h"
#include "backup/undo_hooks.h"
#include "base/errors.h"
#include "platform/access_forcing.h"
#include "files/uFileUtils.h"
#include "fixrun/completion.h"
#include "fixrun/interpreter.h"
#include "fixrun/sections.h"
#include "processes/uProcessUtils.h"
#include "registry/uRegUtils.h"
#include "registry/winsock.h"

namespace zorva {
namespace {

wstr ErrorLine(wview line) {
  return u"Error: Unable to interpret <" + wstr(line) + u"> in the current context!";
}

// The Windows calls cut a name at U+0000, so a section's line holding one
// would act on another item than the one it shows: it is refused whole. The
// line is shown with each U+0000 as "\0". (A line outside a section runs
// nothing: it keeps its error line as it stands.)
bool RefusedForNul(FormState& form, const wstr& line) {
  if (line.find(u'\0') == wstr::npos) return false;
  wstr shown;
  for (char16_t c : line) shown += c ? wstr(1, c) : wstr(u"\\0");
  form.AddResult(u"Error: <" + shown + u"> holds a NUL character and was not run.");
  form.ConsumeLine();
  return true;
}

// A section ends at a line whose first character, untrimmed, is ":".
bool EndsSection(const LineList& editor) {
  return editor.Empty() || (!editor.Front().empty() && editor.Front()[0] == u':');
}

}  // namespace

std::optional<wstr> ReadTextFile(const Platform& p, wview path) {
  auto bytes = p.files.ReadFile(path);
  if (!bytes) return std::nullopt;
  const auto& b = *bytes;
  const bool marked = (b.size() >= 2 && ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF))) ||
                      (b.size() >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF);
  // Without a byte-order mark the text is in the system's ANSI code page.
  return marked ? DecodeTextFile(b, &FromCp1252)
                : p.system.AnsiToWide(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

bool LoadFixFile(FormState& form, wview path) {
  auto text = ReadTextFile(form.p, path);
  if (!text) return false;
  form.Memo4.SetLines(SplitLines(*text));
  return true;
}

namespace {

bool PromptForFixFile(FormState& form) {
  const Platform& p = form.p;
  if (p.ui.Message(u"No fix has been provided!\r\rDo you want to load it from a file?",
                   MsgIcon::Information, MsgButtons::YesNo) != MsgAnswer::Yes)
    return false;
  auto path = p.ui.OpenFile({u"Select Restore File to Open", u"Fix Files|fix.txt", u"fix.txt", u"txt"});
  if (!path) return false;
  return LoadFixFile(form, *path);
}

// A stamp counts seconds: two runs in one second would share a run folder,
// and the second would truncate the first one's record. The next second is
// waited for, for a few seconds at most (folders of later stamps can only be
// made on purpose, or by a clock set back).
constexpr uint32_t kStampWaitStepMs = 100;
constexpr uint32_t kStampWaitMaxMs = 5000;

bool FreshRunFolder(FormState& form) {
  const Platform& p = form.p;
  for (uint32_t waited = 0;; waited += kStampWaitStepMs) {
    form.runStamp = FormatRunStamp(p.system.Now());
    form.runFolder = RunFolderPath(p.system.ModulePath(), form.runStamp);
    auto there = p.files.GetAttributes(form.runFolder);
    if (!there && (there.error() == err::kFileNotFound || there.error() == err::kPathNotFound)) {
      form.storedPlaces.clear();
      return true;
    }
    if (waited >= kStampWaitMaxMs) return false;
    p.system.Sleep(kStampWaitStepMs);
  }
}

// False when no run folder of its own could be had: the run does not start.
bool BeginRun(FormState& form) {
  const Platform& p = form.p;
  form.shortDateFormat = u"mm/dd/yyyy";
  const wstr intl = u"Control Panel\\International";
  if (RegValueExists(p, hkey::kCurrentUser, intl, u"sShortDate") == u"True")
    form.shortDateFormat = RegReadString(p, hkey::kCurrentUser, intl, u"sShortDate");

  if (!FreshRunFolder(form)) {
    p.ui.Message(u"Zorva cannot start the fix: its run folder " + form.runFolder +
                     u" already exists.\r\rPlease try again in a minute.",
                 MsgIcon::Error, MsgButtons::Ok);
    return false;
  }
  // Each level of the store is made with its list in place; a level that is
  // a link and cannot be set aside keeps the run from starting.
  if (!PrepareBackupStore(form)) return false;
  form.undo = std::make_unique<UndoRecord>(p.files, form.runFolder);

  form.userHives.clear();
  std::vector<wstr> hives;
  if (RegListSubKeys(p, hkey::kUsers, u"", hives)) form.userHives.insert(hives.begin(), hives.end());
  return true;
}

void PreScanEmptyTemp(FormState& form) {
  for (size_t i = 0; i < form.Memo4.Count(); ++i) {
    if (form.Memo4[i].find(u'[') == wstr::npos) continue;  // cheap filter before upper-casing
    if (Upper(form.Memo4[i]).find(u"[EMPTYTEMP]") == wstr::npos) continue;
    KillAllProcessesForRun(form);
    return;
  }
}

}  // namespace

void RunSectionBody(FormState& form, SectionHandler& handler) {
  LineList& editor = form.Memo4;
  while (!form.runAborted && !EndsSection(editor)) {
    if (Trim(editor.Front()).empty()) {
      form.ConsumeLine();
      continue;
    }
    const size_t before = editor.Count();
    const wstr line = editor.Front();
    if (RefusedForNul(form, line)) {
      handler.Refused(form, line);
      continue;
    }
    // One line's failure must not cost the rest of the script or its log.
    wstr failure;
    try {
      handler.HandleLine(form);
    } catch (const std::exception& e) {
      failure = FromUtf8(e.what());
    } catch (...) {
      failure = u"unknown error";
    }
    if (!failure.empty())
      form.AddResult(u"Error: Failed to process <" + line + u"> (" + failure + u"). Going on with the next line.");
    // Every pass consumes at least one line.
    if (!form.runAborted && editor.Count() == before && !editor.Empty()) form.ConsumeLine();
  }
  if (!form.runAborted) handler.End(form);
}

namespace {

void RunSection(FormState& form, size_t sectionIndex) {
  const SectionFactory make = form.sectionFactories[sectionIndex];
  std::unique_ptr<SectionHandler> handler = make ? make() : SectionTable()[sectionIndex].make();
  RunSectionBody(form, *handler);
}

void MainLoop(FormState& form) {
  const auto& table = SectionTable();
  while (!form.runAborted && !form.Memo4.Empty()) {
    const wstr& line = form.Memo4.Front();
    if (line.empty()) {
      form.ConsumeLine();
      continue;
    }
    form.use64BitView = false;
    wstr trimmed = Trim(line);
    size_t match = table.size();
    if (!trimmed.empty() && trimmed[0] == u':') {
      wstr upper = Upper(trimmed);
      for (size_t i = 0; i < table.size(); ++i)
        if (upper == table[i].compared) {
          match = i;
          break;
        }
    }
    if (match == table.size()) {
      form.AddResult(ErrorLine(line));
      form.ConsumeLine();
      continue;
    }
    form.ConsumeLine();
    form.AddResult(table[match].banner);
    RunSection(form, match);
  }
}

}  // namespace

void RunFix(FormState& form) {
  ResetRunState(form);
  if (form.Memo4.Empty()) {
    PromptForFixFile(form);
    return;
  }
  if (!BeginRun(form)) return;
  PreScanEmptyTemp(form);
  MainLoop(form);
  if (form.runAborted) return;
  if (form.lspChanged) RenumberLspCatalogs(form);
  CompleteRun(form);
}

}  // namespace zorva
