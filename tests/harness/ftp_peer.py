"""A scripted FTP server of our own, on loopback, for faults real servers won't produce.

FtpPeer listens on a loopback address, accepts one control connection, sends a
greeting and then runs `script(session)` on its own thread.  The script plays
the server's side line by line:

    def script(s):
        port = s.expect(b"PORT ")           # one line; fails unless it starts so
        s.reply("200 PORT ok")
        s.expect(b"RETR ")
        s.reply("150 Opening")
        with s.connect_data(port) as d:     # active mode: connect to the PORT target
            d.sendall(b"data")
        s.reply("226 Done")
        s.until_close()                     # take every further line until the client closes

    with FtpPeer(script) as peer:
        ... run the REXX script against peer.host, peer.port ...
        peer.wait()                         # re-raises what failed in the script
        peer.lines                          # every line received, with its line end

In passive mode the client connects to the peer instead:

    def script(s):
        s.expect(b"EPSV\r\n")
        listener = s.passive_listener()     # on the peer's own address
        s.reply(epsv_reply(listener.getsockname()[1]))
        s.expect(b"RETR ")
        s.reply("150 Opening")
        with s.accept_data(listener) as d:  # d.getpeername(): where the client came from
            d.sendall(b"data")
        s.reply("226 Done")

(serve_passive does all of that; open_data does either up to the data connection.)  A host
text holding a colon makes an IPv6 peer; there, active mode names its data connection with
"EPRT |2|address|port|".

FTPS: s.starttls(context) answers "AUTH TLS" with 234 and runs the server side of the TLS
handshake on the control connection; s.secure_data(d) runs it on a data connection, with the
same context; close_tls(d, alert) ends one with or without TLS's close alert.

Every wait is bounded.  Only loopback addresses are used.
"""

import contextlib
import ipaddress
import re
import socket
import ssl
import threading
import time

from harness.peer import bounded_recv, close_all, family_of, loopback_listener
from harness.rexx import framed, rexx_str, run_rexx

PORT_RE = re.compile(rb"^PORT (\d{3}),(\d{3}),(\d{3}),(\d{3}),(0|[1-9]\d{0,2}),(0|[1-9]\d{0,2})\r\n$")


def parse_port(line):
    """(address, port) from a PORT line in the zero-padded form; AssertionError if it is not one."""
    m = PORT_RE.match(line)
    assert m, "not a PORT line of the expected form: %r" % (line,)
    a, b, c, d, hi, lo = (int(x) for x in m.groups())
    assert all(x <= 255 for x in (a, b, c, d, hi, lo)), line
    return "%d.%d.%d.%d" % (a, b, c, d), hi * 256 + lo


EPRT_RE = re.compile(rb"^EPRT \|2\|([0-9A-Fa-f:]+)\|([1-9]\d{0,4})\|\r\n$")


def parse_eprt(line):
    """(address, port) from an IPv6 EPRT line, "EPRT |2|address|port|"; the address in
    its short form ('::1').  AssertionError if the line is not one."""
    m = EPRT_RE.match(line)
    assert m, "not an IPv6 EPRT line of the expected form: %r" % (line,)
    try:
        address = ipaddress.IPv6Address(m.group(1).decode())
    except ValueError:
        raise AssertionError("no IPv6 address in the EPRT line %r" % (line,)) from None
    port = int(m.group(2))
    assert port <= 65535, line
    return str(address), port


def data_target(line):
    """(address, port) that a PORT or EPRT line names."""
    return parse_eprt(line) if line.startswith(b"EPRT ") else parse_port(line)


def epsv_reply(port):
    return "229 Entering Extended Passive Mode (|||%d|)" % port


def pasv_reply(address, port):
    """A 227 reply naming `address` (which the client must not use) and `port`."""
    return "227 Entering Passive Mode (%s,%d,%d)." % (address.replace(".", ","), port >> 8,
                                                       port & 255)


class PeerTimeout(AssertionError):
    pass


