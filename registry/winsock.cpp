#include "registry/winsock.h"

#include <optional>
#include <string>
#include <vector>

#include "state/form_state.h"
#include "backup/undo_hooks.h"
#include "files/move_delete.h"
#include "files/path_resolution.h"
#include "files/uFileUtils.h"
#include "registry/reg_section.h"
#include "registry/uRegUtils.h"

namespace zorva {
namespace {

constexpr char16_t kParameters[] = u"SYSTEM\\CurrentControlSet\\Services\\WinSock2\\Parameters";

// The provider path of a protocol entry: the packed item begins with it as
// 8-bit text ended by a NUL byte. Nothing when the entry key does not open.
std::optional<wstr> PackedProviderPath(FormState& form, wview entryKey) {
  const Platform& p = form.p;
  auto opened = p.registry.OpenKey(hkey::kLocalMachine, entryKey, regsam::kRead);
  if (!opened) return std::nullopt;
  KeyHandle key(&p.registry, *opened);
  std::string text;
  if (auto item = p.registry.QueryValue(key.get(), u"PackedCatalogItem")) {
    for (uint8_t b : item->data) {
      if (b == 0) break;
      text.push_back(char(b));
    }
  }
  wstr path = p.system.AnsiToWide(text);
  if (StartsWith(path, u"%%")) path.erase(0, 1);
  return path;
}

// Takes the catalogs once, every entry whose provider path contains fileName
// out, resolving paths in the native view or the default one.
void ScanPass(FormState& form, const std::vector<wstr>& catalogs, wview fileName, bool nativeView) {
  const Platform& p = form.p;
  const wstr parameters = kParameters;
  std::vector<wstr> entries;
  for (const wstr& catalog : catalogs) {
    entries.clear();
    const wstr entriesKey = parameters + u"\\" + catalog + u"\\Catalog_Entries";
    if (RegKeyExists(p, hkey::kLocalMachine, entriesKey)) (void)RegListSubKeys(p, hkey::kLocalMachine, entriesKey, entries);
    for (const wstr& entry : entries) {
      form.StatusAndPump(u"Scanning " + catalog + u"\\" + entry + u"...");
      const wstr entryKey = entriesKey + u"\\" + entry;
      wstr provider;
      if (RegValueExists(p, hkey::kLocalMachine, entryKey, u"LibraryPath") == u"True") {
        provider = RegReadString(p, hkey::kLocalMachine, entryKey, u"LibraryPath");
      } else {
        auto packed = PackedProviderPath(form, entryKey);
        if (!packed) continue;
        provider = std::move(*packed);
      }
      if (!ContainsCI(provider, fileName)) continue;

      const wstr resolved = ResolveFilePath(form, provider, nativeView);
      // The entry goes first: a provider file without its entry breaks nothing.
      DeleteRegistryItem(form, u"HKEY_LOCAL_MACHINE\\" + entryKey);
      form.lspChanged = true;
      if (!resolved.empty() && FileExists(p.files, resolved))
        MoveFileAndReport(form, resolved, false);
      else if (!resolved.empty() && DirectoryExists(p.files, resolved))
        MoveFolderAndReport(form, resolved, false);
      else
        form.AddResult(u"File " + resolved + u" not found.");
    }
  }
}

// The decimal number an entry is named by; nothing for any other name.
std::optional<uint64_t> EntryNumber(wview name) {
  if (name.empty() || name.size() > 18) return std::nullopt;
  uint64_t n = 0;
  for (char16_t c : name) {
    if (c < u'0' || c > u'9') return std::nullopt;
    n = n * 10 + uint64_t(c - u'0');
  }
  return n;
}

// Catalog entry names are decimal numbers zero-padded to twelve digits.
wstr EntryName(uint64_t n) {
  wstr digits = ToW(static_cast<long long>(n));
  if (digits.size() < 12) digits.insert(0, 12 - digits.size(), u'0');
  return digits;
}

}  // namespace

void ScanLspCatalogs(FormState& form, wview fileName) {
  // An empty name is contained in every provider path: the whole network
  // stack would go.
  if (Trim(fileName).empty()) {
    form.AddResult(u"No file name given for the LSP scan: no catalog entry was removed.");
    return;
  }
  const Platform& p = form.p;
  std::vector<wstr> catalogs;
  if (!RegKeyExists(p, hkey::kLocalMachine, kParameters)) return;
  (void)RegListSubKeys(p, hkey::kLocalMachine, kParameters, catalogs);
  if (catalogs.empty()) return;
  if (form.is64BitWindows && p.ui.Is64BitChecked()) ScanPass(form, catalogs, fileName, true);
  ScanPass(form, catalogs, fileName, false);
}

void RenumberLspCatalogs(FormState& form) {
  RenumberLspCatalog(form, u"SYSTEM\\CurrentControlSet\\Services\\WinSock2\\Parameters\\NameSpace_Catalog5\\Catalog_Entries\\");
  RenumberLspCatalog(form, u"SYSTEM\\CurrentControlSet\\Services\\WinSock2\\Parameters\\Protocol_Catalog9\\Catalog_Entries\\");
}

void RenumberLspCatalog(FormState& form, wview entriesPath) {
  const Platform& p = form.p;
  const wstr entriesKey(entriesPath);
  if (!RegKeyExists(p, hkey::kLocalMachine, entriesKey)) {
    form.AddResult(u"Registry key HKEY_LOCAL_MACHINE\\" + entriesKey + u" not found.");
    return;
  }
  std::vector<wstr> entries;
  if (!RegListSubKeys(p, hkey::kLocalMachine, entriesKey, entries)) return;

  // The catalog key: the entries path without its last component, its backslash kept.
  wstr catalogKey = entriesKey;
  if (!catalogKey.empty() && catalogKey.back() == u'\\') catalogKey.pop_back();
  catalogKey.erase(catalogKey.rfind(u'\\') + 1);

  // Every name is checked before anything moves: a half-renumbered catalog
  // would be worse than one with a gap.
  std::vector<uint64_t> numbers;
  numbers.reserve(entries.size());
  for (const wstr& entry : entries) {
    auto n = EntryNumber(entry);
    if (!n) {
      form.AddResult(u"Unable to update LSP stack for HKEY_LOCAL_MACHINE\\" + catalogKey + u": entry " + entry +
                     u" is not a number.");
      return;
    }
    numbers.push_back(*n);
  }

  bool moved = false;
  for (size_t i = 0; i < entries.size(); ++i) {
    const uint64_t n = i + 1;
    if (numbers[i] == n) continue;
    // Each move is in the record before it is made: the undo moves the
    // entries back first, so the entries removed can take their numbers again.
    RecordKeyMove(form, hkey::kLocalMachine, entriesKey + entries[i], entriesKey + EntryName(n), false);
    RegCopyKey(p, hkey::kLocalMachine, entriesKey + entries[i], entriesKey + EntryName(n), false, true);
    moved = true;
  }
  // Without a gap nothing moves; but when the last entry itself was removed,
  // the stored count is still the old one and Winsock would look for an entry
  // that is gone. Then the count is written too.
  if (!moved) {
    auto stored = RegValueToText(p, hkey::kLocalMachine, catalogKey, u"Num_Catalog_Entries");
    if (!std::holds_alternative<uint32_t>(stored) || std::get<uint32_t>(stored) == entries.size()) return;
  }

  RecordValueChange(form, hkey::kLocalMachine, wview(catalogKey).substr(0, catalogKey.size() - 1), u"Num_Catalog_Entries",
                    false);
  const wstr answer = RegWriteDword(p, hkey::kLocalMachine, catalogKey, u"Num_Catalog_Entries",
                                    static_cast<uint32_t>(entries.size()), false);
  if (answer.find(u"KeyNotFound") != wstr::npos)
    form.AddResult(u"Registry key HKEY_LOCAL_MACHINE\\" + catalogKey + u" not found.");
  else if (answer.find(u"True") != wstr::npos)
    form.AddResult(u"HKEY_LOCAL_MACHINE\\" + catalogKey + u": LSP stack updated.");
  else
    form.AddResult(u"Unable to update LSP stack for HKEY_LOCAL_MACHINE\\" + catalogKey);
}

}  // namespace zorva
