// The adapter's only door to <windows.h>: text casts and one owner per kind of
// Windows handle. Nothing here is seen by the core.
#pragma once
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// Each after <windows.h>, which they need.
#include <aclapi.h>
#include <sddl.h>
#include <shellapi.h>
#include <tlhelp32.h>
#include <winioctl.h>
#include <winver.h>
// <windows.h> maps these names to their A/W forms; the ports use the plain
// names as methods, so the macros go (the adapter calls the W functions by name).
#undef CreateDirectory
#undef RemoveDirectory
#undef DeleteFile
#undef MoveFileEx
#undef CopyFile
#undef ShellExecute
#undef OpenService
#undef CreateService
#undef ExitWindows
#undef LookupAccountSid
#undef GetEnvironmentVariable

#include <utility>

#include "base/handle.h"
#include "base/text.h"

namespace zorva::win32 {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "wstr is passed to the W functions as is");

// A NUL-terminated copy of a view, handed to the W functions (views need not end in NUL).
class WArg {
 public:
  explicit WArg(wview v) : s_(v) {}
  const wchar_t* get() const { return reinterpret_cast<const wchar_t*>(s_.c_str()); }
  // For the few functions that take a non-const LPWSTR without writing to it.
  wchar_t* mut() { return reinterpret_cast<wchar_t*>(s_.data()); }
  // nullptr for an empty text, for parameters where NULL means "none".
  const wchar_t* orNull() const { return s_.empty() ? nullptr : get(); }

 private:
  wstr s_;
};

// The form in which the file functions of Windows take a path of any length:
// the path as it stands while it is short enough for the plain form (below
// 248 characters, the most CreateDirectoryW takes); otherwise its full form
// behind "\\?\" ("\\?\UNC\server\share\..." for a network path). That
// prefix turns off Windows' own tidying of the path ("/" for "\", "." and
// ".." steps, trailing dots and blanks), so the path is made full first, by
// GetFullPathNameW, which takes any length. A path already in a "\\?\" or
// "\\.\" form stays as it is, and so does one that cannot be made full.
// Only the argument of the call changes: callers and result lines keep the
// path as the user wrote it. Every path-taking file call of the adapter goes
// through here; the shell's calls (SHFileOperationW, SHGetFileInfoW) do not,
// as they refuse the prefixed form.
wstr LongPathForm(wview path);

// A path argument for the W file functions, in the form LongPathForm gives.
class PathArg {
 public:
  explicit PathArg(wview path) : s_(LongPathForm(path)) {}
  const wchar_t* get() const { return reinterpret_cast<const wchar_t*>(s_.c_str()); }
  wchar_t* mut() { return reinterpret_cast<wchar_t*>(s_.data()); }
  // nullptr for an empty path, for parameters where NULL means "none".
  const wchar_t* orNull() const { return s_.empty() ? nullptr : get(); }

 private:
  wstr s_;
};

inline wstr FromW(const wchar_t* p, size_t n) { return wstr(reinterpret_cast<const char16_t*>(p), n); }
inline wstr FromW(const wchar_t* p) { return p ? FromW(p, wcslen(p)) : wstr(); }

// Handles travel through the ports as RawHandle.
inline RawHandle ToRaw(HANDLE h) { return reinterpret_cast<RawHandle>(h); }
inline HANDLE ToHandle(RawHandle h) { return reinterpret_cast<HANDLE>(h); }

// GetLastError with a floor: a failing call that left no code still fails.
inline uint32_t LastError() {
  DWORD e = ::GetLastError();
  return e ? e : ERROR_GEN_FAILURE;
}

// One move-only owner per kind of handle, with traits for the invalid value and the close.
template <class T, class Traits>
class Owned {
 public:
  Owned() = default;
  explicit Owned(T v) : v_(v) {}
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  Owned(Owned&& o) noexcept : v_(o.release()) {}
  Owned& operator=(Owned&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  ~Owned() { reset(); }
  bool valid() const { return Traits::Valid(v_); }
  T get() const { return v_; }
  T* put() {
    reset();
    return &v_;
  }
  T release() { return std::exchange(v_, Traits::Invalid()); }
  void reset(T v = Traits::Invalid()) {
    if (Traits::Valid(v_)) Traits::Close(v_);
    v_ = v;
  }

 private:
  T v_ = Traits::Invalid();
};

// Kernel handles: both NULL and INVALID_HANDLE_VALUE mean "none" (CreateFileW and
// CreateToolhelp32Snapshot fail with the latter, OpenProcess with the former).
struct KernelTraits {
  static HANDLE Invalid() { return nullptr; }
  static bool Valid(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static void Close(HANDLE h) { ::CloseHandle(h); }
};
using UniqueHandle = Owned<HANDLE, KernelTraits>;

struct LocalTraits {
  static HLOCAL Invalid() { return nullptr; }
  static bool Valid(HLOCAL h) { return h != nullptr; }
  static void Close(HLOCAL h) { ::LocalFree(h); }
};
using UniqueLocal = Owned<HLOCAL, LocalTraits>;

struct KeyTraits {
  static HKEY Invalid() { return nullptr; }
  static bool Valid(HKEY h) { return h != nullptr; }
  static void Close(HKEY h) { ::RegCloseKey(h); }
};
using UniqueKey = Owned<HKEY, KeyTraits>;

struct ServiceTraits {
  static SC_HANDLE Invalid() { return nullptr; }
  static bool Valid(SC_HANDLE h) { return h != nullptr; }
  static void Close(SC_HANDLE h) { ::CloseServiceHandle(h); }
};
using UniqueService = Owned<SC_HANDLE, ServiceTraits>;

struct ModuleTraits {
  static HMODULE Invalid() { return nullptr; }
  static bool Valid(HMODULE h) { return h != nullptr; }
  static void Close(HMODULE h) { ::FreeLibrary(h); }
};
using UniqueModule = Owned<HMODULE, ModuleTraits>;

// A function looked up at run time, for calls that older systems or mingw lack.
template <class Fn>
Fn ProcFrom(HMODULE module, const char* name) {
  if (!module) return nullptr;
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(::GetProcAddress(module, name)));
}

}  // namespace zorva::win32
