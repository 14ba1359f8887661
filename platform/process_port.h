// Processes, at the level of PSAPI and kernel32 process calls.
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
inline constexpr uint32_t kAllAccess = 0x001F0FFF;
}  // namespace procaccess

class ProcessPort {
 public:
  virtual ~ProcessPort() = default;
  // PSAPI could not be loaded: the callers report it.
  virtual bool PsapiAvailable() = 0;
  virtual Result<std::vector<uint32_t>> EnumProcesses() = 0;
  virtual Result<RawHandle> OpenProcess(uint32_t pid, uint32_t access) = 0;
  virtual void CloseProcess(RawHandle process) = 0;
  virtual Result<wstr> ImagePath(RawHandle process) = 0;
  virtual Status Terminate(RawHandle process, uint32_t exitCode) = 0;
  virtual uint32_t CurrentProcessId() = 0;
  virtual Result<std::vector<uint32_t>> ThreadsOf(uint32_t pid) = 0;
  virtual Status TerminateThreadById(uint32_t tid, uint32_t exitCode) = 0;
};

using ProcessHandle = ScopedHandle<ProcessPort, 0, &ProcessPort::CloseProcess>;

}  // namespace zorva
