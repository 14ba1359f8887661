"""End-to-end scenarios of the :Files section: files, folder trees, wildcard
searches, environment-variable paths, a stream line, a replacement and a
captured command, moved by zorva.exe under Wine into the run folder; a module
unregistered before its move (and not, with the check box cleared); on a
64-bit prefix the "/64" switch reaching SysNative; a file held open by another
process, which ends in the reboot book and the reboot question.

Every scenario snapshots the prefix's drive C: (and the test's own drive D:)
before the run: every item the fix names must turn up in the run folder at its
mirror path with the same SHA-256, and every other file must stay where it was
with its size, time and (for our fixtures) its bytes.

Imported by e2e.py, which hands over itself as `h` (the Machine, check,
check_eq, encode, decode_utf16, lines_of, CAPTION, COMPLETE_BOX, ROOT)."""

import hashlib
import os
import random
import re
import subprocess
import threading
from pathlib import Path

FILES_BANNER = "========== FILES =========="
REBOOT_QUESTION = "The system requires a reboot to finish removing files.\\r\\rDo you want to reboot now?"
BOOK_KEY = "HKLM\\Software\\Tolvane Tools\\Zorva"
RUNONCE_KEY = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce"
PENDING_KEY = "HKLM\\System\\CurrentControlSet\\Control\\Session Manager"
MARK_KEY = "HKCU\\Software\\ZorvaE2E"
PROBE = "zorva-e2e-probe.dll"
HOLDER = "zorva-e2e-holder.exe"
HELPERS = "tests/e2e"  # where the build puts them

# Not looked at when comparing the drive before and after a run: what the test
# and the run write themselves (the backup store, the driver's files), and
# the files of the tool's folder, which the command runner writes and deletes
# (checked on their own).
UNWATCHED = ("_Zorva/", "e2e/", "Zorva/")


