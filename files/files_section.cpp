#include "files/files_section.h"

#include <cstdlib>
#include <stdexcept>

#include "state/form_state.h"
#include "backup/undo_hooks.h"
#include "files/move_delete.h"
#include "files/streams.h"
#include "files/uFileUtils.h"
#include "fixrun/sections.h"
#include "registry/winsock.h"

namespace zorva {
namespace {

bool IsWordChar(char16_t c) {
  if (c < 0x80) return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_';
  return !IsWhite(c);
}

// Upper-casing one character at a time keeps positions aligned with the text
// (full mapping could make "ß" two characters and shift everything after it).
wstr UpperAligned(wview s) {
  wstr out(s);
  for (auto& c : out) {
    wstr u = Upper(wview(&c, 1));
    if (u.size() == 1) c = u[0];
  }
  return out;
}

// A whole number as the conversion of the time flag takes it: an optional
// sign and decimal digits, nothing else.
bool ParseInt(wview text, int& out) {
  if (text.empty()) return false;
  size_t i = 0;
  bool negative = false;
  if (text[0] == u'+' || text[0] == u'-') {
    negative = text[0] == u'-';
    i = 1;
  }
  if (i == text.size()) return false;
  long long v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < u'0' || text[i] > u'9') return false;
    v = v * 10 + (text[i] - u'0');
    if (v > 0x7FFFFFFFLL + negative) return false;
  }
  out = int(negative ? -v : v);
  return true;
}

struct SplitPath {
  wstr folder;  // ends with "\", or empty
  wstr name;
};
SplitPath SplitAtLastBackslash(wview w) {
  size_t slash = w.find_last_of(u'\\');
  if (slash == wview::npos) return {wstr(), wstr(w)};
  return {wstr(w.substr(0, slash + 1)), wstr(w.substr(slash + 1))};
}

class FilesSection : public SectionHandler {
 public:
  void HandleLine(FormState& form) override {
    const wstr line = form.Memo4.Front();
    wstr w = Trim(line);
    const wstr lower = Lower(w);
    if (lower == u"[override]" || lower == u"[stopoverride]") {
      form.overrideMode = lower == u"[override]";
      form.ConsumeLine();
      return;
    }
    recursive_ = deleteIt_ = replaceIt_ = lspRepair_ = allDrives_ = isStream_ = false;
    form.unicodeNamesOnly = false;
    form.itemFound = false;
    maxAgeDays_ = kNoAgeLimit;

    // A command line: "/C" at its very end.
    {
      const wstr upper = UpperAligned(w);
      const size_t first = upper.find(u"/C");
      if (first != wstr::npos && (first + 2 == upper.size() || EndsWith(upper, u"/C"))) {
        // The "/C" taken out is the one at the end that made this a command:
        // the first one could be the command's own ("cmd /c ...").
        const wstr command = w.substr(0, w.size() - 2);
        form.ConsumeLine();
        RunCapturedCommand(form, line, command);
        return;
      }
    }

    // "/S" is looked for in the line as it stands in the editor.
    recursive_ = UpperAligned(line).find(u"/S") != wstr::npos;
    if (recursive_) w = RemoveWholeWordCI(w, u"/S");
    auto takeSwitch = [&](const char16_t* sw) {
      if (UpperAligned(w).find(sw) == wstr::npos) return false;
      w = RemoveWholeWordCI(w, sw);
      return true;
    };
    form.unicodeNamesOnly = takeSwitch(u"/U");
    deleteIt_ = takeSwitch(u"/D");
    replaceIt_ = takeSwitch(u"/REPLACE");
    lspRepair_ = takeSwitch(u"/LSP");
    allDrives_ = takeSwitch(u"/ALLDRIVES");

    // "/64" is removed wherever it stands. On 32-bit Windows it is removed too
    // but means nothing: left in place it would be read as a 64-day age limit.
    form.use64BitView = false;
    if (w.find(u"/64") != wstr::npos) {
      for (size_t at; (at = w.find(u"/64")) != wstr::npos;) w.erase(at, 3);
      form.use64BitView = form.is64BitWindows;
    }

    // The time flag: whatever follows the last "/".
    if (size_t slash = w.find_last_of(u'/'); slash != wstr::npos) {
      const wstr flag = w.substr(slash + 1);
      w.erase(slash);
      int days = 0;
      if (!ParseInt(Trim(flag), days)) {
        form.p.ui.Message(u"Invalid time flag! [ " + flag + u" ]\r\nMust be numerical.", MsgIcon::Error,
                          MsgButtons::Ok);
        form.runAborted = true;  // the whole run ends here, without its completion
        return;
      }
      maxAgeDays_ = days;
    }

    w = Trim(w);
    if (w.empty()) w = Trim(line);
    if (!w.empty() && w[0] == u'"') w = w.size() >= 2 ? w.substr(1, w.size() - 2) : wstr();
    if (!w.empty() && w[0] == u'@') {
      w.erase(0, 1);
      isStream_ = true;
    }
    form.ConsumeLine();
    Dispatch(form, w);
  }

