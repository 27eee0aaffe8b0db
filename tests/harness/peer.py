"""Loopback TCP endpoints for the REXX-level tests.

ScriptedPeer accepts one connection and plays a list of actions on it:
    ('send', bytes)          send all the bytes
    ('send_zeros', n)        send n zero bytes, 1 MiB a call (gigabytes at loopback speed)
    ('sleep', seconds)       pause
    ('recv_line',)           read up to and including b'\\n' (or the peer's close)
    ('recv_until_close',)    read until the other side closes
    ('recv_for', seconds)    read whatever comes during that many seconds
    ('close',)               close the connection
    ('tls_handshake', ctx)   the server side of a TLS handshake with the ssl.SSLContext ctx,
                             run over the connection's raw bytes; how it ended ('ok' or the
                             error) lands in .handshake, and nothing is raised
Everything read lands in .received, as it came on the wire.  Every wait is bounded by
`timeout`.
A host text holding a colon ('::1') is an IPv6 address: the socket is IPv6.
"""

import contextlib
import socket
import ssl
import threading
import time


def family_of(host):
    """The address family of a numeric loopback host text: IPv6 when it holds a colon."""
    return socket.AF_INET6 if ":" in host else socket.AF_INET


def bounded_recv(sock, n, until, stop):
    """One recv of at most n bytes: the bytes; b'' when the other side closed or
    reset; None when the monotonic time `until` passed or the Event `stop` was set."""
    while True:
        left = until - time.monotonic()
        if left <= 0 or stop.is_set():
            return None
        sock.settimeout(min(left, 0.2))
        try:
            return sock.recv(n)
        except socket.timeout:
            continue
        except (ConnectionResetError, BrokenPipeError, ssl.SSLEOFError):
            return b""


def loopback_listener(host, port=0, backlog=1):
    """A socket listening on host:port, closed again when it cannot bind or listen."""
    lst = socket.socket(family_of(host), socket.SOCK_STREAM)
    try:
        lst.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        if family_of(host) == socket.AF_INET6:
            # Only IPv6: the same port number may be taken on 127.0.0.1 by another peer.
            lst.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
        lst.bind((host, port))
        lst.listen(backlog)
    except BaseException:
        lst.close()
        raise
    return lst


def close_all(socks):
    """Shut down and close each socket (None skipped); errors are of no interest here."""
    for s in socks:
        if s is not None:
            with contextlib.suppress(OSError):
                s.shutdown(socket.SHUT_RDWR)
            with contextlib.suppress(OSError):
                s.close()


class ScriptedPeer:
    def __init__(self, actions=(), host="127.0.0.1", *, port=0, accept=True, backlog=1,
                 timeout=30.0):
        self.actions = list(actions)
        self.timeout = timeout
        self._received = bytearray()
        self._lock = threading.Lock()
        self._stop = threading.Event()
        self.accepted = threading.Event()
        self.error = None
        self.handshake = None
        self.conn = None
        self.listener = loopback_listener(host, port, backlog)
        self.host = host
        self.port = self.listener.getsockname()[1]
        self._thread = None
        if accept:
            self._thread = threading.Thread(target=self._run, daemon=True)
            self._thread.start()

    @property
    def received(self):
        with self._lock:
            return bytes(self._received)

    def _take(self, data):
        with self._lock:
            self._received += data

    def _recv(self, n, until):
        data = bounded_recv(self.conn, n, until, self._stop)
        if data:
            self._take(data)
        return data

    def _run(self):
        try:
            self.listener.settimeout(self.timeout)
            self.conn, _ = self.listener.accept()
            self.accepted.set()
            limit = time.monotonic() + self.timeout
            for action in self.actions:
                kind = action[0]
                if kind == "send":
                    self.conn.settimeout(self.timeout)
                    self.conn.sendall(action[1])
                elif kind == "send_zeros":
                    self.conn.settimeout(self.timeout)
                    block = memoryview(bytes(1 << 20))
                    left = action[1]
                    while left > 0:
                        n = min(left, len(block))
                        self.conn.sendall(block[:n])
                        left -= n
                elif kind == "sleep":
                    self._stop.wait(action[1])
                elif kind == "recv_line":
                    while True:
                        b = self._recv(1, limit)
                        if b is None:
                            raise TimeoutError("peer: no line within %s s" % self.timeout)
                        if b in (b"", b"\n"):
                            break
                elif kind == "recv_until_close":
                    while True:
                        b = self._recv(65536, limit)
                        if b is None:
                            raise TimeoutError("peer: no close within %s s" % self.timeout)
                        if not b:
                            break
                elif kind == "recv_for":
                    until = time.monotonic() + action[1]
                    while self._recv(65536, until):
                        pass
                elif kind == "close":
                    self.conn.close()
                elif kind == "tls_handshake":
                    self.handshake = self._tls_handshake(action[1], limit)
                else:
                    raise ValueError("unknown peer action %r" % (action,))
        except BaseException as e:  # reported by wait()
            if not self._stop.is_set():
                self.error = e

    def _tls_handshake(self, context, until):
        """Drives a server-side TLS object through memory buffers, so that every byte read
        stays in .received; 'ok' or the handshake's error as text."""
        incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
        tls = context.wrap_bio(incoming, outgoing, server_side=True)
        while True:
            try:
                tls.do_handshake()
                outcome = "ok"
            except ssl.SSLWantReadError:
                outcome = None
            except ssl.SSLError as e:
                outcome = repr(e)
            pending = outgoing.read()
            if pending:
                self.conn.settimeout(self.timeout)
                self.conn.sendall(pending)
            if outcome is not None:
                return outcome
            data = self._recv(65536, until)
            if data is None:
                raise TimeoutError("peer: handshake not over within %s s" % self.timeout)
            if not data:
                return "closed"
            incoming.write(data)

    def wait(self, timeout=None):
        """Join the action thread; raise if it failed or is still running."""
        if self._thread is not None:
            self._thread.join(self.timeout if timeout is None else timeout)
            if self._thread.is_alive():
                raise AssertionError("scripted peer still running; received %r" % self.received)
        if self.error is not None:
            raise AssertionError("scripted peer failed: %r; received %r"
                                 % (self.error, self.received))
        return self.received

    def close(self):
        self._stop.set()
        close_all((self.conn, self.listener))
        if self._thread is not None:
            self._thread.join(5)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def closed_port(host="127.0.0.1"):
    """A loopback port on which nothing listens (bound to an ephemeral port, then closed)."""
    s = socket.socket(family_of(host), socket.SOCK_STREAM)
    s.bind((host, 0))
    port = s.getsockname()[1]
    s.close()
    return port


@contextlib.contextmanager
def unanswering_endpoint(host="127.0.0.1"):
    """A loopback port where a connect hangs: a listener that never accepts and
    whose accept queue is already full, so the stack drops further SYNs.
    Yields the port."""
    lst = socket.socket(family_of(host), socket.SOCK_STREAM)
    fillers = []
    try:
        lst.bind((host, 0))
        lst.listen(0)
        port = lst.getsockname()[1]
        # Fill the accept queue: connects complete until it is full, then hang.
        for _ in range(8):
            c = socket.socket(family_of(host), socket.SOCK_STREAM)
            fillers.append(c)
            c.settimeout(0.3)
            try:
                c.connect((host, port))
            except (socket.timeout, BlockingIOError):
                break
        else:
            raise AssertionError("could not fill the accept queue of a loopback listener")
        yield port
    finally:
        for c in fillers:
            c.close()
        lst.close()
