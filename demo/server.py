#!/usr/bin/env python3
"""The built-in demo site: the hosted cashier pages and the maker's update server, over HTTPS.

Hosts are told apart by the Host header, so one listening address serves the application host,
the help subdomain and the site domain with its download area. The release package is built and
signed here at start, so every run announces a package that the demo key of the build verifies.

    python3 demo/server.py --address 127.0.0.1 --port 443 --tls-dir DIR --state-dir DIR
        --site-domain brenvelt.test --app-host kassa.brenvelt.test [--signing-key FILE]
        [--pages DIR] [--release-version 0.2.2 | --no-release | --release-dir DIR]
        [--package FILE] [--chunk-delay SECONDS] [--cut-at PERCENT,...]

State folder: reports.log (one line per POST /__report), reports-received.log (the same lines,
each after the receipt time in seconds since the epoch and a tab), installer-runs.log (one JSON
line per start of the demo installer), package-requests.log (the Range header of each package
request, "-" for none) and the package with its signature.
"""

import argparse
import base64
import datetime
import hashlib
import http.server
import io
import json
import mimetypes
import os
import pathlib
import re
import shlex
import shutil
import socket
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse
import zipfile

SITE_DIR = pathlib.Path(__file__).resolve().parent / "site"
CHUNK_SIZE = 16 * 1024
# A real installer is megabytes; the filler makes the download take several pieces, so the
# page's progress bar has something to show.
FILLER_SIZE = 512 * 1024


def parse_args(argv):
    p = argparse.ArgumentParser(description="Brenvelt Касса demo site and update server")
    p.add_argument("--address", required=True)
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--tls-dir", required=True, type=pathlib.Path,
                   help="folder with server.crt and server.key")
    p.add_argument("--state-dir", required=True, type=pathlib.Path)
    p.add_argument("--site-domain", required=True)
    p.add_argument("--app-host", required=True)
    p.add_argument("--signing-key", type=pathlib.Path,
                   help="minisign secret key made with -W; default: a throwaway key that the "
                        "client will not trust")
    p.add_argument("--pages", type=pathlib.Path, help="extra files, served at the same path on every host")
    release = p.add_mutually_exclusive_group()
    release.add_argument("--release-version", default="0.2.2")
    release.add_argument("--no-release", action="store_true",
                         help="the manifest request answers 204 No Content")
    release.add_argument("--release-dir", type=pathlib.Path,
                         help="serve the releases that scripts/release wrote to this folder: its "
                              "version.json and the files beside it, read at each request")
    p.add_argument("--package", type=pathlib.Path, help="serve this file instead of the demo installer")
    p.add_argument("--cut-at", default="",
                   help="drop the connection of the k-th package request at the k-th of these "
                        "percentages; the package answers ranges asked with its ETag in If-Range")
    p.add_argument("--chunk-delay", type=float, default=0.0,
                   help="send the package in pieces of %d bytes with this pause between them" % CHUNK_SIZE)
    return p.parse_args(argv)


def installer_script(version, state_dir):
    log = shlex.quote(str(state_dir / "installer-runs.log"))
    return f"""#!/bin/sh
# Stands in for the NSIS setup of Brenvelt Касса {version}: it records how it was started and
# installs nothing.
python3 -c 'import json, os, sys, time
print(json.dumps({{"version": sys.argv[1], "args": sys.argv[2:], "cwd": os.getcwd(), "time": time.time()}}))' \\
  {shlex.quote(version)} "$@" >> {log}
echo "Демо-установщик Brenvelt Касса {version}: запущен с аргументами «$*». Ничего не устанавливается."
""".encode("utf-8")


def build_demo_package(version, state_dir):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        setup = zipfile.ZipInfo("setup.exe", date_time=(2026, 1, 1, 0, 0, 0))
        setup.compress_type = zipfile.ZIP_DEFLATED
        setup.create_system = 3  # unix, so that readers honour the mode bits below
        setup.external_attr = (0o100755 << 16)
        z.writestr(setup, installer_script(version, state_dir))
        filler = zipfile.ZipInfo("payload.bin", date_time=(2026, 1, 1, 0, 0, 0))
        filler.create_system = 3
        filler.external_attr = (0o100644 << 16)
        z.writestr(filler, os.urandom(FILLER_SIZE))
    return buf.getvalue()


