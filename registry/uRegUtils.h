// The registry access layer: free functions that open what they need, do one
// job and close their handles again. Results are the texts the callers test
// by substring ("True", "KeyNotFound", "Found:True", "Reg Error: ...").
#pragma once
#include <cstdint>
#include <variant>
#include <vector>

#include "base/text.h"
#include "platform/platform.h"

namespace zorva {

wstr RegRootName(RawHandle root);

bool RegKeyExists(const Platform& p, RawHandle root, wview key);
bool RegKeyExists64(const Platform& p, RawHandle root, wview key);
bool RegCreateSubKey(const Platform& p, RawHandle root, wview parentPath, wview name);
wstr RegReadString(const Platform& p, RawHandle root, wview key, wview name);
// A REG_DWORD as a number, a REG_SZ as text, or an error text.
std::variant<uint32_t, wstr> RegValueToText(const Platform& p, RawHandle root, wview key,
                                            wview name);
wstr RegValueExists(const Platform& p, RawHandle root, wview key, wview name);
wstr RegWriteString(const Platform& p, RawHandle root, wview key, wview name, wview text,
                    bool use64);
wstr RegWriteDword(const Platform& p, RawHandle root, wview key, wview name, uint32_t number,
                   bool use64);
bool RegListSubKeys(const Platform& p, RawHandle root, wview key, std::vector<wstr>& list);
bool RegListValueNames(const Platform& p, RawHandle root, wview key, std::vector<wstr>& list);
bool RegRemoveValue(const Platform& p, RawHandle root, wview key, wview name);

}  // namespace zorva
