// Access forcing: the DACL rewrites that push a refused operation through on a
// file or folder, a registry key, a service or a process. None of them reports
// anything: a rewrite that cannot be applied (object missing, rewrite refused,
// account unknown) leaves the object as it was, and the caller learns of it
// only when its repeated operation fails again.
//
// The rewrites grant the Administrators group, never Everyone: the elevated
// tool needs nothing more, and an object that survives must not stay open to
// the software it was meant to remove. Every caller keeps the old descriptor
// in an AccessRestore first and puts it back when the object survives.
#pragma once
#include <optional>

#include "platform/platform.h"

namespace zorva {

namespace sid {
inline constexpr char16_t kWorld[] = u"S-1-1-0";  // Everyone (world authority 1, RID 0)
inline constexpr char16_t kSystem[] = u"S-1-5-18";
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

// Replaces the DACL by one entry: Administrators, generic all, inherited by
// objects and containers below. The DACL-protected flag stays as it was.
void OpenToAdministrators(const Platform& p, const SecObject& object);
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

// The descriptor an object had before a rewrite (owner, DACL and its
// protected flag, read through the security port when made), written back
// through the same port, in the same view, when the scope ends, unless
// Dismiss() said that the object is gone. Make it just before the first
// rewrite, never before a first attempt: an object that needs no rewrite is
// neither read nor written. An open handle keeps the access it was opened
// with, so a key or process may be restored as soon as it is open.
//
// The owner is written back only where it changed (SeRestorePrivilege is
// enabled for it: Windows lets a token make only its own SIDs owners). A
// descriptor that could not be read cannot be put back as it was; the object
// then gets a DACL of Administrators and SYSTEM, generic all, which is what
// the rewrites would have left minus any grant to others. Failures are
// swallowed: restoring never raises.
class AccessRestore {
 public:
  AccessRestore(const Platform& p, SecObject object);
  ~AccessRestore() { Restore(); }
  AccessRestore(const AccessRestore&) = delete;
  AccessRestore& operator=(const AccessRestore&) = delete;

  // The object is gone (deleted, moved away, ended): nothing to put back.
  void Dismiss() { done_ = true; }
  // Writes the kept descriptor back now; later calls and the end of the scope do nothing.
  void Restore();
  const SecObject& object() const { return object_; }

 private:
  const Platform& p_;
  SecObject object_;
  std::optional<SecurityInfo> kept_;  // nothing: it could not be read
  bool done_ = false;
};

}  // namespace zorva
