/*
 * Wraps process, thread, token and privilege calls for the ProcessPort. The constructor resolves
 * the PSAPI entry points and QueryFullProcessImageNameW once and keeps them as untyped pointers.
 * Each method casts its pointer back to the matching function type before the call, and a null
 * pointer becomes ERROR_PROC_NOT_FOUND. Path reads start at MAX_PATH and grow fourfold up to a
 * cap. A privilege travels as a 64-bit LUID: LookupPrivilege packs it and ToLuid unpacks it, so
 * the two must keep the same layout. Handles from OpenProcess and OpenToken belong to the caller,
 * who releases them through CloseProcess and CloseToken.
 */
#include <vector>

#include "platform/win32/win32_ports.h"
#include "platform/win32/win_common.h"

namespace zorva::win32 {
namespace {

using EnumProcessesFn = BOOL(WINAPI*)(DWORD*, DWORD, DWORD*);
using GetModuleFileNameExWFn = DWORD(WINAPI*)(HANDLE, HMODULE, LPWSTR, DWORD);
using QueryFullProcessImageNameWFn = BOOL(WINAPI*)(HANDLE, DWORD, LPWSTR, PDWORD);
using EnumProcessModulesFn = BOOL(WINAPI*)(HANDLE, HMODULE*, DWORD, DWORD*);

// Reverses LookupPrivilege's packing. For example, 0x0000000100000014 gives HighPart 1 and LowPart
// 0x14.
LUID ToLuid(uint64_t v) {
  LUID l;
  l.LowPart = DWORD(v & 0xFFFFFFFFu);
  l.HighPart = LONG(v >> 32);
  return l;
}

}  // namespace

// Runs once per adapter and only records what was found. PsapiAvailable and every PSAPI-backed
// method read these pointers later.
Win32Processes::Win32Processes() {
  // PSAPI is looked up at run time: when it cannot be loaded the callers say so.
  HMODULE psapi = ::LoadLibraryW(L"psapi.dll");
  psapi_ = psapi;
  enumProcesses_ = reinterpret_cast<void*>(ProcFrom<EnumProcessesFn>(psapi, "EnumProcesses"));
  moduleFileNameEx_ = reinterpret_cast<void*>(ProcFrom<GetModuleFileNameExWFn>(psapi, "GetModuleFileNameExW"));
  enumModules_ = reinterpret_cast<void*>(ProcFrom<EnumProcessModulesFn>(psapi, "EnumProcessModules"));
  BOOL wow64 = FALSE;
  // If IsWow64Process itself fails, the process counts as not WOW64.
  selfWow64_ = ::IsWow64Process(::GetCurrentProcess(), &wow64) && wow64;
  fullImageName_ = reinterpret_cast<void*>(
      ProcFrom<QueryFullProcessImageNameWFn>(::GetModuleHandleW(L"kernel32.dll"), "QueryFullProcessImageNameW"));
}

Win32Processes::~Win32Processes() {
  // Frees only the module that the constructor loaded, which is why copying is deleted in the
  // class.
  if (psapi_) ::FreeLibrary(static_cast<HMODULE>(psapi_));
}

// True only when all three PSAPI entry points were found. EnumProcesses and MainModulePath need
// different subsets of them.
bool Win32Processes::PsapiAvailable() { return enumProcesses_ && moduleFileNameEx_ && enumModules_; }

Result<std::vector<uint32_t>> Win32Processes::EnumProcesses() {
  using R = Result<std::vector<uint32_t>>;
  if (!enumProcesses_) return R::Fail(ERROR_PROC_NOT_FOUND);
  auto fn = reinterpret_cast<EnumProcessesFn>(enumProcesses_);
  // EnumProcesses cannot say how many there are: a full buffer may have been cut short.
  std::vector<DWORD> ids(1024);
  for (;;) {
    DWORD bytes = 0;
    if (!fn(ids.data(), DWORD(ids.size() * sizeof(DWORD)), &bytes)) return R::Fail(LastError());
    // Only a byte count strictly below the buffer size proves the list is complete. For example,
    // 1024 slots hold 4096 bytes; an answer of 4096 doubles the buffer to 2048 slots and asks
    // again.
    if (bytes < ids.size() * sizeof(DWORD)) {
      // Trims the vector to the number of ids actually written.
      ids.resize(bytes / sizeof(DWORD));
      return std::vector<uint32_t>(ids.begin(), ids.end());
    }
    ids.resize(ids.size() * 2);
  }
}

Result<RawHandle> Win32Processes::OpenProcess(uint32_t pid, uint32_t access) {
  HANDLE h = ::OpenProcess(access, FALSE, pid);
  if (!h) return Result<RawHandle>::Fail(LastError());
  return ToRaw(h);
}

void Win32Processes::CloseProcess(RawHandle process) { ::CloseHandle(ToHandle(process)); }

Result<wstr> Win32Processes::ImagePath(RawHandle process) {
  // The same buffer serves both branches, so the PSAPI fallback starts at MAX_PATH as well.
  std::vector<wchar_t> buf(MAX_PATH);
  if (fullImageName_) {
    auto fn = reinterpret_cast<QueryFullProcessImageNameWFn>(fullImageName_);
    for (;;) {
      DWORD len = DWORD(buf.size());
      // On success, len holds the character count without the terminator.
      if (fn(ToHandle(process), 0, buf.data(), &len)) return FromW(buf.data(), len);
      DWORD e = ::GetLastError();
      // Growth stops on any other error or once the buffer has reached 32768. The size goes 260,
      // 1040, 4160, 16640, 66560, and the next failure is returned. A zero error code is replaced
      // with ERROR_GEN_FAILURE, so a failure never carries the success value.
      if (e != ERROR_INSUFFICIENT_BUFFER || buf.size() >= 32768) return Result<wstr>::Fail(e ? e : ERROR_GEN_FAILURE);
      buf.resize(buf.size() * 4);
    }
  }
  // Before Vista: the main module's file name through PSAPI.
  if (!moduleFileNameEx_) return Result<wstr>::Fail(ERROR_PROC_NOT_FOUND);
  auto fn = reinterpret_cast<GetModuleFileNameExWFn>(moduleFileNameEx_);
  for (;;) {
    // A null module handle names the process's main module.
    DWORD len = fn(ToHandle(process), nullptr, buf.data(), DWORD(buf.size()));
    if (len == 0) return Result<wstr>::Fail(LastError());
    // GetModuleFileNameExW cuts long names without failing, so a length of size-1 or more counts
    // as possibly cut and the buffer grows. From 32768 on, whatever fits is returned.
    if (len < buf.size() - 1 || buf.size() >= 32768) return FromW(buf.data(), len);
    buf.resize(buf.size() * 4);
  }
}

Result<wstr> Win32Processes::MainModulePath(RawHandle process) {
  // The first module is the image: one call for its path instead of the
  // module walk's many reads of the other process's memory. What the walk
  // cannot reach stays out of reach: a 64-bit process seen from WOW64.
  if (fullImageName_) {
    // Only a WOW64 caller is limited. A target that is not itself WOW64 is then 64-bit and gets
    // the same ERROR_PARTIAL_COPY the module walk would give.
    if (selfWow64_) {
      BOOL targetWow64 = FALSE;
      if (!::IsWow64Process(ToHandle(process), &targetWow64)) return Result<wstr>::Fail(LastError());
      if (!targetWow64) return Result<wstr>::Fail(ERROR_PARTIAL_COPY);
    }
    return ImagePath(process);
  }
  if (!enumModules_ || !moduleFileNameEx_) return Result<wstr>::Fail(ERROR_PROC_NOT_FOUND);
  HMODULE first = nullptr;
  DWORD needed = 0;
  // Asks for room for a single handle; needed reports the total bytes of the whole list, of which
  // only the first entry is used.
  if (!reinterpret_cast<EnumProcessModulesFn>(enumModules_)(ToHandle(process), &first, sizeof first, &needed))
    return Result<wstr>::Fail(LastError());
  // A needed size smaller than one handle means no module was listed, so first was never filled.
  if (needed < sizeof first) return Result<wstr>::Fail(ERROR_PARTIAL_COPY);
  auto fn = reinterpret_cast<GetModuleFileNameExWFn>(moduleFileNameEx_);
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    DWORD len = fn(ToHandle(process), first, buf.data(), DWORD(buf.size()));
    if (len == 0) return Result<wstr>::Fail(LastError());
    if (len < buf.size() - 1 || buf.size() >= 32768) return FromW(buf.data(), len);
    buf.resize(buf.size() * 4);
  }
}

