// The contract environment on Windows (and Wine): a unique folder under %TEMP%
// and a unique key HKCU\Software\ZorvaContract\<pid>-<tick>, both removed
// afterwards; nothing outside them is touched, except the boot-operation list
// (read before and written back after) and the machine key of the view test.
#include "platform/win32/win_common.h"

#include "platform/win32/win32_platform.h"
#include "tests/contract/contract_env.h"

namespace zorva::contract {
namespace {

// Wp reinterprets a wstr's char16_t buffer as wchar_t, which works because wchar_t is 16 bits on
// Windows. The pointer lives only as long as its string, so Wp(wstr(x)) is valid only inside the
// call it is passed to.
const wchar_t* Wp(const wstr& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }
// FromW16 copies exactly n characters, so a buffer filled by an API that returns its length needs
// no terminator search.
wstr FromW16(const wchar_t* p, size_t n) { return wstr(reinterpret_cast<const char16_t*>(p), n); }

// HKLM key holding the REG_MULTI_SZ list of moves and deletions that Windows carries out at the
// next boot.
const wchar_t kSessionManager[] = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
const wchar_t kPendingValue[] = L"PendingFileRenameOperations";

// FileLock keeps the handle even when CreateFileW failed and closes it only if it is valid, so a
// failed lock still yields a guard that does nothing.
class FileLock final : public Guard {
 public:
  explicit FileLock(HANDLE h) : h_(h) {}
  ~FileLock() override {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }

 private:
  HANDLE h_;
};

wstr StripNtPrefix(wstr s) {
  if (!s.empty() && s[0] == u'!') s.erase(0, 1);  // "!" marks a replacing move
  // rfind with position 0 only matches at the start, so this is a starts-with test.
  if (s.rfind(u"\\??\\", 0) == 0) s.erase(0, 4);
  return s;
}

// The suite started again with "--zorva-contract-helper N" is the helper
// process of the process cases: N threads more, then asleep until ended.
DWORD WINAPI SleepForever(void*) {
  Sleep(INFINITE);
  return 0;
}

// helperMode is a namespace-scope constant, so this constructor runs during static initialisation,
// before main. When the flag is present, the process never leaves the constructor, so the tests
// never run in the helper. The i + 1 < argc bound makes sure a count follows the flag, and _wtoi
// gives 0 for text that is not a number, which means no extra threads.
struct HelperMode {
  HelperMode() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv) return;
    for (int i = 1; i + 1 < argc; ++i)
      if (wcscmp(argv[i], L"--zorva-contract-helper") == 0) {
        const int threads = _wtoi(argv[i + 1]);
        for (int t = 0; t < threads; ++t)
          CloseHandle(CreateThread(nullptr, 0, &SleepForever, nullptr, 0, nullptr));
        Sleep(INFINITE);
      }
    // CommandLineToArgvW returns a single block, freed once here.
    LocalFree(argv);
  }
};
const HelperMode helperMode;

// EndProcess ends the helper, waits up to 5 seconds for it to exit so the next case does not see
// it, then releases the handle.
class EndProcess final : public Guard {
 public:
  explicit EndProcess(HANDLE h) : h_(h) {}
  ~EndProcess() override {
    TerminateProcess(h_, 0);
    WaitForSingleObject(h_, 5000);
    CloseHandle(h_);
  }

 private:
  HANDLE h_;
};

// DeleteServiceGuard reopens the service by name when it is destroyed. If the service manager
// cannot be opened, the service is left in place.
class DeleteServiceGuard final : public Guard {
 public:
  explicit DeleteServiceGuard(wstr name) : name_(std::move(name)) {}
  ~DeleteServiceGuard() override {
    SC_HANDLE m = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!m) return;
    if (SC_HANDLE s = OpenServiceW(m, Wp(name_), DELETE)) {
      DeleteService(s);
      CloseServiceHandle(s);
    }
    CloseServiceHandle(m);
  }

 private:
  wstr name_;
};