def throwaway_key(state_dir):
    key = state_dir / "throwaway.key"
    if not key.exists():
        subprocess.run(["minisign", "-G", "-W", "-f", "-p", str(state_dir / "throwaway.pub"),
                        "-s", str(key)], check=True, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL)
    print("demo server: no --signing-key, signing with a throwaway key; the client will "
          "refuse the package", file=sys.stderr)
    return key


def sign(package_path, key, version):
    sig = package_path.with_name(package_path.name + ".sig")
    subprocess.run(["minisign", "-S", "-s", str(key), "-m", str(package_path), "-x", str(sig),
                    "-t", f"version:{version}"], check=True, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL)
    return sig.read_bytes()


class Site:
    """Everything the handlers read; fixed after start but for the report log."""

    def __init__(self, args):
        self.args = args
        self.site_domain = args.site_domain.lower()
        self.app_host = args.app_host.lower()
        self.help_host = "help." + self.site_domain
        self.state_dir = args.state_dir
        self.pages = args.pages.resolve() if args.pages else None
        self.report_lock = threading.Lock()
        self.package_requests = 0
        self.manifest = None
        self.package_name = None
        self.package = None
        self.signature = None
        self.release_dir = args.release_dir.resolve() if args.release_dir else None
        if not args.no_release and not self.release_dir:
            self.prepare_release()

    def origin(self, host):
        port = "" if self.args.port == 443 else f":{self.args.port}"
        return f"https://{host}{port}"

    def prepare_release(self):
        version = self.args.release_version
        if self.args.package:
            self.package_name = self.args.package.name
            data = self.args.package.read_bytes()
        else:
            self.package_name = f"Brenvelt-Kassa_{version}_x64-setup.nsis.zip"
            data = build_demo_package(version, self.state_dir.resolve())
        files = self.state_dir / "release"
        files.mkdir(parents=True, exist_ok=True)
        package_path = files / self.package_name
        package_path.write_bytes(data)
        key = self.args.signing_key or throwaway_key(self.state_dir)
        self.package = data
        self.signature = sign(package_path, key, version)
        url = f"{self.origin(self.site_domain)}/download/files/{urllib.parse.quote(self.package_name)}"
        now = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
        self.manifest = json.dumps({
            "version": version,
            "notes": "Демо-выпуск: быстрее печать чеков, новый вид каталога.",
            "pub_date": now.isoformat().replace("+00:00", "Z"),
            "platforms": {
                "windows-x86_64-nsis": {
                    "url": url,
                    "signature": base64.b64encode(self.signature).decode("ascii"),
                },
            },
        }, ensure_ascii=False, indent=2).encode("utf-8")

    def add_report(self, body):
        line = body.replace(b"\r", b" ").replace(b"\n", b" ")
        received = time.time()
        with self.report_lock:
            with open(self.state_dir / "reports.log", "ab") as f:
                f.write(line + b"\n")
            with open(self.state_dir / "reports-received.log", "ab") as f:
                f.write(b"%.6f\t" % received + line + b"\n")

    def reports(self):
        with self.report_lock:
            try:
                return (self.state_dir / "reports.log").read_bytes()
            except FileNotFoundError:
                return b""


