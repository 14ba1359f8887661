"""End-to-end scenarios of the :Processes and :Services sections: real
processes and services of a Wine prefix stopped and removed by zorva.exe, and
judged afterwards by the real objects: the processes still running (listed by
zorva-e2e-procs.exe through a toolhelp snapshot) and the service keys left in
the registry.

- by name: two copies of a sleeping program stopped by one line; a full-path
  line that stops nothing; a name that does not run.
- services: a demand-start service that is not running, a service of ours
  that stops when asked, one that ignores the stop (a minute of waiting while
  the driver keeps reading the status bar and a screenshot is taken), an
  unknown name; the LEGACY_ keys.
- kill-all: a stray copy of a Windows file name outside the system folder is
  stopped, a genuine copy (Microsoft in its version resource, at a path the
  Windows files list names) survives, and so do Zorva and the UI driver (run
  under the tool's own file name) and another program of that name. Wine's
  own programs mostly carry no version resource: in a 32-bit prefix they go
  too; in a 64-bit prefix they are 64-bit processes, whose modules a 32-bit
  program cannot read, and are spared. Runs last: the prefix is restarted
  after it.

Imported by e2e.py, which hands over itself as `h`."""

import shutil
import subprocess
import time

PROCS_BANNER = "========== PROCESSES =========="
SERVICES_BANNER = "========== SERVICES/DRIVERS =========="
FORCED_REBOOT = "The system requires a reboot to finish removing files.\\r\\rClick Yes to reboot the system."
HELPERS = ["zorva-e2e-sleeper.exe", "zorva-e2e-genuine.exe", "zorva-e2e-service.exe", "zorva-e2e-procs.exe"]
TOOLS = "e2e/procs"


