"""End-to-end scenarios of items nested deeper than MAX_PATH (260 characters),
made from the Linux side: a :Files fix moves a file and a folder tree of
about 400 characters into the run folder, where their mirror paths are longer
still, byte for byte; a "/S" search finds an item at that depth; a "/D" line
deletes such a tree. Result lines keep the paths as the fix wrote them.

Imported by e2e.py, which hands over itself as `h`."""

import hashlib
import random

FILES_BANNER = "========== FILES =========="
ROOT = "C:\\e2e-long"
LEVEL_CHARS = 60  # a folder name of the chain; NAME_MAX on the host is 255


def scenarios(h):
    def chain(base, depth_chars, tag):
        """base + "\\" + levels of LEVEL_CHARS characters until the path has
        at least depth_chars characters."""
        path, i = base, 0
        while len(path) < depth_chars:
            path += "\\" + f"{tag}{i:02d}-".ljust(LEVEL_CHARS, "x")
            i += 1
        return path

    def host(m, win):
        return m.drive_c.joinpath(*win[3:].split("\\"))

    def put(m, win, data):
        p = host(m, win)
        p.parent.mkdir(parents=True, exist_ok=True)
        p.write_bytes(data)

    def data_for(win):
        rng = random.Random(win)
        return win.encode("utf-8") + b"\n" + rng.randbytes(rng.randrange(64, 8192))

    def sha(data):
        return hashlib.sha256(data).hexdigest()

    def run_fix(m, name, lines):
        r, log, stamp = h.drive_fix(m, name, lines, timeout=180)
        h.check_eq(log[-2:], [" ", f"{h.CAPTION} log created on {stamp}"], "closing log lines")
        h.check_eq(r.status, "Processing complete!", "status bar")
        return log[:-2], m.drive_c / "_Zorva/MovedFiles" / stamp

    def in_run(run, win):
        """Where the run folder keeps an item that moved alone or with its
        folder (none of ours lies in a drive root): its path, ":\\" made "_"."""
        return run.joinpath(*win.replace(":\\", "_", 1).split("\\"))

    def long_paths(m, name):
        file_item = chain(ROOT + "\\file", 400, "f") + "\\deep.bin"
        tree = ROOT + "\\tree"
        tree_levels = chain(tree, 400, "t")
        found = chain(ROOT + "\\search", 400, "s") + "\\find-me.zzz"
        doomed = ROOT + "\\doomed"
        doomed_deep = chain(doomed, 400, "d")

        moved = {file_item: data_for(file_item), found: data_for(found)}
        folders = [tree]
        for part in tree_levels[len(tree) + 1:].split("\\"):
            folders.append(folders[-1] + "\\" + part)
        for k, folder in enumerate(folders):
            moved[folder + f"\\level{k}.dat"] = data_for(folder)
        deleted = {doomed + "\\top.dat": b"top", doomed_deep + "\\bottom.dat": b"bottom"}
        staying = {chain(ROOT + "\\search", 400, "s") + "\\keep.txt": b"stays"}
        for win, data in {**moved, **deleted, **staying}.items():
            put(m, win, data)
        h.check(max(len(w) for w in moved) > 400, "the items are not deep enough")

        log, run = run_fix(m, name, [":Files", file_item, tree + "\\", ROOT + "\\search\\find-me.zzz /S",
                                     doomed + "\\ /D"])

        doomed_folders = [doomed]
        for part in doomed_deep[len(doomed) + 1:].split("\\"):
            doomed_folders.append(doomed_folders[-1] + "\\" + part)
        expected = ([FILES_BANNER, f"{file_item} moved successfully."] +
                    [f"{f} folder moved successfully." for f in reversed(folders)] +
                    [f"{found} moved successfully."])
        h.check_eq(log[:len(expected)], expected, "result lines of the moves")
        # The delete: each folder's files, then the folder, deepest first.
        rest = log[len(expected):]
        for win in deleted:
            h.check(f"{win} deleted successfully." in rest, f"no delete line for {win}: {rest}")
        folder_lines = [line for line in rest if line.endswith(" folder deleted successfully.")]
        h.check_eq(folder_lines, [f"{f} folder deleted successfully." for f in reversed(doomed_folders)],
                   "folder lines of the delete")
        h.check_eq(len(rest), len(deleted) + len(doomed_folders), f"lines of the delete: {rest}")

        longest = max(len("C:\\" + str(in_run(run, win).relative_to(m.drive_c))) for win in moved)
        h.check(longest > 440, f"the longest mirror path has only {longest} characters")
        for win, data in moved.items():
            h.check(not host(m, win).exists(), f"{win[:80]}... is still in its place")
            target = in_run(run, win)
            h.check(target.is_file(), f"not in the run folder: {target.relative_to(m.drive_c)}")
            h.check_eq(sha(target.read_bytes()), sha(data), f"SHA-256 of {win[:80]}... in the run folder")
        h.check(not host(m, tree).exists(), "the tree's root is still there")
        h.check(not host(m, doomed).exists(), "the deleted tree is still there")
        h.check(not in_run(run, doomed).exists(), "the deleted tree went to the run folder")
        for win, data in staying.items():
            h.check_eq(host(m, win).read_bytes(), data, f"{win[:80]}... beside the found item")
        return None

    return [("files-long-paths", long_paths)]
