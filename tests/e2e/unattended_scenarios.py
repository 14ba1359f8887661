"""Unattended runs: zorva.exe /fix FILE [/quiet] started by a batch file
through `cmd /c start /wait`, the way a deployment tool starts it, with no UI
driver; the batch file writes %ERRORLEVEL% to a file. Judged by the exit
code, the state of the files and keys afterwards, the log and its JSON twin,
and a listing of the program's windows."""

import contextlib
import json
import shutil
import subprocess
import threading
import time

BOOK_KEY = "HKLM\\Software\\Tolvane Tools\\Zorva"
RUNONCE_KEY = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce"
WATCH = "zorva-e2e-window-watch.exe"
HOLDER = "zorva-e2e-holder.exe"
CAPTION = "Zorva by Tolvane - Version 3.1.21.0"
PREVIEW_FIRST = "Preview: nothing on this machine was changed. These are the lines the fix would write."


def scenarios(h):
    def helper(m, name):
        path = h.build_win_dir() / "tests/e2e" / name
        h.check(path.is_file(), f"missing {path} (scripts/build.sh win {name[:-4]})")
        return m.write(f"e2e/{name}", path.read_bytes())

    def start_wait(m, name, args, watch=False, direct=False):
        """Runs `start /wait C:\\Zorva\\zorva.exe ARGS` from a batch file under
        cmd /c; returns (exit code, standard error text, windows seen).
        direct: the batch file runs the program itself (a batch file waits for
        it too), so that its standard error goes where the batch file sends it:
        Wine's start does not hand a redirection on."""
        run = "C:\\Zorva\\zorva.exe" if direct else 'start "" /wait C:\\Zorva\\zorva.exe'
        bat = "\r\n".join([
            "@echo off",
            f'{run} {args} 2> C:\\e2e\\{name}\\err.txt',
            f"> C:\\e2e\\{name}\\code.txt echo %ERRORLEVEL%",
            "",
        ])
        m.write(f"e2e/{name}/run.bat", bat.encode("ascii"))
        (m.drive_c / f"e2e/{name}/code.txt").unlink(missing_ok=True)
        watcher = None
        if watch:
            watcher = subprocess.Popen(["wine", helper(m, WATCH), "zorva.exe"], cwd=m.drive_c, env=m.env,
                                       stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            h.check_eq(watcher.stdout.readline().decode().strip(), "WATCHING", "the window watcher")
        try:
            # Output to nothing: a GUI program would keep a pipe open.
            subprocess.run(["wine", "cmd", "/c", m.win(f"e2e/{name}/run.bat")], cwd=m.drive_c, env=m.env,
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           timeout=240)
        finally:
            windows = []
            if watcher:
                out, _ = watcher.communicate(b"", timeout=60)
                windows = [line[len("WINDOW "):] for line in out.decode("utf-8", "replace").splitlines()
                           if line.startswith("WINDOW ")]
        code = (m.drive_c / f"e2e/{name}/code.txt").read_text().strip()
        err_path = m.drive_c / f"e2e/{name}/err.txt"
        err = err_path.read_bytes().decode("utf-8", "replace") if err_path.exists() else ""
        return int(code), err, windows

    def write_fix(m, name, lines):
        return m.write(f"e2e/{name}/fix.txt", h.encode("\r\n".join(lines) + "\r\n", "utf-16le"))

    def new_run(m, before):
        logs = sorted(n for n in m.moved_files() - before if n.endswith(".log"))
        h.check(len(logs) == 1, f"one new log expected, got {logs}")
        stamp = logs[0][:-4]
        log = h.lines_of(h.decode_utf16(m.read(f"_Zorva/MovedFiles/{stamp}.log")))
        h.check((m.drive_c / f"_Zorva/MovedFiles/{stamp}.json").is_file(), "the JSON beside the log")
        record = json.loads(m.read(f"_Zorva/MovedFiles/{stamp}.json").decode("utf-8"))
        h.check_eq([line["text"] for line in record["lines"]], log, "the JSON's lines against the log's")
        return stamp, log, record

    @contextlib.contextmanager
    def without_store(m):
        """The preview runs on a machine with no backup store yet, and what it
        made goes afterwards. Under Wine a folder keeps no access list: a store
        that a run made reads as open to other users, and a preview refuses to
        save its log below it."""
        store = m.drive_c / "_Zorva"
        aside = m.drive_c / "_Zorva.e2e-aside"
        if store.exists():
            store.rename(aside)
        try:
            yield
        finally:
            shutil.rmtree(store, ignore_errors=True)
            if aside.exists():
                aside.rename(store)

    def clear_book(m):
        # A book left armed would turn the next start into the post-reboot report.
        h.wine_reg(m, ["delete", BOOK_KEY, "/f"])
        h.wine_reg(m, ["delete", RUNONCE_KEY, "/v", "Zorva", "/f"])

    # ------------------------------------------------------------ exit 0

    def moves_and_deletes(m, name):
        bad = m.write("unattended/bad.dat", b"unattended bytes")
        h.wine_reg(m, ["add", "HKCU\\Software\\ZorvaUnattended", "/v", "v", "/d", "1", "/f"])
        h.check(h.reg_values(m, "HKCU\\Software\\ZorvaUnattended") is not None, "the key before the run")
        fix = write_fix(m, name, [":Files", bad, ":Reg", "[-HKEY_CURRENT_USER\\Software\\ZorvaUnattended]"])
        before = m.moved_files()
        code, err, windows = start_wait(m, name, f"/fix {fix}", watch=True)
        h.check_eq(code, 0, f"exit code (standard error: {err!r})")
        stamp, log, record = new_run(m, before)
        h.check_eq(log[:3], ["========== FILES ==========", f"{bad} moved successfully.",
                             "========== REGISTRY =========="], "result lines")
        h.check(log[3].startswith("Registry key HKEY_CURRENT_USER\\Software\\ZorvaUnattended")
                and log[3].endswith(" deleted successfully."), f"the key's line: {log[3]!r}")
        h.check(not (m.drive_c / "unattended/bad.dat").exists(), "the file is gone from its place")
        h.check_eq((m.drive_c / f"_Zorva/MovedFiles/{stamp}/C_unattended/bad.dat").read_bytes(),
                   b"unattended bytes", "the file in the run folder")
        h.check_eq(h.reg_values(m, "HKCU\\Software\\ZorvaUnattended"), None, "the key after the run")
        h.check_eq([(l["section"], l["outcome"]) for l in record["lines"][:4]],
                   [("files", "info"), ("files", "done"), ("reg", "info"), ("reg", "done")], "outcomes")
        h.check_eq((record["exit_code"], record["reboot_needed"], record["preview"]), (0, False, False), "record")
        h.check_eq(record["machine"]["bits"], 64 if h.is64(m) else 32, "bits")
        h.check_eq(record["machine"]["program"], "C:\\Zorva\\zorva.exe", "program")
        h.check(record["machine"]["elevated"] is True, "elevated")
        # Without /quiet the run shows its window (and this proves the watcher sees it).
        h.check(any(w.startswith("visible ") and w.endswith(CAPTION) for w in windows), f"windows: {windows}")

    # ------------------------------------------------------------ exit 3010

    def held_file(m, name):
        held = m.write("unattended/held.dat", b"held bytes")
        fix = write_fix(m, name, [":Files", held])
        clear_book(m)
        holder = subprocess.Popen(["wine", helper(m, HOLDER), held], cwd=m.drive_c, env=m.env,
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        watchdog = threading.Timer(300, holder.kill)  # only against Wine itself hanging
        watchdog.start()
        try:
            h.check_eq(holder.stdout.readline().decode("utf-8", "replace").strip(), "HOLDING", "the holder")
            before = m.moved_files()
            # The preview ends with the code the fix will end with, and arms nothing.
            with without_store(m):
                code, err, _ = start_wait(m, name, f"/fix {fix} /preview /quiet")
            h.check_eq(code, 3010, f"exit code of the preview (standard error: {err!r})")
            h.check_eq((h.reg_values(m, BOOK_KEY), "Zorva" in (h.reg_values(m, RUNONCE_KEY) or {})), (None, False),
                       "the book and RunOnce after the preview")
            h.check_eq(m.moved_files(), before, "backup store after the preview")
            code, err, _ = start_wait(m, name, f"/fix {fix} /quiet")
            # No reboot happened: the holder still runs and the file is where it was.
            h.check(holder.poll() is None, "the holder ended: something restarted Wine")
            h.check_eq(code, 3010, f"exit code (standard error: {err!r})")
            stamp, log, record = new_run(m, before)
            h.check_eq(log[:2], ["========== FILES ==========",
                                 f"File move failed. {held} scheduled to be moved on reboot."], "result lines")
            h.check_eq((record["exit_code"], record["reboot_needed"]), (3010, True), "record")
            h.check_eq(record["lines"][1]["outcome"], "scheduled", "outcome of the held file")
            h.check((m.drive_c / "unattended/held.dat").read_bytes() == b"held bytes", "the held file")
            runonce = h.reg_values(m, RUNONCE_KEY) or {}
            h.check("Zorva" in runonce, f"RunOnce: {runonce}")
        finally:
            holder.stdin.close()
            try:
                holder.wait(timeout=60)
            finally:
                watchdog.cancel()
                clear_book(m)

    # ------------------------------------------------------------ exit 1

    def missing_fix(m, name):
        before = m.moved_files()
        code, _, _ = start_wait(m, name, "/fix C:\\e2e\\no-such-fix.txt /quiet")
        h.check_eq(code, 1, "exit code")
        code, err, _ = start_wait(m, name, "/fix C:\\e2e\\no-such-fix.txt /quiet", direct=True)
        h.check_eq(code, 1, "exit code, run by the batch file itself")
        h.check("C:\\e2e\\no-such-fix.txt cannot be read" in err, f"standard error: {err!r}")
        h.check_eq(m.moved_files(), before, "backup store (nothing may run)")

    def unknown_switch(m, name):
        code, _, _ = start_wait(m, name, "/fix C:\\e2e\\x.txt /frobnicate")
        h.check_eq(code, 1, "exit code")
        code, err, _ = start_wait(m, name, "/fix C:\\e2e\\x.txt /frobnicate", direct=True)
        h.check_eq(code, 1, "exit code, run by the batch file itself")
        h.check("Unknown switch: /frobnicate" in err, f"standard error: {err!r}")

    # ------------------------------------------------------------ /quiet

    def quiet_no_window(m, name):
        fix = write_fix(m, name, [":Files", "C:\\unattended\\absent.dat"])
        before = m.moved_files()
        code, err, windows = start_wait(m, name, f"/fix {fix} /quiet", watch=True)
        h.check_eq(code, 0, f"exit code (standard error: {err!r})")
        new_run(m, before)
        h.check_eq([w for w in windows if w.startswith("visible ")], [], "visible windows of zorva.exe")
        h.check_eq(windows, [], "windows of zorva.exe")

    # ------------------------------------------------------------ /preview

    def preview_changes_nothing(m, name):
        m.write("unattended/preview.dat", b"preview bytes")
        key = "HKCU\\Software\\ZorvaUnattendedPreview"
        h.wine_reg(m, ["add", key + "\\Sub", "/v", "v", "/d", "1", "/f"])
        fix = write_fix(m, name, [":Files", "C:\\unattended\\preview.dat", ":Reg",
                                  f"[-{key.replace('HKCU', 'HKEY_CURRENT_USER')}]"])
        previews = m.drive_c / "_Zorva/Previews"

        def state():
            return ((m.drive_c / "unattended/preview.dat").read_bytes(), h.wine_reg(m, ["query", key, "/s"]),
                    sorted(m.moved_files()), h.reg_values(m, BOOK_KEY), h.reg_values(m, RUNONCE_KEY))

        before = state()
        with without_store(m):
            code, err, _ = start_wait(m, name, f"/fix {fix} /preview")
            new = sorted(p.name for p in previews.iterdir()) if previews.is_dir() else []
            logs = {n: (previews / n).read_bytes() for n in new}
        h.check_eq(code, 0, f"exit code (standard error: {err!r})")
        h.check_eq(state(), before, "the file, the key, the backup store, the book and RunOnce after the preview")
        h.check(len(new) == 2 and new[0].endswith(".json") and new[1] == new[0][:-5] + ".log",
                f"a log and its JSON twin in C:\\_Zorva\\Previews, got {new}")
        log = h.lines_of(h.decode_utf16(logs[new[1]]))
        record = json.loads(logs[new[0]].decode("utf-8"))
        h.check_eq(log[0], PREVIEW_FIRST, "the preview's first line")
        h.check("C:\\unattended\\preview.dat moved successfully." in log, f"no line for the file: {log}")
        h.check_eq([line["text"] for line in record["lines"]], log, "the JSON's lines against the log's")
        h.check_eq((record["preview"], record["exit_code"], record["reboot_needed"]), (True, 0, False), "record")
        h.check_eq(record["stamp"], new[1][:-4], "the record's stamp")

    # ------------------------------------------------------------ exit 1618

    def second_instance(m, name):
        m.write("unattended/second.dat", b"second bytes")
        fix = write_fix(m, name, [":Files", "C:\\unattended\\second.dat"])
        before = m.moved_files()
        # A Zorva window stays open and holds the program's lock.
        out_path = m.prefix.parent / f"{m.arch}-{name}-driver.out"
        with open(out_path, "wb") as out:  # a pipe would stay open as long as Zorva runs
            rc = subprocess.run(["wine", m.win("e2e/zorva-uidriver.exe"), "--timeout", "60",
                                 "--exe", m.win("Zorva/zorva.exe"), "--status", "--keep-open"],
                                cwd=m.drive_c, env=m.env, stdout=out, stderr=subprocess.DEVNULL,
                                stdin=subprocess.DEVNULL, timeout=120).returncode
        try:
            h.check(rc == 0, f"the window did not open: {out_path.read_bytes()[-300:]!r}")
            code, _, _ = start_wait(m, name, f"/fix {fix} /quiet")
            h.check_eq(code, 1618, "exit code")
            code, err, _ = start_wait(m, name, f"/fix {fix} /quiet", direct=True)
            h.check_eq(code, 1618, "exit code, run by the batch file itself")
            h.check_eq(err.strip(), "zorva: Another Zorva is running: try again later.", "standard error")
            h.check_eq(m.moved_files(), before, "backup store (nothing may run)")
            h.check_eq((m.drive_c / "unattended/second.dat").read_bytes(), b"second bytes", "the file")
        finally:
            closed = subprocess.run(["wine", m.win("e2e/zorva-uidriver.exe"), "--timeout", "60", "--attach",
                                     "--exit"], cwd=m.drive_c, env=m.env, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL, timeout=120).returncode
        h.check_eq(closed, 0, "closing the window")
        # The lock went with the window: the same run now goes ahead.
        code, err, _ = start_wait(m, name, f"/fix {fix} /quiet")
        h.check_eq(code, 0, f"exit code once the window is closed (standard error: {err!r})")
        h.check(not (m.drive_c / "unattended/second.dat").exists(), "the file after the run")

    # ------------------------------------------------------------ the post-reboot report

    def after_reboot(m, name):
        held = m.write("unattended/rebooted.dat", b"rebooted bytes")
        fix = write_fix(m, name, [":Files", held])
        clear_book(m)
        try:
            holder = subprocess.Popen(["wine", helper(m, HOLDER), held], cwd=m.drive_c, env=m.env,
                                      stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            watchdog = threading.Timer(300, holder.kill)  # only against Wine itself hanging
            watchdog.start()
            try:
                h.check_eq(holder.stdout.readline().decode("utf-8", "replace").strip(), "HOLDING", "the holder")
                before = m.moved_files()
                code, err, _ = start_wait(m, name, f"/fix {fix} /quiet")
            finally:
                # The file is let go: the holder ends when its input does.
                holder.stdin.close()
                try:
                    holder.wait(timeout=60)
                finally:
                    watchdog.cancel()
            h.check_eq(code, 3010, f"exit code (standard error: {err!r})")
            stamp, first, record = new_run(m, before)
            failed = f"File move failed. {held} scheduled to be moved on reboot."
            h.check(failed in first, f"no failure line in {first}")

            # The reboot: the session ends, Windows starts anew and applies RunOnce.
            m.wineserver("-k")
            subprocess.run(["wine", "wineboot", "-r"], cwd=m.drive_c, env=m.env, timeout=240,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            report = ["", "Files moved on Reboot...", f"{held} moved successfully.", "",
                      "Registry entries deleted on Reboot..."]
            log_path = m.drive_c / f"_Zorva/MovedFiles/{stamp}.log"
            deadline = time.monotonic() + 120
            while time.monotonic() < deadline and len(h.lines_of(h.decode_utf16(log_path.read_bytes()))) < \
                    len(first) + len(report):
                time.sleep(1)
            # The report writes its JSON after its log: Notepad shows up once both are written.
            shown = subprocess.run(["wine", m.win("e2e/zorva-uidriver.exe"), "--timeout", "90", "--close-notepad",
                                    "--keep-open"], cwd=m.drive_c, env=m.env, stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL, timeout=120)
            h.check_eq(h.lines_of(h.decode_utf16(log_path.read_bytes())), first + report, "the log after the reboot")
            h.check(shown.returncode == 0, f"Notepad: {shown.stdout[-300:]!r}")
            _, log, after = new_run_record(m, stamp)
            h.check_eq([line["text"] for line in after["lines"]], log, "the JSON's lines against the log's")
            h.check_eq(after["lines"][:len(first)],
                       [dict(line, after_reboot="done") if line["text"] == failed else line
                        for line in record["lines"]], "the run's lines, the one that waited with its fate")
            h.check_eq([(l["text"], l["outcome"], l.get("after_reboot_report")) for l in after["lines"][len(first):]],
                       [("", "info", True), ("Files moved on Reboot...", "info", True),
                        (f"{held} moved successfully.", "done", True), ("", "info", True),
                        ("Registry entries deleted on Reboot...", "info", True)], "the report's lines")
            h.check_eq((after["reboot_needed"], after["exit_code"]), (False, 3010), "reboot_needed and exit_code")
            h.check_eq((m.drive_c / f"_Zorva/MovedFiles/{stamp}/C_unattended/rebooted.dat").read_bytes(),
                       b"rebooted bytes", "the file in the run folder")
            h.check(not (m.drive_c / "unattended/rebooted.dat").exists(), "the file in its place")
            h.check_eq(h.reg_values(m, BOOK_KEY), {}, "the book after the report")
        finally:
            clear_book(m)

    def new_run_record(m, stamp):
        log = h.lines_of(h.decode_utf16(m.read(f"_Zorva/MovedFiles/{stamp}.log")))
        return stamp, log, json.loads(m.read(f"_Zorva/MovedFiles/{stamp}.json").decode("utf-8"))

    return [
        ("unattended_moves_and_deletes", moves_and_deletes),
        ("unattended_held_file", held_file),
        ("unattended_missing_fix", missing_fix),
        ("unattended_unknown_switch", unknown_switch),
        ("unattended_quiet_no_window", quiet_no_window),
        ("unattended_preview", preview_changes_nothing),
        ("unattended_second_instance", second_instance),
        ("unattended_after_reboot", after_reboot),
    ]
