"""End-to-end scenarios of the :Reg section and the Winsock repair: a prepared
registry (imported with Wine's regedit), a fix run through the window, and the
outcome read back with Wine's reg.exe.

Imported by e2e.py, which hands over itself as `h` (the Machine, check,
check_eq, encode, decode_utf16, lines_of, CAPTION)."""

import re

PARAMS = "SYSTEM\\CurrentControlSet\\Services\\WinSock2\\Parameters"
HKLM_PARAMS = "HKEY_LOCAL_MACHINE\\" + PARAMS
CLSID = "{5A0B5E2E-0000-4000-8000-00000000E2E0}"
FAKE_DLL = "zorvae2elsp.dll"
REG_BANNER = "========== REGISTRY =========="
FILES_BANNER = "========== FILES =========="

REG_SZ, REG_EXPAND_SZ, REG_BINARY, REG_DWORD, REG_MULTI_SZ = 1, 2, 3, 4, 7


def scenarios(h):
    # ------------------------------------------------------------ helpers

    def regedit_import(m, rel, body, view):
        """Imports a .reg file. view 32: the registry a 32-bit program sees,
        with regedit /s; 64: the native view of a 64-bit prefix."""
        text = "Windows Registry Editor Version 5.00\r\n\r\n" + body
        path = m.write(rel, h.encode(text, "utf-16le"))
        if view == 64 and is64(m):
            # Wine 8's regedit, its 64-bit build too, imports HKLM\Software
            # into Wow6432Node of a 64-bit prefix; reg import can choose.
            h.check(reg(m, ["import", path], 64)[0] == 0, f"reg import {rel} failed")
        else:
            m.wine(["regedit", "/S", path], timeout=120)

    reg = h.wine_reg

    def key_exists(m, key, view=32):
        return reg(m, ["query", key], view)[0] == 0

    def query_values(m, key, view=32):
        """name -> (type name, data text) of the key's values, from reg query."""
        rc, out = reg(m, ["query", key], view)
        h.check(rc == 0, f"reg query {key} failed")
        values = {}
        for line in out.split("\n"):
            hit = re.match(r"^    (.*?)    (REG_\w+)(?:    (.*))?$", line)
            if hit:
                name = "" if hit.group(1) == "(Default)" else hit.group(1)
                values[name] = (hit.group(2), hit.group(3) or "")
        return values

    def subkeys(m, key, view=32):
        rc, out = reg(m, ["query", key], view)
        h.check(rc == 0, f"reg query {key} failed")
        root, _, rest = key.partition("\\")
        full = {"HKLM": "HKEY_LOCAL_MACHINE", "HKCU": "HKEY_CURRENT_USER"}.get(root.upper(), root) + "\\" + rest
        prefix = full.upper() + "\\"
        return sorted(line[len(prefix):] for line in out.split("\n")
                      if line.upper().startswith(prefix) and "\\" not in line[len(prefix):])

    def quoted(text, i):
        """The regedit string starting at text[i] == '"': (value, index after it)."""
        h.check(text[i] == '"', f"no quote at {i} in {text!r}")
        out, i = [], i + 1
        while text[i] != '"':
            if text[i] == "\\":
                i += 1
                out.append({"n": "\n", "r": "\r", "0": "\0"}.get(text[i], text[i]))
            else:
                out.append(text[i])
            i += 1
        return "".join(out), i + 1

    def utf16z(s):
        return s.encode("utf-16-le", "surrogatepass") + b"\0\0"

    def export_values(m, key, view=32):
        """name -> (type, bytes) of the key's values, from reg export."""
        rel = "e2e/reg/export.reg"
        (m.drive_c / rel).parent.mkdir(parents=True, exist_ok=True)
        (m.drive_c / rel).unlink(missing_ok=True)
        rc, _ = reg(m, ["export", key, m.win(rel), "/y"], view)
        h.check(rc == 0, f"reg export {key} failed")
        text = (m.drive_c / rel).read_bytes().decode("utf-16", "surrogatepass")
        text = re.sub(r"\\\r\n\s*", "", text)
        values = {}
        for line in text.split("\r\n"):
            if not line or line.startswith("[") or line.startswith("Windows Registry"):
                continue
            if line.startswith("@="):
                name, rest = "", line[2:]
            else:
                name, i = quoted(line, 0)
                h.check(line[i] == "=", f"odd export line {line!r}")
                rest = line[i + 1:]
            if rest.startswith('"'):
                values[name] = (REG_SZ, utf16z(quoted(rest, 0)[0]))
            elif rest.startswith("dword:"):
                values[name] = (REG_DWORD, int(rest[6:], 16).to_bytes(4, "little"))
            else:
                hit = re.match(r"^hex(?:\(([0-9a-f]+)\))?:(.*)$", rest)
                h.check(hit, f"odd export data {rest!r}")
                kind = int(hit.group(1), 16) if hit.group(1) else REG_BINARY
                values[name] = (kind, bytes(int(b, 16) for b in hit.group(2).split(",") if b))
        return values

    def run_fix(m, name, lines):
        """Runs a fix through the window; the log's lines without the two closing ones."""
        _, log, stamp = h.drive_fix(m, name, lines)
        h.check_eq(log[-2:], [" ", f"{h.CAPTION} log created on {stamp}"], "closing log lines")
        return log[:-2], stamp

    def lines_eq(actual, expected, what):
        """Like check_eq, naming the first line that differs."""
        for i, (a, e) in enumerate(zip(actual, expected)):
            h.check(a == e, f"{what}, line {i}: expected {e!r}, got {a!r}")
        h.check_eq(actual[len(expected):], expected[len(actual):], f"{what}: lines beyond {min(len(actual), len(expected))}")

    is64 = h.is64

    # ------------------------------------------------------------ :Reg on a prepared registry

    def reg_section(m, name):
        base = "Software\\ZorvaE2E\\Section"
        hklm, hkcu = "HKEY_LOCAL_MACHINE\\" + base, "HKEY_CURRENT_USER\\" + base
        regedit_import(m, f"e2e/{name}/prepare.reg",
                       f"[{hklm}\\Bad\\Sub\\Deeper]\r\n\"v\"=\"1\"\r\n\r\n"
                       f"[{hklm}\\Bad\\Other]\r\n\r\n"
                       f"[{hklm}\\Keep]\r\n\"Val\"=\"x\"\r\n\"Stay\"=\"y\"\r\n\r\n"
                       f"[{hkcu}\\UserBad\\Sub]\r\n\"u\"=dword:00000001\r\n\r\n"
                       f"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\CLSID\\{CLSID}\\InprocServer32]\r\n"
                       f"@=\"C:\\\\bad.dll\"\r\n\r\n"
                       f"[HKEY_CURRENT_USER\\Software\\Classes\\CLSID\\{CLSID}]\r\n\r\n"
                       f"[{hklm}64]\r\n\"Val64\"=\"native\"\r\n\r\n", 32)
        if is64(m):
            regedit_import(m, f"e2e/{name}/prepare64.reg", f"[{hklm}64]\r\n\"Val64\"=\"native\"\r\n\r\n", 64)
        keep = f"HKLM\\{base}\\Keep"
        fix = [":Reg",
               f"[-{hklm}\\Bad]",
               f"[{keep}]",
               # "@" right below a key line is a value named "@"; below a value
               # line it would continue that line's data.
               '@="literal at"',
               '"Val"=-', '"Missing"=-',
               '"D"=dword:00000010',
               '"Bin"=hex:01,02,\\', "  03,ff",
               '"Exp"=hex(2):25,00,53,00,79,00,73,00,74,00,65,00,6d,00,52,00,6f,00,6f,00,74,00,25,00,\\',
               "  00,00",
               '"Multi"=hex(7):61,00,00,00,62,00,00,00,00,00',
               '"Str"="C:\\\\dir\\\\x.exe"',
               '"Dash"= -',
               '"Empty"=',
               f"[-HKCU\\{base}\\UserBad]",
               f"[-HKCU\\{base}\\NeverThere]",
               f"[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\CLSID\\{CLSID}]",
               f"[HKLM\\{base}64] /64",
               '"Val64"=-',
               "[-HKLM\\Software]",
               "stray words"]
        edit = f"{keep}\\\\"
        expected = [
            REG_BANNER,
            f"Registry key {hklm}\\Bad\\ deleted successfully.",
            f'{edit}@|"literal at" /E : value set successfully!',
            f"Registry value {hklm}\\Keep\\\\Val deleted successfully.",
            f"Registry value {hklm}\\Keep\\\\Missing not found.",
            f'{edit}"D"|dword:00000010 /E : value set successfully!',
            f'{edit}"Bin"|hex:01,02,03,ff /E : value set successfully!',
            f'{edit}"Exp"|hex(2):25,00,53,00,79,00,73,00,74,00,65,00,6d,00,52,00,6f,00,6f,00,74,00,25,00,00,00'
            " /E : value set successfully!",
            f'{edit}"Multi"|hex(7):61,00,00,00,62,00,00,00,00,00 /E : value set successfully!',
            f'{edit}"Str"|"C:\\\\dir\\\\x.exe" /E : value set successfully!',
            f'{edit}"Dash"| - /E : value set successfully!',
            f'{edit}"Empty"| /E : value set successfully!',
            f"Registry key {hkcu}\\UserBad\\ deleted successfully.",
            f"Registry key {hkcu}\\NeverThere\\ not found.",
            f"Registry key HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\CLSID\\{CLSID}\\ deleted successfully.",
            f"Registry key HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\CLSID\\{CLSID}\\ not found.",
            f"Registry key HKEY_CURRENT_USER\\SOFTWARE\\Classes\\CLSID\\{CLSID}\\ deleted successfully.",
            f"64bit-Registry value {hklm}64\\\\Val64 deleted successfully." if is64(m)
            # 32-bit Windows leaves "/64" in the key line: the key text keeps "] /6".
            else f"Registry key {hklm}64] /6 not found.",
            "Invalid registry path <HKLM\\Software>: a top-level key of a hive is never deleted.",
            'Invalid registry line <stray words>: no "=" between the value name and its data.',
        ]
        log, _ = run_fix(m, name, fix)
        lines_eq(log, expected, "registry result lines")

        h.check(not key_exists(m, f"HKLM\\{base}\\Bad"), "Bad is still there")
        h.check(key_exists(m, "HKLM\\Software\\Microsoft"), "HKLM\\Software lost a key")
        h.check(not key_exists(m, f"HKCU\\{base}\\UserBad"), "UserBad is still there")
        h.check(not key_exists(m, f"HKLM\\SOFTWARE\\Classes\\CLSID\\{CLSID}"), "the CLSID stayed in HKLM")
        h.check(not key_exists(m, f"HKCU\\Software\\Classes\\CLSID\\{CLSID}"), "the CLSID stayed in HKCU")
        q = query_values(m, keep)
        h.check_eq(sorted(q), ["@", "Bin", "D", "Dash", "Empty", "Exp", "Multi", "Stay", "Str"], "values of Keep")
        h.check_eq(q["D"], ("REG_DWORD", "0x10"), "D")
        h.check_eq(q["Bin"], ("REG_BINARY", "010203FF"), "Bin")
        h.check_eq(q["Str"], ("REG_SZ", "C:\\dir\\x.exe"), "Str")
        h.check_eq(q["Dash"], ("REG_SZ", "-"), "Dash")
        h.check_eq(q["@"], ("REG_SZ", "literal at"), "value named @")
        x = export_values(m, keep)
        h.check_eq(x["Exp"], (REG_EXPAND_SZ, utf16z("%SystemRoot%")), "Exp bytes")
        h.check_eq(x["Multi"], (REG_MULTI_SZ, b"a\0\0\0b\0\0\0\0\0"), "Multi bytes")
        h.check_eq(x["Empty"], (REG_SZ, b"\0\0"), "Empty bytes")
        if is64(m):
            h.check_eq(query_values(m, f"HKLM\\{base}64", 64), {}, "native key after /64")
            h.check_eq(sorted(query_values(m, f"HKLM\\{base}64", 32)), ["Val64"], "32-bit twin after /64")
        else:
            h.check_eq(sorted(query_values(m, f"HKLM\\{base}64")), ["Val64"], "key after /64 on 32-bit")

    # ------------------------------------------------------------ the same data through regedit

    # (value line, how our section's bytes compare with regedit's: None when
    # they are the same, else what we store and why).
    DIFFERENTIAL = [
        ('"ExpAscii"=hex(2):25,00,53,00,79,00,73,00,74,00,65,00,6d,00,52,00,6f,00,6f,00,74,00,25,00,5c,00,\\\r\n'
         "  78,00,2e,00,64,00,6c,00,6c,00,00,00", None),
        ('"ExpLatin1"=hex(2):63,00,61,00,66,00,e9,00,00,00', None),
        # Only the low byte of each character is read: 2D 4E is taken as two
        # 8-bit characters, and the 8-bit multi-string layout drops the string.
        ('"ExpCjk"=hex(2):2d,4e,87,65,00,00', (REG_EXPAND_SZ, b"\0\0")),
        # Without a terminator the text gains one; Wine's regedit adds it too.
        ('"ExpNoNul"=hex(2):41,00,42,00', None),
        ('"MultiTwo"=hex(7):61,00,00,00,62,00,00,00,00,00', None),
        ('"MultiEmptyInside"=hex(7):61,00,00,00,00,00,62,00,00,00,00,00', None),
        # ";" separates the strings of the decoded text: one string becomes two.
        ('"MultiSemicolon"=hex(7):61,00,3b,00,62,00,00,00,00,00', (REG_MULTI_SZ, b"a\0\0\0b\0\0\0\0\0")),
        # An empty multi-string becomes an empty text, stored with two NULs.
        ('"MultiEmpty"=hex(7):00,00', (REG_MULTI_SZ, b"\0\0\0\0")),
        ('"DwordEight"=dword:00000010', None),
        ('"DwordMax"=dword:ffffffff', None),
        # Fewer than eight digits are decimal for us, hexadecimal for regedit.
        ('"DwordShort"=dword:10', (REG_DWORD, (10).to_bytes(4, "little"))),
        ('"Binary"=hex:00,01,fe,ff', None),
        ('"BinaryContinued"=hex:01,02,\\\r\n  03', None),
        ('"StrBackslash"="C:\\\\dir\\\\x.exe"', None),
        # Only "\\" is unescaped; regedit also unescapes \".
        ('"StrQuote"="say \\"hi\\""', (REG_SZ, utf16z('say \\"hi\\"'))),
    ]
    # A line split at its last "=": the name takes the data's first part.
    SPLIT_AT_LAST_EQUALS = ('"StrEquals"="a=b"', 'StrEquals"="', (REG_SZ, utf16z('b"')))

    def differential(m, name):
        base = "Software\\ZorvaE2E\\Differential"
        lines = [line for line, _ in DIFFERENTIAL] + [SPLIT_AT_LAST_EQUALS[0]]
        regedit_import(m, f"e2e/{name}/theirs.reg",
                       f"[HKEY_LOCAL_MACHINE\\{base}\\Theirs]\r\n" + "\r\n".join(lines) + "\r\n\r\n", 32)
        regedit_import(m, f"e2e/{name}/ours-key.reg", f"[HKEY_LOCAL_MACHINE\\{base}\\Ours]\r\n\r\n", 32)
        fix = [":Reg", f"[HKEY_LOCAL_MACHINE\\{base}\\Ours]"] + "\r\n".join(lines).split("\r\n")
        log, _ = run_fix(m, name, fix)
        h.check(all(line.endswith(" : value set successfully!") for line in log[1:]) and len(log) == len(lines) + 1,
                f"edit lines: {log!r}")
        ours = export_values(m, f"HKLM\\{base}\\Ours")
        theirs = export_values(m, f"HKLM\\{base}\\Theirs")
        for line, differs in DIFFERENTIAL:
            value = quoted(line, 0)[0]
            h.check(value in ours and value in theirs, f"{value} missing: ours {value in ours}, theirs {value in theirs}")
            if differs is None:
                h.check_eq(ours[value], theirs[value], f"{value}: our bytes against regedit's")
            else:
                h.check_eq(ours[value], differs, f"{value}: our bytes (regedit stores {theirs[value]!r})")
                h.check(ours[value] != theirs[value], f"{value}: now the same as regedit's")
        line, ours_name, ours_value = SPLIT_AT_LAST_EQUALS
        h.check_eq(ours.get(ours_name), ours_value, "value split at the last =")
        h.check_eq(theirs.get("StrEquals"), (REG_SZ, utf16z("a=b")), "regedit's value with = in its data")

    # ------------------------------------------------------------ Winsock provider

    def winsock(m, name):
        protocol, namespace = PARAMS + "\\Protocol_Catalog9", PARAMS + "\\NameSpace_Catalog5"
        existing = subkeys(m, f"HKLM\\{protocol}\\Catalog_Entries")
        h.check(not key_exists(m, f"HKLM\\{namespace}"), "this prefix already has a name-space catalog")
        # A throwaway provider with a high number, between Windows-like entries.
        top = max([int(e) for e in existing] + [0])
        fake, after = top + 40, top + 41

        def packed(path):
            return ",".join(f"{b:02x}" for b in path.encode("ascii") + b"\0\x01\x02\x03")

        entry = HKLM_PARAMS + "\\Protocol_Catalog9\\Catalog_Entries\\{:012d}"
        ns = HKLM_PARAMS + "\\NameSpace_Catalog5\\Catalog_Entries\\{:012d}"
        mswsock = "%SystemRoot%\\system32\\mswsock.dll"
        fake_path = "C:\\windows\\system32\\" + FAKE_DLL
        body = (f"[{HKLM_PARAMS}\\Protocol_Catalog9]\r\n\"Num_Catalog_Entries\"=dword:{len(existing) + 2:08x}\r\n\r\n"
                f"[{entry.format(fake)}]\r\n\"PackedCatalogItem\"=hex:{packed(fake_path)}\r\n\r\n"
                f"[{entry.format(after)}]\r\n\"PackedCatalogItem\"=hex:{packed(mswsock)}\r\n\r\n"
                f"[{HKLM_PARAMS}\\NameSpace_Catalog5]\r\n\"Num_Catalog_Entries\"=dword:00000003\r\n\r\n"
                f"[{ns.format(1)}]\r\n\"LibraryPath\"=\"%SystemRoot%\\\\System32\\\\mswsock.dll\"\r\n\r\n"
                f"[{ns.format(2)}]\r\n\"LibraryPath\"=\"{fake_path.replace(chr(92), chr(92) * 2)}\"\r\n\r\n"
                f"[{ns.format(3)}]\r\n\"LibraryPath\"=\"%SystemRoot%\\\\System32\\\\NLAapi.dll\"\r\n\r\n")
        regedit_import(m, f"e2e/{name}/catalog.reg", body, 64)
        # The provider sits in the native system folder: on 64-bit Windows the
        # native pass finds it through SysNative.
        dll = m.drive_c / "windows/system32" / FAKE_DLL
        payload = b"MZ zorva e2e fake provider"
        dll.write_bytes(payload)

        log, stamp = run_fix(m, name, [":Files", f"{FAKE_DLL} /LSP"])
        deleted = "Registry key {}\\{}\\Catalog_Entries\\{:012d}\\ deleted successfully."
        h.check_eq(log[0], FILES_BANNER, "banner")
        h.check_eq(log[1], deleted.format(HKLM_PARAMS, "NameSpace_Catalog5", 2), "name-space entry line")
        # The fake provider is no DLL: unregistering it fails before the move.
        moved = [line for line in log if line.endswith(FAKE_DLL + " moved successfully.")]
        h.check(len(moved) == 1, f"one move line expected: {log!r}")
        path = moved[0][:-len(" moved successfully.")]
        h.check_eq(log[2:4], [f"LoadLibrary failed for {path}", moved[0]], "unregister and move lines")
        h.check_eq(log[4:], [deleted.format(HKLM_PARAMS, "Protocol_Catalog9", fake), "File  not found.",
                             f"{HKLM_PARAMS}\\NameSpace_Catalog5\\: LSP stack updated.",
                             f"{HKLM_PARAMS}\\Protocol_Catalog9\\: LSP stack updated."], "catalog lines")
        h.check(("SysNative" in path) == is64(m), f"provider resolved to {path}")

        h.check(not dll.exists(), "the provider is still in system32")
        found = [p for p in (m.drive_c / "_Zorva/MovedFiles" / stamp).rglob("*") if p.name.lower() == FAKE_DLL]
        h.check(len(found) == 1 and found[0].read_bytes() == payload, f"provider in the run folder: {found}")

        names = [f"{i:012d}" for i in range(1, len(existing) + 2)]
        h.check_eq(subkeys(m, f"HKLM\\{protocol}\\Catalog_Entries", 64), names, "protocol entries")
        last = query_values(m, f"HKLM\\{protocol}\\Catalog_Entries\\{names[-1]}", 64)
        h.check_eq(last["PackedCatalogItem"][1].lower(), packed(mswsock).replace(",", ""), "moved entry's content")
        h.check_eq(query_values(m, f"HKLM\\{protocol}", 64)["Num_Catalog_Entries"],
                   ("REG_DWORD", hex(len(existing) + 1)), "protocol count")
        h.check_eq(subkeys(m, f"HKLM\\{namespace}\\Catalog_Entries", 64), [f"{i:012d}" for i in (1, 2)],
                   "name-space entries")
        h.check_eq(query_values(m, f"HKLM\\{namespace}\\Catalog_Entries\\000000000002", 64)["LibraryPath"][1],
                   "%SystemRoot%\\System32\\NLAapi.dll", "moved name-space entry")
        h.check_eq(query_values(m, f"HKLM\\{namespace}", 64)["Num_Catalog_Entries"], ("REG_DWORD", "0x2"),
                   "name-space count")

        # The prefix's catalog as it was: Wine itself does not read it.
        for i in range(len(existing) + 1, len(existing) + 2):
            reg(m, ["delete", f"HKLM\\{protocol}\\Catalog_Entries\\{i:012d}", "/f"], 64)
        reg(m, ["delete", f"HKLM\\{namespace}", "/f"], 64)
        reg(m, ["delete", f"HKLM\\{protocol}", "/v", "Num_Catalog_Entries", "/f"], 64)

    return [("reg-section", reg_section), ("reg-vs-regedit", differential), ("winsock-lsp", winsock)]
