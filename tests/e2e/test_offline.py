#!/usr/bin/env python3
"""The offline page: a start address whose server cannot be reached (nothing listens, or its
certificate is not trusted) shows the client's own page, which tries again on its own with a
growing pause and at once from its button; the server's own error answers, a frame that fails
and a request of the page's own leave the page as it is."""

import http.server
import os
import socket
import ssl
import subprocess
import threading
import time

from harness import PAGES, Harness, run_checks, wait_until

FIRST_PAUSE = 5.0
h = Harness.from_command_line()


class ErrorServer:
    """The application host answering 503 to everything, counting the requests for the start
    page: an HTTP error the server sends on purpose."""

    def __init__(self, address):
        self.requests = []
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                outer.requests.append(self.path)
                body = "<!doctype html><meta charset=utf-8><p>Технические работы</p>".encode()
                self.send_response(503)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        tls_dir = os.environ["BRENVELT_TEST_TLS_DIR"]
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(tls_dir + "/server.crt", tls_dir + "/server.key")
        self.server = http.server.ThreadingHTTPServer((address, 443), Handler)
        self.server.daemon_threads = True
        self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()

    def start_page_requests(self):
        return [p for p in self.requests if p.startswith("/pos")]


class UntrustedServer:
    """The application host with a certificate of its own that no trusted CA signed: every
    handshake fails on the client's side. Records when each connection came."""

    def __init__(self, address, folder):
        key, certificate = folder / "untrusted.key", folder / "untrusted.crt"
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                        "-keyout", key, "-out", certificate, "-subj", "/CN=kassa.brenvelt.test",
                        "-addext", "subjectAltName=DNS:kassa.brenvelt.test"],
                       check=True, capture_output=True)
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.load_cert_chain(certificate, key)
        self.connections = []
        self.socket = socket.create_server((address, 443))
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                connection, _ = self.socket.accept()
            except OSError:
                return
            self.connections.append(time.monotonic())
            try:
                self.context.wrap_socket(connection, server_side=True).close()
            except (OSError, ssl.SSLError):
                connection.close()

    def stop(self):
        self.socket.close()


def starts():
    return [r for r in h.reports() if isinstance(r, dict) and r.get("type") == "start"]


with h:
    h.start_display()

    def http_error_answer_is_left_to_the_page():
        server = ErrorServer(h.address)
        try:
            client = h.start_client(name="http-error")
            window = h.wait_for_window(client)
            wait_until(server.start_page_requests, what="the request for the start page")
            # Were the answer taken for an unreachable server, the start page would be asked
            # for again after the first pause.
            time.sleep(FIRST_PAUSE + 3)
            assert server.start_page_requests() == ["/pos"], server.requests
            assert client.running(), client.stderr()
            h.close_window(window)
            assert client.wait(timeout=30) == 0, client.stderr()
        finally:
            server.stop()

    def untrusted_certificate_counts_as_unreachable():
        server = UntrustedServer(h.address, h.work)
        try:
            client = h.start_client(name="untrusted")
            window = h.wait_for_window(client)
            first = wait_until(lambda: server.connections and server.connections[0],
                               what="the first handshake")
            # The engine's error page would stay; the offline page tries again after its pause.
            wait_until(lambda: [t for t in server.connections if t - first >= FIRST_PAUSE - 1],
                       timeout=FIRST_PAUSE + 5, what="a new attempt after the first pause")
            h.close_window(window)
            assert client.wait(timeout=30) == 0, client.stderr()
        finally:
            server.stop()

    def back_on_its_own_and_from_the_button():
        # The server is down from the start. The first client fails at about 1, 6 and 16 s and
        # then waits 20 s; the second fails once and waits 5 s. When the server comes up at
        # 20 s, the first comes back only by its button, the second on its own within its pause.
        t0 = time.monotonic()
        by_button = h.start_client(name="button")
        button_window = h.wait_for_window(by_button)
        time.sleep(max(0.0, t0 + 15 - time.monotonic()))
        on_its_own = h.start_client(name="own")
        h.wait_for_window(on_its_own)
        time.sleep(max(0.0, t0 + 20 - time.monotonic()))
        server = h.start_server(PAGES / "offline")
        up = time.monotonic()
        h.key(button_window, "Return")
        back = wait_until(lambda: len(starts()) >= 2 and starts(), timeout=FIRST_PAUSE + 4,
                          what="both tills back on the start page")
        assert time.monotonic() - up < FIRST_PAUSE + 4, time.monotonic() - up
        for report in back:
            assert report["top"] and report["location"].endswith("/pos"), report
            app = report["app"]
            assert app["present"] and app["platform"] == "windows-kassa" and app["frozen"], app
            assert app["version"] == os.environ["BRENVELT_VERSION"], app
        docs = {report["doc"] for report in back}
        wait_until(lambda: docs <= {r["doc"] for r in h.reports()
                                    if isinstance(r, dict) and r.get("type") == "fetch-failed"},
                   what="both documents' own requests to fail")
        # Each document outlives its failed frame and request, and a retry timer left over from
        # the offline page (the first client's was due at about 36 s) loads nothing once the
        # page is back.
        wait_until(lambda: docs <= {r["doc"] for r in h.reports()
                                    if isinstance(r, dict) and r.get("type") == "still-here"},
                   what="both documents still there after their frame and request failed")
        time.sleep(max(0.0, t0 + 40 - time.monotonic()))
        assert len(starts()) == 2, starts()
        assert by_button.running() and on_its_own.running()
        h.stop_server(server)

    run_checks([
        ("an HTTP error answer stays as the server sent it, without retries",
         http_error_answer_is_left_to_the_page),
        ("a certificate that is not trusted shows the offline page, which tries again",
         untrusted_certificate_counts_as_unreachable),
        ("an unreachable server: back on the start page within the pause, and from the button "
         "at once; a failing frame or request changes nothing",
         back_on_its_own_and_from_the_button),
    ])
