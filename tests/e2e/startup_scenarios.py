"""End-to-end scenarios of start-up: zorva.exe copied into a temporary
folder (one named Templates, one named Temp) refuses to run there. The UI
driver starts it, answers the refusal with OK, and sees the program end
without its main window ever showing.

Imported by e2e.py, which hands over itself as `h` (the Machine, DriverRun,
check, check_eq)."""

import subprocess
import threading

REFUSAL = ("Zorva cannot be run from a temporary folder!\\r\\r"
           "Please download it to your Desktop or other suitable location.")
MARKERS_KEY = "HKLM\\Software\\Tolvane Tools"
ADVANCED_KEY = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced"


def scenarios(h):
    def drive_copy(m, exe, timeout=60):
        """The UI driver on a copy of zorva.exe elsewhere than C:\\Zorva: the
        answer rule comes first, so the box is answered while the driver
        waits for the window."""
        cmd = ["wine", m.win("e2e/zorva-uidriver.exe"), "--timeout", str(timeout),
               "--answer", "cannot be run from a temporary folder!=OK", "--exe", exe]
        proc = subprocess.Popen(cmd, cwd=m.drive_c, env=m.env, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL)
        # Only against Wine itself hanging; the driver keeps its own time.
        def kill_all():
            proc.kill()
            subprocess.run(["wineserver", "-k"], env=m.env)
        watchdog = threading.Timer(timeout + 30, kill_all)
        watchdog.start()
        try:
            out = proc.communicate()[0].decode("utf-8", "replace")
        finally:
            watchdog.cancel()
        m.last_run = h.DriverRun(proc.returncode, out.replace("\r\n", "\n").rstrip("\n"))
        return m.last_run

    def query(m, key):
        p = subprocess.run(["wine", "reg", "query", key], cwd=m.drive_c, env=m.env, timeout=120,
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        return p.stdout.decode("utf-8", "replace").replace("\r\n", "\n")

    def markers(m):
        text = query(m, MARKERS_KEY)
        return {n for n in ("Hidden", "HideFileExt", "SuperHidden") if f"    {n}    " in text}

    def explorer_settings(m):
        values = {}
        for line in query(m, ADVANCED_KEY).split("\n"):
            parts = line.split()
            if len(parts) == 3 and parts[1] == "REG_DWORD":
                values[parts[0]] = int(parts[2], 16)
        return [values.get(n) for n in ("Hidden", "HideFileExt", "ShowSuperHidden")]

    def refusal(folder):
        def run(m, name):
            rel = f"{folder}/zorva.exe"
            (m.drive_c / folder).mkdir(parents=True, exist_ok=True)
            (m.drive_c / rel).write_bytes((m.drive_c / "Zorva/zorva.exe").read_bytes())
            # Only HideFileExt differs from what the program wants: what it
            # finds after the exit (Windows' defaults) was written at the exit.
            for value, number in (("Hidden", 1), ("HideFileExt", 1), ("ShowSuperHidden", 1)):
                subprocess.run(["wine", "reg", "add", ADVANCED_KEY, "/v", value, "/t", "REG_DWORD", "/d",
                                str(number), "/f"], cwd=m.drive_c, env=m.env, timeout=120,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            h.check_eq(explorer_settings(m), [1, 1, 1], "Explorer settings before the start")
            before = m.moved_files()
            r = drive_copy(m, m.win(rel))
            h.check_eq(r.box_list(), [(REFUSAL, "OK", "OK")], "message boxes")
            # The driver waits for a visible window with its controls: the
            # program ended before one ever showed.
            h.check(not any(line.startswith("WINDOW:") for line in r.lines), "the main window showed")
            h.check(r.rc == 1 and r.lines and r.lines[-1].startswith("FAIL: zorva.exe ended (exit code ")
                    and r.lines[-1].endswith("while waiting for the main window"),
                    f"the program did not end by itself: {r.lines[-1] if r.lines else 'no output'}")
            # The rest of the start-up ran and the exit put the Explorer settings back.
            h.check_eq(explorer_settings(m), [2, 1, 0], "Explorer settings after the exit")
            h.check_eq(markers(m), set(), "Explorer setting markers left behind")
            h.check_eq(m.moved_files(), before, "backup store (nothing may run)")
            return r
        return run

    return [
        ("refused-from-templates", refusal("Templates")),
        ("refused-from-temp", refusal("x/Temp")),
    ]
