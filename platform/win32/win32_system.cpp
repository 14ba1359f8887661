/*
 * Wraps kernel32, advapi32 and shell32 calls behind Win32System. Calls that return text grow their
 * buffer in a loop until the whole result fits. Token queries open the current process token and
 * let UniqueHandle close it on every return path. The constructor looks up GetTickCount64 once and
 * keeps the pointer in tickCount64_, which TickMs reads on every call.
 */
#include <algorithm>
#include <vector>

#include "platform/win32/win32_ports.h"
#include "platform/win32/win_common.h"

namespace zorva::win32 {
namespace {

using GetTickCount64Fn = ULONGLONG(WINAPI*)();

}  // namespace

// GetTickCount64 is looked up at run time rather than linked, so the program still loads where
// kernel32 lacks it; a null result makes TickMs fall back.
Win32System::Win32System() {
  tickCount64_ = reinterpret_cast<void*>(ProcFrom<GetTickCount64Fn>(::GetModuleHandleW(L"kernel32.dll"), "GetTickCount64"));
}

// A 300-character value first answers 301 (the NUL included), the buffer becomes 302, and the
// second call answers 300, which is below 302, so the value is returned.
std::optional<wstr> Win32System::GetEnv(wview name) {
  WArg n(name);
  std::vector<wchar_t> buf(256);
  for (;;) {
    // An empty variable also answers 0: only ERROR_ENVVAR_NOT_FOUND means "not set".
    ::SetLastError(ERROR_SUCCESS);
    DWORD len = ::GetEnvironmentVariableW(n.get(), buf.data(), DWORD(buf.size()));
    if (len == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return wstr();
    }
    if (len < buf.size()) return FromW(buf.data(), len);
    buf.resize(len + 1);  // len is the size needed, NUL included
  }
}

LocalTime Win32System::Now() {
  SYSTEMTIME t{};
  ::GetLocalTime(&t);
  return LocalTime{t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond};
}

uint64_t Win32System::TickMs() {
  if (tickCount64_) return reinterpret_cast<GetTickCount64Fn>(tickCount64_)();
  // Before Vista: the 32-bit count, which wraps after 49.7 days.
  return ::GetTickCount();
}

void Win32System::Sleep(uint32_t ms) { ::Sleep(ms); }

uint32_t Win32System::SetErrorMode(uint32_t mode) { return ::SetErrorMode(mode); }

// Sizes grow 260, 1040, 4160, 16640, 66560; a call made with 32768 or more characters returns
// whatever it got, which ends the loop.
wstr Win32System::ModulePath() {
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    DWORD len = ::GetModuleFileNameW(nullptr, buf.data(), DWORD(buf.size()));
    // A full buffer means the path was cut (XP does not even say so).
    if (len < buf.size() || buf.size() >= 32768) return FromW(buf.data(), len);
    buf.resize(buf.size() * 4);
  }
}

// At most three tries, each with the size the previous answer asked for; a zero length is a real
// failure.
Result<wstr> Win32System::WindowsDirectory() {
  std::vector<wchar_t> buf(MAX_PATH + 1);
  for (int tries = 0; tries < 3; ++tries) {
    UINT len = ::GetSystemWindowsDirectoryW(buf.data(), UINT(buf.size()));
    if (len == 0) return Result<wstr>::Fail(LastError());
    if (len < buf.size()) return FromW(buf.data(), len);
    buf.resize(len + 1);  // too small: len is the size needed
  }
  return Result<wstr>::Fail(ERROR_INSUFFICIENT_BUFFER);
}

// Passing the size of the EX structure asks for the extended fields; only four of them are copied
// out.
Result<OsVersion> Win32System::Version() {
  OSVERSIONINFOEXW vi{};
  vi.dwOSVersionInfoSize = sizeof vi;
  if (!::GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&vi))) return Result<OsVersion>::Fail(LastError());
  return OsVersion{vi.dwMajorVersion, vi.dwMinorVersion, vi.dwBuildNumber, vi.dwPlatformId};
}

