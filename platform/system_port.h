// Process-wide system services: environment, clock, error mode, privileges,
// reboot, starting programs, the program's own path and the ANSI code page.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/text.h"

namespace zorva {

struct LocalTime {
  int year = 2000, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

struct OsVersion {
  uint32_t major = 0, minor = 0, build = 0, platformId = 0;
};

namespace errmode {
inline constexpr uint32_t kFailCriticalErrors = 0x0001;
}

namespace ewx {
inline constexpr uint32_t kReboot = 0x0002;
}

namespace showcmd {
inline constexpr int kHide = 0;
inline constexpr int kNormal = 1;
}

// What became of a module's DllUnregisterServer.
enum class UnregisterResult {
  Done,          // called, answered S_OK
  LoadFailed,    // LoadLibraryW refused the file
  NoEntryPoint,  // the module exports no DllUnregisterServer
  CallFailed,    // called, answered a failure
};

class SystemPort {
 public:
  virtual ~SystemPort() = default;

  virtual std::optional<wstr> GetEnv(wview name) = 0;  // nullopt: not set
  virtual LocalTime Now() = 0;
  virtual uint64_t TickMs() = 0;  // monotonic milliseconds
  // Suspends the calling thread (Sleep).
  virtual void Sleep(uint32_t ms) = 0;
  // SetErrorMode: returns the previous mode.
  virtual uint32_t SetErrorMode(uint32_t mode) = 0;
  virtual wstr ModulePath() = 0;  // full path of the running program
  // GetSystemWindowsDirectoryW: the Windows folder as the system itself
  // reports it (not an environment variable that a user may set).
  virtual Result<wstr> WindowsDirectory() = 0;
  // The extended version query; a failure means the system is not of the NT family.
  virtual Result<OsVersion> Version() = 0;
  // Facts about the machine and the account for the run's record.
  // GetUserNameW: the account the program runs as.
  virtual Result<wstr> UserName() = 0;
  // The SID of the process token's user (TokenUser) as text, "S-1-5-21-...":
  // the user whose hive HKEY_CURRENT_USER is.
  virtual Result<wstr> UserSid() = 0;
  // The process token's TokenElevation (an administrator's full token);
  // before Vista, where tokens have no such class, whether the token is a
  // member of Administrators.
  virtual Result<bool> IsElevated() = 0;
  // GetSystemMetrics(SM_CLEANBOOT): 0 normal boot, 1 safe mode, 2 safe mode
  // with networking.
  virtual uint32_t BootMode() = 0;
  // Enables a named privilege in the own process token.
  virtual Status EnablePrivilege(wview name) = 0;
  virtual Status ExitWindows(uint32_t flags) = 0;
  // ShellExecuteW; a value above 32 is success.
  virtual Status ShellExecute(wview verb, wview file, wview params, int show) = 0;
  // CreateProcessW and wait for it to end; returns its exit code.
  virtual Result<uint32_t> RunAndWait(wview commandLine, wview directory, int show) = 0;
  // The system ANSI code page: bytes to text, and text to bytes (lossy reports
  // characters that the code page cannot hold).
  virtual wstr AnsiToWide(std::string_view bytes) = 0;
  virtual std::string WideToAnsi(wview text, bool* lossy) = 0;

  // LoadLibraryW, GetProcAddress "DllUnregisterServer", the call, FreeLibrary.
  // Loading runs the module's own start-up code in this process.
  virtual UnregisterResult UnregisterModule(wview path) = 0;
  // FileTimeToLocalFileTime + FileTimeToSystemTime on a UTC file time (100-ns
  // units since 1601); nothing when either conversion fails (times past the
  // year 30827 among them).
  virtual std::optional<LocalTime> FileTimeToLocal(uint64_t fileTime) = 0;

  // System Restore. CreateRestorePoint calls the method of that name of the
  // class SystemRestore in the WMI namespace root\default (through COM) and
  // answers the method's return value; a failure (an HRESULT) when WMI, the
  // class or the call could not be reached. RestorePointNumbers lists the
  // SequenceNumber of every SystemRestore instance there. RemoveRestorePoint
  // is SRRemoveRestorePoint of srclient.dll, looked up at run time: its
  // return value, or a failure when the library or the function is missing.
  virtual Result<uint32_t> CreateRestorePoint(wview description, uint32_t restorePointType, uint32_t eventType) = 0;
  virtual Result<std::vector<uint32_t>> RestorePointNumbers() = 0;
  virtual Result<uint32_t> RemoveRestorePoint(uint32_t sequenceNumber) = 0;

  // GetNumberFormatW for the user's locale: `number` (plain digits, such as
  // "1536") with `decimals` digits after the point, in groups of three, with
  // the locale's decimal and thousands separators (GetLocaleInfoW).
  virtual Result<wstr> FormatNumber(wview number, uint32_t decimals) = 0;
};

}  // namespace zorva
