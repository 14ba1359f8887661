/*
 * Reads and writes the owner and DACL of files, registry keys, services and process handles. It
 * converts between Windows descriptors and the port's text form: SIDs as "S-1-..." strings, DACL
 * entries as allow flag, mask, flags and SID. Processes go by the handle in the object, and
 * 64-bit-view keys are opened here and handled by handle. Everything else uses the named-object
 * functions, with file names in long-path form. Set and CreateSecuredDirectory share SidFrom and
 * BuildAcl, so they build identical ACLs from identical entries.
 */
#include <vector>

#include "platform/win32/win32_ports.h"
#include "platform/win32/win_common.h"

namespace zorva::win32 {
namespace {

SE_OBJECT_TYPE NamedType(const SecObject& o) {
  switch (o.kind) {
    case SecObjectKind::File: return SE_FILE_OBJECT;
    case SecObjectKind::RegistryKey: return SE_REGISTRY_KEY;
    case SecObjectKind::Service: return SE_SERVICE;
    case SecObjectKind::Process: return SE_KERNEL_OBJECT;
  }
  // A kind outside the switch is treated as a file.
  return SE_FILE_OBJECT;
}

// A file's name in the form the file functions take at any length.
WArg NameArg(const SecObject& o) { return WArg(o.kind == SecObjectKind::File ? LongPathForm(o.name) : o.name); }

// A key in the 64-bit view is opened with KEY_WOW64_64KEY and handled by handle:
// SE_REGISTRY_WOW64_64KEY is missing before Vista, and Wine 8 answers success
// for it without a descriptor.
bool ByKeyHandle(const SecObject& o) { return o.kind == SecObjectKind::RegistryKey && o.view64; }

// "MACHINE\\path" and its kin, as the named security calls take them.
Result<UniqueKey> OpenNamedKey(const wstr& name, REGSAM access) {
  // Only the first path component is matched, case-insensitively. For example,
  // "MACHINE\\SOFTWARE\\X" opens "SOFTWARE\\X" under HKEY_LOCAL_MACHINE.
  static const struct {
    const char16_t* prefix;
    HKEY root;
  } roots[] = {{u"MACHINE", HKEY_LOCAL_MACHINE},
               {u"USERS", HKEY_USERS},
               {u"CURRENT_USER", HKEY_CURRENT_USER},
               {u"CLASSES_ROOT", HKEY_CLASSES_ROOT},
               {u"CONFIG", HKEY_CURRENT_CONFIG}};
  const size_t slash = name.find(u'\\');
  const wstr head = name.substr(0, slash);
  // A name without a backslash opens the root key itself through an empty subkey path.
  const wstr path = slash == wstr::npos ? wstr() : name.substr(slash + 1);
  for (const auto& r : roots) {
    if (!EqualsCI(head, r.prefix)) continue;
    HKEY k = nullptr;
    // The 64-bit view is always requested, since only view64 keys are opened through this
    // function.
    LONG st = ::RegOpenKeyExW(r.root, WArg(path).get(), 0, access | KEY_WOW64_64KEY, &k);
    if (st != ERROR_SUCCESS) return Result<UniqueKey>::Fail(uint32_t(st));
    return UniqueKey(k);
  }
  // An unknown first component is rejected, not guessed.
  return Result<UniqueKey>::Fail(ERROR_INVALID_PARAMETER);
}

Result<wstr> SidText(PSID sid) {
  LPWSTR text = nullptr;
  if (!::ConvertSidToStringSidW(sid, &text)) return Result<wstr>::Fail(LastError());
  // The string Windows allocated is freed once it has been copied into the returned wstr.
  UniqueLocal owner(text);
  return FromW(text);
}

// A SID from its "S-1-..." form, freed with LocalFree.
Result<UniqueLocal> SidFrom(const wstr& text) {
  PSID sid = nullptr;
  if (!::ConvertStringSidToSidW(WArg(text).get(), &sid)) return Result<UniqueLocal>::Fail(LastError());
  return UniqueLocal(sid);
}

// A DACL built from the port's entries, in their order.
Result<std::vector<uint8_t>> BuildAcl(const std::vector<Ace>& entries) {
  using R = Result<std::vector<uint8_t>>;
  std::vector<UniqueLocal> sids;
  // The size starts with the ACL header and adds, per entry, the ACE without its SidStart
  // placeholder plus the SID's real length. For example, two entries with 16-byte SIDs need 8 + 2
  // × (12 + 16) = 64 bytes.
  DWORD size = sizeof(ACL);
  for (const auto& e : entries) {
    auto sid = SidFrom(e.sid);
    if (!sid) return R::Fail(sid.error());
    // Allowed and denied entries have the same layout: header, mask, then the SID.
    size += sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + ::GetLengthSid(sid->get());
    // The SIDs stay alive in sids, at the same index as their entries, until the ACEs are copied
    // into the buffer.
    sids.push_back(std::move(*sid));
  }
  // Rounds up to a DWORD multiple, as ACL sizes require; for example, 62 becomes 64.
  size = (size + 3) & ~DWORD(3);
  std::vector<uint8_t> buf(size);
  PACL acl = reinterpret_cast<PACL>(buf.data());
  // With no entries, the result is an empty ACL of the header alone, which grants no access; this
  // is unlike the null DACL that Set passes when daclPresent is false.
  if (!::InitializeAcl(acl, size, ACL_REVISION)) return R::Fail(LastError());
  for (size_t i = 0; i < entries.size(); ++i) {
    const Ace& e = entries[i];
    BOOL ok = e.allow ? ::AddAccessAllowedAceEx(acl, ACL_REVISION, e.flags, e.mask, sids[i].get())
                      : ::AddAccessDeniedAceEx(acl, ACL_REVISION, e.flags, e.mask, sids[i].get());
    if (!ok) return R::Fail(LastError());
  }
  return buf;
}

}  // namespace

Result<SecurityInfo> Win32Security::Get(const SecObject& object) {
  using R = Result<SecurityInfo>;
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  const SECURITY_INFORMATION what = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  DWORD st;
  if (object.kind == SecObjectKind::Process) {
    st = ::GetSecurityInfo(ToHandle(object.process), SE_KERNEL_OBJECT, what, &owner, nullptr, &dacl, nullptr, &sd);
  } else if (ByKeyHandle(object)) {
    // READ_CONTROL is enough to read the owner and DACL.
    auto key = OpenNamedKey(object.name, READ_CONTROL);
    if (!key) return R::Fail(key.error());
    st = ::GetSecurityInfo(key->get(), SE_REGISTRY_KEY, what, &owner, nullptr, &dacl, nullptr, &sd);
  } else {
    st = ::GetNamedSecurityInfoW(NameArg(object).get(), NamedType(object), what, &owner, nullptr, &dacl, nullptr, &sd);
  }
  if (st != ERROR_SUCCESS) return R::Fail(st);
  if (!sd) return R::Fail(ERROR_INVALID_SECURITY_DESCR);  // success without a descriptor
  // Owner and dacl point inside sd, so they stay valid only while sdOwner is alive.
  UniqueLocal sdOwner(sd);

  SecurityInfo info;
  if (owner) {
    auto text = SidText(owner);
    if (!text) return R::Fail(text.error());
    info.owner = *text;
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  // If the control bits cannot be read, daclProtected keeps its default.
  if (::GetSecurityDescriptorControl(sd, &control, &revision)) info.daclProtected = (control & SE_DACL_PROTECTED) != 0;
  // A null DACL is reported as daclPresent false, not as an empty list.
  info.daclPresent = dacl != nullptr;
  if (dacl) {
    ACL_SIZE_INFORMATION sizes{};
    if (!::GetAclInformation(dacl, &sizes, sizeof sizes, AclSizeInformation)) return R::Fail(LastError());
    for (DWORD i = 0; i < sizes.AceCount; ++i) {
      void* raw = nullptr;
      if (!::GetAce(dacl, i, &raw)) return R::Fail(LastError());
      auto* header = static_cast<ACE_HEADER*>(raw);
      // Object and callback entries have another layout; the port carries the plain kinds.
      if (header->AceType != ACCESS_ALLOWED_ACE_TYPE && header->AceType != ACCESS_DENIED_ACE_TYPE) continue;
      // Denied entries are read through the allowed layout too, since both share header, mask and
      // SID.
      auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(raw);
      auto sid = SidText(&ace->SidStart);
      if (!sid) return R::Fail(sid.error());
      info.dacl.push_back(Ace{header->AceType == ACCESS_ALLOWED_ACE_TYPE, ace->Mask, header->AceFlags, *sid});
    }
  }
  return info;
}

Status Win32Security::Set(const SecObject& object, uint32_t parts, const SecurityInfo& info) {
  SECURITY_INFORMATION what = 0;
  UniqueLocal ownerSid;
  if (parts & secpart::kOwner) {
    auto sid = SidFrom(info.owner);
    if (!sid) return sid.error();
    ownerSid = std::move(*sid);
    what |= OWNER_SECURITY_INFORMATION;
  }
  std::vector<uint8_t> aclBytes;
  PACL dacl = nullptr;  // stays NULL for "no DACL": everyone has every access
  if (parts & secpart::kDacl) {
    what |= DACL_SECURITY_INFORMATION;
    // Exactly one of the protected or unprotected flags is always sent with the DACL, so
    // inheritance is set explicitly on every write.
    what |= info.daclProtected ? PROTECTED_DACL_SECURITY_INFORMATION : UNPROTECTED_DACL_SECURITY_INFORMATION;
    if (info.daclPresent) {
      auto built = BuildAcl(info.dacl);
      if (!built) return built.error();
      aclBytes = std::move(*built);
      dacl = reinterpret_cast<PACL>(aclBytes.data());
    }
  }
  // Owner stays null when kOwner is not requested; it is ignored then, because the owner flag is
  // not set in what.
  PSID owner = ownerSid.get();
  if (object.kind == SecObjectKind::Process)
    return Status(::SetSecurityInfo(ToHandle(object.process), SE_KERNEL_OBJECT, what, owner, nullptr, dacl, nullptr));
  if (ByKeyHandle(object)) {
    // The key is opened with only the write rights for the parts being changed.
    auto key = OpenNamedKey(object.name, ((parts & secpart::kDacl) ? WRITE_DAC : 0) |
                                             ((parts & secpart::kOwner) ? WRITE_OWNER : 0));
    if (!key) return key.error();
    return Status(::SetSecurityInfo(key->get(), SE_REGISTRY_KEY, what, owner, nullptr, dacl, nullptr));
  }
  WArg name = NameArg(object);
  // mut() gives the non-const pointer that SetNamedSecurityInfoW's signature takes.
  return Status(::SetNamedSecurityInfoW(name.mut(), NamedType(object), what, owner, nullptr, dacl, nullptr));
}

// Here rather than in win32_files.cpp: the descriptor is built from the same
// SIDs and ACL as SetNamedSecurityInfoW's.
Status Win32Files::CreateSecuredDirectory(wview path, const SecurityInfo& security) {
  SECURITY_DESCRIPTOR sd;
  // The descriptor is absolute and lives on the stack, so it only needs to outlast
  // CreateDirectoryW.
  if (!::InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION)) return LastError();
  UniqueLocal ownerSid;
  // An empty owner string leaves the owner unset, so the new directory gets its default owner.
  if (!security.owner.empty()) {
    auto sid = SidFrom(security.owner);
    if (!sid) return sid.error();
    ownerSid = std::move(*sid);
    if (!::SetSecurityDescriptorOwner(&sd, ownerSid.get(), FALSE)) return LastError();
  }
  std::vector<uint8_t> aclBytes;
  PACL dacl = nullptr;
  if (security.daclPresent) {
    auto built = BuildAcl(security.dacl);
    if (!built) return built.error();
    aclBytes = std::move(*built);
    dacl = reinterpret_cast<PACL>(aclBytes.data());
  }
  // The DACL is always marked present. When daclPresent is false, dacl is null, so the directory
  // gets a null DACL, just as Set would produce.
  if (!::SetSecurityDescriptorDacl(&sd, TRUE, dacl, FALSE)) return LastError();
  if (security.daclProtected && !::SetSecurityDescriptorControl(&sd, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
    return LastError();
  SECURITY_ATTRIBUTES sa{};
  sa.nLength = sizeof sa;
  sa.lpSecurityDescriptor = &sd;
  sa.bInheritHandle = FALSE;
  if (!::CreateDirectoryW(PathArg(path).get(), &sa)) return LastError();
  return {};
}

Result<wstr> Win32Security::LookupAccountSid(wview accountName) {
  WArg name(accountName);
  // SECURITY_MAX_SID_SIZE already fits any SID, so usually only the domain buffer has to grow.
  std::vector<uint8_t> sid(SECURITY_MAX_SID_SIZE);
  std::vector<wchar_t> domain(256);
  for (int tries = 0; tries < 4; ++tries) {
    DWORD sidSize = DWORD(sid.size()), domainSize = DWORD(domain.size());
    SID_NAME_USE use;
    if (::LookupAccountNameW(nullptr, name.get(), sid.data(), &sidSize, domain.data(), &domainSize, &use))
      return SidText(sid.data());
    DWORD e = ::GetLastError();
    if (e != ERROR_INSUFFICIENT_BUFFER) return Result<wstr>::Fail(e ? e : ERROR_GEN_FAILURE);
    // Grows each buffer to at least the size Windows reported; the domain buffer at least doubles.
    sid.resize(std::max<size_t>(sidSize, sid.size()));
    domain.resize(std::max<size_t>(domainSize, domain.size() * 2));
  }
  // Gives up after four attempts that each ran out of buffer.
  return Result<wstr>::Fail(ERROR_INSUFFICIENT_BUFFER);
}

}  // namespace zorva::win32
