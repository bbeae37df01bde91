"""A CONNECT proxy on loopback for the tests of the client's proxy settings: it tunnels each
CONNECT to the named host (which the test namespace resolves to the test's address) and writes
down what passed it: the target and the User-Agent of each CONNECT.

    proxy = RecordingProxy("127.0.0.31")   # a free port, not yet listening
    proxy.start()
    proxy.passed()  ->  [{"target": "brenvelt.test:443", "user-agent": "..."}]

`hosts` limits the hosts it tunnels to; with `refuses` it tunnels nothing. What it does not
tunnel it answers with 403, after writing it down.
"""

import socket
import socketserver
import threading


class _Tunnel(socketserver.StreamRequestHandler):
    def handle(self):
        head = b""
        while b"\r\n\r\n" not in head:
            data = self.connection.recv(4096)
            if not data:
                return
            head += data
        lines = head.split(b"\r\n\r\n", 1)[0].decode("latin-1").split("\r\n")
        method, target, _ = (lines[0].split(" ") + ["", ""])[:3]
        headers = {}
        for line in lines[1:]:
            name, _, value = line.partition(":")
            headers[name.strip().lower()] = value.strip()
        self.server.record({"target": target, "user-agent": headers.get("user-agent")})
        host, _, port = target.rpartition(":")
        if method != "CONNECT" or not port.isdigit():
            self.connection.sendall(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n")
            return
        if not self.server.tunnels_to(host):
            self.connection.sendall(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n")
            return
        try:
            upstream = socket.create_connection((host, int(port)), timeout=10)
        except OSError:
            self.connection.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
            return
        upstream.settimeout(None)
        self.connection.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
        back = threading.Thread(target=_relay, args=(upstream, self.connection), daemon=True)
        back.start()
        _relay(self.connection, upstream)
        back.join()
        upstream.close()


def _relay(source, sink):
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            sink.sendall(data)
    except OSError:
        pass
    try:
        sink.shutdown(socket.SHUT_WR)
    except OSError:
        pass


class _Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, recorder, tunnels_to):
        self.record = recorder
        self.tunnels_to = tunnels_to
        super().__init__(address, _Tunnel)


class RecordingProxy:
    def __init__(self, address, hosts=None, refuses=False):
        self.address = address
        self._hosts = hosts
        self._refuses = refuses
        probe = socket.socket()
        probe.bind((address, 0))
        self.port = probe.getsockname()[1]
        probe.close()
        self._passed = []
        self._lock = threading.Lock()
        self._server = None

    @property
    def url(self):
        return f"http://{self.address}:{self.port}"

    def _tunnels_to(self, host):
        return not self._refuses and (self._hosts is None or host in self._hosts)

    def _record(self, entry):
        with self._lock:
            self._passed.append(entry)

    def start(self):
        if self._server:
            return
        self._server = _Server((self.address, self.port), self._record, self._tunnels_to)
        threading.Thread(target=self._server.serve_forever, daemon=True).start()

    def stop(self):
        if self._server:
            self._server.shutdown()
            self._server.server_close()
            self._server = None

    def passed(self, user_agent_prefix=""):
        """What passed so far, oldest first; only CONNECTs whose User-Agent starts so."""
        with self._lock:
            return [p for p in self._passed
                    if (p["user-agent"] or "").startswith(user_agent_prefix)]