Result<bool> Win32Processes::HasExited(RawHandle process, uint32_t waitMs) {
  // A zero waitMs makes this a non-blocking check.
  DWORD r = ::WaitForSingleObject(ToHandle(process), waitMs);
  if (r == WAIT_OBJECT_0) return true;
  if (r == WAIT_TIMEOUT) return false;
  return Result<bool>::Fail(LastError());
}

RawHandle Win32Processes::CurrentProcess() { return ToRaw(::GetCurrentProcess()); }

Result<RawHandle> Win32Processes::OpenToken(RawHandle process, uint32_t access) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(ToHandle(process), access, &token)) return Result<RawHandle>::Fail(LastError());
  return ToRaw(token);
}

void Win32Processes::CloseToken(RawHandle token) { ::CloseHandle(ToHandle(token)); }

Result<uint64_t> Win32Processes::LookupPrivilege(wview name) {
  LUID luid{};
  if (!::LookupPrivilegeValueW(nullptr, WArg(name).get(), &luid)) return Result<uint64_t>::Fail(LastError());
  // HighPart goes through uint32_t so that a negative LONG cannot sign-extend into the top 32
  // bits.
  return (uint64_t(uint32_t(luid.HighPart)) << 32) | luid.LowPart;
}

Status Win32Processes::AdjustPrivilege(RawHandle token, uint64_t luid, bool enable) {
  TOKEN_PRIVILEGES tp{};
  tp.PrivilegeCount = 1;
  tp.Privileges[0].Luid = ToLuid(luid);
  tp.Privileges[0].Attributes = enable ? SE_PRIVILEGE_ENABLED : 0;
  ::SetLastError(ERROR_SUCCESS);
  // The last error is cleared just before this call because, on success, AdjustTokenPrivileges
  // signals a partial result only through the last error, which the next line reads.
  if (!::AdjustTokenPrivileges(ToHandle(token), FALSE, &tp, sizeof tp, nullptr, nullptr)) return LastError();
  // A privilege the token lacks: the call "succeeds" and says so only here.
  if (::GetLastError() == ERROR_NOT_ALL_ASSIGNED) return ERROR_NOT_ALL_ASSIGNED;
  return {};
}

