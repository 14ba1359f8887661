"""End-to-end scenario of the :Commands section, one fix per prefix: a :Files
move, then [Purity] (a look-alike "Microsoft" folder spelt with a Cyrillic
letter in the Windows folder goes, the genuine folder stays), [ResetHosts] on
a read-only HOSTS file (the old file ends up in the run folder, the new one
holds exactly the two ANSI lines), [CreateRestorePoint] and
[ClearAllRestorePoints] with the lines Wine earns, and [ZipFiles]: the archive passes `unzip -t` and holds the run folder
byte for byte.

Imported by e2e.py, which hands over itself as `h`."""

import hashlib
import os
import stat
import subprocess
import tempfile
from pathlib import Path

LOOKALIKE = "M\u0456crosoft"  # Cyrillic i
HOSTS_ANSI = b"127.0.0.1       localhost\r\n::1       localhost\r\n"
OLD_HOSTS = b"# a hijacked HOSTS file\r\n0.0.0.0 update.example.com\r\n"
# Wine's WMI knows the SystemRestore class of root\default, but its
# CreateRestorePoint fails (E_FAIL); its srclient.dll has no working
# SRRemoveRestorePoint.
RESTORE_LINE = "Error creating restore point."
CLEAR_LINES = [" ", "Error clearing restore points: System Restore is not available."]


