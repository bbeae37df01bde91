#!/usr/bin/env python3
"""The Windows program's whole update run under wine, with the test engine raising the install
command: check and download over libcurl and Schannel against the demo server on loopback (the
test CA trusted through the namespace's bundle), the minisign signature, and the release's
setup.exe (a recording program) started with "/P /UPDATE /R /ARGS" and the program's own
arguments. The page events are the ExecuteScript texts the engine received.

    --case install   a signed newer release: the program ends with 0 after starting setup.exe
    --case failures  a package whose signature names the program's key but does not verify:
                     "installing", then the error; the program runs on, and the next press,
                     with a good package, installs
    --case close     closing the window during a slow download ends the program at once
    --case large     a 64 MiB package: still at most 22 page events, in order, then setup.exe
"""

import argparse
import base64
import hashlib
import json
import os
import pathlib
import subprocess
import time
import zipfile

from wine_harness import SITE_DOMAIN, WineHarness, wait_until
from harness import run_checks

INSTALL = f"https://{SITE_DOMAIN}/download/?install"
START = {"progress": None, "stage": "downloading"}
BAD_SIGNATURE = "The signature verification failed"
# Arguments the installer must get back exactly: a space, a leading slash, an empty one, quotes,
# and a trailing backslash.
CLIENT_ARGS = ["--mode=full screen", "/kiosk", "", 'say "hi"', "C:\\Program Files\\Brenvelt\\"]
SCRIPT_START = 'window.dispatchEvent(new CustomEvent("brenvelt-update", { detail: '
SCRIPT_END = " }))"
LARGE = 64 * 1024 * 1024


def error_event(reason):
    return {"message": f"Не удалось обновить ({reason}). Проверьте интернет и нажмите «Обновить "
                       f"сейчас» ещё раз; не выйдет — скачайте программу заново на "
                       f"{SITE_DOMAIN}/download",
            "stage": "error"}


def is_number(value):
    return isinstance(value, (int, float)) and not isinstance(value, bool)


def check_progress(details):
    """A run up to "installing": the start event, progress in steps of at least five points to
    1.0, then "installing"; at most 22 events."""
    assert details and details[0] == START, details[:1]
    assert details[-1] == {"stage": "installing"}, details[-1:]
    progress = details[1:-1]
    assert all(d.get("stage") == "downloading" and is_number(d.get("progress"))
               for d in progress), details
    percents = [round(d["progress"] * 100) for d in progress]
    steps = [b - a for a, b in zip([0] + percents, percents)]
    assert all(s >= 5 for s in steps[:-1]) and percents and percents[-1] == 100, percents
    assert len(details) <= 22, len(details)


