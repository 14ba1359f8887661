// Files and the shell, at the level of kernel32 and shell32 calls.
#pragma once
#include <cstdint>
#include <vector>

#include "base/handle.h"
#include "base/result.h"
#include "base/text.h"
#include "platform/security_port.h"

namespace zorva {

namespace fattr {
inline constexpr uint32_t kReadOnly = 0x1;
inline constexpr uint32_t kHidden = 0x2;
inline constexpr uint32_t kSystem = 0x4;
inline constexpr uint32_t kDirectory = 0x10;
inline constexpr uint32_t kArchive = 0x20;
inline constexpr uint32_t kNormal = 0x80;
inline constexpr uint32_t kReparsePoint = 0x400;
inline constexpr uint32_t kInvalid = 0xFFFFFFFF;
}  // namespace fattr

namespace movefile {
inline constexpr uint32_t kReplaceExisting = 0x1;
inline constexpr uint32_t kCopyAllowed = 0x2;
inline constexpr uint32_t kDelayUntilReboot = 0x4;
inline constexpr uint32_t kWriteThrough = 0x8;
}  // namespace movefile

namespace volflag {
inline constexpr uint32_t kPersistentAcls = 0x8;  // FILE_PERSISTENT_ACLS
}  // namespace volflag

// 100-ns intervals since 1601-01-01 UTC, as FILETIME holds them.
using FileTime = uint64_t;

struct FindData {
  uint32_t attributes = 0;
  uint64_t size = 0;
  FileTime creationTime = 0;
  FileTime lastAccessTime = 0;
  FileTime lastWriteTime = 0;
  uint32_t reparseTag = 0;  // valid when attributes has kReparsePoint
  wstr name;
  wstr alternateName;  // 8.3 name, may be empty
};

// SHFileOperationW, as the core uses it.
enum class ShellFunc : uint32_t { Move = 1, Copy = 2, Delete = 3, Rename = 4 };
namespace shellflag {
inline constexpr uint16_t kMultiDestFiles = 0x1;
inline constexpr uint16_t kSilent = 0x4;
inline constexpr uint16_t kRenameOnCollision = 0x8;
inline constexpr uint16_t kNoConfirmation = 0x10;
inline constexpr uint16_t kAllowUndo = 0x40;
inline constexpr uint16_t kFilesOnly = 0x80;
inline constexpr uint16_t kNoConfirmMkdir = 0x200;
inline constexpr uint16_t kNoErrorUi = 0x400;
}  // namespace shellflag
struct ShellOp {
  ShellFunc func = ShellFunc::Move;
  std::vector<wstr> from;  // each a path; the adapter builds the double-NUL list
  wstr to;
  uint16_t flags = 0;
};
// What a handle on an item shows (see FilesPort::InspectItem).
struct ItemInfo {
  uint32_t attributes = 0;  // of the object the handle reached
  uint32_t reparseTag = 0;  // when attributes has kReparsePoint and the tag could be read
  wstr finalPath;           // where the handle ended up; empty where the system cannot say
  wstr linkTarget;          // a link's own record of what it leads to; empty when none was read
};

struct ShellOpResult {
  int code = 0;  // SHFileOperationW's return value
  bool aborted = false;
};

class FilesPort {
 public:
  virtual ~FilesPort() = default;

  // FindFirstFileW: no match answers kFileNotFound; FindNext at the end kNoMoreFiles.
  virtual Result<RawHandle> FindFirst(wview pattern, FindData& out) = 0;
  virtual Status FindNext(RawHandle h, FindData& out) = 0;
  virtual void FindClose(RawHandle h) = 0;

  virtual Result<uint32_t> GetAttributes(wview path) = 0;
  // CreateFileW with FILE_READ_ATTRIBUTES, every sharing mode and
  // FILE_FLAG_BACKUP_SEMANTICS, plus FILE_FLAG_OPEN_REPARSE_POINT unless
  // `follow`; then GetFileInformationByHandleEx's FileAttributeTagInfo
  // (attributes; GetFileInformationByHandle before Vista),
  // GetFinalPathNameByHandleW (finalPath, a drive path without its "\\?\")
  // and, for a reparse point, FSCTL_GET_REPARSE_POINT (tag, linkTarget).
  // Windows opens a link itself when asked not to follow it; Wine 8 opens
  // what it leads to whatever is asked, so the answer tells which calls by
  // name reach the link: see move_delete.cpp. Fails as CreateFileW failed.
  virtual Result<ItemInfo> InspectItem(wview path, bool follow) = 0;
  // InspectItem's final path alone (CreateFileW, GetFinalPathNameByHandleW),
  // the cheap look at every file of a search; empty where the system cannot say.
  virtual Result<wstr> FinalPath(wview path, bool follow) = 0;
  virtual Status SetAttributes(wview path, uint32_t attributes) = 0;
  virtual Status CreateDirectory(wview path) = 0;
  // CreateDirectoryW with a SECURITY_ATTRIBUTES whose descriptor carries
  // `security`'s owner and DACL (protected when daclProtected): the folder
  // never exists, not even for a moment, with another list. Fails as
  // CreateDirectoryW failed (a taken name: kAlreadyExists, whatever it is).
  virtual Status CreateSecuredDirectory(wview path, const SecurityInfo& security) = 0;
  virtual Status RemoveDirectory(wview path) = 0;
  virtual Status DeleteFile(wview path) = 0;
  virtual Status MoveFileEx(wview from, wview to, uint32_t flags) = 0;  // `to` empty: delete
  virtual Status CopyFile(wview from, wview to, bool failIfExists) = 0;
  virtual ShellOpResult ShellOperation(const ShellOp& op) = 0;

