// The layer suite on the Win32 adapter (run under Wine by run-wine.sh): every
// test gets the id <pid>-<tick>-<n> for its keys, and regedit is the one the
// system brings.
#include "platform/win32/win_common.h"

#include "platform/win32/win32_platform.h"
#include "tests/registry_wine/layer_env.h"

namespace zorva::layer {
namespace {

const wchar_t* Wp(const wstr& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }

// The layer shows nothing; a box would be a fault of the suite.
class SilentUi final : public UiPort {
 public:
  void SetStatus(wview) override {}
  void SetProgress(int) override {}
  int Progress() override { return 0; }
  void PumpMessages() override {}
  void Repaint() override {}
  MsgAnswer Message(wview, MsgIcon, MsgButtons) override { return MsgAnswer::Closed; }
  std::optional<wstr> OpenFile(const OpenDialogOptions&) override { return std::nullopt; }
  bool UnregisterChecked() override { return false; }
  void Set64BitChecked(bool) override {}
  void Terminate() override {}
};

class Win32LayerEnv final : public LayerEnv {
 public:
  Win32LayerEnv()
      : p_(adapters_.With(ui_)),
        id_(ToW(static_cast<long long>(GetCurrentProcessId())) + u"-" +
            ToW(static_cast<long long>(GetTickCount64())) + u"-" + ToW(static_cast<long long>(++counter_))) {}

  const Platform& P() override { return p_; }
  wstr Id() override { return id_; }
  bool Is64BitMachine() override {
    BOOL wow = FALSE;
    return IsWow64Process(GetCurrentProcess(), &wow) && wow;
  }
  bool IsWine() override { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

  std::optional<uint32_t> ImportWithRegedit(const std::vector<uint8_t>& regFile) override {
    wchar_t temp[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    const wstr path = wstr(reinterpret_cast<const char16_t*>(temp), n) + u"ZorvaLayer-" + id_ + u".reg";
    if (!p_.files.WriteFile(path, regFile).ok()) return std::nullopt;
    auto code = p_.system.RunAndWait(u"regedit.exe /s \"" + path + u"\"", u"", 0);
    DeleteFileW(Wp(path));
    if (!code) return std::nullopt;
    return *code;
  }

 private:
  static inline int counter_ = 0;
  win32::Win32Platform adapters_;
  SilentUi ui_;
  Platform p_;
  wstr id_;
};

}  // namespace

std::unique_ptr<LayerEnv> MakeLayerEnv() { return std::make_unique<Win32LayerEnv>(); }

}  // namespace zorva::layer
