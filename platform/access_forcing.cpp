#include "platform/access_forcing.h"

namespace zorva {
namespace {

// The object is not there (any more): there is no descriptor to keep or put back.
bool Gone(uint32_t error) {
  return error == err::kFileNotFound || error == err::kPathNotFound || error == err::kServiceDoesNotExist ||
         error == err::kServiceMarkedForDelete;
}

wstr DropOneBackslash(wview s) {
  if (!s.empty() && s.back() == u'\\') s.remove_suffix(1);
  return wstr(s);
}

// The object's current security, or, where it cannot be read, an unprotected
// empty one: the rewrites that replace the whole DACL can still be tried then.
SecurityInfo CurrentOrBlank(const Platform& p, const SecObject& object) {
  auto got = p.security.Get(object);
  if (got) return std::move(*got);
  SecurityInfo blank;
  blank.daclProtected = false;
  return blank;
}

}  // namespace

wstr SecurityRootName(wview spelling) {
  wstr up = Upper(spelling);
  wview s = up;
  const bool hkeyPrefix = StartsWith(s, u"HKEY_");
  if (hkeyPrefix) s.remove_prefix(5);
  struct Name {
    const char16_t* spelling;
    const char16_t* security;
    bool abbreviation;  // HKLM and the like never follow "HKEY_"
  };
  static const Name names[] = {
      {u"HKLM", u"MACHINE", true},          {u"LOCAL_MACHINE", u"MACHINE", false},
      {u"MACHINE", u"MACHINE", false},      {u"HKU", u"USERS", true},
      {u"USERS", u"USERS", false},          {u"HKCU", u"CURRENT_USER", true},
      {u"CURRENT_USER", u"CURRENT_USER", false}, {u"USER", u"CURRENT_USER", false},
      {u"HKCR", u"CLASSES_ROOT", true},     {u"CLASSES_ROOT", u"CLASSES_ROOT", false},
  };
  for (const auto& n : names)
    if (s == n.spelling && !(hkeyPrefix && n.abbreviation)) return n.security;
  return {};
}

SecObject RegistryKeyObject(wview rootSpelling, wview path, bool view64) {
  SecObject o;
  o.kind = SecObjectKind::RegistryKey;
  o.view64 = view64;
  wstr root = SecurityRootName(rootSpelling);
  // An unknown root keeps its spelling: the name then resolves to no key.
  o.name = root.empty() ? wstr(rootSpelling) : root;
  wstr rest = DropOneBackslash(path);
  if (!rest.empty()) o.name += u"\\" + rest;
  return o;
}

std::optional<SecObject> RegistryKeyObject(wview fullName, bool view64) {
  size_t slash = fullName.find(u'\\');
  wview root = fullName.substr(0, slash);
  if (SecurityRootName(root).empty()) return std::nullopt;
  return RegistryKeyObject(root, slash == wview::npos ? wview() : fullName.substr(slash + 1), view64);
}

SecObject FileObject(wview path) { return SecObject{SecObjectKind::File, wstr(path), 0, false}; }
SecObject ServiceObject(wview name) { return SecObject{SecObjectKind::Service, wstr(name), 0, false}; }
SecObject ProcessObject(RawHandle process) { return SecObject{SecObjectKind::Process, {}, process, false}; }

wstr AdministratorsSid(const Platform& p) { return p.security.LookupAccountSid(u"Administrators").value_or(wstr()); }

void OpenToAdministrators(const Platform& p, const SecObject& object) {
  const wstr admins = AdministratorsSid(p);
  if (admins.empty()) return;
  SecurityInfo info = CurrentOrBlank(p, object);
  info.daclPresent = true;
  info.dacl = {Ace{true, ace::kGenericAll, ace::kInheritBoth, admins}};
  (void)p.security.Set(object, secpart::kDacl, info);
}

void GrantAdministrators(const Platform& p, const SecObject& object) {
  const wstr admins = AdministratorsSid(p);
  if (admins.empty()) return;
  // The other entries are kept, so they must be read first; unreadable means untouched.
  auto got = p.security.Get(object);
  if (!got) return;
  SecurityInfo info = std::move(*got);
  info.daclProtected = false;
  // Adding entries to an object without a DACL gives it a DACL of just these.
  info.daclPresent = true;
  std::erase_if(info.dacl, [&](const Ace& a) { return a.sid == admins; });
  info.dacl.push_back(Ace{true, ace::kFileAllAccess, ace::kInheritBoth, admins});
  info.dacl.push_back(Ace{true, ace::kGenericAll, ace::kInheritNone, admins});
  (void)p.security.Set(object, secpart::kDacl, info);
}

void DropDacl(const Platform& p, const SecObject& object) {
  SecurityInfo info;
  info.daclProtected = false;
  info.daclPresent = false;
  (void)p.security.Set(object, secpart::kDacl, info);
}

AccessRestore::AccessRestore(const Platform& p, SecObject object) : p_(p), object_(std::move(object)) {
  try {
    auto got = p_.security.Get(object_);
    if (got)
      kept_ = std::move(*got);
    else if (Gone(got.error()))
      done_ = true;
  } catch (...) {
    done_ = true;
  }
}

void AccessRestore::Restore() {
  if (done_) return;
  done_ = true;
  // What cannot be put back as it was is told, so that the fix's record names it.
  auto stayed = [&] {
    if (p_.rewrites) p_.rewrites->RewriteStayed(object_);
  };
  try {
    if (!kept_) {
      // Unknown before: nobody but the administrators and the system gets in.
      stayed();
      const wstr admins = AdministratorsSid(p_);
      if (admins.empty()) return;
      SecurityInfo closed;
      closed.daclPresent = true;
      closed.daclProtected = false;
      closed.dacl = {Ace{true, ace::kGenericAll, ace::kInheritNone, admins},
                     Ace{true, ace::kGenericAll, ace::kInheritNone, sid::kSystem}};
      (void)p_.security.Set(object_, secpart::kDacl, closed);
      return;
    }
    uint32_t parts = secpart::kDacl;
    auto now = p_.security.Get(object_);
    // Gone after all (deleted, moved, marked for deletion): nothing to put back.
    if (!now && Gone(now.error())) return;
    if (!kept_->owner.empty() && (!now || now->owner != kept_->owner)) {
      // Giving an owner back that is not one of our SIDs needs the restore privilege.
      (void)p_.system.EnablePrivilege(u"SeRestorePrivilege");
      parts |= secpart::kOwner;
    }
    if (p_.security.Set(object_, parts, *kept_).ok()) return;
    stayed();
    if (parts == secpart::kDacl) return;
    // The owner would not go back: the DACL at least does.
    (void)p_.security.Set(object_, secpart::kDacl, *kept_);
  } catch (...) {
    try {
      stayed();
    } catch (...) {
    }
  }
}

}  // namespace zorva
