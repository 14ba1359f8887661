#include "files/path_resolution.h"

#include <vector>

#include "files/uVersionInfo.h"
#include "lists/protection_lists.h"

namespace zorva {
namespace {

// A variable whose value names itself (FOO=%FOO%\x) would recurse for ever;
// real values are a level or two deep.
constexpr int kMaxVariableDepth = 8;

// A case-insensitive hit located in the original text.
struct Span {
  size_t pos = wstr::npos;
  size_t len = 0;
  bool found() const { return pos != wstr::npos; }
};

// First occurrence of `needle` in `text`, compared upper-cased. Full
// upper-casing can turn one character into two ("ß" -> "SS"), so the text is
// upper-cased one code point at a time and a hit counts only where it covers
// whole characters of the original; the span is then in the original's units.
Span FindCI(wview text, wview needle) {
  if (needle.empty()) return {0, 0};
  const wstr upperNeedle = Upper(needle);
  wstr upper;
  upper.reserve(text.size());
  // origin[j]: index in `text` of the character whose mapping starts at
  // upper[j]; npos inside a mapping. origin[upper.size()] == text.size().
  std::vector<size_t> origin;
  origin.reserve(text.size() + 1);
  for (size_t i = 0; i < text.size();) {
    size_t units = 1;
    if (text[i] >= 0xD800 && text[i] <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF)
      units = 2;
    const char16_t c = text[i];
    const wstr mapped = c < 0x80 ? wstr(1, (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c)
                                 : Upper(text.substr(i, units));
    origin.push_back(i);
    for (size_t k = 1; k < mapped.size(); ++k) origin.push_back(wstr::npos);
    upper += mapped;
    i += units;
  }
  origin.push_back(text.size());
  for (size_t j = upper.find(upperNeedle); j != wstr::npos; j = upper.find(upperNeedle, j + 1)) {
    const size_t end = j + upperNeedle.size();
    if (origin[j] != wstr::npos && origin[end] != wstr::npos) return {origin[j], origin[end] - origin[j]};
  }
  return {};
}

bool StartsWithCI(wview text, wview prefix) { return FindCI(text, prefix).pos == 0; }

// Replaces the first occurrence of `needle` (any case); false when there is none.
bool ReplaceFirstCI(wstr& text, wview needle, wview replacement) {
  const Span s = FindCI(text, needle);
  if (!s.found()) return false;
  text.replace(s.pos, s.len, replacement);
  return true;
}

void EraseAll(wstr& text, char16_t c) { std::erase(text, c); }

// One left-to-right pass, as a replace-all does: "\\\" becomes "\\".
wstr CollapseDoubleBackslashes(wview text) {
  wstr out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    out.push_back(text[i]);
    if (text[i] == u'\\' && i + 1 < text.size() && text[i + 1] == u'\\') ++i;
  }
  return out;
}

// A dot followed by four, three or two more characters.
bool HasExtension(wview s) {
  const size_t n = s.size();
  for (size_t tail : {5u, 4u, 3u})
    if (n >= tail && s[n - tail] == u'.') return true;
  return false;
}

// Characters 2-3 are ":\".
bool HasDrive(wview s) { return s.size() >= 3 && s[1] == u':' && s[2] == u'\\'; }

// A find-first-file call finds an entry (file or folder). The search is closed at once.
bool Exists(FilesPort& files, wview path) {
  if (path.empty()) return false;
  FindData data;
  auto found = files.FindFirst(path, data);
  if (!found) return false;
  FindHandle search(&files, *found);
  return true;
}

// The same, after removing one trailing backslash (FindFirstFileW finds no
// entry for "C:\dir\").
bool ExistsAsItem(FilesPort& files, wview path) {
  if (!path.empty() && path.back() == u'\\') path.remove_suffix(1);
  return Exists(files, path);
}

// The native names are empty on 32-bit Windows: the tool's own names stand
// in for them there, so a native-view request never yields a bare "\name".
const wstr& SystemFolder(const FormState& f, bool native) {
  return native && !f.nativeSystemDir.empty() ? f.nativeSystemDir : f.systemDir;
}
const wstr& ProgramFilesFolder(const FormState& f, bool native) {
  return native && !f.nativeProgramFilesDir.empty() ? f.nativeProgramFilesDir : f.programFilesDir;
}
const wstr& CommonFilesFolder(const FormState& f, bool native) {
  return native && !f.nativeCommonFilesDir.empty() ? f.nativeCommonFilesDir : f.commonFilesDir;
}

// windowsDir\System32 (any case) becomes the system folder of the chosen view.
void MapSystem32(const FormState& f, wstr& path, bool native) {
  ReplaceFirstCI(path, f.windowsDir + u"\\SYSTEM32", SystemFolder(f, native));
}

wstr Resolve(const FormState& f, wview text, bool native, int depth) {
  FilesPort& files = f.p.files;

  // 1-3: trimmed, without the kernel's "\??\" prefix.
  if (text.empty()) return {};
  wstr w = Trim(text);
  if (StartsWith(w, u"\\??\\")) w.erase(0, 4);

  // 4-6: the variables Windows writes into image paths, and the system folder.
  ReplaceFirstCI(w, u"%SYSTEMDRIVE%", f.systemDrive);
  ReplaceFirstCI(w, u"%SYSTEMROOT%", f.windowsDir);
  ReplaceFirstCI(w, u"%PROGRAMFILES%", ProgramFilesFolder(f, native));
  ReplaceFirstCI(w, u"%COMMONPROGRAMFILES%", CommonFilesFolder(f, native));
  if (EqualsCI(wview(w).substr(0, 8), u"SYSTEM32")) ReplaceFirstCI(w, u"SYSTEM32", SystemFolder(f, native));
  MapSystem32(f, w, native);

  // 7: any other leading variable comes from the environment and the whole
  // text is resolved afresh; an unset or empty variable leaves nothing.
  if (!w.empty() && w[0] == u'%') {
    const size_t close = w.find(u'%', 1);
    const wstr name = w.substr(1, close == wstr::npos ? wstr::npos : close - 1);
    const wstr rest = close == wstr::npos ? wstr() : w.substr(close + 1);
    const wstr value = f.p.system.GetEnv(name).value_or(wstr());
    w = value.empty() || depth >= kMaxVariableDepth ? wstr() : Resolve(f, value + rest, native, depth + 1);
  }

  // 8: an existing path is done; its long form only when that exists too
  // (the shell may show another name than the file system's).
  if (Exists(files, w)) {
    wstr longForm = LongFormOfPath(f, w);
    return Exists(files, longForm) ? longForm : w;
  }

  // 9: the registry layer's failure text passes through.
  wstr k = w;
  if (StartsWith(w, u"Reg Error")) return w;

  // 10-12: quotes, leading "?" (with one backslash after them) and "@".
  EraseAll(w, u'"');
  if (!w.empty() && w[0] == u'?') {
    w.erase(0, w.find_first_not_of(u'?'));
    if (!w.empty() && w[0] == u'\\') w.erase(0, 1);
  }
  w.erase(0, std::min(w.find_first_not_of(u'@'), w.size()));

  // 13: a rundll line ends with its module.
  if (const Span rundll = FindCI(w, u"RUNDLL"); rundll.found()) {
    bool cut = false;
    for (const char16_t* ext : {u".DLL", u".CPL"}) {
      const Span s = FindCI(w, ext);
      if (s.found()) {
        w = w.substr(0, s.pos) + ext;
        cut = true;
      }
    }
    // "rundll32.exe module.dll,Entry" names the module, not rundll32: drop the
    // command word when a blank after it precedes the module (otherwise the
    // module's drive colon would cut the line down to the program itself).
    const size_t blank = w.find(u' ', rundll.pos);
    if (cut && blank != wstr::npos) {
      const wstr rest = TrimLeft(wview(w).substr(blank + 1));
      if (!rest.empty()) w = rest;
    }
  }

  // 14: a leading "\component\" is dropped; "\SystemRoot\" means the Windows folder.
  if (!w.empty() && w[0] == u'\\') {
    const size_t next = w.find(u'\\', 1);
    const wstr component = w.substr(1, next == wstr::npos ? wstr::npos : next - 1);
    w = next == wstr::npos ? wstr() : w.substr(next + 1);
    if (EqualsCI(component, u"systemroot")) {
      if (StartsWithCI(w, u"\\systemroot\\")) w.erase(0, FindCI(w, u"\\systemroot\\").len);
      w = f.windowsDir + u"\\" + w;
    }
  }

  // 15: <path>.
  if (!w.empty() && w[0] == u'<') {
    w.erase(0, 1);
    if (!w.empty() && w.back() == u'>') w.pop_back();
  }

  // 16-17: res:// and file:// addresses: the part before the next "/".
  for (const char16_t* scheme : {u"RES:", u"FILE:"}) {
    if (!StartsWithCI(w, scheme)) continue;
    w.erase(0, FindCI(w, scheme).len);
    w.erase(0, std::min(w.find_first_not_of(u'/'), w.size()));
    const size_t slash = w.find(u'/');
    if (slash != wstr::npos) w = TrimRight(wview(w).substr(0, slash));
  }

  // 18: forward slashes inside a path are backslashes; after a blank, "/"
  // starts a switch and ends the path. A "/" at the very start has no blank
  // before it.
  if (const size_t slash = w.find(u'/'); slash != wstr::npos) {
    if (slash == 0 || w[slash - 1] != u' ') {
      for (char16_t& c : w)
        if (c == u'/') c = u'\\';
    } else {
      w = TrimRight(wview(w).substr(0, slash));
    }
  }

  // 19: one stray character before "X:". Shorter texts have no third character.
  if (w.size() >= 3 && w[2] == u':') w.erase(0, 1);

  // 20: a stream or resource suffix (":stream", ":1") after the drive part is cut.
  if (w.size() > 3) {
    const size_t colon = w.find(u':', 3);
    if (colon != wstr::npos) w.resize(colon);
  }

  // 21
  MapSystem32(f, w, native);

  // 22-25 choose the candidate V.
  wstr v;
  bool candidateChosen = false;
  if (w.empty() || HasExtension(w) || EndsWith(w, u".disabled")) {
    v = w;
    candidateChosen = true;
  }
  if (!candidateChosen) {
    // 23: arguments after the name: the name ends three characters after the
    // dot of the last component.
    const size_t lastSlash = w.rfind(u'\\');
    const size_t dot = w.find(u'.', lastSlash == wstr::npos ? 0 : lastSlash + 1);
    if (dot != wstr::npos) {
      v = w.substr(0, dot) + w.substr(dot, 4);
      candidateChosen = HasExtension(v);
    }
  }
  if (!candidateChosen) {
    // 24: no extension: split off the bare name N, dropping arguments of two
    // or more characters. The stop test comes first, so a text ending in "\"
    // is all folder and N stays empty.
    v = w;
    wstr n;
    while (!v.empty() && v.back() != u'\\') {
      n.insert(n.begin(), v.back());
      v.pop_back();
      if (v.size() >= 2 && v[v.size() - 2] == u' ') {
        n.clear();
        v.resize(v.size() - 2);
      }
    }
    if (n != u"*") {
      // 25: the program extensions, beside the folder part and then in the
      // system folders and the Windows folder.
      std::vector<wstr> bases{v + n};
      if (native && !f.nativeSystemDir.empty()) bases.push_back(f.nativeSystemDir + u"\\" + n);
      bases.push_back(f.systemDir + u"\\" + n);
      bases.push_back(f.windowsDir + u"\\" + n);
      bool hit = false;
      for (const wstr& base : bases) {
        for (const char16_t* ext : {u".exe", u".com", u".dll"}) {
          if (Exists(files, base + ext)) {
            v = base + ext;
            hit = true;
            break;
          }
        }
        if (hit) break;
      }
      if (!hit) {
        if (n.empty() && !v.empty() && v.back() == u'\\')
          v.pop_back();
        else if (n == u"\\")
          n.clear();
        v = Exists(files, v + n) ? v + n : wstr();
      }
    }
  }

  // 26: without a drive, the PATH decides.
  v = CollapseDoubleBackslashes(v);
  if (v.size() < 2) return {};
  if (!HasDrive(v)) v = FindOnPath(f, v, native);

  // 27: short names of an existing path are expanded.
  w = v;
  if (v.find(u'~') != wstr::npos && v.find(u":\\") != wstr::npos && Exists(files, v)) v = LongFormOfPath(f, v);
  if (v != u"\\") w = v;

  // 28: the final choice; a relative name without extension that was not
  // found falls back on the text as it was before the clean-up.
  wstr result, tested;
  if (ExistsAsItem(files, w) || HasDrive(w) || HasExtension(w)) {
    result = w;
    tested = w;
  } else {
    EraseAll(k, u'"');
    if (!HasDrive(k)) k = FindOnPath(f, k, native);
    const size_t lastSlash = k.rfind(u'\\');
    const wstr folder = lastSlash == wstr::npos ? wstr() : k.substr(0, lastSlash + 1);
    const wstr last = lastSlash == wstr::npos ? k : k.substr(lastSlash + 1);
    const size_t cut = last.find_first_of(u" :");
    const wstr name = last.substr(0, cut);
    const wstr rest = cut == wstr::npos ? wstr() : last.substr(cut);
    if (HasExtension(rest)) {
      result = folder + name;
    } else {
      FindData data;
      auto found = files.FindFirst(folder + name + u".*", data);
      if (found) {
        FindHandle search(&files, *found);
        if (data.name != u"." && data.name != u"..") result = folder + data.name;
      }
    }
    tested = folder;
  }

  // 29
  return ExistsAsItem(files, tested) ? result : wstr();
}

}  // namespace

wstr ResolveFilePath(const FormState& form, wview text, bool useNativeView) {
  try {
    return Resolve(form, text, useNativeView, 0);
  } catch (...) {
    // Callers take the empty string as "no such file"; nothing may escape.
    return {};
  }
}

wstr FindOnPath(const FormState& form, wview name, bool useNativeView) {
  FilesPort& files = form.p.files;
  // The found entry replaces only the last component of `name`.
  const size_t slash = name.rfind(u'\\');
  const wview subFolder = slash == wview::npos ? wview() : name.substr(0, slash + 1);
  for (const wstr& entry : form.pathDirs) {
    // An empty PATH entry names no folder (it would mean the current drive's root).
    if (entry.empty()) continue;
    wstr folder = entry;
    MapSystem32(form, folder, useNativeView);
    FindData data;
    auto found = files.FindFirst(folder + u"\\" + wstr(name), data);
    if (!found) continue;
    FindHandle search(&files, *found);
    return folder + u"\\" + wstr(subFolder) + data.name;
  }
  return {};
}

wstr LongFormOfPath(const FormState& form, wview path) {
  // A trailing backslash is kept as it is: the shell's name for "C:\dir\" is
  // the folder's own name, which would otherwise appear twice.
  wview body = path;
  const bool trailing = !body.empty() && body.back() == u'\\';
  if (trailing) body.remove_suffix(1);
  wstr result;
  wstr remaining(body);
  for (size_t slash = remaining.rfind(u'\\'); slash != wstr::npos; slash = remaining.rfind(u'\\')) {
    auto shown = form.p.files.ShellDisplayName(remaining);
    // No name for a component (not only the last one) leaves the path as it
    // was: an empty component would name another file.
    if (!shown || shown->empty()) return wstr(path);
    result = u"\\" + *shown + result;
    remaining.resize(slash);
  }
  return remaining + result + (trailing ? u"\\" : u"");
}

bool IsWhitelistedMicrosoftFile(const FormState& form, wview path) {
  try {
    if (!IsInWindowsFilesList(form, path)) return false;
    if (Lower(path).find(u"sysnative") != wstr::npos) return true;
    return Lower(FileCompany(form.p, path)).find(u"microsoft") != wstr::npos;
  } catch (...) {
    return false;
  }
}

}  // namespace zorva