  // Whole-file read and write (CreateFileW + ReadFile/WriteFile). Write replaces the file.
  virtual Result<std::vector<uint8_t>> ReadFile(wview path) = 0;
  virtual Status WriteFile(wview path, const std::vector<uint8_t>& bytes) = 0;

  // A file read or written in chunks, so that memory stays flat whatever its
  // size. OpenForRead: CreateFileW (GENERIC_READ, sharing read and write,
  // OPEN_EXISTING); a folder answers kAccessDenied. CreateForWrite: CreateFileW
  // (GENERIC_WRITE, CREATE_ALWAYS), replacing a file of that name. ReadChunk
  // answers 0 bytes at the end of the file; CloseFile is CloseHandle.
  virtual Result<RawHandle> OpenForRead(wview path) = 0;
  virtual Result<RawHandle> CreateForWrite(wview path) = 0;
  // An existing file opened to be added to and never rewritten: CreateFileW
  // (FILE_APPEND_DATA alone, sharing read, OPEN_EXISTING), so every WriteChunk
  // lands at its end and what stands before cannot be overwritten. A missing
  // file answers kFileNotFound, a folder kAccessDenied.
  virtual Result<RawHandle> OpenForAppend(wview path) = 0;
  virtual Result<uint32_t> ReadChunk(RawHandle file, uint8_t* buffer, uint32_t size) = 0;
  virtual Status WriteChunk(RawHandle file, const uint8_t* data, uint32_t size) = 0;
  // FlushFileBuffers: what was written through the handle is on the disk when
  // it answers, so a power cut after it cannot lose it. Needs a handle open
  // for writing or appending (CreateForWrite, OpenForAppend); any other
  // answers kAccessDenied, a closed one kInvalidHandle.
  virtual Status FlushFile(RawHandle file) = 0;
  virtual void CloseFile(RawHandle file) = 0;

  // A file held to be read and then renamed through the same handle, so that
  // what was read is what moves. CreateFileW with GENERIC_READ | DELETE,
  // sharing read and delete only (no writer can change the file while it is
  // held), OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT: on Windows a link is
  // opened as itself, under Wine as what it leads to, which HeldInfo's final
  // path then shows. A folder answers kAccessDenied. ReadChunk reads it,
  // CloseFile ends it.
  virtual Result<RawHandle> OpenToMove(wview path) = 0;
  // The attributes (FileAttributeTagInfo) and the final path of a held file;
  // finalPath empty where the system cannot say.
  virtual Result<ItemInfo> HeldInfo(RawHandle file) = 0;
  // Renames the held file to `to` (a full path) on its own volume:
  // NtSetInformationFile with FileRenameInformation. Without `replace` a
  // taken name answers kAlreadyExists; another volume answers kNotSameDevice.
  virtual Status RenameHeld(RawHandle file, wview to, bool replace) = 0;

  // SHGetFileInfoW with SHGFI_TYPENAME ("Application extension") and with
  // SHGFI_DISPLAYNAME (the name the shell shows). The shell answers 0 for an
  // item it cannot read, a missing path among them: that is a failure here.
  virtual Result<wstr> ShellTypeName(wview path) = 0;
  virtual Result<wstr> ShellDisplayName(wview path) = 0;
  // GetDiskFreeSpaceExW: the total size in bytes of the volume that holds
  // rootPath ("D:\\"); a drive without a medium answers ERROR_NOT_READY.
  virtual Result<uint64_t> DiskSize(wview rootPath) = 0;
  // GetVolumeInformationW on a root ("D:\\"): the file system flags
  // (volflag::kPersistentAcls: the file system keeps access lists; FAT and
  // exFAT do not). Fails as GetVolumeInformationW failed.
  virtual Result<uint32_t> VolumeFlags(wview rootPath) = 0;

  // SHQueryRecycleBinA with no root path (a query record of 20 bytes): the
  // size in bytes of every recycle bin. Fails with the HRESULT it answered.
  virtual Result<uint64_t> RecycleBinSize() = 0;
  // SHEmptyRecycleBinA of Shell32.dll, looked up at run time, with no root
  // path and `flags` (SHERB_*): the HRESULT it answered. Fails with
  // kModNotFound when Shell32.dll cannot be loaded, kProcNotFound when it
  // lacks the function.
  virtual Result<int32_t> EmptyRecycleBin(uint32_t flags) = 0;
};

using FindHandle = ScopedHandle<FilesPort, 0, &FilesPort::FindClose>;
using FileHandle = ScopedHandle<FilesPort, 0, &FilesPort::CloseFile>;

}  // namespace zorva