def scenarios(h):
    # ------------------------------------------------------------ the prefix

    def build_win():
        """The --build-win folder e2e.py was given."""
        return h.build_win_dir()

    def helper(name):
        path = build_win() / HELPERS / name
        h.check(path.is_file(), f"missing {path} (scripts/build.sh win zorva-e2e-probe zorva-e2e-holder)")
        return path.read_bytes()

    is64 = h.is64

    def reg(m, args):
        """wine reg ARGS in the view a 32-bit program sees: exit status, output."""
        return h.wine_reg(m, args)

    reg_values = h.reg_values

    def environment(m, names):
        """The variables as programs of the prefix see them."""
        script = "&".join(f"echo {n}=%{n}%" for n in names)
        p = subprocess.run(["wine", "cmd", "/c", script], cwd=m.drive_c, env=m.env, timeout=120,
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        found = dict(line.split("=", 1) for line in p.stdout.decode("utf-8", "replace").splitlines() if "=" in line)
        for n in names:
            h.check(found.get(n, "").strip() and "%" not in found[n], f"%{n}% unknown in the prefix: {found}")
        return {n: found[n].strip() for n in names}

    def drive_d(m):
        """A drive D: of the test's own: a folder beside the prefix."""
        folder = m.prefix.parent / f"drive-d-{m.arch}"
        folder.mkdir(exist_ok=True)
        link = m.prefix / "dosdevices/d:"
        if not link.is_symlink():
            link.symlink_to(folder)
        return folder

    def drop_drive_d(m):
        (m.prefix / "dosdevices/d:").unlink(missing_ok=True)

    class Paths:
        """Windows paths of the prefix as host paths (drives C: and D:)."""

        def __init__(self, m):
            self.roots = {"C": m.drive_c, "D": m.prefix.parent / f"drive-d-{m.arch}"}

        def host(self, win):
            drive, rest = win[0].upper(), win[3:]
            return self.roots[drive].joinpath(*[p for p in rest.split("\\") if p])

    def mirror(win):
        """Where the run folder keeps an item: its path with the first ":\\"
        made "_"; an item in a drive root goes into a folder "C_"."""
        p = win.replace(":\\", "_", 1)
        parent = p.rpartition("\\")[0]
        return (parent if parent else p[:2]).split("\\") + [win.rpartition("\\")[2]]

    def with_folder(win):
        """Where a file moved with its folder ends up: folders move one by
        one, deepest first, each to its own mirror place, so the file lies in
        its folder's mirror place. For a folder in a drive root that is not
        where its subfolders go: C:\\t\\a.txt lands in C_\\t, C:\\t\\sub\\b.txt
        in C_t\\sub."""
        folder, _, name = win.rpartition("\\")
        return mirror(folder) + [name]

    # ------------------------------------------------------------ the drive before and after

    def sha(path):
        return hashlib.sha256(path.read_bytes()).hexdigest()

    def snapshot(m, paths):
        """Relative path ("C/..." or "D/...") -> (size, mtime_ns, sha-256) of
        every file on both drives, links not followed; hashes only outside
        the Windows folder (our fixtures live there; hashing Wine's own files
        would cost seconds)."""
        files = {}
        for drive, root in paths.roots.items():
            if not root.is_dir():
                continue
            for dirpath, dirnames, filenames in os.walk(root):
                rel_dir = os.path.relpath(dirpath, root).replace(os.sep, "/")
                rel_dir = "" if rel_dir == "." else rel_dir + "/"
                if drive == "C" and any(rel_dir.startswith(u) for u in UNWATCHED):
                    dirnames[:] = []
                    continue
                for name in filenames:
                    p = Path(dirpath) / name
                    if p.is_symlink():
                        continue
                    st = p.stat()
                    digest = sha(p) if not rel_dir.lower().startswith("windows/") or "zorva-e2e" in name else None
                    files[f"{drive}/{rel_dir}{name}"] = (st.st_size, st.st_mtime_ns, digest)
        return files

    def rel_of(win):
        return win[0].upper() + "/" + win[3:].replace("\\", "/")

    def check_nothing_lost(m, paths, before, after, moved, stamp, changed=()):
        """moved: Windows path -> (its key in `before`, its place in the run
        folder); the key is normally the same path, and differs where a 32-bit
        program's path is redirected. Each moved file sits in its place with
        its bytes; every other file is untouched; nothing new appeared outside
        the unwatched folders. `changed`: keys whose bytes may change."""
        run = m.drive_c / "_Zorva/MovedFiles" / stamp
        for win, (key, place) in moved.items():
            h.check(key in before, f"fixture {key} was not there before the run")
            h.check(key not in after, f"{win} is still in its place")
            target = run.joinpath(*place)
            h.check(target.is_file(), f"{win} is not in the run folder at {target.relative_to(m.drive_c)}")
            h.check_eq(sha(target), before[key][2], f"SHA-256 of {win} in the run folder")
        gone = set(before) - set(after) - {key for key, _ in moved.values()}
        h.check(not gone, f"files lost: {sorted(gone)[:10]}")
        for key, (size, mtime, digest) in before.items():
            if key in after and key not in changed:
                now = after[key]
                h.check(now[:2] == (size, mtime) and now[2] == digest, f"{key} was touched: {(size, mtime)} -> {now[:2]}")
        new = set(after) - set(before)
        h.check(not new, f"new files outside the backup store: {sorted(new)[:10]}")

    # ------------------------------------------------------------ running a fix

    def run_fix(m, name, lines, answers=(("Fix Complete!", "OK"),), steps=(), timeout=180):
        """Runs a fix through the window; returns the driver run, the log's
        lines without the two closing ones, and the run stamp."""
        r, log, stamp = h.drive_fix(m, name, lines, answers, steps, timeout)
        h.check_eq(log[-2:], [" ", f"{h.CAPTION} log created on {stamp}"], "closing log lines")
        h.check_eq(r.notepads, [f"{stamp}.log - Notepad"], "Notepad windows")
        h.check_eq(r.status, "Processing complete!", "status bar")
        return r, log[:-2], stamp

    def match_lines(actual, expected, what):
        """expected: exact lines, and groups whose order is the file system's
        find order: ("any order", [lines]) or ("deepest first", [folders]),
        where each folder's line must follow those of every folder below it
        and the first folder (the tree's root) comes last."""
        i = 0
        for item in expected:
            if isinstance(item, str):
                h.check(i < len(actual) and actual[i] == item,
                        f"{what}, line {i}: expected {item!r}, got {actual[i] if i < len(actual) else 'the end'!r}")
                i += 1
                continue
            kind, group = item
            got = actual[i:i + len(group)]
            suffix = " folder moved successfully." if kind == "deepest first" else ""
            wanted = [g + suffix for g in group]
            h.check_eq(sorted(got), sorted(wanted), f"{what}, lines {i}..{i + len(group) - 1}")
            if kind == "deepest first":
                order = [line[:-len(suffix)] for line in got]
                h.check_eq(order[-1], group[0], f"{what}: the tree's root comes last")
                for k, folder in enumerate(order):
                    below = [f for f in order[k + 1:] if f.lower().startswith(folder.lower() + "\\")]
                    h.check(not below, f"{what}: {folder} moved before {below}")
            i += len(group)
        h.check_eq(actual[i:], [], f"{what}: lines beyond the expected")

    def fixture_bytes(rel, size=None):
        rng = random.Random(rel)
        return (rel + "\n").encode() + rng.randbytes(size if size is not None else rng.randrange(16, 4096))

    def put(paths, files):
        """Writes fixtures: Windows path -> bytes."""
        for win, data in files.items():
            p = paths.host(win)
            p.parent.mkdir(parents=True, exist_ok=True)
            p.write_bytes(data)

    # ------------------------------------------------------------ the :Files section

    SYS_NAME = "zorva-e2e-64.txt"

    def files_section(m, name):
        drive_d(m)
        try:
            return files_section_on(m, name, Paths(m))
        finally:
            drop_drive_d(m)
            for folder in ("system32", "syswow64"):
                (m.drive_c / "windows" / folder / SYS_NAME).unlink(missing_ok=True)

    def files_section_on(m, name, paths):
        env = environment(m, ["TEMP", "windir"])
        temp, windir = env["TEMP"], env["windir"]
        probe = helper(PROBE)
        moved_files = {
            "C:\\bad\\evil.exe": fixture_bytes("evil"),
            "C:\\bad\\probe.dll": probe,
            "C:\\bad tree\\a.txt": fixture_bytes("bt-a"),
            "C:\\bad tree\\sub\\b.txt": fixture_bytes("bt-b"),
            "C:\\Program Files\\Bad App\\app.exe": fixture_bytes("ba-app", 300_000),
            "C:\\Program Files\\Bad App\\readme.txt": fixture_bytes("ba-readme"),
            "C:\\Program Files\\Bad App\\bin\\tool.exe": fixture_bytes("ba-tool"),
            "C:\\Program Files\\Bad App\\bin\\deep\\data.bin": fixture_bytes("ba-data"),
            "C:\\Program Files\\Bad App\\res\\icon.ico": fixture_bytes("ba-icon"),
            "C:\\junk\\a.tmp": fixture_bytes("j-a"),
            "C:\\junk\\cache.tmp\\inner.txt": fixture_bytes("j-cache"),
            "C:\\junk\\sub\\b.tmp": fixture_bytes("j-b"),
            "C:\\junk\\sub\\deeper\\c.TMP": fixture_bytes("j-c"),
            "C:\\junk\\Zeta\\d.tmp": fixture_bytes("j-d"),
            temp + "\\zorva-e2e-x.exe": fixture_bytes("temp-x"),
            "D:\\zorva-e2e\\cross.bin": fixture_bytes("d-cross", 200_000),
            "D:\\root.txt": fixture_bytes("d-root"),
        }
        staying = {
            "C:\\bad\\keep.txt": fixture_bytes("keep"),
            "C:\\Program Files\\Good App\\good.exe": fixture_bytes("good"),
            "C:\\junk\\keep.txt": fixture_bytes("j-keep"),
            "C:\\junk\\keep.tmp.txt": fixture_bytes("j-keep2"),
            "C:\\junk\\sub\\deeper\\keep.log": fixture_bytes("j-keep3"),
            temp + "\\zorva-e2e-keep.txt": fixture_bytes("temp-keep"),
            "C:\\x\\file.txt": fixture_bytes("ads-host"),
            "C:\\target\\hosts": b"127.0.0.1 bad.example\r\n" * 40,
            "C:\\target\\other": fixture_bytes("target-other"),
            "C:\\clean\\hosts": b"127.0.0.1 localhost\r\n",
            "D:\\zorva-e2e\\stay.bin": fixture_bytes("d-stay"),
        }
        put(paths, moved_files)
        put(paths, staying)
        paths.host("C:\\Program Files\\Bad App\\empty\\").mkdir(parents=True, exist_ok=True)
        # "/64": the native system folder holds one file, the 32-bit one
        # another of the same name.
        sys_name = SYS_NAME
        native = m.drive_c / "windows/system32" / sys_name
        native.write_bytes(b"native system32\r\n")
        wow = m.drive_c / "windows/syswow64" / sys_name
        if is64(m):
            wow.write_bytes(b"syswow64\r\n")
        reg(m, ["delete", MARK_KEY, "/f"])

        before = snapshot(m, paths)
        fix = [":Files",
               "C:\\bad\\evil.exe",
               "C:\\bad\\probe.dll",
               "C:\\bad\\absent.exe",
               "C:\\bad tree\\",
               '"C:\\Program Files\\Bad App\\"',
               "C:\\absent folder\\",
               "C:\\junk\\*.tmp /S",
               "%TEMP%\\zorva-e2e-x.exe",
               "%zorva_e2e_unset%\\x.exe",
               "D:\\zorva-e2e\\cross.bin",
               "D:\\root.txt",
               "@C:\\x\\file.txt:zone",
               "C:\\target\\hosts|C:\\clean\\hosts /REPLACE",
               "echo hello-e2e /C",
               f"%windir%\\system32\\{sys_name} /64",
               f"%windir%\\system32\\{sys_name}"]
        bad_app = "C:\\Program Files\\Bad App"
        expected = [
            FILES_BANNER,
            "C:\\bad\\evil.exe moved successfully.",
            # Unregistering writes no line when it works.
            "C:\\bad\\probe.dll moved successfully.",
            "File/Folder C:\\bad\\absent.exe not found.",
            ("deepest first", ["C:\\bad tree", "C:\\bad tree\\sub"]),
            ("deepest first", [bad_app, bad_app + "\\bin", bad_app + "\\bin\\deep", bad_app + "\\res",
                               bad_app + "\\empty"]),
            "Folder C:\\absent folder not found.",
            # A folder that matches the pattern goes as a folder; then the
            # subfolders in sorted order, each with its own matches.
            ("any order", ["C:\\junk\\a.tmp moved successfully.", "C:\\junk\\cache.tmp folder moved successfully."]),
            "C:\\junk\\sub\\b.tmp moved successfully.",
            "C:\\junk\\sub\\deeper\\c.TMP moved successfully.",
            "C:\\junk\\Zeta\\d.tmp moved successfully.",
            f"{temp}\\zorva-e2e-x.exe moved successfully.",
            "Invalid Environment Variable: zorva_e2e_unset",
            "D:\\zorva-e2e\\cross.bin moved successfully.",
            "D:\\root.txt moved successfully.",
            # Wine has no alternate data streams: the name with its ":" is
            # refused (an invalid name) and the file itself stays untouched.
            "Unable to delete ADS C:\\x\\file.txt:zone .",
            "File C:\\target\\hosts successfully replaced with C:\\clean\\hosts",
            "[color=#A23BEC]< echo hello-e2e /C >[/color]",
            # The batch line is the command, " > " and the output file: cmd
            # echoes the blanks before the redirection.
            "hello-e2e  ",
            # The batch file and its output live in the run folder, which
            # only administrators can change, not beside the program.
            "C:\\_Zorva\\MovedFiles\\{stamp}\\cmd.bat deleted successfully.",
            "C:\\_Zorva\\MovedFiles\\{stamp}\\cmd.txt deleted successfully.",
        ]
        in_trees = ("C:\\bad tree\\", bad_app + "\\", "C:\\junk\\cache.tmp\\")
        moved = {w: (rel_of(w), with_folder(w) if w.startswith(in_trees) else mirror(w)) for w in moved_files}
        if is64(m):
            # The 32-bit program reaches the native folder as SysNative; the
            # same line without "/64" lands in SysWOW64.
            expected += [f"{windir}\\SysNative\\{sys_name} moved successfully.",
                         f"{windir}\\system32\\{sys_name} moved successfully."]
            for folder, real in (("SysNative", "system32"), ("system32", "syswow64")):
                win = f"{windir}\\{folder}\\{sys_name}"
                moved[win] = (f"C/windows/{real}/{sys_name}", mirror(win))
        else:
            # 32-bit Windows drops "/64" (it is no time flag either).
            expected += [f"{windir}\\system32\\{sys_name} moved successfully.",
                         f"File/Folder {windir}\\system32\\{sys_name} not found."]
            win = f"{windir}\\system32\\{sys_name}"
            moved[win] = (f"C/windows/system32/{sys_name}", mirror(win))

        r, log, stamp = run_fix(m, name, fix)
        expected = [e.replace("{stamp}", stamp) if isinstance(e, str) else e for e in expected]
        match_lines(log, expected, "files result lines")
        check_nothing_lost(m, paths, before, snapshot(m, paths), moved, stamp, changed={rel_of("C:\\target\\hosts")})

        run = m.drive_c / "_Zorva/MovedFiles" / stamp
        # The mirror tree, spelled out for the items whose place is easy to get wrong.
        for parts in (["C_bad", "evil.exe"], ["C_Program Files", "Bad App", "bin", "deep", "data.bin"],
                      ["C_Program Files", "Bad App", "empty"], ["C_junk", "cache.tmp", "inner.txt"],
                      ["C_junk", "sub", "deeper", "c.TMP"], ["D_", "root.txt"], ["D_zorva-e2e", "cross.bin"],
                      ["C_", "bad tree", "a.txt"], ["C_bad tree", "sub", "b.txt"]):
            h.check(run.joinpath(*parts).exists(), f"run folder lacks {'/'.join(parts)}")
        h.check(not (m.drive_c / "Program Files/Bad App").exists(), "C:\\Program Files\\Bad App is still there")
        h.check((m.drive_c / "Program Files/Good App/good.exe").is_file(), "Good App went too")
        h.check(not (m.drive_c / "bad tree").exists(), "C:\\bad tree is still there")
        h.check((m.drive_c / "bad").is_dir(), "C:\\bad went, not only the files named in it")
        h.check_eq(sha(m.drive_c / "target/hosts"), sha(m.drive_c / "clean/hosts"), "replaced hosts")
        for leftover in ("cmd.bat", "cmd.txt"):
            h.check(not (m.drive_c / "Zorva" / leftover).exists(), f"C:\\Zorva\\{leftover} left behind")
        # The module was unregistered from where it was, before the move.
        h.check_eq(reg_values(m, MARK_KEY), {"Unregistered": "C:\\bad\\probe.dll"}, "unregistration mark")
        if is64(m):
            h.check_eq((run / "C_windows/SysNative" / sys_name).read_bytes(), b"native system32\r\n",
                       "the /64 line moved the native file")
            h.check_eq((run / "C_windows/system32" / sys_name).read_bytes(), b"syswow64\r\n",
                       "the plain line moved the 32-bit file")
        return r

    # ------------------------------------------------------------ check box cleared

    def unregister_off(m, name):
        paths = Paths(m)
        put(paths, {"C:\\bad\\probe.dll": helper(PROBE)})
        reg(m, ["delete", MARK_KEY, "/f"])
        before = snapshot(m, paths)
        r, log, stamp = run_fix(m, name, [":Files", "C:\\bad\\probe.dll"], steps=["--set-check", "1006=0"])
        h.check("CHECK: 1006=0" in r.lines, "the check box was not cleared")
        h.check_eq(log, [FILES_BANNER, "C:\\bad\\probe.dll moved successfully."], "result lines")
        check_nothing_lost(m, paths, before, snapshot(m, paths),
                           {"C:\\bad\\probe.dll": ("C/bad/probe.dll", ["C_bad", "probe.dll"])}, stamp)
        h.check_eq(reg_values(m, MARK_KEY), None, "unregistration mark with the box cleared")
        return r

    # ------------------------------------------------------------ a file held open

    def locked(m, name):
        paths = Paths(m)
        held, free = "C:\\locked\\held.dat", "C:\\locked\\free.dat"
        put(paths, {held: fixture_bytes("held"), free: fixture_bytes("free")})
        m.write("e2e/zorva-e2e-holder.exe", helper(HOLDER))

        def clear_book():
            # A book left armed would turn the next start into the post-reboot report.
            reg(m, ["delete", BOOK_KEY, "/f"])
            reg(m, ["delete", RUNONCE_KEY, "/v", "Zorva", "/f"])

        clear_book()
        try:
            return locked_run(m, name, paths, held, free)
        finally:
            clear_book()

    def locked_run(m, name, paths, held, free):
        before = snapshot(m, paths)
        holder = subprocess.Popen(["wine", m.win("e2e/zorva-e2e-holder.exe"), held], cwd=m.drive_c, env=m.env,
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        # Only against Wine itself hanging: the holder ends when its input does.
        watchdog = threading.Timer(240, holder.kill)
        watchdog.start()
        try:
            said = holder.stdout.readline().decode("utf-8", "replace").strip()
            h.check_eq(said, "HOLDING", "the holder")
            r, log, stamp = run_fix(m, name, [":Files", held, free],
                                    answers=(("Do you want to reboot now?", "No"), ("Fix Complete!", "OK")))
        finally:
            holder.stdin.close()
            try:
                holder.wait(timeout=60)
            finally:
                watchdog.cancel()
        # Three attempts (the plain move, then after each access rewrite) met
        # the sharing violation; the next file goes on as usual.
        h.check_eq(log, [FILES_BANNER, f"File move failed. {held} scheduled to be moved on reboot.",
                         f"{free} moved successfully."], "result lines")
        h.check_eq(r.box_list(), [(REBOOT_QUESTION, "Yes,No", "No"), (h.COMPLETE_BOX, "OK", "OK")],
                   "message boxes")
        check_nothing_lost(m, paths, before, snapshot(m, paths), {free: (rel_of(free), mirror(free))}, stamp)
        h.check(not (m.drive_c / "_Zorva/MovedFiles" / stamp / "C_locked" / "held.dat").exists(),
                "a copy of the held file in the run folder")
        book = reg_values(m, BOOK_KEY)
        h.check_eq(book, {"FixFolder": f"C:\\_Zorva\\MovedFiles\\{stamp}"}, "reboot book")
        # Each item names the run folder it goes into after the reboot.
        h.check_eq(reg_values(m, BOOK_KEY + "\\Files"), {held: f"C:\\_Zorva\\MovedFiles\\{stamp}"}, "items of the book")
        # RunOnce starts the program's copy in the store, not the one in C:\Zorva.
        h.check_eq(reg_values(m, RUNONCE_KEY).get("Zorva"), '"C:\\_Zorva\\zorva.exe"', "RunOnce value")
        h.check_eq((m.drive_c / "_Zorva/zorva.exe").read_bytes(), (m.drive_c / "Zorva/zorva.exe").read_bytes(),
                   "the program's copy in the store")
        # In a normal run the book, not the system, keeps the item.
        h.check("PendingFileRenameOperations" not in (reg_values(m, PENDING_KEY) or {}),
                "a reboot-time operation was registered")
        return r

    # ------------------------------------------------------------ links

    def links(m, name):
        drive_d(m)
        try:
            return links_on(m, name, Paths(m))
        finally:
            # No link of this scenario outlives it, in its place or in a run folder.
            for top in [m.drive_c / "_Zorva"] + list(m.drive_c.glob("zl-*")):
                for dirpath, dirnames, filenames in os.walk(top):
                    for n in dirnames + filenames:
                        if (Path(dirpath) / n).is_symlink():
                            (Path(dirpath) / n).unlink()
            drop_drive_d(m)
            reg(m, ["delete", BOOK_KEY, "/f"])
            reg(m, ["delete", RUNONCE_KEY, "/v", "Zorva", "/f"])

    def links_on(m, name, paths):
        """Unix symbolic links in the prefix, as Wine meets them, in every
        place a line can reach: in a moved folder and its subfolder, matched
        by a mask, met by a /S search, reached by a /D delete; to folders, to
        files, to a folder on drive D: and to one outside every drive. Under
        Wine no call reaches a link itself, only what it leads to: a link is
        carried along by its folder's rename, or left in place with its line.
        Every file a link leads to stays where it is, byte for byte."""
        outside = m.prefix.parent / f"zl-outside-{m.arch}"
        targets = {
            "C:\\zl-targets\\docs\\letter.txt": fixture_bytes("zl-letter"),
            "C:\\zl-targets\\docs\\sub\\photo.jpg": fixture_bytes("zl-photo"),
            "C:\\zl-targets\\secret.txt": fixture_bytes("zl-secret"),
            "C:\\zl-targets\\deepdocs\\z.tmp": fixture_bytes("zl-z"),
            "D:\\zl-data\\d.txt": fixture_bytes("zl-d"),
        }
        put(paths, targets)
        (outside / "data").mkdir(parents=True, exist_ok=True)
        (outside / "data" / "o.tmp").write_bytes(fixture_bytes("zl-outside"))
        moved_files = {
            "C:\\zl-trap\\a.txt": fixture_bytes("zl-a"),
            "C:\\zl-trap\\sub\\b.txt": fixture_bytes("zl-b"),
            "C:\\zl-mask\\x.tmp": fixture_bytes("zl-x"),
            "C:\\zl-deep\\a\\real.tmp": fixture_bytes("zl-real"),
        }
        put(paths, moved_files)
        paths.host("C:\\zl-del\\").mkdir(parents=True, exist_ok=True)
        paths.host("C:\\zl-inplace\\").mkdir(parents=True, exist_ok=True)
        put(paths, {"C:\\zl-clean\\new.txt": fixture_bytes("zl-new")})
        paths.host("C:\\zl-deep\\a\\b\\").mkdir(parents=True, exist_ok=True)
        docs, secret = paths.host("C:\\zl-targets\\docs"), paths.host("C:\\zl-targets\\secret.txt")
        link_to = {
            "C:\\zl-trap\\lnk": docs,
            "C:\\zl-trap\\flnk.txt": secret,
            "C:\\zl-trap\\sub\\lnk2": docs,
            "C:\\zl-trap\\sub\\dl": paths.host("D:\\zl-data"),
            "C:\\zl-trap\\sub\\xl": outside / "data",
            "C:\\zl-mask\\lnk.tmp": docs,
            "C:\\zl-mask\\f.tmp": secret,
            "C:\\zl-deep\\a\\y.tmp": docs,
            "C:\\zl-deep\\a\\inside": paths.host("C:\\zl-targets\\deepdocs"),
            "C:\\zl-deep\\a\\b\\x.tmp": secret,
            "C:\\zl-del\\lnk": docs,
            "C:\\zl-del\\f.txt": secret,
            "C:\\zl-inplace\\fl.txt": secret,
        }
        for win, target in link_to.items():
            paths.host(win).symlink_to(target)
        held = {str(p): sha(p) for p in [paths.host(w) for w in targets] + [outside / "data" / "o.tmp"]}

        before = snapshot(m, paths)
        fix = [":Files", "C:\\zl-trap\\", "C:\\zl-mask\\*.tmp", "C:\\zl-deep\\*.tmp /S", "C:\\zl-del\\ /D",
               "@C:\\zl-inplace\\fl.txt:zone", "C:\\zl-inplace\\fl.txt|C:\\zl-clean\\new.txt /REPLACE"]
        r, log, stamp = run_fix(m, name, fix, answers=(("Do you want to reboot now?", "No"), ("Fix Complete!", "OK")))

        # Every file a link led to, in its place with its bytes.
        for path, digest in held.items():
            h.check(Path(path).is_file(), f"{path} left its place")
            h.check_eq(sha(Path(path)), digest, f"SHA-256 of {path}")
        h.check((paths.host("C:\\zl-targets\\deepdocs\\z.tmp")).is_file(), "the /S search walked through a link")

        def target_text(win):
            t = link_to[win]
            for drive, root in paths.roots.items():
                if str(t).startswith(str(root) + "/"):
                    return drive + ":\\" + os.path.relpath(t, root).replace("/", "\\")
            return "\\\\?\\unix" + str(t).replace("/", "\\")

        def moved_along(win):
            return f"Link {win} moved successfully with its folder. It points to {target_text(win)}, which stays where it is."

        def left(win, deleting=False):
            verb = "deleted" if deleting else "moved"
            return f"Link {win} left in place: it cannot be {verb} here without reaching {target_text(win)}."

        expected = [
            FILES_BANNER,
            # The subfolder's rename carries its links, and the top folder's
            # rename the rest (the file link among them, without a line of
            # its own, as any file of a moved folder).
            ("any order", [moved_along(w) for w in ("C:\\zl-trap\\sub\\lnk2", "C:\\zl-trap\\sub\\dl", "C:\\zl-trap\\sub\\xl")]),
            "C:\\zl-trap\\sub folder moved successfully.",
            moved_along("C:\\zl-trap\\lnk"),
            "C:\\zl-trap folder moved successfully.",
            ("any order", [left("C:\\zl-mask\\lnk.tmp"), left("C:\\zl-mask\\f.tmp"), "C:\\zl-mask\\x.tmp moved successfully."]),
            ("any order", [left("C:\\zl-deep\\a\\y.tmp"), "C:\\zl-deep\\a\\real.tmp moved successfully."]),
            left("C:\\zl-deep\\a\\b\\x.tmp"),
            left("C:\\zl-del\\lnk", True),
            left("C:\\zl-del\\f.txt", True),
            "Folder delete  failed. C:\\zl-del scheduled to be deleted on reboot.",
            # Operations in place refuse a link: they would reach what it leads to.
            "Unable to delete ADS C:\\zl-inplace\\fl.txt:zone : C:\\zl-inplace\\fl.txt is a link to "
            + target_text("C:\\zl-inplace\\fl.txt") + ".",
            "Unable to replace file: C:\\zl-inplace\\fl.txt with C:\\zl-clean\\new.txt: C:\\zl-inplace\\fl.txt is a link to "
            + target_text("C:\\zl-inplace\\fl.txt") + ".",
        ]
        match_lines(log, expected, "link result lines")

        # Each link: in its place with its line, or, as a link to the same
        # target, in the run folder.
        run = m.drive_c / "_Zorva/MovedFiles" / stamp
        in_run = {(q.name, os.readlink(q)) for q in run.rglob("*") if q.is_symlink()}
        for win, target in link_to.items():
            p = paths.host(win)
            if p.is_symlink():
                h.check_eq(os.readlink(p), str(target), f"{win} still leads to its target")
                h.check(any(line.startswith(f"Link {win} ") or f" {win} is a link to " in line for line in log)
                        or win == "C:\\zl-deep\\a\\inside",
                        f"{win} stayed without a line")
            else:
                h.check((p.name, str(target)) in in_run, f"{win} is neither in its place nor in the run folder")
        # The undo record: every moved file with the SHA-256 of its bytes, no
        # link as a file (a move by name of it would reach its target), and
        # the file link that its folder carried along as a link.
        entries = {}
        for line in h.lines_of(h.decode_utf16((run / "Undo.txt").read_bytes())):
            if line and not line.startswith("#"):
                kind, *fields = line.split("\t")
                fields = [re.sub("%([0-9A-F]{2})", lambda x: chr(int(x.group(1), 16)), f) for f in fields]
                entries.setdefault(fields[0].upper(), []).append((kind, fields))
        for win, data in moved_files.items():
            files_of = [f for k, f in entries.get(win.upper(), []) if k == "FILE"]
            h.check(len(files_of) == 1 and files_of[0][2] == hashlib.sha256(data).hexdigest(),
                    f"record of {win}: {entries.get(win.upper())}")
        for win in link_to:
            h.check(all(k != "FILE" for k, _ in entries.get(win.upper(), [])), f"{win} recorded as a file")
        h.check([(k, f[2]) for k, f in entries.get("C:\\ZL-TRAP\\FLNK.TXT", [])] ==
                [("LINK", target_text("C:\\zl-trap\\flnk.txt"))], f"record of the file link: {entries}")
        moved = {w: (rel_of(w), with_folder(w) if w.startswith("C:\\zl-trap\\") else mirror(w)) for w in moved_files}
        check_nothing_lost(m, paths, before, snapshot(m, paths), moved, stamp)
        return r

    return [("files-section", files_section), ("files-unregister-off", unregister_off),
            ("files-locked", locked), ("files-links", links)]
