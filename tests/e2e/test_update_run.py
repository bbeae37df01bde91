#!/usr/bin/env python3
"""The update run in the real client, started from the page, against the demo update server.

    --case failures  no newer release, a package signed with another key, and one whose
                     signature names the right key but does not verify: each ends in one error
                     event, starts no installer, and the next press runs again
    --case install   a signed newer release: progress to 1.0, "installing", the recording
                     setup.exe started with the client's own arguments, the client ends with 0
    --case unstartable  a signed release whose setup.exe is a Windows program, which this
                     system cannot start: "installing", then the error with the system's text,
                     no folder left behind; the next press runs again and the client goes on
    --case close     closing the window during a slow download ends the client at once
    --case large     a 64 MiB package in small pieces: how many events the page sees
"""

import argparse
import json
import os
import pathlib
import re
import shlex
import zipfile

from harness import Harness, PageDriver, run_checks, wait_until
from scenarios import (CLIENT_ARGS, INSTALL, INSTALLER_ARGS, START, BAD_SIGNATURE,
                       check_progress, close_during_download, error_event, forged_key)

# The whole message for the commonest case, written out once in full.
NO_UPDATE_ERROR = {
    "message": "Не удалось обновить (Новой версии на сервере нет — перезапустите программу). "
               "Проверьте интернет и нажмите «Обновить сейчас» ещё раз; не выйдет — скачайте "
               "программу заново на brenvelt.test/download",
    "stage": "error"}
OTHER_KEY = "The signature was created with a different key than the one provided"
LARGE_FILLER = 64 * 1024 * 1024
# What the launch reports for a program of another system (ENOEXEC, Windows' bad format).
CANNOT_START = "Exec format error (os error 11)"


