"""Raw-socket HTTP fixtures for the backend calls: a server that records every request's
bytes and answers from a script, a forward proxy that answers in the backend's place, and a
throwaway certificate authority made with the openssl command line."""

import gzip
import json
import os
import socket
import ssl
import subprocess
import threading
import time

from loopback import LoopbackServer, close_quietly, read_request


class Recorded:
    """One request as it arrived: the head's raw bytes, the parsed parts and the body."""

    def __init__(self, head, body, conn_id):
        self.head = head
        self.body = body
        self.conn_id = conn_id
        lines = head.decode("latin-1")[:-4].split("\r\n")
        self.request_line = lines[0]
        self.method, self.target, _ = lines[0].split(" ", 2)
        self.header_lines = lines[1:]
        self.headers = {}
        for line in self.header_lines:
            k, _, v = line.partition(":")
            self.headers[k.strip().lower()] = v.strip()

    @property
    def header_names(self):
        return [line.partition(":")[0] for line in self.header_lines]


def response(status=200, body=b"", reason=None, headers=()):
    """A complete HTTP/1.1 response with Content-Length."""
    if isinstance(body, str):
        body = body.encode()
    reason = reason if reason is not None else {
        200: "OK", 301: "Moved Permanently", 302: "Found", 303: "See Other",
        307: "Temporary Redirect", 308: "Permanent Redirect", 401: "Unauthorized",
        404: "Not Found", 500: "Internal Server Error"}.get(status, "Status")
    head = "HTTP/1.1 %d %s\r\n" % (status, reason)
    for k, v in headers:
        head += "%s: %s\r\n" % (k, v)
    head += "Content-Length: %d\r\n\r\n" % len(body)
    return head.encode() + body


def json_response(obj, status=200, headers=()):
    return response(status, json.dumps(obj).encode(), headers=headers)


def gzip_response(body, status=200):
    if isinstance(body, str):
        body = body.encode()
    return response(status, gzip.compress(body), headers=[("Content-Encoding", "gzip")])


def stats_json(clients=1, latency=0.5):
    return {"data": {"ticks_received": 10, "ticks_processed": 9, "ticks_dropped": 1,
                     "avg_latency_ms": latency, "clients_connected": clients,
                     "ohlc_bars_generated": 2, "quotes_distributed": 3}}


class Stall:
    """An answer that sends `first` and then keeps the connection open without a word for
    `seconds` (bounded), so the tool's time limit runs out."""

    def __init__(self, first=b"", seconds=8.0):
        self.first = first
        self.seconds = seconds


class Close:
    """An answer that sends `data` (possibly nothing) and closes the connection."""

    def __init__(self, data=b""):
        self.data = data


class RecordingServer(LoopbackServer):
    """Listens on 127.0.0.1 (or wraps TLS with `tls_context`); `handler(request)` returns
    the raw response bytes, a Stall or a Close for each recorded request. Requests are kept
    in arrival order; `connections` counts accepted TCP connections."""

    def __init__(self, handler, tls_context=None, port=0):
        super().__init__(port=port)
        self.handler = handler
        self.tls_context = tls_context
        self.requests = []
        self._lock = threading.Lock()
        self.start()

    def handle(self, conn, conn_id):
        try:
            if self.tls_context:
                conn.settimeout(10)
                conn = self.wrap_tls(conn)
                conn.settimeout(None)
            for head, _, body, _ in self.read_requests(conn):
                req = Recorded(head, body, conn_id)
                with self._lock:
                    self.requests.append(req)
                answer = self.handler(req)
                if isinstance(answer, Stall):
                    conn.sendall(answer.first)
                    self._stop.wait(answer.seconds)
                    return
                if isinstance(answer, Close):
                    if answer.data:
                        conn.sendall(answer.data)
                    return
                conn.sendall(answer)
        except (OSError, ssl.SSLError, ValueError):
            return
        finally:
            close_quietly(conn)


class AnsweringProxy(RecordingServer):
    """A forward proxy for plain http that answers every request itself (as the backend
    would) and records the request lines it was given."""

    def __init__(self, answer):
        super().__init__(lambda req: answer)


class TunnelProxy(LoopbackServer):
    """A forward proxy that answers CONNECT by tunnelling to 127.0.0.1 at the requested
    port, whatever host was named; it records each CONNECT request's head."""

    def __init__(self):
        super().__init__()
        self.requests = []
        self.start()

    def handle(self, conn, number):
        try:
            request = read_request(conn, b"")
            if request is None:
                return
            head, _, _, rest = request
            req = Recorded(head, b"", 0)
            self.requests.append(req)
            port = int(req.target.rsplit(":", 1)[1])
            upstream = socket.create_connection(("127.0.0.1", port), timeout=5)
            upstream.settimeout(None)
            self.keep(upstream)
            conn.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
            if rest:
                upstream.sendall(rest)
            threading.Thread(target=self._pipe, args=(upstream, conn), daemon=True).start()
            self._pipe(conn, upstream)
        except (OSError, ValueError):
            return

    @staticmethod
    def _pipe(src, dst):
        try:
            while True:
                data = src.recv(65536)
                if not data:
                    break
                dst.sendall(data)
        except OSError:
            pass
        finally:
            for s in (src, dst):
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass


