#include <algorithm>
#include <cstddef>
#include <cstring>

#include "platform/win32/win32_ports.h"
#include "platform/win32/win_common.h"

namespace zorva::win32 {
namespace {

FileTime ToFileTime(const FILETIME& t) { return (uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime; }

void Convert(const WIN32_FIND_DATAW& fd, FindData& out) {
  out.attributes = fd.dwFileAttributes;
  out.size = (uint64_t(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow;
  out.creationTime = ToFileTime(fd.ftCreationTime);
  out.lastAccessTime = ToFileTime(fd.ftLastAccessTime);
  out.lastWriteTime = ToFileTime(fd.ftLastWriteTime);
  // dwReserved0 holds the reparse tag only when the item is a reparse point.
  out.reparseTag = (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? fd.dwReserved0 : 0;
  out.name = FromW(fd.cFileName);
  out.alternateName = FromW(fd.cAlternateFileName);
}

Status Bool(BOOL ok) { return ok ? Status() : Status(LastError()); }

// SHFileOperationW takes lists of paths, each ended by NUL, the list by a second NUL.
wstr DoubleNulList(const std::vector<wstr>& paths) {
  wstr list;
  for (const auto& p : paths) {
    list += p;
    list += u'\0';
  }
  list += u'\0';
  return list;
}

}  // namespace

Result<RawHandle> Win32Files::FindFirst(wview pattern, FindData& out) {
  WIN32_FIND_DATAW fd{};
  HANDLE h = ::FindFirstFileW(PathArg(pattern).get(), &fd);
  if (h == INVALID_HANDLE_VALUE) return Result<RawHandle>::Fail(LastError());
  Convert(fd, out);
  return ToRaw(h);
}

Status Win32Files::FindNext(RawHandle h, FindData& out) {
  WIN32_FIND_DATAW fd{};
  if (!::FindNextFileW(ToHandle(h), &fd)) return LastError();
  Convert(fd, out);
  return {};
}

void Win32Files::FindClose(RawHandle h) { ::FindClose(ToHandle(h)); }

Result<uint32_t> Win32Files::GetAttributes(wview path) {
  DWORD a = ::GetFileAttributesW(PathArg(path).get());
  if (a == INVALID_FILE_ATTRIBUTES) return Result<uint32_t>::Fail(LastError());
  return uint32_t(a);
}

namespace {

// Vista and later; looked up so that the program still starts on XP, where
// no file symbolic links exist and the attributes tell links apart.
using GetFinalPathNameByHandleWFn = DWORD(WINAPI*)(HANDLE, LPWSTR, DWORD, DWORD);
using GetFileInformationByHandleExFn = BOOL(WINAPI*)(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD);

// A path as the core writes it: "\\?\C:\x" becomes "C:\x", "\\?\UNC\s\x"
// becomes "\\s\x"; other forms (Wine's "\\?\unix\..." for a place outside
// every drive) stay as they are.
wstr PlainPath(wstr p) {
  if (p.rfind(u"\\\\?\\UNC\\", 0) == 0) return u"\\\\" + p.substr(8);
  if (p.size() >= 6 && p.rfind(u"\\\\?\\", 0) == 0 && p[5] == u':') return p.substr(4);
  return p;
}

// The head of REPARSE_DATA_BUFFER (a driver kit structure) for the two link
// kinds: symbolic links carry a flags word before their path buffer.
struct ReparseHead {
  DWORD tag;
  WORD dataLength;
  WORD reserved;
  WORD substituteOffset, substituteLength, printOffset, printLength;
};

// What a junction or symbolic link records as its target: the print name,
// else the substitute name without its "\??\"; empty for other tags.
wstr LinkTargetOf(const BYTE* buf, DWORD size) {
  if (size < sizeof(ReparseHead)) return {};
  ReparseHead h;
  memcpy(&h, buf, sizeof h);
  size_t pathStart = sizeof(ReparseHead);
  if (h.tag == IO_REPARSE_TAG_SYMLINK)
    pathStart += sizeof(ULONG);
  else if (h.tag != IO_REPARSE_TAG_MOUNT_POINT)
    return {};
  auto name = [&](WORD offset, WORD length) -> wstr {
    if (pathStart + offset + length > size) return {};
    wstr s(length / 2, u'\0');
    memcpy(s.data(), buf + pathStart + offset, length);
    return s;
  };
  wstr target = name(h.printOffset, h.printLength);
  if (target.empty()) target = name(h.substituteOffset, h.substituteLength);
  if (target.rfind(u"\\??\\", 0) == 0) target = PlainPath(u"\\\\?\\" + target.substr(4));
  return target;
}

// A handle for looking at an item: attributes only, every sharing mode, a
// folder too, the link itself unless `follow`.
UniqueHandle OpenToLook(wview path, bool follow) {
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  return UniqueHandle(::CreateFileW(PathArg(path).get(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    flags, nullptr));
}

// GetFinalPathNameByHandleW in the core's form; empty where it is missing or fails.
wstr FinalPathOfHandle(HANDLE h) {
  static const auto finalPathOf =
      ProcFrom<GetFinalPathNameByHandleWFn>(::GetModuleHandleW(L"kernel32.dll"), "GetFinalPathNameByHandleW");
  if (!finalPathOf) return {};
  std::vector<wchar_t> buf(MAX_PATH + 1);
  DWORD n = finalPathOf(h, buf.data(), DWORD(buf.size()), 0 /* FILE_NAME_NORMALIZED | VOLUME_NAME_DOS */);
  if (n >= buf.size()) {
    buf.resize(n + 1);
    n = finalPathOf(h, buf.data(), DWORD(buf.size()), 0);
  }
  return n > 0 && n < buf.size() ? PlainPath(FromW(buf.data(), n)) : wstr();
}

}  // namespace

Result<wstr> Win32Files::FinalPath(wview path, bool follow) {
  UniqueHandle h = OpenToLook(path, follow);
  if (!h.valid()) return Result<wstr>::Fail(LastError());
  return FinalPathOfHandle(h.get());
}

Result<ItemInfo> Win32Files::InspectItem(wview path, bool follow) {
  using R = Result<ItemInfo>;
  UniqueHandle h = OpenToLook(path, follow);
  if (!h.valid()) return R::Fail(LastError());
  ItemInfo info;
  // The attributes alone: under Wine GetFileInformationByHandle costs four
  // times as much (it gathers the volume's facts too), on every file a search
  // examines.
  static const auto infoEx = ProcFrom<GetFileInformationByHandleExFn>(::GetModuleHandleW(L"kernel32.dll"),
                                                                     "GetFileInformationByHandleEx");
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (infoEx && infoEx(h.get(), FileAttributeTagInfo, &tag, sizeof tag)) {
    info.attributes = tag.FileAttributes;
  } else {
    BY_HANDLE_FILE_INFORMATION bi{};
    if (!::GetFileInformationByHandle(h.get(), &bi)) return R::Fail(LastError());
    info.attributes = bi.dwFileAttributes;
  }
  info.finalPath = FinalPathOfHandle(h.get());
  if (info.attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    std::vector<BYTE> data(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
    DWORD got = 0;
    if (::DeviceIoControl(h.get(), FSCTL_GET_REPARSE_POINT, nullptr, 0, data.data(), DWORD(data.size()), &got,
                          nullptr) &&
        got >= sizeof(DWORD)) {
      memcpy(&info.reparseTag, data.data(), sizeof(DWORD));
      info.linkTarget = LinkTargetOf(data.data(), got);
    }
  }
  return info;
}

Status Win32Files::SetAttributes(wview path, uint32_t attributes) {
  return Bool(::SetFileAttributesW(PathArg(path).get(), attributes));
}

Status Win32Files::CreateDirectory(wview path) { return Bool(::CreateDirectoryW(PathArg(path).get(), nullptr)); }

Status Win32Files::RemoveDirectory(wview path) { return Bool(::RemoveDirectoryW(PathArg(path).get())); }

// Wine's DeleteFileW can report success for a file that Linux refused to remove:
// the core checks that the item is gone.
Status Win32Files::DeleteFile(wview path) { return Bool(::DeleteFileW(PathArg(path).get())); }

Status Win32Files::MoveFileEx(wview from, wview to, uint32_t flags) {
  PathArg target(to);
  return Bool(::MoveFileExW(PathArg(from).get(), target.orNull(), flags));
}

Status Win32Files::CopyFile(wview from, wview to, bool failIfExists) {
  return Bool(::CopyFileW(PathArg(from).get(), PathArg(to).get(), failIfExists));
}

// Wine's SHFileOperationW answers 0 for some moves and deletes that failed: the
// core judges the operation by whether the source is gone as well.
ShellOpResult Win32Files::ShellOperation(const ShellOp& op) {
  wstr from = DoubleNulList(op.from);
  wstr to;
  if (!op.to.empty()) to = DoubleNulList({op.to});
  SHFILEOPSTRUCTW s{};
  s.hwnd = nullptr;
  s.wFunc = UINT(op.func);
  s.pFrom = reinterpret_cast<const wchar_t*>(from.c_str());
  s.pTo = to.empty() ? nullptr : reinterpret_cast<const wchar_t*>(to.c_str());
  s.fFlags = op.flags;
  ShellOpResult r;
  r.code = ::SHFileOperationW(&s);
  r.aborted = s.fAnyOperationsAborted != FALSE;
  return r;
}

Result<std::vector<uint8_t>> Win32Files::ReadFile(wview path) {
  using R = Result<std::vector<uint8_t>>;
  UniqueHandle f(::CreateFileW(PathArg(path).get(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!f.valid()) return R::Fail(LastError());
  std::vector<uint8_t> bytes;
  LARGE_INTEGER size{};
  if (::GetFileSizeEx(f.get(), &size) && size.QuadPart > 0) bytes.reserve(size_t(size.QuadPart));
  // Read to the end rather than trusting the size: the file may grow meanwhile.
  uint8_t chunk[64 * 1024];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(f.get(), chunk, sizeof chunk, &got, nullptr)) return R::Fail(LastError());
    if (got == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
  return bytes;
}

Status Win32Files::WriteFile(wview path, const std::vector<uint8_t>& bytes) {
  UniqueHandle f(::CreateFileW(PathArg(path).get(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!f.valid()) return LastError();
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD part = DWORD(std::min<size_t>(bytes.size() - done, 1u << 20));
    DWORD wrote = 0;
    if (!::WriteFile(f.get(), bytes.data() + done, part, &wrote, nullptr)) return LastError();
    done += wrote;
  }
  return {};
}

Result<RawHandle> Win32Files::OpenForRead(wview path) {
  HANDLE f = ::CreateFileW(PathArg(path).get(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (f == INVALID_HANDLE_VALUE) return Result<RawHandle>::Fail(LastError());
  return ToRaw(f);
}

Result<RawHandle> Win32Files::CreateForWrite(wview path) {
  HANDLE f = ::CreateFileW(PathArg(path).get(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return Result<RawHandle>::Fail(LastError());
  return ToRaw(f);
}

Result<RawHandle> Win32Files::OpenForAppend(wview path) {
  // FILE_APPEND_DATA without FILE_WRITE_DATA: the system places each write at
  // the end, whatever the file pointer says.
  HANDLE f = ::CreateFileW(PathArg(path).get(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return Result<RawHandle>::Fail(LastError());
  return ToRaw(f);
}

Result<uint32_t> Win32Files::ReadChunk(RawHandle file, uint8_t* buffer, uint32_t size) {
  DWORD got = 0;
  if (!::ReadFile(ToHandle(file), buffer, size, &got, nullptr)) return Result<uint32_t>::Fail(LastError());
  return uint32_t(got);
}

Status Win32Files::WriteChunk(RawHandle file, const uint8_t* data, uint32_t size) {
  while (size > 0) {
    DWORD wrote = 0;
    if (!::WriteFile(ToHandle(file), data, size, &wrote, nullptr)) return LastError();
    if (wrote == 0) return ERROR_WRITE_FAULT;
    data += wrote;
    size -= wrote;
  }
  return {};
}

Status Win32Files::FlushFile(RawHandle file) {
  if (!::FlushFileBuffers(ToHandle(file))) return LastError();
  return {};
}

void Win32Files::CloseFile(RawHandle file) { ::CloseHandle(ToHandle(file)); }

Result<RawHandle> Win32Files::OpenToMove(wview path) {
  HANDLE f = ::CreateFileW(PathArg(path).get(), GENERIC_READ | DELETE | FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (f == INVALID_HANDLE_VALUE) return Result<RawHandle>::Fail(LastError());
  return ToRaw(f);
}

Result<ItemInfo> Win32Files::HeldInfo(RawHandle file) {
  static const auto infoEx = ProcFrom<GetFileInformationByHandleExFn>(::GetModuleHandleW(L"kernel32.dll"),
                                                                     "GetFileInformationByHandleEx");
  ItemInfo info;
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (infoEx && infoEx(ToHandle(file), FileAttributeTagInfo, &tag, sizeof tag)) {
    info.attributes = tag.FileAttributes;
    info.reparseTag = tag.ReparseTag;
  } else {
    BY_HANDLE_FILE_INFORMATION bi{};
    if (!::GetFileInformationByHandle(ToHandle(file), &bi)) return Result<ItemInfo>::Fail(LastError());
    info.attributes = bi.dwFileAttributes;
  }
  info.finalPath = FinalPathOfHandle(ToHandle(file));
  return info;
}

namespace {

// FILE_RENAME_INFORMATION of the driver kit, for NtSetInformationFile.
struct RenameInformation {
  BOOLEAN replaceIfExists;
  HANDLE rootDirectory;
  ULONG fileNameLength;  // in bytes
  WCHAR fileName[1];
};
struct IoStatusBlock {
  union {
    LONG status;
    PVOID pointer;
  };
  ULONG_PTR information;
};
using NtSetInformationFileFn = LONG(WINAPI*)(HANDLE, IoStatusBlock*, PVOID, ULONG, ULONG);
using RtlNtStatusToDosErrorFn = ULONG(WINAPI*)(LONG);
constexpr ULONG kFileRenameInformation = 10;

// The NT form of a drive or UNC path: "\??\C:\x", "\??\UNC\server\share\x".
wstr NtPathOf(wview path) {
  if (path.rfind(u"\\\\?\\", 0) == 0) return u"\\??\\" + wstr(path.substr(4));
  if (path.rfind(u"\\\\", 0) == 0) return u"\\??\\UNC\\" + wstr(path.substr(2));
  return u"\\??\\" + wstr(path);
}

}  // namespace

// Through ntdll rather than SetFileInformationByHandle: the same call on XP,
// and a target path in the NT form that both Windows and Wine take as it is.
Status Win32Files::RenameHeld(RawHandle file, wview to, bool replace) {
  static const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  static const auto setInfo = ProcFrom<NtSetInformationFileFn>(ntdll, "NtSetInformationFile");
  static const auto toDos = ProcFrom<RtlNtStatusToDosErrorFn>(ntdll, "RtlNtStatusToDosError");
  if (!setInfo || !toDos) return ERROR_CALL_NOT_IMPLEMENTED;
  const wstr target = NtPathOf(to);
  const size_t bytes = target.size() * sizeof(WCHAR);
  std::vector<uint8_t> buffer(offsetof(RenameInformation, fileName) + bytes + sizeof(WCHAR));
  auto* info = reinterpret_cast<RenameInformation*>(buffer.data());
  info->replaceIfExists = replace ? TRUE : FALSE;
  info->rootDirectory = nullptr;
  info->fileNameLength = ULONG(bytes);
  memcpy(info->fileName, target.data(), bytes);
  IoStatusBlock io{};
  const LONG status = setInfo(ToHandle(file), &io, info, ULONG(buffer.size()), kFileRenameInformation);
  if (status >= 0) return {};
  return uint32_t(toDos(status));
}

namespace {

// SHGetFileInfoW answers 0 on failure and sets no error code of its own.
Result<wstr> ShellInfoText(wview path, UINT what) {
  SHFILEINFOW info{};
  if (!::SHGetFileInfoW(WArg(path).get(), 0, &info, sizeof info, what)) return Result<wstr>::Fail(ERROR_FILE_NOT_FOUND);
  return FromW(what == SHGFI_TYPENAME ? info.szTypeName : info.szDisplayName);
}

}  // namespace

Result<wstr> Win32Files::ShellTypeName(wview path) { return ShellInfoText(path, SHGFI_TYPENAME); }

Result<wstr> Win32Files::ShellDisplayName(wview path) { return ShellInfoText(path, SHGFI_DISPLAYNAME); }

Result<uint32_t> Win32Files::VolumeFlags(wview rootPath) {
  DWORD flags = 0;
  if (!::GetVolumeInformationW(WArg(rootPath).get(), nullptr, 0, nullptr, nullptr, &flags, nullptr, 0))
    return Result<uint32_t>::Fail(LastError());
  return uint32_t(flags);
}

Result<uint64_t> Win32Files::DiskSize(wview rootPath) {
  ULARGE_INTEGER total{};
  if (!::GetDiskFreeSpaceExW(WArg(rootPath).get(), nullptr, &total, nullptr)) return Result<uint64_t>::Fail(LastError());
  return uint64_t(total.QuadPart);
}

}  // namespace zorva::win32