def large_package(work, log):
    """A ZIP like a real release: a recording setup.exe and 64 MiB that do not compress."""
    path = work / "large-package.zip"
    script = ("#!/bin/sh\npython3 -c 'import json, sys; print(json.dumps(sys.argv[1:]))' \"$@\" >> "
              + shlex.quote(str(log)) + "\n").encode()
    with zipfile.ZipFile(path, "w") as z:
        setup = zipfile.ZipInfo("setup.exe", date_time=(2026, 1, 1, 0, 0, 0))
        setup.create_system = 3
        setup.external_attr = 0o100755 << 16
        z.writestr(setup, script)
        filler = zipfile.ZipInfo("payload.bin", date_time=(2026, 1, 1, 0, 0, 0))
        filler.create_system = 3
        filler.external_attr = 0o100644 << 16
        with z.open(filler, "w", force_zip64=True) as out:
            for _ in range(LARGE_FILLER // (1 << 20)):
                out.write(os.urandom(1 << 20))
    return path


def windows_program_package(work):
    """A release whose setup.exe is a Windows program (a DOS header and nothing this system runs),
    executable, beside a payload that makes the download take some pieces."""
    path = work / "windows-program.zip"
    header = b"MZ\x90\x00\x03" + bytes(55) + (64).to_bytes(4, "little") + b"PE\x00\x00"
    with zipfile.ZipFile(path, "w") as z:
        setup = zipfile.ZipInfo("setup.exe", date_time=(2026, 1, 1, 0, 0, 0))
        setup.create_system = 3
        setup.external_attr = 0o100755 << 16
        z.writestr(setup, header + bytes(4096))
        payload = zipfile.ZipInfo("payload.bin", date_time=(2026, 1, 1, 0, 0, 0))
        payload.create_system = 3
        payload.external_attr = 0o100644 << 16
        z.writestr(payload, os.urandom(256 * 1024))
    return path


def lines_of(path):
    try:
        return path.read_text().splitlines()
    except FileNotFoundError:
        return []


h = Harness.from_command_line()
options = argparse.ArgumentParser()
options.add_argument("--case", required=True,
                     choices=["failures", "install", "unstartable", "close", "large", "resumed"])
options.add_argument("--signing-key", required=True, type=pathlib.Path)
args = options.parse_args()
key = args.signing_key.resolve()

with h:
    h.start_display()
    page = PageDriver(h)
    release = ["--release-version", "0.2.2", "--signing-key", str(key)]
    server_options = {
        "failures": ["--no-release"],
        "install": release + ["--chunk-delay", "0.05"],
        "unstartable": release + ["--chunk-delay", "0.02",
                                  "--package", str(windows_program_package(h.work))],
        "close": release + ["--chunk-delay", "1"],
        "resumed": release + ["--chunk-delay", "0.02", "--cut-at", "40,80"],
        "large": release + ["--chunk-delay", "0.0005",
                            "--package", str(large_package(h.work, h.work / "large-runs.log"))],
    }[args.case]
    server = h.start_server(pages=page.pages, extra_args=server_options)
    temp = h.work / "tmp"
    temp.mkdir()
    client = h.start_client(args=CLIENT_ARGS, env={"TMPDIR": str(temp)})
    window = h.wait_for_window(client)
    page.ready()

    def details():
        return [e["detail"] for e in page.events()]

    def press_until_error(runs_before):
        """Presses «Обновить сейчас» and waits for the run's error event."""
        page.do(go=INSTALL)
        wait_until(lambda: sum(d["stage"] == "error" for d in details()) > runs_before,
                   what="the error event")
        return details()

    def installer_runs():
        return lines_of(h.server_state / "installer-runs.log")

    def no_newer_release():
        first = press_until_error(0)
        assert first == [START, NO_UPDATE_ERROR], first
        assert [e["keys"] for e in page.events()] == [["progress", "stage"],
                                                      ["message", "stage"]], page.events()
        again = press_until_error(1)
        assert again == [START, NO_UPDATE_ERROR] * 2, again
        page.doc()
        assert details() == again, details()

    def refused_signature(reason, key_options):
        def check():
            global server
            server = h.restart_server(server, pages=page.pages,
                                      extra_args=["--release-version", "0.2.2", *key_options()])
            for run in range(2):
                events = press_until_error(run)
                this_run = events[events.index(START, 0 if run == 0 else 1):]
                assert this_run[-1] == error_event(reason), this_run[-1]
                check_progress(this_run[:-1])
            page.doc()
            assert installer_runs() == [], installer_runs()
            # Refused bytes never reach the hand-off: no installer folder either.
            assert list(temp.iterdir()) == [], list(temp.iterdir())
            assert client.running()
        return check

    def installs_and_ends():
        page.do(go=INSTALL)
        status = client.wait(timeout=90)
        assert status == 0, (status, client.stderr())
        runs = wait_until(installer_runs, what="the installer's record")
        assert len(runs) == 1, runs
        assert json.loads(runs[0])["args"] == INSTALLER_ARGS, runs
        check_progress(details())
        folders = [p.name for p in temp.iterdir()]
        assert len(folders) == 1 and re.fullmatch(
            r"Brenvelt Касса-0\.2\.2-updater-[A-Za-z0-9]{6}", folders[0]), folders
        assert (temp / folders[0] / "setup.exe").is_file()

    def unstartable_installer_reported_and_retried():
        for run in range(2):
            events = press_until_error(run)
            this_run = events[events.index(START, 0 if run == 0 else 1):]
            assert this_run[-1] == error_event(CANNOT_START), this_run[-1]
            check_progress(this_run[:-1])
            # The unpacked release goes with the failed start.
            assert list(temp.iterdir()) == [], list(temp.iterdir())
        # Nothing else arrives, and the page still talks to the client.
        page.doc()
        assert details().count(START) == 2 and details()[-1] == error_event(CANNOT_START), \
            details()
        assert client.running()
        assert h.windows(pid=client.pid), "the window is gone"

    def close_during_the_download():
        close_during_download(h, window, client, lambda: page.do(go=INSTALL), details,
                              installer_runs)

    def resumed_after_two_cuts():
        installs_and_ends()
        assert details().count(START) == 1, details()
        # The first request asks for the whole package, the next two for the rest of it.
        ranges = lines_of(h.server_state / "package-requests.log")
        assert len(ranges) == 3 and ranges[0] == "-", ranges
        assert all(re.fullmatch(r"bytes=[1-9]\d*-", r) for r in ranges[1:]), ranges

    def large_package_few_events():
        page.do(go=INSTALL)
        status = client.wait(timeout=150)
        assert status == 0, (status, client.stderr())
        events = details()
        print(f"events seen by the page for a {LARGE_FILLER >> 20} MiB package: {len(events)}",
              flush=True)
        check_progress(events)
        assert len(events) <= 22, len(events)
        runs = wait_until(lambda: lines_of(h.work / "large-runs.log"),
                          what="the installer's record")
        assert [json.loads(r) for r in runs] == [INSTALLER_ARGS], \
            runs

    checks = {
        "failures": [
            ("no newer release: one error event each press, with the no-update text",
             no_newer_release),
            ("a package signed with another key is refused after \"installing\"; again on the "
             "next press", refused_signature(OTHER_KEY, lambda: [])),
            ("a signature that names the client's key but does not verify is refused",
             refused_signature(BAD_SIGNATURE,
                               lambda: ["--signing-key", str(forged_key(h.work, key))])),
        ],
        "install": [("a signed newer release is installed and the client ends with 0",
                     installs_and_ends)],
        "unstartable": [("an installer that cannot start: \"installing\", then the error; the "
                         "next press runs again and the client goes on",
                         unstartable_installer_reported_and_retried)],
        "close": [("closing the window during the download ends the client at once",
                   close_during_the_download)],
        "large": [("a 64 MiB package in small pieces gives the page at most 22 events",
                   large_package_few_events)],
        "resumed": [("a package whose connection drops at 40 and 80 %: one run, one package, "
                     "verified, one \"installing\"", resumed_after_two_cuts)],
    }[args.case]
    run_checks(checks)