class Win32Env final : public ContractEnv {
 public:
  Win32Env() {
    // Example: pid 4120, tick 987654 and the first environment give "4120-987654-1". counter_
    // keeps two environments made within the same tick apart.
    const wstr id = ToW(static_cast<long long>(GetCurrentProcessId())) + u"-" + ToW(static_cast<long long>(GetTickCount64())) + u"-" +
                    ToW(static_cast<long long>(++counter_));
    wchar_t temp[MAX_PATH + 1];
    // GetTempPathW returns the folder with a trailing backslash, and n excludes the terminator, so
    // the name is appended directly.
    DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    dir_ = wstr(reinterpret_cast<const char16_t*>(temp), n) + u"ZorvaContract-" + id;
    CreateDirectoryW(Wp(dir_), nullptr);
    userKey_ = u"Software\\ZorvaContract\\" + id;
    // Same relative path as the user key, but it is used under HKLM and cleaned only if
    // MachineKey() was asked for.
    machineKey_ = u"Software\\ZorvaContract\\" + id;
    HKEY k;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, Wp(userKey_), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) ==
        ERROR_SUCCESS)
      RegCloseKey(k);
    // The boot list is captured in the constructor, before any case can schedule an operation.
    SavePending();
  }

  ~Win32Env() override {
    RestorePending();
    // The test may have left read-only files or a closed DACL behind: the shell
    // delete clears attributes, and every ACL we set keeps us as owner.
    wstr from = dir_ + u'\0' + u'\0';
    SHFILEOPSTRUCTW op{};
    op.wFunc = FO_DELETE;
    op.pFrom = Wp(from);
    op.fFlags = FOF_NOCONFIRMATION | FOF_SILENT | FOF_NOERRORUI;
    SHFileOperationW(&op);
    DeleteKeyTree(p_.registry, p_.security, hkey::kCurrentUser, u"CURRENT_USER", userKey_, 0);
    RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\ZorvaContract");  // only when empty
    // Both registry views are cleaned because a case may have written to either one. The parent
    // key in each view is tried after its tree is gone.
    if (touchedMachine_) {
      for (uint32_t view : {uint32_t(regsam::kWow64_64Key), uint32_t(regsam::kWow64_32Key)}) {
        DeleteKeyTree(p_.registry, p_.security, hkey::kLocalMachine, u"MACHINE", machineKey_, view);
        (void)p_.registry.DeleteKey(hkey::kLocalMachine, u"Software\\ZorvaContract", view);
      }
    }
  }

  FilesPort& Files() override { return p_.files; }
  RegistryPort& Registry() override { return p_.registry; }
  SecurityPort& Security() override { return p_.security; }
  ProcessPort& Processes() override { return p_.processes; }
  ServicePort& Services() override { return p_.services; }
  VersionPort& Version() override { return p_.version; }
  SystemPort& System() override { return p_.system; }

  wstr Dir() override { return dir_; }
  wstr UserKey() override { return userKey_; }
  // Asking for the machine key is what makes the destructor clean HKLM.
  wstr MachineKey() override {
    touchedMachine_ = true;
    return machineKey_;
  }
  bool Is64BitMachine() override {
    BOOL wow = FALSE;
    // This is true only when this process runs under WOW64; a failing call also gives false.
    return IsWow64Process(GetCurrentProcess(), &wow) && wow;
  }

  bool IsWine() override {
    // Wine's ntdll exports wine_get_version, which Windows' ntdll lacks.
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  }

  bool MakeLink(wview linkPath, wview target, bool folder) override {
    if (IsWine()) return WineLink(linkPath, target);
    // Developer mode lets an unelevated program make symbolic links.
    const DWORD flags = (folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) | 0x2 /* ALLOW_UNPRIVILEGED_CREATE */;
    // Without developer mode or privilege, the call fails and false is returned.
    if (!CreateSymbolicLinkW(Wp(wstr(linkPath)), Wp(wstr(target)), flags)) return false;
    const DWORD a = GetFileAttributesW(Wp(wstr(linkPath)));
    // The link must also show up as a reparse point, not just be reported as created.
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT);
  }

  std::unique_ptr<Guard> LockFile(wview path) override {
    // No FILE_SHARE_DELETE: deleting or moving the file is a sharing violation.
    HANDLE h = CreateFileW(Wp(wstr(path)), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    // The guard is returned even if CreateFileW failed; FileLock then holds nothing.
    return std::make_unique<FileLock>(h);
  }

  std::optional<std::vector<BootOp>> PendingBootOps() override {
    // nullopt means the list could not be saved and restored; an empty vector means the value is
    // absent.
    if (!canRestorePending_) return std::nullopt;
    std::vector<BootOp> ops;
    auto v = ReadPending();
    if (!v) return ops;
    std::vector<wstr> parts;
    size_t start = 0;
    for (size_t i = 0; i < v->size(); ++i) {
      if ((*v)[i] == u'\0') {
        parts.push_back(v->substr(start, i - start));
        start = i + 1;
      }
    }
    // Pairs of source and target; the list ends with an empty string.
    for (size_t i = 0; i + 1 < parts.size(); i += 2) {
      // An empty source is the terminating string, so the rest is ignored.
      if (parts[i].empty()) break;
      ops.push_back({StripNtPrefix(parts[i]), StripNtPrefix(parts[i + 1])});
    }
    return ops;
  }

  void SetEnvVar(wview name, const std::optional<wstr>& value) override {
    // A null value removes the variable instead of setting it empty.
    SetEnvironmentVariableW(Wp(wstr(name)), value ? Wp(*value) : nullptr);
  }
  wstr ExeName() override { return u"contract_test.exe"; }
  bool AnsiIsCp1252() override { return GetACP() == 1252; }
  std::optional<wstr> ExitCodeCommand(int code) override {
    // cmd exits with the given code, so a run of this line reports it.
    return u"cmd.exe /c exit " + ToW(static_cast<long long>(code));
  }
  // A built-in service expected to exist on the machine.
  wstr ExistingService() override { return u"RpcSs"; }
  std::optional<Helper> StartHelper(int threads) override {
    wchar_t self[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    wstr exe = FromW16(self, n);
    wstr cmd = u"\"" + exe + u"\" --zorva-contract-helper " + ToW(static_cast<long long>(threads));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // CreateProcessW may write into the command line, so it gets the string's writable buffer.
    if (!CreateProcessW(Wp(exe), reinterpret_cast<wchar_t*>(cmd.data()), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &si, &pi))
      return std::nullopt;
    // Only the process handle is needed; it passes to EndProcess, which ends the helper.
    CloseHandle(pi.hThread);
    // Give it a moment to start its threads.
    Sleep(300);
    // Example: "C:\t\contract_test.exe" gives the name "contract_test.exe".
    return Helper{pi.dwProcessId, exe.substr(exe.rfind(u'\\') + 1), std::make_unique<EndProcess>(pi.hProcess)};
  }
  // The first process that can be opened and is not WOW64 is taken. Since the machine is 64-bit,
  // that process is native 64-bit. wow starts as TRUE so a failed query never counts, and pid 0 is
  // skipped.
  std::optional<uint32_t> Native64BitProcess() override {
    if (!Is64BitMachine()) return std::nullopt;
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE) return std::nullopt;
    std::optional<uint32_t> found;
    PROCESSENTRY32W pe{};
    pe.dwSize = sizeof pe;
    for (BOOL more = Process32FirstW(snap, &pe); more && !found; more = Process32NextW(snap, &pe)) {
      HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pe.th32ProcessID);
      BOOL wow = TRUE;
      if (h && IsWow64Process(h, &wow) && !wow && pe.th32ProcessID != 0) found = pe.th32ProcessID;
      if (h) CloseHandle(h);
      pe.dwSize = sizeof pe;
    }
    CloseHandle(snap);
    return found;
  }
  std::unique_ptr<Guard> CreateStoppedService(wview name) override {
    SC_HANDLE m = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!m) return nullptr;
    wchar_t sys[MAX_PATH];
    UINT n = GetSystemDirectoryW(sys, MAX_PATH);
    // The service is demand-start and never started, so its binary only has to exist.
    const wstr bin = FromW16(sys, n) + u"\\notepad.exe";
    SC_HANDLE s = CreateServiceW(m, Wp(wstr(name)), Wp(wstr(name)), SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                 SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE, Wp(bin), nullptr, nullptr, nullptr,
                                 nullptr, nullptr);
    if (s) CloseServiceHandle(s);
    CloseServiceHandle(m);
    // nullptr reports that the service could not be created, so there is nothing to delete.
    return s ? std::make_unique<DeleteServiceGuard>(wstr(name)) : nullptr;
  }
  wstr VersionedFile() override {
    wchar_t sys[MAX_PATH];
    UINT n = GetSystemDirectoryW(sys, MAX_PATH);
    // kernel32.dll is a system file that carries version information.
    return wstr(reinterpret_cast<const char16_t*>(sys), n) + u"\\kernel32.dll";
  }

 private:
  // The raw REG_MULTI_SZ text, or nothing when the value is absent.
  std::optional<wstr> ReadPending() {
    HKEY k;
    // Two queries: the first gets the size in bytes, the second reads the data. size / 2 converts
    // bytes to UTF-16 units, with one unit spare. got / 2 trims to what was read and keeps the
    // inner NULs. If either query fails, the result is nullopt.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManager, 0, KEY_QUERY_VALUE, &k) != ERROR_SUCCESS)
      return std::nullopt;
    DWORD type = 0, size = 0;
    std::optional<wstr> out;
    if (RegQueryValueExW(k, kPendingValue, nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
      wstr buf(size / 2 + 1, u'\0');
      DWORD got = size;
      if (RegQueryValueExW(k, kPendingValue, nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &got) ==
          ERROR_SUCCESS) {
        buf.resize(got / 2);
        out = buf;
      }
    }
    RegCloseKey(k);
    return out;
  }

  // Wine runs a Unix program named by its "\\?\unix\" path: /bin/ln makes
  // the link in the Unix folder behind the link's Windows folder.
  static bool WineLink(wview linkPath, wview target) {
    using UnixName = char*(CDECL*)(LPCWSTR);
    // The export exists only under Wine; without it, no link is made.
    auto unixName = win32::ProcFrom<UnixName>(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name");
    if (!unixName) return false;
    const wstr link(linkPath);
    const size_t slash = link.rfind(u'\\');
    // Only the folder is converted because the link does not exist yet; its name is appended after
    // the Unix folder path.
    char* folder = unixName(Wp(link.substr(0, slash)));
    char* to = unixName(Wp(wstr(target)));
    std::string command;
    if (folder && to)
      command = "ln -s \"" + std::string(to) + "\" \"" + std::string(folder) + "/" + ToUtf8(link.substr(slash + 1)) + "\"";
    HeapFree(GetProcessHeap(), 0, folder);
    HeapFree(GetProcessHeap(), 0, to);
    if (command.empty()) return false;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    wstr line = FromUtf8(command);
    if (!CreateProcessW(L"\\\\?\\unix\\bin\\ln", reinterpret_cast<wchar_t*>(line.data()), nullptr, nullptr, FALSE, 0,
                        nullptr, nullptr, &si, &pi))
      return false;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    // Wine does not wait for a Unix program through its handle: wait for the link.
    for (int i = 0; i < 500; ++i) {
      if (GetFileAttributesW(Wp(link)) != INVALID_FILE_ATTRIBUTES) return true;
      Sleep(10);
    }
    return false;
  }

  // Scheduling writes to HKLM; run those cases only where we can put it back.
  void SavePending() {
    HKEY k;
    // The key is opened only to test for write access. If access is denied, canRestorePending_
    // stays false, and PendingBootOps returns nullopt so those cases are skipped.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManager, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &k) != ERROR_SUCCESS)
      return;
    RegCloseKey(k);
    canRestorePending_ = true;
    savedPending_ = ReadPending();
  }

  void RestorePending() {
    // An unchanged list is not rewritten. Otherwise the saved text is written back, or the value
    // is removed if it was absent before.
    if (!canRestorePending_ || ReadPending() == savedPending_) return;
    HKEY k;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManager, 0, KEY_SET_VALUE, &k) != ERROR_SUCCESS) return;
    if (savedPending_)
      RegSetValueExW(k, kPendingValue, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(savedPending_->data()),
                     DWORD(savedPending_->size() * 2));
    else
      RegDeleteValueW(k, kPendingValue);
    RegCloseKey(k);
  }

  // Shared by all environments in the process; it is only ever incremented.
  static inline int counter_ = 0;
  win32::Win32Platform p_;
  wstr dir_, userKey_, machineKey_;
  bool touchedMachine_ = false;
  bool canRestorePending_ = false;
  std::optional<wstr> savedPending_;
};

}  // namespace

// Each environment gets its own folder and key and removes them when destroyed.
std::unique_ptr<ContractEnv> MakeBaseEnv() { return std::make_unique<Win32Env>(); }

}  // namespace zorva::contract
