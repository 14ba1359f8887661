#include "registry/reg_section.h"

#include "state/form_state.h"
#include "backup/undo_hooks.h"
#include "fixrun/reboot_book.h"
#include "fixrun/sections.h"
#include "registry/uRegUtils.h"

namespace zorva {
namespace {

struct RootName {
  const char16_t* abbreviation;
  const char16_t* full;
  RawHandle key;
};

constexpr RootName kRoots[] = {
    {u"HKLM", u"HKEY_LOCAL_MACHINE", 0x80000002u},   {u"HKCU", u"HKEY_CURRENT_USER", 0x80000001u},
    {u"HKCR", u"HKEY_CLASSES_ROOT", 0x80000000u},    {u"HKPD", u"HKEY_PERFORMANCE_DATA", 0x80000004u},
    {u"HKDD", u"HKEY_DYN_DATA", 0x80000006u},        {u"HKCC", u"HKEY_CURRENT_CONFIG", 0x80000005u},
    {u"HKU", u"HKEY_USERS", 0x80000003u},
};

constexpr char16_t kClsidTail[] = u"\\SOFTWARE\\Classes\\CLSID\\";

bool Contains(wview hay, wview needle) { return hay.find(needle) != wview::npos; }

wstr ReplaceAll(wview text, wview from, wview to) {
  wstr out;
  out.reserve(text.size());
  size_t i = 0;
  for (size_t at; (at = text.find(from, i)) != wview::npos; i = at + from.size()) {
    out.append(text.substr(i, at - i));
    out.append(to);
  }
  out.append(text.substr(i));
  return out;
}

// Drops the first and last characters (quotes, brackets); one character or
// none leaves nothing.
wstr StripEnds(wview text) { return text.size() < 2 ? wstr() : wstr(text.substr(1, text.size() - 2)); }

void DropOneTrailingBackslash(wstr& text) {
  if (!text.empty() && text.back() == u'\\') text.pop_back();
}

// Trims in place: a continued value may gather thousands of lines, and
// copying the whole text for every line would make that quadratic.
void TrimInPlace(wstr& text) {
  while (!text.empty() && IsWhite(text.back())) text.pop_back();
  size_t lead = 0;
  while (lead < text.size() && IsWhite(text[lead])) ++lead;
  if (lead) text.erase(0, lead);
}

// The first place where needle occurs in hay without regard to case.
size_t FindCI(wview hay, wview needle) {
  if (needle.size() > hay.size()) return wview::npos;
  for (size_t i = 0; i + needle.size() <= hay.size(); ++i)
    if (EqualsCI(hay.substr(i, needle.size()), needle)) return i;
  return wview::npos;
}

// The root key of a full name or abbreviation (any case); nothing for other text.
const RootName* FindRoot(wview text) {
  for (const RootName& r : kRoots)
    if (EqualsCI(text, r.abbreviation) || EqualsCI(text, r.full)) return &r;
  return nullptr;
}

// ---- The section ------------------------------------------------------------------

class RegSection : public SectionHandler {
 public:
  void HandleLine(FormState& form) override {
    wstr line = Trim(form.Memo4.Front());
    form.StatusAndPump(u"Processing Registry data " + line + u"...");
    form.ConsumeLine();
    if (line[0] == u'[')
      KeyLine(form, std::move(line));
    else
      ValueLine(form, line);
  }

  // A refused key line must not leave the key before it current: the value
  // lines under it would land there.
  void Refused(FormState& form, wview line) override {
    const wstr trimmed = Trim(line);
    if (trimmed.empty() || trimmed[0] != u'[') return;
    form.regCurrentKey.clear();
    form.use64BitView = false;
  }

 private:
  static void KeyLine(FormState& form, wstr line) {
    form.use64BitView = form.is64BitWindows && Contains(line, u"/64");
    // On 32-bit Windows the switch stays in the line, as part of the key text.
    if (form.use64BitView) line = TrimRight(ReplaceAll(line, u"/64", u""));
    const wstr keyText = StripEnds(line);
    form.regCurrentKey = keyText;
    if (!keyText.empty() && keyText[0] == u'-') {
      form.regCurrentKey.erase(0, 1);
      DeleteRegistryItem(form, form.regCurrentKey);
    }
  }

