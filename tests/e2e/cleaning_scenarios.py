"""End-to-end scenario of the cleaning commands, one fix per prefix:
[EmptyFlash], [EmptyJava] and [EmptyTemp] on files of known sizes in the
user's temp folder and caches and in the system's temp places (one of them
the image of a program that runs until the kill-all ends it), with a link
(a Unix symbolic link, as Wine meets them) in the temp folder to a folder of
documents and one to a document. The lines and the totals are exact, the
cleaned folders hold nothing but the links, the documents keep their bytes,
and the forced reboot notice ends the run that the kill-all began.

Wine's recycle bin is the Linux user's trash: the run gets a HOME and an
XDG_DATA_HOME of its own, with one file in that trash.

It ends every program of the prefix: imported last by e2e.py.

Imported by e2e.py, which hands over itself as `h`."""

import hashlib
import inspect
import os
import shutil
import subprocess
import tempfile
import time
from pathlib import Path

FORCED_REBOOT = "The system requires a reboot to finish removing files.\\r\\rClick Yes to reboot the system."  # as the driver prints it
MB = 1048576


def scenarios(h):
    def find_ci(folder, name):
        for p in folder.iterdir() if folder.is_dir() else []:
            if p.name.lower() == name.lower():
                return p
        return None

    def host(m, win):
        """Host path of a Windows path on drive C: (existing parts matched without regard to case)."""
        p = m.drive_c
        for part in win[3:].split("\\"):
            nxt = find_ci(p, part)
            p = nxt if nxt is not None else p / part
        return p

    def put(m, win, size):
        p = host(m, win)
        p.parent.mkdir(parents=True, exist_ok=True)
        p.write_bytes(os.urandom(size))
        return size

    def empty_folder(p):
        if p.is_symlink() or not p.is_dir():
            return
        for q in p.iterdir():
            if q.is_symlink() or not q.is_dir():
                q.unlink()
            else:
                shutil.rmtree(q)

    def left(p):
        """Everything below p, relative, links not followed."""
        out = []
        for dirpath, dirnames, filenames in os.walk(p):
            for n in dirnames + filenames:
                out.append(os.path.relpath(os.path.join(dirpath, n), p))
        return sorted(out)

    def sha_tree(p):
        return {os.path.relpath(q, p): hashlib.sha256(q.read_bytes()).hexdigest()
                for q in sorted(Path(p).rglob("*")) if q.is_file()}

    build_win = h.build_win_dir

    def running(m, win):
        """Whether a process of the prefix runs the image at the Windows path win."""
        p = subprocess.run(["wine", m.win("e2e/cleaning/zorva-e2e-procs.exe"), "list"], cwd=m.drive_c, env=m.env,
                           timeout=60, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        h.check(p.returncode == 0, "the process list failed")
        return any(line.partition("\t")[2].lower() == win.lower()
                   for line in p.stdout.decode("utf-8", "replace").splitlines())

    def megabytes(n):
        # Halves go to the even number, as Python's round does.
        return f"{round(n / MB):,}.00"

    def cleaning(m, name):
        c = m.drive_c
        user = next(p.name for p in (c / "users").iterdir() if p.name.lower() != "public")
        profile = f"C:\\users\\{user}"
        local, roaming = profile + "\\AppData\\Local", profile + "\\AppData\\Roaming"
        is64 = m.arch == "win64"
        system = "C:\\windows\\syswow64" if is64 else "C:\\windows\\system32"

        # The kill-all ends Wine's virtual desktop (a window of explorer.exe)
        # and every program not spared: the desktop setting goes, and the
        # driver runs under the tool's own file name, which the kill-all spares.
        subprocess.run(["wine", "reg", "delete", "HKCU\\Software\\Wine\\Explorer", "/v", "Desktop", "/f"],
                       cwd=c, env=m.env, timeout=60, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       stdin=subprocess.DEVNULL)
        m.wineserver("-k")
        driver = m.win("e2e/drv/zorva.exe")
        (c / "e2e/drv").mkdir(parents=True, exist_ok=True)
        shutil.copy2(c / "e2e/zorva-uidriver.exe", c / "e2e/drv/zorva.exe")

        temp, cache = local + "\\Temp", local + "\\Microsoft\\Windows\\INetCache"
        chrome = local + "\\Google\\Chrome\\User Data\\Default\\Cache"
        firefox = local + "\\Mozilla\\Firefox\\Profiles"
        flash, java = roaming + "\\Macromedia\\Flash Player", roaming + "\\Sun\\Java\\Deployment\\cache"
        wintemp = "C:\\windows\\temp"
        cleaned = [temp, cache, chrome, java, wintemp]
        for win in cleaned + [firefox, flash]:
            empty_folder(host(m, win))

        # What the links lead to: documents outside every cleaned folder.
        docs = c / "e2e-docs"
        shutil.rmtree(docs, ignore_errors=True)
        (docs / "sub").mkdir(parents=True)
        (docs / "letter.txt").write_bytes(os.urandom(5000))
        (docs / "sub/photo.jpg").write_bytes(os.urandom(7000))
        docs_before = sha_tree(docs)

        # A program that runs from the temp folder: the kill-all ends it
        # before the cleaning, which then deletes its file.
        for helper in ("zorva-e2e-sleeper.exe", "zorva-e2e-procs.exe"):
            src = build_win() / "tests/e2e" / helper
            h.check(src.is_file(), f"missing {src} (scripts/build.sh win {helper[:-4]})")
            m.write(f"e2e/cleaning/{helper}", src.read_bytes())
        holder = temp + "\\holder\\holder.exe"
        host(m, holder).parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(c / "e2e/cleaning/zorva-e2e-sleeper.exe", host(m, holder))
        subprocess.Popen(["wine", holder], cwd=c, env=m.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
        for _ in range(100):
            if running(m, holder):
                break
            time.sleep(0.2)
        h.check(running(m, holder), f"{holder} did not start")

        b = {}
        b["temp"] = host(m, holder).stat().st_size
        b["temp"] += put(m, temp + "\\a.tmp", 100_000) + put(m, temp + "\\sub\\b.dat", 200_000) + \
            put(m, temp + "\\sub\\deep\\c.dat", 300_000)
        (host(m, temp) / "sub/deep/empty").mkdir()
        folder_link, file_link = temp + "\\docs", temp + "\\sub\\letter.lnk"
        host(m, folder_link).symlink_to(docs)
        host(m, file_link).symlink_to(docs / "letter.txt")
        b["cache"] = put(m, cache + "\\IE5\\X1\\page.htm", 400_000)
        b["chrome"] = put(m, chrome + "\\data_0", 500_000)
        put(m, firefox + "\\profiles.ini", 70)  # files directly in the folder stay
        b["firefox"] = put(m, firefox + "\\x.default\\cache2\\entries\\A1", 600_000)
        put(m, flash + "\\settings.sol", 90)  # stays
        b["flash"] = put(m, flash + "\\#SharedObjects\\KX\\site.sol", 700_000)
        b["java"] = put(m, java + "\\6.0\\12\\applet.jar", 800_000)
        b["root"] = put(m, "C:\\zorva-e2e.tmp", 1_000)
        b["windows"] = put(m, "C:\\windows\\zorva-e2e.tmp", 2_000) + put(m, "C:\\windows\\old.tmp\\inside.dat", 3_000)
        b["system"] = put(m, system + "\\zorva-e2e.tmp", 4_000)
        put(m, system + "\\zorva-e2e-sub\\deep.tmp", 5)  # no search in subfolders
        if is64:
            b["native"] = put(m, "C:\\windows\\system32\\zorva-e2e-native.tmp", 5_000)
        b["wintemp"] = put(m, wintemp + "\\w.tmp", 900_000) + put(m, wintemp + "\\x\\y.log", 10_000)

        # A throwaway trash with one file.
        home = Path(tempfile.mkdtemp(prefix="zorva-e2e-home-"))
        trash = home / "data/Trash"
        (trash / "files").mkdir(parents=True)
        (trash / "info").mkdir()
        (trash / "files/old.txt").write_bytes(os.urandom(123_456))
        (trash / "info/old.txt.trashinfo").write_text(
            "[Trash Info]\nPath=/tmp/old.txt\nDeletionDate=2026-01-01T00:00:00\n")
        real_trash = Path(os.path.expanduser("~/.local/share/Trash/files"))
        real_before = sorted(os.listdir(real_trash)) if real_trash.is_dir() else None

        # Which system places exist, as the 32-bit program sees them.
        def exists(win):
            return host(m, win).is_dir()
        sys_lines = [" "]
        tmp_places = [("C:\\", "%systemdrive% .tmp files removed: ", "root"),
                      ("C:\\windows", "%systemroot% .tmp files removed: ", "windows"),
                      (system, "%systemroot%\\System32 .tmp files removed: ", "system")]
        if is64:
            tmp_places.append(("C:\\windows\\system32", "%systemroot%\\System32 (64bit) .tmp files removed: ", "native"))
        tmp_places += [(system + "\\dllcache", "%systemroot%\\System32\\dllcache .tmp files removed: ", None),
                       (system + "\\drivers", "%systemroot%\\System32\\drivers .tmp files removed: ", None)]
        for win, line, key in tmp_places:
            if exists(win):
                sys_lines.append(f"{line}{b.get(key, 0)} bytes")
        sys_lines.append(f"Windows Temp folder emptied: {b['wintemp']} bytes")
        sp = "\\config\\systemprofile"
        tree_places = [(system + sp + "\\Local Settings\\Temp", "%systemroot%\\system32" + sp + "\\Local Settings\\Temp"),
                       (system + sp + "\\Local Settings\\Temporary Internet Files",
                        "%systemroot%\\system32" + sp + "\\Local Settings\\Temporary Internet Files"),
                       (system + sp + "\\AppData\\Local\\Microsoft\\Windows\\Temporary Internet Files",
                        "%systemroot%\\system32" + sp + "\\AppData\\Local\\Microsoft\\Windows\\Temporary Internet Files"),
                       (system + sp + "\\AppData\\LocalLow\\Sun\\Java\\Deployment",
                        "%systemroot%\\system32" + sp + "\\AppData\\LocalLow\\Sun\\Java\\Deployment")]
        if is64:
            tree_places += [("C:\\windows\\system32" + sp + "\\AppData\\Local\\Microsoft\\Windows\\Temporary Internet Files",
                             "%systemroot%\\sysnative" + sp + "\\AppData\\Local\\Microsoft\\Windows\\Temporary Internet Files"),
                            ("C:\\windows\\system32" + sp + "\\AppData\\LocalLow\\Sun\\Java\\Deployment",
                             "%systemroot%\\sysnative" + sp + "\\AppData\\LocalLow\\Sun\\Java\\Deployment")]
        for win, line in tree_places:
            if exists(win):
                sys_lines.append(f"{line} folder emptied: 0 bytes")

        lines = [":Commands", "[EmptyFlash]", "[EmptyJava]", " [emptytemp] "]
        fix = m.write(f"e2e/{name}/fix.txt", h.encode("\r\n".join(lines) + "\r\n", "utf-16le"))
        before = m.moved_files()
        env = m.env
        m.env = dict(env, HOME=str(home), XDG_DATA_HOME=str(home / "data"))
        try:
            kw = {"driver": driver} if "driver" in inspect.signature(m.drive).parameters else {}
            r = m.drive(["--answer", "Click Yes to reboot the system.=Yes", "--end-box",
                         "Click Yes to reboot the system.", "--fix", fix, "--status", "--keep-open"],
                        timeout=240, **kw)
        finally:
            m.env = env
        fails = [line for line in r.lines if line.startswith("FAIL:")]
        h.check(not fails and r.lines and r.lines[-1] == "OK", f"driver: {fails or r.lines[-5:]}")
        h.check_eq([(x[0], x[2]) for x in r.boxes], [(FORCED_REBOOT, "Yes")], "message boxes")
        logs = [n for n in m.moved_files() - before if n.endswith(".log")]
        h.check(len(logs) == 1, f"one new log expected, got {logs}")
        log = h.lines_of(h.decode_utf16(m.read(f"_Zorva/MovedFiles/{logs[0]}")))[:-2]

        link_lines = [
            f"Link {folder_link} left in place: it cannot be deleted here without reaching C:\\e2e-docs.",
            f"Link {file_link} left in place: it cannot be deleted here without reaching C:\\e2e-docs\\letter.txt.",
        ]
        flash_total, java_total = b["flash"], b["java"]
        users = sorted(p.name for p in (c / "users").iterdir())
        want = ["All processes killed", "========== COMMANDS ==========", " ", "[EMPTYFLASH]"]
        # The listing order is Wine's: taken from the log's first user lines.
        order = [line[6:] for line in log if line.startswith("User: ")][:len(users)]
        h.check_eq(sorted(order), users, "profiles")
        # The link lines come in the order of Wine's listing: compared as a set.
        h.check_eq(sorted(line for line in log if line.startswith("Link ")), sorted(link_lines), "link lines")
        log = [line for line in log if not line.startswith("Link ")]

        for u in order:
            want += [" ", f"User: {u}"] + ([f"->Flash cache emptied: {flash_total} bytes"] if u == user else [])
        want += [" ", f"Total Flash Files Cleaned = {megabytes(flash_total)} mb", " ", " ", "[EMPTYJAVA]"]
        for u in order:
            want += [" ", f"User: {u}"] + ([f"->Java cache emptied: {java_total} bytes"] if u == user else [])
        want += [" ", f"Total Java Files Cleaned = {megabytes(java_total)} mb", " ", " ", "[EMPTYTEMP]"]
        total = 0
        for u in order:
            want += [" ", f"User: {u}"]
            if u != user:
                continue
            want += [f"->Temp folder emptied: {b['temp']} bytes",
                     f"->Temporary Internet Files folder emptied: {b['cache']} bytes",
                     "->Java cache emptied: 0 bytes",
                     f"->FireFox cache emptied: {b['firefox']} bytes",
                     f"->Google Chrome cache emptied: {b['chrome']} bytes",
                     "->Flash cache emptied: 0 bytes"]
            total += b["temp"] + b["cache"] + b["firefox"] + b["chrome"]
        want += sys_lines
        total += sum(b.get(k, 0) for k in ("root", "windows", "system", "native", "wintemp"))
        bin_line = next((line for line in log if line.startswith("RecycleBin emptied: ")), "")
        want += [f"RecycleBin emptied: 123456 bytes", " ", f"Total Files Cleaned = {megabytes(total + 123456)} mb", " "]
        h.check_eq(log, want, "log lines")

        h.check(not running(m, holder), "the program in the temp folder still runs")
        # The folders hold nothing but the links, which still lead to the documents.
        h.check_eq(left(host(m, temp)), ["docs", "sub", "sub/letter.lnk"], "temp folder afterwards")
        h.check_eq(os.readlink(host(m, folder_link)), str(docs), "folder link")
        for win in (cache, chrome, java, wintemp):
            h.check_eq(left(host(m, win)), [], f"{win} afterwards")
        h.check_eq(left(host(m, firefox)), ["profiles.ini"], "Firefox profiles folder afterwards")
        h.check_eq(left(host(m, flash)), ["settings.sol"], "Flash Player folder afterwards")
        for win in ("C:\\zorva-e2e.tmp", "C:\\windows\\zorva-e2e.tmp", "C:\\windows\\old.tmp", system + "\\zorva-e2e.tmp"):
            h.check(not host(m, win).exists(), f"{win} is still there")
        h.check(host(m, system + "\\zorva-e2e-sub\\deep.tmp").exists(), "a .tmp file in a subfolder went")
        h.check_eq(sha_tree(docs), docs_before, "the documents (SHA-256)")
        h.check_eq(sorted(os.listdir(trash / "files")), [], f"the throwaway trash ({bin_line})")
        h.check_eq(sorted(os.listdir(real_trash)) if real_trash.is_dir() else None, real_before, "the host's trash")
        shutil.rmtree(home, ignore_errors=True)
        shutil.rmtree(host(m, system + "\\zorva-e2e-sub"), ignore_errors=True)
        for win in (folder_link, file_link):
            host(m, win).unlink()
        m.wineserver("-k")
        return r

    def cleaning_cache_climbs(m, name):
        """A "Cache" value that climbs out of the profile (C:\\users\\<user>\\..,
        the profiles root): [EmptyTemp] leaves what it names untouched, says
        so, and empties the user's temp folder all the same."""
        c = m.drive_c
        user = next(p.name for p in (c / "users").iterdir() if p.name.lower() != "public")
        profile = f"C:\\users\\{user}"
        shell = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders"
        old_cache = (h.reg_values(m, shell) or {}).get("Cache")
        subprocess.run(["wine", "reg", "delete", "HKCU\\Software\\Wine\\Explorer", "/v", "Desktop", "/f"],
                       cwd=c, env=m.env, timeout=60, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       stdin=subprocess.DEVNULL)
        rc, _ = h.wine_reg(m, ["add", shell, "/v", "Cache", "/t", "REG_SZ", "/d", profile + "\\..", "/f"], None)
        h.check(rc == 0, "the Cache value could not be set")
        m.wineserver("-k")
        driver = m.win("e2e/drv/zorva.exe")
        (c / "e2e/drv").mkdir(parents=True, exist_ok=True)
        shutil.copy2(c / "e2e/zorva-uidriver.exe", c / "e2e/drv/zorva.exe")

        # What the value names: the profiles root, with a folder and a file of
        # its own, and the user's documents below it.
        planted = [host(m, "C:\\users\\zorva-e2e-shared\\keep.txt"), host(m, profile + "\\zorva-e2e-note.txt"),
                   host(m, "C:\\users\\zorva-e2e-root.txt")]
        for p in planted:
            p.parent.mkdir(parents=True, exist_ok=True)
            p.write_bytes(os.urandom(4096))
        before = {str(p): hashlib.sha256(p.read_bytes()).hexdigest() for p in planted}
        junk = profile + "\\AppData\\Local\\Temp\\zorva-e2e-climb.tmp"
        put(m, junk, 1000)

        fix = m.write(f"e2e/{name}/fix.txt", h.encode(":Commands\r\n[EmptyTemp]\r\n", "utf-16le"))
        moved_before = m.moved_files()
        home = Path(tempfile.mkdtemp(prefix="zorva-e2e-home-"))
        env = m.env
        m.env = dict(env, HOME=str(home), XDG_DATA_HOME=str(home / "data"))
        try:
            kw = {"driver": driver} if "driver" in inspect.signature(m.drive).parameters else {}
            r = m.drive(["--answer", "Click Yes to reboot the system.=Yes", "--end-box",
                         "Click Yes to reboot the system.", "--fix", fix, "--status", "--keep-open"],
                        timeout=240, **kw)
        finally:
            m.env = env
            shutil.rmtree(home, ignore_errors=True)
            if old_cache is not None:
                h.wine_reg(m, ["add", shell, "/v", "Cache", "/t", "REG_SZ", "/d", old_cache, "/f"], None)
            else:
                h.wine_reg(m, ["delete", shell, "/v", "Cache", "/f"], None)
        fails = [line for line in r.lines if line.startswith("FAIL:")]
        h.check(not fails and r.lines and r.lines[-1] == "OK", f"driver: {fails or r.lines[-5:]}")
        logs = [n for n in m.moved_files() - moved_before if n.endswith(".log")]
        h.check(len(logs) == 1, f"one new log expected, got {logs}")
        log = h.lines_of(h.decode_utf16(m.read(f"_Zorva/MovedFiles/{logs[0]}")))
        skipped = [line for line in log if line.startswith("Skipped ")]
        want = f"Skipped C:\\users: it is not a folder inside the profile {profile}."
        h.check(skipped and all(line.lower() == want.lower() for line in skipped), f"skipped lines: {skipped}")
        h.check(not any(line.startswith("->Temporary Internet Files folder emptied") for line in log),
                "the Internet cache step ran")
        h.check_eq({str(p): hashlib.sha256(p.read_bytes()).hexdigest() for p in planted if p.is_file()}, before,
                   "the files below the profiles root (SHA-256)")
        h.check(not host(m, junk).exists(), "the user's temp folder was not emptied")
        for p in planted:
            p.unlink()
        host(m, "C:\\users\\zorva-e2e-shared").rmdir()
        m.wineserver("-k")
        return r

    return [("cleaning", cleaning), ("cleaning_cache_climbs", cleaning_cache_climbs)]
