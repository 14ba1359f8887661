// System Restore through WMI (class SystemRestore of root\default) and
// srclient.dll. COM is set up for the call and taken down again when this
// call set it up.
#include "platform/win32/win32_ports.h"
#include "platform/win32/win_common.h"

#include <objbase.h>
#include <oleauto.h>
#include <wbemidl.h>

namespace zorva::win32 {
namespace {

// Each holder releases its interface exactly once, since copying is deleted. put() hands the slot
// to a COM out parameter and must be called only on an empty holder, because the old pointer would
// not be released.
template <class T>
struct ComPtr {
  T* p = nullptr;
  ComPtr() = default;
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ~ComPtr() {
    if (p) p->Release();
  }
  T** put() { return &p; }
  T* operator->() const { return p; }
};

class Bstr {
 public:
  explicit Bstr(const wchar_t* s) : b_(::SysAllocString(s)) {}
  // Takes the view's exact length, so the text needs no terminator and may contain zeros.
  explicit Bstr(wview s) : b_(::SysAllocStringLen(reinterpret_cast<const wchar_t*>(s.data()), UINT(s.size()))) {}
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  ~Bstr() { ::SysFreeString(b_); }
  BSTR get() const { return b_; }

 private:
  BSTR b_;
};

// VariantClear frees whatever the variant holds, such as the BSTR that CreateRestorePoint
// allocates for the description.
struct Variant {
  VARIANT v;
  Variant() { ::VariantInit(&v); }
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;
  ~Variant() { ::VariantClear(&v); }
};

// COM for this thread for the length of one call.
class ComScope {
 public:
  ComScope() : hr_(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
  ~ComScope() {
    // Balances every successful initialization, including S_FALSE, which means COM was already up
    // in the same model. RPC_E_CHANGED_MODE is not balanced, because it took no reference.
    if (SUCCEEDED(hr_)) ::CoUninitialize();
  }
  // RPC_E_CHANGED_MODE: COM is already up on this thread in another model; usable as it is.
  bool ok() const { return SUCCEEDED(hr_) || hr_ == RPC_E_CHANGED_MODE; }
  HRESULT hr() const { return hr_; }

 private:
  HRESULT hr_;
};

// A connection to root\default with the proxy allowed to impersonate us.
HRESULT ConnectDefault(ComPtr<IWbemServices>& services) {
  ComPtr<IWbemLocator> locator;
  HRESULT hr = ::CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                                  reinterpret_cast<void**>(locator.put()));
  if (FAILED(hr)) return hr;
  Bstr ns(L"ROOT\\DEFAULT");
  hr = locator->ConnectServer(ns.get(), nullptr, nullptr, nullptr, 0, nullptr, nullptr, services.put());
  if (FAILED(hr)) return hr;
  // The call fails if the security blanket cannot be set, even though the connection itself
  // succeeded.
  return ::CoSetProxyBlanket(services.p, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                             RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
}

// A zero HRESULT that reaches a failure path, as when GetMethod succeeds but returns no signature,
// is reported as E_FAIL so that it is not read as success.
uint32_t AsCode(HRESULT hr) { return hr ? uint32_t(hr) : uint32_t(E_FAIL); }

// Signed values are cast bit for bit, so -1 becomes 0xFFFFFFFF.
bool ToUint(const VARIANT& v, uint32_t& out) {
  switch (v.vt) {
    case VT_I4: out = uint32_t(v.lVal); return true;
    case VT_UI4: out = v.ulVal; return true;
    case VT_I2: out = uint32_t(v.iVal); return true;
    case VT_UI2: out = v.uiVal; return true;
    case VT_INT: out = uint32_t(v.intVal); return true;
    case VT_UINT: out = v.uintVal; return true;
    case VT_BSTR: {
      // Some providers hand integers over as text.
      if (!v.bstrVal) return false;
      wchar_t* end = nullptr;
      // Reads decimal digits only. For example, "42abc" gives 42; text without a leading number
      // gives false.
      const unsigned long n = wcstoul(v.bstrVal, &end, 10);
      if (end == v.bstrVal) return false;
      out = uint32_t(n);
      return true;
    }
    default: return false;
  }
}

}  // namespace

Result<uint32_t> Win32System::CreateRestorePoint(wview description, uint32_t restorePointType, uint32_t eventType) {
  using R = Result<uint32_t>;
  // Declared before every COM object so that it is destroyed last: all ComPtr, Bstr and Variant
  // releases happen before CoUninitialize.
  ComScope com;
  if (!com.ok()) return R::Fail(AsCode(com.hr()));
  ComPtr<IWbemServices> services;
  HRESULT hr = ConnectDefault(services);
  if (FAILED(hr)) return R::Fail(AsCode(hr));

  Bstr className(L"SystemRestore"), method(L"CreateRestorePoint");
  ComPtr<IWbemClassObject> cls, inSignature, in, out;
  // The class definition yields the method's input signature, and SpawnInstance makes an empty
  // instance of it to fill with arguments.
  hr = services->GetObject(className.get(), 0, nullptr, cls.put(), nullptr);
  if (FAILED(hr)) return R::Fail(AsCode(hr));
  hr = cls->GetMethod(method.get(), 0, inSignature.put(), nullptr);
  if (FAILED(hr) || !inSignature.p) return R::Fail(AsCode(hr));
  hr = inSignature->SpawnInstance(0, in.put());
  if (FAILED(hr)) return R::Fail(AsCode(hr));

  Variant desc, type, event;
  desc.v.vt = VT_BSTR;
  desc.v.bstrVal = ::SysAllocStringLen(reinterpret_cast<const wchar_t*>(description.data()), UINT(description.size()));
  type.v.vt = VT_I4;
  type.v.lVal = LONG(restorePointType);
  event.v.vt = VT_I4;
  event.v.lVal = LONG(eventType);
  // The three properties are set in order. The first failure stops the chain, and hr keeps its
  // code.
  if (FAILED(hr = in->Put(L"Description", 0, &desc.v, 0)) || FAILED(hr = in->Put(L"RestorePointType", 0, &type.v, 0)) ||
      FAILED(hr = in->Put(L"EventType", 0, &event.v, 0)))
    return R::Fail(AsCode(hr));

  // The method is called on the class by name, since no instance path is involved.
  hr = services->ExecMethod(className.get(), method.get(), 0, nullptr, in.p, out.put(), nullptr);
  if (FAILED(hr)) return R::Fail(AsCode(hr));
  if (!out.p) return R::Fail(uint32_t(E_FAIL));
  Variant ret;
  hr = out->Get(L"ReturnValue", 0, &ret.v, nullptr, nullptr);
  uint32_t value = 0;
  if (FAILED(hr)) return R::Fail(AsCode(hr));
  // ReturnValue's variant type is not fixed, so ToUint accepts any integer form or decimal text.
  if (!ToUint(ret.v, value)) return R::Fail(uint32_t(DISP_E_TYPEMISMATCH));
  return value;
}

Result<std::vector<uint32_t>> Win32System::RestorePointNumbers() {
  using R = Result<std::vector<uint32_t>>;
  ComScope com;
  if (!com.ok()) return R::Fail(AsCode(com.hr()));
  ComPtr<IWbemServices> services;
  HRESULT hr = ConnectDefault(services);
  if (FAILED(hr)) return R::Fail(AsCode(hr));
  Bstr language(L"WQL"), query(L"SELECT SequenceNumber FROM SystemRestore");
  ComPtr<IEnumWbemClassObject> rows;
  hr = services->ExecQuery(language.get(), query.get(), WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, nullptr,
                           rows.put());
  if (FAILED(hr)) return R::Fail(AsCode(hr));
  std::vector<uint32_t> numbers;
  for (;;) {
    ComPtr<IWbemClassObject> row;
    ULONG got = 0;
    // Rows are fetched one at a time, waiting without a limit. A count of zero ends the list.
    hr = rows->Next(LONG(WBEM_INFINITE), 1, row.put(), &got);
    if (FAILED(hr)) return R::Fail(AsCode(hr));
    if (got == 0) break;
    Variant n;
    uint32_t value = 0;
    // A row without a readable SequenceNumber is skipped rather than failing the whole query.
    if (SUCCEEDED(row->Get(L"SequenceNumber", 0, &n.v, nullptr, nullptr)) && ToUint(n.v, value))
      numbers.push_back(value);
  }
  return numbers;
}

Result<uint32_t> Win32System::RemoveRestorePoint(uint32_t sequenceNumber) {
  using R = Result<uint32_t>;
  // Wine's srclient.dll exports SRRemoveRestorePoint as a stub that raises an
  // exception when called (measured with Wine 8.0): there it counts as missing.
  if (ProcFrom<void (*)()>(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version"))
    return R::Fail(ERROR_CALL_NOT_IMPLEMENTED);
  // UniqueModule frees srclient.dll on every return.
  UniqueModule lib(::LoadLibraryW(L"srclient.dll"));
  if (!lib.valid()) return R::Fail(LastError());
  using Remove = DWORD(WINAPI*)(DWORD);
  auto remove = ProcFrom<Remove>(lib.get(), "SRRemoveRestorePoint");
  if (!remove) return R::Fail(LastError());
  // The function's own DWORD answer is the success value even when it is non-zero, so callers must
  // check it themselves.
  return uint32_t(remove(sequenceNumber));
}

}  // namespace zorva::win32
