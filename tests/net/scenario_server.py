#!/usr/bin/env python3
"""HTTPS scenario server for the network tests, on loopback only.

Serves HTTPS with the test certificate from BRENVELT_TEST_TLS_DIR and plain HTTP on a second
port, both on 127.0.0.1 with ports chosen by the system; prints "PORTS <https> <http>" once
both listen, then the port of a CONNECT proxy (below). With --report-to PORT it sends that line over a connection to that loopback port
instead, and stops when the connection closes (wine starts Unix programs without their
standard streams). Paths:

  /status/<code>            that status with a short body
  /html                     200 with an HTML page
  /redirect/<n>             302 to /redirect/<n-1>; /redirect/0 answers 200 "arrived"
  /to-http                  302 to the plain HTTP port
  /headers                  200 with the request headers as a JSON object (lower-case names)
  /echo-manifest            200 with a release manifest whose signature is the request's Accept
                            header and whose url path is its User-Agent
  /bytes/<n>?...            n pattern bytes (i % 251); query options:
        chunked=<k>         chunked transfer coding in pieces of k bytes
        cl=<text>           send this Content-Length text (the body framing is then chunked
                            when chunked= is given, or ends with the connection)
        cut=<k>             announce n bytes, send k, then drop the connection
        stall=<k>           announce n bytes, send k, then hold the connection silent (30 s)
  /files/<name>             a file from --root
  /resumable/<n>?id=<run>&...  n pattern bytes that honour Range with If-Range; query options:
        cuts=<p>,<p>,...    the k-th request of this run drops the connection at p % of the file
        validator=<v>       etag (default), date (Last-Modified) or none
        ranges=<r>          honour (default), ignore (always 200) or wrong (206 from byte 0)
        change=1            every request sees a new version of the file (new ETag and bytes:
                            pattern shifted by the request's number)
  /requests/<run>           the Range and If-Range headers of each /resumable request of that run
  /proxy-log                200 with what passed the proxy so far: a JSON list of
                            {"target": "<host>:<port>", "user-agent": ...}, one per CONNECT

The proxy, on its own loopback port (tests/support/connect_proxy.py), tunnels CONNECT requests
to loopback addresses and refuses other hosts with 403 (other methods with 405);
--proxy-refuses makes it answer every CONNECT with 403.
"""
import argparse
import http.server
import json
import os
import socket
import socketserver
import ssl
import sys
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from connect_proxy import RecordingProxy  # noqa: E402


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    runs = {}
    runs_lock = threading.Lock()
    root = "."
    http_port = 0
    proxy = None

    def log_message(self, *args):
        pass

    def send_body(self, status, body, content_type="text/plain"):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        parsed = urllib.parse.urlsplit(self.path)
        parts = parsed.path.strip("/").split("/")
        query = dict(urllib.parse.parse_qsl(parsed.query))
        head = parts[0] if parts else ""
        if head == "status":
            code = int(parts[1])
            if code == 204:
                self.send_response(204)
                self.end_headers()
            else:
                self.send_body(code, b"status body")
        elif head == "html":
            self.send_body(200, b"<!doctype html><html><body>Kassa</body></html>", "text/html")
        elif head == "redirect":
            n = int(parts[1])
            if n == 0:
                self.send_body(200, b"arrived")
            else:
                self.send_response(302)
                self.send_header("Location", "/redirect/%d" % (n - 1))
                self.send_header("Content-Length", "0")
                self.end_headers()
        elif head == "to-http":
            self.send_response(302)
            self.send_header("Location", "http://127.0.0.1:%d/status/200" % Handler.http_port)
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif head == "headers":
            body = json.dumps({k.lower(): v for k, v in self.headers.items()}).encode()
            self.send_body(200, body, "application/json")
        elif head == "echo-manifest":
            manifest = {
                "version": "9.9.9",
                "url": "https://dl.test/" + urllib.parse.quote(self.headers.get("User-Agent", "")),
                "signature": self.headers.get("Accept", ""),
            }
            self.send_body(200, json.dumps(manifest).encode(), "application/json")
        elif head == "proxy-log":
            self.send_body(200, json.dumps(self.proxy.passed()).encode(), "application/json")
        elif head == "bytes":
            self.send_bytes(int(parts[1]), query)
        elif head == "resumable":
            self.send_resumable(int(parts[1]), query)
        elif head == "requests":
            with Handler.runs_lock:
                log = Handler.runs.get(parts[1], [])
            self.send_body(200, json.dumps(log).encode(), "application/json")
        elif head == "files":
            path = os.path.join(Handler.root, os.path.basename(parts[1]))
            try:
                with open(path, "rb") as f:
                    body = f.read()
            except OSError:
                self.send_body(404, b"no such file")
                return
            self.send_body(200, body, "application/octet-stream")
        else:
            self.send_body(404, b"unknown scenario")

    def send_resumable(self, n, query):
        with Handler.runs_lock:
            log = Handler.runs.setdefault(query.get("id", ""), [])
            number = len(log)
            log.append({"range": self.headers.get("Range"), "if-range": self.headers.get("If-Range")})
        version = number if query.get("change") == "1" else 0
        body = bytes((i + version) % 251 for i in range(n))
        validator = query.get("validator", "etag")
        etag = '"v%d"' % version
        date = "Tue, 15 Dec 2026 10:00:%02d GMT" % version
        current = {"etag": etag, "date": date}.get(validator)
        ranges = query.get("ranges", "honour")
        cuts = [int(p) for p in query.get("cuts", "").split(",") if p]
        cut_at = n * cuts[number] // 100 if number < len(cuts) else None

        first = 0
        asked = self.headers.get("Range", "")
        if (asked.startswith("bytes=") and asked.endswith("-") and ranges != "ignore"
                and current is not None and self.headers.get("If-Range") == current):
            first = 0 if ranges == "wrong" else int(asked[len("bytes="):-1])
        partial = asked != "" and first < n and (first > 0 or ranges == "wrong") and \
            self.headers.get("If-Range") == current and ranges != "ignore"
        self.send_response(206 if partial else 200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(n - first))
        if partial:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (first, n - 1, n))
        if validator == "etag":
            self.send_header("ETag", etag)
        elif validator == "date":
            self.send_header("Last-Modified", date)
        self.send_header("Accept-Ranges", "bytes")
        self.end_headers()
        if cut_at is not None and cut_at >= first:
            self.wfile.write(body[first:cut_at])
            self.wfile.flush()
            self.close_connection = True
            return
        self.wfile.write(body[first:])

    def send_bytes(self, n, query):
        body = bytes(i % 251 for i in range(n)) if n <= 1 << 20 else None
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        chunked = int(query["chunked"]) if "chunked" in query else 0
        if "cl" in query:
            self.send_header("Content-Length", query["cl"])
        elif not chunked:
            self.send_header("Content-Length", str(n))
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Connection", "close")
        self.end_headers()
        if body is None:
            block = bytes(i % 251 for i in range(251 * 4096))
            sent = 0
            while sent < n:
                piece = block[: min(len(block), n - sent)]
                self.wfile.write(piece)
                sent += len(piece)
            self.close_connection = True
            return
        if "stall" in query:
            self.wfile.write(body[: int(query["stall"])])
            self.wfile.flush()
            time.sleep(30)
            self.close_connection = True
            return
        if "cut" in query:
            self.wfile.write(body[: int(query["cut"])])
            self.wfile.flush()
            self.close_connection = True
            return
        if chunked:
            for start in range(0, n, chunked):
                piece = body[start : start + chunked]
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
                self.wfile.flush()
            self.wfile.write(b"0\r\n\r\n")
        else:
            self.wfile.write(body)
            self.close_connection = True


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def shutdown_request(self, request):
        # A TLS connection ends with close_notify, as real servers end it: to a strict client
        # (Schannel) a body that the connection's end delimits is cut off without it.
        if isinstance(request, ssl.SSLSocket):
            try:
                request.settimeout(2)
                request.unwrap()
            except (OSError, ValueError):
                pass
        super().shutdown_request(request)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", default=".")
    parser.add_argument("--cert", help="serve this certificate instead of the test CA's")
    parser.add_argument("--key")
    parser.add_argument("--report-to", type=int, help="loopback port to report the ports to")
    parser.add_argument("--proxy-refuses", action="store_true")
    args = parser.parse_args()
    Handler.root = args.root
    Handler.proxy = RecordingProxy("127.0.0.1", hosts=("127.0.0.1", "localhost"),
                                   refuses=args.proxy_refuses)

    tls_dir = os.environ["BRENVELT_TEST_TLS_DIR"]
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(
        args.cert or os.path.join(tls_dir, "server.crt"),
        args.key or os.path.join(tls_dir, "server.key"),
    )

    plain = Server(("127.0.0.1", 0), Handler)
    secure = Server(("127.0.0.1", 0), Handler)
    secure.socket = context.wrap_socket(secure.socket, server_side=True)
    Handler.http_port = plain.server_address[1]
    Handler.proxy.start()
    threading.Thread(target=plain.serve_forever, daemon=True).start()
    ports = "PORTS %d %d %d\n" % (secure.server_address[1], plain.server_address[1],
                                    Handler.proxy.port)
    if args.report_to:
        report = socket.create_connection(("127.0.0.1", args.report_to))
        report.sendall(ports.encode())
        threading.Thread(target=secure.serve_forever, daemon=True).start()
        while report.recv(1024):
            pass
        return 0
    print(ports, end="", flush=True)
    try:
        secure.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
