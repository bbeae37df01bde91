"""End-to-end harness for the Windows program under wine, built on tests/e2e/harness.py: the
same trust namespace, Xvfb with openbox and demo server, and the shipped program folder run by
wine with the test engine (tests/wine-e2e/test_engine.cpp) in place of WebView2's loader.

    h = WineHarness.from_command_line()
    with h:
        h.start_display()
        client = h.start_client()
        window = h.wait_for_window(client)
        h.engine.wait_for(lambda r: r.get("call") == "navigate")
        h.engine.raise_navigation("https://outside.test/")
"""

import argparse
import json
import os
import pathlib
import shutil
import subprocess
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "e2e"))

from harness import (APP_HOST, SITE_DOMAIN, TEST_HOSTS, TIMEOUT, WITH_TEST_TRUST,  # noqa: E402
                     Client, Harness, HarnessError, wait_until)

__all__ = ["APP_HOST", "SITE_DOMAIN", "HarnessError", "WineHarness", "wait_until"]

# The schemes the prefix hands to the recording opener: the web's, and those the program must
# never hand on.
OPENER_SCHEMES = ["http", "https", "mailto", "tel"]
WEBVIEW2_RUNTIME_KEY = ("HKCU\\Software\\Microsoft\\EdgeUpdate\\Clients\\"
                        "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}")


