"""End-to-end scenarios of the life after a fix: a real reboot cycle (a file
held open by another process is recorded in the reboot book; the test answers
No to the reboot, ends the Wine session, lets the file go and runs
`wineboot -r`; Zorva starts by itself from RunOnce, moves the file into the
run folder, appends its report to the run's log and opens it in Notepad), the
same cycle undone by :Restore last, and CleanUp! answered No and Yes.

They run last: CleanUp! answered Yes removes the backup store and schedules
the program's own file for deletion at the next boot (the scenario takes that
back afterwards, so that the prefix stays usable).

Imported by e2e.py, which hands over itself as `h`."""

import random
import subprocess
import threading
import time

REBOOT_QUESTION = "The system requires a reboot to finish removing files.\\r\\rDo you want to reboot now?"
BEGIN_BOX = "Begin cleanup process?"
TOOLS_KEY = "HKLM\\Software\\Tolvane Tools"
BOOK_KEY = TOOLS_KEY + "\\Zorva"
RUNONCE_KEY = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce"
PENDING_KEY = "HKLM\\System\\CurrentControlSet\\Control\\Session Manager"
ADVANCED_KEY = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced"
HOLDER = "zorva-e2e-holder.exe"


def scenarios(h):
    build_win = h.build_win_dir

    is64 = h.is64

    def reg(m, args, view32=True):
        """wine reg ARGS (in the view a 32-bit program sees): exit status, output."""
        return h.wine_reg(m, args, 32 if view32 else None)

    def reg_values(m, key, view32=True):
        """name -> data of a key's values; None when the key is missing."""
        return h.reg_values(m, key, 32 if view32 else None)

    def clear_book(m):
        # A book left armed would turn the next start into the post-reboot report.
        # (The Explorer markers beside it stay: they say what is to be put back.)
        reg(m, ["delete", BOOK_KEY, "/f"])
        reg(m, ["delete", RUNONCE_KEY, "/v", "Zorva", "/f"])

    def new_log(m, before):
        logs = [n for n in m.moved_files() - before if n.endswith(".log")]
        h.check(len(logs) == 1, f"one new log expected, got {sorted(logs)}")
        return logs[0][:-4]

    def log_lines(m, stamp):
        return h.lines_of(h.decode_utf16(m.read(f"_Zorva/MovedFiles/{stamp}.log")))

    def driver_alone(m, args, timeout):
        """The UI driver without a Zorva of its own (--exe), for what a
        program started by Windows left on the screen."""
        cmd = ["wine", m.win("e2e/zorva-uidriver.exe"), "--timeout", str(timeout)] + args
        try:
            p = subprocess.run(cmd, cwd=m.drive_c, env=m.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                               timeout=timeout + 30)
            out = p.stdout.decode("utf-8", "replace")
            rc = p.returncode
        except subprocess.TimeoutExpired:
            subprocess.run(["wineserver", "-k"], env=m.env)
            out, rc = "FAIL: the driver was killed after its time was up", -1
        m.last_run = h.DriverRun(rc, out.replace("\r\n", "\n"))
        return m.last_run

    def drive_keep_open(m, name, args, timeout=120):
        """The UI driver with Zorva left open at its end. Its output goes to a
        file: a pipe would stay open as long as Zorva runs."""
        out_path = m.prefix.parent / f"{m.arch}-{name}-driver.out"
        with open(out_path, "wb") as out:
            p = subprocess.Popen(["wine", m.win("e2e/zorva-uidriver.exe"), "--timeout", str(timeout),
                                  "--exe", m.win("Zorva/zorva.exe")] + args + ["--keep-open"],
                                 cwd=m.drive_c, env=m.env, stdout=out, stderr=subprocess.DEVNULL,
                                 stdin=subprocess.DEVNULL)
            try:
                rc = p.wait(timeout=timeout + 30)
            except subprocess.TimeoutExpired:
                p.kill()
                rc = -1
        m.last_drive_end = time.monotonic()  # the next run gets a stamp of its own
        m.last_run = h.DriverRun(rc, out_path.read_bytes().decode("utf-8", "replace").replace("\r\n", "\n"))
        return m.last_run

    def fix_file(m, name, lines):
        return m.write(f"e2e/{name}/fix.txt", h.encode("\r\n".join(lines) + "\r\n", "utf-8"))

    # ------------------------------------------------------------ the reboot cycle

    def reboot_cycle(m, name):
        held_rel, held = "after/held.dat", "C:\\after\\held.dat"
        data = random.Random(20261213).randbytes(70000)
        (m.drive_c / "after").mkdir(exist_ok=True)
        (m.drive_c / held_rel).write_bytes(data)
        holder_exe = build_win() / "tests/e2e" / HOLDER
        h.check(holder_exe.is_file(), f"missing {holder_exe} (scripts/build.sh win zorva-e2e-holder)")
        m.write("e2e/" + HOLDER, holder_exe.read_bytes())
        clear_book(m)
        try:
            return reboot_cycle_run(m, name, held_rel, held, data)
        finally:
            clear_book(m)

    def reboot_cycle_run(m, name, held_rel, held, data):
        fix = fix_file(m, name, [":Files", held])
        before = m.moved_files()
        holder = subprocess.Popen(["wine", m.win("e2e/" + HOLDER), held], cwd=m.drive_c, env=m.env,
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        watchdog = threading.Timer(240, holder.kill)  # only against Wine itself hanging
        watchdog.start()
        try:
            h.check_eq(holder.stdout.readline().decode("utf-8", "replace").strip(), "HOLDING", "the holder")
            r = m.drive(["--answer", "Do you want to reboot now?=No", "--answer", "Fix Complete!=OK",
                         "--fix", fix, "--close-notepad", "--exit"])
        finally:
            # The file is let go: the holder ends when its input does.
            holder.stdin.close()
            try:
                holder.wait(timeout=60)
            finally:
                watchdog.cancel()
        r.require_ok()
        h.check_eq(r.box_list(), [(REBOOT_QUESTION, "Yes,No", "No"), (h.COMPLETE_BOX, "OK", "OK")], "message boxes")
        stamp = new_log(m, before)
        first = log_lines(m, stamp)
        h.check(f"File move failed. {held} scheduled to be moved on reboot." in first, f"no failure line in {first}")
        h.check_eq(reg_values(m, BOOK_KEY), {"FixFolder": f"C:\\_Zorva\\MovedFiles\\{stamp}"}, "reboot book")
        h.check_eq(reg_values(m, RUNONCE_KEY).get("Zorva"), '"C:\\_Zorva\\zorva.exe"', "RunOnce value")

        # The reboot: the session ends, Windows starts anew and applies RunOnce.
        m.wineserver("-k")
        subprocess.run(["wine", "wineboot", "-r"], cwd=m.drive_c, env=m.env, timeout=240,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        report = ["", "Files moved on Reboot...", f"{held} moved successfully.", "",
                  "Registry entries deleted on Reboot..."]
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline and len(log_lines(m, stamp)) < len(first) + len(report):
            time.sleep(1)
        h.check_eq(log_lines(m, stamp), first + report, "the log after the reboot")

        moved = m.drive_c / "_Zorva/MovedFiles" / stamp / "C_after" / "held.dat"
        h.check(moved.is_file() and moved.read_bytes() == data, f"{moved} does not hold the file's bytes")
        h.check(not (m.drive_c / held_rel).exists(), f"{held} is still in its place")

        shown = driver_alone(m, ["--save-notepad", m.win(f"e2e/{name}/notepad.txt"), "--close-notepad",
                                 "--keep-open"], timeout=90)
        h.check(shown.rc == 0 and shown.lines and shown.lines[-1] == "OK", f"Notepad: {shown.lines[-3:]}")
        h.check_eq(shown.notepads, [f"{stamp}.log - Notepad"], "Notepad windows")
        h.check_eq(h.lines_of(h.decode_utf16(m.read(f"e2e/{name}/notepad.txt"))), first + report,
                   "text shown in Notepad")

        h.check_eq(reg_values(m, BOOK_KEY), {}, "the book after the report (FixFolder, Files and Reg gone)")
        h.check("Zorva" not in (reg_values(m, RUNONCE_KEY) or {}), "RunOnce value Zorva after the report")
        return r

    def reboot_cycle_undo(m, name):
        """The reboot cycle, then :Restore last: the file that was locked at
        fix time (moved only by the report after the reboot) comes back with
        its bytes."""
        reboot_cycle(m, name)
        held_rel, held = "after/held.dat", "C:\\after\\held.dat"
        data = random.Random(20261213).randbytes(70000)
        _, log, _ = h.drive_fix(m, f"{name}-undo", [":Restore", "last"])
        h.check(f"{held} restored successfully." in log, f"no restore line: {log}")
        h.check((m.drive_c / held_rel).is_file() and (m.drive_c / held_rel).read_bytes() == data,
                f"{held} does not hold its bytes after the undo: {log}")
        return None

    # ------------------------------------------------------------ CleanUp!

    def fix_with_store(m, name):
        """A fix run that leaves a run folder and its log in the backup store."""
        junk = f"C:\\after\\{name}.dat"
        (m.drive_c / "after").mkdir(exist_ok=True)
        (m.drive_c / f"after/{name}.dat").write_bytes(b"junk")
        return fix_file(m, name, [":Files", junk])

    def explorer_settings(m):
        advanced = reg_values(m, ADVANCED_KEY, False) or {}
        return {k: advanced.get(k) for k in ("Hidden", "HideFileExt", "ShowSuperHidden")}

    def cleanup_no(m, name):
        # Explorer as Windows sets it up: Zorva changes all three settings at
        # its start and leaves a marker for each.
        for value, data in (("Hidden", "2"), ("HideFileExt", "1"), ("ShowSuperHidden", "0")):
            reg(m, ["add", ADVANCED_KEY, "/v", value, "/t", "REG_DWORD", "/d", data, "/f"], False)
        fix = fix_with_store(m, name)
        before = m.moved_files()
        # Zorva stays open: what is put back is CleanUp!'s doing, not the exit's.
        r = drive_keep_open(m, name, ["--answer", "Fix Complete!=OK", "--fix", fix, "--close-notepad",
                                      "--answer", BEGIN_BOX + "=No", "--cleanup", "--wait-box", BEGIN_BOX])
        try:
            h.check(r.rc == 0 and r.lines and r.lines[-1] == "OK", f"driver: {r.lines[-3:]}")
            h.check_eq(r.box_list(), [(h.COMPLETE_BOX, "OK", "OK"), (BEGIN_BOX, "Yes,No", "No")], "message boxes")
            defaults = {"Hidden": "0x2", "HideFileExt": "0x1", "ShowSuperHidden": "0x0"}
            deadline = time.monotonic() + 20
            while time.monotonic() < deadline and (reg_values(m, TOOLS_KEY) is not None or
                                                   explorer_settings(m) != defaults):
                time.sleep(0.5)
            h.check_eq(reg_values(m, TOOLS_KEY), None, "HKLM\\Software\\Tolvane Tools")
            h.check_eq(explorer_settings(m), defaults, "Explorer settings")
        finally:
            m.wineserver("-k")
        stamp = new_log(m, before)
        h.check_eq(m.moved_files() - before, {stamp, stamp + ".log", stamp + ".res", stamp + ".json"}, "the backup store")
        h.check((m.drive_c / "_Zorva/MovedFiles" / stamp / "C_after" / f"{name}.dat").is_file(),
                "the moved file left the run folder")
        h.check((m.drive_c / "Zorva/zorva.exe").is_file(), "the program's file")
        h.check("PendingFileRenameOperations" not in (reg_values(m, PENDING_KEY, False) or {}),
                "a reboot-time operation was registered")
        return r

    def procs_tool(m, args):
        """zorva-e2e-procs.exe ARGS (service manager calls): exit status, output."""
        exe = build_win() / "tests/e2e/zorva-e2e-procs.exe"
        h.check(exe.is_file(), f"missing {exe} (scripts/build.sh win zorva-e2e-procs)")
        tool = m.write("e2e/after/zorva-e2e-procs.exe", exe.read_bytes())
        p = subprocess.run(["wine", tool] + args, cwd=m.drive_c, env=m.env, timeout=60, stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        return p.returncode, p.stdout.decode("utf-8", "replace").strip()

    def cleanup_yes(m, name):
        fix = fix_with_store(m, name)
        results = m.win(f"e2e/{name}/results.txt")
        # A driver that a removal tool left registered: one of the list's service rows.
        h.check_eq(procs_tool(m, ["svc-create", "TrueSight", "C:\\e2e\\after\\absent.exe"])[0], 0, "svc-create")
        try:
            r = m.drive(["--answer", "Fix Complete!=OK", "--fix", fix, "--close-notepad",
                         "--answer", BEGIN_BOX + "=Yes", "--answer", "Do you want to reboot now?=No",
                         "--cleanup", "--wait-box", "Do you want to reboot now?", "--save-results", results,
                         "--exit"], timeout=300)
            r.require_ok()
            h.check_eq([b[0] for b in r.boxes], [h.COMPLETE_BOX, BEGIN_BOX, REBOOT_QUESTION], "message boxes")
            lines = h.lines_of(h.decode_utf16(m.read(f"e2e/{name}/results.txt")))
            h.check("C:\\_Zorva folder deleted successfully." in lines, "no line for the backup store")
            for line in ("Service TrueSight stopped successfully!", "Service TrueSight deleted successfully!",
                         "Error: No service named hitmanpro37 was found to stop!",
                         "Service\\Driver key hitmanpro37 not found."):
                h.check(line in lines, f"no line {line!r}")
            h.check_eq(procs_tool(m, ["svc-state", "TrueSight"])[1], "missing", "TrueSight in the service manager")
            h.check("File delete failed. C:\\Zorva\\zorva.exe scheduled to be deleted on reboot." in lines,
                    f"no line for the program's own file in {lines[-6:]}")
            h.check(not (m.drive_c / "_Zorva").exists(), "the backup store C:\\_Zorva is still there")
            h.check_eq(reg_values(m, TOOLS_KEY), None, "HKLM\\Software\\Tolvane Tools")
            rc, out = reg(m, ["query", PENDING_KEY, "/v", "PendingFileRenameOperations"], False)
            h.check(rc == 0 and "C:\\Zorva\\zorva.exe" in out,
                    f"the program's file is not in PendingFileRenameOperations: {out.strip()[-300:]}")
            return r
        finally:
            # The prefix serves later runs: the program's file stays.
            reg(m, ["delete", PENDING_KEY, "/v", "PendingFileRenameOperations", "/f"], False)
            exe = m.drive_c / "Zorva/zorva.exe"
            if not exe.is_file():
                exe.parent.mkdir(parents=True, exist_ok=True)
                exe.write_bytes((build_win() / "app/zorva.exe").read_bytes())

    return [("reboot-cycle", reboot_cycle), ("reboot-cycle-undo", reboot_cycle_undo), ("cleanup-no", cleanup_no),
            ("cleanup-yes", cleanup_yes)]
