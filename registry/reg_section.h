// The :Reg section and the registry deletions and edits it is made of, which
// the Winsock repair and the post-reboot report also use. Every outcome is a
// result line in the results pane; failed deletions go to the reboot book.
#pragma once
#include "base/handle.h"
#include "base/text.h"

namespace zorva {
class FormState;

// "HKLM" -> "HKEY_LOCAL_MACHINE", likewise HKCU, HKCR, HKPD, HKDD, HKCC, HKU
// (any case, one trailing backslash ignored); "Invalid" for anything else.
wstr ExpandRootAbbreviation(wview text);
// The root key of a full root name (any case); HKEY_LOCAL_MACHINE for any
// other text, "Invalid" included.
RawHandle RootKeyFromName(wview name);

// Deletes the key or value a registry path names: root (full or abbreviated)
// "\" key path for a key, followed by "\\" and a value name for a value. A
// path with no key below its root (or below the user's hive under
// HKEY_USERS), and a key that lies directly below it, are refused with a
// result line and nothing is touched.
void DeleteRegistryItem(FormState& form, wview path);

// With key ending in "\": deletes the key key + name with its tree;
// otherwise the value name of key. The view is form.use64BitView. Two failed
// attempts at a key (or a failed value removal) are recorded for the reboot.
// Names beginning like a CLSID are swept out of every hive afterwards.
void DeleteKeyOrValue(FormState& form, RawHandle root, wview rootName, wview key, wview name);

// Deletes the CLSID key from HKEY_LOCAL_MACHINE (its 64-bit view with
// form.use64BitView), HKEY_CURRENT_USER and every hive of form.userHives.
// Nothing is scheduled when a deletion fails.
void DeleteClsidEverywhere(FormState& form, wview clsid);

// Sets one value from path + "|" + [type ":"] data, where the data's last
// "/E" (else its last "/e") is the section's mark and is dropped. Malformed
// lines are reported and change nothing; a refused write is only reported. Throws std::invalid_argument for DWORD or
// byte-list data that is not a number.
void EditRegistryValue(FormState& form, wview editLine, bool use64);

}  // namespace zorva
