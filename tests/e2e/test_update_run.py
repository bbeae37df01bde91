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
import base64
import hashlib
import json
import os
import pathlib
import re
import shlex
import subprocess
import time
import zipfile

from harness import SITE_DOMAIN, Harness, PageDriver, run_checks, wait_until

INSTALL = f"https://{SITE_DOMAIN}/download/?install"
START = {"progress": None, "stage": "downloading"}
# The whole message for the commonest case, written out once in full.
NO_UPDATE_ERROR = {
    "message": "Не удалось обновить (Новой версии на сервере нет — перезапустите программу). "
               "Проверьте интернет и нажмите «Обновить сейчас» ещё раз; не выйдет — скачайте "
               "программу заново на brenvelt.test/download",
    "stage": "error"}
OTHER_KEY = "The signature was created with a different key than the one provided"
BAD_SIGNATURE = "The signature verification failed"
# Arguments that the installer must get back exactly: a space, a leading slash, an empty one,
# quotes, and a trailing backslash inside quotes.
CLIENT_ARGS = ["--mode=full screen", "/kiosk", "", 'say "hi"', "C:\\Program Files\\Brenvelt\\"]
LARGE_FILLER = 64 * 1024 * 1024
# What the launch reports for a program of another system (ENOEXEC, Windows' bad format).
CANNOT_START = "Exec format error (os error 11)"


def failure(reason):
    return (f"Не удалось обновить ({reason}). Проверьте интернет и нажмите «Обновить сейчас» ещё "
            f"раз; не выйдет — скачайте программу заново на {SITE_DOMAIN}/download")


def error_event(reason):
    return {"message": failure(reason), "stage": "error"}


def is_number(value):
    # The page's report writes 1.0 as 1.
    return isinstance(value, (int, float)) and not isinstance(value, bool)


def check_progress(details):
    """The events of a run up to its end: the start event, progress steps of at least five
    points (the last step, to 1.0, may be shorter), then "installing". The shell hands the page
    everything sent before the installer starts, so the order is complete even then."""
    assert details and details[0] == START, details[:1]
    rest = details[1:]
    installing = bool(rest) and rest[-1] == {"stage": "installing"}
    progress = rest[:-1] if installing else rest
    assert all(d.get("stage") == "downloading" and is_number(d.get("progress"))
               for d in progress), details
    values = [d["progress"] for d in progress]
    percents = [round(v * 100) for v in values]
    assert all(abs(v - p / 100) < 1e-12 for v, p in zip(values, percents)), values
    steps = [b - a for a, b in zip([0] + percents, percents)]
    assert all(s >= 5 for s in steps[:-1]), percents
    assert not steps or steps[-1] >= 5 or percents[-1] == 100, percents
    assert installing and percents and percents[-1] == 100, details


def forged_key(work, real_key):
    """A minisign secret key whose key id is that of `real_key` but whose Ed25519 key is new:
    its signatures name the client's key and do not verify against it."""
    fresh = work / "forged.key"
    subprocess.run(["minisign", "-G", "-W", "-f", "-p", str(work / "forged.pub"), "-s",
                    str(fresh)], check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    public = base64.b64decode(real_key.with_suffix(".pub").read_text().splitlines()[1])
    key_id = public[2:10]
    lines = fresh.read_text().splitlines()
    secret = bytearray(base64.b64decode(lines[1]))
    # algorithm 2, kdf 2, checksum algorithm 2, salt 32, limits 16; then id 8, key 64, check 32.
    assert len(secret) == 158 and secret[2:4] == b"\0\0", "not an unencrypted minisign key"
    secret[54:62] = key_id
    secret[126:158] = hashlib.blake2b(bytes(secret[0:2] + secret[54:126]), digest_size=32).digest()
    lines[1] = base64.b64encode(bytes(secret)).decode()
    fresh.write_text("\n".join(lines) + "\n")
    return fresh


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
        assert json.loads(runs[0])["args"] == ["/P", "/UPDATE", "/R", "/ARGS", *CLIENT_ARGS], runs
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

    def close_during_download():
        page.do(go=INSTALL)
        wait_until(lambda: any(is_number(d.get("progress")) for d in details()),
                   what="the first progress event")
        # A second press while the run goes on starts nothing.
        page.do(go=INSTALL)
        seen = len(details())
        wait_until(lambda: len(details()) > seen, what="the download to go on")
        assert details().count(START) == 1, details()
        closed = time.monotonic()
        h.close_window(window)
        # The download has at least 20 s to go.
        status = client.wait(timeout=15)
        print(f"the client ended {time.monotonic() - closed:.2f} s after the close request",
              flush=True)
        assert status == 0, (status, client.stderr())
        events = details()
        assert all(d["stage"] == "downloading" for d in events), events
        assert events[-1]["progress"] < 0.5, events
        assert installer_runs() == [], installer_runs()
        assert not h.windows(), h.windows()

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
        assert [json.loads(r) for r in runs] == [["/P", "/UPDATE", "/R", "/ARGS", *CLIENT_ARGS]], \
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
                   close_during_download)],
        "large": [("a 64 MiB package in small pieces gives the page at most 22 events",
                   large_package_few_events)],
        "resumed": [("a package whose connection drops at 40 and 80 %: one run, one package, "
                     "verified, one \"installing\"", resumed_after_two_cuts)],
    }[args.case]
    run_checks(checks)