def prepare_prefix(wine_run, prefix, opener):
    """Makes the prefix the tests copy: wine's own set-up, and the schemes of OPENER_SCHEMES
    opened by the recording opener, which lives in the prefix as C:\\record-open.exe."""
    env = dict(os.environ, WINEPREFIX=str(prefix), WINEDEBUG="-all",
               WINEDLLOVERRIDES="mscoree,mshtml=")
    env.pop("DISPLAY", None)
    subprocess.run([wine_run, opener], env=env, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=600)
    shutil.copy(opener, pathlib.Path(prefix) / "drive_c" / "record-open.exe")
    wine = shutil.which("wine64") or "/usr/lib/wine/wine64"
    for scheme in OPENER_SCHEMES:
        key = f"HKEY_CLASSES_ROOT\\{scheme}"
        for command in (["reg", "add", key, "/v", "URL Protocol", "/d", "", "/f"],
                        ["reg", "add", key + "\\shell\\open\\command", "/ve", "/d",
                         '"C:\\record-open.exe" "%1"', "/f"]):
            subprocess.run([wine, *command], env=env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=120, check=True)
    # The test engine stands in for WebView2's runtime, so the prefix is a PC that has it, as
    # Microsoft's updater records it: the setup programs of the tests install no runtime.
    subprocess.run([wine, "reg", "add", WEBVIEW2_RUNTIME_KEY, "/v", "pv", "/d", "120.0.2210.91",
                    "/f"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   timeout=120, check=True)
    # The copies need the registry written out: the server saves it when it ends.
    wineserver = shutil.which("wineserver") or "/usr/lib/wine/wineserver"
    subprocess.run([wineserver, "-w"], env=env, timeout=120)


def windows_path(path):
    """How a program under wine names a file of the machine: drive Z is the root."""
    return "Z:" + str(pathlib.Path(path).resolve()).replace("/", "\\")


class Engine:
    """The test engine's side of the program: what the program asked of it, and the events the
    test raises in it."""

    def __init__(self, folder):
        self.folder = folder
        folder.mkdir(parents=True, exist_ok=True)
        (folder / "commands.txt").write_bytes(b"")

    def records(self):
        try:
            data = (self.folder / "record.log").read_bytes()
        except FileNotFoundError:
            return []
        # A line still being written has no line end yet.
        return [json.loads(line) for line in data.decode("utf-8").split("\n")[:-1]]

    def calls(self, name):
        return [r for r in self.records() if r.get("call") == name]

    def breaches(self):
        """What the program did against WebView2's rules, as the engine saw it."""
        return [r for r in self.records() if "breach" in r]

    def wait_for(self, predicate, timeout=TIMEOUT, what="a record of the engine"):
        def find():
            return next((r for r in self.records() if predicate(r)), None)
        return wait_until(find, timeout, what=what)

    def _command(self, verb, uri):
        assert "\n" not in uri and "\t" not in uri, uri
        seen = len([r for r in self.records() if "event" in r])
        with open(self.folder / "commands.txt", "ab") as commands:
            commands.write(f"{verb}\t{uri}\n".encode())
        # The engine answers each command with one event record, in order.
        return wait_until(lambda: [r for r in self.records() if "event" in r][seen:][:1],
                          what=f"the engine to raise {verb} {uri}")[0]

    def navigate(self, uri):
        """Raises NavigationStarting for a top-level navigation; the record says whether the
        program cancelled it."""
        return self._command("navigate", uri)

    def redirect(self, uri):
        """Raises NavigationStarting for a server redirect of the top-level document."""
        return self._command("redirect", uri)

    def frame(self, uri):
        """Raises FrameNavigationStarting, a frame's navigation."""
        return self._command("frame", uri)

    def complete(self, status):
        """Raises NavigationCompleted for the latest top-level navigation: status "ok", or the
        number of the COREWEBVIEW2_WEB_ERROR_STATUS it failed with."""
        return self._command("complete", str(status))

    def frame_complete(self, status):
        """Raises FrameNavigationCompleted, a frame's load ending so."""
        return self._command("frame-complete", str(status))

    def close_window(self):
        """Asks the program's window to close, as its close button does."""
        return self._command("close-window", "")


class WineHarness(Harness):
    def __init__(self, options):
        super().__init__(options.folder / "brenvelt-kassa.exe", options.address, options.keep)
        self.options = options
        self.template = pathlib.Path(options.prefix)
        self.prefix = self.own_prefix()
        self.engine = Engine(self.work / "engine")
        self.opened_log = self.work / "opened-urls.log"
        self.wine = shutil.which("wine64") or "/usr/lib/wine/wine64"
        if not os.access(self.wine, os.X_OK):
            self.wine = shutil.which("wine")

    @classmethod
    def from_command_line(cls, argv=None):
        p = argparse.ArgumentParser()
        p.add_argument("--folder", required=True, type=pathlib.Path,
                       help="the Windows program's folder as it ships")
        p.add_argument("--engine", required=True, help="the test engine DLL")
        p.add_argument("--opener", required=True, help="the recording opener program")
        p.add_argument("--wine-run", required=True)
        p.add_argument("--prefix", required=True, help="the wine prefix of these tests")
        p.add_argument("--address", help="loopback address of this test")
        p.add_argument("--keep", action="store_true")
        p.add_argument("--prepare", action="store_true",
                       help="only make the prefix the tests copy")
        options, rest = p.parse_known_args(argv)
        if options.prepare:
            prepare_prefix(options.wine_run, options.prefix, options.opener)
            sys.exit(0)
        if not os.environ.get("BRENVELT_TEST_TLS_DIR"):
            command = [str(WITH_TEST_TRUST)]
            for name in TEST_HOSTS:
                command += ["--host", options.address, name]
            command += ["--", sys.executable, *sys.argv]
            sys.stdout.flush()
            os.execv(command[0], command)
        sys.argv[1:] = rest
        return cls(options)

    def __exit__(self, *exc):
        # A program that breaks WebView2's rules fails its test, whatever the test checked.
        breaches = self.engine.breaches()
        for breach in breaches:
            print(f"FAIL WebView2's rules: {breach}", flush=True)
        passed = exc[0] is None or (exc[0] is SystemExit and exc[1].code in (0, None))
        if breaches and passed:
            super().__exit__(SystemExit, SystemExit(1), None)
            sys.exit(1)
        return super().__exit__(*exc)

    def wine_env(self, **extra):
        env = dict(os.environ, WINEPREFIX=str(self.prefix),
                   WINEDEBUG=os.environ.get("WINEDEBUG", "-all"),
                   WINEDLLOVERRIDES=os.environ.get("WINEDLLOVERRIDES", "mscoree,mshtml="))
        env.update(extra)
        return env

    def own_prefix(self):
        """A prefix of this test's own, so that its wineserver and desktop belong to this test's
        display: the prepared prefix, its files linked and its registry copied."""
        own = self.work / "prefix"
        subprocess.run(["cp", "-al", str(self.template), str(own)], check=True)
        for registry in own.glob("*.reg"):
            registry.unlink()
            shutil.copy(self.template / registry.name, registry)
        return own

    def program_folder(self, name="program"):
        """A copy of the shipped folder with the test engine in place of WebView2's loader."""
        folder = self.work / name
        if not folder.exists():
            shutil.copytree(self.options.folder, folder)
            shutil.copy(self.options.engine, folder / "WebView2Loader.dll")
        return folder

    def start_client(self, display=True, env=None, name="client", args=(), engine_start=None):
        """Starts the program of the folder under wine, with the test engine."""
        folder = self.program_folder()
        client_env = self.wine_env(
            BRENVELT_TEST_ENGINE_DIR=windows_path(self.engine.folder),
            BRENVELT_TEST_OPENED_LOG=windows_path(self.opened_log))
        if engine_start:
            client_env["BRENVELT_TEST_ENGINE_START"] = engine_start
        if display:
            client_env["DISPLAY"] = self.display
        else:
            client_env.pop("DISPLAY", None)
        if env:
            client_env.update(env)
        process = self._spawn([self.wine, str(folder / "brenvelt-kassa.exe"), *args], name,
                              env=client_env)
        return Client(process, self.work / f"{name}.out", self.work / f"{name}.err")

    def opened_urls(self):
        try:
            return self.opened_log.read_text(encoding="utf-8").splitlines()
        except FileNotFoundError:
            return []

    def wait_for_window(self, client, title=None):
        def find():
            if not client.running():
                raise HarnessError(f"the client ended with {client.process.returncode}: "
                                   f"{client.stderr().strip()}")
            found = self.windows() if title is None else self.windows(title)
            return found[0] if found else None
        return wait_until(find, what="the program's window")


if __name__ == "__main__":
    # wine_harness.py --prepare ...: the tests' fixture that makes the prefix.
    WineHarness.from_command_line()
