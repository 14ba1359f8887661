// The :Commands section: each line, trimmed and upper-cased, is compared as a
// whole with the command table; the first equal entry runs. A line that
// equals none (a comment after a command, two commands on one line) is
// deleted without output.
#include "state/form_state.h"
#include "backup/undo_hooks.h"
#include "commands/commands.h"
#include "fixrun/sections.h"

namespace zorva {

const std::array<CommandEntry, 10>& CommandTable() {
  static const std::array<CommandEntry, 10> table = {{
      {u"[PURITY]", &PurityCommand},
      {u"[EMPTYTEMP]", &EmptyTempCommand},
      {u"[EMPTYFLASH]", &EmptyFlashCommand},
      {u"[EMPTYJAVA]", &EmptyJavaCommand},
      {u"[START EXPLORER]", &StartExplorerCommand},
      {u"[REBOOT]", &RebootCommand},
      {u"[ZIPFILES]", &ZipFilesCommand},
      {u"[RESETHOSTS]", &ResetHostsCommand},
      {u"[CREATERESTOREPOINT]", &CreateRestorePointCommand},
      {u"[CLEARALLRESTOREPOINTS]", &ClearAllRestorePointsCommand},
  }};
  return table;
}

namespace {

// What a command changes for good, in the words of the undo record.
const char16_t* NotUndoable(wview command) {
  if (command == u"[EMPTYTEMP]" || command == u"[EMPTYFLASH]" || command == u"[EMPTYJAVA]")
    return u"Temp and cache files deleted.";
  // [RESETHOSTS] is undone by its entries: the old file's move, the new one's writing.
  if (command == u"[CREATERESTOREPOINT]") return u"Restore point created.";
  if (command == u"[CLEARALLRESTOREPOINTS]") return u"Restore points cleared.";
  return nullptr;
}

class CommandsSection : public SectionHandler {
 public:
  void HandleLine(FormState& form) override {
    const wstr line = Upper(Trim(form.Memo4.Front()));
    for (const auto& c : CommandTable())
      if (line == c.compared) {
        if (const char16_t* what = NotUndoable(line)) RecordNotUndoable(form, what);
        c.run(form);
        break;
      }
    form.ConsumeLine();
  }
};

}  // namespace

std::unique_ptr<SectionHandler> MakeCommandsSection() { return std::make_unique<CommandsSection>(); }

}  // namespace zorva
