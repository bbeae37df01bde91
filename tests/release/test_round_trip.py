#!/usr/bin/env python3
"""A release's round trip under wine, made and served the way a maker does it, with the very
program a till gets.

scripts/release makes 0.2.1 and later 0.2.2, signed with a password-protected minisign key. In
a wine prefix of its own the test installs 0.2.1 with its installer and starts the installed
brenvelt-kassa.exe with the test engine (tests/wine-e2e) in place of WebView2's loader. The
engine raises the page's install command: the program checks and downloads 0.2.2 from the demo
server on loopback over HTTPS, verifies it and hands it to its installer with "/P /UPDATE /R
/ARGS" and its own arguments. The 0.2.2 installer waits for it to exit, replaces the files in
place and starts the new client, which must see exactly the old one's arguments. The 0.2.2
installer ships the test engine as its loader, so that the new client runs on it too.

Also: a tampered installer is refused by the program before anything starts, and the next
press works; the installer run with /P /UPDATE while the client still runs waits and then
succeeds; the uninstaller keeps what the user made; the release command refuses to publish a
version that is not newer than the published one.

    test_round_trip.py --engine DLL --prefix DIR --work DIR --builds DIR --address 127.0.0.N
"""

import argparse
import json
import os
import pathlib
import pwd
import shutil
import struct
import subprocess
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "wine-e2e"))

from wine_harness import Engine, windows_path  # noqa: E402
from harness import start_xvfb  # noqa: E402

WITH_TEST_TRUST = ROOT / "tests" / "support" / "with-test-trust"
SITE_DOMAIN = "brenvelt.test"
PASSWORD = "пароль выпуска 0.2"
PRODUCT = "Brenvelt Касса"
UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\test.brenvelt.kassa"
# The arguments the client was started with; the new client must get exactly these.
CLIENT_ARGS = ["", "--mode=full screen", "/kiosk", "/S", r"a\"b", "x\"y z", "tail\\",
               r"C:\dir with space" + "\\", r"\\srv\share", "Касса №1", "tab\there", "-"]
TIMEOUT = 180.0
INSTALL = f"https://{SITE_DOMAIN}/download/?install"
SCRIPT_START = 'window.dispatchEvent(new CustomEvent("brenvelt-update", { detail: '
SCRIPT_END = " }))"
BAD_SIGNATURE = "The signature verification failed"
# How long the installer is left waiting beside a running client.
WAITED = 3


def say(*parts):
    print("round trip:", *parts, flush=True)


def fail(message):
    raise AssertionError(message)


def wait_until(check, what, timeout=TIMEOUT):
    deadline = time.monotonic() + timeout
    while True:
        result = check()
        if result:
            return result
        if time.monotonic() > deadline:
            fail(f"timed out after {timeout:.0f} s waiting for {what}")
        time.sleep(0.2)


