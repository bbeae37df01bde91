#!/usr/bin/env python3
"""At start the Windows program removes the folders that earlier update runs left in the user's
temporary folder, and nothing else: a week-old folder of a run goes with what it holds; a folder
of a run that may still be going on (two minutes old), older folders of other names and a file
of the pattern's name stay."""

import os

from wine_harness import WineHarness, wait_until
from harness import run_checks
import scenarios

h = WineHarness.from_command_line()
with h:
    h.start_display()
    h.start_server()
    users = h.prefix / "drive_c" / "users"
    temp = users / os.environ.get("USER", "root") / "Temp"
    if not temp.parent.is_dir():
        temp = next(p for p in users.iterdir() if p.name != "Public") / "Temp"
    temp.mkdir(parents=True, exist_ok=True)
    old, stay, plain_file = scenarios.plant_leftovers(temp)

    client = h.start_client()
    h.wait_for_window(client)

    def leftovers_removed():
        wait_until(lambda: not old.exists(), what="the leftover folder to go")

    run_checks([
        ("the folder of an earlier update run is removed at start", leftovers_removed),
        ("a younger folder, other names and a file stay",
         lambda: scenarios.folders_stay(client, stay, plain_file)),
    ])
