#!/usr/bin/env python3
"""The setup program on a PC without WebView2's runtime, under wine, one case per PC.

The setup program is built from the build folder's own script and payload with the bootstrapper's
address and signer pointing at this test: a HTTPS server on loopback answers the address with a
redirect, as Microsoft's permanent link does, to a stand-in bootstrapper (stand_in_bootstrapper.cpp)
that records its arguments and registers a runtime version. The stand-in is signed with
Authenticode by code-signing certificates made here; the CAs of the trusted ones join the test
CA bundle, from which wine's certificate store takes its roots. Each case runs the setup program
silently in a fresh copy of the wine tests' prefix and checks its exit code, whether the
bootstrapper ran and with what, what was requested, and that a failed setup left no client.
The setup program's helper is also run by itself on each refused bootstrapper, to see that each
is refused for its own reason.

    test_runtime_install.py --makensis PATH --script installer.nsi --release-nsh release.nsh
        --bootstrapper EXE --helper EXE --prefix DIR --work DIR --address 127.0.0.N
"""

import argparse
import http.server
import json
import os
import pathlib
import pwd
import shutil
import ssl
import subprocess
import sys
import threading
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
WITH_TEST_TRUST = ROOT / "tests" / "support" / "with-test-trust"
MAKE_CODESIGN_CA = ROOT / "tests" / "support" / "make-codesign-ca"
HOST = "webview2.brenvelt.test"
URL = f"https://{HOST}/fwlink/p/?LinkId=2124703"
DOWNLOAD_PATH = "/download/MicrosoftEdgeWebview2Setup.exe"
SIGNER = "Brenvelt Test Runtime Publisher"
PASSWORD = "test signing password"
CLIENT_KEY = r"Software\Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\test.brenvelt.kassa"
PRODUCT = "Brenvelt Касса"
RUNTIME_ERROR_LEVEL = 3
TIMEOUT = 300


def say(*parts):
    print("runtime install:", *parts, flush=True)


def windows_path(path):
    return "Z:" + str(pathlib.Path(path).resolve()).replace("/", "\\")


