"""What the fixture servers share: a listening socket on a loopback port whose accept
thread gives each connection to a handler thread of its own, and reading one HTTP request
from a connection."""

import socket
import threading


class LoopbackServer:
    """Listens on `host` and `port` (0: a free port, in `self.port`). Each accepted
    connection goes to `self.handle(conn, number)` on a daemon thread, numbers counting
    from 1 (`self.connections` is the count so far). A subclass sets up its own state, then
    calls start().

    close() stops accepting, waits for the accept thread and closes every accepted socket
    and every socket given to keep() (e.g. the TLS wrapper of one), so that handlers
    blocked on them return.

    A subclass that wraps its connections in TLS sets `tls_context`; `url` and `ws_url`
    then name the secure schemes."""

    tls_context = None

    def __init__(self, host="127.0.0.1", port=0):
        self._stop = threading.Event()
        self._socks_lock = threading.Lock()
        self._socks = []
        self.connections = 0
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            self.sock.bind((host, port))
            self.sock.listen(16)
        except OSError:
            self.sock.close()
            raise
        self.port = self.sock.getsockname()[1]
        self._thread = threading.Thread(target=self._serve, daemon=True)

    def start(self):
        self._thread.start()

    @property
    def url(self):
        scheme = "https" if self.tls_context else "http"
        return f"{scheme}://127.0.0.1:{self.port}"

    @property
    def ws_url(self):
        scheme = "wss" if self.tls_context else "ws"
        return f"{scheme}://127.0.0.1:{self.port}"

    def handle(self, conn, number):
        raise NotImplementedError

    def stopping(self):
        return self._stop.is_set()

    def keep(self, sock):
        with self._socks_lock:
            self._socks.append(sock)

    def wrap_tls(self, conn, **options):
        """`conn` as the server side of a TLS connection over `self.tls_context` (options go
        to wrap_socket), kept so that close() closes it."""
        conn = self.tls_context.wrap_socket(conn, server_side=True, **options)
        self.keep(conn)
        return conn

    def read_requests(self, conn):
        """Each HTTP request on `conn` as read_request() gives it, until the peer closes the
        connection or the server is closing."""
        buf = b""
        while not self.stopping():
            request = read_request(conn, buf)
            if request is None:
                return
            buf = request[3]
            yield request

    def close(self):
        self._stop.set()
        try:
            self.sock.shutdown(socket.SHUT_RDWR)  # wakes the accept thread at once
        except OSError:
            pass
        self.sock.close()
        if self._thread.is_alive():
            self._thread.join(5)
        with self._socks_lock:
            socks = list(self._socks)
        for s in socks:
            close_quietly(s)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _serve(self):
        while not self._stop.is_set():
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            with self._socks_lock:
                self.connections += 1
                number = self.connections
                self._socks.append(conn)
            threading.Thread(target=self.handle, args=(conn, number), daemon=True).start()


def close_quietly(sock):
    """Closes `sock`, which may already be closed or broken."""
    try:
        sock.close()
    except OSError:
        pass


def read_request(conn, buf):
    """Reads one HTTP request from `conn`, `buf` holding bytes already received. Returns
    (head, headers, body, rest): the head up to and with its blank line, its header fields
    by lower-case name, the Content-Length body and the bytes after it; or None when the
    peer closed the connection first."""
    while b"\r\n\r\n" not in buf:
        chunk = conn.recv(65536)
        if not chunk:
            return None
        buf += chunk
    head, _, rest = buf.partition(b"\r\n\r\n")
    head += b"\r\n\r\n"
    headers = {}
    for line in head.split(b"\r\n")[1:]:
        if b":" in line:
            k, _, v = line.partition(b":")
            headers[k.strip().lower().decode("latin-1")] = v.strip().decode("latin-1")
    length = int(headers.get("content-length", "0"))
    while len(rest) < length:
        chunk = conn.recv(65536)
        if not chunk:
            return None
        rest += chunk
    return head, headers, rest[:length], rest[length:]