def content_type(path):
    kind = mimetypes.guess_type(path.name)[0] or "application/octet-stream"
    if kind.startswith("text/") or kind in ("application/javascript", "application/json"):
        kind += "; charset=utf-8"
    return kind


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "BrenveltDemo/1.0"
    site: Site

    def log_message(self, fmt, *args):
        host = self.headers.get("Host", "-") if getattr(self, "headers", None) else "-"
        sys.stderr.write("demo server: %s %s\n" % (host, fmt % args))

    def host(self):
        host = (self.headers.get("Host") or "").strip().lower()
        if host.startswith("["):
            return host
        return host.rsplit(":", 1)[0] if ":" in host else host

    def send(self, status, body=b"", kind="text/plain; charset=utf-8", headers=(), head_only=False):
        self.send_response(status)
        if status != 204:
            self.send_header("Content-Type", kind)
            self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        if body and not head_only and status != 204:
            self.wfile.write(body)

    def send_file(self, path, head_only):
        body = path.read_bytes()
        if path.suffix == ".html" and path.is_relative_to(SITE_DIR):
            # The site's own pages name the deployment's hosts.
            body = body.replace(b"@SITE_DOMAIN@", self.site.site_domain.encode("ascii"))
            body = body.replace(b"@APP_HOST@", self.site.app_host.encode("ascii"))
        self.send(200, body, content_type(path), head_only=head_only)

    def extra_page(self, path):
        """A file of --pages at the request's path, or None; never anything outside that folder."""
        if not self.site.pages:
            return None
        relative = urllib.parse.unquote(path).lstrip("/")
        candidate = (self.site.pages / relative).resolve()
        if candidate.is_dir():
            candidate = candidate / "index.html"
        if not candidate.is_relative_to(self.site.pages) or not candidate.is_file():
            return None
        return candidate

    def do_HEAD(self):
        self.do_GET(head_only=True)

    def do_GET(self, head_only=False):
        path = urllib.parse.urlsplit(self.path).path
        host = self.host()
        site = self.site
        if path == "/__reports":
            return self.send(200, site.reports(), head_only=head_only)
        page = self.extra_page(path)
        if page:
            return self.send_file(page, head_only)
        if host == site.app_host:
            if path == "/":
                return self.send(302, b"", headers=[("Location", "/pos")], head_only=head_only)
            pages = {"/pos": "pos.html", "/pos/": "pos.html", "/pos/catalog": "catalog.html"}
            if path in pages:
                return self.send_file(SITE_DIR / pages[path], head_only)
            if path.startswith("/static/"):
                return self.static(path[len("/static/"):], head_only)
        elif host == site.help_host:
            if path == "/":
                return self.send_file(SITE_DIR / "help.html", head_only)
            if path.startswith("/static/"):
                return self.static(path[len("/static/"):], head_only)
        elif host == site.site_domain:
            if path in ("/", "/download", "/download/"):
                return self.send_file(SITE_DIR / "download.html", head_only)
            if path.startswith("/static/"):
                return self.static(path[len("/static/"):], head_only)
            if site.release_dir and path.startswith("/download/files/"):
                return self.release_file(urllib.parse.unquote(path[len("/download/files/"):]),
                                         head_only)
            if path == "/download/files/version.json":
                if site.manifest is None:
                    return self.send(204, head_only=head_only)
                return self.send(200, site.manifest, "application/json", head_only=head_only)
            if site.package_name and path == "/download/files/" + urllib.parse.quote(site.package_name):
                return self.send_package(head_only)
            if site.package_name and path == "/download/files/" + urllib.parse.quote(site.package_name) + ".sig":
                return self.send(200, site.signature, head_only=head_only)
        self.send(404, "Страница не найдена\n".encode("utf-8"), head_only=head_only)

    def static(self, name, head_only):
        path = (SITE_DIR / "static" / urllib.parse.unquote(name)).resolve()
        if path.is_relative_to(SITE_DIR / "static") and path.is_file():
            return self.send_file(path, head_only)
        self.send(404, "Страница не найдена\n".encode("utf-8"), head_only=head_only)

    def release_file(self, name, head_only):
        """A file of --release-dir by its name; no manifest there yet means no release."""
        folder = self.site.release_dir
        candidate = (folder / name).resolve()
        if "/" in name or candidate.parent != folder or not candidate.is_file():
            if name == "version.json":
                return self.send(204, head_only=head_only)
            return self.send(404, "Страница не найдена\n".encode("utf-8"), head_only=head_only)
        if name == "version.json":
            return self.send(200, candidate.read_bytes(), "application/json", head_only=head_only)
        return self.send_package(head_only, candidate.read_bytes())

    def send_package(self, head_only, data=None):
        data = self.site.package if data is None else data
        etag = '"%s"' % hashlib.sha256(data).hexdigest()[:16]
        asked = self.headers.get("Range", "")
        with self.site.report_lock:
            number = self.site.package_requests
            self.site.package_requests += 1
            with open(self.site.state_dir / "package-requests.log", "a", encoding="utf-8") as log:
                log.write((asked or "-") + "\n")
        first = 0
        if re.fullmatch(r"bytes=\d+-", asked) and self.headers.get("If-Range") == etag:
            first = min(int(asked[len("bytes="):-1]), len(data))
        self.send_response(206 if first else 200)
        self.send_header("Content-Type", "application/zip" if data[:2] == b"PK" else "application/octet-stream")
        self.send_header("Content-Length", str(len(data) - first))
        if first:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (first, len(data) - 1, len(data)))
        self.send_header("ETag", etag)
        self.send_header("Accept-Ranges", "bytes")
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        if head_only:
            return
        cuts = [int(p) for p in self.site.args.cut_at.split(",") if p]
        end = len(data) * cuts[number] // 100 if number < len(cuts) else len(data)
        end = max(end, first)
        delay = self.site.args.chunk_delay
        if delay <= 0:
            self.wfile.write(data[first:end])
        else:
            for start in range(first, end, CHUNK_SIZE):
                self.wfile.write(data[start:min(start + CHUNK_SIZE, end)])
                self.wfile.flush()
                if start + CHUNK_SIZE < end:
                    time.sleep(delay)
        if end < len(data):
            self.wfile.flush()
            self.close_connection = True

    def do_POST(self):
        path = urllib.parse.urlsplit(self.path).path
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        if path == "/__report":
            self.site.add_report(body)
            return self.send(204)
        self.send(404, "Страница не найдена\n".encode("utf-8"))


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, handler, tls):
        self.tls = tls
        super().__init__(address, handler)

    def finish_request(self, request, client_address):
        # The handshake runs on the connection's own thread, so a slow or refusing client never
        # holds up the accept loop.
        try:
            request.settimeout(30)
            conn = self.tls.wrap_socket(request, server_side=True)
            conn.settimeout(None)
        except (ssl.SSLError, OSError):
            return
        try:
            super().finish_request(conn, client_address)
        finally:
            try:
                conn.close()
            except OSError:
                pass

    def handle_error(self, request, client_address):
        exc = sys.exc_info()[1]
        if isinstance(exc, (ConnectionError, ssl.SSLError, socket.timeout)):
            return  # clients that go away mid-answer are ordinary here
        super().handle_error(request, client_address)


def main(argv):
    args = parse_args(argv)
    args.state_dir.mkdir(parents=True, exist_ok=True)
    if args.pages and not args.pages.is_dir():
        sys.exit(f"demo server: --pages {args.pages} is not a folder")
    if args.package and not args.package.is_file():
        sys.exit(f"demo server: --package {args.package} is not a file")
    if args.signing_key and not args.signing_key.is_file():
        sys.exit(f"demo server: --signing-key {args.signing_key} is not a file")
    if args.release_dir and not args.release_dir.is_dir():
        sys.exit(f"demo server: --release-dir {args.release_dir} is not a folder")
    if shutil.which("minisign") is None and not args.no_release and not args.release_dir:
        sys.exit("demo server: minisign is not installed (scripts/install-deps installs it)")

    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    tls.load_cert_chain(args.tls_dir / "server.crt", args.tls_dir / "server.key")
    tls.set_alpn_protocols(["http/1.1"])

    Handler.site = Site(args)
    server = Server((args.address, args.port), Handler, tls)
    print("ready", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()


if __name__ == "__main__":
    main(sys.argv[1:])
