#include "fixrun/reboot_book.h"

#include "state/form_state.h"
#include "backup/run_folder.h"
#include "files/uFileUtils.h"
#include "registry/uRegUtils.h"

namespace zorva {
namespace {

// Makes sure a key below HKLM exists: true when it exists or could be created.
bool EnsureKey(FormState& form, wview key) {
  if (RegKeyExists(form.p, hkey::kLocalMachine, key)) return true;
  size_t slash = key.find_last_of(u'\\');
  return RegCreateSubKey(form.p, hkey::kLocalMachine, key.substr(0, slash + 1), key.substr(slash + 1));
}

// Writes one value; false (with its line) when it failed.
bool Write(FormState& form, wview key, wview name, wview data, const wstr& where) {
  wstr result = RegWriteString(form.p, hkey::kLocalMachine, key, name, data, false);
  if (result.find(u"KeyNotFound") != wstr::npos) {
    form.AddResult(u"Unable to locate HKLM\\" + where + u" key.");
    return false;
  }
  if (result.find(u"True") == wstr::npos) {
    form.AddResult(u"Unable to create HKLM\\" + where + u"\\\\" + wstr(name) + u" value.");
    return false;
  }
  return true;
}

// The program's copy in the store, made once a run: the program beside which
// it was started may lie in a user's folder, where the user could swap it
// before the next administrator's logon starts it elevated. Empty (with a
// line) when it could not be made.
wstr StoredProgram(FormState& form) {
  if (!form.storedProgram.empty()) return form.storedProgram;
  const wstr source = form.exeDir + u"\\" + form.exeName;
  const wstr copy = StoredProgramPath(source);
  // Made at the run's start; made here, with its list, where no run made it.
  const wstr store = copy.substr(0, copy.find_last_of(u'\\'));
  if (!DirectoryExists(form.p.files, store)) (void)form.p.files.CreateSecuredDirectory(store, StoreLevelSecurity());
  // Started from the store already (the report's start): it is the copy.
  if (!EqualsCI(source, copy) && !form.p.files.CopyFile(source, copy, false).ok()) {
    form.AddResult(u"Unable to copy the program to " + copy + u": it will not start by itself after the reboot.");
    return {};
  }
  ProtectStoredProgram(form.p, copy);
  form.storedProgram = copy;
  return copy;
}

}  // namespace

wstr BookItemRunFolder(const FormState& form, wview named, const wstr& fixFolder) {
  const size_t cut = named.rfind(u'\\');
  if (cut == wview::npos) return fixFolder;
  // "mmddyyyy_hhnnss"
  const wview stamp = named.substr(cut + 1);
  bool isStamp = stamp.size() == 15 && stamp[8] == u'_';
  for (size_t i = 0; isStamp && i < stamp.size(); ++i)
    if (i != 8 && (stamp[i] < u'0' || stamp[i] > u'9')) isStamp = false;
  // Anything else is no run of this program: its items go where the book's
  // own run folder is.
  if (!isStamp || !EqualsCI(named, RunFolderPath(form.p.system.ModulePath(), stamp))) return fixFolder;
  return wstr(named);
}

void RecordForReboot(FormState& form, wview item) {
  form.rebootNeeded = true;
  const wstr book = kBookKey, runOnce = kRunOnceKey;

  if (!EnsureKey(form, book)) {
    form.AddResult(u"Unable to create HKLM\\" + book + u" key.");
    return;
  }
  if (!Write(form, book, u"FixFolder", form.runFolder, book)) return;
  const wstr program = StoredProgram(form);
  if (!program.empty()) {
    if (!EnsureKey(form, runOnce)) {
      form.AddResult(u"Unable to create HKLM\\" + runOnce + u" key.");
      return;
    }
    if (!Write(form, runOnce, u"Zorva", u"\"" + program + u"\"", runOnce)) return;
  }

  const bool isReg = Upper(item.substr(0, 4)) == u"REG:";
  if (!isReg && item.empty()) return;
  const wstr key = isReg ? wstr(kBookRegKey) : wstr(kBookFilesKey);
  const wstr name = isReg ? wstr(item.substr(3)) : wstr(item);
  if (!EnsureKey(form, key)) {
    form.AddResult(u"Unable to create HKLM\\" + key + u" key.");
    return;
  }
  // A file or folder names the run folder it goes into: a later run before
  // the reboot writes "FixFolder" again, and each item must still land in the
  // run folder and record of the run that left it.
  wstr result = RegWriteString(form.p, hkey::kLocalMachine, key, name, isReg ? wstr() : form.runFolder, false);
  if (result.find(u"KeyNotFound") != wstr::npos)
    form.AddResult(u"Unable to locate HKLM\\" + key + u" key.");
  else if (result.find(u"True") == wstr::npos)
    form.AddResult(u"Unable to create HKLM\\" + key + u" value.");
}

}  // namespace zorva
