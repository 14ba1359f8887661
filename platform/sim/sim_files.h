// Simulated drives: case-insensitive, case-preserving names, attributes, sizes,
// times from the machine's clock, alternate data streams, links, owners and
// DACLs with an access check, locks and pending operations.
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "base/wildcard.h"
#include "platform/files_port.h"
#include "platform/security_port.h"
#include "platform/sim/fault_plan.h"
#include "platform/system_port.h"

namespace zorva::sim {

// The Windows calls take NUL-terminated strings: a name holding U+0000 reaches
// them cut at its first one. The simulation cuts names the same way.
inline wview CutAtNul(wview name) { return name.substr(0, name.find(u'\0')); }

namespace reparse {
inline constexpr uint32_t kMountPoint = 0xA0000003;  // a junction
inline constexpr uint32_t kSymlink = 0xA000000C;
}  // namespace reparse

// File rights the simulation checks.
namespace fileright {
inline constexpr uint32_t kReadData = 0x0001;
inline constexpr uint32_t kWriteData = 0x0002;
inline constexpr uint32_t kAppendData = 0x0004;
inline constexpr uint32_t kDeleteChild = 0x0040;
inline constexpr uint32_t kDelete = 0x00010000;
inline constexpr uint32_t kAllAccess = 0x001F01FF;
}  // namespace fileright

struct FileNode {
  wstr name;
  wstr shortName;  // 8.3 alias, empty when none: found by path lookups, reported as the alternate name
  bool isDir = false;
  uint32_t attributes = fattr::kArchive;
  std::vector<uint8_t> data;
  FileTime creationTime = 0, lastAccessTime = 0, lastWriteTime = 0;
  // Non-zero: a junction or symbolic link. A path that passes through it goes
  // on at linkTarget; the link itself has no children of its own, and
  // deleting, moving or removing it acts on the link alone, as on Windows.
  uint32_t reparseTag = 0;
  wstr linkTarget;
  bool locked = false;      // open elsewhere: delete and move answer a sharing violation
  // Owner, DACL and protected flag; nothing stands for what an administrator's
  // new item gets (DefaultFileSecurity). Deleting or moving an item needs
  // DELETE on it or FILE_DELETE_CHILD on its folder; reading needs
  // FILE_READ_DATA, writing FILE_WRITE_DATA.
  std::optional<SecurityInfo> security;
  // While SimFiles::trackFlushes: the bytes the disk holds under data written
  // and not yet flushed (nothing: data is on the disk).
  std::optional<std::vector<uint8_t>> onDisk;
  std::map<wstr, std::vector<uint8_t>> streams;  // by upper-cased stream name
  std::map<wstr, std::unique_ptr<FileNode>> children;  // by upper-cased name
};

// Administrators and SYSTEM full, Users read and execute, all inherited below.
SecurityInfo DefaultFileSecurity();
// A new item (made, written, copied; not moved: a rename keeps its list) in a
// folder with a list of its own gets the entries that folder passes on, as
// Windows does; under a folder with the default it keeps the default.
void InheritSecurity(const FileNode& parent, FileNode& n);

// The simulation's UTC calendar: a file time from a date and time (taken as
// UTC), and back; nothing for a file time past the year 30827, where
// FileTimeToSystemTime refuses too.
FileTime FileTimeOf(const LocalTime& utc);
std::optional<LocalTime> CalendarOf(FileTime t);

struct PendingOp {
  wstr from, to;  // `to` empty: delete at boot
};

class SimFiles : public FilesPort {
 public:
  explicit SimFiles(FaultPlan& faults) : faults_(faults) {}

  // The machine's clock, as a UTC file time: it stamps what is written. Without
  // one, times stay 0.
  std::function<FileTime()> clock;
  // Wine's quirk: DeleteFileW and SHFileOperationW answer success for a
  // delete or move that was refused (the item stays where it was).
  bool refusalsAnswerSuccess = false;
  // Wine 8's way with links (Unix symbolic links in a drive): a listing shows
  // a link to a folder as a folder with FILE_ATTRIBUTE_REPARSE_POINT and tag
  // 0, a link to a file as that file, a link that leads nowhere not at all;
  // every call by name (attributes, rename, delete, remove, shell, security)
  // and every handle, FILE_FLAG_OPEN_REPARSE_POINT or not, reaches what the
  // link leads to. Without it links behave as on Windows.
  bool linksFollowed = false;
  // A disk with a write cache: file data written (WriteFile, WriteChunk) is
  // on the disk only after a flush of a handle on it, and LoseUnflushed drops
  // what is not. Names (made, renamed, deleted items) are always on the disk,
  // as a journalling file system keeps them.
  bool trackFlushes = false;
  // Runs when a handle from OpenToMove is closed, with the path it was
  // opened by: a test's way to change a file the moment it is let go.
  std::function<void(const wstr& path)> onHeldClosed;
  // A power cut: every file's data goes back to what the disk holds.
  void LoseUnflushed();