class Session:
    def __init__(self, peer, conn):
        self.peer = peer
        self.conn = conn
        self._buf = b""
        self.closed = False
        self.tls = None     # the server context, once the control connection runs TLS

    # -- control connection ----------------------------------------------------
    def send(self, data):
        if isinstance(data, str):
            data = data.encode("latin-1")
        self.conn.sendall(data)

    def reply(self, text):
        """Send one reply line, CR LF appended."""
        self.send((text.encode("latin-1") if isinstance(text, str) else text) + b"\r\n")

    def _fill(self, until):
        data = bounded_recv(self.conn, 65536, until, self.peer.stopping)
        if data is None:
            return None
        if not data:
            self.closed = True
        else:
            self.peer._take(data)
        return data

    def line(self, timeout=None):
        """The next line received, with its line end; None when the client closed."""
        until = time.monotonic() + (self.peer.timeout if timeout is None else timeout)
        while b"\n" not in self._buf:
            if self.closed:
                return None
            data = self._fill(until)
            if data is None:
                raise PeerTimeout("peer: no line within the time; have %r" % self._buf)
            self._buf += data
        line, self._buf = self._buf.split(b"\n", 1)
        line += b"\n"
        self.peer.lines.append(line)
        return line

    def expect(self, prefix, timeout=None):
        line = self.line(timeout)
        if isinstance(prefix, str):
            prefix = prefix.encode("latin-1")
        assert line is not None and line.startswith(prefix), \
            "peer expected a line starting %r, got %r" % (prefix, line)
        return line

    def nothing_for(self, seconds):
        """Assert that no byte arrives for `seconds` (a close is fine)."""
        until = time.monotonic() + seconds
        while not self.closed:
            data = self._fill(until)
            if data is None:
                break
            self._buf += data
        assert not self._buf, "peer: unexpected bytes %r" % self._buf

    def until_close(self, timeout=None):
        """Record every further line until the client closes the control connection."""
        while self.line(timeout) is not None:
            pass
        if self._buf:
            self.peer.lines.append(self._buf)
            self._buf = b""

    # -- TLS (FTPS) ----------------------------------------------------------------
    def starttls(self, context):
        """Answer "AUTH TLS" with 234 and run the server side of the TLS handshake on the
        control connection."""
        self.expect(b"AUTH TLS\r\n")
        assert not self._buf, "peer: bytes after AUTH TLS: %r" % self._buf
        self.reply("234 Proceed with negotiation")
        self.conn.settimeout(self.peer.timeout)
        self.conn = context.wrap_socket(self.conn, server_side=True)
        self.tls = context

    def secure_data(self, d):
        """The data connection `d` in TLS (server side, the control connection's context),
        closed with the peer."""
        d.settimeout(self.peer.timeout)
        d = self.tls.wrap_socket(d, server_side=True)
        self.peer.data_sockets.append(d)
        return d

    # -- data connection ---------------------------------------------------------
    def connect_data(self, port_line, source=None, rcvbuf=None, timeout=None):
        """Open the active-mode data connection that a PORT (or EPRT) line asked
        for, from the peer's own address unless `source` names another."""
        addr, port = data_target(port_line)
        if source is None:
            source = self.peer.host
        d = socket.socket(family_of(addr), socket.SOCK_STREAM)
        try:
            if rcvbuf:
                d.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
            d.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            d.bind((source, 0))
            d.settimeout(self.peer.timeout if timeout is None else timeout)
            d.connect((addr, port))
        except BaseException:
            d.close()
            raise
        self.peer.data_sockets.append(d)
        return d

    def passive_listener(self, host=None, port=0):
        """A listening socket for a passive-mode data connection, on the peer's own
        address unless `host` names another loopback address; closed with the peer."""
        host = self.peer.host if host is None else host
        lst = loopback_listener(host, port, 4)
        self.peer.data_sockets.append(lst)
        return lst

    def accept_data(self, listener, timeout=None):
        """The client's passive-mode data connection on `listener`; PeerTimeout when
        none comes in time."""
        listener.settimeout(self.peer.timeout if timeout is None else timeout)
        try:
            d, _ = listener.accept()
        except socket.timeout:
            raise PeerTimeout("peer: no passive data connection within the time") from None
        d.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.peer.data_sockets.append(d)
        return d