def make_ca(tmpdir, names=("127.0.0.1", "localhost", "backend.test")):
    """A throwaway CA and a server certificate signed by it for `names`; returns the paths
    (ca_cert, server_cert, server_key). Made with the openssl command line."""
    d = str(tmpdir)
    ca_key, ca_cert = os.path.join(d, "ca.key"), os.path.join(d, "ca.pem")
    key, csr, cert = (os.path.join(d, n) for n in ("server.key", "server.csr", "server.pem"))
    ext = os.path.join(d, "ext.cnf")
    run = lambda *a: subprocess.run(a, check=True, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL, timeout=60)
    run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key,
        "-out", ca_cert, "-days", "2", "-subj", "/CN=mdp-e2e test CA")
    run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr,
        "-subj", "/CN=" + names[0])
    alt = ",".join(("IP:" if n[0].isdigit() else "DNS:") + n for n in names)
    with open(ext, "w") as f:
        f.write("subjectAltName=" + alt + "\n")
    run("openssl", "x509", "-req", "-in", csr, "-CA", ca_cert, "-CAkey", ca_key,
        "-CAcreateserial", "-out", cert, "-days", "2", "-extfile", ext)
    return ca_cert, cert, key


def make_chain(tmpdir, names=("127.0.0.1", "localhost")):
    """A root CA, an intermediate CA it signed, and a server certificate the intermediate
    signed for `names`; returns the paths (root, intermediate, server_chain, server_key),
    server_chain holding the server certificate and then the intermediate."""
    d = str(tmpdir)
    p = lambda n: os.path.join(d, n)
    run = lambda *a: subprocess.run(a, check=True, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL, timeout=60)
    with open(p("ca-ext.cnf"), "w") as f:
        f.write("basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n")
    with open(p("leaf-ext.cnf"), "w") as f:
        f.write("subjectAltName=" + ",".join(("IP:" if n[0].isdigit() else "DNS:") + n
                                             for n in names) + "\n")
    run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", p("root.key"),
        "-out", p("root.pem"), "-days", "2", "-subj", "/CN=mdp-e2e test root")
    for name, issuer, subject, ext in (("inter", "root", "/CN=mdp-e2e test intermediate",
                                        "ca-ext.cnf"),
                                       ("leaf", "inter", "/CN=" + names[0], "leaf-ext.cnf")):
        run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", p(name + ".key"),
            "-out", p(name + ".csr"), "-subj", subject)
        run("openssl", "x509", "-req", "-in", p(name + ".csr"), "-CA", p(issuer + ".pem"),
            "-CAkey", p(issuer + ".key"), "-CAcreateserial", "-out", p(name + ".pem"),
            "-days", "2", "-extfile", p(ext))
    with open(p("chain.pem"), "w") as out:
        for name in ("leaf", "inter"):
            with open(p(name + ".pem")) as f:
                out.write(f.read())
    return p("root.pem"), p("inter.pem"), p("chain.pem"), p("leaf.key")


def make_client_cert(tmpdir, name="mdp-e2e client"):
    """A client certificate and key signed by the CA that make_ca left in `tmpdir`; returns
    the paths (client_cert, client_key)."""
    d = str(tmpdir)
    key, csr, cert = (os.path.join(d, n) for n in ("client.key", "client.csr", "client.pem"))
    ext = os.path.join(d, "client-ext.cnf")
    with open(ext, "w") as f:
        f.write("extendedKeyUsage=clientAuth\n")
    run = lambda *a: subprocess.run(a, check=True, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL, timeout=60)
    run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr,
        "-subj", "/CN=" + name)
    run("openssl", "x509", "-req", "-in", csr, "-CA", os.path.join(d, "ca.pem"), "-CAkey",
        os.path.join(d, "ca.key"), "-CAcreateserial", "-out", cert, "-days", "2",
        "-extfile", ext)
    return cert, key


def make_tls_files(tmpdir):
    """make_ca and make_client_cert in `tmpdir`: the paths by name (ca, cert, key,
    client_cert, client_key)."""
    ca, cert, key = make_ca(tmpdir)
    client_cert, client_key = make_client_cert(tmpdir)
    return {"ca": ca, "cert": cert, "key": key, "client_cert": client_cert,
            "client_key": client_key}


def tls_server_context(cert, key):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    ctx.set_alpn_protocols(["http/1.1"])
    return ctx


def wait_until(predicate, seconds=5.0):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.02)
    return predicate()
