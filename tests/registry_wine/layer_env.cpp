/*
 * Works depth first: it gathers the names of a key's children, removes each child recursively,
 * then deletes the key itself.
 */
#include "tests/registry_wine/layer_env.h"

#include "platform/access_forcing.h"
#include "registry/uRegUtils.h"

namespace zorva::layer {

void RemoveTree(const Platform& p, RawHandle root, const wstr& path, bool view64) {
  const uint32_t view = view64 ? regsam::kWow64_64Key : 0;
  auto key = p.registry.OpenKey(root, path, regsam::kRead | view);
  // Only access denied leads to dropping the DACL and one retry; any other failure, such as a
  // missing key, goes straight to the delete.
  if (!key && key.error() == err::kAccessDenied) {
    SecurityInfo none;
    none.daclPresent = false;  // no DACL: every access granted
    (void)p.security.Set(RegistryKeyObject(RegRootName(root), path, view64), secpart::kDacl, none);
    key = p.registry.OpenKey(root, path, regsam::kRead | view);
  }
  if (key) {
    std::vector<wstr> children;
    {
      KeyHandle k(&p.registry, *key);
      for (uint32_t i = 0;; ++i) {
        auto name = p.registry.EnumKey(k.get(), i);
        if (!name) break;
        children.push_back(*name);
      }
    }
    for (const wstr& c : children) RemoveTree(p, root, path + u"\\" + c, view64);
  }
  (void)p.registry.DeleteKey(root, path, view);
}

}  // namespace zorva::layer
