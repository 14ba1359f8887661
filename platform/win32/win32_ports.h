// The real adapter: each port as thin calls into the Windows W functions. Every
// method answers what Windows answered: success, or the raw error code
// (GetLastError, or the LSTATUS of the Reg* calls). No Windows header here, so
// that tests and the app can hold the adapters without seeing <windows.h>.
#pragma once
#include "platform/files_port.h"
#include "platform/process_port.h"
#include "platform/registry_port.h"
#include "platform/security_port.h"
#include "platform/service_port.h"
#include "platform/system_port.h"
#include "platform/version_port.h"

namespace zorva::win32 {

// Each method passes back the Windows error code unchanged. CreateSecuredDirectory is defined in
// win32_security.cpp beside the security adapter, because it shares its SID and ACL building with
// it.
class Win32Files final : public FilesPort {
 public:
  Result<RawHandle> FindFirst(wview pattern, FindData& out) override;
  Status FindNext(RawHandle h, FindData& out) override;
  void FindClose(RawHandle h) override;
  Result<uint32_t> GetAttributes(wview path) override;
  Result<ItemInfo> InspectItem(wview path, bool follow) override;
  Result<wstr> FinalPath(wview path, bool follow) override;
  Status SetAttributes(wview path, uint32_t attributes) override;
  Status CreateDirectory(wview path) override;
  // The owner is set only when the owner string is not empty. A DACL is built from the entries
  // only when daclPresent is true; otherwise the DACL is null. Protection is applied when
  // daclProtected is set. The first failing step's error is returned.
  Status CreateSecuredDirectory(wview path, const SecurityInfo& security) override;  // win32_security.cpp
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
  Result<uint64_t> RecycleBinSize() override;           // win32_cleaning.cpp
  Result<int32_t> EmptyRecycleBin(uint32_t flags) override;
};

// RawHandle values stand either for the five hkey roots or for an HKEY opened here. Errors are the
// LSTATUS codes of the Reg* calls.
class Win32Registry final : public RegistryPort {
 public:
  Win32Registry();
  Result<RawHandle> OpenKey(RawHandle parent, wview subKey, uint32_t sam) override;
  Result<RawHandle> CreateKey(RawHandle parent, wview subKey, uint32_t sam) override;
  void CloseKey(RawHandle key) override;
  Result<RegValue> QueryValue(RawHandle key, wview name) override;
  Status SetValue(RawHandle key, wview name, const RegValue& value) override;
  Status DeleteValue(RawHandle key, wview name) override;
  Status DeleteKey(RawHandle parent, wview subKey, uint32_t sam) override;
  Result<wstr> EnumKey(RawHandle key, uint32_t index) override;
  Result<wstr> EnumValue(RawHandle key, uint32_t index) override;

 private:
  // When this is null, DeleteKey falls back to RegDeleteKeyW and ignores the view bits in sam.
  void* deleteKeyEx_ = nullptr;  // RegDeleteKeyExW, absent before Vista / XP x64
};

// SIDs cross the port as "S-1-..." text. Get keeps only allowed and denied entries of the DACL;
// other kinds are dropped.
class Win32Security final : public SecurityPort {
 public:
  Result<SecurityInfo> Get(const SecObject& object) override;
  Status Set(const SecObject& object, uint32_t parts, const SecurityInfo& info) override;
  // Takes an account name and returns its SID in string form, looked up on the local machine.
  Result<wstr> LookupAccountSid(wview accountName) override;
};

// Owns the PSAPI module that the constructor loaded; the destructor frees it.
class Win32Processes final : public ProcessPort {
 public:
  Win32Processes();
  ~Win32Processes() override;
  // Copying is deleted because two copies would each free the same PSAPI module.
  Win32Processes(const Win32Processes&) = delete;
  Win32Processes& operator=(const Win32Processes&) = delete;

