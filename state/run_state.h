// The state of one fix run.
#pragma once
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "backup/run_folder.h"
#include "backup/undo_record.h"
#include "base/text.h"

namespace zorva {

// Who resets what: ResetRunState (form_state.h) resets the flags and lists
// below at each press of "Dravo!", before the empty-script prompt. The run's
// start sets shortDateFormat, runStamp, runFolder, undo and userHives once the
// script is not empty; the main loop clears use64BitView before each section
// header. A run never resets stepBytes and totalBytes (each cleaning command
// starts its own count), itemFound (set before each search that reads it) or
// use64BitView between the lines of a section (each section sets it per line).
struct RunState {
  bool rebootNeeded = false;
  bool overrideMode = false;
  bool unicodeNamesOnly = false;  // the :Files "/U" flag
  bool unregisterModules = true;
  bool replacePending = false;
  bool cleaningActive = false;
  bool lspChanged = false;
  bool use64BitView = false;
  bool allProcessesKilled = false;
  bool explorerKilled = false;
  bool zipRequested = false;
  bool itemFound = false;
  wstr shortDateFormat = u"mm/dd/yyyy";
  wstr runStamp;
  wstr runFolder;
  // The program's copy in the store that RunOnce starts, once made by this run.
  wstr storedProgram;
  // The undo record of the run, made at run start, closed by the completion.
  std::unique_ptr<UndoRecord> undo;
  std::set<wstr> userHives;
  wstr regCurrentKey;  // the :Reg section's current key, kept across its sections
  std::vector<wstr> resolveAuxList;  // auxiliary list handed to path resolution
  uint64_t stepBytes = 0;
  uint64_t totalBytes = 0;
  // The places of the run folder that this run has filled (upper-cased): a
  // new run folder holds nothing else, so a place is looked up only when it
  // or a folder above it is here. Emptied when a run folder is made.
  std::set<wstr> storedPlaces;
  // The new place of the folder tree being moved, when its own was taken.
  MirrorRedirect mirrorRedirect;

  // The run's start found a level of the backup store open to other users
  // and took it over: what the store held may have been written by them, so
  // no record in it is trusted by this run.
  bool storeWasOpen = false;
  // Set by a section that must end the whole run at once (an invalid time
  // flag): no further line runs and the completion is skipped.
  bool runAborted = false;
};

}  // namespace zorva