 private:
  void Dispatch(FormState& form, wstr w) {
    if (isStream_) {
      DeleteStream(form, w);
      return;
    }
    wstr target, source;
    if (replaceIt_) {
      const size_t bar = w.find(u'|');
      if (bar == wstr::npos) {
        form.AddResult(u"Invalid replace specification: " + w);
        return;
      }
      target = TrimRight(wview(w).substr(0, bar));
      source = TrimLeft(wview(w).substr(bar + 1));
    }
    if (lspRepair_) {
      ScanLspCatalogs(form, Trim(w));
      return;
    }
    if (!w.empty() && w[0] == u'%') {
      EnvironmentBranch(form, w);
      return;
    }
    if (!w.empty() && w.back() == u'\\') {
      form.StatusAndPump(u"Moving folder " + w + u"...");
      wstr folder = w.substr(0, w.size() - 1);
      SplitPath sp = SplitAtLastBackslash(folder);
      Search(form, sp, u"Folder ");
      return;
    }
    form.StatusAndPump(u"Moving file " + w + u"...");
    if (replaceIt_) {
      ReplaceFile(form, target, source);
      return;
    }
    Search(form, SplitAtLastBackslash(w), u"File/Folder ");
  }

  void EnvironmentBranch(FormState& form, wstr w) {
    form.StatusAndPump(u"Moving file/folder " + w + u"...");
    const size_t close = w.find(u'%', 1);
    const wstr name = w.substr(1, close == wstr::npos ? wstr::npos : close - 1);
    w = close == wstr::npos ? wstr() : w.substr(close + 1);
    const wstr value = form.p.system.GetEnv(name).value_or(wstr());
    if (value.empty()) {
      form.AddResult(u"Invalid Environment Variable: " + name);
      return;
    }
    if (!w.empty() && w.back() == u'\\') w.pop_back();
    SplitPath sp = SplitAtLastBackslash(w);
    wstr prefix = value;
    if (form.use64BitView && form.is64BitWindows) {
      const wstr upper = Upper(value);
      if (upper == Upper(form.programFilesDir)) prefix = form.nativeProgramFilesDir;
      else if (upper == Upper(form.commonFilesDir)) prefix = form.nativeCommonFilesDir;
    }
    sp.folder = prefix + sp.folder;
    if (form.use64BitView && form.is64BitWindows) {
      const wstr sys32 = form.windowsDir + u"\\SYSTEM32";
      const size_t at = UpperAligned(sp.folder).find(UpperAligned(sys32));
      if (at != wstr::npos) sp.folder.replace(at, sys32.size(), form.nativeSystemDir);
    }
    Search(form, sp, u"File/Folder ");
  }