  bool PsapiAvailable() override;
  Result<std::vector<uint32_t>> EnumProcesses() override;
  Result<RawHandle> OpenProcess(uint32_t pid, uint32_t access) override;
  void CloseProcess(RawHandle process) override;
  Result<wstr> ImagePath(RawHandle process) override;
  Result<wstr> MainModulePath(RawHandle process) override;
  Status Terminate(RawHandle process, uint32_t exitCode) override;
  // Waits up to waitMs: true when the process handle is signaled, false on timeout, the error
  // otherwise.
  Result<bool> HasExited(RawHandle process, uint32_t waitMs) override;
  uint32_t CurrentProcessId() override;
  RawHandle CurrentProcess() override;
  Result<std::vector<uint32_t>> ThreadsOf(uint32_t pid) override;
  Status TerminateThreadById(uint32_t tid, uint32_t exitCode) override;
  Result<RawHandle> OpenToken(RawHandle process, uint32_t access) override;
  void CloseToken(RawHandle token) override;
  // The LUID is packed as HighPart << 32 | LowPart; AdjustPrivilege and PrivilegeEnabled expect
  // exactly this packing.
  Result<uint64_t> LookupPrivilege(wview name) override;
  Status AdjustPrivilege(RawHandle token, uint64_t luid, bool enable) override;
  Result<bool> PrivilegeEnabled(RawHandle token, uint64_t luid) override;

 private:
  void* psapi_ = nullptr;            // HMODULE of PSAPI.DLL, owned
  void* enumProcesses_ = nullptr;    // EnumProcesses
  void* moduleFileNameEx_ = nullptr; // GetModuleFileNameExW
  void* enumModules_ = nullptr;      // EnumProcessModules
  // Set once in the constructor. MainModulePath uses it to refuse targets that are not WOW64.
  bool selfWow64_ = false;           // a 32-bit process on 64-bit Windows
  void* fullImageName_ = nullptr;    // QueryFullProcessImageNameW (Vista and later)
};

class Win32Services final : public ServicePort {
 public:
  Result<RawHandle> OpenManager(uint32_t access) override;
  Result<RawHandle> OpenService(RawHandle manager, wview name, uint32_t access) override;
  void CloseService(RawHandle handle) override;
  Result<ServiceStatus> QueryStatus(RawHandle service) override;
  Result<ServiceStatus> Control(RawHandle service, uint32_t control) override;
  Status Delete(RawHandle service) override;
  Result<RawHandle> CreateService(RawHandle manager, const ServiceConfig& config, uint32_t access) override;
};

class Win32Version final : public VersionPort {
 public:
  Result<std::vector<uint8_t>> VersionBlock(wview path) override;
  // Each pair packed as language << 16 | code page ("%08X" gives "040904B0").
  Result<std::vector<uint32_t>> Translations(const std::vector<uint8_t>& block) override;
  Result<wstr> StringValue(const std::vector<uint8_t>& block, wview subBlock) override;
  Result<uint64_t> FixedFileVersion(const std::vector<uint8_t>& block) override;  // win32_cleaning.cpp
};

// The restore-point methods are defined in win32_restore.cpp, and each sets up COM for its own
// call.
class Win32System final : public SystemPort {
 public:
  Win32System();
  std::optional<wstr> GetEnv(wview name) override;
  LocalTime Now() override;
  uint64_t TickMs() override;
  void Sleep(uint32_t ms) override;
  uint32_t SetErrorMode(uint32_t mode) override;
  wstr ModulePath() override;
  Result<wstr> WindowsDirectory() override;
  Result<OsVersion> Version() override;
  Result<wstr> UserName() override;
  Result<wstr> UserSid() override;
  Result<bool> IsElevated() override;
  uint32_t BootMode() override;
  Status EnablePrivilege(wview name) override;
  Status ExitWindows(uint32_t flags) override;
  Status ShellExecute(wview verb, wview file, wview params, int show) override;
  Result<uint32_t> RunAndWait(wview commandLine, wview directory, int show) override;
  wstr AnsiToWide(std::string_view bytes) override;
  std::string WideToAnsi(wview text, bool* lossy) override;
  UnregisterResult UnregisterModule(wview path) override;
  std::optional<LocalTime> FileTimeToLocal(uint64_t fileTime) override;
  // The value is the WMI method's ReturnValue, not a Windows error. COM and WMI failures come back
  // as HRESULTs in the error code.
  Result<uint32_t> CreateRestorePoint(wview description, uint32_t restorePointType, uint32_t eventType) override;
  Result<std::vector<uint32_t>> RestorePointNumbers() override;
  // The value is whatever SRRemoveRestorePoint returned. Errors come only from loading
  // srclient.dll or finding the function.
  Result<uint32_t> RemoveRestorePoint(uint32_t sequenceNumber) override;
  Result<wstr> FormatNumber(wview number, uint32_t decimals) override;  // win32_cleaning.cpp

 private:
  void* tickCount64_ = nullptr;  // GetTickCount64 (Vista and later)
};

}  // namespace zorva::win32
