// A test of the registry layer with keys of its own below
// HKCU\Software\ZorvaLayer\<id> (and, when it asks, HKLM\Software\ZorvaLayer\<id>
// in both views), all removed afterwards.
#pragma once
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/access_forcing.h"
#include "registry/uRegUtils.h"
#include "tests/registry_wine/layer_env.h"

namespace zorva::layer {

inline constexpr RawHandle HKCU = hkey::kCurrentUser;
inline constexpr RawHandle HKLM = hkey::kLocalMachine;

// UTF-16 little-endian with no terminator, so é gives e9,00; PutSz appends the NUL.
inline std::vector<uint8_t> Utf16(wview s) {
  std::vector<uint8_t> out;
  for (char16_t c : s) out.insert(out.end(), {uint8_t(c & 0xFF), uint8_t(c >> 8)});
  return out;
}

// Bytes the way regedit writes them: "61,00,ff".
inline std::string Hex(const std::vector<uint8_t>& bytes) {
  // Lower-case digits, two per byte, with commas only between bytes; no bytes give an empty
  // string.
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (uint8_t b : bytes) {
    if (!s.empty()) s += ',';
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

// Each test gets a fresh environment and its own base key below HKCU, created in SetUp and removed
// in TearDown.
class LayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env = MakeLayerEnv();
    // base depends on the environment's Id, so no two tests share keys.
    base = u"Software\\ZorvaLayer\\" + env->Id();
    auto k = P().registry.CreateKey(HKCU, base, regsam::kAllAccess);
    // A failed ASSERT here stops the test before its body runs.
    ASSERT_TRUE(k.ok()) << "error " << k.error();
    P().registry.CloseKey(*k);
  }

  void TearDown() override {
    // The HKCU tree always goes; the machine keys go only when a test set machineKeys.
    RemoveTree(P(), HKCU, base, false);
    (void)P().registry.DeleteKey(HKCU, u"Software\\ZorvaLayer", 0);  // only when empty
    if (machineKeys) {
      for (bool view64 : {false, true}) {
        // A 32-bit machine has only the default view, so the 64-bit pass is skipped there.
        if (view64 && !env->Is64BitMachine()) continue;
        RemoveTree(P(), HKLM, base, view64);
        (void)P().registry.DeleteKey(HKLM, u"Software\\ZorvaLayer", view64 ? regsam::kWow64_64Key : 0);
      }
    }
    // The environment is reset last, because P() reads through env and every removal above needs
    // it.
    env.reset();
  }

  const Platform& P() { return env->P(); }
  wstr K(wview sub) const { return base + u"\\" + wstr(sub); }

  // Made through the ports, not the layer under test.
  bool Make(RawHandle root, wview path, bool view64 = false) {
    // CreateKey also opens an existing key. A false result tells the caller it could not write
    // there, as happens below HKLM without administrator rights.
    auto k = P().registry.CreateKey(root, path, regsam::kAllAccess | (view64 ? regsam::kWow64_64Key : 0));
    if (!k) return false;
    P().registry.CloseKey(*k);
    return true;
  }
  void Put(RawHandle root, wview path, wview name, const RegValue& v, bool view64 = false) {
    auto k = P().registry.CreateKey(root, path, regsam::kAllAccess | (view64 ? regsam::kWow64_64Key : 0));
    // An ASSERT in this void helper only returns from Put; the calling test goes on running.
    ASSERT_TRUE(k.ok()) << "error " << k.error();
    KeyHandle h(&P().registry, *k);
    ASSERT_TRUE(P().registry.SetValue(h.get(), name, v).ok());
  }
  // Always writes below HKCU in the default view, with the text stored with a two-byte NUL.
  void PutSz(wview path, wview name, wview text) {
    auto bytes = Utf16(text);
    bytes.insert(bytes.end(), {0, 0});
    Put(HKCU, path, name, RegValue{regtype::kSz, bytes});
  }
  // The value as RegQueryValueExW gives it, or nothing.
  std::optional<RegValue> Read(RawHandle root, wview path, wview name, bool view64 = false) {
    auto k = P().registry.OpenKey(root, path, regsam::kRead | (view64 ? regsam::kWow64_64Key : 0));
    // A missing key and a missing value both give nullopt.
    if (!k) return std::nullopt;
    KeyHandle h(&P().registry, *k);
    auto v = P().registry.QueryValue(h.get(), name);
    if (!v) return std::nullopt;
    return *v;
  }
  bool Exists(RawHandle root, wview path, bool view64 = false) {
    auto k = P().registry.OpenKey(root, path, regsam::kRead | (view64 ? regsam::kWow64_64Key : 0));
    if (!k) return false;
    P().registry.CloseKey(*k);
    return true;
  }
  Status SetSecurity(wview path, uint32_t parts, const SecurityInfo& info) {
    // Works only on an HKCU key in the default view.
    return P().security.Set(RegistryKeyObject(u"HKCU", path), parts, info);
  }

  std::unique_ptr<LayerEnv> env;
  wstr base;
  bool machineKeys = false;  // set by a test that writes below HKLM
};

}  // namespace zorva::layer