  // Test set-up.
  void AddDrive(char16_t letter, bool readOnly = false);
  void RemoveDrive(char16_t letter);
  // A network share, reached as "\\\\server\\share\\..." (no letter).
  void AddShare(wview unc);
  // A drive whose medium is out answers ERROR_NOT_READY to a search and a size query.
  void SetMediaPresent(char16_t letter, bool present);
  // A drive whose file system keeps no access lists (FAT, exFAT): its volume
  // flags lack FILE_PERSISTENT_ACLS and a descriptor given at creation is dropped.
  void SetKeepsAcls(char16_t letter, bool keeps);
  bool MakeDirs(wview path);  // creates all missing folders
  // writeTime 0: now, by the clock.
  bool PutFile(wview path, std::vector<uint8_t> data, FileTime writeTime = 0);
  bool PutFile(wview path, std::string_view text) {
    return PutFile(path, std::vector<uint8_t>(text.begin(), text.end()));
  }
  // A directory link at linkPath (its folder must exist) that leads to target.
  bool MakeLink(wview linkPath, wview target, uint32_t tag = reparse::kMountPoint);
  // A symbolic link to a file at linkPath.
  bool MakeFileLink(wview linkPath, wview target);
  // Gives an existing item an 8.3 alias (such as PROGRA~1) under which lookups,
  // searches and shell names reach it too; moves and deletes name items by
  // their long names.
  bool SetShortName(wview path, wview shortName);
  FileNode* Find(wview path);  // the item itself (a link, not its target); nullptr when missing
  bool Exists(wview path) { return Find(path) != nullptr; }
  std::vector<uint8_t> Bytes(wview path);
  void SetLocked(wview path, bool locked);
  const std::vector<PendingOp>& Pending() const { return pending_; }
  // Applies the pending operations, as Windows does at boot: nothing is open
  // any more and no DACL stands in the way; a folder is removed only when empty.
  void ApplyPending();
  size_t OpenFindHandles() const { return finds_.size(); }
  // The security of an item, made from the default on first use; nullptr
  // when the item is missing. The security port reads and writes it here;
  // like SetNamedSecurityInfoW it follows a link to what it leads to.
  SecurityInfo* SecurityOf(wview path);

  // The recycle bins, as their total size: the shell's query answers it
  // (binQueryAnswer other than S_OK: that failure), emptying sets it to 0.
  // shell32Loads / binEmptyExported: Shell32.dll and its SHEmptyRecycleBinA.
  uint64_t recycleBinBytes = 0;
  int32_t binQueryAnswer = 0;
  bool shell32Loads = true;
  bool binEmptyExported = true;
  std::vector<uint32_t> binEmptyCalls;  // the flags of each emptying

  // FilesPort.
  Result<RawHandle> FindFirst(wview pattern, FindData& out) override;
  Status FindNext(RawHandle h, FindData& out) override;
  void FindClose(RawHandle h) override;
  Result<uint32_t> GetAttributes(wview path) override;
  Result<ItemInfo> InspectItem(wview path, bool follow) override;
  Result<wstr> FinalPath(wview path, bool follow) override;
  Status SetAttributes(wview path, uint32_t attributes) override;
  Status CreateDirectory(wview path) override;
  Status CreateSecuredDirectory(wview path, const SecurityInfo& security) override;
  Status RemoveDirectory(wview path) override;
  Status DeleteFile(wview path) override;
  Status MoveFileEx(wview from, wview to, uint32_t flags) override;
  Status CopyFile(wview from, wview to, bool failIfExists) override;
  ShellOpResult ShellOperation(const ShellOp& op) override;
  Result<std::vector<uint8_t>> ReadFile(wview path) override;
  Status WriteFile(wview path, const std::vector<uint8_t>& bytes) override;
  Result<RawHandle> OpenForRead(wview path) override;
  Result<RawHandle> CreateForWrite(wview path) override;
  Result<RawHandle> OpenForAppend(wview path) override;
  Result<uint32_t> ReadChunk(RawHandle file, uint8_t* buffer, uint32_t size) override;
  Status WriteChunk(RawHandle file, const uint8_t* data, uint32_t size) override;
  Status FlushFile(RawHandle file) override;
  void CloseFile(RawHandle file) override;
  Result<RawHandle> OpenToMove(wview path) override;
  Result<ItemInfo> HeldInfo(RawHandle file) override;
  Status RenameHeld(RawHandle file, wview to, bool replace) override;
  size_t OpenFileHandles() const { return opened_.size(); }
  Result<wstr> ShellTypeName(wview path) override;
  Result<wstr> ShellDisplayName(wview path) override;
  Result<uint64_t> DiskSize(wview rootPath) override;
  Result<uint32_t> VolumeFlags(wview rootPath) override;
  Result<uint64_t> RecycleBinSize() override;
  Result<int32_t> EmptyRecycleBin(uint32_t flags) override;

