/*
 * Keeps the two pieces of FormState that are more than one line. RewriteStayed turns an
 * access-list rewrite that could not be undone into a NOTE entry in the current run's undo record,
 * naming the object in the words the record uses. ResetRunState clears the run flags and lists at
 * the start of a run and empties the results pane and the restore list.
 */
#include "state/form_state.h"

#include <algorithm>
#include <utility>

namespace zorva {

void FormState::RewriteStayed(const SecObject& object) {
  // Before the run's start makes the undo record there is nowhere to write the note, so the
  // rewrite goes unrecorded.
  if (!undo) return;
  wstr what;
  switch (object.kind) {
    case SecObjectKind::File:
      what = u"File or folder " + object.name;
      break;
    case SecObjectKind::RegistryKey: {
      // The security name of the root ("MACHINE\\...") in the words the record uses.
      static constexpr std::pair<wview, wview> kRoots[] = {{u"MACHINE", u"HKEY_LOCAL_MACHINE"},
                                                           {u"USERS", u"HKEY_USERS"},
                                                           {u"CURRENT_USER", u"HKEY_CURRENT_USER"},
                                                           {u"CLASSES_ROOT", u"HKEY_CLASSES_ROOT"}};
      wstr name = object.name;
      const size_t slash = name.find(u'\\');
      for (const auto& [security, shown] : kRoots)
        if (EqualsCI(wview(name).substr(0, slash), security)) name = wstr(shown) + name.substr(std::min(slash, name.size()));
      what = (object.view64 ? u"64bit-Registry key " : u"Registry key ") + name;
      break;
    }
    case SecObjectKind::Service:
      what = u"Service " + object.name;
      break;
    default:
      what = u"A process";
      break;
  }
  undo->Add({u"NOTE", {u"Access list of " + what + u" rewritten and not put back as it was."}});
}

void ResetRunState(FormState& form) {
  form.rebootNeeded = false;
  form.overrideMode = false;
  form.unicodeNamesOnly = false;
  form.zipRequested = false;
  form.allProcessesKilled = false;
  form.explorerKilled = false;
  // Unlike the other flags, this one is taken from the window's checkbox at each run rather than
  // set to a fixed value.
  form.unregisterModules = form.p.ui.UnregisterChecked();
  form.replacePending = false;
  form.cleaningActive = false;
  form.lspChanged = false;
  form.regCurrentKey.clear();
  form.storedProgram.clear();
  form.runAborted = false;
  form.Memo3.Clear();
  form.MemoRestore.Clear();
  form.resolveAuxList.clear();
}

}  // namespace zorva