def close_tls(d, alert):
    """End a TLS data connection: with the close alert (the client's own awaited a little), or
    with a bare TCP close, as anyone on the path can forge one."""
    if alert:
        d.settimeout(5)
        with contextlib.suppress(OSError, ssl.SSLError):
            d = d.unwrap()
    else:
        with contextlib.suppress(OSError):
            socket.socket.shutdown(d, socket.SHUT_RDWR)
    d.close()


def answer_data_setup(s, mode):
    """The server's side of PORT (mode "active") or EPSV (a listener on the peer's own
    address) before a transfer command; gives the PORT line or the listener."""
    if mode == "active":
        line = s.expect(b"PORT ")
        s.reply("200 PORT ok")
        return line
    s.expect(b"EPSV\r\n")
    listener = s.passive_listener()
    s.reply(epsv_reply(listener.getsockname()[1]))
    return listener


def open_data(s, command, passive=False, reply="150 Opening data connection"):
    """The server side of a transfer up to its data connection, which it returns (plain):
    PORT and 200, or (passive) EPSV and a 229 naming a listener of the peer; then the
    command and `reply`."""
    setup = answer_data_setup(s, "passive" if passive else "active")
    s.expect(command)
    s.reply(reply)
    if not passive:
        return s.connect_data(setup)
    d = s.accept_data(setup)
    setup.close()
    return d


def connect_data_or_none(session, port_line, timeout=3.0):
    """The data connection a PORT line asked for, or None when it cannot be made."""
    try:
        return session.connect_data(port_line, timeout=timeout)
    except OSError:
        return None


def recv_all(sock, timeout=10.0, limit=1 << 30):
    """Read a data connection to its end; bytes read (b'' when it was closed at once)."""
    out = bytearray()
    end = time.monotonic() + timeout
    while len(out) < limit:
        left = end - time.monotonic()
        if left <= 0:
            raise PeerTimeout("data connection still open after %.0f s" % timeout)
        sock.settimeout(left)
        try:
            chunk = sock.recv(1 << 20)
        except ConnectionResetError:
            break
        if not chunk:
            break
        out += chunk
    return bytes(out)


class FtpPeer:
    def __init__(self, script, host="127.0.0.1", greeting="220 scripted peer ready",
                 timeout=30.0):
        self.script = script
        self.greeting = greeting
        self.timeout = timeout
        self.lines = []          # every line received on the control connection
        self.raw = bytearray()   # every byte received on the control connection
        self.data_sockets = []
        self.error = None
        self.stopping = threading.Event()
        self.session = None
        self._lock = threading.Lock()
        self.listener = loopback_listener(host)
        self.host = host
        self.port = self.listener.getsockname()[1]
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _take(self, data):
        with self._lock:
            self.raw += data

    def _run(self):
        try:
            self.listener.settimeout(self.timeout)
            conn, _ = self.listener.accept()
            # Each reply goes out when it is sent: without this, Nagle's algorithm holds a
            # reply back until the client acknowledges the one before, which turns the
            # order of replies and data-connection events into a matter of timing.
            conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            self.session = Session(self, conn)
            if self.greeting is not None:
                self.session.reply(self.greeting)
            self.script(self.session)
        except BaseException as e:
            if not self.stopping.is_set():
                self.error = e

    def wait(self, timeout=None):
        """Join the script; re-raise its failure; return the lines received."""
        self._thread.join(self.timeout if timeout is None else timeout)
        if self._thread.is_alive():
            raise AssertionError("scripted FTP peer still running; lines %r" % self.lines)
        if self.error is not None:
            raise AssertionError("scripted FTP peer failed: %r; lines %r"
                                 % (self.error, self.lines)) from self.error
        return self.lines

    def commands(self):
        """The lines received, without their line ends, as text."""
        return [l.rstrip(b"\r\n").decode("latin-1") for l in self.lines]

    def close(self):
        self.stopping.set()
        socks = [self.listener] + self.data_sockets
        if self.session is not None:
            socks.append(self.session.conn)
        close_all(socks)
        self._thread.join(5)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