 private:
  struct Drive {
    bool readOnly = false;
    bool mediaPresent = true;
    bool keepsAcls = true;
    uint64_t totalBytes = 64ull << 30;
    std::unique_ptr<FileNode> root;
  };
  struct Parsed {
    Drive* drive = nullptr;
    std::vector<wstr> parts;
    wstr stream;  // after a ':' in the last part
    wstr root;    // "C:" or "\\\\server\\share", as paths built from it begin
    bool ok = false;
  };
  Parsed Parse(wview path);
  // The node `depth` components down. Links on the way are followed; the last
  // one only with followLast (a folder entered, a file's content read).
  FileNode* Walk(const Parsed& p, size_t depth, bool followLast = false, int hops = 0);
  FileNode* Parent(const Parsed& p) { return p.parts.empty() ? nullptr : Walk(p, p.parts.size() - 1, true); }
  Status MakeFolder(wview path, const SecurityInfo* security);
  FileNode* Target(wview path);  // the item, or a link's target
  FileNode* FollowLink(FileNode* n, int hops);
  // The path with every link on the way replaced by what it leads to (the
  // last component only with followLast), names as stored.
  wstr Resolved(wview path, bool followLast, int hops = 0);
  // The path a call by name acts on: under linksFollowed, what it leads to.
  wstr Reached(wview path) { return linksFollowed ? Resolved(path, true) : wstr(path); }
  // A listing's or attribute query's view of an item.
  std::optional<FindData> Listed(const FileNode& n, const wstr& nameOverride = {});
  FileTime Now() const { return clock ? clock() : 0; }
  static bool HasLockedItem(const FileNode& n);
  // 0, or kAccessDenied when the item may not be deleted: neither DELETE on
  // it nor FILE_DELETE_CHILD on its folder. Trees check every item in them.
  uint32_t DeleteRefused(const FileNode& parent, const FileNode& n, bool tree) const;
  uint32_t Refused(const FileNode& n, uint32_t right) const;
  uint32_t Move(wview from, wview to, bool replace, bool copyAllowed);
  uint32_t Copy(const FileNode& src, FileNode& dstParent, const wstr& name);
  uint32_t DeleteTree(wview path);
  Status DeleteOne(wview path);
  bool booting_ = false;  // pending operations at boot: no access checks

  FaultPlan& faults_;
  std::map<char16_t, Drive> drives_;
  std::map<wstr, char16_t> shares_;     // upper-cased "\\\\server\\share" -> its key in drives_
  std::map<char16_t, wstr> shareNames_;  // and back, as added
  std::map<RawHandle, std::pair<std::vector<FindData>, size_t>> finds_;
  RawHandle nextFind_ = 0x1000;
  std::vector<PendingOp> pending_;
  // Files open for chunked reading or writing: the path and the position.
  // The simulation does not hold an open file against deletion as Windows
  // does; a chunk call on a file that went away answers kInvalidHandle.
  struct OpenFile {
    wstr path;
    size_t position = 0;
    bool write = false;
    bool append = false;      // by OpenForAppend: every write lands at the end
    bool held = false;        // by OpenToMove: renamed through the handle
    bool linkItself = false;  // held on a link as itself (Windows): reads nothing
  };
  std::map<RawHandle, OpenFile> opened_;
  RawHandle nextFile_ = 0x2000;
};

// Windows' wildcard rules for a single name (base/wildcard.h).
using zorva::WildcardMatch;

}  // namespace zorva::sim