def scenarios(h):
    def sha(data):
        return hashlib.sha256(data).hexdigest()

    def find_ci(folder, name):
        """The entry of `folder` named `name` without regard to case, or None."""
        for p in folder.iterdir() if folder.is_dir() else []:
            if p.name.lower() == name.lower():
                return p
        return None

    def host_path(m, run, win):
        """Host path of a Windows path inside the run folder (case-insensitive)."""
        p = run
        for part in win.split("\\"):
            nxt = find_ci(p, part)
            if nxt is None:
                return None
            p = nxt
        return p

    def tree(root):
        """Relative path -> bytes (None for folders) of everything below root."""
        out = {}
        for dirpath, dirnames, filenames in os.walk(root):
            rel = os.path.relpath(dirpath, root)
            if rel != ".":
                out[rel.replace(os.sep, "/") + "/"] = None
            for n in filenames:
                p = Path(dirpath) / n
                out[os.path.relpath(p, root).replace(os.sep, "/")] = p.read_bytes()
        return out

    def commands(m, name):
        c = m.drive_c
        payload = os.urandom(300_000) + b"compressible " * 20000
        unicode_name = "\u00e9t\u00e9 \u65e5\u672c.txt"
        (c / "e2e-zip").mkdir(parents=True, exist_ok=True)
        (c / "e2e-zip/payload.bin").write_bytes(payload)
        (c / "e2e-zip" / unicode_name).write_bytes(b"unicode name\r\n")
        windows = find_ci(c, "windows")
        (windows / LOOKALIKE).mkdir(exist_ok=True)
        (windows / LOOKALIKE / "inside.dat").write_bytes(b"look-alike")
        genuine = windows / "Microsoft"
        genuine.mkdir(exist_ok=True)
        (genuine / "zorva-e2e-genuine.dat").write_bytes(b"genuine")
        genuine_before = tree(genuine)
        # The one HOSTS file of the prefix (a 32-bit program reaches it as
        # system32 and, on a 64-bit prefix, as SysNative), read-only.
        etc = find_ci(find_ci(find_ci(windows, "system32"), "drivers"), "etc")
        hosts = find_ci(etc, "hosts")
        h.check(hosts is not None, f"no HOSTS file in {etc}")
        os.chmod(hosts, 0o644)
        hosts.write_bytes(OLD_HOSTS)
        os.chmod(hosts, 0o444)

        lines = [":Files", "C:\\e2e-zip\\payload.bin", "C:\\e2e-zip\\" + unicode_name, ":Commands",
                 "[Purity]", "  [resethosts]  ", "[CreateRestorePoint]", "[ClearAllRestorePoints]", "[ZipFiles]"]
        r, log, stamp = run_fix(m, name, lines)
        run = c / "_Zorva/MovedFiles" / stamp

        h.check_eq(log[:4], ["========== FILES ==========", "C:\\e2e-zip\\payload.bin moved successfully.",
                             f"C:\\e2e-zip\\{unicode_name} moved successfully.", "========== COMMANDS =========="],
                   "log head")
        rest = log[4:]
        # [Purity]: one folder, found under the Windows folder as Zorva names it.
        h.check(len(rest) == 6, f"command lines: {rest}")
        purity = rest[0]
        h.check(purity.lower() == f"c:\\windows\\{LOOKALIKE}".lower() + " folder moved successfully.",
                f"[Purity] line: {purity!r}")
        h.check(not (windows / LOOKALIKE).exists(), "the look-alike folder is still in the Windows folder")
        moved = host_path(m, run, "C_windows\\" + LOOKALIKE + "\\inside.dat")
        h.check(moved is not None and moved.read_bytes() == b"look-alike", "the look-alike folder is not in the run folder")
        h.check_eq(tree(genuine), genuine_before, "the genuine Microsoft folder")

        # [ResetHosts]: Wine's DatabasePath names the folder, not a file below
        # %SystemRoot%: the HOSTS file is found in the native (64-bit) or the
        # system folder.
        hosts_line = rest[1]
        suffix = " moved successfully."
        h.check(hosts_line.endswith(suffix), f"HOSTS move line: {hosts_line!r}")
        hosts_win = hosts_line[:-len(suffix)]
        place = "sysnative" if m.arch == "win64" else "system32"
        h.check_eq(hosts_win.lower(), f"c:\\windows\\{place}\\drivers\\etc\\hosts", "HOSTS path")
        h.check_eq(rest[2], "HOSTS file reset successfully", "HOSTS line")
        kept = host_path(m, run, hosts_win.replace(":\\", "_", 1))
        h.check(kept is not None, f"the old HOSTS file is not in the run folder ({hosts_win})")
        h.check_eq(kept.read_bytes(), OLD_HOSTS, "old HOSTS in the run folder")
        h.check(kept.stat().st_mode & stat.S_IWUSR, "the old HOSTS file kept its read-only attribute")
        new_hosts = find_ci(etc, "hosts")
        h.check(new_hosts is not None, "no new HOSTS file")
        h.check_eq(new_hosts.read_bytes(), HOSTS_ANSI, "new HOSTS file")

        h.check_eq(rest[3], RESTORE_LINE, "[CreateRestorePoint] line")
        h.check_eq(rest[4:], CLEAR_LINES, "[ClearAllRestorePoints] lines")

        # [ZipFiles]: the archive beside the run folder, sound for unzip, and
        # holding the run folder (with the log copy) byte for byte.
        archive = c / "_Zorva/MovedFiles" / (stamp + ".zip")
        h.check(archive.is_file(), "no archive")
        env = dict(os.environ, LC_ALL="C.UTF-8")
        t = subprocess.run(["unzip", "-t", str(archive)], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env)
        out = t.stdout.decode("utf-8", "replace")
        h.check(t.returncode == 0 and "No errors detected" in out, f"unzip -t: {out[-500:]}")
        log_copy = run / (stamp + ".log")
        h.check_eq(log_copy.read_bytes(), m.read(f"_Zorva/MovedFiles/{stamp}.log"), "log copy in the run folder")
        with tempfile.TemporaryDirectory() as tmp:
            x = subprocess.run(["unzip", "-q", str(archive), "-d", tmp], stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, env=env)
            h.check(x.returncode == 0, f"unzip: {x.stdout.decode('utf-8', 'replace')[-500:]}")
            got, want = tree(tmp), tree(run)
            h.check_eq(sorted(got), sorted(want), "archive entries against the run folder")
            for k, v in want.items():
                h.check(got[k] == v, f"{k} differs between the archive and the run folder")
        h.check_eq(sha(host_path(m, run, "C_e2e-zip\\payload.bin").read_bytes()), sha(payload), "moved payload")
        return r

    def hosts_twice(m, name):
        """[ResetHosts] twice: the user's own HOSTS and the first reset's file
        both stay in the run folder with their bytes; nothing is replaced."""
        c = m.drive_c
        windows = find_ci(c, "windows")
        etc = find_ci(find_ci(find_ci(windows, "system32"), "drivers"), "etc")
        hosts = find_ci(etc, "hosts")
        h.check(hosts is not None, f"no HOSTS file in {etc}")
        os.chmod(hosts, 0o644)
        hosts.write_bytes(OLD_HOSTS)
        r, log, stamp = run_fix(m, name, [":Commands", "[ResetHosts]", "[ResetHosts]"])
        run = c / "_Zorva/MovedFiles" / stamp
        h.check_eq(len(log), 5, f"lines: {log}")
        first, second = log[1], log[3]
        h.check(first.endswith(" moved successfully."), f"first HOSTS line: {first!r}")
        hosts_win = first[:-len(" moved successfully.")]
        h.check_eq(second, hosts_win + " moved successfully. Kept in the run folder as hosts (2), beside an earlier "
                   "item of the same name.", "second HOSTS line")
        own = host_path(m, run, hosts_win.replace(":\\", "_", 1))
        h.check(own is not None and own.read_bytes() == OLD_HOSTS, "the user's own HOSTS is not in the run folder")
        again = host_path(m, run, hosts_win.replace(":\\", "_", 1) + " (2)")
        h.check(again is not None and again.read_bytes() == HOSTS_ANSI, "the first reset's HOSTS is not in the run folder")
        h.check_eq(find_ci(etc, "hosts").read_bytes(), HOSTS_ANSI, "new HOSTS file")
        return r

    def run_fix(m, name, lines):
        r, log, stamp = h.drive_fix(m, name, lines, timeout=240)
        h.check_eq(log[-2:], [" ", f"{h.CAPTION} log created on {stamp}"], "closing log lines")
        h.check_eq(r.status, "Processing complete!", "status bar")
        return r, log[:-2], stamp

    return [("commands", commands), ("hosts-twice", hosts_twice)]
