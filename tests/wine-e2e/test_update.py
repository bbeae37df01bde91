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
import json
import os
import pathlib
import time
import zipfile

from wine_harness import WineHarness, wait_until
from harness import run_checks
from scenarios import (BAD_SIGNATURE, CLIENT_ARGS, INSTALL, INSTALLER_ARGS, check_progress,
                       close_during_download, error_event, forged_key)

SCRIPT_START = 'window.dispatchEvent(new CustomEvent("brenvelt-update", { detail: '
SCRIPT_END = " }))"
LARGE = 64 * 1024 * 1024


def check_run(details):
    """A run up to "installing", in at most 22 page events however large the package."""
    check_progress(details)
    assert len(details) <= 22, len(details)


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
        assert runs[0]["args"] == INSTALLER_ARGS, runs
        check_run(details())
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
        check_run(events[:-1])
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
        check_run(details()[before:])
        runs = wait_until(installer_runs, what="the installer's record")
        assert [r["args"] for r in runs] == [INSTALLER_ARGS], runs

    def close_during_the_download():
        close_during_download(h, window, client, press, details, installer_runs)

    run_checks({
        "install": [("a signed newer release: setup.exe gets the arguments, status 0",
                     installs_and_ends)],
        "failures": [("a forged signature: \"installing\", the error, the program runs on, and "
                      "the next press installs", refused_then_installs)],
        "close": [("closing the window during the download ends the program at once",
                   close_during_the_download)],
        "large": [("a 64 MiB package: at most 22 page events, in order, then setup.exe",
                   installs_and_ends)],
    }[args.case])
