"""End-to-end scenario of the undo: a fix moves files, a folder tree and a
DLL, deletes keys and values (both views in a 64-bit prefix), edits a value,
sets one under keys it has to make and removes a service; a second fix with
:Restore and last puts everything back, the service registered again. Judged
by the files' SHA-256 and by reg export of the touched keys against the
export taken before the first fix; the .reg files of the run folder must
import with reg import. [ResetHosts] undone: the user's own HOSTS is back.

Imported by e2e.py, which hands over itself as `h`."""

import hashlib
import os
import stat
import subprocess

BASE = "Software\\ZorvaE2E\\Undo"
SERVICE = "ZorvaE2EUndoSvc"
SERVICE_KEY = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\" + SERVICE
HOSTS_ANSI = b"127.0.0.1       localhost\r\n::1       localhost\r\n"


def scenarios(h):
    build_win = h.build_win_dir

    is64 = h.is64

    def reg(m, args, view=32):
        return h.wine_reg(m, args, view)[0]

    def import_reg(m, rel, body, view):
        path = m.write(rel, h.encode("Windows Registry Editor Version 5.00\r\n\r\n" + body, "utf-16le"))
        h.check(reg(m, ["import", path], view) == 0, f"reg import {rel} failed")

    def export(m, key, view, rel):
        path = m.win(rel)
        (m.drive_c / rel).unlink(missing_ok=True)
        h.check(reg(m, ["export", key, path, "/y"], view) == 0, f"reg export {key} failed")
        return m.read(rel)

    def run_fix(m, name, lines):
        _, log, stamp = h.drive_fix(m, name, lines)
        return log, stamp

    def digests(m, rels):
        out = {}
        for rel in rels:
            p = m.drive_c / rel
            out[rel] = hashlib.sha256(p.read_bytes()).hexdigest() if p.is_file() else None
        return out

    def undo_round_trip(m, name):
        views = [32, 64] if is64(m) else [32]
        files = {f"e2e/{name}/bad.exe": b"bad program",
                 f"e2e/{name}/evil.dll": b"MZ not really a module",
                 f"e2e/{name}/Tree/x.txt": b"x" * 5000,
                 f"e2e/{name}/Tree/Sub/y.bin": bytes(range(256)) * 3}
        for rel, data in files.items():
            m.write(rel, data)
        (m.drive_c / f"e2e/{name}/Tree/Sub/Empty").mkdir(parents=True, exist_ok=True)
        for view in views:
            hklm = "HKEY_LOCAL_MACHINE\\" + BASE
            import_reg(m, f"e2e/{name}/prep{view}.reg",
                       f"[{hklm}\\Gone\\Deep]\r\n\"s\"=\"view {view}\"\r\n\"e\"=hex(2):25,00,54,00,00,00\r\n"
                       f"\"m\"=hex(7):61,00,00,00,62,00,00,00,00,00\r\n\"b\"=hex:00,ff,10\r\n"
                       f"\"d\"=dword:deadbeef\r\n\"q\"=hex(b):01,02,03,04,05,06,07,08\r\n\r\n"
                       f"[{hklm}\\Gone\\Other]\r\n@=\"default\"\r\n\r\n"
                       f"[{hklm}\\Keep]\r\n\"val\"=\"old\"\r\n\"del\"=dword:00000007\r\n\r\n", view)
        import_reg(m, f"e2e/{name}/prepcu.reg",
                   f"[HKEY_CURRENT_USER\\{BASE}\\Run]\r\n\"bad\"=\"C:\\\\e2e\\\\bad.exe\"\r\n\r\n", 32)
        # A demand-start service made through the service manager, removed by the fix.
        tools = m.drive_c / "e2e/undo-tools"
        tools.mkdir(parents=True, exist_ok=True)
        for helper in ("zorva-e2e-procs.exe", "zorva-e2e-service.exe"):
            (tools / helper).write_bytes((build_win() / "tests/e2e" / helper).read_bytes())
        p = subprocess.run(["wine", m.win("e2e/undo-tools/zorva-e2e-procs.exe"), "svc-create", SERVICE,
                            f"\"{m.win('e2e/undo-tools/zorva-e2e-service.exe')}\" stops"], cwd=m.drive_c, env=m.env,
                           timeout=60, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        h.check(p.returncode == 0, "creating the service failed")
        keys = [("HKLM\\" + BASE, v) for v in views] + [("HKCU\\" + BASE, 32), (SERVICE_KEY, 32)]
        exported = {(k, v): export(m, k, v, f"e2e/{name}/before-{i}.reg") for i, (k, v) in enumerate(keys)}
        sums = digests(m, files)

        d = f"C:\\e2e\\{name}"
        fix = [":Services", SERVICE, ":Files", f"{d}\\bad.exe", f"{d}\\evil.dll", f"{d}\\Tree", ":Reg",
               f"[-HKLM\\{BASE}\\Gone]", f"[HKLM\\{BASE}\\Keep]", "\"val\"=\"new\"", "\"added\"=dword:00000005",
               "\"del\"=-", f"[HKCU\\{BASE}\\Run]", "\"bad\"=-",
               # A value under keys that did not exist: the write makes them.
               f"[HKLM\\{BASE}\\Made\\Deep]", "\"v\"=\"new\""]
        if is64(m):
            fix += [f"[-HKLM\\{BASE}\\Gone] /64", f"[HKLM\\{BASE}\\Keep] /64", "\"del\"=-"]
        log, stamp = run_fix(m, f"{name}-fix", fix)
        h.check(all(v is None for v in digests(m, files).values()), f"files still in place after the fix: {log}")
        h.check(reg(m, ["query", f"HKLM\\{BASE}\\Gone"], 32) != 0, "the key is still there after the fix")
        h.check(reg(m, ["query", SERVICE_KEY], 32) != 0, f"the service's key is still there after the fix: {log}")
        h.check(reg(m, ["query", f"HKLM\\{BASE}\\Made\\Deep", "/v", "v"], 32) == 0, f"no value made: {log}")

        # The service manager reads the service keys only when Wine starts:
        # one server for the undo and the query, so that sc sees what the undo
        # registered, not a new start reading the restored key.
        m.wineserver("-k")
        subprocess.run(["wineserver", "-p"], env=m.env, timeout=30)
        log2, _ = run_fix(m, f"{name}-undo", [":Restore", "last"])
        sc = subprocess.run(["wine", "sc", "query", SERVICE], cwd=m.drive_c, env=m.env, timeout=60,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        m.wineserver("-k")
        h.check(sc.returncode == 0 and b"STOPPED" in sc.stdout, f"sc query after the undo: {sc.stdout!r} {log2}")
        h.check(f"Service {SERVICE} registered again with the service manager." in log2, f"service line: {log2}")
        h.check("========== RESTORE ==========" in log2, f"no banner: {log2}")
        h.check(f"Restoring run {stamp}:" in log2, f"not the last run: {log2}")
        h.check_eq(digests(m, files), sums, "files after the undo")
        h.check((m.drive_c / f"e2e/{name}/Tree/Sub/Empty").is_dir(), "empty folder after the undo")
        h.check(reg(m, ["query", f"HKLM\\{BASE}\\Made"], 32) != 0, f"the key made for a value is still there: {log2}")
        for i, (k, v) in enumerate(keys):
            h.check_eq(export(m, k, v, f"e2e/{name}/after-{i}.reg"), exported[(k, v)], f"reg export of {k} ({v})")

        # The exports of the run folder are regedit files that reg imports.
        regs = sorted((m.drive_c / f"_Zorva/MovedFiles/{stamp}/Registry").iterdir())
        h.check(len(regs) >= 4, f"exports in the run folder: {regs}")
        for p in regs:
            view = 64 if p.name.endswith("-64.reg") else 32
            h.check(reg(m, ["import", m.win(str(p.relative_to(m.drive_c)))], view) == 0, f"reg import {p.name}")
        # A second undo restores nothing twice.
        log3, _ = run_fix(m, f"{name}-again", [":Restore", stamp])
        h.check(not any(l.endswith("restored successfully.") for l in log3), f"restored twice: {log3}")
        return None

    def undo_safety(m, name):
        """A link planted (from the Linux side) where a folder was is not
        followed on the way back; a file changed in the store is refused; a
        stored file replaced by a link to a file of the same bytes is not
        moved (Wine opens such a link as what it leads to); a link carried
        with its folder into the run folder stays there, named by the
        folder's line; the store carries what Wine keeps of its protected
        list."""
        m.write(f"e2e/{name}/Dir/f.txt", b"goes back beside the link")
        m.write(f"e2e/{name}/g.txt", b"original bytes")
        m.write(f"e2e/{name}/h.dll", b"same bytes as the system's")
        keep = m.drive_c / f"e2e/{name}/system/keep.dll"
        m.write(f"e2e/{name}/system/keep.dll", b"same bytes as the system's")
        target = m.drive_c / f"e2e/{name}/target"
        target.mkdir(parents=True, exist_ok=True)
        m.write(f"e2e/{name}/target/t.txt", b"what the links lead to")
        m.write(f"e2e/{name}/Tree/in.txt", b"in the tree")
        # Absolute: a relative link would lead nowhere once carried into the
        # run folder, and Wine lists no link that leads nowhere.
        (m.drive_c / f"e2e/{name}/Tree/L").symlink_to(target)
        d = f"C:\\e2e\\{name}"
        log, stamp = run_fix(m, f"{name}-fix",
                             [":Files", f"{d}\\Dir\\f.txt", f"{d}\\g.txt", f"{d}\\h.dll", f"{d}\\Tree"])
        folder = m.drive_c / f"e2e/{name}/Dir"
        h.check(not (folder / "f.txt").exists(), f"f.txt not moved: {log}")
        folder.rmdir()
        folder.symlink_to("target")
        stored = m.drive_c / f"_Zorva/MovedFiles/{stamp}/C_e2e/{name}/g.txt"
        h.check(stored.is_file(), f"g.txt not in the run folder: {log}")
        stored.write_bytes(b"planted bytes")
        linked = stored.parent / "h.dll"
        h.check(linked.is_file(), f"h.dll not in the run folder: {log}")
        linked.unlink()
        linked.symlink_to(os.path.relpath(keep, linked.parent))
        log2, _ = run_fix(m, f"{name}-undo", [":Restore", stamp])
        h.check_eq(sorted(p.name for p in target.iterdir()), ["t.txt"], "the links' target after the undo")
        h.check_eq((target / "t.txt").read_bytes(), b"what the links lead to", "the links' target after the undo")
        h.check(any(l.startswith(f"{d}\\Dir\\f.txt restored as {d}\\Dir (restored ") and
                    l.endswith("(a folder on its way is now a link, not followed).") for l in log2), f"link line: {log2}")
        restored = [p for p in (m.drive_c / f"e2e/{name}").iterdir() if p.name.startswith("Dir (restored ")]
        h.check(len(restored) == 1 and (restored[0] / "f.txt").read_bytes() == b"goes back beside the link",
                f"restored beside the link: {restored}")
        h.check(f"{d}\\g.txt not restored: its bytes have changed since the fix." in log2, f"refusal: {log2}")
        h.check(not (m.drive_c / f"e2e/{name}/g.txt").exists(), "a changed file was put back")
        h.check(f"{d}\\h.dll not restored: in the run folder it is now a link, not followed." in log2,
                f"link refusal: {log2}")
        h.check(not (m.drive_c / f"e2e/{name}/h.dll").exists(), "a link's target was put back")
        h.check(keep.read_bytes() == b"same bytes as the system's", "the link's target moved")
        h.check(linked.is_symlink(), "the link in the run folder moved")
        # Calls by name would reach the target of the link in the tree: it
        # stays in the run folder, as a link, and the folder's line says so.
        h.check_eq((m.drive_c / f"e2e/{name}/Tree/in.txt").read_bytes(), b"in the tree", "the tree's file")
        carried = m.drive_c / f"_Zorva/MovedFiles/{stamp}/C_e2e/{name}/Tree/L"
        h.check(carried.is_symlink() and not (m.drive_c / f"e2e/{name}/Tree/L").exists(), f"the carried link: {log2}")
        h.check(f"{d}\\Tree folder restored successfully; left in the run folder: the link "
                f"C:\\_Zorva\\MovedFiles\\{stamp}\\C_e2e\\{name}\\Tree\\L." in log2, f"the folder's line: {log2}")
        # Under Wine no call can remove it without reaching its target: it
        # would keep CleanUp! (a later scenario) from deleting the store.
        carried.unlink()
        linked.unlink()
        # The store's protected list, as far as Wine 8 keeps one: no list is
        # stored with a file (no extended attribute), it is mapped onto the
        # mode bits. A store level that an earlier scenario's run made keeps
        # the mode it had; what must hold is that other users cannot change it.
        store = m.drive_c / "_Zorva"
        h.check_eq(oct(stat.S_IMODE(store.stat().st_mode) & 0o002), oct(0), "write bit of the backup store for other users")
        return None

    def find_ci(folder, name):
        """The entry of `folder` named `name` without regard to case, or None."""
        for p in folder.iterdir() if folder.is_dir() else []:
            if p.name.lower() == name.lower():
                return p
        return None

    def undo_hosts(m, name):
        """[ResetHosts], then :Restore last: the user's own HOSTS is back in
        its place byte for byte, and the reset file went into the undo's own
        run folder (a moved item of that run), with its bytes."""
        etc = m.drive_c
        for part in ("windows", "system32", "drivers", "etc"):
            etc = find_ci(etc, part)
            h.check(etc is not None, f"no {part} folder on the way to the HOSTS file")
        hosts = find_ci(etc, "hosts") or etc / "hosts"
        if hosts.exists():
            os.chmod(hosts, 0o644)
        own = b"# the user's own HOSTS\r\n127.0.0.1 intranet.example\r\n"
        hosts.write_bytes(own)
        log, stamp = run_fix(m, f"{name}-fix", [":Commands", "[ResetHosts]"])
        h.check("HOSTS file reset successfully" in log, f"no reset: {log}")
        h.check_eq(find_ci(etc, "hosts").read_bytes(), HOSTS_ANSI, "HOSTS after the reset")
        log2, undo_stamp = run_fix(m, f"{name}-undo", [":Restore", "last"])
        h.check(f"Restoring run {stamp}:" in log2, f"not the last run: {log2}")
        tail = " written by the fix moved into the run folder."
        moved = [l for l in log2 if l.startswith("HOSTS file ") and l.endswith(tail)]
        h.check(len(moved) == 1, f"no line for the reset file: {log2}")
        hosts_win = moved[0][len("HOSTS file "):-len(tail)]
        h.check(f"{hosts_win} restored successfully." in log2, f"the user's HOSTS not restored: {log2}")
        h.check_eq(find_ci(etc, "hosts").read_bytes(), own, "HOSTS after the undo")
        kept = m.drive_c / "_Zorva/MovedFiles" / undo_stamp
        for part in hosts_win.replace(":\\", "_", 1).split("\\"):
            kept = find_ci(kept, part) if kept is not None else None
        h.check(kept is not None and kept.read_bytes() == HOSTS_ANSI,
                f"the reset file is not in the undo's run folder ({hosts_win}): {log2}")
        return None

    def undo_winsock(m, name):
        """/LSP removes a provider from both catalogs and renumbers them;
        :Restore last puts every entry back at its number, and the counts."""
        params = "SYSTEM\\CurrentControlSet\\Services\\WinSock2\\Parameters"
        hklm_params = "HKEY_LOCAL_MACHINE\\" + params
        protocol = params + "\\Protocol_Catalog9"
        rc, out = h.wine_reg(m, ["query", f"HKLM\\{protocol}\\Catalog_Entries"], 64)
        prefix = (hklm_params + "\\Protocol_Catalog9\\Catalog_Entries\\").upper()
        existing = [int(line[len(prefix):]) for line in out.split("\n") if line.upper().startswith(prefix)
                    and line[len(prefix):].strip().isdigit()]
        top = max(existing + [0])
        dll_name = "zorvae2eundolsp.dll"
        bad = "C:\\windows\\system32\\" + dll_name

        def packed(path):
            return ",".join(f"{b:02x}" for b in path.encode("ascii") + b"\0\x01\x02\x03")

        entry = hklm_params + "\\Protocol_Catalog9\\Catalog_Entries\\{:012d}"
        ns = hklm_params + "\\NameSpace_Catalog5\\Catalog_Entries\\{:012d}"
        good = "%SystemRoot%\\system32\\mswsock.dll"
        # A gap-free protocol catalog with the provider in the middle; the
        # name-space catalog with it second of four, each entry with a key below.
        body = (f"[{hklm_params}\\Protocol_Catalog9]\r\n\"Num_Catalog_Entries\"=dword:{top + 3:08x}\r\n\r\n"
                f"[{entry.format(top + 1)}]\r\n\"PackedCatalogItem\"=hex:{packed(good)}\r\n\"Mark\"=dword:1\r\n\r\n"
                f"[{entry.format(top + 2)}]\r\n\"PackedCatalogItem\"=hex:{packed(bad)}\r\n\"Mark\"=dword:2\r\n\r\n"
                f"[{entry.format(top + 3)}]\r\n\"PackedCatalogItem\"=hex:{packed(good)}\r\n\"Mark\"=dword:3\r\n\r\n"
                f"[{hklm_params}\\NameSpace_Catalog5]\r\n\"Num_Catalog_Entries\"=dword:00000004\r\n\r\n")
        for i in range(1, 5):
            lib = bad if i == 2 else "%SystemRoot%\\System32\\NLAapi.dll"
            body += (f"[{ns.format(i)}]\r\n\"LibraryPath\"=\"{lib.replace(chr(92), chr(92) * 2)}\"\r\n"
                     f"\"Mark\"=dword:{10 + i:08x}\r\n\r\n[{ns.format(i)}\\Deep]\r\n\"d\"=\"{i}\"\r\n\r\n")
        import_reg(m, f"e2e/{name}/catalog.reg", body, 64)
        dll = m.drive_c / "windows/system32" / dll_name
        payload = b"MZ zorva e2e undo provider"
        dll.write_bytes(payload)
        before = export(m, "HKLM\\" + params, 64, f"e2e/{name}/before.reg")

        log, stamp = run_fix(m, f"{name}-fix", [":Files", f"{dll_name} /LSP"])
        h.check(not dll.exists(), f"the provider is still in system32: {log}")
        h.check(export(m, "HKLM\\" + params, 64, f"e2e/{name}/fixed.reg") != before, f"the catalogs did not change: {log}")
        h.check(any(line.endswith("Protocol_Catalog9\\: LSP stack updated.") for line in log), f"no renumbering: {log}")

        log2, _ = run_fix(m, f"{name}-undo", [":Restore", "last"])
        h.check(f"Restoring run {stamp}:" in log2, f"not the last run: {log2}")
        h.check(not any("not restored" in line or line.startswith("Unable to") for line in log2), f"refusals: {log2}")
        h.check_eq(export(m, "HKLM\\" + params, 64, f"e2e/{name}/after.reg"), before, "the catalogs after the undo")
        h.check(dll.is_file() and dll.read_bytes() == payload, f"the provider is not back: {log2}")

        # The prefix's catalog as it was: Wine itself does not read it.
        for i in range(top + 1, top + 4):
            h.wine_reg(m, ["delete", f"HKLM\\{protocol}\\Catalog_Entries\\{i:012d}", "/f"], 64)
        h.wine_reg(m, ["delete", f"HKLM\\{params}\\NameSpace_Catalog5", "/f"], 64)
        h.wine_reg(m, ["delete", f"HKLM\\{protocol}", "/v", "Num_Catalog_Entries", "/f"], 64)
        dll.unlink(missing_ok=True)
        return None

    return [("undo_round_trip", undo_round_trip), ("undo_safety", undo_safety), ("undo_hosts", undo_hosts),
            ("undo_winsock", undo_winsock)]
