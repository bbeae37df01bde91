#!/usr/bin/env python3
"""The Windows program itself under wine, on a real X server (Xvfb).

Wine has no WebView2 runtime, so the program shipped in the Windows folder, with the real
WebView2 loader beside it, must show the missing-runtime task dialog, and end as a failed setup
once the dialog is closed. Wine 8's task dialog ignores Escape (Windows closes a dialog that
allows cancellation with it), so the test presses the dialog's OK button instead. A program
folder without the loader must fail to start with the start-failure line and show nothing.
"""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "e2e"))

from harness import start_xvfb  # noqa: E402

TITLE = "Error"
CONTENT = [
    "Could not find the WebView2 Runtime.",
    "",
    "Make sure it is installed or download it from "
    '<a href="https://developer.microsoft.com/microsoft-edge/webview2/">'
    "https://developer.microsoft.com/microsoft-edge/webview2/</a>",
    "",
    "You may have it installed on another user account, but it is not available for this one.",
]
LINK = "https://developer.microsoft.com/microsoft-edge/webview2/"
SETUP_FAILURE = "Failed to setup app: the WebView2 runtime is not installed"
START_FAILURE = "Brenvelt Касса: не удалось открыть окно: the WebView2 loader "
SS_TYPEMASK, SS_ICON = 0x1F, 0x3

failures = []


def check(condition, what):
    print(("ok    " if condition else "FAIL  ") + what)
    if not condition:
        failures.append(what)


def start_display():
    return start_xvfb(lambda command, **options: subprocess.Popen(
        command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True,
        **options), screen=(1600, 900))


class Wine:
    def __init__(self, prefix, display):
        self.prefix = Path(prefix).resolve()
        self.env = dict(os.environ, WINEPREFIX=str(self.prefix), DISPLAY=display,
                        WINEDEBUG=os.environ.get("WINEDEBUG", "-all"),
                        WINEDLLOVERRIDES=os.environ.get("WINEDLLOVERRIDES", "mscoree,mshtml="))
        self.wine = shutil.which("wine64") or "/usr/lib/wine/wine64"
        if not os.access(self.wine, os.X_OK):
            self.wine = shutil.which("wine")
        self.wineserver = shutil.which("wineserver") or "/usr/lib/wine/wineserver"

    def opened(self):
        """The addresses wine's browser launcher has handed on, in order."""
        if not self.record.exists():
            return []
        return self.record.read_text(encoding="utf-8").split()

    def prepare(self, scratch):
        # Web addresses that a program opens go to a recorder instead of a browser.
        self.record = Path(scratch) / "opened.txt"
        browser = Path(scratch) / "browser"
        browser.write_text(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{self.record}"\n')
        browser.chmod(0o755)
        # A prefix of its own: wine's desktop process keeps the display of the program that
        # started it, and the unit tests run theirs without one.
        ready = self.prefix / ".brenvelt-ready"
        if not ready.exists():
            self.prefix.mkdir(parents=True, exist_ok=True)
            subprocess.run([self.wine, "wineboot", "-i"], env=self.env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=600)
            subprocess.run([self.wineserver, "-w"], env=self.env, timeout=600)
            ready.touch()
        subprocess.run([self.wine, "reg", "add", r"HKCU\Software\Wine\WineBrowser", "/v",
                        "Browsers", "/t", "REG_SZ", "/d", str(browser), "/f"], env=self.env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)

    # Output goes to files, never pipes: wine's own long-lived processes (wineserver, the
    # desktop) inherit the streams of the program that starts them and would keep a pipe open.
    def start(self, program, *args):
        out = tempfile.TemporaryFile()
        err = tempfile.TemporaryFile()
        process = subprocess.Popen([self.wine, str(program), *args], env=self.env, stdout=out,
                                   stderr=err, stdin=subprocess.DEVNULL, start_new_session=True)
        process.files = (out, err)
        return process

    def run(self, program, *args, timeout):
        process = self.start(program, *args)
        status, out, err = finish(process, timeout)
        return subprocess.CompletedProcess(process.args, status, out, err)


def lines(data):
    return data.decode("utf-8", errors="replace").replace("\r", "").splitlines()


def finish(process, timeout):
    """Waits for the program's end; its status (None when it had to be killed), standard output
    and standard error as bytes."""
    try:
        status = process.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()
        status = None
    out, err = process.files
    out.seek(0)
    err.seek(0)
    return status, out.read(), err.read()


def x_window_named(display, title):
    done = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"],
                          env=dict(os.environ, DISPLAY=display), capture_output=True, text=True)
    return done.stdout.split()


