"""End-to-end harness: a real X display with a window manager, the demo HTTPS server and the
client binary, all inside the test trust namespace (private CA bundle and hosts file).

A test script calls `Harness.from_command_line()`, which re-runs the script inside
tests/support/with-test-trust with the test host names on the address given by --address, so
that tests with different addresses can all listen on port 443 at the same time.

    h = Harness.from_command_line()
    with h:
        h.start_display()
        h.start_server()
        client = h.start_client()
        window = h.wait_for_window(client)
        report = h.wait_for_report(lambda r: r.get("type") == "load")
"""

import argparse
import ctypes
import ctypes.util
import http.server
import json
import os
import pathlib
import shutil
import signal
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import urllib.request

ROOT = pathlib.Path(__file__).resolve().parents[2]
WITH_TEST_TRUST = ROOT / "tests" / "support" / "with-test-trust"
DEMO_SERVER = ROOT / "demo" / "server.py"
# Python modules that the network tests' server shares with the harnesses (the CONNECT proxy).
sys.path.insert(0, str(ROOT / "tests" / "support"))


def client_version():
    """The version the client under test was built with; ctest passes it in."""
    version = os.environ.get("BRENVELT_VERSION")
    if not version:
        sys.exit("BRENVELT_VERSION is not set: run the test through ctest")
    return version
PAGES = pathlib.Path(__file__).resolve().parent / "pages"

SITE_DOMAIN = "brenvelt.test"
APP_HOST = "kassa.brenvelt.test"
# Names the tests may navigate to; all resolve to the test's own address.
TEST_HOSTS = [SITE_DOMAIN, APP_HOST, "help.brenvelt.test", "redirect.brenvelt.test", "outside.test",
              "www.outside.test"]
REDIRECT_PORT = 8443
WINDOW_TITLE = "Brenvelt Касса"
SCREEN = (1920, 1080)
TIMEOUT = 60.0


class HarnessError(AssertionError):
    pass


def wait_until(check, timeout=TIMEOUT, interval=0.1, what="condition"):
    """Calls `check` until it returns something truthy, and returns that."""
    deadline = time.monotonic() + timeout
    while True:
        result = check()
        if result:
            return result
        if time.monotonic() > deadline:
            raise HarnessError(f"timed out after {timeout:.0f} s waiting for {what}")
        time.sleep(interval)


def start_xvfb(spawn, screen=SCREEN):
    """Starts Xvfb through `spawn(command, pass_fds=…)` (a Popen of the caller's choice) on a
    display of its own choosing, and returns the process and the display once the server takes
    clients: Xvfb writes the display's number to -displayfd only then."""
    read_end, write_end = os.pipe()
    process = spawn(["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                     f"{screen[0]}x{screen[1]}x24", "-nolisten", "tcp", "-noreset"],
                    pass_fds=(write_end,))
    os.close(write_end)
    number = b""
    with os.fdopen(read_end, "rb") as pipe:
        while not number.endswith(b"\n"):
            chunk = pipe.read(1)
            if not chunk:
                raise HarnessError("Xvfb did not start")
            number += chunk
    return process, ":" + number.decode().strip()


class _XClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _XClientMessage), ("pad", ctypes.c_long * 24)]


def _send_wm_message(display, window, message, data):
    """Asks the window manager for something by an EWMH client message to the root window."""
    x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.POINTER(_XEvent)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    dpy = x11.XOpenDisplay(display.encode())
    if not dpy:
        raise HarnessError(f"cannot open display {display}")
    try:
        event = _XEvent()
        event.xclient.type = 33  # ClientMessage
        event.xclient.send_event = 1
        event.xclient.window = window
        event.xclient.message_type = x11.XInternAtom(dpy, message.encode(), 0)
        event.xclient.format = 32
        for i, value in enumerate(data):
            if isinstance(value, str):
                value = x11.XInternAtom(dpy, value.encode(), 0)
            event.xclient.data[i] = value
        mask = (1 << 19) | (1 << 20)  # SubstructureNotify | SubstructureRedirect
        x11.XSendEvent(dpy, x11.XDefaultRootWindow(dpy), 0, mask, ctypes.byref(event))
        x11.XFlush(dpy)
    finally:
        x11.XCloseDisplay(dpy)