  // One search, or one per drive with /ALLDRIVES, with its not-found line.
  void Search(FormState& form, const SplitPath& sp, wview notFoundPrefix) {
    if (!allDrives_) {
      form.itemFound = false;
      if (!MoveMatchesAndReport(form, sp.folder, sp.name, false, deleteIt_, recursive_, maxAgeDays_))
        form.AddResult(wstr(notFoundPrefix) + sp.folder + sp.name + u" not found.");
      return;
    }
    // No system dialog for a drive without a medium.
    const uint32_t oldMode = form.p.system.SetErrorMode(errmode::kFailCriticalErrors);
    for (char16_t letter = u'C'; letter <= u'Z'; ++letter) {
      form.itemFound = false;
      const wstr root = wstr(1, letter) + u":\\";
      const wstr d = root + sp.folder;
      try {
        if (!form.p.files.DiskSize(root)) continue;
        if (!MoveMatchesAndReport(form, d, sp.name, true, deleteIt_, recursive_, maxAgeDays_))
          form.AddResult(sp.name + u" not found in " + d);
      } catch (const std::exception&) {
        form.AddResult(u"Unable to access disk " + d);
      }
    }
    form.p.system.SetErrorMode(oldMode);
  }

  bool recursive_ = false, deleteIt_ = false, replaceIt_ = false, lspRepair_ = false, allDrives_ = false,
       isStream_ = false;
  int maxAgeDays_ = kNoAgeLimit;
};

}  // namespace

size_t FindWholeWordCI(wview text, wview word) {
  const wstr hay = UpperAligned(text), needle = UpperAligned(word);
  for (size_t at = hay.find(needle); at != wstr::npos; at = hay.find(needle, at + 1)) {
    const bool before = at == 0 || !IsWordChar(hay[at - 1]);
    const size_t end = at + needle.size();
    const bool after = end == hay.size() || !IsWordChar(hay[end]);
    if (before && after) return at;
  }
  return wstr::npos;
}

wstr RemoveWholeWordCI(wview text, wview word) {
  wstr out(text);
  const size_t at = FindWholeWordCI(text, word);
  if (at != wstr::npos) out.erase(at, word.size());
  return out;
}

void RunCapturedCommand(FormState& form, wview editorLine, wview command) {
  auto& p = form.p;
  form.AddResult(u"[color=#A23BEC]< " + wstr(editorLine) + u" >[/color]");
  // In the run folder, which only administrators can change: beside the
  // program (often a user's Desktop) the user could rewrite the batch file
  // while cmd reads it line by line, elevated.
  const wstr bat = form.runFolder + u"\\cmd.bat";
  const wstr txt = form.runFolder + u"\\cmd.txt";
  const std::string script = p.system.WideToAnsi(wstr(command) + u" > \"" + txt + u"\"\r\n", nullptr);
  (void)p.files.WriteFile(bat, std::vector<uint8_t>(script.begin(), script.end()));
  // A command can change anything; the record can only name it.
  RecordNotUndoable(form, u"Command run: " + Trim(command) + u" (what it changed is not in this record).");
  // The exit code is not used; a program that cannot start leaves no output.
  (void)p.system.RunAndWait(u"\"" + bat + u"\"", u"", showcmd::kNormal);

  bool found = false;
  for (int i = 0; i < 10000 && !found; ++i) found = FileExists(p.files, txt);
  if (!found) {
    form.AddResult(u"No captured output from command...");
  } else if (auto bytes = p.files.ReadFile(txt); !bytes) {
    form.AddResult(u"Error opening cmd.txt file...");
  } else {
    const wstr text = p.system.AnsiToWide(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    for (const wstr& l : SplitLines(text))
      if (!l.empty()) form.AddResult(l);
  }
  const wstr dir = form.runFolder + u"\\";
  (void)MoveMatchesAndReport(form, dir, u"cmd.bat", false, true, false, kNoAgeLimit);
  (void)MoveMatchesAndReport(form, dir, u"cmd.txt", false, true, false, kNoAgeLimit);
}

std::unique_ptr<SectionHandler> MakeFilesSection() { return std::make_unique<FilesSection>(); }

}  // namespace zorva
