#!/usr/bin/env python3
"""At start the Windows program removes the folders that earlier update runs left in the user's
temporary folder, and nothing else: a week-old folder of a run goes with what it holds; a folder
of a run that may still be going on (two minutes old), older folders of other names and a file
of the pattern's name stay."""

import os
import time

from wine_harness import WineHarness, wait_until
from harness import run_checks

APP = "Brenvelt Касса"


def make_folder(path, age):
    (path / "sub").mkdir(parents=True)
    (path / "setup.exe").write_text("installer")
    (path / "sub" / "payload.bin").write_text("payload")
    stamp = time.time() - age
    os.utime(path, (stamp, stamp))
    return path


h = WineHarness.from_command_line()
with h:
    h.start_display()
    h.start_server()
    users = h.prefix / "drive_c" / "users"
    temp = users / os.environ.get("USER", "root") / "Temp"
    if not temp.parent.is_dir():
        temp = next(p for p in users.iterdir() if p.name != "Public") / "Temp"
    temp.mkdir(parents=True, exist_ok=True)
    week = 7 * 24 * 3600
    old = make_folder(temp / f"{APP}-0.2.2-updater-Ab3dE6", week)
    fresh = make_folder(temp / f"{APP}-0.2.3-updater-Fr35h0", 120)
    others = [make_folder(temp / name, week) for name in
              (f"{APP}-0.2.2-updater-Ab3dE", "Other-0.2.2-updater-Ab3dE6")]
    plain_file = temp / f"{APP}-0.2.2-updater-F1le00"
    plain_file.write_text("a file")
    os.utime(plain_file, (time.time() - week,) * 2)

    client = h.start_client()
    h.wait_for_window(client)

    def leftovers_removed():
        wait_until(lambda: not old.exists(), what="the leftover folder to go")

    def nothing_else_touched():
        assert (fresh / "sub" / "payload.bin").is_file()
        for path in others:
            assert (path / "sub" / "payload.bin").is_file(), path
        assert plain_file.is_file()
        assert client.running()

    run_checks([
        ("the folder of an earlier update run is removed at start", leftovers_removed),
        ("a younger folder, other names and a file stay", nothing_else_touched),
    ])
