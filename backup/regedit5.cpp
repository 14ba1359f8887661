/*
 * Turns registry keys and values into REGEDIT5 text and reads such text back. Export builds a
 * header line, then for each key a bracketed key line followed by one ValueLine per value, and
 * ExportTree walks the subkeys depth first. On import, WalkRegText joins continued hex lines and
 * follows the current key from each bracketed line. With a registry it writes each value line;
 * with none it only checks that the text stays within an ImportScope. ImportRegText and
 * ExportWithin are its two entry points.
 */
#include "backup/regedit5.h"

#include "base/errors.h"
#include "registry/uRegUtils.h"

namespace zorva {
namespace {

// Only backslash and double quote are escaped, so a\b"c becomes "a\\b\"c"; ReadQuoted undoes this
// by taking the character after any backslash as it stands.
wstr QuoteRegString(wview s) {
  wstr out = u"\"";
  for (char16_t c : s) {
    if (c == u'\\' || c == u'"') out += u'\\';
    out += c;
  }
  return out + u"\"";
}

// Two digits per byte, comma separated, with letter digits lower-cased by adding 32: {0x0A, 0xFF}
// gives 0a,ff.
wstr HexBytes(const std::vector<uint8_t>& data) {
  wstr out;
  for (size_t i = 0; i < data.size(); ++i) {
    if (i) out += u',';
    out += kHexDigits[data[i] >> 4] + 32 * (data[i] >> 4 >= 10);  // lower case like regedit
    out += kHexDigits[data[i] & 15] + 32 * ((data[i] & 15) >= 10);
  }
  return out;
}

// A REG_SZ is written as a quoted string only when that gives back the same
// bytes: one terminating NUL, no NUL inside, no line break.
bool PlainString(const RegValue& v) {
  // An odd size or a type other than REG_SZ goes to the hex(1) form. For "ab" plus NUL, the size
  // is 6 and n is 3, and the NUL at i == 2 == n-1 passes; a string with no NUL at all ends at the
  // final false.
  if (v.type != regtype::kSz || v.data.size() < 2 || v.data.size() % 2) return false;
  const size_t n = v.data.size() / 2;
  for (size_t i = 0; i < n; ++i) {
    const char16_t c = char16_t(v.data[2 * i] | v.data[2 * i + 1] << 8);
    if (c == 0) return i == n - 1;
    if (c == u'\r' || c == u'\n') return false;
  }
  return false;
}

wstr ValueLine(wview name, const RegValue& v) {
  wstr line = name.empty() ? wstr(u"@") : QuoteRegString(name);
  line += u'=';
  if (PlainString(v)) {
    wstr text;
    // Stops before the last two bytes, dropping the terminating NUL; import appends it again.
    for (size_t i = 0; i + 2 < v.data.size(); i += 2) text += char16_t(v.data[i] | v.data[i + 1] << 8);
    line += QuoteRegString(text);
  } else if (v.type == regtype::kDword && v.data.size() == 4) {
    // The top byte is widened before the shift by 24 so that it does not go into int's sign bit.
    const uint32_t n = v.data[0] | v.data[1] << 8 | v.data[2] << 16 | uint32_t(v.data[3]) << 24;
    wstr digits;
    // Always eight zero-padded digits (255 gives dword:000000ff), which is the 14-character form
    // import requires.
    for (int s = 28; s >= 0; s -= 4) digits += kHexDigits[(n >> s) & 15] + 32 * (((n >> s) & 15) >= 10);
    line += u"dword:" + digits;
  } else if (v.type == regtype::kBinary) {
    line += u"hex:" + HexBytes(v.data);
  } else {
    wstr t;  // the type in hexadecimal, as regedit writes it
    // Runs at least once, so type 0 gives hex(0); REG_MULTI_SZ (7) gives hex(7).
    for (uint32_t n = v.type; n || t.empty(); n >>= 4) t.insert(t.begin(), char16_t(kHexDigits[n & 15] + 32 * ((n & 15) >= 10)));
    line += u"hex(" + t + u"):" + HexBytes(v.data);
  }
  return line;
}

wstr KeyHeader(RawHandle root, wview key) {
  // An empty key gives only the root's name in brackets.
  return u"[" + RegRootName(root) + (key.empty() ? wstr() : u"\\" + wstr(key)) + u"]\r\n";
}


// False when any part of the tree could not be read: an export that misses
// data must not pass for a whole one.
bool ExportTree(RegistryPort& reg, RawHandle root, const wstr& key, bool view64, wstr& out, int depth) {
  // Enumeration ends on kNoMoreItems; any other error, or a value that cannot be queried, fails
  // the whole export.
  auto opened = reg.OpenKey(root, key, regsam::kRead | RegViewBits(view64));
  if (!opened) return false;
  KeyHandle h(&reg, *opened);
  out += KeyHeader(root, key);
  for (uint32_t i = 0;; ++i) {
    auto name = reg.EnumValue(h.get(), i);
    if (!name) {
      if (name.error() != err::kNoMoreItems) return false;
      break;
    }
    auto v = reg.QueryValue(h.get(), *name);
    if (!v) return false;
    out += ValueLine(*name, *v) + u"\r\n";
  }
  out += u"\r\n";
  std::vector<wstr> subs;
  for (uint32_t i = 0;; ++i) {
    auto name = reg.EnumKey(h.get(), i);
    if (!name) {
      if (name.error() != err::kNoMoreItems) return false;
      break;
    }
    subs.push_back(*name);
  }
  // Subkey names are collected first and the handle closed before recursing, so open handles do
  // not pile up with depth.
  h.reset();
  // Registry nesting is bounded by Windows (512 levels); stay well inside the stack.
  if (depth >= 512) return false;
  for (const wstr& s : subs)
    if (!ExportTree(reg, root, key.empty() ? s : key + u"\\" + s, view64, out, depth + 1)) return false;
  return true;
}

constexpr char16_t kRegHeader[] = u"Windows Registry Editor Version 5.00\r\n\r\n";

// A quoted regedit string from position i (at the opening quote); i ends after the closing one.
std::optional<wstr> ReadQuoted(wview s, size_t& i) {
  // An unclosed quote, or a lone backslash at the end, gives nullopt.
  if (i >= s.size() || s[i] != u'"') return std::nullopt;
  wstr out;
  for (++i; i < s.size(); ++i) {
    if (s[i] == u'\\' && i + 1 < s.size()) {
      out += s[++i];
    } else if (s[i] == u'"') {
      ++i;
      return out;
    } else {
      out += s[i];
    }
  }
  return std::nullopt;
}

// One or two digits per byte; spaces, tabs and backslashes are skipped. "0a, ff" gives {0x0A,
// 0xFF}, "0a," gives {0x0A}, "abc" and ",0a" fail, and an empty list gives no bytes.
std::optional<std::vector<uint8_t>> ReadHexList(wview s) {
  std::vector<uint8_t> out;
  int digits = 0, value = 0;
  for (char16_t c : s) {
    const int h = HexDigitValue(c);
    if (h >= 0) {
      if (++digits > 2) return std::nullopt;
      value = value * 16 + h;
    } else if (c == u',') {
      if (digits == 0) return std::nullopt;
      out.push_back(uint8_t(value));
      digits = value = 0;
    } else if (c != u' ' && c != u'\t' && c != u'\\') {
      return std::nullopt;
    }
  }
  if (digits) out.push_back(uint8_t(value));
  return out;
}

}  // namespace

bool ExportKeyTree(const Platform& p, RawHandle root, wview key, bool view64, wstr& out) {
  // out is replaced, not appended to; on false it holds the text written up to the failure.
  out = kRegHeader;
  return ExportTree(p.registry, root, wstr(key), view64, out, 0);
}

bool ExportValue(const Platform& p, RawHandle root, wview key, wview name, bool view64, wstr& out) {
  auto opened = p.registry.OpenKey(root, key, regsam::kQueryValue | RegViewBits(view64));
  if (!opened) return false;
  KeyHandle h(&p.registry, *opened);
  auto v = p.registry.QueryValue(h.get(), name);
  if (!v) return false;
  out = wstr(kRegHeader) + KeyHeader(root, key) + ValueLine(name, *v) + u"\r\n\r\n";
  return true;
}

namespace {

// Reads a REGEDIT5 text and, with a registry, writes it. Without one it only
// looks: false as soon as a key or value lies outside `scope`.
bool WalkRegText(RegistryPort* reg, wview text, bool view64, const ImportScope* scope, wview userHive) {
  std::vector<wstr> lines = SplitLines(text);
  // Join continued lines (a hex list broken with a trailing backslash).
  std::vector<wstr> joined;
  for (size_t i = 0; i < lines.size(); ++i) {
    wstr l = lines[i];
    // Only hex data is continued: a line `"v"=hex:01,\` followed by `  02` becomes
    // `"v"=hex:01,02`.
    while (!l.empty() && l.back() == u'\\' && l.find(u"=hex") != wstr::npos && i + 1 < lines.size())
      l = l.substr(0, l.size() - 1) + Trim(lines[++i]);
    joined.push_back(l);
  }
  bool ok = true;
  KeyHandle current;
  bool inKey = false;
  int values = 0;
  for (const wstr& raw : joined) {
    const wstr l = Trim(raw);
    if (l.empty() || l[0] == u';' || StartsWith(l, u"Windows Registry Editor") || l == u"REGEDIT4") continue;
    if (l[0] == u'[') {
      current.reset();
      inKey = false;
      // With a registry, a [-key] line is skipped without deleting anything and the values after
      // it count as failures, since inKey stays false.
      if (l.size() < 2 || l.back() != u']' || l[1] == u'-') {
        if (scope) return false;  // an export deletes no key
        ok = ok && l.size() >= 2 && l[1] == u'-';
        continue;
      }
      const wstr full = l.substr(1, l.size() - 2);
      const size_t slash = full.find(u'\\');
      RawHandle root = RegRootOfName(full.substr(0, slash));
      if (!root) {
        if (scope) return false;
        ok = false;
        continue;
      }
      wstr key = slash == wstr::npos ? wstr() : full.substr(slash + 1);
      // HKEY_CURRENT_USER is moved under HKEY_USERS\<userHive> before the scope check, so the
      // scope must name its key in that form.
      if (root == hkey::kCurrentUser && !userHive.empty()) {
        root = hkey::kUsers;
        key = wstr(userHive) + (key.empty() ? wstr() : u"\\" + key);
      }
      if (scope) {
        // The entry's own key, or (for a key tree) a key below it.
        const bool own = EqualsCI(key, scope->key);
        // Scope key Software\A accepts Software\A\B but not Software\AB, because the character
        // after the prefix must be a backslash.
        const bool below = !scope->value && key.size() > scope->key.size() + 1 &&
                           key[scope->key.size()] == u'\\' && EqualsCI(wview(key).substr(0, scope->key.size()), scope->key);
        if (root != scope->root || !(own || below)) return false;
      }
      if (!reg) {
        inKey = true;
        continue;
      }
      // If the key cannot be created, inKey stays false and each value under it counts as a
      // failure.
      auto made = reg->CreateKey(root, key, regsam::kAllAccess | RegViewBits(view64));
      if (!made) {
        ok = false;
        continue;
      }
      current = KeyHandle(reg, *made);
      inKey = true;
      continue;
    }
    if (!inKey) {
      ok = false;
      continue;
    }
    size_t i = 0;
    wstr name;
    // @ is the key's default value, whose name is empty.
    if (l[0] == u'@') {
      i = 1;
    } else {
      auto q = ReadQuoted(l, i);
      if (!q) {
        ok = false;
        continue;
      }
      name = *q;
    }
    if (i >= l.size() || l[i] != u'=') {
      ok = false;
      continue;
    }
    const wstr data = l.substr(i + 1);
    if (scope) {
      // A value's export holds that one value, once.
      if (data == u"-") return false;
      // values counts value lines under a value scope, so a second line fails even when it has the
      // same name.
      if (scope->value && (!EqualsCI(name, *scope->value) || ++values > 1)) return false;
    }
    if (!reg) continue;
    RegValue v;
    if (data == u"-") {
      (void)reg->DeleteValue(current.get(), name);
      continue;
    }
    if (!data.empty() && data[0] == u'"') {
      size_t j = 0;
      auto s = ReadQuoted(data, j);
      if (!s) {
        ok = false;
        continue;
      }
      v.type = regtype::kSz;
      v.data = EncodeUtf16Le(*s);
      v.data.push_back(0);
      v.data.push_back(0);
    } else if (StartsWith(data, u"dword:") && data.size() == 14) {
      uint32_t n = 0;
      bool good = true;
      for (size_t k = 6; k < 14; ++k) {
        const int h = HexDigitValue(data[k]);
        good = good && h >= 0;
        n = n * 16 + uint32_t(std::max(h, 0));
      }
      if (!good) {
        ok = false;
        continue;
      }
      v.type = regtype::kDword;
      v.data = {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
    } else if (StartsWith(data, u"hex")) {
      size_t colon = data.find(u':');
      if (colon == wstr::npos) {
        ok = false;
        continue;
      }
      v.type = regtype::kBinary;
      // Plain hex: is REG_BINARY; hex(7): sets type 7, and reading stops at the first non-hex
      // character.
      if (data[3] == u'(') {
        const size_t close = data.find(u')');
        uint32_t t = 0;
        for (size_t k = 4; k < close && k < colon; ++k) {
          const int h = HexDigitValue(data[k]);
          if (h < 0) break;
          t = t * 16 + uint32_t(h);
        }
        v.type = t;
      }
      auto bytes = ReadHexList(wview(data).substr(colon + 1));
      if (!bytes) {
        ok = false;
        continue;
      }
      v.data = std::move(*bytes);
    } else {
      ok = false;
      continue;
    }
    if (!reg->SetValue(current.get(), name, v).ok()) ok = false;
  }
  return ok;
}

}  // namespace

bool ImportRegText(const Platform& p, wview text, bool view64, wview userHive) {
  return WalkRegText(&p.registry, text, view64, nullptr, userHive);
}

// With no registry nothing is written, and view64 has no effect.
bool ExportWithin(wview text, const ImportScope& scope) {
  return WalkRegText(nullptr, text, false, &scope, scope.userHive);
}

}  // namespace zorva
