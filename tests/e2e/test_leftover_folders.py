#!/usr/bin/env python3
"""At start the client removes the folders that earlier update runs left in the temporary
folder, and nothing else: a week-old folder of a run goes with what it holds; a folder of a run
that may still be going on (two minutes old), older folders of other names, a file and a link of
the pattern's name stay, and so does what the link points to."""

import os
import pathlib
import time

from harness import Harness, run_checks, wait_until

APP = "Brenvelt Касса"


def make_folder(path, age):
    (path / "sub").mkdir(parents=True)
    (path / "setup.exe").write_text("installer")
    (path / "sub" / "payload.bin").write_text("payload")
    stamp = time.time() - age
    os.utime(path, (stamp, stamp))
    return path


h = Harness.from_command_line()
with h:
    h.start_display()
    h.start_server()
    temp = h.work / "tmp"
    temp.mkdir()
    week = 7 * 24 * 3600
    old = make_folder(temp / f"{APP}-0.2.2-updater-Ab3dE6", week)
    older = make_folder(temp / f"{APP}-0.2.1-updater-zz9Y00", 2 * week)
    fresh = make_folder(temp / f"{APP}-0.2.3-updater-Fr35h0", 120)
    others = [make_folder(temp / name, week) for name in
              (f"{APP}-0.2.2-updater-Ab3dE", "Other-0.2.2-updater-Ab3dE6",
               f"{APP}-0.2.2-updater-Ab3dE6.keep")]
    elsewhere = make_folder(h.work / "elsewhere", week)
    link = temp / f"{APP}-0.2.2-updater-L1nk00"
    link.symlink_to(elsewhere, target_is_directory=True)
    plain_file = temp / f"{APP}-0.2.2-updater-F1le00"
    plain_file.write_text("a file")
    os.utime(plain_file, (time.time() - week,) * 2)

    client = h.start_client(env={"TMPDIR": str(temp)})
    h.wait_for_window(client)

    def leftovers_removed():
        wait_until(lambda: not old.exists() and not older.exists(),
                   what="the leftover folders to go")

    def nothing_else_touched():
        assert (fresh / "sub" / "payload.bin").is_file()
        for path in others:
            assert (path / "sub" / "payload.bin").is_file(), path
        assert link.is_symlink() and (elsewhere / "sub" / "payload.bin").is_file()
        assert plain_file.is_file()
        assert client.running()

    run_checks([
        ("the folders of earlier update runs are removed at start", leftovers_removed),
        ("a younger folder, other names, a file and a link stay", nothing_else_touched),
    ])
