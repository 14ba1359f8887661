#include <vector>

#include "platform/win32/win32_ports.h"
#include "platform/win32/win_common.h"

namespace zorva::win32 {
namespace {

using EnumProcessesFn = BOOL(WINAPI*)(DWORD*, DWORD, DWORD*);
using GetModuleFileNameExWFn = DWORD(WINAPI*)(HANDLE, HMODULE, LPWSTR, DWORD);
using QueryFullProcessImageNameWFn = BOOL(WINAPI*)(HANDLE, DWORD, LPWSTR, PDWORD);

}  // namespace

Win32Processes::Win32Processes() {
  // PSAPI is looked up at run time: when it cannot be loaded the callers say so.
  HMODULE psapi = ::LoadLibraryW(L"psapi.dll");
  psapi_ = psapi;
  enumProcesses_ = reinterpret_cast<void*>(ProcFrom<EnumProcessesFn>(psapi, "EnumProcesses"));
  moduleFileNameEx_ = reinterpret_cast<void*>(ProcFrom<GetModuleFileNameExWFn>(psapi, "GetModuleFileNameExW"));
  fullImageName_ = reinterpret_cast<void*>(
      ProcFrom<QueryFullProcessImageNameWFn>(::GetModuleHandleW(L"kernel32.dll"), "QueryFullProcessImageNameW"));
}

Win32Processes::~Win32Processes() {
  if (psapi_) ::FreeLibrary(static_cast<HMODULE>(psapi_));
}

bool Win32Processes::PsapiAvailable() { return enumProcesses_ && moduleFileNameEx_; }

Result<std::vector<uint32_t>> Win32Processes::EnumProcesses() {
  using R = Result<std::vector<uint32_t>>;
  if (!enumProcesses_) return R::Fail(ERROR_PROC_NOT_FOUND);
  auto fn = reinterpret_cast<EnumProcessesFn>(enumProcesses_);
  // EnumProcesses cannot say how many there are: a full buffer may have been cut short.
  std::vector<DWORD> ids(1024);
  for (;;) {
    DWORD bytes = 0;
    if (!fn(ids.data(), DWORD(ids.size() * sizeof(DWORD)), &bytes)) return R::Fail(LastError());
    if (bytes < ids.size() * sizeof(DWORD)) {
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
  std::vector<wchar_t> buf(MAX_PATH);
  if (fullImageName_) {
    auto fn = reinterpret_cast<QueryFullProcessImageNameWFn>(fullImageName_);
    for (;;) {
      DWORD len = DWORD(buf.size());
      if (fn(ToHandle(process), 0, buf.data(), &len)) return FromW(buf.data(), len);
      DWORD e = ::GetLastError();
      if (e != ERROR_INSUFFICIENT_BUFFER || buf.size() >= 32768) return Result<wstr>::Fail(e ? e : ERROR_GEN_FAILURE);
      buf.resize(buf.size() * 4);
    }
  }
  // Before Vista: the main module's file name through PSAPI.
  if (!moduleFileNameEx_) return Result<wstr>::Fail(ERROR_PROC_NOT_FOUND);
  auto fn = reinterpret_cast<GetModuleFileNameExWFn>(moduleFileNameEx_);
  for (;;) {
    DWORD len = fn(ToHandle(process), nullptr, buf.data(), DWORD(buf.size()));
    if (len == 0) return Result<wstr>::Fail(LastError());
    if (len < buf.size() - 1 || buf.size() >= 32768) return FromW(buf.data(), len);
    buf.resize(buf.size() * 4);
  }
}

Status Win32Processes::Terminate(RawHandle process, uint32_t exitCode) {
  if (!::TerminateProcess(ToHandle(process), exitCode)) return LastError();
  return {};
}

uint32_t Win32Processes::CurrentProcessId() { return ::GetCurrentProcessId(); }

Result<std::vector<uint32_t>> Win32Processes::ThreadsOf(uint32_t pid) {
  using R = Result<std::vector<uint32_t>>;
  UniqueHandle snap(::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
  if (!snap.valid()) return R::Fail(LastError());
  std::vector<uint32_t> tids;
  THREADENTRY32 te{};
  te.dwSize = sizeof te;
  if (!::Thread32First(snap.get(), &te)) {
    DWORD e = ::GetLastError();
    return e == ERROR_NO_MORE_FILES ? R(tids) : R::Fail(e ? e : ERROR_GEN_FAILURE);
  }
  do {
    if (te.th32OwnerProcessID == pid) tids.push_back(te.th32ThreadID);
    te.dwSize = sizeof te;
  } while (::Thread32Next(snap.get(), &te));
  return tids;
}

Status Win32Processes::TerminateThreadById(uint32_t tid, uint32_t exitCode) {
  UniqueHandle thread(::OpenThread(THREAD_TERMINATE, FALSE, tid));
  if (!thread.valid()) return LastError();
  if (!::TerminateThread(thread.get(), exitCode)) return LastError();
  return {};
}

}  // namespace zorva::win32
