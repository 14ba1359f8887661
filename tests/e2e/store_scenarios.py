"""End-to-end scenarios of the backup store on a machine prepared by a user:
C:\\_Zorva made beforehand as a link to another folder (under Wine no call
reaches a link, so the fix must not start: its message names the link, the
folder it leads to keeps exactly what it held, nothing is moved), and a /C
command whose batch file lives in the run folder (a cmd.bat planted beside
the program is neither run nor touched; the command's output is in the log),
with the store's levels judged by their mode bits.

Imported by e2e.py, which hands over itself as `h`."""

import os
import stat
from pathlib import Path

REFUSAL = "The fix cannot start: the backup store folder C:\\_Zorva is a link to "


def scenarios(h):
    def tree(root):
        """Every file below root with its bytes, and every folder."""
        found = {}
        for dirpath, dirnames, filenames in os.walk(root):
            for d in dirnames:
                found[os.path.relpath(os.path.join(dirpath, d), root) + "/"] = None
            for f in filenames:
                p = os.path.join(dirpath, f)
                found[os.path.relpath(p, root)] = Path(p).read_bytes()
        return found

    def store_link(m, name):
        store = m.drive_c / "_Zorva"
        aside = m.drive_c / f"_Zorva.{name}-aside"
        elsewhere = m.drive_c / f"e2e/{name}/elsewhere"
        (elsewhere / "MovedFiles").mkdir(parents=True, exist_ok=True)
        (elsewhere / "keep.txt").write_bytes(b"the user's own file\r\n")
        (elsewhere / "MovedFiles/old.txt").write_bytes(b"old\r\n")
        evil = m.write(f"e2e/{name}/bad/evil.exe", b"MZ evil")
        had_store = store.exists() and not store.is_symlink()
        if had_store:
            store.rename(aside)
        try:
            os.symlink(elsewhere, store)
            before = tree(elsewhere)
            fix = m.write(f"e2e/{name}/fix.txt",
                          h.encode("\r\n".join([":Files", evil, ":Commands", "[EmptyTemp]"]) + "\r\n", "utf-16le"))
            r = m.drive(["--answer", "The fix cannot start=OK", "--end-box", "The fix cannot start", "--fix", fix,
                         "--exit"], timeout=120)
            r.require_ok()
            h.check(len(r.boxes) == 1 and r.boxes[0][0].startswith(REFUSAL) and
                    "Remove the link C:\\_Zorva (not what it leads to) and run the fix again." in r.boxes[0][0],
                    f"message boxes: {r.box_list()}")
            h.check_eq(tree(elsewhere), before, "what the link leads to")
            h.check(store.is_symlink(), "C:\\_Zorva is no longer the link")
            h.check_eq((m.drive_c / f"e2e/{name}/bad/evil.exe").read_bytes(), b"MZ evil", "evil.exe, not moved")
            h.check(not r.notepads, f"Notepad opened: {r.notepads}")
            return r
        finally:
            if store.is_symlink():
                store.unlink()
            if had_store:
                aside.rename(store)

    def store_command(m, name):
        planted = b"echo planted>C:\\e2e\\store-command\\planted-ran.txt\r\n"
        bat = m.drive_c / "Zorva/cmd.bat"
        bat.write_bytes(planted)
        try:
            r, log, stamp = h.drive_fix(m, name, [":Files", "echo store-e2e /C"])
            run = f"C:\\_Zorva\\MovedFiles\\{stamp}"
            h.check_eq(log[1:6], ["[color=#A23BEC]< echo store-e2e /C >[/color]", "store-e2e  ",
                                  f"{run}\\cmd.bat deleted successfully.", f"{run}\\cmd.txt deleted successfully.",
                                  " "], "command lines")
            h.check_eq(bat.read_bytes(), planted, "the cmd.bat planted beside the program")
            h.check(not (m.drive_c / "Zorva/cmd.txt").exists(), "cmd.txt beside the program")
            h.check(not (m.drive_c / "e2e/store-command/planted-ran.txt").exists(), "the planted cmd.bat ran")
            # What Wine keeps of the store's lists: the mode bits. Administrators
            # and SYSTEM give owner and group rwx; other users get nothing.
            # A level made by this run carries nothing for them; one an earlier
            # run made keeps its mode under Wine, and must only not be writable.
            for level in ("_Zorva", "_Zorva/MovedFiles"):
                mode = stat.S_IMODE((m.drive_c / level).stat().st_mode)
                h.check_eq(oct(mode & 0o002), oct(0), f"write bit of {level} for other users")
            mode = stat.S_IMODE((m.drive_c / f"_Zorva/MovedFiles/{stamp}").stat().st_mode)
            h.check_eq(oct(mode & 0o007), oct(0), "mode bits of the run folder for other users")
            return r
        finally:
            bat.unlink(missing_ok=True)

    return [("store-link", store_link), ("store-command", store_command)]
