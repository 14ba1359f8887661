#!/usr/bin/env python3
"""End-to-end scenarios: zorva.exe under Wine, driven through its window by
zorva-uidriver.exe, in a fresh prefix of one kind (win32 or win64).

Needs an X display (tests/e2e/run.sh starts Xvfb). Prints one PASS or FAIL line
per scenario and a last line "e2e[ARCH]: N passed, N failed"; exits 1 when a
scenario failed.
"""

import argparse
import os
import random
import re
import shutil
import subprocess
import sys
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
CAPTION = "Zorva by Tolvane - Version 3.1.21.0"
NO_FIX_BOX = "No fix has been provided!\\r\\rDo you want to load it from a file?"
COMPLETE_BOX = "Fix Complete! Click Ok to open the fix log."
STAMP = re.compile(r"^(0[1-9]|1[0-2])(0[1-9]|[12]\d|3[01])\d{4}_([01]\d|2[0-3])[0-5]\d[0-5]\d$")


def error_line(line):
    return "Error: Unable to interpret <" + line + "> in the current context!"


class Failed(Exception):
    pass


def check(cond, what):
    if not cond:
        raise Failed(what)


def check_eq(actual, expected, what):
    if actual != expected:
        raise Failed(f"{what}: expected {shorten(expected)}, got {shorten(actual)}")


def shorten(v, limit=400):
    r = repr(v)
    return r if len(r) <= limit else r[:limit] + f"... ({len(r)} chars)"


def encode(text, kind):
    """Fixture bytes: utf-16le / utf-8 with their byte-order marks."""
    if kind == "utf-16le":
        return b"\xff\xfe" + text.encode("utf-16-le", "surrogatepass")
    if kind == "utf-8-bom":
        return b"\xef\xbb\xbf" + text.encode("utf-8")
    if kind == "utf-8":
        return text.encode("utf-8")
    raise ValueError(kind)


def decode_utf16(data):
    """Text of a file written by Zorva: BOM FF FE, UTF-16 LE; lone surrogates kept."""
    check(data[:2] == b"\xff\xfe", f"file starts with {data[:2].hex()} instead of FF FE")
    return data[2:].decode("utf-16-le", "surrogatepass")


def lines_of(text):
    """Lines of a CR LF text; a final CR LF does not start another line."""
    if text.endswith("\r\n"):
        text = text[:-2]
    return text.split("\r\n") if text else []


def build_win_dir():
    """The --build-win folder of this run, for scenarios that need the helpers built there."""
    ap = argparse.ArgumentParser(add_help=False)
    ap.add_argument("--build-win", type=Path, default=ROOT / "build-win")
    return ap.parse_known_args(sys.argv[1:])[0].build_win.resolve()


def is64(m):
    """Whether the prefix is a 64-bit one."""
    return (m.drive_c / "windows/syswow64").is_dir()


