#!/usr/bin/env python3
"""A release's round trip under wine, made and served the way a maker does it, with the very
program a till gets.

scripts/release makes 0.2.1 and later 0.2.2, both installer kinds (the setup program and the
Windows Installer package), signed with a password-protected minisign key and, with
Authenticode, with a code-signing certificate of a test CA made here, which the wine prefixes
trust. In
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

The Authenticode signatures: osslsigncode accepts every signed file against the test CA and
refuses it against another CA or once the file changed; WinVerifyTrust under wine trusts the
installed program and refuses a changed copy and a copy signed by an untrusted CA. The file
properties of the program, the setup program and the uninstaller read back in Cyrillic.

The Windows Installer package goes the same way in a prefix of its own: 0.2.1 installed with
msiexec, its client updated to 0.2.2 through msiexec, started again with its arguments; a
tampered package is refused before msiexec starts. The published folder is then checked again
from its address with the release command.

    test_round_trip.py --engine DLL --verify-trust EXE --prefix DIR --work DIR --builds DIR
                       --address 127.0.0.N
"""

import argparse
import json
import os
import pathlib
import pwd
import shutil
import subprocess
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "wine-e2e"))

sys.path.insert(0, str(ROOT / "tests" / "windows"))

from test_version_strings import check as check_version_strings  # noqa: E402
from wine_harness import Engine, windows_path  # noqa: E402
from harness import start_xvfb  # noqa: E402

