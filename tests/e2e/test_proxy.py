#!/usr/bin/env python3
"""The update run behind a proxy on Linux: the proxy setting a desktop session hands its programs
(https_proxy and no_proxy in the environment), read through libproxy as the web view's network
stack reads it, points at a CONNECT proxy on loopback that writes down what passes. The cashier
page's host is in the exceptions, so the page itself loads directly in every case.

    --case through  the manifest and the package go through the proxy; the update installs
    --case bypass   the site is in the exceptions too: nothing of the updater passes the proxy
    --case dead     the proxy does not answer: the error event with the HTTP client's text; the
                    proxy comes up, and the next press installs through it
"""

import argparse
import json
import pathlib

from harness import APP_HOST, SITE_DOMAIN, Harness, PageDriver, run_checks, wait_until
from connect_proxy import RecordingProxy
import scenarios
from scenarios import UPDATER


h = Harness.from_command_line()
options = argparse.ArgumentParser()
options.add_argument("--case", required=True, choices=scenarios.PROXY_CASES)
options.add_argument("--signing-key", required=True, type=pathlib.Path)
args = options.parse_args()

with h:
    h.start_display()
    page = PageDriver(h)
    h.start_server(pages=page.pages, extra_args=["--release-version", "0.2.2", "--signing-key",
                                                  str(args.signing_key.resolve())])
    proxy = RecordingProxy(h.address)
    if args.case != "dead":
        proxy.start()
    exceptions = APP_HOST + ("," + SITE_DOMAIN if args.case == "bypass" else "")
    temp = h.work / "tmp"
    temp.mkdir()
    client = h.start_client(env={"TMPDIR": str(temp), "https_proxy": proxy.url,
                                 "no_proxy": exceptions})
    h.wait_for_window(client)
    page.ready()

    def details():
        return [e["detail"] for e in page.events()]

    def installs():
        status = client.wait(timeout=90)
        assert status == 0, (status, client.stderr())
        runs = wait_until(lambda: (h.server_state / "installer-runs.log").exists() and
                          (h.server_state / "installer-runs.log").read_text().splitlines(),
                          what="the installer's record")
        assert len(runs) == 1 and json.loads(runs[0])["args"][:2] == ["/P", "/UPDATE"], runs

    def press():
        page.do(go=scenarios.INSTALL)

    def wait_for_error(message):
        wait_until(lambda: any(d["stage"] == "error" for d in details()), what="the error event")
        assert details()[-1] == {"message": message, "stage": "error"}, details()

    try:
        # The web view's own traffic follows the session's proxy too: only the updater's counts.
        run_checks(scenarios.proxy_checks(args.case, proxy, "session's", press, installs,
                                          wait_for_error, bypass_prefix=UPDATER))
    finally:
        proxy.stop()
