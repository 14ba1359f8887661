// Simulated drives: case-insensitive, case-preserving names, attributes, sizes,
// times, alternate data streams, reparse points, locks and pending operations.
#pragma once
#include <map>
#include <memory>
#include <vector>

#include "platform/files_port.h"
#include "platform/sim/fault_plan.h"

namespace zorva::sim {

struct FileNode {
  wstr name;
  bool isDir = false;
  uint32_t attributes = fattr::kArchive;
  std::vector<uint8_t> data;
  FileTime creationTime = 0, lastAccessTime = 0, lastWriteTime = 0;
  uint32_t reparseTag = 0;  // non-zero: a junction or symbolic link
  bool locked = false;      // open elsewhere: delete and move answer a sharing violation
  std::map<wstr, std::vector<uint8_t>> streams;  // by upper-cased stream name
  std::map<wstr, std::unique_ptr<FileNode>> children;  // by upper-cased name
};

struct PendingOp {
  wstr from, to;  // `to` empty: delete at boot
};

class SimFiles : public FilesPort {
 public:
  explicit SimFiles(FaultPlan& faults) : faults_(faults) {}

  // Test set-up.
  void AddDrive(char16_t letter, bool readOnly = false);
  void RemoveDrive(char16_t letter);
  bool MakeDirs(wview path);  // creates all missing folders
  bool PutFile(wview path, std::vector<uint8_t> data, FileTime writeTime = 0);
  bool PutFile(wview path, std::string_view text) {
    return PutFile(path, std::vector<uint8_t>(text.begin(), text.end()));
  }
  FileNode* Find(wview path);  // nullptr when missing
  bool Exists(wview path) { return Find(path) != nullptr; }
  std::vector<uint8_t> Bytes(wview path);
  void SetLocked(wview path, bool locked);
  const std::vector<PendingOp>& Pending() const { return pending_; }
  // Applies the pending operations, as Windows does at boot.
  void ApplyPending();
  size_t OpenFindHandles() const { return finds_.size(); }

  // FilesPort.
  Result<RawHandle> FindFirst(wview pattern, FindData& out) override;
  Status FindNext(RawHandle h, FindData& out) override;
  void FindClose(RawHandle h) override;
  Result<uint32_t> GetAttributes(wview path) override;
  Status SetAttributes(wview path, uint32_t attributes) override;
  Status CreateDirectory(wview path) override;
  Status RemoveDirectory(wview path) override;
  Status DeleteFile(wview path) override;
  Status MoveFileEx(wview from, wview to, uint32_t flags) override;
  Status CopyFile(wview from, wview to, bool failIfExists) override;
  ShellOpResult ShellOperation(const ShellOp& op) override;
  Result<std::vector<uint8_t>> ReadFile(wview path) override;
  Status WriteFile(wview path, const std::vector<uint8_t>& bytes) override;

 private:
  struct Drive {
    bool readOnly = false;
    std::unique_ptr<FileNode> root;
  };
  struct Parsed {
    Drive* drive = nullptr;
    std::vector<wstr> parts;
    wstr stream;  // after a ':' in the last part
    bool ok = false;
  };
  Parsed Parse(wview path);
  FileNode* Walk(const Parsed& p, size_t depth);
  FileNode* Parent(const Parsed& p) { return p.parts.empty() ? nullptr : Walk(p, p.parts.size() - 1); }
  static bool HasLockedItem(const FileNode& n);
  uint32_t Move(wview from, wview to, bool replace, bool copyAllowed);
  uint32_t Copy(const FileNode& src, FileNode& dstParent, const wstr& name);
  uint32_t DeleteTree(wview path);

  FaultPlan& faults_;
  std::map<char16_t, Drive> drives_;
  std::map<RawHandle, std::pair<std::vector<FindData>, size_t>> finds_;
  RawHandle nextFind_ = 0x1000;
  std::vector<PendingOp> pending_;
};

// Windows' wildcard rules for a single name: "*" any run, "?" one character,
// "*.*" everything, a pattern ending in "." also matches names without an extension.
bool WildcardMatch(wview pattern, wview name);

}  // namespace zorva::sim