WITH_TEST_TRUST = ROOT / "tests" / "support" / "with-test-trust"
MAKE_CODESIGN_CA = ROOT / "tests" / "support" / "make-codesign-ca"
SITE_DOMAIN = "brenvelt.test"
PASSWORD = "пароль выпуска 0.2"
PRODUCT = "Brenvelt Касса"
CODESIGN_PASSWORD = "пароль сертификата"
UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\test.brenvelt.kassa"
UNINSTALL_KEYS = [r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall",
                  r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall"]
# The arguments the client was started with; the new client must get exactly these.
CLIENT_ARGS = ["", "--mode=full screen", "/kiosk", "/S", r"a\"b", "x\"y z", "tail\\",
               r"C:\dir with space" + "\\", r"\\srv\share", "Касса №1", "tab\there", "-"]
# The arguments of the client that the Windows Installer package starts again. msiexec carries
# them in the LAUNCHAPPARGS property; wine's msiexec drops the doubled double quotes by which a
# property value holds an argument with spaces or quotes (Windows keeps them), so those are left
# out here.
MSI_CLIENT_ARGS = ["/kiosk", "/S", "tail\\", r"\\srv\share", "Касса№1", "--till=3", r"C:\dir\x",
                   "-"]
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

    def msi_entries(self):
        """The installed-programs entries that Windows Installer made for the client, as
        {value name: text}; wine keeps a per-user package's entry with the machine's."""
        entries = []
        for key in UNINSTALL_KEYS:
            output = self.run("reg", "query", key, "/s", check=False).stdout
            entry = None
            for line in output.decode("utf-8", "replace").splitlines():
                if line.startswith("HKEY_"):
                    entry = {}
                    entries.append(entry)
                    continue
                parts = line.split(None, 2)
                if entry is not None and len(parts) == 3 and parts[1].startswith("REG_"):
                    entry[parts[0]] = parts[2]
        return [e for e in entries if e.get("Publisher") == "Brenvelt"
                and "MsiExec.exe /X" in e.get("UninstallString", "")]

    def set_environment(self, name, value):
        """A variable every program of the prefix starts with, whoever starts it."""
        self.run("reg", "add", r"HKCU\Environment", "/v", name, "/d", value, "/f")
        self.stop()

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
        self.bundle_mounted = False

    # --- the maker's side -------------------------------------------------------------

    def make_key(self):
        self.keys.mkdir(parents=True)
        subprocess.run(["minisign", "-G", "-p", self.keys / "release.pub", "-s",
                        self.keys / "release.key"], input=f"{PASSWORD}\n{PASSWORD}\n".encode(),
                       check=True, capture_output=True)

    def make_codesign_cas(self):
        """The maker's test CA and certificate, and a foreign CA's, which nobody trusts."""
        environment = dict(os.environ, BRENVELT_CODESIGN_PASSWORD=CODESIGN_PASSWORD)
        for name, subject in [("codesign", "Brenvelt test code signing"),
                              ("foreign", "Foreign code signing")]:
            subprocess.run([MAKE_CODESIGN_CA, self.work / name, subject], env=environment,
                           check=True)

    def trust_codesign_ca(self):
        """The namespace's CA bundle, which wine's root store is made from, also trusts the
        code-signing CA; wine reads it when a prefix's first program starts."""
        bundle = self.work / "ca-bundle.crt"
        tls = pathlib.Path(os.environ["BRENVELT_TEST_TLS_DIR"])
        bundle.write_bytes((tls / "ca.crt").read_bytes() +
                           (self.work / "codesign" / "ca.crt").read_bytes())
        subprocess.run(["mount", "--bind", bundle, "/etc/ssl/certs/ca-certificates.crt"],
                       check=True)
        self.bundle_mounted = True

    def check_codesigned(self, path):
        """osslsigncode accepts the file against the test CA, and refuses it against another
        CA and once a byte of it changed."""
        def verify(file, ca):
            return subprocess.run(["osslsigncode", "verify", "-CAfile", ca, "-in", file],
                                  capture_output=True)
        result = verify(path, self.work / "codesign" / "ca.crt")
        if result.returncode != 0:
            fail(f"{path.name}: Authenticode signature refused: {result.stdout[-1500:]!r}")
        if verify(path, self.work / "foreign" / "ca.crt").returncode == 0:
            fail(f"{path.name}: accepted against a foreign CA")
        changed = self.work / ("changed-" + path.name)
        data = bytearray(path.read_bytes())
        data[len(data) // 3] ^= 0x01
        changed.write_bytes(bytes(data))
        if verify(changed, self.work / "codesign" / "ca.crt").returncode == 0:
            fail(f"{path.name}: accepted after a byte changed")
        changed.unlink()

    def check_trusted_by_windows(self, wine, program):
        """WinVerifyTrust trusts the installed program, and neither a changed copy nor a copy
        signed by the foreign CA."""
        def verdict(path):
            result = wine.run(self.args.verify_trust, windows_exe_path(wine, path), check=False)
            return result.returncode, result.stdout.decode().strip()
        status, text = verdict(program)
        if status != 0:
            fail(f"WinVerifyTrust refused the installed {program.name}: {text}")
        changed = program.parent / "changed-copy.exe"
        data = bytearray(program.read_bytes())
        data[len(data) // 3] ^= 0x01
        changed.write_bytes(bytes(data))
        foreign = program.parent / "foreign-copy.exe"
        password = self.work / "foreign-password"
        password.write_text(CODESIGN_PASSWORD, encoding="utf-8")
        unsigned = self.work / "unsigned.exe"
        subprocess.run(["osslsigncode", "remove-signature", "-in", program, "-out", unsigned],
                       check=True, capture_output=True)
        subprocess.run(["osslsigncode", "sign", "-pkcs12", self.work / "foreign" / "signing.p12",
                        "-readpass", password, "-h", "sha256", "-in", unsigned, "-out", foreign],
                       check=True, capture_output=True)
        password.unlink()
        results = {"changed": verdict(changed), "foreign CA": verdict(foreign)}
        changed.unlink()
        foreign.unlink()
        for what, (status, text) in results.items():
            if status != 1:
                fail(f"WinVerifyTrust did not refuse the {what} copy: {status} {text}")
        say(f"WinVerifyTrust: the installed program trusted, changed copy {results['changed'][1]},"
            f" foreign CA {results['foreign CA'][1]}")

    def release(self, version, settings=(), expect_success=True, codesign=True):
        notes = self.work / f"notes-{version}.txt"
        notes.write_text(f"Выпуск {version}: быстрее печать чеков.\n", encoding="utf-8")
        command = ["bash", ROOT / "scripts" / "release", "--version", version,
                   "--key", self.keys / "release.key", "--pubkey", self.keys / "release.pub",
                   "--bundle", "both", "--notes", notes, "--out", self.releases,
                   "--build-dir", self.args.builds / "release",
                   "-D", "BRENVELT_INSTALLER_WEBVIEW2_LOADER=", *settings]
        if codesign:
            command += ["--codesign-pfx", self.work / "codesign" / "signing.p12"]
        # The first release builds the checker (preset default); the others use it.
        if self.checker_built:
            command += ["--checker", self.checker]
        started = time.monotonic()
        result = subprocess.run(command, env=dict(os.environ, BRENVELT_SIGNING_PASSWORD=PASSWORD,
                                                  BRENVELT_CODESIGN_PASSWORD=CODESIGN_PASSWORD),
                                capture_output=True, stdin=subprocess.DEVNULL, timeout=1800)
        output = result.stdout + result.stderr
        if PASSWORD.encode() in output or CODESIGN_PASSWORD.encode() in output:
            fail("the release command showed a password")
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

    def package(self, version):
        return self.releases / f"brenvelt-kassa_{version}_x64.msi"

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

    def install_tampered(self, published):
        """Presses install with one byte of the published file `published` changed, waits for
        the error event and puts the file back; returns the page's events."""
        good = published.read_bytes()
        tampered = bytearray(good)
        tampered[len(tampered) // 2] ^= 0x01
        published.write_bytes(bytes(tampered))
        self.press_install()
        wait_until(lambda: any(d.get("stage") == "error" for d in self.page_events()),
                   "the error event")
        published.write_bytes(good)
        return self.page_events()

    def install_and_hand_off(self, client):
        """Presses install and waits for the 0.2.1 client to end with status 0 once it has
        handed the update to the installer; returns when the press was made."""
        started = time.monotonic()
        self.press_install()
        status = client.wait(timeout=TIMEOUT)
        if status != 0:
            fail(f"the 0.2.1 client ended with {status} after the hand-off")
        return started

    def run(self):
        if self.work.exists():
            shutil.rmtree(self.work)
        self.work.mkdir(parents=True)
        self.make_key()
        self.make_codesign_cas()
        self.trust_codesign_ca()
        self.release("0.2.1")
        for signed in [self.installer("0.2.1"), self.package("0.2.1")]:
            self.check_codesigned(signed)
        check_package_names(self.package("0.2.1"))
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
                "windows-x86_64-nsis", "windows-x86_64", "windows-x86_64-msi"}:
            fail(f"unexpected manifest {manifest}")
        if manifest["notes"] != "Выпуск 0.2.2: быстрее печать чеков.\n":
            fail(f"unexpected notes {manifest['notes']!r}")

        # 3. The installed 0.2.1 runs; the page's install command, with a tampered installer
        #    published, ends in the signature error, and the installer is never started.
        client = self.start_client(wine, exe)
        self.engine.wait_for(lambda r: r.get("call") == "navigate", timeout=TIMEOUT,
                             what="the installed client's first Navigate")
        events = self.install_tampered(self.installer("0.2.2"))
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
        started = self.install_and_hand_off(client)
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
        shipped = [exe, self.installer("0.2.2"), folder / "uninstall.exe"]
        problems = [p for program in shipped for p in check_version_strings(program, "0.2.2")]
        if problems:
            fail("file properties: " + "; ".join(problems))
        for signed in shipped:
            self.check_codesigned(signed)
        self.check_trusted_by_windows(wine, exe)
        if (folder / "retired.dll").exists():
            fail("a file of the old version was left behind")
        if not (folder / "settings-of-the-user.txt").exists():
            fail("the update removed a file the user made")
        installer_bytes = self.installer("0.2.2").stat().st_size
        say(f"passive update 0.2.1 -> 0.2.2 under wine: {update_seconds:.1f} s from the install "
            f"command to the new client's start; installer {installer_bytes} bytes")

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

        # 7. The same with the Windows Installer package.
        wine.stop()
        self.msi_round_trip(display)

        # 8. Publishing a version that is not newer is refused, and nothing changes; this one
        #    is made without a code-signing certificate.
        before = (self.releases / "version.json").read_bytes()
        output = self.release("0.2.2", self.engine_loader(), expect_success=False,
                              codesign=False)
        if "not newer than 0.2.2" not in output:
            fail(f"unexpected refusal text:\n{output[-2000:]}")
        # Without a certificate the release is made unsigned, saying so once.
        if output.count("not signed with Authenticode") != 1:
            fail(f"no single warning about the missing certificate:\n{output[-2000:]}")
        if (self.releases / "version.json").read_bytes() != before:
            fail("a refused release changed the manifest")
        for path in self.releases.rglob("*"):
            if path.is_file() and (PASSWORD.encode() in path.read_bytes() or
                                   CODESIGN_PASSWORD.encode() in path.read_bytes()):
                fail(f"a password is stored in {path}")

        # 9. The published folder, checked again from its address with the client's code.
        result = subprocess.run(
            ["bash", ROOT / "scripts" / "release", "--check",
             f"https://{SITE_DOMAIN}/download/files/version.json", "--pubkey",
             self.keys / "release.pub", "--bundle", "both", "--codesign-ca",
             self.work / "codesign" / "ca.crt", "--checker", self.checker],
            capture_output=True, stdin=subprocess.DEVNULL, timeout=300)
        output = (result.stdout + result.stderr).decode("utf-8", "replace")
        if result.returncode != 0 or output.count("version 0.2.2") < 2:
            fail(f"the published folder did not check out:\n{output[-3000:]}")
        say("passed")

    def msi_round_trip(self, display):
        """0.2.1's package installed with msiexec; its client updated through msiexec."""
        began = time.monotonic()
        wine = Wine(self.work / "wineprefix-msi", display)
        self.processes.append(wine)
        wine.copy_prefix(self.args.prefix)
        self.engine = Engine(self.work / "engine-msi")
        # msiexec starts the new client itself; it gets the engine's folder from the prefix.
        wine.set_environment("BRENVELT_TEST_ENGINE_DIR", windows_path(self.engine.folder))
        started = time.monotonic()
        wine.run("msiexec", "/i", windows_path(self.package("0.2.1")), "/passive")
        say(f"0.2.1 installed from the package (passive) in {time.monotonic() - started:.1f} s")
        folder = wine.user_folder() / "AppData" / "Local" / "Programs" / PRODUCT
        exe = folder / "brenvelt-kassa.exe"
        if not exe.is_file() or not (folder / "WebView2Loader.dll").is_file():
            fail(f"the package did not install the client in {folder}")
        shortcut = (wine.user_folder() / "AppData" / "Roaming" / "Microsoft" / "Windows" /
                    "Start Menu" / "Programs" / f"{PRODUCT}.lnk")
        if not shortcut.is_file():
            fail(f"the package made no Start-menu shortcut at {shortcut}")
        entries = wine.msi_entries()
        if [e.get("DisplayVersion") for e in entries] != ["0.2.1"]:
            fail(f"installed programs show {entries}, not one entry of 0.2.1")
        shutil.copy(self.args.engine, folder / "WebView2Loader.dll")
        (folder / "settings-of-the-user.txt").write_text("мои настройки\n", encoding="utf-8")

        # A tampered package is refused; msiexec never starts, the client goes on.
        client = wine.start(exe, *MSI_CLIENT_ARGS)
        self.engine.wait_for(lambda r: r.get("call") == "navigate", timeout=TIMEOUT,
                             what="the installed client's first Navigate")
        events = self.install_tampered(self.package("0.2.2"))
        if BAD_SIGNATURE not in events[-1].get("message", ""):
            fail(f"the tampered package was not refused: {events}\n{self.server_log()}")
        time.sleep(1)
        if client.poll() is not None or [e.get("DisplayVersion") for e in
                                         wine.msi_entries()] != ["0.2.1"]:
            fail("the client ended or the tampered package was installed")

        # The update: msiexec /i ... /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=...
        before = len(events)
        started = self.install_and_hand_off(client)
        wait_until(lambda: self.engine.calls("create-environment")[1:], "the 0.2.2 client")
        update_seconds = time.monotonic() - started
        stages = [d["stage"] for d in self.page_events()[before:]]
        if stages[-1:] != ["installing"]:
            fail(f"unexpected page events of the update: {self.page_events()[before:]}")
        [old, new] = self.engine.calls("create-environment")
        for started_client in (old, new):
            if started_client["processArguments"] != MSI_CLIENT_ARGS:
                fail(f"a client got {started_client['processArguments']}\n"
                     f" instead of {MSI_CLIENT_ARGS}")
        scripts = [r["script"] for r in wait_until(
            lambda: self.engine.calls("add-script")[1:] and self.engine.calls("add-script"),
            "the 0.2.2 client's bootstrap script")]
        if '"version":"0.2.2"' not in scripts[-1]:
            fail(f"the restarted client is not 0.2.2: {scripts}")
        # msiexec may still be finishing beside the new client.
        wait_until(lambda: [e.get("DisplayVersion") for e in wine.msi_entries()] == ["0.2.2"],
                   "one entry of 0.2.2 in installed programs", timeout=60)
        if not (folder / "settings-of-the-user.txt").exists():
            fail("the package's update removed a file the user made")
        self.check_codesigned(exe)
        package_bytes = self.package("0.2.2").stat().st_size
        say(f"passive update 0.2.1 -> 0.2.2 through msiexec under wine: {update_seconds:.1f} s "
            f"from the install command to the new client's start; package {package_bytes} bytes; "
            f"the package's round trip took {time.monotonic() - began:.0f} s")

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
        if self.bundle_mounted:
            # Mounted over the test CA's file itself, which its owner removes afterwards.
            subprocess.run(["umount", "/etc/ssl/certs/ca-certificates.crt"], check=False)


def check_package_names(package):
    """The package's database names the product in Cyrillic and records the code page its
    strings are in, so that Windows Installer reads them alike on every system."""
    def table(name):
        return subprocess.run(["msiinfo", "export", package, name], capture_output=True,
                              check=True).stdout.decode("utf-8").splitlines()
    if "1251\t_ForceCodepage" not in table("_ForceCodepage"):
        fail(f"{package.name} records no code page: {table('_ForceCodepage')}")
    if f"ProductName\t{PRODUCT}" not in table("Property"):
        fail(f"{package.name} names the product otherwise: {table('Property')}")
    if not any(line.endswith(f"\t{PRODUCT}") for line in table("Directory")):
        fail(f"{package.name} installs into another folder: {table('Directory')}")


def windows_exe_path(wine, exe):
    relative = exe.relative_to(wine.prefix / "drive_c")
    return "C:\\" + str(relative).replace("/", "\\")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--engine", required=True, type=pathlib.Path,
                        help="the test engine, WebView2Loader.dll of tests/wine-e2e")
    parser.add_argument("--verify-trust", required=True, type=pathlib.Path,
                        help="verify_trust.exe, which asks WinVerifyTrust about a file")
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
