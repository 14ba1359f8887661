// The files of a preview: reads reach the real machine, every change stays in
// memory. A path is answered by the nearest change at it or above it: an item
// removed, a file or folder made here, or an item that stands for a real one
// (moved, copied, its attributes or list changed); with none, by the real
// machine itself. A real item's bytes are never copied: the machine below
// does not change, so its path is all the view keeps.
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "platform/files_port.h"

namespace zorva::view {

struct ViewItem {
  enum class Kind { Gone, Real, File, Folder };
  Kind kind = Kind::Gone;
  wstr realPath;  // Real: where the item stands on the real machine
  std::shared_ptr<std::vector<uint8_t>> bytes;  // File
  FindData data;  // what a listing shows (Real: its name at once, the rest when first listed)
  mutable bool dataPending = false;  // Real: the rest still to be read from the real item
  std::optional<uint32_t> attributes;  // changed here (Real)
  std::optional<SecurityInfo> security;  // set here
};

// Where a path of the view stands.
struct ViewPlace {
  const ViewItem* item = nullptr;  // the change at the path itself, if any
  bool exists = false;
  bool real = false;      // answered by the real machine at realPath
  wstr realPath;
  uint32_t missing = 0;   // when it does not exist: kFileNotFound or kPathNotFound
};

struct ViewBootOp {
  wstr from, to;  // `to` empty: delete at boot
};

// Whether a list lets an administrator's elevated token have `mask`: the
// entries for its groups in order, a denial first, generic rights as all.
bool ListGrants(const SecurityInfo& list, uint32_t mask);

class ViewFiles : public FilesPort {
 public:
  explicit ViewFiles(FilesPort& real) : real_(real) {}
  ~ViewFiles() override;

  // The time the view's writes carry (a UTC file time); 0 without one.
  std::function<FileTime()> clock;
  // An item's list as the view's security port answers it.
  std::function<Result<SecurityInfo>(wview path)> listOf;

  ViewPlace Locate(wview path);
  // Keeps a list set through the view's security port; false when the item is missing.
  bool StoreSecurity(wview path, const SecurityInfo& info);
  const std::vector<ViewBootOp>& BootOps() const { return bootOps_; }
  // For test environments that put real objects in place mid-way: the view
  // forgets what it kept at and below `path`, and the real machine answers there.
  void Forget(wview path);
  std::vector<uint32_t> binEmptyCalls;
  // What the view keeps: for the tests of an unchanged machine and for memory.
  size_t Changes() const { return items_.size(); }
  size_t OpenHandles() const { return handles_.size(); }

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
  Result<wstr> ShellTypeName(wview path) override;
  Result<wstr> ShellDisplayName(wview path) override;
  Result<uint64_t> DiskSize(wview rootPath) override;
  Result<uint32_t> VolumeFlags(wview rootPath) override;
  Result<uint64_t> RecycleBinSize() override;
  Result<int32_t> EmptyRecycleBin(uint32_t flags) override;

 private:
  struct Handle {
    enum class Kind { RealFind, Find, RealFile, File, Held };
    explicit Handle(Kind k) : kind(k) {}
    Kind kind;
    RawHandle real = 0;                 // RealFind, RealFile, Held of a real item
    std::vector<FindData> found;        // Find
    size_t next = 0;                    // Find: next entry; File: read position
    std::shared_ptr<std::vector<uint8_t>> bytes;  // File
    bool writing = false;               // File: written, not read
    wstr path;                          // Held: where the item stands in the view
    uint32_t access = 0, share = 0;     // of a handle on an item of the view's own
  };
  // A listing's entry for an item of the view; nothing when it is missing.
  std::optional<FindData> Listed(wview path);
  // The view's listing of a folder (without "." and ".."), or nothing when
  // the real machine answers for it unchanged.
  std::optional<std::vector<FindData>> MergedListing(const wstr& folderKey, const ViewPlace& place,
                                                     uint32_t* error);
  bool HasChangesBelow(const wstr& key) const;
  bool IsFolder(const ViewPlace& place, uint32_t* attributes = nullptr);
  // The item at `path` made to stand for what is at `place`, with the
  // changes below it carried along; `keepSource`: a copy, not a move.
  void Transfer(const wstr& from, const wstr& to, const ViewPlace& place, bool keepSource);
  void SetItem(const wstr& path, ViewItem item);
  void RemoveBelow(const wstr& key);
  // Whether the real machine would let the item go: an open with delete
  // access, sharing what a rename needs.
  uint32_t CheckDeletable(const ViewPlace& place, wview path);
  // The view's own handles on a file it holds refuse an open they do not share.
  uint32_t SharingConflict(const ViewItem* item, uint32_t access, uint32_t share) const;
  // The same for every file of a folder's tree, as a rename of the folder
  // is refused while a file in it is held.
  uint32_t CheckTreeMovable(wview folder);
  Status MakeFolder(wview path, const SecurityInfo* security);
  // `held`: the item is a file the view holds open, so it is there.
  Status Move(wview from, wview to, uint32_t flags, bool sameVolumeOnly, bool held = false);
  // What a listing shows of an item of the view, read from the real item when still pending.
  const FindData& DataOf(const ViewItem& item);
  // The shell's move of one item into a folder, merging into a folder of its name.
  Status ShellMoveInto(wview item, wview folder);
  Status Delete(wview path, bool tree);
  RawHandle Add(Handle h);
  wstr ToViewPath(const wstr& realFinal, const ViewPlace& place, wview path);

  FilesPort& real_;
  std::map<wstr, ViewItem> items_;  // by key (Key())
  std::map<RawHandle, Handle> handles_;
  RawHandle next_ = 0x5A000000;
  std::vector<ViewBootOp> bootOps_;
  bool binEmptied_ = false;
};

// A path as the view keys it: upper-cased, "\\?\" dropped, "/" as "\", "."
// and ".." resolved, no trailing backslash (a drive root keeps its own).
wstr Key(wview path);
// The name's folder key ("" for a root) and last component.
wstr ParentKey(const wstr& key);

}  // namespace zorva::view