Result<bool> Win32Processes::PrivilegeEnabled(RawHandle token, uint64_t luid) {
  DWORD size = 0;
  ::GetTokenInformation(ToHandle(token), TokenPrivileges, nullptr, 0, &size);
  // The first call, with no buffer, only measures. A size still zero means it failed for some
  // reason other than the buffer being too small.
  if (size == 0) return Result<bool>::Fail(LastError());
  std::vector<unsigned char> buf(size);
  if (!::GetTokenInformation(ToHandle(token), TokenPrivileges, buf.data(), size, &size))
    return Result<bool>::Fail(LastError());
  const auto* tp = reinterpret_cast<const TOKEN_PRIVILEGES*>(buf.data());
  const LUID want = ToLuid(luid);
  // Linear scan over the token's list. A LUID the token does not hold reads as false, not as an
  // error.
  for (DWORD i = 0; i < tp->PrivilegeCount; ++i) {
    const LUID_AND_ATTRIBUTES& p = tp->Privileges[i];
    if (p.Luid.LowPart == want.LowPart && p.Luid.HighPart == want.HighPart)
      return (p.Attributes & SE_PRIVILEGE_ENABLED) != 0;
  }
  return false;
}

Status Win32Processes::Terminate(RawHandle process, uint32_t exitCode) {
  if (!::TerminateProcess(ToHandle(process), exitCode)) return LastError();
  return {};
}

uint32_t Win32Processes::CurrentProcessId() { return ::GetCurrentProcessId(); }

Result<std::vector<uint32_t>> Win32Processes::ThreadsOf(uint32_t pid) {
  using R = Result<std::vector<uint32_t>>;
  // The snapshot covers every thread on the system; the loop keeps only those whose owner is pid.
  UniqueHandle snap(::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
  if (!snap.valid()) return R::Fail(LastError());
  std::vector<uint32_t> tids;
  THREADENTRY32 te{};
  te.dwSize = sizeof te;
  if (!::Thread32First(snap.get(), &te)) {
    DWORD e = ::GetLastError();
    // ERROR_NO_MORE_FILES from the first call means an empty snapshot, which is a success with no
    // ids.
    return e == ERROR_NO_MORE_FILES ? R(tids) : R::Fail(e ? e : ERROR_GEN_FAILURE);
  }
  do {
    if (te.th32OwnerProcessID == pid) tids.push_back(te.th32ThreadID);
    // dwSize is set again before each Thread32Next call.
    te.dwSize = sizeof te;
  } while (::Thread32Next(snap.get(), &te));
  return tids;
}

Status Win32Processes::TerminateThreadById(uint32_t tid, uint32_t exitCode) {
  // UniqueHandle closes the thread handle on every return path.
  UniqueHandle thread(::OpenThread(THREAD_TERMINATE, FALSE, tid));
  if (!thread.valid()) return LastError();
  if (!::TerminateThread(thread.get(), exitCode)) return LastError();
  return {};
}

}  // namespace zorva::win32
