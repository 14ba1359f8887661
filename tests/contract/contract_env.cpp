/*
 * Builds the environment the contract tests run in, wrapping the base one in a view when asked. It
 * also removes a registry key tree depth-first through the ports, lifting a refusing DACL so the
 * key can be opened.
 */
#include "tests/contract/contract_env.h"

#include <cstdlib>

namespace zorva::contract {

std::unique_ptr<ContractEnv> MakeEnv() {
  auto base = MakeBaseEnv();
  const char* view = std::getenv("ZORVA_CONTRACT_VIEW");
  // Any non-empty value other than "0" wraps the base; "1" wraps, while "0" or unset does not.
  if (view && *view && std::string_view(view) != "0") return MakeViewEnv(std::move(base));
  return base;
}

void DeleteKeyTree(RegistryPort& reg, SecurityPort& sec, RawHandle root, const wstr& rootName, const wstr& path,
                   uint32_t view) {
  const uint32_t sam = regsam::kRead | regsam::kDelete | view;
  auto key = reg.OpenKey(root, path, sam);
  // Dropping the DACL lets the retry open the key; if that still fails, the key is skipped.
  if (!key && key.error() == err::kAccessDenied) {
    SecurityInfo open;
    open.daclPresent = false;  // no DACL: everyone may do everything
    (void)sec.Set({SecObjectKind::RegistryKey, rootName + u"\\" + path, 0, view == regsam::kWow64_64Key},
                  secpart::kDacl, open);
    key = reg.OpenKey(root, path, sam);
  }
  if (!key) return;
  KeyHandle k(&reg, *key);
  // Names are gathered before recursing, since deleting while enumerating would shift the indexes.
  std::vector<wstr> children;
  for (uint32_t i = 0;; ++i) {
    auto name = reg.EnumKey(k.get(), i);
    if (!name) break;
    children.push_back(*name);
  }
  for (const auto& c : children) DeleteKeyTree(reg, sec, root, rootName, path + u"\\" + c, view);
  // Closes the handle before deleting, and only after the subkeys are gone, because a key with
  // subkeys is refused.
  k.reset();
  (void)reg.DeleteKey(root, path, view);
}

}  // namespace zorva::contract
