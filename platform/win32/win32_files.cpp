#include <algorithm>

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
  HANDLE h = ::FindFirstFileW(WArg(pattern).get(), &fd);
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
  DWORD a = ::GetFileAttributesW(WArg(path).get());
  if (a == INVALID_FILE_ATTRIBUTES) return Result<uint32_t>::Fail(LastError());
  return uint32_t(a);
}

Status Win32Files::SetAttributes(wview path, uint32_t attributes) {
  return Bool(::SetFileAttributesW(WArg(path).get(), attributes));
}

Status Win32Files::CreateDirectory(wview path) { return Bool(::CreateDirectoryW(WArg(path).get(), nullptr)); }

Status Win32Files::RemoveDirectory(wview path) { return Bool(::RemoveDirectoryW(WArg(path).get())); }

// Wine's DeleteFileW can report success for a file that Linux refused to remove:
// the core checks that the item is gone.
Status Win32Files::DeleteFile(wview path) { return Bool(::DeleteFileW(WArg(path).get())); }

Status Win32Files::MoveFileEx(wview from, wview to, uint32_t flags) {
  WArg target(to);
  return Bool(::MoveFileExW(WArg(from).get(), target.orNull(), flags));
}

Status Win32Files::CopyFile(wview from, wview to, bool failIfExists) {
  return Bool(::CopyFileW(WArg(from).get(), WArg(to).get(), failIfExists));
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
  UniqueHandle f(::CreateFileW(WArg(path).get(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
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
  UniqueHandle f(::CreateFileW(WArg(path).get(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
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
  HANDLE f = ::CreateFileW(WArg(path).get(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (f == INVALID_HANDLE_VALUE) return Result<RawHandle>::Fail(LastError());
  return ToRaw(f);
}

Result<RawHandle> Win32Files::CreateForWrite(wview path) {
  HANDLE f = ::CreateFileW(WArg(path).get(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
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

void Win32Files::CloseFile(RawHandle file) { ::CloseHandle(ToHandle(file)); }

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

Result<uint64_t> Win32Files::DiskSize(wview rootPath) {
  ULARGE_INTEGER total{};
  if (!::GetDiskFreeSpaceExW(WArg(rootPath).get(), nullptr, &total, nullptr)) return Result<uint64_t>::Fail(LastError());
  return uint64_t(total.QuadPart);
}

}  // namespace zorva::win32
