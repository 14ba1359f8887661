// Processes, their threads and their tokens, at the level of PSAPI, kernel32
// and the advapi32 token calls.
#pragma once
#include <cstdint>
#include <vector>

#include "base/handle.h"
#include "base/result.h"
#include "base/text.h"

namespace zorva {

namespace procaccess {
inline constexpr uint32_t kTerminate = 0x0001;
inline constexpr uint32_t kVmRead = 0x0010;
inline constexpr uint32_t kQueryInformation = 0x0400;
inline constexpr uint32_t kQueryLimitedInformation = 0x1000;
inline constexpr uint32_t kSynchronize = 0x00100000;
inline constexpr uint32_t kAllAccess = 0x001F0FFF;
}  // namespace procaccess

namespace tokenaccess {
inline constexpr uint32_t kAdjustPrivileges = 0x0020;
inline constexpr uint32_t kQuery = 0x0008;
}  // namespace tokenaccess

class ProcessPort {
 public:
  virtual ~ProcessPort() = default;
  // PSAPI could not be loaded: the callers report it.
  virtual bool PsapiAvailable() = 0;
  // Every process identifier the system lists (no fixed limit).
  virtual Result<std::vector<uint32_t>> EnumProcesses() = 0;
  virtual Result<RawHandle> OpenProcess(uint32_t pid, uint32_t access) = 0;
  virtual void CloseProcess(RawHandle process) = 0;
  // The image's full path (QueryFullProcessImageNameW; before Vista the main
  // module's name). Reads 64-bit processes from a 32-bit one too.
  virtual Result<wstr> ImagePath(RawHandle process) = 0;
  // The first module's full path (EnumProcessModules with one entry, then
  // GetModuleFileNameExW). Needs query and VM-read access; from a 32-bit
  // process it fails on every 64-bit process.
  virtual Result<wstr> MainModulePath(RawHandle process) = 0;
  virtual Status Terminate(RawHandle process, uint32_t exitCode) = 0;
  // Whether the process has ended (a wait of `waitMs` on the handle, which
  // needs SYNCHRONIZE access).
  virtual Result<bool> HasExited(RawHandle process, uint32_t waitMs) = 0;
  virtual uint32_t CurrentProcessId() = 0;
  // The pseudo handle of the own process (never closed).
  virtual RawHandle CurrentProcess() = 0;
  virtual Result<std::vector<uint32_t>> ThreadsOf(uint32_t pid) = 0;
  virtual Status TerminateThreadById(uint32_t tid, uint32_t exitCode) = 0;

  // Tokens and privileges.
  virtual Result<RawHandle> OpenToken(RawHandle process, uint32_t access) = 0;
  virtual void CloseToken(RawHandle token) = 0;
  // LookupPrivilegeValueW on the local system: the privilege's LUID.
  // ERROR_NO_SUCH_PRIVILEGE (1313) for an unknown name.
  virtual Result<uint64_t> LookupPrivilege(wview name) = 0;
  // AdjustTokenPrivileges for one privilege, enabled (attributes 2) or not
  // (0). A privilege the token does not hold answers ERROR_NOT_ALL_ASSIGNED
  // (1300), as Windows leaves it in GetLastError after a call that "succeeded".
  virtual Status AdjustPrivilege(RawHandle token, uint64_t luid, bool enable) = 0;
  // Whether the token holds the privilege enabled (GetTokenInformation).
  virtual Result<bool> PrivilegeEnabled(RawHandle token, uint64_t luid) = 0;
};

using ProcessHandle = ScopedHandle<ProcessPort, 0, &ProcessPort::CloseProcess>;
using TokenHandle = ScopedHandle<ProcessPort, 0, &ProcessPort::CloseToken>;

}  // namespace zorva
