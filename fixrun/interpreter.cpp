// A fix run: reset, the empty-script prompt, the run folder, the [EMPTYTEMP]
// pre-scan and the main loop that hands each section's lines to its handler.
#include <exception>

#include "app/ufrmMain.h"
#include "backup/run_folder.h"
#include "backup/undo.h"
#include "platform/access_forcing.h"
#include "files/uFileUtils.h"
#include "fixrun/sections.h"
#include "processes/uProcessUtils.h"
#include "registry/uRegUtils.h"
#include "registry/winsock.h"

namespace zorva {
namespace {

wstr ErrorLine(wview line) {
  return u"Error: Unable to interpret <" + wstr(line) + u"> in the current context!";
}

// A section ends at a line whose first character, untrimmed, is ":".
bool EndsSection(const LineList& editor) {
  return editor.Empty() || (!editor.Front().empty() && editor.Front()[0] == u':');
}

}  // namespace

void TfrmMain::StatusAndPump(wview text) {
  p.ui.SetStatus(text);
  p.ui.PumpMessages();
}

void TfrmMain::ResetRunState() {
  rebootNeeded = false;
  overrideMode = false;
  unicodeNamesOnly = false;
  zipRequested = false;
  allProcessesKilled = false;
  explorerKilled = false;
  unregisterModules = p.ui.UnregisterChecked();
  replacePending = false;
  cleaningActive = false;
  lspChanged = false;
  regCurrentKey.clear();
  runAborted = false;
  Memo3.Clear();
  MemoRestore.Clear();
  resolveAuxList.clear();
}

std::optional<wstr> TfrmMain::ReadTextFile(wview path) {
  auto bytes = p.files.ReadFile(path);
  if (!bytes) return std::nullopt;
  const auto& b = *bytes;
  const bool marked = (b.size() >= 2 && ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF))) ||
                      (b.size() >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF);
  // Without a byte-order mark the text is in the system's ANSI code page.
  return marked ? DecodeTextFile(b, &FromCp1252)
                : p.system.AnsiToWide(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

bool TfrmMain::LoadFixFile(wview path) {
  auto text = ReadTextFile(path);
  if (!text) return false;
  Memo4.SetLines(SplitLines(*text));
  return true;
}

bool TfrmMain::PromptForFixFile() {
  if (p.ui.Message(u"No fix has been provided!\r\rDo you want to load it from a file?",
                   MsgIcon::Information, MsgButtons::YesNo) != MsgAnswer::Yes)
    return false;
  auto path = p.ui.OpenFile({u"Select Restore File to Open", u"Fix Files|fix.txt", u"fix.txt", u"txt"});
  if (!path) return false;
  return LoadFixFile(*path);
}

void TfrmMain::BeginRun() {
  shortDateFormat = u"mm/dd/yyyy";
  const wstr intl = u"Control Panel\\International";
  if (RegValueExists(p, hkey::kCurrentUser, intl, u"sShortDate") == u"True")
    shortDateFormat = RegReadString(p, hkey::kCurrentUser, intl, u"sShortDate");

  runStamp = FormatRunStamp(p.system.Now());
  runFolder = RunFolderPath(p.system.ModulePath(), runStamp);
  // A folder that cannot be made is not reported here: the log save says so.
  if (!DirectoryExists(p.files, runFolder)) (void)ForceDirectories(p.files, runFolder);
  ProtectBackupStore(p, runFolder);
  undo = std::make_unique<UndoRecord>(p.files, runFolder);

  userHives.clear();
  std::vector<wstr> hives;
  if (RegListSubKeys(p, hkey::kUsers, u"", hives)) userHives.insert(hives.begin(), hives.end());
}

// An undo runs elevated and writes into system folders from the store, so a
// user without administrator rights must not be able to change what lies
// there: the store's top folder (made in a drive root, where every user may
// change what a new folder holds) gets a protected list of its own.
void ProtectBackupStore(const Platform& p, wview runFolder) {
  const size_t at = Upper(runFolder).find(u"\\_ZORVA\\");
  if (at == wstr::npos) return;
  const wstr store = wstr(runFolder.substr(0, at)) + u"\\_Zorva";
  SecurityInfo info;
  info.owner = u"S-1-5-32-544";
  info.daclPresent = true;
  info.daclProtected = true;
  info.dacl = {Ace{true, ace::kFileAllAccess, ace::kInheritBoth, u"S-1-5-32-544"},
               Ace{true, ace::kFileAllAccess, ace::kInheritBoth, u"S-1-5-18"},
               Ace{true, 0x001200A9u, ace::kInheritBoth, u"S-1-5-32-545"}};  // read and execute
  const SecObject object = FileObject(store);
  // The owner may be refused to a non-elevated run; the list is written anyway.
  if (!p.security.Set(object, secpart::kOwner | secpart::kDacl, info).ok())
    (void)p.security.Set(object, secpart::kDacl, info);
}

void TfrmMain::PreScanEmptyTemp() {
  for (size_t i = 0; i < Memo4.Count(); ++i) {
    if (Memo4[i].find(u'[') == wstr::npos) continue;  // cheap filter before upper-casing
    if (Upper(Memo4[i]).find(u"[EMPTYTEMP]") == wstr::npos) continue;
    rebootNeeded = true;
    allProcessesKilled = true;
    StatusAndPump(u"Killing processes. DO NOT INTERRUPT...");
    KillAllProcesses(*this);
    AddResult(u"All processes killed");
    RecordNotUndoable(*this, u"All processes killed.");
    return;
  }
}

void RunSectionBody(TfrmMain& form, SectionHandler& handler) {
  LineList& editor = form.Memo4;
  while (!form.runAborted && !EndsSection(editor)) {
    if (Trim(editor.Front()).empty()) {
      form.ConsumeLine();
      continue;
    }
    const size_t before = editor.Count();
    const wstr line = editor.Front();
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

void TfrmMain::RunSection(size_t sectionIndex) {
  std::unique_ptr<SectionHandler> handler = sectionFactories[sectionIndex]();
  RunSectionBody(*this, *handler);
}

void TfrmMain::MainLoop() {
  const auto& table = SectionTable();
  while (!runAborted && !Memo4.Empty()) {
    const wstr& line = Memo4.Front();
    if (line.empty()) {
      ConsumeLine();
      continue;
    }
    use64BitView = false;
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
      AddResult(ErrorLine(line));
      ConsumeLine();
      continue;
    }
    ConsumeLine();
    AddResult(table[match].banner);
    RunSection(match);
  }
}

void TfrmMain::btnDravoClick() {
  ResetRunState();
  if (Memo4.Empty()) {
    PromptForFixFile();
    return;
  }
  BeginRun();
  PreScanEmptyTemp();
  MainLoop();
  if (runAborted) return;
  if (lspChanged) RenumberLspCatalogs(*this);
  Complete();
}

}  // namespace zorva