// When the buffer is too small, GetUserNameW puts the required size in size, and the next try uses
// that size.
Result<wstr> Win32System::UserName() {
  std::vector<wchar_t> buf(257);  // UNLEN + 1
  for (int tries = 0; tries < 3; ++tries) {
    DWORD size = DWORD(buf.size());
    if (::GetUserNameW(buf.data(), &size)) return FromW(buf.data(), size ? size - 1 : 0);  // size counts the NUL
    const DWORD e = ::GetLastError();
    if (e != ERROR_INSUFFICIENT_BUFFER) return Result<wstr>::Fail(e);
    buf.resize(size);
  }
  return Result<wstr>::Fail(ERROR_INSUFFICIENT_BUFFER);
}

// The first GetTokenInformation call only reports the needed size. A size of zero means it failed
// for a reason other than the size.
Result<wstr> Win32System::UserSid() {
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) return Result<wstr>::Fail(LastError());
  UniqueHandle token(raw);
  DWORD size = 0;
  ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  if (size == 0) return Result<wstr>::Fail(LastError());
  std::vector<unsigned char> buf(size);
  if (!::GetTokenInformation(token.get(), TokenUser, buf.data(), size, &size)) return Result<wstr>::Fail(LastError());
  LPWSTR text = nullptr;
  // The string that ConvertSidToStringSidW allocates is copied into out and then released with
  // LocalFree.
  if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid, &text))
    return Result<wstr>::Fail(LastError());
  wstr out = FromW(text);
  ::LocalFree(text);
  return out;
}

Result<bool> Win32System::IsElevated() {
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) return Result<bool>::Fail(LastError());
  UniqueHandle token(raw);
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  if (::GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof elevation, &size))
    return elevation.TokenIsElevated != 0;
  // Before Vista there is no such class: an administrator's token is all there is.
  if (::GetLastError() != ERROR_INVALID_PARAMETER) return Result<bool>::Fail(LastError());
  // Builds the built-in Administrators group SID, S-1-5-32-544.
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID admins = nullptr;
  if (!::AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                  &admins))
    return Result<bool>::Fail(LastError());
  BOOL member = FALSE;
  // A null token checks the calling thread's impersonation token, or else the process token.
  const BOOL checked = ::CheckTokenMembership(nullptr, admins, &member);
  // The error is captured before FreeSid, which could overwrite it.
  const DWORD e = ::GetLastError();
  ::FreeSid(admins);
  if (!checked) return Result<bool>::Fail(e);
  return member != FALSE;
}

// SM_CLEANBOOT answers 0 for a normal boot, 1 for safe mode and 2 for safe mode with networking.
uint32_t Win32System::BootMode() { return uint32_t(::GetSystemMetrics(SM_CLEANBOOT)); }

Status Win32System::EnablePrivilege(wview name) {
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &raw)) return LastError();
  UniqueHandle token(raw);
  TOKEN_PRIVILEGES tp{};
  tp.PrivilegeCount = 1;
  tp.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  if (!::LookupPrivilegeValueW(nullptr, WArg(name).get(), &tp.Privileges[0].Luid)) return LastError();
  if (!::AdjustTokenPrivileges(token.get(), FALSE, &tp, sizeof tp, nullptr, nullptr)) return LastError();
  // AdjustTokenPrivileges succeeds without enabling a privilege the token lacks.
  DWORD e = ::GetLastError();
  // Lacking the privilege is reported with the ERROR_NOT_ALL_ASSIGNED code itself.
  return e == ERROR_NOT_ALL_ASSIGNED ? Status(e) : Status();
}

Status Win32System::ExitWindows(uint32_t flags) {
  // Marks the shutdown as a planned application maintenance event.
  const DWORD reason = SHTDN_REASON_MAJOR_APPLICATION | SHTDN_REASON_MINOR_MAINTENANCE | SHTDN_REASON_FLAG_PLANNED;
  if (!::ExitWindowsEx(flags, reason)) return LastError();
  return {};
}