class Wine:
    def __init__(self, prefix, display):
        self.env = dict(os.environ, WINEPREFIX=str(prefix),
                        WINEDEBUG=os.environ.get("WINEDEBUG", "fixme-all"),
                        WINEDLLOVERRIDES="mscoree,mshtml=", DISPLAY=display)
        self.wine = shutil.which("wine64") or "/usr/lib/wine/wine64"
        self.server = shutil.which("wineserver") or "/usr/lib/wine/wineserver"
        self.prefix = prefix

    def run(self, *args, env=None, timeout=TIMEOUT, check=True):
        result = subprocess.run([self.wine, *map(str, args)], env=dict(self.env, **(env or {})),
                                capture_output=True, timeout=timeout)
        if check and result.returncode != 0:
            fail(f"wine {args[0]} exited with {result.returncode}: {result.stderr[-2000:]!r}")
        return result

    def start(self, *args, env=None):
        return subprocess.Popen([self.wine, *map(str, args)], env=dict(self.env, **(env or {})),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def copy_prefix(self, template):
        """The prepared prefix of the wine tests, its files linked and its registry copied."""
        subprocess.run(["cp", "-al", str(template), str(self.prefix)], check=True)
        for registry in self.prefix.glob("*.reg"):
            registry.unlink()
            shutil.copy(pathlib.Path(template) / registry.name, registry)

    def wait_idle(self):
        subprocess.run([self.server, "-w"], env=self.env, timeout=600)

    def stop(self):
        subprocess.run([self.server, "-k"], env=self.env, capture_output=True, timeout=60)

    def registry_value(self, name):
        result = self.run("reg", "query", UNINSTALL_KEY, "/v", name, check=False)
        for line in result.stdout.decode("utf-8", "replace").splitlines():
            parts = line.split()
            if len(parts) >= 3 and parts[0] == name:
                return " ".join(parts[2:])
        return None

    def user_folder(self):
        return self.prefix / "drive_c" / "users" / pwd.getpwuid(os.getuid()).pw_name


class RoundTrip:
    def __init__(self, args):
        self.args = args
        self.work = args.work
        self.keys = self.work / "keys"
        self.releases = self.work / "releases"
        self.state = self.work / "server"
        self.checker = ROOT / "build" / "default" / "packaging" / "brenvelt-release-check"
        self.checker_built = False
        self.processes = []

    # --- the maker's side -------------------------------------------------------------

    def make_key(self):
        self.keys.mkdir(parents=True)
        subprocess.run(["minisign", "-G", "-p", self.keys / "release.pub", "-s",
                        self.keys / "release.key"], input=f"{PASSWORD}\n{PASSWORD}\n".encode(),
                       check=True, capture_output=True)

    def release(self, version, settings=(), expect_success=True):
        notes = self.work / f"notes-{version}.txt"
        notes.write_text(f"Выпуск {version}: быстрее печать чеков.\n", encoding="utf-8")
        command = ["bash", ROOT / "scripts" / "release", "--version", version,
                   "--key", self.keys / "release.key", "--pubkey", self.keys / "release.pub",
                   "--notes", notes, "--out", self.releases,
                   "--build-dir", self.args.builds / "release",
                   "-D", "BRENVELT_INSTALLER_WEBVIEW2_LOADER=", *settings]
        # The first release builds the checker (preset default); the others use it.
        if self.checker_built:
            command += ["--checker", self.checker]
        started = time.monotonic()
        result = subprocess.run(command, env=dict(os.environ, BRENVELT_SIGNING_PASSWORD=PASSWORD),
                                capture_output=True, stdin=subprocess.DEVNULL, timeout=1800)
        output = result.stdout + result.stderr
        if PASSWORD.encode() in output:
            fail("the release command showed the key's password")
        if expect_success and result.returncode != 0:
            fail(f"release {version} failed:\n{output.decode('utf-8', 'replace')[-4000:]}")
        if not expect_success and result.returncode == 0:
            fail(f"release {version} was published though it should be refused")
        self.checker_built = True
        say(f"release {version}: exit {result.returncode} after {time.monotonic() - started:.0f} s")
        return output.decode("utf-8", "replace")

    def engine_loader(self):
        return ["-D", f"BRENVELT_INSTALLER_WEBVIEW2_LOADER={self.args.engine}"]

    def installer(self, version):
        return self.releases / f"brenvelt-kassa_{version}_x64-setup.exe"

    # --- the till's side --------------------------------------------------------------

    def start_display(self):
        """Xvfb for the installer's progress window."""
        xvfb, display = start_xvfb(lambda command, **options: subprocess.Popen(
            command, stderr=subprocess.DEVNULL, **options), screen=(1280, 1024))
        self.processes.append(xvfb)
        return display

    def start_server(self):
        self.state.mkdir(parents=True)
        tls = pathlib.Path(os.environ["BRENVELT_TEST_TLS_DIR"])
        out = open(self.work / "server.out", "wb")
        server = subprocess.Popen([sys.executable, ROOT / "demo" / "server.py", "--address",
                                   self.args.address, "--port", "443", "--tls-dir", tls,
                                   "--state-dir", self.state, "--site-domain", SITE_DOMAIN,
                                   "--app-host", "kassa." + SITE_DOMAIN, "--release-dir",
                                   self.releases], stdout=out,
                                  stderr=open(self.work / "server.log", "wb"))
        self.processes.append(server)
        wait_until(lambda: (self.work / "server.out").read_text().strip() == "ready"
                   or server.poll() is not None, "the demo server")
        if server.poll() is not None:
            fail("the demo server did not start: " + (self.work / "server.log").read_text())

    def server_log(self):
        return (self.work / "server.log").read_text(encoding="utf-8", errors="replace")[-2000:]

    def start_client(self, wine, exe):
        """Starts the installed program with the test engine's folder in its environment; the
        installer it hands an update to, and the client that one starts, inherit it."""
        return wine.start(exe, *CLIENT_ARGS,
                          env={"BRENVELT_TEST_ENGINE_DIR": windows_path(self.engine.folder)})

    def page_events(self):
        """The page events the program sent: the detail of each dispatch script."""
        details = []
        for record in self.engine.calls("execute-script"):
            script = record["script"]
            if not (script.startswith(SCRIPT_START) and script.endswith(SCRIPT_END)):
                fail(f"not a page event: {script!r}")
            details.append(json.loads(script[len(SCRIPT_START):-len(SCRIPT_END)]))
        return details

    def press_install(self):
        event = self.engine.navigate(INSTALL)
        if not event["cancelled"]:
            fail(f"the install command was not taken: {event}")

    def run(self):
        if self.work.exists():
            shutil.rmtree(self.work)
        self.work.mkdir(parents=True)
        self.make_key()
        self.release("0.2.1")
        display = self.start_display()
        self.start_server()
        wine = Wine(self.work / "wineprefix", display)
        self.processes.append(wine)
        wine.copy_prefix(self.args.prefix)
        self.engine = Engine(self.work / "engine")

        # 1. The till installs 0.2.1 with its installer.
        started = time.monotonic()
        wine.run(self.installer("0.2.1"), "/P")
        say(f"0.2.1 installed (passive) in {time.monotonic() - started:.1f} s")
        folder = wine.user_folder() / "AppData" / "Local" / "Programs" / PRODUCT
        exe = folder / "brenvelt-kassa.exe"
        for name in ["brenvelt-kassa.exe", "WebView2Loader.dll", "uninstall.exe",
                     "installed-files.txt"]:
            if not (folder / name).is_file():
                fail(f"{name} is not installed in {folder}")
        shortcut = (wine.user_folder() / "AppData" / "Roaming" / "Microsoft" / "Windows" /
                    "Start Menu" / "Programs" / f"{PRODUCT}.lnk")
        if not shortcut.is_file():
            fail(f"no Start-menu shortcut at {shortcut}")
        if wine.registry_value("DisplayVersion") != "0.2.1":
            fail(f"installed version {wine.registry_value('DisplayVersion')!r}, not 0.2.1")
        # WebView2's runtime cannot run here: the test engine takes the loader's place beside
        # the installed program.
        shutil.copy(self.args.engine, folder / "WebView2Loader.dll")
        # What the user made in the folder stays; what the old version installed goes, even
        # a file that the new version no longer ships.
        (folder / "settings-of-the-user.txt").write_text("мои настройки\n", encoding="utf-8")
        (folder / "retired.dll").write_bytes(b"MZ old")
        with open(folder / "installed-files.txt", "a", encoding="ascii", newline="") as f:
            f.write("retired.dll\r\n")

        # 2. The maker publishes 0.2.2 with the release command. Its installer ships the test
        #    engine as the loader, so that the client it starts runs on the test engine too.
        self.release("0.2.2", self.engine_loader())
        manifest = json.loads((self.releases / "version.json").read_text(encoding="utf-8"))
        if manifest["version"] != "0.2.2" or set(manifest["platforms"]) != {
                "windows-x86_64-nsis", "windows-x86_64"}:
            fail(f"unexpected manifest {manifest}")
        if manifest["notes"] != "Выпуск 0.2.2: быстрее печать чеков.\n":
            fail(f"unexpected notes {manifest['notes']!r}")

        # 3. The installed 0.2.1 runs; the page's install command, with a tampered installer
        #    published, ends in the signature error, and the installer is never started.
        client = self.start_client(wine, exe)
        self.engine.wait_for(lambda r: r.get("call") == "navigate", timeout=TIMEOUT,
                             what="the installed client's first Navigate")
        good = self.installer("0.2.2").read_bytes()
        tampered = bytearray(good)
        tampered[len(tampered) // 2] ^= 0x01
        self.installer("0.2.2").write_bytes(bytes(tampered))
        self.press_install()
        wait_until(lambda: any(d.get("stage") == "error" for d in self.page_events()),
                   "the error event")
        self.installer("0.2.2").write_bytes(good)
        events = self.page_events()
        if events[-1].get("stage") != "error" or BAD_SIGNATURE not in events[-1]["message"]:
            fail(f"the tampered installer was not refused: {events}\n{self.server_log()}")
        time.sleep(1)
        if client.poll() is not None or len(self.engine.calls("create-environment")) != 1:
            fail(f"the client ended or another one started: {self.engine.records()}")
        if wine.registry_value("DisplayVersion") != "0.2.1":
            fail("the tampered installer ran")

        # 4. The same client's next press updates: it checks, downloads and verifies 0.2.2 and
        #    hands it to the installer with its own arguments, which replaces the files in place
        #    and starts the new client with those arguments.
        before = len(events)
        started = time.monotonic()
        self.press_install()
        status = client.wait(timeout=TIMEOUT)
        if status != 0:
            fail(f"the 0.2.1 client ended with {status} after the hand-off")
        environments = wait_until(lambda: self.engine.calls("create-environment")[1:],
                                  "the 0.2.2 client to start")
        update_seconds = time.monotonic() - started
        stages = [d["stage"] for d in self.page_events()[before:]]
        if stages[-1:] != ["installing"] or len(stages) > 22:
            fail(f"unexpected page events of the update: {self.page_events()[before:]}")
        [old, new] = self.engine.calls("create-environment")
        for started_client in (old, new):
            if started_client["processArguments"] != CLIENT_ARGS:
                fail(f"a client got {started_client['processArguments']}\n"
                     f" instead of {CLIENT_ARGS}")
        if new["program"].lower() != windows_exe_path(wine, exe).lower():
            fail(f"the restarted client is {new['program']}, not the installed program")
        scripts = [r["script"] for r in wait_until(
            lambda: self.engine.calls("add-script")[1:] and self.engine.calls("add-script"),
            "the 0.2.2 client's bootstrap script")]
        if len(scripts) != 2 or '"version":"0.2.2"' not in scripts[1]:
            fail(f"the restarted client is not 0.2.2: {scripts}")
        if wine.registry_value("DisplayVersion") != "0.2.2":
            fail(f"installed version {wine.registry_value('DisplayVersion')!r}, not 0.2.2")
        for program in [exe, self.installer("0.2.2")]:
            if file_version(program) != "0.2.2.0":
                fail(f"{program.name} shows the file version {file_version(program)}")
        if (folder / "retired.dll").exists():
            fail("a file of the old version was left behind")
        if not (folder / "settings-of-the-user.txt").exists():
            fail("the update removed a file the user made")
        say(f"passive update 0.2.1 -> 0.2.2 under wine: {update_seconds:.1f} s from the install "
            f"command to the new client's start; installer {len(good)} bytes")

        # 5. The installer started while the client still runs waits for it, then succeeds.
        began = time.monotonic()
        installer = wine.start(self.installer("0.2.2"), "/P", "/UPDATE")
        time.sleep(WAITED)
        if installer.poll() is not None:
            fail(f"the installer ended with {installer.returncode} while the client ran")
        closed = self.engine.close_window()
        if not closed["posted"]:
            fail(f"the client's window could not be asked to close: {closed}")
        status = installer.wait(timeout=TIMEOUT)
        if status != 0:
            fail(f"the installer failed with {status} after the client ended")
        if wine.registry_value("DisplayVersion") != "0.2.2":
            fail("the installer started beside the client did not finish its work")
        say(f"installer started beside a running client: asked it to close after {WAITED} s, "
            f"the installer finished after {time.monotonic() - began:.1f} s")
        wine.wait_idle()

        # 6. The uninstaller (silent; it runs on from a copy of itself) removes what was
        #    installed, and its entry; what the user made stays.
        wine.run(folder / "uninstall.exe", "/S")
        wait_until(lambda: not (folder / "uninstall.exe").exists()
                   and wine.registry_value("DisplayVersion") is None, "the uninstaller")
        left = sorted(p.name for p in folder.iterdir())
        if left != ["settings-of-the-user.txt"]:
            fail(f"the uninstaller left {left}")
        if shortcut.exists() or wine.registry_value("DisplayVersion") is not None:
            fail("the uninstaller left the shortcut or the installed-programs entry")

        # 7. Publishing a version that is not newer is refused, and nothing changes.
        before = (self.releases / "version.json").read_bytes()
        output = self.release("0.2.2", self.engine_loader(), expect_success=False)
        if "not newer than 0.2.2" not in output:
            fail(f"unexpected refusal text:\n{output[-2000:]}")
        if (self.releases / "version.json").read_bytes() != before:
            fail("a refused release changed the manifest")
        for path in self.releases.rglob("*"):
            if path.is_file() and PASSWORD.encode() in path.read_bytes():
                fail(f"the password is stored in {path}")
        say("passed")

    def close(self):
        for process in reversed(self.processes):
            if isinstance(process, Wine):
                process.stop()
            elif process.poll() is None:
                process.terminate()
                try:
                    process.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    process.kill()


def file_version(path):
    """The file version of a program's version resource (VS_FIXEDFILEINFO), as a.b.c.d."""
    data = path.read_bytes()
    at = data.find(struct.pack("<I", 0xFEEF04BD))
    if at < 0:
        return None
    high, low = struct.unpack_from("<II", data, at + 8)
    return f"{high >> 16}.{high & 0xFFFF}.{low >> 16}.{low & 0xFFFF}"


def windows_exe_path(wine, exe):
    relative = exe.relative_to(wine.prefix / "drive_c")
    return "C:\\" + str(relative).replace("/", "\\")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--engine", required=True, type=pathlib.Path,
                        help="the test engine, WebView2Loader.dll of tests/wine-e2e")
    parser.add_argument("--prefix", required=True, type=pathlib.Path,
                        help="the prepared wine prefix of the wine tests")
    parser.add_argument("--work", required=True, type=pathlib.Path)
    parser.add_argument("--builds", required=True, type=pathlib.Path,
                        help="where the release build folders are kept between runs")
    parser.add_argument("--address", required=True)
    args = parser.parse_args()
    if "BRENVELT_TEST_TLS_DIR" not in os.environ:
        os.execv(str(WITH_TEST_TRUST), [str(WITH_TEST_TRUST), "--host", args.address, SITE_DOMAIN,
                                        "--", sys.executable, *sys.argv])
    test = RoundTrip(args)
    try:
        test.run()
    finally:
        test.close()


if __name__ == "__main__":
    main()
