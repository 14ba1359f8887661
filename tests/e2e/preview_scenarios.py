"""End-to-end scenario of the preview: one fix over every kind of item (a
running process by name and a running service; a file, a folder, a mask, a
missing item and a file a helper program holds open; a deleted key, a deleted
value, a set value; [ResetHosts] and [EmptyJava] with a file in the Java
cache) is previewed through the "Preview" button, and nothing changes: the
files' SHA-256, the keys as `reg query` shows them, the process, the service;
no run folder is made, and the held file gets the line the run will write.
Then Dravo! runs the same fix, and its log holds the preview's lines.

Imported by e2e.py, which hands over itself as `h`."""

import hashlib
import subprocess
import threading

PREVIEW_FIRST = "Preview: nothing on this machine was changed. These are the lines the fix would write."
KEY = "HKCU\\Software\\ZorvaPreview"
BOOK_KEY = "HKLM\\Software\\Tolvane Tools\\Zorva"
RUNONCE_KEY = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce"
SERVICE = "ZorvaE2EPreview"
TOOLS = "e2e/procs"


def scenarios(h):
    build_win = h.build_win_dir

    def install(m, name):
        src = build_win() / "tests/e2e" / name
        h.check(src.is_file(), f"missing {src} (scripts/build.sh win {name[:-4]})")
        return m.write(f"{TOOLS}/{name}", src.read_bytes())

    def tool(m, args, timeout=60):
        p = subprocess.run(["wine", m.win(f"{TOOLS}/zorva-e2e-procs.exe")] + args, cwd=m.drive_c, env=m.env,
                           timeout=timeout, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        return p.returncode, p.stdout.decode("utf-8", "replace")

    def running(m, path):
        rc, out = tool(m, ["list"])
        h.check(rc == 0, "the process list failed")
        return [int(line.partition("\t")[0]) for line in out.splitlines()
                if line.partition("\t")[2].lower() == path.lower()]

    def reg(m, args):
        p = subprocess.run(["wine", "reg"] + args, cwd=m.drive_c, env=m.env, timeout=60, stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        return p.returncode, p.stdout.decode("utf-8", "replace")

    def sums(m, roots):
        """SHA-256 of every file below the given folders (relative to C:)."""
        out = {}
        for root in roots:
            base = m.drive_c / root
            for p in sorted(base.rglob("*")) if base.is_dir() else ([base] if base.is_file() else []):
                if p.is_file():
                    out[str(p.relative_to(m.drive_c))] = hashlib.sha256(p.read_bytes()).hexdigest()
        return out

    def machine_state(m, user_java, sleeper):
        rc_key, keys = reg(m, ["query", KEY, "/s"])
        return {
            "files": sums(m, ["preview", "windows/system32/drivers/etc/hosts", user_java]),
            "keys": (rc_key, keys),
            "process": len(running(m, sleeper)),
            "service": tool(m, ["svc-state", SERVICE])[1].strip(),
            "store": sorted(m.moved_files()),
        }

    def comparable(lines):
        """The lines a preview and a run share: the preview's own lines and the closing stamp line left out."""
        return [line for line in lines
                if not line.startswith("Preview: ") and not line.startswith(f"{h.CAPTION} log created on ")]

    def preview_then_run(m, name):
        sleeper = install(m, "zorva-e2e-sleeper.exe")
        svc = install(m, "zorva-e2e-service.exe")
        install(m, "zorva-e2e-procs.exe")
        holder_src = build_win() / "tests/e2e/zorva-e2e-holder.exe"
        h.check(holder_src.is_file(), f"missing {holder_src}")
        holder_exe = m.write("e2e/zorva-e2e-holder.exe", holder_src.read_bytes())

        c = m.drive_c
        hosts = c / "windows/system32/drivers/etc/hosts"
        hosts_bytes = hosts.read_bytes() if hosts.is_file() else None
        user = next(p.name for p in (c / "users").iterdir() if p.name.lower() != "public")
        java = f"users/{user}/AppData/Roaming/Sun/Java/Deployment/cache"
        m.write(f"{java}/6.0/j.idx", b"java cache entry")
        m.write("preview/bad.exe", b"MZ not really")
        m.write("preview/folder/a.txt", b"a")
        m.write("preview/folder/sub/b.txt", b"b")
        m.write("preview/mask/x1.tmp", b"1")
        m.write("preview/mask/x2.tmp", b"2")
        m.write("preview/mask/keep.txt", b"keep")
        m.write("preview/held.dat", b"held by a helper")
        for args in (["add", KEY + "\\Del\\Deeper", "/v", "v", "/d", "1", "/f"],
                     ["add", KEY, "/v", "gone", "/d", "1", "/f"],
                     ["add", KEY, "/v", "set", "/d", "old", "/f"]):
            h.check(reg(m, args)[0] == 0, f"reg {args}")
        rc, _ = tool(m, ["svc-create", SERVICE, f"\"{svc}\" stops"])
        h.check(rc == 0, "creating the service failed")
        h.check(tool(m, ["svc-start", SERVICE])[0] == 0, "the service did not start")
        subprocess.Popen(["wine", sleeper], cwd=c, env=m.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
        for _ in range(100):
            if running(m, sleeper):
                break
            threading.Event().wait(0.2)
        h.check(running(m, sleeper), "the sleeper did not start")

        fix = [":Processes", "zorva-e2e-sleeper.exe", ":Services", SERVICE,
               ":Files", "C:\\preview\\bad.exe", "C:\\preview\\folder", "C:\\preview\\mask\\*.tmp",
               "C:\\preview\\absent.txt", "C:\\preview\\held.dat",
               ":Reg", f"[-HKEY_CURRENT_USER\\Software\\ZorvaPreview\\Del]",
               "[HKEY_CURRENT_USER\\Software\\ZorvaPreview]", "\"gone\"=-", "\"set\"=\"new\"",
               ":Commands", "[ResetHosts]", "[EmptyJava]"]
        fix_path = m.write(f"e2e/{name}/fix.txt", h.encode("\r\n".join(fix) + "\r\n", "utf-16le"))
        # The driver's --text takes "\\n" for a line break: no line may hold one.
        h.check(not any("\\n" in line for line in fix), "a fix line holds \\n")
        text = "\\n".join(fix)

        holder = subprocess.Popen(["wine", holder_exe, "C:\\preview\\held.dat"], cwd=c, env=m.env,
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        watchdog = threading.Timer(600, holder.kill)
        watchdog.start()
        try:
            h.check_eq(holder.stdout.readline().decode("utf-8", "replace").strip(), "HOLDING", "the holder")
            before = machine_state(m, java, sleeper)
            previews = c / "_Zorva/Previews"
            known = set(p.name for p in previews.iterdir()) if previews.is_dir() else set()
            r = m.drive(["--text", text, "--preview", "--close-notepad",
                         "--save-editor", m.win(f"e2e/{name}/editor.txt"), "--status", "--exit"], timeout=240)
            r.require_ok()
            h.check_eq(r.box_list(), [], "message boxes of the preview")
            after = machine_state(m, java, sleeper)
            for part in before:
                h.check_eq(after[part], before[part], f"{part} after the preview")
            logs = sorted(p.name for p in previews.iterdir() if p.name.endswith(".log") and p.name not in known)
            h.check_eq(len(logs), 1, "new preview logs")
            h.check(len(r.notepads) == 1 and r.notepads[0].startswith(logs[0]), f"Notepad windows {r.notepads}")
            shown = h.lines_of(h.decode_utf16((previews / logs[0]).read_bytes()))
            h.check((previews / (logs[0][:-4] + ".json")).is_file(), "the preview's JSON twin")
            h.check_eq(shown[0], PREVIEW_FIRST, "the preview's first line")
            h.check("File move failed. C:\\preview\\held.dat scheduled to be moved on reboot." in shown,
                    f"no line for the held file: {shown}")
            h.check(any(line.startswith("Preview: the fix would ask: \"The system requires a reboot") for line in shown),
                    f"no line for the reboot question: {shown}")
            h.check_eq(h.lines_of(h.decode_utf16(m.read(f"e2e/{name}/editor.txt"))), fix, "the editor keeps the script")

            # Dravo! on the same machine writes the same lines.
            _, run_log, stamp = h.drive_fix(m, name, fix, answers=(("Do you want to reboot now?", "No"),
                                                                    ("Fix Complete!", "OK")), timeout=240)
        finally:
            holder.stdin.close()
            try:
                holder.wait(timeout=60)
            finally:
                watchdog.cancel()
            # What the run changed that later scenarios rely on goes back.
            if hosts_bytes is not None:
                hosts.write_bytes(hosts_bytes)
            reg(m, ["delete", BOOK_KEY, "/f"])
            reg(m, ["delete", RUNONCE_KEY, "/v", "Zorva", "/f"])
            tool(m, ["kill"] + [str(p) for p in running(m, sleeper)])
        h.check_eq(comparable(run_log), comparable(shown[1:]), "the run's lines against the preview's")
        h.check(not (c / "preview/bad.exe").exists(), "the run moved the file")
        return r

    return [("preview-then-run", preview_then_run)]
