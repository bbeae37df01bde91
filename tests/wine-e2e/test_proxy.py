#!/usr/bin/env python3
"""The Windows program's update run behind a proxy, under wine: the current user's proxy
setting in the prefix's registry (the connection settings under HKCU\\...\\Internet Settings\\
Connections, which WinHTTP reads; the plain ProxyEnable/ProxyServer/ProxyOverride values beside
them, as Windows keeps them) points at a CONNECT proxy on loopback that writes down what passes.

    --case through  the manifest and the package go through the proxy; the update installs
    --case bypass   the site is in the proxy's exceptions: nothing passes the proxy, it installs
    --case dead     the proxy does not answer: the error event with the HTTP client's text; the
                    proxy comes up, and the next press installs through it
"""

import argparse
import pathlib
import struct
import subprocess
import zipfile

from wine_harness import SITE_DOMAIN, WineHarness, wait_until
from harness import run_checks
from connect_proxy import RecordingProxy
import scenarios

SETTINGS = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings"


def connection_settings(server, exceptions):
    """DefaultConnectionSettings: version, counter, flags (direct or the proxy), then the server
    list, the exceptions and the script address as counted strings."""
    def counted(text):
        data = text.encode("ascii")
        return struct.pack("<I", len(data)) + data
    return (struct.pack("<III", 0x46, 1, 0x3) + counted(server) + counted(exceptions) +
            counted("") + bytes(32))


h = WineHarness.from_command_line()
options = argparse.ArgumentParser()
options.add_argument("--case", required=True, choices=scenarios.PROXY_CASES)
options.add_argument("--signing-key", required=True, type=pathlib.Path)
options.add_argument("--setup", required=True, type=pathlib.Path)
args = options.parse_args()

with h:
    h.start_display()
    package = h.work / "Brenvelt-Kassa_0.2.2_x64-setup.nsis.zip"
    with zipfile.ZipFile(package, "w", zipfile.ZIP_DEFLATED) as z:
        z.write(args.setup, "setup.exe")
    h.start_server(extra_args=["--release-version", "0.2.2", "--package", str(package),
                               "--signing-key", str(args.signing_key.resolve())])
    proxy = RecordingProxy(h.address)
    if args.case != "dead":
        proxy.start()
    exceptions = "<local>;" + (SITE_DOMAIN if args.case == "bypass" else "help.brenvelt.test")
    server = f"{h.address}:{proxy.port}"
    for command in (
            ["reg", "add", SETTINGS + r"\Connections", "/v", "DefaultConnectionSettings", "/t",
             "REG_BINARY", "/d", connection_settings(server, exceptions).hex(), "/f"],
            ["reg", "add", SETTINGS, "/v", "ProxyEnable", "/t", "REG_DWORD", "/d", "1", "/f"],
            ["reg", "add", SETTINGS, "/v", "ProxyServer", "/d", server, "/f"],
            ["reg", "add", SETTINGS, "/v", "ProxyOverride", "/d", exceptions, "/f"]):
        subprocess.run([h.wine, *command], env=h.wine_env(DISPLAY=h.display), check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)

    installer_log = h.work / "installer-runs.log"
    client = h.start_client(env={"BRENVELT_TEST_INSTALLER_LOG": str(installer_log).replace(
        "/", "\\").join(("Z:", ""))})
    h.wait_for_window(client)
    h.engine.wait_for(lambda r: r.get("call") == "navigate", what="the first Navigate")

    def stages():
        return [r["script"] for r in h.engine.calls("execute-script")]

    def press():
        event = h.engine.navigate(scenarios.INSTALL)
        assert event["cancelled"], event

    def installs():
        status = client.wait(timeout=120)
        assert status == 0, (status, client.stderr())
        runs = wait_until(lambda: installer_log.exists() and installer_log.read_text("utf-8"),
                          what="the installer's record")
        assert len(runs.splitlines()) == 1, runs

    def wait_for_error(message):
        wait_until(lambda: any('"stage":"error"' in s for s in stages()), timeout=120,
                   what="the error event")
        assert message in stages()[-1], stages()[-1]

    try:
        # The test engine loads nothing itself: nothing at all may pass the proxy.
        run_checks(scenarios.proxy_checks(args.case, proxy, "user's", press, installs,
                                          wait_for_error, bypass_prefix=""))
    finally:
        proxy.stop()