class Server:
    """The bootstrapper's address on loopback: the permanent link redirects to the file, which
    is whatever `served` holds (404 when None). Every request's path is recorded."""

    def __init__(self, address, tls_dir):
        self.served = None
        self.requests = []
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                server.requests.append(self.path)
                if self.path.startswith("/fwlink/"):
                    self.send_response(302)
                    self.send_header("Location", f"https://{HOST}{DOWNLOAD_PATH}")
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                elif self.path == DOWNLOAD_PATH and server.served is not None:
                    self.send_response(200)
                    self.send_header("Content-Type", "application/octet-stream")
                    self.send_header("Content-Length", str(len(server.served)))
                    self.end_headers()
                    self.wfile.write(server.served)
                else:
                    self.send_error(404)

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer((address, 443), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(tls_dir / "server.crt", tls_dir / "server.key")
        self.httpd.socket = context.wrap_socket(self.httpd.socket, server_side=True)
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class Bootstrappers:
    """The stand-in, signed in every way the setup program must tell apart."""

    def __init__(self, stand_in, work, tls_dir):
        self.folder = work / "bootstrappers"
        self.folder.mkdir()
        env = dict(os.environ, BRENVELT_CODESIGN_PASSWORD=PASSWORD)
        cas = {}
        # The right name from a trusted CA; another name from a trusted CA; the right name from
        # a CA nobody trusts.
        for key, name in (("trusted", SIGNER), ("other", "Someone Else Ltd"),
                          ("foreign", SIGNER)):
            cas[key] = work / f"codesign-{key}"
            subprocess.run([MAKE_CODESIGN_CA, cas[key], name], env=env, check=True)
        with open(tls_dir / "ca.crt", "a", encoding="ascii") as bundle:
            for key in ("trusted", "other"):
                bundle.write((cas[key] / "ca.crt").read_text(encoding="ascii"))
        self.files = {"unsigned": pathlib.Path(stand_in).read_bytes()}
        for key in cas:
            signed = self.folder / f"{key}.exe"
            subprocess.run(["osslsigncode", "sign", "-pkcs12", cas[key] / "signing.p12",
                            "-pass", PASSWORD, "-h", "sha256", "-in", stand_in, "-out", signed],
                           check=True, capture_output=True)
            self.files[key] = signed.read_bytes()
        marker = b"brenvelt stand-in bootstrapper"
        at = self.files["trusted"].index(marker)
        tampered = bytearray(self.files["trusted"])
        tampered[at] = ord("B")
        self.files["tampered"] = bytes(tampered)


def build_installer(args, work):
    """The setup program as the build folder makes it, but for this test's bootstrapper."""
    lines = []
    for line in args.release_nsh.read_text(encoding="utf-8").splitlines():
        if line.startswith("!define WEBVIEW2_BOOTSTRAPPER_URL "):
            line = f'!define WEBVIEW2_BOOTSTRAPPER_URL "{URL}"'
        elif line.startswith("!define WEBVIEW2_BOOTSTRAPPER_SIGNER "):
            line = f'!define WEBVIEW2_BOOTSTRAPPER_SIGNER "{SIGNER}"'
        elif line.startswith("!define OUTFILE "):
            line = f'!define OUTFILE "{work / "brenvelt-kassa-setup.exe"}"'
        lines.append(line)
    release_nsh = work / "release.nsh"
    release_nsh.write_text("\n".join(lines) + "\n", encoding="utf-8")
    # zlib rather than the release's solid LZMA, which takes the better part of a minute here.
    subprocess.run([args.makensis, "-V2", "-INPUTCHARSET", "UTF8", "-XSetCompressor /FINAL zlib",
                    f"-DRELEASE_NSH={release_nsh}", args.script], check=True, capture_output=True)
    return work / "brenvelt-kassa-setup.exe"


class Pc:
    """A fresh copy of the wine tests' prefix: the runtime as the case sets it, no client."""

    def __init__(self, template, folder):
        self.prefix = folder
        subprocess.run(["cp", "-al", str(template), str(folder)], check=True)
        for registry in folder.glob("*.reg"):
            registry.unlink()
            shutil.copy(pathlib.Path(template) / registry.name, registry)
        self.env = dict(os.environ, WINEPREFIX=str(folder), WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=")
        self.env.pop("DISPLAY", None)
        self.wine = shutil.which("wine64") or "/usr/lib/wine/wine64"
        self.server = shutil.which("wineserver") or "/usr/lib/wine/wineserver"

    def run(self, *command, env=None):
        return subprocess.run([self.wine, *map(str, command)], env=dict(self.env, **(env or {})),
                              capture_output=True, timeout=TIMEOUT)

    def reg(self, *command):
        result = self.run("reg", *command)
        return result.returncode, result.stdout.decode("utf-8", "replace")

    def set_runtime(self, where, version):
        """The wine tests' prefix has the runtime for the user; `where` None has none."""
        if where != "user":
            code, out = self.reg("delete", f"HKCU\\{CLIENT_KEY}", "/f")
            assert code == 0, f"reg delete failed: {out}"
        if where is not None:
            root, view = {"machine": ("HKLM", "/reg:32"), "user": ("HKCU", "/reg:64")}[where]
            code, out = self.reg("add", f"{root}\\{CLIENT_KEY}", "/v", "pv", "/d", version, "/f",
                                 view)
            assert code == 0, f"reg add failed: {out}"

    def runtime_version(self):
        code, out = self.reg("query", f"HKCU\\{CLIENT_KEY}", "/v", "pv")
        for line in out.splitlines():
            parts = line.split()
            if code == 0 and len(parts) >= 3 and parts[0] == "pv":
                return parts[2]
        return None

    def client_folder(self):
        user = pwd.getpwuid(os.getuid()).pw_name
        return (self.prefix / "drive_c" / "users" / user / "AppData" / "Local" / "Programs" /
                PRODUCT)

    def installed(self):
        """Whether the client's program and its uninstall entry are there, and whether anything
        of the client is."""
        code, _ = self.reg("query", UNINSTALL_KEY)
        program = (self.client_folder() / "brenvelt-kassa.exe").is_file()
        return program and code == 0, self.client_folder().exists() or code == 0

    def stop(self):
        """Ends this PC's wine in the background, while the next case runs."""
        return subprocess.Popen([self.server, "-k"], env=self.env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)


# name, runtime before (where, version), what the server hands out, stand-in's mode, setup's
# options, whether the setup succeeds, whether the bootstrapper is fetched and whether it runs.
CASES = [
    ("present_for_user", ("user", "120.0.2210.91"), "trusted", "", ["/S"], True, False, False),
    ("present_for_machine", ("machine", "120.0.2210.91"), "trusted", "", ["/S"], True, False,
     False),
    ("update_with_runtime", ("user", "120.0.2210.91"), "trusted", "", ["/S", "/UPDATE"], True,
     False, False),
    ("missing", (None, None), "trusted", "", ["/S"], True, True, True),
    ("removed_leaves_zero_version", ("user", "0.0.0.0"), "trusted", "", ["/S"], True, True, True),
    ("unsigned", (None, None), "unsigned", "", ["/S"], False, True, False),
    ("signed_by_someone_else", (None, None), "other", "", ["/S"], False, True, False),
    ("signed_under_untrusted_ca", (None, None), "foreign", "", ["/S"], False, True, False),
    ("tampered_after_signing", (None, None), "tampered", "", ["/S"], False, True, False),
    ("not_found", (None, None), None, "", ["/S"], False, True, False),
    ("bootstrapper_fails", (None, None), "trusted", "fail", ["/S"], False, True, True),
    ("runtime_still_missing", (None, None), "trusted", "nothing", ["/S"], False, True, True),
    # Last: the server is stopped for it.
    ("unreachable", (None, None), "trusted", "", ["/S"], False, False, False),
]


def run_case(case, args, setup, server, bootstrappers, stopping):
    name, (where, version), served, mode, options, succeeds, fetched, runs = case
    work = args.work / name
    work.mkdir()
    started = time.monotonic()
    pc = Pc(args.prefix, work / "prefix")
    failures = []
    try:
        pc.set_runtime(where, version)
        prepared = time.monotonic() - started
        if name == "unreachable":
            server.stop()
        server.served = bootstrappers.files[served] if served else None
        server.requests.clear()
        log = work / "bootstrapper.log"
        started = time.monotonic()
        result = pc.run(setup, *options, env={"BRENVELT_TEST_BOOTSTRAPPER_LOG": windows_path(log),
                                              "BRENVELT_TEST_BOOTSTRAPPER_MODE": mode})
        took = time.monotonic() - started
        runs_seen = [json.loads(line) for line in log.read_text(encoding="utf-8").splitlines()] \
            if log.exists() else []
        expected_code = 0 if succeeds else RUNTIME_ERROR_LEVEL
        if result.returncode != expected_code:
            failures.append(f"setup exited with {result.returncode}, expected {expected_code}")
        if fetched != bool(server.requests):
            failures.append(f"requests {server.requests}, expected {'some' if fetched else 'none'}")
        if fetched and served and DOWNLOAD_PATH not in server.requests:
            failures.append(f"the redirect was not followed: {server.requests}")
        if runs_seen != ([["/silent", "/install"]] if runs else []):
            failures.append(f"bootstrapper runs {runs_seen}, expected {1 if runs else 0}")
        client, anything = pc.installed()
        if succeeds and not client:
            failures.append("the client is not installed")
        if not succeeds and anything:
            failures.append("a failed setup left the client (its folder or uninstall entry)")
        if succeeds and runs and pc.runtime_version() != "131.0.2903.99":
            failures.append("the runtime version the stand-in recorded is not there")
        say(f"{name}: setup exit {result.returncode} in {took:.1f} s (PC prepared in "
            f"{prepared:.1f} s, case {time.monotonic() - started:.1f} s), requests "
            f"{server.requests}, bootstrapper runs {len(runs_seen)}")
    finally:
        stopping.append(pc.stop())
    return failures


# What the helper says for each refused bootstrapper, so that each is refused for its own reason:
# no signature, another signer, an untrusted root, a digest that does not match.
REFUSALS = [
    ("unsigned", "not trusted (0x800b0100)"),
    ("other", 'signed by "Someone Else Ltd"'),
    ("foreign", "not trusted (0x800b0109)"),
    ("tampered", "not trusted (0x80096010)"),
]


def check_refusal_reasons(args, helper, server, bootstrappers):
    """Runs the setup program's helper itself, on one PC without the runtime, for each refused
    bootstrapper."""
    pc = Pc(args.prefix, args.work / "reasons")
    failures = []
    try:
        pc.set_runtime(None, None)
        log = args.work / "reasons.log"
        for served, reason in REFUSALS:
            server.served = bootstrappers.files[served]
            result = pc.run(helper, "install", URL, SIGNER,
                            env={"BRENVELT_TEST_BOOTSTRAPPER_LOG": windows_path(log)})
            said = result.stdout.decode("utf-8", "replace").strip()
            say(f"helper on {served}: exit {result.returncode}: {said}")
            if result.returncode != 4 or reason not in said:
                failures.append(f"{served}: exit {result.returncode}, said {said!r}; expected 4 "
                                f"and {reason!r}")
        if log.exists():
            failures.append(f"a refused bootstrapper ran: {log.read_text(encoding='utf-8')}")
    finally:
        pc.stop().wait(timeout=60)
    return failures


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--makensis", required=True)
    p.add_argument("--script", required=True, type=pathlib.Path)
    p.add_argument("--release-nsh", required=True, type=pathlib.Path)
    p.add_argument("--bootstrapper", required=True, type=pathlib.Path)
    p.add_argument("--helper", required=True, type=pathlib.Path,
                   help="the setup program's brenvelt-webview2-runtime.exe")
    p.add_argument("--prefix", required=True, type=pathlib.Path)
    p.add_argument("--work", required=True, type=pathlib.Path)
    p.add_argument("--address", required=True)
    p.add_argument("--case", action="append", help="run only these cases")
    args = p.parse_args()
    if not os.environ.get("BRENVELT_TEST_TLS_DIR"):
        command = [str(WITH_TEST_TRUST), "--host", args.address, HOST, "--", sys.executable,
                   *sys.argv]
        sys.stdout.flush()
        os.execv(command[0], command)

    if args.work.exists():
        shutil.rmtree(args.work)
    args.work.mkdir(parents=True)
    tls_dir = pathlib.Path(os.environ["BRENVELT_TEST_TLS_DIR"])
    started = time.monotonic()
    bootstrappers = Bootstrappers(args.bootstrapper, args.work, tls_dir)
    setup = build_installer(args, args.work)
    say(f"signed bootstrappers and setup program made in {time.monotonic() - started:.0f} s")
    server = Server(args.address, tls_dir)
    failed = {}
    stopping = []
    if not args.case:
        failures = check_refusal_reasons(args, args.helper, server, bootstrappers)
        if failures:
            failed["refusal_reasons"] = failures
    for case in CASES:
        if args.case and case[0] not in args.case:
            continue
        failures = run_case(case, args, setup, server, bootstrappers, stopping)
        if failures:
            failed[case[0]] = failures
    for process in stopping:
        process.wait(timeout=60)
    for name, failures in failed.items():
        for failure in failures:
            print(f"FAILED {name}: {failure}", flush=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