  static void ValueLine(FormState& form, const wstr& line) {
    const size_t eq = line.rfind(u'=');
    if (eq == wstr::npos) {
      form.AddResult(u"Invalid registry line <" + line + u">: no \"=\" between the value name and its data.");
      return;
    }
    const wstr name = line.substr(0, eq);
    wstr data = line.substr(eq + 1);
    const bool deletion = data == u"-";
    if (!deletion && !GatherContinuation(form, data)) {
      form.AddResult(u"Error: <" + line + u"> was not run: its data goes on in a line that holds a NUL character.");
      return;
    }
    if (form.regCurrentKey.empty()) {
      form.AddResult(u"Invalid registry line <" + line + u">: no key line before this value.");
      return;
    }
    if (deletion)
      DeleteRegistryItem(form, form.regCurrentKey + u"\\\\" + name);
    else
      EditRegistryValue(form, form.regCurrentKey + u"\\\\" + name + u"|" + data + u" /E", form.use64BitView);
  }

  // Lines that continue the data: up to the next empty line, key line, header
  // or line that begins with a quote (the next named value). A line that
  // begins with "@" is thus data too.
  // False when the data goes on in a line that holds U+0000: that line is
  // then left to be refused on its own, and the value is not written.
  static bool GatherContinuation(FormState& form, wstr& data) {
    LineList& editor = form.Memo4;
    while (!editor.Empty()) {
      const wstr& next = editor.Front();
      if (next.empty() || next[0] == u'[' || next[0] == u':' || next[0] == u'"') break;
      if (next.find(u'\0') != wstr::npos) return false;
      TrimInPlace(data);
      DropOneTrailingBackslash(data);
      wstr piece = Trim(next);
      DropOneTrailingBackslash(piece);
      form.ConsumeLine();
      data += piece;
    }
    return true;
  }
};

// ---- Result lines of a deletion ------------------------------------------------------

wstr Prefix64(bool use64) { return use64 ? u"64bit-" : u""; }

void RecordFailedDeletion(FormState& form, bool use64, wview rootName, wview key, wview name) {
  RecordForReboot(form, (use64 ? u"REG:64bit-" : u"REG:") + wstr(rootName) + u"|" + wstr(key) + u"|" + wstr(name) +
                            u"||");
}

// The value a name of the section stands for: "~EmptyValue" is the value
// named " " when there is one, else the default value.
wstr RecordedValueName(const Platform& p, RawHandle root, wview key, wview name, bool use64) {
  if (name != kEmptyValueToken) return wstr(name);
  auto opened = p.registry.OpenKey(root, key, regsam::kQueryValue | (use64 ? regsam::kWow64_64Key : 0));
  if (!opened) return wstr();
  KeyHandle h(&p.registry, *opened);
  return p.registry.QueryValue(h.get(), u" ") ? wstr(u" ") : wstr();
}

void DeleteKey(FormState& form, RawHandle root, wview rootName, wview receivedKey, wview name, bool use64) {
  const Platform& p = form.p;
  wstr key(receivedKey);
  // A key that repeats its root ("HKEY_LOCAL_MACHINE\SOFTWARE\...") is made relative to it.
  if (!rootName.empty() && ContainsCI(key, rootName)) {
    const size_t at = FindCI(key, wstr(rootName) + u"\\");
    if (at != wstr::npos) key.erase(at, rootName.size() + 1);
  }
  const wstr shown = Prefix64(use64) + u"Registry key " + wstr(rootName) + u"\\" + key;
  // A record replayed after the reboot may name the key itself, with no name below it.
  const wstr item = name.empty() ? wstr() : wstr(name) + u"\\";

  const bool exists = use64 ? RegKeyExists64(p, root, key + wstr(name)) : RegKeyExists(p, root, key + wstr(name));
  if (!exists) {
    form.AddResult(shown + item + u" not found.");
  } else {
    RecordKeyDeletion(form, root, key + wstr(name), use64);
    auto attempt = [&] {
      return use64 ? RegDeleteKeyTree64(p, root, key, name) : RegDeleteKeyTree(p, root, key, name);
    };
    if (attempt() || attempt()) {
      form.AddResult(shown + item + u" deleted successfully.");
    } else {
      const wstr where = wstr(rootName) + u"\\" + key;
      // The post-reboot report is the last attempt: recorded again, the item
      // would be dropped with the book at the report's end all the same.
      if (form.postRebootReport) {
        form.AddResult(Prefix64(use64) + u"Registry key " + where + item + u" could not be deleted.");
      } else {
        form.AddResult(name.empty() ? Prefix64(use64) + u"Registry delete failed " + where +
                                          u" scheduled to be deleted on reboot."
                                    : Prefix64(use64) + u"Registry delete failed. " + where + item +
                                          u" scheduled to be deleted on reboot.");
        RecordFailedDeletion(form, use64, rootName, receivedKey, name);
      }
    }
  }
  if (!name.empty() && (name[0] == u'{' || name[0] == u'_' || name[0] == u'*')) DeleteClsidEverywhere(form, name);
}

void DeleteValue(FormState& form, RawHandle root, wview rootName, wview key, wview receivedName, bool use64) {
  const Platform& p = form.p;
  const wstr where = wstr(rootName) + u"\\" + wstr(key);
  wstr name(receivedName);
  const bool keyExists = use64 ? RegKeyExists64(p, root, key) : RegKeyExists(p, root, key);
  if (!keyExists) {
    // This first test reports without the view's prefix.
    form.AddResult(u"Registry key " + where + u" not found.");
  } else {
    if (!name.empty() && name[0] == u'"') name = StripEnds(name);
    const wstr value = where + u"\\\\" + name;
    const wstr found = use64 ? RegValueExists64(p, root, key, name) : RegValueExists(p, root, key, name);
    if (Contains(found, u"KeyNotFound")) {
      form.AddResult(Prefix64(use64) + u"Registry key " + where + u" not found.");
    } else if (Contains(found, u"ValueNotFound")) {
      form.AddResult(Prefix64(use64) + u"Registry value " + value + u" not found.");
    } else if (RecordValueChange(form, root, key, RecordedValueName(p, root, key, name, use64), use64),
               use64 ? RegRemoveValue64(p, root, key, name) : RegRemoveValue(p, root, key, name)) {
      form.AddResult(Prefix64(use64) + u"Registry value " + value + u" deleted successfully.");
    } else if (form.postRebootReport) {
      // The last attempt (see DeleteKey): not recorded again.
      form.AddResult(Prefix64(use64) + u"Registry value " + value + u" could not be deleted.");
    } else {
      form.AddResult(Prefix64(use64) + u"Registry delete failed. " + value + u" scheduled to be deleted on reboot.");
      RecordFailedDeletion(form, use64, rootName, key, receivedName);
      form.rebootNeeded = true;
    }
  }
  if (StartsWith(name, u"{") || StartsWith(name, u"_{")) DeleteClsidEverywhere(form, name);
}

}  // namespace

std::unique_ptr<SectionHandler> MakeRegSection() { return std::make_unique<RegSection>(); }

wstr ExpandRootAbbreviation(wview text) {
  if (!text.empty() && text.back() == u'\\') text.remove_suffix(1);
  for (const RootName& r : kRoots)
    if (EqualsCI(text, r.abbreviation)) return r.full;
  return u"Invalid";
}

RawHandle RootKeyFromName(wview name) {
  for (const RootName& r : kRoots)
    if (EqualsCI(name, r.full)) return r.key;
  return kRoots[0].key;
}

void DeleteRegistryItem(FormState& form, wview path) {
  const size_t slash = path.find(u'\\');
  wstr rootText(path.substr(0, slash));
  if (rootText.size() <= 4) rootText = ExpandRootAbbreviation(rootText);
  // An unknown root would fall back on HKEY_LOCAL_MACHINE: a mistyped root
  // must not delete machine keys the fix never named.
  bool knownRoot = false;
  for (const RootName& r : kRoots) knownRoot = knownRoot || EqualsCI(rootText, r.full);
  if (!knownRoot && !path.empty()) {
    form.AddResult(u"Invalid registry path <" + wstr(path) + u">: no such root key, nothing was deleted.");
    return;
  }
  const RawHandle root = RootKeyFromName(rootText);
  wstr rest = slash == wview::npos ? wstr() : wstr(path.substr(slash + 1));

  // Below HKEY_USERS the user's hive is a prefix, never the parent of a deleted key.
  wstr hivePrefix;
  if (EqualsCI(rootText, u"HKEY_USERS")) {
    const size_t end = rest.find(u'\\');
    if (end == wstr::npos) {
      rest.clear();  // the hive alone: nothing below it
    } else {
      // "HIVE\\name" is a value of the hive's own key: the backslashes stay together.
      hivePrefix = rest.substr(0, rest.compare(end, 2, u"\\\\") == 0 ? end : end + 1);
      rest.erase(0, hivePrefix.size());
    }
  }
  const wstr shown(path);

  wstr key, name;
  const size_t split = rest.find(u"\\\\");
  if (split != wstr::npos) {
    key = rest.substr(0, split);
    name = rest.substr(split + 2);
  } else if (!rest.empty() && rest[0] == u'\\') {
    // "ROOT\\name": the first backslash of the pair was taken as the root's.
    name = rest.substr(1);
  } else {
    DropOneTrailingBackslash(rest);
    if (rest.empty()) {
      form.AddResult(u"Invalid registry path <" + shown + u">: no key below the root.");
      return;
    }
    const size_t last = rest.rfind(u'\\');
    // A whole hive's top-level key (SOFTWARE, SYSTEM, a user's Software) is never meant.
    if (last == wstr::npos) {
      form.AddResult(u"Invalid registry path <" + shown + u">: a top-level key of a hive is never deleted.");
      return;
    }
    key = rest.substr(0, last + 1);
    name = rest.substr(last + 1);
  }
  key = ReplaceAll(key, u"\\\\", u"\\");
  DeleteKeyOrValue(form, root, rootText, hivePrefix + key, name);
}

void DeleteKeyOrValue(FormState& form, RawHandle root, wview rootName, wview key, wview name) {
  if (!key.empty() && key.back() == u'\\')
    DeleteKey(form, root, rootName, key, name, form.use64BitView);
  else
    DeleteValue(form, root, rootName, key, name, form.use64BitView);
}

// The key RegDeleteClsid deletes for `text`, for the undo record.
wstr ClsidKeyPath(wview text, bool view64) {
  const wstr tail(wview(kClsidTail).substr(1));
  if (view64) return tail + wstr(text);
  if (Upper(text).find(u"SOFTWARE") != wstr::npos) return wstr(text);
  const size_t brace = text.find(u'{');
  return tail + wstr(brace == wview::npos ? text : text.substr(brace));
}

void DeleteClsidEverywhere(FormState& form, wview clsid) {
  wstr c = Trim(clsid);
  if (!Contains(c, u"{") && !Contains(c, u"}")) {
    form.AddResult(u"Invalid CLSID key: " + wstr(clsid));
    return;
  }
  if (c[0] == u'"') c = ReplaceAll(c, u"\"", u"");
  const Platform& p = form.p;
  const wstr machineKey = u"HKEY_LOCAL_MACHINE" + wstr(kClsidTail) + c + u"\\";

  if (form.use64BitView) {
    RecordKeyDeletion(form, hkey::kLocalMachine, ClsidKeyPath(c, true), true);
    const wstr answer = RegDeleteClsid64(p, hkey::kLocalMachine, c);
    if (Contains(answer, u"NotFound"))
      form.AddResult(u"64bit-Registry key " + machineKey + u" not found.");
    else if (Contains(answer, u"True"))
      form.AddResult(u"64bit-Registry key " + machineKey + u" deleted successfully.");
    else
      form.AddResult(u"Unable to delete 64bit registry key " + machineKey + u" .");
  } else {
    RecordKeyDeletion(form, hkey::kLocalMachine, ClsidKeyPath(c, false), false);
    const wstr answer = RegDeleteClsid(p, hkey::kLocalMachine, c);
    if (Contains(answer, u"NotFound"))
      form.AddResult(u"Registry key " + machineKey + u" not found.");
    else if (Contains(answer, u"True"))
      form.AddResult(u"Registry key " + machineKey + u" deleted successfully.");
    else
      form.AddResult(u"Unable to delete registry key " + machineKey + u" .");
  }

  RecordKeyDeletion(form, hkey::kCurrentUser, ClsidKeyPath(c, false), false);
  if (Contains(RegDeleteClsid(p, hkey::kCurrentUser, c), u"True"))
    form.AddResult(u"Registry key HKEY_CURRENT_USER" + wstr(kClsidTail) + c + u"\\ deleted successfully.");
  for (const wstr& hive : form.userHives) {
    const wstr below = hive + kClsidTail + c;
    RecordKeyDeletion(form, hkey::kUsers, ClsidKeyPath(below, false), false);
    if (Contains(RegDeleteClsid(p, hkey::kUsers, below), u"True"))
      form.AddResult(u"Registry key HKEY_USERS\\" + below + u"\\ deleted successfully.");
  }
}

void EditRegistryValue(FormState& form, wview editLine, bool use64) {
  const wstr e(editLine);
  auto invalid = [&](const char16_t* why) { form.AddResult(e + u" :invalid edit format. " + why); };

  const size_t bar = e.find(u'|');
  if (bar == wstr::npos) return invalid(u"No data seperator.");
  wstr path = TrimRight(wview(e).substr(0, bar));
  if (!path.empty() && path[0] == u'"') path = StripEnds(path);

  const size_t slash = path.find(u'\\');
  const RootName* root = FindRoot(wview(path).substr(0, slash));
  if (!root) return invalid(u"No such root key.");
  const wstr rest = slash == wstr::npos ? wstr() : path.substr(slash + 1);

  const size_t split = rest.find(u"\\\\");
  if (split == wstr::npos) return invalid(u"No registry value name given.");
  const wstr key = rest.substr(0, split);
  wstr valueName = rest.substr(split + 2);
  if (!valueName.empty() && valueName[0] == u'"') valueName = StripEnds(valueName);
  valueName = ReplaceAll(valueName, u"\\\\", u"\\");

  wstr data = Trim(wview(e).substr(bar + 1));
  wstr typeText;
  if (!data.empty() && data[0] != u'"') {
    const size_t colon = data.find(u':');
    if (colon != wstr::npos) {
      typeText = data.substr(0, colon);
      data.erase(0, colon + 1);
    }
  }
  if (data.empty()) return invalid(u"No new data value.");

  // The section marks its edit lines with a closing " /E"; the last one is
  // that mark, while an earlier one belongs to the data ("/Embedding").
  size_t mark = data.rfind(u"/E");
  if (mark == wstr::npos) mark = data.rfind(u"/e");
  if (mark != wstr::npos) data.erase(mark, 2);
  data = Trim(data);
  const bool quoted = !data.empty() && data[0] == u'"';
  if (quoted) data = StripEnds(data);
  data = ReplaceAll(data, u"\\\\", u"\\");

  const wstr type = Upper(typeText);
  const char16_t* typeName;
  if (type == u"HEX(7)")
    typeName = u"REG_MULTI_SZ";
  else if (type == u"HEX(2)")
    typeName = u"REG_EXPAND_SZ";
  else if (type == u"HEX")
    typeName = u"REG_BINARY";
  else if (type == u"DWORD")
    typeName = u"REG_DWORD";
  else if (type.empty())
    typeName = u"REG_SZ";
  else
    return invalid(u"Invalid data type.");

  const Platform& p = form.p;
  // The writers make a missing key in the default view, the byte-list writer
  // under its name taken through the ANSI code page (see uRegUtils).
  bool lossy = false;
  RecordKeyCreation(form, root->key, type == u"HEX" ? p.system.AnsiToWide(p.system.WideToAnsi(key, &lossy)) : key,
                    false);
  RecordValueChange(form, root->key, key, RecordedValueName(p, root->key, key, valueName, use64), use64);
  wstr answer;
  if (type == u"HEX") {
    answer = RegWriteBinary(p, root->key, key, valueName, data, use64);
  } else {
    // Unquoted string data is a regedit byte list.
    if ((type == u"HEX(7)" || type == u"HEX(2)") && !quoted) data = RegHexToText(data);
    answer = RegWriteTyped(p, root->key, key, valueName, typeName, data, use64);
  }
  if (Contains(answer, u"True"))
    form.AddResult(e + u" : value set successfully!");
  else
    form.AddResult(u"Unable to set value : " + e + u"!");
}

}  // namespace zorva
