// The registry access layer: free functions that open what they need, do one
// job and close their handles again, also when an exception leaves them.
// Results are the texts the callers test by substring ("True", "KeyNotFound",
// "Found:True", "Set:True", "Reg Error: ...") or booleans.
//
// Refused operations are retried after rewriting the key's security (the
// ladder of each function is given below). A key that is missing is not
// refused: no rewrite is tried for it, since rewriting a missing key cannot
// succeed and the answer is the same.
//
// "64" in a name means the native 64-bit view (KEY_WOW64_64KEY); `use64`
// chooses the view inside one operation. Keys are named to the security
// facility as RegRootName(root) + "\" + key path.
#pragma once
#include <cstdint>
#include <stdexcept>
#include <variant>
#include <vector>

#include "base/text.h"
#include "platform/platform.h"

namespace zorva {

// "~EmptyValue" stands for a key's unnamed (default) value.
inline constexpr char16_t kEmptyValueToken[] = u"~EmptyValue";

// "HKEY_LOCAL_MACHINE" and the other six predefined roots; empty for any other handle.
wstr RegRootName(RawHandle root);
// The root that RegRootName names so (any letter case); 0 for any other name.
RawHandle RegRootOfName(wview name);
// The access bits that choose a view: KEY_WOW64_64KEY for the 64-bit one.
uint32_t RegViewBits(bool view64);

// Every rewrite below keeps the key's old owner and DACL first (AccessRestore)
// and puts them back once the key is open (a handle keeps its access) or,
// for a deletion, once the key has survived its ladder.
//
// True if the key opens for reading. Ladder: open; GrantAdministrators; open.
bool RegKeyExists(const Platform& p, RawHandle root, wview key);
// Same in the 64-bit view. Ladder: open; ResetToAdministrators; open.
bool RegKeyExists64(const Platform& p, RawHandle root, wview key);
// Creates (or opens) parentPath + name, the caller supplying the backslash
// between them. Ladder: create; ResetToAdministrators on that key; create.
bool RegCreateSubKey(const Platform& p, RawHandle root, wview parentPath, wview name);
// The text of a REG_SZ or REG_EXPAND_SZ value, or "Reg Error: Key error.",
// "Reg Error: Value error.", "Reg Error: Invalid data type.".
// Ladder: open for reading; ResetToAdministrators; open.
wstr RegReadString(const Platform& p, RawHandle root, wview key, wview name);
// A REG_DWORD (or big-endian DWORD, read least significant byte first) as a
// number, a REG_SZ or REG_EXPAND_SZ as text cut at its first NUL; otherwise
// "Reg Error: Key error.", "Reg Error: Value error." or, for any other type,
// "Reg Error: Invalid data type.". Ladder as RegReadString.
std::variant<uint32_t, wstr> RegValueToText(const Platform& p, RawHandle root, wview key, wview name);
// "True", "ValueNotFound" or "KeyNotFound". "~EmptyValue" is found as a value
// named " ", the default value or a value named "@".
// Ladder: open for change; ResetToAdministrators; open for reading.
wstr RegValueExists(const Platform& p, RawHandle root, wview key, wview name);
// Same in the 64-bit view: one open for change, no rewrite.
wstr RegValueExists64(const Platform& p, RawHandle root, wview key, wview name);

// The writers make sure the key exists (RegKeyExists in the default view; a
// missing key is created in the default view, through the ANSI code page),
// open it in the view use64 chooses and set the value: "Found:True",
// "Found:False", or "KeyNotFound" when the key does not open.
// RegWriteString rewrites with ResetToAdministrators after a refused create
// and again after a refused open; the others make a single attempt.
wstr RegWriteString(const Platform& p, RawHandle root, wview key, wview name, wview text, bool use64);
wstr RegWriteDword(const Platform& p, RawHandle root, wview key, wview name, uint32_t number, bool use64);
// REG_BINARY from a byte list (RegHexToBytes); key and value name pass through
// the ANSI code page. Throws std::invalid_argument for a bad byte list, before
// anything is touched.
wstr RegWriteBinary(const Platform& p, RawHandle root, wview key, wview name, wview byteList, bool use64);
// typeName: "REG_SZ", "REG_EXPAND_SZ", "REG_MULTI_SZ" (";" separates the
// strings), "REG_DWORD" (8 characters: hexadecimal, else decimal), "REG_BINARY",
// "REG_NONE" (both store the text's characters). "Set:True", "Set:False" (also
// for an unknown type name, which touches nothing) or "Unable to open key.".
// Throws std::invalid_argument for REG_DWORD data that is not a number, before
// anything is touched.
wstr RegWriteTyped(const Platform& p, RawHandle root, wview key, wview name, wview typeName, wview data,
                   bool use64);

// The list is cleared, then filled in the order Windows enumerates.
// False (empty list) when the key does not open even after
// ResetToAdministrators.
bool RegListSubKeys(const Platform& p, RawHandle root, wview key, std::vector<wstr>& list);
// 64-bit view, no rewrite: false when the key does not open.
bool RegListSubKeys64(const Platform& p, RawHandle root, wview key, std::vector<wstr>& list);
bool RegListValueNames(const Platform& p, RawHandle root, wview key, std::vector<wstr>& list);

// Deletes parentPath\name with everything below it. False, touching nothing,
// when parentPath does not open for change; otherwise true once name is gone.
// Ladder on name: delete; ResetToAdministratorsKeepingFlag
// (OpenToAdministrators in the 64-bit form); delete; TakeOwnership; delete.
// On every key below it: delete; ResetToAdministrators; delete;
// TakeOwnership; delete. Failures below name are not reported: the deletion
// of name decides. A key that was rewritten and survives gets its old owner
// and DACL back.
bool RegDeleteKeyTree(const Platform& p, RawHandle root, wview parentPath, wview name);
bool RegDeleteKeyTree64(const Platform& p, RawHandle root, wview parentPath, wview name);

// True if the value was deleted; false if it (or its key) does not exist or
// resists. "~EmptyValue" means the value named " " when there is one, else the
// default value. Ladder: delete; ResetToAdministratorsKeepingFlag
// (OpenToAdministrators in the 64-bit form); delete; OwnAndAddAdministrators;
// delete. An attempt opens the key for change and deletes; a refusal of
// either is a refusal of the attempt. The key stays: a rewritten key gets its
// old owner and DACL back.
bool RegRemoveValue(const Platform& p, RawHandle root, wview key, wview name);
bool RegRemoveValue64(const Platform& p, RawHandle root, wview key, wview name);

// "Found:True", "Found:False" or "NotFound". A text holding "SOFTWARE" names
// its own parent (up to the first "{"); otherwise the parent is
// "SOFTWARE\Classes\CLSID\" and the key the text from its first "{".
// The key is opened for change (after ResetToAdministrators once), then
// deleted with RegDeleteKeyTree.
wstr RegDeleteClsid(const Platform& p, RawHandle root, wview clsid);
// 64-bit view: parent "SOFTWARE\Classes\CLSID\", the whole text as the name,
// no rewrite before RegDeleteKeyTree64.
wstr RegDeleteClsid64(const Platform& p, RawHandle root, wview clsid);

// Copies sourcePath to destinationPath (a new name) with all values and
// sub-keys, in the view use64 chooses, then deletes the source when
// deleteSource is set. Nothing happens unless the source opens for reading
// and the destination does not exist; nothing happens either when the
// destination lies inside the source. The source is deleted only after a
// complete copy.
void RegCopyKey(const Platform& p, RawHandle root, wview sourcePath, wview destinationPath, bool use64,
                bool deleteSource);

// "01,ab, 2" -> {0x01, 0xAB, 0x02}: items separated by commas and white
// space, each a hexadecimal number up to FF. Throws std::invalid_argument for
// an empty or bad item.
std::vector<uint8_t> RegHexToBytes(wview byteList);
// Decodes a regedit byte list of string data (hex(2), hex(7)) into text;
// multi-strings come out separated by ";". Throws std::invalid_argument for
// an item that is not hexadecimal.
wstr RegHexToText(wview byteList);

// The layer's own rewrites of a key's security, applied by the ladders above.
// Each writes its change back before returning and swallows every error.
// Clears the protected flag; DACL := Administrators, generic all, no inheritance.
void ResetToAdministrators(const Platform& p, RawHandle root, wview key, bool view64);
// DACL := Administrators, generic all, no inheritance; the protected flag stays.
void ResetToAdministratorsKeepingFlag(const Platform& p, RawHandle root, wview key, bool view64);
// Owner := Administrators, then DropDacl.
void TakeOwnership(const Platform& p, RawHandle root, wview key, bool view64);
// Clears the protected flag, owner := Administrators, and adds Administrators
// with generic all (no inheritance) to the entries already there.
void OwnAndAddAdministrators(const Platform& p, RawHandle root, wview key, bool view64);

}  // namespace zorva
