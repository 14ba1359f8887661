/*
 * Forces three Explorer "Advanced" values under HKCU to what the program needs, and leaves one
 * HKLM marker per value it wrote so that a later start can undo it. ForceExplorerSettings checks
 * and writes all three values first, then writes the markers. RestoreMarkedExplorerSettings resets
 * only the marked settings. PutBackExplorerSettings resets every setting and then clears whatever
 * markers exist.
 */
#include "fixrun/explorer_settings.h"

#include <variant>

#include "registry/uRegUtils.h"

namespace zorva {
namespace {

const char16_t kExplorerAdvanced[] = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced";
const char16_t kMarkerKey[] = u"Software\\Tolvane Tools";

struct ExplorerSetting {
  const char16_t* value;
  const char16_t* marker;
  uint32_t wanted;
  uint32_t windowsDefault;
};
// The marker is the HKLM value name, and for ShowSuperHidden it differs from the Explorer value
// name. wanted and windowsDefault are DWORD data.
const ExplorerSetting kExplorerSettings[] = {
    {u"Hidden", u"Hidden", 1, 2},
    {u"HideFileExt", u"HideFileExt", 0, 1},
    {u"ShowSuperHidden", u"SuperHidden", 1, 0},
};

}  // namespace

bool ForceExplorerSettings(const Platform& p) {
  bool written[3] = {false, false, false};
  bool changed = false;
  for (int i = 0; i < 3; ++i) {
    const auto& s = kExplorerSettings[i];
    // RegValueExists answers with text. A missing value counts as differing, so it is written even
    // though nothing stood there.
    bool differs = RegValueExists(p, hkey::kCurrentUser, kExplorerAdvanced, s.value) != u"True";
    if (!differs) {
      auto v = RegValueToText(p, hkey::kCurrentUser, kExplorerAdvanced, s.value);
      // A value of another type, such as a string, also differs and is overwritten with a DWORD.
      differs = !std::holds_alternative<uint32_t>(v) || std::get<uint32_t>(v) != s.wanted;
    }
    if (differs) {
      (void)RegWriteDword(p, hkey::kCurrentUser, kExplorerAdvanced, s.value, s.wanted, false);
      changed = written[i] = true;
    }
  }
  // Markers go only to settings this call wrote. The results of the writes are not checked.
  for (int i = 0; i < 3; ++i)
    if (written[i]) (void)RegWriteString(p, hkey::kLocalMachine, kMarkerKey, kExplorerSettings[i].marker, u"", false);
  return changed;
}

void RestoreMarkedExplorerSettings(const Platform& p) {
  for (const auto& s : kExplorerSettings) {
    if (RegValueExists(p, hkey::kLocalMachine, kMarkerKey, s.marker) != u"True") continue;
    (void)RegRemoveValue(p, hkey::kLocalMachine, kMarkerKey, s.marker);
    (void)RegWriteDword(p, hkey::kCurrentUser, kExplorerAdvanced, s.value, s.windowsDefault, false);
  }
}

void PutBackExplorerSettings(const Platform& p) {
  for (const auto& s : kExplorerSettings)
    (void)RegWriteDword(p, hkey::kCurrentUser, kExplorerAdvanced, s.value, s.windowsDefault, false);
  // A marker is deleted only where it exists.
  for (const auto& s : kExplorerSettings)
    if (RegValueExists(p, hkey::kLocalMachine, kMarkerKey, s.marker) == u"True")
      (void)RegRemoveValue(p, hkey::kLocalMachine, kMarkerKey, s.marker);
}

}  // namespace zorva