def forged_key(work, real_key):
    """A minisign secret key with the id of `real_key` but a new Ed25519 key: its signatures
    name the program's key and do not verify against it."""
    fresh = work / "forged.key"
    subprocess.run(["minisign", "-G", "-W", "-f", "-p", str(work / "forged.pub"), "-s",
                    str(fresh)], check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    public = base64.b64decode(real_key.with_suffix(".pub").read_text().splitlines()[1])
    lines = fresh.read_text().splitlines()
    secret = bytearray(base64.b64decode(lines[1]))
    assert len(secret) == 158 and secret[2:4] == b"\0\0", "not an unencrypted minisign key"
    secret[54:62] = public[2:10]
    secret[126:158] = hashlib.blake2b(bytes(secret[0:2] + secret[54:126]), digest_size=32).digest()
    lines[1] = base64.b64encode(bytes(secret)).decode()
    fresh.write_text("\n".join(lines) + "\n")
    return fresh


h = WineHarness.from_command_line()
options = argparse.ArgumentParser()
options.add_argument("--case", required=True, choices=["install", "failures", "close", "large"])
options.add_argument("--signing-key", required=True, type=pathlib.Path)
options.add_argument("--setup", required=True, type=pathlib.Path,
                     help="the recording setup.exe")
args = options.parse_args()
key = args.signing_key.resolve()

with h:
    h.start_display()
    package = h.work / "Brenvelt-Kassa_0.2.2_x64-setup.nsis.zip"
    if args.case == "large":
        # A setup.exe with 64 MiB of data that does not compress behind its image, as an
        # installer carries its payload.
        setup = h.work / "setup.exe"
        setup.write_bytes(args.setup.read_bytes() + os.urandom(LARGE))
        with zipfile.ZipFile(package, "w", zipfile.ZIP_STORED) as z:
            z.write(setup, "setup.exe")
    else:
        with zipfile.ZipFile(package, "w", zipfile.ZIP_DEFLATED) as z:
            z.write(args.setup, "setup.exe")
    release = ["--release-version", "0.2.2", "--package", str(package)]
    server_options = {
        "install": release + ["--signing-key", str(key), "--chunk-delay", "0.005"],
        "failures": release + ["--signing-key", str(forged_key(h.work, key))],
        "close": release + ["--signing-key", str(key), "--chunk-delay", "1"],
        "large": release + ["--signing-key", str(key)],
    }[args.case]
    server = h.start_server(extra_args=server_options)
    installer_log = h.work / "installer-runs.log"
    client = h.start_client(args=CLIENT_ARGS,
                            env={"BRENVELT_TEST_INSTALLER_LOG": str(installer_log).replace(
                                "/", "\\").join(("Z:", ""))})
    window = h.wait_for_window(client)
    h.engine.wait_for(lambda r: r.get("call") == "navigate", what="the first Navigate")

    def scripts():
        return [r["script"] for r in h.engine.calls("execute-script")]

    def details():
        """The page events, each checked to be exactly the dispatch of its compact detail."""
        result = []
        for script in scripts():
            assert script.startswith(SCRIPT_START) and script.endswith(SCRIPT_END), script
            text = script[len(SCRIPT_START):-len(SCRIPT_END)]
            detail = json.loads(text)
            assert json.dumps(detail, ensure_ascii=False, separators=(",", ":"),
                              sort_keys=True) == text, text
            result.append(detail)
        return result

    def installer_runs():
        try:
            return [json.loads(line) for line in installer_log.read_text("utf-8").splitlines()]
        except FileNotFoundError:
            return []

    def press():
        event = h.engine.navigate(INSTALL)
        assert event["cancelled"], event
        assert h.opened_urls() == [], h.opened_urls()

    def installs_and_ends():
        press()
        status = client.wait(timeout=120)
        assert status == 0, (status, client.stderr())
        runs = wait_until(installer_runs, what="the installer's record")
        assert len(runs) == 1, runs
        assert runs[0]["args"] == ["/P", "/UPDATE", "/R", "/ARGS", *CLIENT_ARGS], runs
        check_progress(details())
        # The web view was closed after the page's last event, before the installer took over
        # the profile folder, and nothing used it after.
        calls = [r.get("call") for r in h.engine.records() if "call" in r or "refused" in r]
        assert "close" in calls and calls[-1] == "close", calls[-5:]
        print(f"page events of the run: {len(details())}", flush=True)

    def refused_then_installs():
        global server
        press()
        wait_until(lambda: any(d["stage"] == "error" for d in details()), timeout=120,
                   what="the error event")
        events = details()
        check_progress(events[:-1])
        assert events[-1] == error_event(BAD_SIGNATURE), events[-1]
        time.sleep(1)
        assert client.running() and installer_runs() == [], installer_runs()
        assert h.windows() == [window], h.windows()
        # A signed setup.exe that Windows cannot start: the web view, closed for the installer,
        # starts again at the start page, and the program runs on.
        broken = h.work / "broken.zip"
        with zipfile.ZipFile(broken, "w") as z:
            z.writestr("setup.exe", b"MZ" + bytes(64))
        server = h.restart_server(server, extra_args=["--release-version", "0.2.2", "--package",
                                                      str(broken), "--signing-key", str(key)])
        press()
        wait_until(lambda: len(h.engine.calls("navigate")) == 2, timeout=120,
                   what="the web view to start again at the start page")
        calls = [r["call"] for r in h.engine.records() if "call" in r]
        assert calls.count("create-controller") == 2, calls
        assert calls.index("close") < len(calls) - 1 - calls[::-1].index("create-controller"), \
            calls
        assert client.running() and installer_runs() == [], installer_runs()
        server = h.restart_server(server, extra_args=release + ["--signing-key", str(key)])
        before = len(details())
        press()
        status = client.wait(timeout=120)
        assert status == 0, (status, client.stderr())
        check_progress(details()[before:])
        runs = wait_until(installer_runs, what="the installer's record")
        assert [r["args"] for r in runs] == [["/P", "/UPDATE", "/R", "/ARGS", *CLIENT_ARGS]], runs

    def close_during_download():
        press()
        wait_until(lambda: any(is_number(d.get("progress")) for d in details()), timeout=120,
                   what="the first progress event")
        # A second press while the run goes on starts nothing.
        press()
        seen = len(details())
        wait_until(lambda: len(details()) > seen, what="the download to go on")
        assert details().count(START) == 1, details()
        closed = time.monotonic()
        h.close_window(window)
        # The download has far more than 15 s to go.
        status = client.wait(timeout=15)
        print(f"the program ended {time.monotonic() - closed:.2f} s after the close request",
              flush=True)
        assert status == 0, (status, client.stderr())
        events = details()
        assert all(d["stage"] == "downloading" for d in events), events
        assert events[-1]["progress"] < 0.5, events
        time.sleep(1)
        assert installer_runs() == [], installer_runs()
        assert not h.windows(), h.windows()

    run_checks({
        "install": [("a signed newer release: setup.exe gets the arguments, status 0",
                     installs_and_ends)],
        "failures": [("a forged signature: \"installing\", the error, the program runs on, and "
                      "the next press installs", refused_then_installs)],
        "close": [("closing the window during the download ends the program at once",
                   close_during_download)],
        "large": [("a 64 MiB package: at most 22 page events, in order, then setup.exe",
                   installs_and_ends)],
    }[args.case])