Status Win32System::ShellExecute(wview verb, wview file, wview params, int show) {
  WArg v(verb), f(file), p(params);
  // ShellExecuteW returns a pseudo-HINSTANCE whose values above 32 mean success.
  auto r = reinterpret_cast<INT_PTR>(::ShellExecuteW(nullptr, v.orNull(), f.get(), p.orNull(), nullptr, show));
  if (r > 32) return {};
  // 0 means "out of memory or resources"; the other values are error codes.
  return r == 0 ? Status(ERROR_OUTOFMEMORY) : Status(uint32_t(r));
}

Result<uint32_t> Win32System::RunAndWait(wview commandLine, wview directory, int show) {
  WArg cmd(commandLine), dir(directory);  // CreateProcessW may write into the command line
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = WORD(show);
  PROCESS_INFORMATION pi{};
  // Handles are not inherited, and the new process inherits this one's environment.
  if (!::CreateProcessW(nullptr, cmd.mut(), nullptr, nullptr, FALSE, 0, nullptr, dir.orNull(), &si, &pi))
    return Result<uint32_t>::Fail(LastError());
  UniqueHandle process(pi.hProcess), thread(pi.hThread);
  // Waits without a time limit, so a child that never exits blocks this call.
  if (::WaitForSingleObject(process.get(), INFINITE) == WAIT_FAILED) return Result<uint32_t>::Fail(LastError());
  DWORD code = 0;
  if (!::GetExitCodeProcess(process.get(), &code)) return Result<uint32_t>::Fail(LastError());
  return uint32_t(code);
}

// The first conversion call asks for the length and the second fills the buffer. Empty input or a
// failed conversion both yield an empty string.
wstr Win32System::AnsiToWide(std::string_view bytes) {
  if (bytes.empty()) return {};
  int n = ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), int(bytes.size()), nullptr, 0);
  if (n <= 0) return {};
  std::vector<wchar_t> buf(n);
  n = ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), int(bytes.size()), buf.data(), n);
  return FromW(buf.data(), size_t(std::max(n, 0)));
}

// lossy is true only when a successful conversion needed the default character.
std::string Win32System::WideToAnsi(wview text, bool* lossy) {
  if (lossy) *lossy = false;
  if (text.empty()) return {};
  auto* w = reinterpret_cast<const wchar_t*>(text.data());
  int n = ::WideCharToMultiByte(CP_ACP, 0, w, int(text.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(size_t(n), '\0');
  BOOL usedDefault = FALSE;
  n = ::WideCharToMultiByte(CP_ACP, 0, w, int(text.size()), out.data(), n, nullptr, &usedDefault);
  out.resize(size_t(std::max(n, 0)));
  if (lossy) *lossy = usedDefault != FALSE;
  return out;
}

// The module is freed through UniqueModule on every return. Only an HRESULT of exactly 0 (S_OK)
// counts as Done, so S_FALSE gives CallFailed.
UnregisterResult Win32System::UnregisterModule(wview path) {
  UniqueModule module(::LoadLibraryW(WArg(path).get()));
  if (!module.valid()) return UnregisterResult::LoadFailed;
  using Entry = LONG(WINAPI*)();  // STDAPI DllUnregisterServer(void)
  auto entry = ProcFrom<Entry>(module.get(), "DllUnregisterServer");
  if (!entry) return UnregisterResult::NoEntryPoint;
  return entry() == 0 ? UnregisterResult::Done : UnregisterResult::CallFailed;
}

std::optional<LocalTime> Win32System::FileTimeToLocal(uint64_t fileTime) {
  // FILETIME counts 100-nanosecond units since 1601 UTC. 0x01D0000012345678 splits into low
  // 0x12345678 and high 0x01D00000.
  FILETIME utc{DWORD(fileTime), DWORD(fileTime >> 32)}, local{};
  SYSTEMTIME t{};
  // The time is first shifted to local time, then broken into calendar fields; either step failing
  // gives nullopt.
  if (!::FileTimeToLocalFileTime(&utc, &local) || !::FileTimeToSystemTime(&local, &t)) return std::nullopt;
  return LocalTime{t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond};
}

}  // namespace zorva::win32
