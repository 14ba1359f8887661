#include "unattended/unattended_run.h"

#include "fixrun/interpreter.h"
#include "fixrun/preview.h"
#include "state/form_state.h"
#include "unattended/run_record.h"

namespace zorva {
namespace {

// Every error box, in order, as one line each.
void ErrorBoxes(const UnattendedUi& ui, size_t from, std::vector<wstr>& errors) {
  const auto& shown = ui.Messages();
  for (size_t i = from; i < shown.size(); ++i) {
    if (shown[i].icon != MsgIcon::Error) continue;
    wstr text = shown[i].text;
    for (char16_t& c : text)
      if (c == u'\r' || c == u'\n') c = u' ';
    errors.push_back(std::move(text));
  }
}

}  // namespace

int RunUnattended(FormState& form, const CommandLine& line, const UnattendedUi& ui, std::vector<wstr>& errors) {
  if (!line.error.empty()) {
    errors.push_back(line.error);
    return exitcode::kCouldNotRun;
  }
  // The start-up refused to go on (not an NT system, a temporary folder).
  if (ui.Terminated()) {
    ErrorBoxes(ui, 0, errors);
    if (errors.empty()) errors.push_back(u"The program refused to start.");
    return exitcode::kCouldNotRun;
  }
  if (form.postRebootMode) {
    errors.push_back(u"A post-reboot report was due and ran instead of the fix; run the fix again.");
    return exitcode::kCouldNotRun;
  }
  const size_t shownBefore = ui.Messages().size();
  if (!LoadFixFile(form, line.fixPath)) {
    errors.push_back(u"The fix file " + line.fixPath + u" cannot be read.");
    return exitcode::kCouldNotRun;
  }
  if (form.Memo4.Empty()) {
    errors.push_back(u"The fix file " + line.fixPath + u" holds no lines.");
    return exitcode::kCouldNotRun;
  }
  form.runCompleted = form.rebootStarted = false;
  // A preview changes nothing: its code is the one the fix would end with.
  if (line.preview) {
    const int code = RunPreview(form);
    ErrorBoxes(ui, shownBefore, errors);
    return code;
  }
  RunFix(form);
  ErrorBoxes(ui, shownBefore, errors);
  if (!form.runCompleted) {
    if (errors.empty()) errors.push_back(u"The fix did not run to its end.");
    return exitcode::kCouldNotRun;
  }
  // The completion classified the lines once for the record: its exit code is the run's.
  return form.recordedExitCode;
}

}  // namespace zorva