class Client:
    def __init__(self, process, stdout_path, stderr_path):
        self.process = process
        self.stdout_path = stdout_path
        self.stderr_path = stderr_path

    @property
    def pid(self):
        return self.process.pid

    def wait(self, timeout=TIMEOUT):
        """The exit status; fails when the client is still running after `timeout`."""
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise HarnessError(f"the client is still running after {timeout:.0f} s")

    def running(self):
        return self.process.poll() is None

    def stdout(self):
        return self.stdout_path.read_text(encoding="utf-8", errors="replace")

    def stderr(self):
        return self.stderr_path.read_text(encoding="utf-8", errors="replace")


class Harness:
    def __init__(self, client_binary, address, keep=False):
        self.client_binary = pathlib.Path(client_binary)
        self.address = address
        self.keep = keep
        self.work = pathlib.Path(tempfile.mkdtemp(prefix="brenvelt-e2e."))
        self.processes = []
        self.display = None
        self.server_state = None
        self.opened_log = self.work / "opened-urls.log"

    @classmethod
    def from_command_line(cls, argv=None):
        p = argparse.ArgumentParser()
        p.add_argument("--client", required=True, help="the built brenvelt-kassa")
        p.add_argument("--address", required=True, help="loopback address of this test, 127.0.0.N")
        p.add_argument("--keep", action="store_true", help="keep the work folder")
        args, rest = p.parse_known_args(argv)
        if not os.environ.get("BRENVELT_TEST_TLS_DIR"):
            command = [str(WITH_TEST_TRUST)]
            for name in TEST_HOSTS:
                command += ["--host", args.address, name]
            command += ["--", sys.executable, *sys.argv]
            sys.stdout.flush()
            os.execv(command[0], command)
        sys.argv[1:] = rest
        return cls(args.client, args.address, args.keep)

    # Context: everything started is stopped, newest first.
    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop_all()
        passed = exc[0] is None or (exc[0] is SystemExit and exc[1].code in (0, None))
        if not passed or os.environ.get("BRENVELT_E2E_VERBOSE"):
            self.dump_logs()
        if not self.keep:
            shutil.rmtree(self.work, ignore_errors=True)
        return False

    def _spawn(self, command, name, env=None, **kwargs):
        out = open(self.work / f"{name}.out", "wb")
        err = open(self.work / f"{name}.err", "wb")
        process = subprocess.Popen(command, stdout=kwargs.pop("stdout", out), stderr=err,
                                   stdin=subprocess.DEVNULL, env=env, start_new_session=True,
                                   **kwargs)
        self.processes.append(process)
        return process

    def stop_all(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                try:
                    os.killpg(process.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
        for process in reversed(self.processes):
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()
        self.processes.clear()

    def dump_logs(self):
        for path in sorted(self.work.glob("*.err")) + sorted(self.work.glob("*.out")):
            text = path.read_text(encoding="utf-8", errors="replace").strip()
            if text:
                print(f"--- {path.name}\n{text[-4000:]}", file=sys.stderr)

    # Display.
    def start_display(self, window_manager=True):
        _, self.display = start_xvfb(lambda command, **options: self._spawn(command, "xvfb",
                                                                              **options))
        if window_manager:
            self._spawn(["openbox", "--sm-disable"], "openbox", env=self.x_env())
            wait_until(lambda: "window id" in self.x(["xprop", "-root",
                                                      "_NET_SUPPORTING_WM_CHECK"]),
                       what="the window manager")
        return self.display

    def x_env(self, **extra):
        env = dict(os.environ)
        env["DISPLAY"] = self.display
        env.update(extra)
        return env

    def x(self, command, check=False):
        done = subprocess.run(command, env=self.x_env(), capture_output=True, text=True,
                              timeout=30)
        if check and done.returncode != 0:
            raise HarnessError(f"{command[0]} failed: {done.stderr.strip()}")
        return done.stdout

    # Server.
    def start_server(self, pages=PAGES, extra_args=()):
        self.server_state = self.work / "server-state"
        self.server_state.mkdir()
        # The test's pages with the shared ones (the report script) laid over them; a folder
        # that is already the test's own copy is served as it is, so the test may still write.
        pages = pathlib.Path(pages)
        served = pages
        if self.work.resolve() not in pages.resolve().parents:
            served = self.work / f"served-pages.{len(list(self.work.glob('served-pages.*')))}"
            shutil.copytree(pages, served)
        shutil.copytree(PAGES / "shared", served, dirs_exist_ok=True)
        command = [sys.executable, str(DEMO_SERVER), "--address", self.address, "--port", "443",
                   "--tls-dir", os.environ["BRENVELT_TEST_TLS_DIR"],
                   "--state-dir", str(self.server_state), "--site-domain", SITE_DOMAIN,
                   "--app-host", APP_HOST, "--pages", str(served), *extra_args]
        if not any(a.startswith("--release-version") or a == "--no-release" for a in extra_args):
            command.append("--no-release")
        process = self._spawn(command, "server", stdout=subprocess.PIPE)
        line = process.stdout.readline().decode(errors="replace").strip()
        if line != "ready":
            raise HarnessError(f"the demo server did not start (said {line!r})")
        return process

    def stop_server(self, server):
        """Stops `server` (as start_server returned it): its address refuses connections."""
        if server.poll() is None:
            os.killpg(server.pid, signal.SIGTERM)
        server.wait(timeout=10)
        self.processes.remove(server)

    def restart_server(self, server, pages=PAGES, extra_args=()):
        """Stops `server` (as start_server returned it) and starts the demo server again with
        other options. Its state folder moves aside to server-state.N; reports start afresh."""
        if server.poll() is None:
            os.killpg(server.pid, signal.SIGTERM)
        server.wait(timeout=10)
        self.processes.remove(server)
        number = len(list(self.work.glob("server-state*")))
        self.server_state.rename(self.work / f"server-state.{number}")
        return self.start_server(pages, extra_args)

    def start_redirect_server(self, port=REDIRECT_PORT):
        """https://redirect.brenvelt.test:PORT/to?ADDRESS answers 302 to the decoded ADDRESS: a
        server redirect from a page that the client lets load to wherever the test wants.
        /slow?SECONDS answers "held" after that long, to any origin: a request that a page
        still has in flight when something else happens."""
        class Redirect(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                address = urllib.parse.urlsplit(self.path)
                if address.path == "/slow":
                    time.sleep(float(address.query or 0))
                    body = b"held"
                    self.send_response(200)
                    self.send_header("Content-Type", "text/plain")
                    self.send_header("Access-Control-Allow-Origin", "*")
                    self.send_header("Content-Length", str(len(body)))
                    self.end_headers()
                    try:
                        self.wfile.write(body)
                    except (OSError, ssl.SSLError):
                        pass  # the page gave the request up; its report says so
                    return
                target = urllib.parse.unquote(address.query)
                self.send_response(302)
                self.send_header("Location", target)
                self.send_header("Content-Length", "0")
                self.end_headers()

            def log_message(self, *args):
                pass

        tls_dir = os.environ["BRENVELT_TEST_TLS_DIR"]
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(tls_dir + "/server.crt", tls_dir + "/server.key")
        server = http.server.ThreadingHTTPServer((self.address, port), Redirect)
        server.daemon_threads = True
        server.socket = context.wrap_socket(server.socket, server_side=True)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        return server

    def _ssl_context(self):
        return ssl.create_default_context(cafile=os.environ["BRENVELT_TEST_TLS_DIR"] + "/ca.crt")

    def reports(self):
        """Every report the pages sent, oldest first: JSON objects, or text when not JSON."""
        with urllib.request.urlopen(f"https://{SITE_DOMAIN}/__reports",
                                    context=self._ssl_context(), timeout=10) as response:
            lines = response.read().decode("utf-8", errors="replace").splitlines()
        result = []
        for line in lines:
            try:
                result.append(json.loads(line))
            except ValueError:
                result.append(line)
        return result

    def wait_for_report(self, predicate, timeout=TIMEOUT, what="a report"):
        def find():
            for report in self.reports():
                if isinstance(report, dict) and predicate(report):
                    return report
            return None
        return wait_until(find, timeout, interval=0.2, what=what)

    # Client.
    def start_client(self, display=True, env=None, name="client", program=None, args=(),
                     schemes=("http", "https")):
        """Starts the client with a desktop of its own: a private profile and a default web
        browser that only writes down the addresses it is asked to open. `args` follow the
        program on its command line; `schemes` are the address schemes the browser takes."""
        home = self.work / f"{name}-home"
        (home / "config").mkdir(parents=True, exist_ok=True)
        (home / "data" / "applications").mkdir(parents=True, exist_ok=True)
        recorder = self.work / "record-url"
        if not recorder.exists():
            recorder.write_text("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + str(self.opened_log) +
                                "'\n")
            recorder.chmod(0o755)
        (home / "data" / "applications" / "brenvelt-test-browser.desktop").write_text(
            "[Desktop Entry]\nType=Application\nName=Test browser\n"
            f"Exec={recorder} %u\n"
            "MimeType=" + "".join(f"x-scheme-handler/{s};" for s in schemes) + "\n")
        (home / "config" / "mimeapps.list").write_text(
            "[Default Applications]\n" +
            "".join(f"x-scheme-handler/{s}=brenvelt-test-browser.desktop\n" for s in schemes))
        client_env = dict(os.environ)
        client_env.update({
            "HOME": str(home),
            "XDG_CONFIG_HOME": str(home / "config"),
            "XDG_DATA_HOME": str(home / "data"),
            "XDG_CACHE_HOME": str(home / "cache"),
            "XDG_RUNTIME_DIR": str(home / "runtime"),
        })
        (home / "runtime").mkdir(mode=0o700, exist_ok=True)
        if display:
            client_env["DISPLAY"] = self.display
        else:
            client_env.pop("DISPLAY", None)
            client_env.pop("WAYLAND_DISPLAY", None)
        if env:
            client_env.update(env)
        process = self._spawn([str(program or self.client_binary), *args], name, env=client_env)
        return Client(process, self.work / f"{name}.out", self.work / f"{name}.err")

    def opened_urls(self):
        try:
            return self.opened_log.read_text().splitlines()
        except FileNotFoundError:
            return []

    # Windows, as the window manager sees them.
    def windows(self, title=WINDOW_TITLE, pid=None):
        command = ["xdotool", "search", "--all", "--onlyvisible", "--name", "^" + title + "$"]
        if pid is not None:
            command[2:2] = ["--pid", str(pid)]
        return [int(w) for w in self.x(command).split()]

    def wait_for_window(self, client, title=WINDOW_TITLE):
        def find():
            if not client.running():
                raise HarnessError(f"the client ended with {client.process.returncode}: "
                                   f"{client.stderr().strip()}")
            found = self.windows(title, pid=client.pid)
            return found[0] if found else None
        return wait_until(find, what=f"the window {title!r}")

    def window_state(self, window):
        """The _NET_WM_STATE atoms of `window`, without the prefix: {"MAXIMIZED_VERT", ...}."""
        out = self.x(["xprop", "-id", str(window), "_NET_WM_STATE"])
        if "=" not in out:
            return set()
        names = out.split("=", 1)[1].replace(",", " ").split()
        return {n.replace("_NET_WM_STATE_", "") for n in names}

    def window_size(self, window):
        out = self.x(["xwininfo", "-id", str(window)], check=True)
        values = {}
        for line in out.splitlines():
            key, _, value = line.strip().partition(":")
            values[key] = value.strip()
        return int(values["Width"]), int(values["Height"])

    def set_maximized(self, window, on):
        _send_wm_message(self.display, window, "_NET_WM_STATE",
                         [1 if on else 0, "_NET_WM_STATE_MAXIMIZED_VERT",
                          "_NET_WM_STATE_MAXIMIZED_HORZ", 1, 0])

    def resize(self, window, width, height):
        self.x(["xdotool", "windowsize", str(window), str(width), str(height)], check=True)

    def key(self, window, keys):
        self.x(["xdotool", "windowactivate", "--sync", str(window)])
        self.x(["xdotool", "key", "--clearmodifiers", keys], check=True)

    def close_window(self, window):
        """Asks the window manager to close `window`, as the title bar's close button does."""
        _send_wm_message(self.display, window, "_NET_CLOSE_WINDOW", [0, 1, 0, 0, 0])


class PageDriver:
    """Drives a page that runs tests/e2e/pages/shared/e2e/channel.js (by default the one of
    tests/e2e/pages/channel): the test appends commands to /e2e/commands.json in a copy of the
    pages, which the page polls and runs one by one, reporting each ("did" with its id) before
    it acts. Pass `pages` to start_server."""

    def __init__(self, harness, source=PAGES / "channel"):
        self.h = harness
        self.pages = harness.work / "channel-pages"
        shutil.copytree(source, self.pages)
        self.commands = []
        self._write()

    def _write(self):
        path = self.pages / "e2e" / "commands.json"
        path.parent.mkdir(exist_ok=True)
        temporary = path.with_suffix(".tmp")
        temporary.write_text(json.dumps(self.commands))
        temporary.replace(path)

    def ready(self, timeout=TIMEOUT):
        """The start report of the page's current document."""
        return self.h.wait_for_report(lambda r: r.get("type") == "ready", timeout,
                                      what="the page to start")

    def send(self, **command):
        """Queues one command: go=URL (navigate), link=URL (click a link), blob=True (navigate
        to a blob: address of the page's own), frame=URL (navigate the page's first frame),
        fetch=URL (request it; a "fetched" report with the command's id tells how it ended), or
        nothing (only the report). Returns its id."""
        command["id"] = len(self.commands) + 1
        self.commands.append(command)
        self._write()
        return command["id"]

    def do(self, timeout=TIMEOUT, **command):
        """Sends a command and waits until the page has taken it; returns the page's report,
        whose "doc" names the document that ran it."""
        number = self.send(**command)
        return self.h.wait_for_report(lambda r: r.get("type") == "did" and r.get("id") == number,
                                      timeout, what=f"the page to run command {number}")

    def doc(self, timeout=TIMEOUT):
        """Which document the page shows now."""
        return self.do(timeout)["doc"]

    def events(self):
        """The "brenvelt-update" events the page received, oldest first, each as
        {"detail": ..., "keys": [...], "doc": ...}."""
        return [r for r in self.h.reports() if isinstance(r, dict) and r.get("type") == "event"]


def run_checks(checks):
    """Runs named checks in order and prints "N passed, N failed"; exits non-zero on a failure."""
    passed = failed = 0
    for name, check in checks:
        try:
            check()
        except Exception as error:  # noqa: BLE001 - every failure is reported by name
            failed += 1
            print(f"FAIL {name}: {type(error).__name__}: {error}", flush=True)
        else:
            passed += 1
            print(f"ok   {name}", flush=True)
    print(f"{passed} passed, {failed} failed", flush=True)
    sys.exit(1 if failed else 0)