# -- the client side: one transfer call through regina against a peer ------------------------

def call_text(kind, total=20, host=10, remote="file.bin", local="local.bin", quiet=False,
              rexx_remote=None, options=None):
    """The REXX call of one transfer on control socket `s`: kind is get, send or dir
    (remote then names the listing type, LIST unless given).  `options`, when given,
    is the text of the last argument (option words) in place of 'quiet'."""
    fn = {"get": "RxIpFtpGet", "send": "RxIpFtpSend", "dir": "RxIpFtpDir"}[kind]
    if rexx_remote is None:
        rexx_remote = rexx_str("LIST" if kind == "dir" and remote == "file.bin" else remote)
    last = ", 'quiet'" if quiet else ""
    if options is not None:
        last = ", " + rexx_str(options)
    return "%s(s, %d, %d, %s, %s%s)" % (fn, total, host, rexx_remote, rexx_str(local), last)


def run_against(peer, call, tmp_path, after="", before="", **kw):
    """Connect to the peer, read its greeting, run `before`, make `call` framed by
    <C>..</C> on the console, show its result as <R> and the seconds it took as <T>,
    run `after`, close.  Keywords go to run_rexx."""
    body = "\n".join([
        "s = RxIpConnect(%s, %d)" % (rexx_str(peer.host), peer.port),
        "g = RxIpGetStr(s)",
        before,
        framed(call),
        after,
        "call RxIpClose s",
    ])
    kw.setdefault("timeout", 90)
    run = run_rexx(body, cwd=str(tmp_path), **kw)
    try:
        peer.wait()
    except AssertionError as e:
        raise AssertionError("%s\nregina: %r" % (e, run)) from None
    assert run.rc == 0, run
    return run


def serve(s, command, data=b"", port_reply="200 PORT ok", final="226 Transfer complete",
          got=None, before_close=None, reply="150 Opening data connection"):
    """The server side of one transfer after the PORT line: PORT reply, command,
    `reply` (150), data connection (sending `data`, or storing what comes into
    `got`), then `final` (226) unless None.  Returns the PORT line."""
    port = s.expect(b"PORT ")
    s.reply(port_reply)
    s.expect(command)
    s.send(reply.encode("latin-1") + b"\r\n" if isinstance(reply, str) else reply)
    d = s.connect_data(port)
    if got is not None:
        got.append(recv_all(d))
    else:
        d.sendall(data)
    if before_close:
        before_close(s)
    d.close()
    if final:
        s.reply(final)
    return port


def serve_passive(s, command, data=b"", final="226 Transfer complete", got=None,
                  reply="150 Opening data connection"):
    """The server side of one passive transfer: EPSV, a 229 naming a listener on the
    peer's own address, the command, `reply`, the client's data connection (sending
    `data`, or storing what comes into `got`), then `final` unless None.  Returns the
    address the data connection came from and the port the 229 named."""
    s.expect(b"EPSV\r\n")
    listener = s.passive_listener()
    port = listener.getsockname()[1]
    s.reply(epsv_reply(port))
    s.expect(command)
    s.send(reply.encode("latin-1") + b"\r\n" if isinstance(reply, str) else reply)
    d = s.accept_data(listener)
    listener.close()
    came_from = d.getpeername()[0]
    if got is not None:
        got.append(recv_all(d))
    else:
        d.sendall(data)
    d.close()
    if final:
        s.reply(final)
    return came_from, port
