// Everything the program keeps for the life of the process, in named parts:
// the environment record, the protection lists, the mode flags, the run state
// and the models of the editor, the results pane and the restore list, with
// the platform and the helpers every section uses. The main form derives from
// it; the core takes the whole state, a const state where it only reads, or
// the one part it needs.
#pragma once
#include <array>

#include "base/text.h"
#include "platform/platform.h"
#include "state/environment.h"
#include "state/mode_flags.h"
#include "state/models.h"
#include "state/protection.h"
#include "state/run_state.h"
#include "state/section_handler.h"

namespace zorva {

// First among the parts, so that the ports outlive every other part (the
// undo record closes its file through them).
struct PlatformPart {
  PlatformPart(const Platform& platform, RewriteWitness* witness) : p(Witnessed(platform, witness)) {}
  const Platform p;

 private:
  static Platform Witnessed(Platform platform, RewriteWitness* witness) {
    platform.rewrites = witness;
    return platform;
  }
};

// The witness comes first, so that it is whole before the platform names it.
class FormState : public RewriteWitness,
                  public PlatformPart,
                  public Environment,
                  public ProtectionLists,
                  public ModeFlags,
                  public RunState,
                  public FormModels {
 public:
  explicit FormState(const Platform& platform) : PlatformPart(platform, this) {}
  FormState(const FormState&) = delete;
  FormState& operator=(const FormState&) = delete;

  // Helpers shared by every section and operation.
  void AddResult(wstr line) { Memo3.Append(std::move(line)); }
  // Per-item status convention: set the text, repaint the status bar, pump.
  void StatusAndPump(wview text) {
    p.ui.SetStatus(text);
    p.ui.PumpMessages();
  }
  void PumpMessages() { p.ui.PumpMessages(); }
  // An access rewrite that stayed goes into the run's undo record as a note.
  void RewriteStayed(const SecObject& object) override;
  // Deletes the first line of the fix editor.
  void ConsumeLine() { Memo4.PopFront(); }

  // The handler of each section, in the order of the section table; an empty
  // one is the section's own. Tests may put their own in.
  std::array<SectionFactory, kSectionCount> sectionFactories{};
};

// Resets the run state at the press of "Dravo!", in this order, and empties
// the results pane and the restore list. `run_state.h` says what it leaves.
void ResetRunState(FormState& form);

}  // namespace zorva