def scenarios(h):
    build_win = h.build_win_dir

    def install(m):
        """Our helpers in C:\\e2e\\procs; returns their Windows paths by name."""
        paths = {}
        for name in HELPERS:
            src = build_win() / "tests/e2e" / name
            h.check(src.is_file(), f"missing {src} (scripts/build.sh win {name[:-4]})")
            paths[name] = m.write(f"{TOOLS}/{name}", src.read_bytes())
        return paths

    def copy_to(m, helper, win):
        """The helper's bytes at the Windows path win (drive C:)."""
        data = (m.drive_c / TOOLS / helper).read_bytes()
        return m.write(win[3:].replace("\\", "/"), data)

    def tool(m, args, timeout=60):
        p = subprocess.run(["wine", m.win(f"{TOOLS}/zorva-e2e-procs.exe")] + args, cwd=m.drive_c, env=m.env,
                           timeout=timeout, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        return p.returncode, p.stdout.decode("utf-8", "replace")

    def processes(m):
        """(pid, image path) of every process of the prefix."""
        rc, out = tool(m, ["list"])
        h.check(rc == 0, "the process list failed")
        rows = []
        for line in out.splitlines():
            pid, _, path = line.partition("\t")
            rows.append((int(pid), path))
        return rows

    def running(m, path):
        """pids of the processes whose image is this Windows path (any case)."""
        return [pid for pid, p in processes(m) if p.lower() == path.lower()]

    def named(m, name):
        return [pid for pid, p in processes(m) if p.lower().rpartition("\\")[2] == name.lower()]

    def start(m, win, count=1):
        """Starts the program `count` times and waits until all of them run."""
        before = len(running(m, win))
        for _ in range(count):
            subprocess.Popen(["wine", win], cwd=m.drive_c, env=m.env, stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(100):
            if len(running(m, win)) >= before + count:
                return
            time.sleep(0.2)
        raise h.Failed(f"{win} did not start {count} time(s)")

    def end(m, pids):
        if pids:
            tool(m, ["kill"] + [str(p) for p in pids])

    def key_exists(m, key):
        p = subprocess.run(["wine", "reg", "query", key], cwd=m.drive_c, env=m.env, timeout=60,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        return p.returncode == 0

    def reg_add(m, key, value, data):
        p = subprocess.run(["wine", "reg", "add", key, "/v", value, "/d", data, "/f"], cwd=m.drive_c, env=m.env,
                           timeout=60, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        h.check(p.returncode == 0, f"reg add {key} failed")

    def new_log(m, before):
        logs = [n for n in m.moved_files() - before if n.endswith(".log")]
        h.check(len(logs) == 1, f"one new log expected, got {logs}")
        stamp = logs[0][:-4]
        lines = h.lines_of(h.decode_utf16(m.read(f"_Zorva/MovedFiles/{logs[0]}")))
        h.check_eq(lines[-2:], [" ", f"{h.CAPTION} log created on {stamp}"], "closing log lines")
        return lines[:-2], stamp

    def fix_text(lines):
        """The editor text for --text: lines joined by the driver's "\\n"."""
        return "\\n".join(lines)

    # ------------------------------------------------------------ by name

    def by_name(m, name):
        tools = install(m)
        sleeper = tools["zorva-e2e-sleeper.exe"]
        other = copy_to(m, "zorva-e2e-sleeper.exe", "C:\\e2e\\procs\\other\\zorva-e2e-other.exe")
        start(m, sleeper, 2)
        start(m, other)
        before = m.moved_files()
        fix = m.write(f"e2e/{name}/fix.txt", h.encode(
            "\r\n".join([":Processes", "zorva-e2e-sleeper.exe", "  " + other, "ZORVA-E2E-ABSENT.exe", ""]), "utf-16le"))
        r = m.drive(["--answer", "Fix Complete!=OK", "--fix", fix, "--close-notepad", "--status", "--exit"])
        r.require_ok()
        lines, _ = new_log(m, before)
        h.check_eq(lines, [PROCS_BANNER, "Process zorva-e2e-sleeper.exe killed successfully!",
                           f"No active process named {other} was found!",
                           "No active process named ZORVA-E2E-ABSENT.exe was found!"], "log lines")
        h.check_eq(running(m, sleeper), [], "copies of the sleeper still running")
        left = running(m, other)
        h.check_eq(len(left), 1, "the program named by its full path runs on")
        end(m, left)
        return r

    # ------------------------------------------------------------ services

    def services(m, name):
        tools = install(m)
        svc = tools["zorva-e2e-service.exe"]
        names = {"demand": "ZorvaE2EDemand", "stops": "ZorvaE2EStops", "ignores": "ZorvaE2EIgnores",
                 "unknown": "ZorvaE2EUnknown"}
        for kind in ("demand", "stops", "ignores"):
            mode = "ignores" if kind == "ignores" else "stops"
            rc, _ = tool(m, ["svc-create", names[kind], f"\"{svc}\" {mode}"])
            h.check(rc == 0, f"creating the service {names[kind]} failed")
        for kind in ("stops", "ignores"):
            rc, _ = tool(m, ["svc-start", names[kind]])
            h.check(rc == 0, f"the service {names[kind]} did not start")
        svc_pids = running(m, svc)
        h.check_eq(len(svc_pids), 2, "service processes running")
        legacy = "HKLM\\SYSTEM\\CurrentControlSet\\Enum\\Root\\LEGACY_"
        for n in names.values():
            reg_add(m, legacy + n.upper() + "\\0000", "Service", n)

        before = m.moved_files()
        shot = m.artifacts / f"e2e-{m.arch}-service-stop-wait.png"
        lines = [":Services", names["demand"], names["stops"].lower(), names["ignores"], names["unknown"]]
        started = time.monotonic()
        r = m.drive(["--answer", "Fix Complete!=OK", "--screenshot-flag", m.win("e2e/shot.flag"),
                     "--text", fix_text(lines), "--dravo",
                     "--watch-status", f"Deleting Service {names['ignores']}...=8",
                     "--wait-box", "Fix Complete!", "--close-notepad", "--status", "--exit"],
                    timeout=240, screenshot=shot)
        r.require_ok()
        took = time.monotonic() - started
        live = [line for line in r.lines if line.startswith("STATUS-LIVE: ")]
        h.check_eq(len(live), 8, "status bar reads during the stop wait")
        for line in live:
            ms, _, text = line[len("STATUS-LIVE: "):].partition(" ")
            h.check(text == f"Deleting Service {names['ignores']}..." and int(ms) < 2000, f"read: {line}")
        h.check(shot.is_file() and shot.stat().st_size > 0, f"no screenshot at {shot}")
        h.check(took >= 60, f"the run took {took:.0f} s: the minute of waiting is missing")

        log, _ = new_log(m, before)
        key = "Registry key HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\"
        h.check_eq(log, [SERVICES_BANNER,
                         f"Service {names['demand']} stopped successfully!", f"Service {names['demand']} deleted successfully!",
                         f"Service {names['stops'].lower()} stopped successfully!",
                         f"Service {names['stops'].lower()} deleted successfully!",
                         f"Error: Unable to stop service {names['ignores']}!", f"{key}{names['ignores']} deleted successfully.",
                         f"Error: No service named {names['unknown']} was found to stop!",
                         f"Service\\Driver key {names['unknown']} not found."], "log lines")
        for n in names.values():
            h.check(not key_exists(m, f"HKLM\\SYSTEM\\CurrentControlSet\\Services\\{n}"), f"the key of {n} is left")
            h.check(not key_exists(m, legacy + n.upper()), f"LEGACY_{n.upper()} is left")
        for kind in ("demand", "stops"):
            h.check_eq(tool(m, ["svc-state", names[kind]])[1].strip(), "missing", f"{names[kind]} in the service manager")
        # The stopped service's process is gone. The one that ignored the stop
        # may run on until the next boot; Wine's service manager was seen to
        # end it once its key was gone, which is Wine's business, not ours.
        left = running(m, svc)
        h.check(len(left) <= 1, f"service processes left: {left}")
        end(m, left)
        return r

    # ------------------------------------------------------------ kill-all

    def kill_all(m, name):
        # Wine's virtual desktop (the e2e prefix's "Desktop" setting, for the
        # screenshots) is a window of explorer.exe: the kill-all ends it, and
        # no window can be shown after it. Windows keeps its desktop in the
        # kernel; so does Wine without the virtual desktop.
        subprocess.run(["wine", "reg", "delete", "HKCU\\Software\\Wine\\Explorer", "/v", "Desktop", "/f"],
                       cwd=m.drive_c, env=m.env, timeout=60, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       stdin=subprocess.DEVNULL)
        m.wineserver("-k")
        tools = install(m)
        system = "C:\\windows\\syswow64" if (m.drive_c / "windows/syswow64").is_dir() else "C:\\windows\\system32"
        genuine = copy_to(m, "zorva-e2e-genuine.exe", system + "\\ctfmon.exe")
        stray = copy_to(m, "zorva-e2e-sleeper.exe", "C:\\e2e\\stray\\ctfmon.exe")
        namesake = copy_to(m, "zorva-e2e-sleeper.exe", "C:\\e2e\\own\\zorva.exe")
        victim = copy_to(m, "zorva-e2e-sleeper.exe", "C:\\e2e\\procs\\zorva-e2e-victim.exe")
        # The driver under the tool's own file name: the kill-all spares it.
        driver = copy_to(m, "../zorva-uidriver.exe", "C:\\e2e\\drv\\zorva.exe")
        for win in (genuine, stray, namesake, victim):
            start(m, win)
        wine_own = {pid: p for pid, p in processes(m) if "\\windows\\" in p.lower() and p.lower() != genuine.lower()}

        before = m.moved_files()
        lines = [":Processes", "KillAllProcesses", "killallprocesses again", "zorva-e2e-victim.exe"]
        fix = m.write(f"e2e/{name}/fix.txt", h.encode("\r\n".join(lines) + "\r\n", "utf-16le"))
        r = m.drive(["--answer", "Click Yes to reboot the system.=Yes", "--end-box", "Click Yes to reboot the system.",
                     "--fix", fix, "--status", "--keep-open"], timeout=180, driver=driver)
        check_driver = [line for line in r.lines if line.startswith("FAIL:")]
        h.check(not check_driver and r.lines and r.lines[-1] == "OK", f"driver: {check_driver or r.lines[-5:]}")
        h.check_eq([(b[0], b[2]) for b in r.boxes], [(FORCED_REBOOT, "Yes")], "message boxes")
        log, _ = new_log(m, before)
        h.check_eq(log, [PROCS_BANNER, "All processes killed", "No active process named zorva-e2e-victim.exe was found!"],
                   "log lines")

        h.check_eq(len(running(m, genuine)), 1, f"the genuine {genuine} runs on")
        h.check_eq(running(m, stray), [], "the stray ctfmon.exe")
        h.check_eq(len(running(m, namesake)), 1, "another program named zorva.exe")
        h.check_eq(running(m, victim), [], "the victim")
        # Zorva survived the sweep: it showed the reboot notice and answered
        # for its status bar afterwards (the driver's STATUS line); the driver,
        # named zorva.exe, lived to report. After "Yes" Wine ends the session's
        # window programs, Zorva among them, as a reboot would.
        h.check_eq(r.status, "Processing complete!", "status bar after the reboot notice")
        # Wine's own programs, by the processes that ran before (Wine starts
        # some of them anew when a program needs them).
        after = dict(processes(m))
        survivors = sorted(p.rpartition("\\")[2] for pid, p in wine_own.items() if after.get(pid) == p)
        print(f"  Wine's programs before the kill-all: {sorted(p.rpartition(chr(92))[2] for p in wine_own.values())}; "
              f"still running: {survivors}", flush=True)
        if system.endswith("system32"):
            h.check_eq(survivors, [], "Wine's own programs left in a 32-bit prefix")
        else:
            h.check("services.exe" in survivors, "services.exe (64-bit, unreadable from 32 bits) was not spared")
        m.wineserver("-k")
        return r

    return [("processes-by-name", by_name), ("services", services), ("kill-all", kill_all)]