def click_link(wine, display, area):
    """Clicks down the left part of the dialog's text until a click reaches the link, which
    hands its address to the handler wine has for web addresses; clicks on plain text do
    nothing."""
    left, top, right, bottom = (int(v) for v in area.split(","))
    x_env = dict(os.environ, DISPLAY=display)
    points = [(x, y) for y in range(top + 2, bottom, 3)
              for x in range(left + 10, min(left + 200, right), 60)]
    for x, y in points:
        subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], env=x_env,
                       capture_output=True, timeout=30)
        deadline = time.monotonic() + 0.5
        while time.monotonic() < deadline and not wine.opened():
            time.sleep(0.1)
        if wine.opened():
            break
    deadline = time.monotonic() + 15  # the handler may start late under load
    while time.monotonic() < deadline and not wine.opened():
        time.sleep(0.2)
    opened = wine.opened()
    check(opened and all(address == LINK for address in opened),
          "the link opened with the system's handler for web addresses: " + repr(opened))
    check(len(x_window_named(display, TITLE)) == 1, "the dialog stays open after the link")


def missing_runtime(wine, folder, reader, display):
    print("== no WebView2 runtime: the program in its folder, with the real loader")
    program = wine.start(folder / "brenvelt-kassa.exe")
    read = wine.run(reader, TITLE, "120000", timeout=240)
    shown = lines(read.stdout)
    check(read.returncode == 0, "a window titled \"Error\" appeared: " +
          " | ".join(lines(read.stderr)))
    check(len(x_window_named(display, TITLE)) == 1,
          "the X server shows one window named \"Error\"")
    check(any(line == f"title\t{TITLE}" for line in shown), "its title is exactly \"Error\"")
    children = [line.split("\t", 5)[1:] for line in shown if line.startswith("child\t")]
    texts = [child[4] for child in children if len(child) == 5]
    content = "\\n".join(CONTENT)
    check(content in texts,
          "the content is the three paragraphs with the link, exactly; the dialog shows: " +
          repr(texts))
    check(sum(1 for child in children
              if child[0].lower() == "button" and child[4] not in ("", "OK")) == 0 and
          any(child[0].lower() == "button" and child[4] == "OK" for child in children),
          "OK is its only button")
    check(any(child[0].lower() == "static" and int(child[1], 16) & SS_TYPEMASK == SS_ICON and
              child[2] == "1" for child in children), "it shows an icon")
    links = [child for child in children if child[4] == content]
    if links:
        click_link(wine, display, links[0][3])
    press = wine.run(reader, TITLE, "10000", "OK", timeout=120)
    check(press.returncode == 0 and "pressed\tOK" in lines(press.stdout), "OK was pressed")
    status, _, err = finish(program, 120)
    err = lines(err)
    check(status is not None and status != 0, f"after OK the program ended, status {status}")
    check(SETUP_FAILURE in err, "standard error has the setup-failure line: " + repr(err))
    check(not x_window_named(display, TITLE), "no dialog is left on the X server")


def missing_loader(wine, folder, display):
    print("== the program without WebView2Loader.dll beside it")
    with tempfile.TemporaryDirectory() as alone:
        shutil.copy(folder / "brenvelt-kassa.exe", alone)
        done = wine.run(Path(alone) / "brenvelt-kassa.exe", timeout=180)
        err = lines(done.stderr)
        check(done.returncode == 1, f"the start failed, status {done.returncode}")
        check(any(line.startswith(START_FAILURE) and "WebView2Loader.dll" in line
                  for line in err), "standard error has the start-failure line: " + repr(err))
        check(not x_window_named(display, TITLE), "no dialog was shown")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--folder", required=True, type=Path)
    parser.add_argument("--reader", required=True)
    parser.add_argument("--prefix", required=True)
    options = parser.parse_args()
    options.folder = options.folder.resolve()
    options.reader = str(Path(options.reader).resolve())

    xvfb, display = start_display()
    try:
        scratch = tempfile.TemporaryDirectory()
        wine = Wine(options.prefix, display)
        wine.prepare(scratch.name)
        started = time.monotonic()
        missing_runtime(wine, options.folder, options.reader, display)
        missing_loader(wine, options.folder, display)
        print(f"({time.monotonic() - started:.1f} s under wine)")
    finally:
        os.killpg(xvfb.pid, signal.SIGTERM)
        xvfb.wait()
    if failures:
        print(f"{len(failures)} check(s) failed", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
