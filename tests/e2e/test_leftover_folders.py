#!/usr/bin/env python3
"""At start the client removes the folders that earlier update runs left in the temporary
folder, and nothing else: a week-old folder of a run goes with what it holds; a folder of a run
that may still be going on (two minutes old), older folders of other names, a file and a link of
the pattern's name stay, and so does what the link points to."""

from harness import Harness, run_checks, wait_until
import scenarios
from scenarios import APP, WEEK, make_run_folder

h = Harness.from_command_line()
with h:
    h.start_display()
    h.start_server()
    temp = h.work / "tmp"
    temp.mkdir()
    old, stay, plain_file = scenarios.plant_leftovers(
        temp, other_names=[f"{APP}-0.2.2-updater-Ab3dE6.keep"])
    older = make_run_folder(temp / f"{APP}-0.2.1-updater-zz9Y00", 2 * WEEK)
    elsewhere = make_run_folder(h.work / "elsewhere", WEEK)
    link = temp / f"{APP}-0.2.2-updater-L1nk00"
    link.symlink_to(elsewhere, target_is_directory=True)

    client = h.start_client(env={"TMPDIR": str(temp)})
    h.wait_for_window(client)

    def leftovers_removed():
        wait_until(lambda: not old.exists() and not older.exists(),
                   what="the leftover folders to go")

    def nothing_else_touched():
        scenarios.folders_stay(client, stay, plain_file)
        assert link.is_symlink() and (elsewhere / "sub" / "payload.bin").is_file()

    run_checks([
        ("the folders of earlier update runs are removed at start", leftovers_removed),
        ("a younger folder, other names, a file and a link stay", nothing_else_touched),
    ])
