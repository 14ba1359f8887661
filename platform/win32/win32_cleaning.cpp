// The calls behind the cleaning commands: the recycle bin, the shell's
// version and the user's number format.
#include "platform/win32/win32_ports.h"
#include "platform/win32/win_common.h"

namespace zorva::win32 {

// The shell packs its records to one byte in 32-bit programs: 20 bytes.
static_assert(sizeof(void*) != 4 || sizeof(SHQUERYRBINFO) == 20, "SHQUERYRBINFO is 20 bytes in a 32-bit program");

// Any answer other than S_OK fails, with the HRESULT itself as the error code.
Result<uint64_t> Win32Files::RecycleBinSize() {
  SHQUERYRBINFO info{};
  // cbSize must be set before the call.
  info.cbSize = sizeof info;
  const HRESULT hr = ::SHQueryRecycleBinA(nullptr, &info);
  if (hr != S_OK) return Result<uint64_t>::Fail(uint32_t(hr));
  return uint64_t(info.i64Size);
}

Result<int32_t> Win32Files::EmptyRecycleBin(uint32_t flags) {
  using R = Result<int32_t>;
  // UniqueModule frees the library when the function returns, after the call has been made.
  UniqueModule shell(::LoadLibraryW(L"shell32.dll"));
  if (!shell.valid()) return R::Fail(err::kModNotFound);
  using EmptyFn = HRESULT(WINAPI*)(HWND, LPCSTR, DWORD);
  auto empty = reinterpret_cast<EmptyFn>(reinterpret_cast<void*>(::GetProcAddress(shell.get(), "SHEmptyRecycleBinA")));
  if (!empty) return R::Fail(err::kProcNotFound);
  // The shell's HRESULT is the returned value, so a failed empty still succeeds here and carries
  // that code; only a missing module or entry point fails the call.
  return int32_t(empty(nullptr, nullptr, flags));
}

Result<uint64_t> Win32Version::FixedFileVersion(const std::vector<uint8_t>& block) {
  using R = Result<uint64_t>;
  std::vector<uint8_t> copy(block);  // VerQueryValueW wants a writable block
  void* item = nullptr;
  UINT len = 0;
  ::SetLastError(0);
  // The error code was cleared first, so a failure that sets no code, or a fixed record that is
  // too short, falls back to ERROR_RESOURCE_TYPE_NOT_FOUND.
  if (copy.size() < 4 || !::VerQueryValueW(copy.data(), L"\\", &item, &len) || !item || len < sizeof(VS_FIXEDFILEINFO)) {
    const DWORD e = ::GetLastError();
    return R::Fail(e ? e : ERROR_RESOURCE_TYPE_NOT_FOUND);
  }
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(item);
  // The high word comes first: MS 0x00050001 and LS 0x00020003 give 0x0005000100020003, version
  // 5.1.2.3.
  return (uint64_t(fixed->dwFileVersionMS) << 32) | fixed->dwFileVersionLS;
}

Result<wstr> Win32System::FormatNumber(wview number, uint32_t decimals) {
  using R = Result<wstr>;
  wchar_t decimal[8] = {}, thousand[8] = {};
  if (!::GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, decimal, 8)) return R::Fail(LastError());
  if (!::GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_STHOUSAND, thousand, 8)) return R::Fail(LastError());
  NUMBERFMTW format{};
  format.NumDigits = decimals;
  format.LeadingZero = 1;
  format.Grouping = 3;
  format.lpDecimalSep = decimal;
  format.lpThousandSep = thousand;
  format.NegativeOrder = 1;
  WArg value(number);
  // The first call, given no buffer, answers the length needed including the NUL; the second call
  // fills the buffer.
  const int size = ::GetNumberFormatW(LOCALE_USER_DEFAULT, 0, value.get(), &format, nullptr, 0);
  if (size <= 0) return R::Fail(LastError());
  std::vector<wchar_t> out(size_t(size) + 1);
  if (::GetNumberFormatW(LOCALE_USER_DEFAULT, 0, value.get(), &format, out.data(), size) <= 0) return R::Fail(LastError());
  return FromW(out.data());
}

}  // namespace zorva::win32