def wine_reg(m, args, view=32):
    """wine reg ARGS in the view given (32, 64, or None for reg's own):
    exit status and output."""
    opts = [f"/reg:{view}"] if view and is64(m) else []
    p = subprocess.run(["wine", "reg"] + args + opts, cwd=m.drive_c, env=m.env, timeout=120,
                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    return p.returncode, p.stdout.decode("utf-8", "replace").replace("\r\n", "\n")


def reg_values(m, key, view=32):
    """name -> data text of a key's values, as wine reg query shows them; None when the key is missing."""
    rc, out = wine_reg(m, ["query", key], view)
    if rc != 0:
        return None
    values = {}
    for line in out.split("\n"):
        if line.startswith("    ") and "    REG_" in line:
            name, _, rest = line[4:].partition("    REG_")
            values[name] = rest.partition("    ")[2]
    return values


def drive_fix(m, name, lines, answers=(("Fix Complete!", "OK"),), steps=(), timeout=180):
    """Writes the fix as C:\\e2e\\NAME\\fix.txt and runs it through the window,
    answering each (box text, button) of answers, after the driver steps
    given; returns the driver run, every line of the run's new log and its
    run stamp."""
    fix = m.write(f"e2e/{name}/fix.txt", encode("\r\n".join(lines) + "\r\n", "utf-16le"))
    before = m.moved_files()
    args = []
    for text, button in answers:
        args += ["--answer", f"{text}={button}"]
    r = m.drive(args + list(steps) + ["--fix", fix, "--close-notepad", "--status", "--exit"], timeout=timeout)
    r.require_ok()
    logs = [n for n in m.moved_files() - before if n.endswith(".log")]
    check(len(logs) == 1, f"one new log expected, got {logs}")
    stamp = logs[0][:-4]
    return r, lines_of(decode_utf16(m.read(f"_Zorva/MovedFiles/{logs[0]}"))), stamp


class DriverRun:
    """What the UI driver printed, parsed."""

    def __init__(self, rc, out):
        self.rc = rc
        self.out = out
        self.lines = out.splitlines()
        self.boxes = []  # (text, buttons, answer)
        self.dialogs = []
        self.notepads = []
        self.status = None
        self.exited = None
        for i, line in enumerate(self.lines):
            key, _, value = line.partition(": ")
            if key == "BOX":
                self.boxes.append([value, None, None])
            elif key == "BOX-BUTTONS" and self.boxes:
                self.boxes[-1][1] = value
            elif key == "ANSWER" and self.boxes:
                self.boxes[-1][2] = value
            elif key == "DIALOG":
                self.dialogs.append(value)
            elif key == "NOTEPAD":
                self.notepads.append(value)
            elif key == "STATUS":
                self.status = value
            elif key == "EXITED":
                self.exited = value

    def require_ok(self):
        fail = [line for line in self.lines if line.startswith("FAIL:")]
        check(self.rc == 0 and self.lines and self.lines[-1] == "OK",
              f"driver exit status {self.rc}: {fail[0] if fail else 'no OK line'}")
        check(self.exited == "0", f"zorva.exe exit code {self.exited}")

    def box_list(self):
        return [tuple(b) for b in self.boxes]


class Machine:
    """One Wine prefix with zorva.exe in C:\\Zorva and our fixtures in C:\\e2e."""

    def __init__(self, arch, work, build_win, artifacts):
        self.arch = arch
        self.prefix = work / f"prefix-{arch}"
        self.drive_c = self.prefix / "drive_c"
        self.artifacts = artifacts
        self.last_run = None
        self.last_drive_end = 0.0
        self.env = dict(os.environ, WINEPREFIX=str(self.prefix), WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree=;mshtml=;winemenubuilder.exe=d")
        self.env.pop("WINEARCH", None)
        subprocess.run(["bash", str(ROOT / "scripts/prefix.sh"), str(self.prefix), arch],
                       check=True, stdout=subprocess.DEVNULL, env=self.env)
        # A desktop of Wine's own draws window frames and captions into the
        # screenshots; Xvfb alone has no window manager.
        self.write(
            "e2e/desktop.reg",
            encode("Windows Registry Editor Version 5.00\r\n\r\n"
                   "[HKEY_CURRENT_USER\\Software\\Wine\\Explorer]\r\n\"Desktop\"=\"Default\"\r\n\r\n"
                   "[HKEY_CURRENT_USER\\Software\\Wine\\Explorer\\Desktops]\r\n\"Default\"=\"1024x768\"\r\n",
                   "utf-16le"))
        self.wine(["regedit", "/S", self.win("e2e/desktop.reg")], timeout=120)
        self.wineserver("-w", timeout=120)
        (self.drive_c / "Zorva").mkdir(parents=True, exist_ok=True)
        shutil.copy2(build_win / "app/zorva.exe", self.drive_c / "Zorva/zorva.exe")
        shutil.copy2(build_win / "tools/zorva-uidriver.exe", self.drive_c / "e2e/zorva-uidriver.exe")

    def win(self, rel):
        return "C:\\" + rel.replace("/", "\\")

    def write(self, rel, data):
        path = self.drive_c / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
        return self.win(rel)

    def read(self, rel):
        return (self.drive_c / rel).read_bytes()

    def wine(self, args, timeout):
        return subprocess.run(["wine"] + args, cwd=self.drive_c, env=self.env, timeout=timeout,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def wineserver(self, flag, timeout=60):
        try:
            subprocess.run(["wineserver", flag], env=self.env, timeout=timeout)
        except subprocess.TimeoutExpired:
            subprocess.run(["wineserver", "-k"], env=self.env)

    def moved_files(self):
        store = self.drive_c / "_Zorva/MovedFiles"
        return {p.name for p in store.iterdir()} if store.is_dir() else set()

    def drive(self, args, timeout=120, screenshot=None, driver=None):
        """Runs the UI driver (or a copy of it at the Windows path `driver`);
        on SCREENSHOT-READY photographs the screen."""
        # Run stamps count seconds: a run that starts within the second the
        # last one ended could reuse its run folder and log names.
        pause = 1.05 - (time.monotonic() - self.last_drive_end)
        if pause > 0:
            time.sleep(pause)
        cmd = ["wine", driver or self.win("e2e/zorva-uidriver.exe"), "--timeout", str(timeout),
               "--exe", self.win("Zorva/zorva.exe")] + args
        flag = self.drive_c / "e2e/shot.flag"
        flag.unlink(missing_ok=True)
        proc = subprocess.Popen(cmd, cwd=self.drive_c, env=self.env, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL)
        out = []
        # The driver keeps its own time; this only guards against Wine itself
        # hanging. Every process of the prefix goes: zorva.exe may hold the pipe.
        def kill_all():
            proc.kill()
            subprocess.run(["wineserver", "-k"], env=self.env)
        watchdog = threading.Timer(timeout + 30, kill_all)
        watchdog.start()
        try:
            for raw in proc.stdout:
                line = raw.decode("utf-8", "replace").rstrip("\r\n")
                out.append(line)
                if line == "SCREENSHOT-READY" and screenshot:
                    time.sleep(0.5)  # let the box and the pane paint
                    subprocess.run(["import", "-window", "root", str(screenshot)],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
                    flag.write_bytes(b"")
            rc = proc.wait()
        finally:
            watchdog.cancel()
        if rc < 0:
            out.append("FAIL: the driver was killed after its time was up")
        self.last_drive_end = time.monotonic()
        self.last_run = DriverRun(rc, "\n".join(out))
        return self.last_run


# ---------------------------------------------------------------- scenarios
# Each takes the machine and the scenario's name; a failed check raises Failed.

LOAD_LINES = [
    "  :Processes",
    "zorva-e2e-absent.exe",
    ":Files",
    "C:\\Users\\J\u00f6rg\\Desktop\\\u00e9t\u00e9 \u65e5\u672c\u8a9e.txt",
    "emoji \U0001F600 and a tab\tinside",
    "",
    "last line",
]


def load_scenario(kind):
    def run(m, name):
        text = "\r\n".join(LOAD_LINES) + "\r\n"
        fix = m.write(f"e2e/{name}/fix.txt", encode(text, kind))
        before = m.moved_files()
        r = m.drive(["--answer", "No fix has been provided!=Yes", "--open-file", fix,
                     "--dravo", "--wait-box", "No fix has been provided!", "--wait-dialog",
                     "--save-editor", m.win(f"e2e/{name}/editor.txt"), "--status", "--exit"])
        r.require_ok()
        check_eq(r.box_list(), [(NO_FIX_BOX, "Yes,No", "Yes")], "message boxes")
        check_eq(r.dialogs, ["Select Restore File to Open"], "open dialogs")
        editor = decode_utf16(m.read(f"e2e/{name}/editor.txt"))
        check_eq(lines_of(editor), LOAD_LINES, "editor after loading")
        check_eq(m.moved_files(), before, "backup store (nothing may run)")
        return r
    return run


def processes_scenario(m, name):
    fix = m.write(f"e2e/{name}/fix.txt",
                  encode("PROCESSES\r\n   \r\n  :processes\r\nzorva-e2e-absent.exe\r\n", "utf-8"))
    before = m.moved_files()
    shot = m.artifacts / f"e2e-{m.arch}-fix-complete.png"
    r = m.drive(["--answer", "Fix Complete!=OK",
                 "--screenshot-wait", "30", "--screenshot-flag", m.win("e2e/shot.flag"),
                 "--save-notepad", m.win(f"e2e/{name}/notepad.txt"),
                 "--fix", fix, "--close-notepad",
                 "--save-results", m.win(f"e2e/{name}/results.txt"),
                 "--save-editor", m.win(f"e2e/{name}/editor.txt"), "--status", "--exit"],
                screenshot=shot)
    r.require_ok()
    check_eq(r.box_list(), [(COMPLETE_BOX, "OK", "OK")], "message boxes")
    check(shot.is_file() and shot.stat().st_size > 0, f"no screenshot at {shot}")

    new = m.moved_files() - before
    stamps = [n for n in new if STAMP.match(n)]
    check(len(stamps) == 1, f"one new run folder expected in C:\\_Zorva\\MovedFiles, got {sorted(new)}")
    stamp = stamps[0]
    check_eq(new, {stamp, stamp + ".log", stamp + ".res", stamp + ".json"}, "new entries of the backup store")
    store = m.drive_c / "_Zorva/MovedFiles"
    check((store / stamp).is_dir(), "the run folder is not a folder")

    results = lines_of(decode_utf16(m.read(f"e2e/{name}/results.txt")))
    head = [error_line("PROCESSES"), error_line("   "), "========== PROCESSES =========="]
    tail = [" ", f"{CAPTION} log created on {stamp}"]
    check_eq(results[:3], head, "first result lines")
    check_eq(results[-2:], tail, "closing result lines")
    # The line for the process that does not run: none while the :Processes
    # handler only consumes its lines, else its "not found" line.
    check(results[3:-2] in ([], ["No active process named zorva-e2e-absent.exe was found!"]),
          f"process result lines: {results[3:-2]!r}")

    log = m.read(f"_Zorva/MovedFiles/{stamp}.log")
    check(log[:2] == b"\xff\xfe", f"log starts with {log[:2].hex()}")
    check(log[-4:] == b"\r\x00\n\x00", f"log ends with {log[-4:].hex()}")
    check_eq(lines_of(decode_utf16(log)), results, "log lines against the results pane")
    check_eq(decode_utf16(log), "".join(line + "\r\n" for line in results), "log text")
    check_eq(m.read(f"_Zorva/MovedFiles/{stamp}.res"), b"\xff\xfe", "restore file")

    check_eq(r.notepads, [f"{stamp}.log - Notepad"], "Notepad windows")
    check_eq(lines_of(decode_utf16(m.read(f"e2e/{name}/notepad.txt"))), results, "text shown in Notepad")
    check_eq(decode_utf16(m.read(f"e2e/{name}/editor.txt")), "", "fix editor after the run")
    check_eq(r.status, "Processing complete!", "status bar")
    return r


def example_scenario(m, name):
    """examples/fix.txt, as the demo runs it: every section gets its banner."""
    fix = m.write(f"e2e/{name}/fix.txt", (ROOT / "examples/fix.txt").read_bytes())
    before = m.moved_files()
    r = m.drive(["--answer", "Fix Complete!=OK", "--fix", fix, "--close-notepad", "--status", "--exit"])
    r.require_ok()
    logs = [n for n in m.moved_files() - before if n.endswith(".log")]
    check(len(logs) == 1, f"one new log expected, got {logs}")
    lines = lines_of(decode_utf16(m.read(f"_Zorva/MovedFiles/{logs[0]}")))
    banners = [line for line in lines if line.startswith("==========")]
    check_eq(banners, ["========== PROCESSES ==========", "========== FILES ==========",
                       "========== REGISTRY ==========", "========== COMMANDS =========="],
             "section banners")
    check(error_line("This line is outside every section.") in lines, "no error line for the stray line")
    check_eq(lines[-1], f"{CAPTION} log created on {logs[0][:-4]}", "last log line")
    return r


def bad_input_scenario(make_fixture, expected_lines, timeout=300):
    """Loads a fix file through the empty-editor prompt, runs it, and checks
    that the run completes and the odd lines come out as error lines."""
    def run(m, name):
        fix = m.write(f"e2e/{name}/fix.txt", make_fixture())
        before = m.moved_files()
        r = m.drive(["--answer", "No fix has been provided!=Yes", "--answer", "Fix Complete!=OK",
                     "--open-file", fix, "--dravo", "--wait-box", "No fix has been provided!",
                     "--wait-dialog", "--dravo", "--wait-box", "Fix Complete!", "--close-notepad",
                     "--status", "--exit"], timeout=timeout)
        r.require_ok()
        check_eq([b[0] for b in r.boxes], [NO_FIX_BOX, COMPLETE_BOX], "message boxes")
        logs = [n for n in m.moved_files() - before if n.endswith(".log")]
        check(len(logs) == 1, f"one new log expected, got {logs}")
        log = m.read(f"_Zorva/MovedFiles/{logs[0]}")
        check(log[-4:] == b"\r\x00\n\x00", "log does not end with CR LF")
        lines = lines_of(decode_utf16(log))
        check_eq(lines[0], error_line("MARK-BEGIN"), "first log line")
        check_eq(lines[-2:], [" ", f"{CAPTION} log created on {logs[0][:-4]}"], "closing log lines")
        for line in expected_lines() + ["MARK-END"]:
            # An edit control cannot hold a NUL: the line as it stood in the
            # editor may show U+FFFD in its place.
            check(error_line(line) in lines or error_line(line.replace("\x00", "\ufffd")) in lines,
                  f"no error line for {shorten(line, 80)}")
        return r
    return run


RANDOM_MARKS = [f"between-chunks-{k}" for k in range(8)]


def random_bytes():
    """Chunks of random bytes (fixed seed) with plain lines between them; the
    plain lines must each come out as an error line."""
    rng = random.Random(20240613)
    data = b"MARK-BEGIN\r\n"
    for mark in RANDOM_MARKS:
        data += bytes(rng.randrange(256) for _ in range(1024)) + b"\r\n" + mark.encode() + b"\r\n"
    return data + b"MARK-END\r\n"


LONG_LINE = "".join(chr(0x41 + i % 26) if i % 97 else "\u00e9" for i in range(1 << 20))


def long_line():
    return encode("MARK-BEGIN\r\n" + LONG_LINE + "\r\nshort after\r\nMARK-END\r\n", "utf-8-bom")


SURROGATE_LINES = ["lone high \ud800 here", "lone low \udc00 there", "reversed \udc00\ud800 pair",
                   "a pair \U0001F600 kept", "nul \x00 inside", "\x00"]


def surrogates():
    return encode("MARK-BEGIN\r\n" + "\r\n".join(SURROGATE_LINES) + "\r\nMARK-END\r\n", "utf-16le")


SCENARIOS = [
    ("load-utf16", load_scenario("utf-16le")),
    ("load-utf8", load_scenario("utf-8-bom")),
    ("processes", processes_scenario),
    ("example", example_scenario),
    ("bad-random-bytes", bad_input_scenario(random_bytes, lambda: RANDOM_MARKS)),
    ("bad-long-line", bad_input_scenario(long_line, lambda: [LONG_LINE, "short after"], timeout=180)),
    ("bad-surrogates-nul", bad_input_scenario(surrogates, lambda: SURROGATE_LINES)),
]

sys.dont_write_bytecode = True  # no __pycache__ beside the scenarios
import reg_scenarios  # noqa: E402  (beside this file)

SCENARIOS += reg_scenarios.scenarios(sys.modules[__name__])

import startup_scenarios  # noqa: E402  (beside this file)

SCENARIOS += startup_scenarios.scenarios(sys.modules[__name__])

import files_scenarios  # noqa: E402  (beside this file)

SCENARIOS += files_scenarios.scenarios(sys.modules[__name__])

import store_scenarios  # noqa: E402  (beside this file)

SCENARIOS += store_scenarios.scenarios(sys.modules[__name__])

import commands_scenarios  # noqa: E402  (beside this file)

SCENARIOS += commands_scenarios.scenarios(sys.modules[__name__])

import long_path_scenarios  # noqa: E402  (beside this file)

SCENARIOS += long_path_scenarios.scenarios(sys.modules[__name__])

import undo_scenarios  # noqa: E402  (beside this file)

SCENARIOS += undo_scenarios.scenarios(sys.modules[__name__])

import unattended_scenarios  # noqa: E402  (beside this file)

SCENARIOS += unattended_scenarios.scenarios(sys.modules[__name__])

import preview_scenarios  # noqa: E402  (beside this file)

SCENARIOS += preview_scenarios.scenarios(sys.modules[__name__])

import procs_scenarios  # noqa: E402  (beside this file); its kill-all runs after the others

SCENARIOS += procs_scenarios.scenarios(sys.modules[__name__])

import cleaning_scenarios  # noqa: E402  (beside this file); its kill-all ends every program

SCENARIOS += cleaning_scenarios.scenarios(sys.modules[__name__])

import after_scenarios  # noqa: E402  (beside this file; last: a fresh Wine start, and CleanUp! empties the backup store)

SCENARIOS += after_scenarios.scenarios(sys.modules[__name__])


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--arch", choices=["win32", "win64"], required=True)
    ap.add_argument("--build-win", type=Path, default=ROOT / "build-win")
    ap.add_argument("--work", type=Path, required=True, help="folder for the prefix")
    ap.add_argument("--artifacts", type=Path, default=ROOT / "artifacts")
    ap.add_argument("--only", action="append", help="run only these scenarios")
    args = ap.parse_args()
    if not os.environ.get("DISPLAY"):
        sys.exit("e2e.py needs an X display (use tests/e2e/run.sh)")
    args.artifacts.mkdir(parents=True, exist_ok=True)
    args.work.mkdir(parents=True, exist_ok=True)

    m = Machine(args.arch, args.work.resolve(), args.build_win.resolve(), args.artifacts.resolve())
    passed = failed = 0
    for name, scenario in SCENARIOS:
        if args.only and name not in args.only:
            continue
        started = time.monotonic()
        m.last_run = None
        try:
            scenario(m, name)
            passed += 1
            print(f"PASS e2e[{m.arch}] {name} ({time.monotonic() - started:.1f} s)", flush=True)
        except Exception as e:  # a broken scenario is a failure, not the end of the tier
            failed += 1
            print(f"FAIL e2e[{m.arch}] {name}: {type(e).__name__}: {e}", flush=True)
            if m.last_run:
                print("  driver output:")
                for line in m.last_run.lines[-40:]:
                    print("    " + (line if len(line) <= 300 else line[:300] + "..."))
            # Nothing of this scenario may block the next one.
            m.wineserver("-k")
    print(f"e2e[{m.arch}]: {passed} passed, {failed} failed", flush=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
