#include "fixrun/reboot_book.h"

#include "state/form_state.h"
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

}  // namespace

void RecordForReboot(FormState& form, wview item) {
  form.rebootNeeded = true;
  const wstr command = u"\"" + form.exeDir + u"\\" + form.exeName + u"\"";
  const wstr book = kBookKey, runOnce = kRunOnceKey;

  if (!EnsureKey(form, book)) {
    form.AddResult(u"Unable to create HKLM\\" + book + u" key.");
    return;
  }
  if (!Write(form, book, u"FixFolder", form.runFolder, book)) return;
  if (!EnsureKey(form, runOnce)) {
    form.AddResult(u"Unable to create HKLM\\" + runOnce + u" key.");
    return;
  }
  if (!Write(form, runOnce, u"Zorva", command, runOnce)) return;

  const bool isReg = Upper(item.substr(0, 4)) == u"REG:";
  if (!isReg && item.empty()) return;
  const wstr key = isReg ? wstr(kBookRegKey) : wstr(kBookFilesKey);
  const wstr name = isReg ? wstr(item.substr(3)) : wstr(item);
  if (!EnsureKey(form, key)) {
    form.AddResult(u"Unable to create HKLM\\" + key + u" key.");
    return;
  }
  wstr result = RegWriteString(form.p, hkey::kLocalMachine, key, name, u"", false);
  if (result.find(u"KeyNotFound") != wstr::npos)
    form.AddResult(u"Unable to locate HKLM\\" + key + u" key.");
  else if (result.find(u"True") == wstr::npos)
    form.AddResult(u"Unable to create HKLM\\" + key + u" value.");
}

}  // namespace zorva
