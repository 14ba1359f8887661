// Access forcing: the DACL rewrites that push a refused operation through on a
// file or folder, a registry key, a service or a process. None of them reports
// anything: a rewrite that cannot be applied (object missing, rewrite refused,
// account unknown) leaves the object as it was, and the caller learns of it
// only when its repeated operation fails again.
#pragma once
#include <optional>

#include "platform/platform.h"

namespace zorva {

namespace sid {
inline constexpr char16_t kWorld[] = u"S-1-1-0";  // Everyone (world authority 1, RID 0)
}

namespace ace {
inline constexpr uint32_t kGenericAll = 0x10000000u;
inline constexpr uint32_t kFileAllAccess = 0x001F01FFu;
inline constexpr uint8_t kInheritBoth = 0x3;  // object inherit | container inherit
inline constexpr uint8_t kInheritNone = 0x0;
}  // namespace ace

// The security name of a registry root, as SetNamedSecurityInfoW takes it
// ("MACHINE", "USERS", "CURRENT_USER", "CLASSES_ROOT"), from any spelling the
// tool meets: HKLM, HKU, HKCU, HKCR, with or without a leading "HKEY_", the
// full names (HKEY_LOCAL_MACHINE...) and LOCAL_MACHINE/MACHINE, USERS,
// CURRENT_USER/USER, CLASSES_ROOT; letter case ignored. Empty for anything else.
wstr SecurityRootName(wview rootSpelling);

// A registry key from its root spelling and its path below the root (one
// trailing backslash dropped). An unknown root gives an object that names no
// key, so every rewrite of it fails quietly.
SecObject RegistryKeyObject(wview rootSpelling, wview path, bool view64 = false);
// A registry key given as one text, root first ("HKLM\SOFTWARE\X",
// "HKEY_USERS\S-1-5-21-...\Software"); nothing when the text does not begin
// with a recognised root followed by a backslash (or is the bare root).
std::optional<SecObject> RegistryKeyObject(wview fullName, bool view64 = false);
SecObject FileObject(wview path);
SecObject ServiceObject(wview name);
SecObject ProcessObject(RawHandle process);

// Replaces the DACL by one entry: Everyone, generic all, inherited by objects
// and containers below. The DACL-protected flag stays as it was.
void OpenToEveryone(const Platform& p, const SecObject& object);
// Clears the DACL-protected flag, removes every entry naming Administrators,
// then adds Administrators with full file access (inherited below) and
// Administrators with generic all (this object only). Other entries stay.
void GrantAdministrators(const Platform& p, const SecObject& object);
// Clears the DACL-protected flag and removes the DACL altogether: no DACL
// grants every access.
void DropDacl(const Platform& p, const SecObject& object);

// The SID of the local Administrators group, looked up by its account name;
// empty when the lookup fails.
wstr AdministratorsSid(const Platform& p);

}  // namespace zorva
