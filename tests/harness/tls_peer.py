"""TLS for the REXX-level tests: throwaway certificates and TLS peers on loopback.

make_certificates(directory) makes, with the `openssl` command, an authority and server
certificates it issued (nothing is kept past the test):
    .authority        the authority's certificate (PEM), the trust file a script names
    .authority_dir    a folder holding it as authority.pem
    .hashed_dir       a folder holding it only under its hash name, as `openssl rehash` names it
    .server           (cert, key) for localhost, 127.0.0.1 and ::1, valid now
    .expired          (cert, key) for the same names, expired
    .elsewhere        (cert, key) for elsewhere.example only
    .stranger         (cert, key) for localhost, issued by another authority

make_server_certificates(directory) makes all of these and, for TLS servers and clients:
    .self_signed      (cert, key) for localhost and 127.0.0.1, signed by itself
    .chain            (chain, key): a certificate for localhost issued by an intermediate
                      authority, followed in the file by the intermediate's certificate
    .client           (cert, key) of a client, issued by the authority (clientAuth)
    .client_identity  one PEM file with the client's certificate and key
    .stranger_identity  the same for a client issued by the other authority

TlsPeer accepts one connection and plays a list of actions on it, in plain text until
('starttls',) and in TLS after it:
    ('send', bytes)            send the bytes (after starttls: as TLS records of up to 16 KiB)
    ('records', [bytes, ...])  after starttls: each piece as a record of its own
    ('recv_line',)             read up to and including b'\\n'
    ('expect_line', bytes)     read a line and fail unless it is these bytes
    ('sleep', seconds)         pause
    ('starttls',)              run the server side of a TLS handshake
    ('close_alert',)           send the TLS close alert, then close
    ('close_no_alert',)        close the TCP connection without the TLS close alert
    ('recv_for', seconds)      read whatever comes during that many seconds
Everything read (decrypted) lands in .received. Every wait is bounded by `timeout`.

tls_records(data) checks that bytes seen on the wire are TLS records and nothing else.

TlsAcceptor serves any number of connections with one certificate: each starts with the
TLS handshake, then the peer sends `greeting` and waits for the client to close. It keeps
how each handshake ended in .outcomes, and the TLS version, cipher and client certificate of
each that succeeded in .sessions. With client_authority, clients must present a certificate
that authority issued.
"""

import contextlib
import os
import shutil
import socket
import ssl
import subprocess
import threading
import time

from harness.peer import bounded_recv, close_all, loopback_listener


# -- certificates ----------------------------------------------------------------------

class Certificates:
    pass


def _openssl(*args, cwd):
    r = subprocess.run(["openssl", *args], cwd=cwd, capture_output=True, text=True)
    if r.returncode != 0:
        raise RuntimeError("openssl %s failed: %s" % (" ".join(args), r.stderr))
    return r.stdout


def _stamp(seconds_from_now):
    return time.strftime("%Y%m%d%H%M%SZ", time.gmtime(time.time() + seconds_from_now))


CA_CONFIG = """[ca]
default_ca = test
[test]
database = %(dir)s/index.txt
new_certs_dir = %(dir)s
serial = %(dir)s/serial
default_md = sha256
policy = any
unique_subject = no
[any]
commonName = supplied
"""

SERVER_EXTENSIONS = """basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = %s
"""

CLIENT_EXTENSIONS = """basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = clientAuth
subjectAltName = %s
"""

AUTHORITY_EXTENSIONS = """basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
# %s
"""


def _authority(directory, name):
    """A self-signed authority in directory/name: returns (cert, key, config)."""
    d = os.path.join(directory, name)
    os.mkdir(d)
    _openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
             "-keyout", "ca.key", "-out", "ca.pem", "-days", "3", "-subj", "/CN=talvexon %s" % name,
             "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=d)
    with open(os.path.join(d, "index.txt"), "w"):
        pass
    with open(os.path.join(d, "serial"), "w") as f:
        f.write("1000\n")
    with open(os.path.join(d, "ca.cnf"), "w") as f:
        f.write(CA_CONFIG % {"dir": d})
    return os.path.join(d, "ca.pem"), os.path.join(d, "ca.key"), os.path.join(d, "ca.cnf")


def _issue(directory, authority, name, alt_names, start, end, extensions=SERVER_EXTENSIONS):
    """A server certificate issued by `authority` for `alt_names` (a subjectAltName value),
    valid from start to end (openssl time stamps): returns (cert, key)."""
    ca_cert, ca_key, ca_conf = authority
    key = os.path.join(directory, name + ".key")
    csr = os.path.join(directory, name + ".csr")
    cert = os.path.join(directory, name + ".pem")
    ext = os.path.join(directory, name + ".ext")
    with open(ext, "w") as f:
        f.write(extensions % alt_names)
    _openssl("genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", key,
             cwd=directory)
    _openssl("req", "-new", "-key", key, "-subj", "/CN=%s" % name, "-out", csr, cwd=directory)
    _openssl("ca", "-batch", "-config", ca_conf, "-cert", ca_cert, "-keyfile", ca_key, "-in", csr,
             "-out", cert, "-startdate", start, "-enddate", end, "-extfile", ext, "-notext",
             cwd=directory)
    os.chmod(key, 0o600)
    return cert, key


def make_certificates(directory):
    """Makes the throwaway authority and certificates in `directory` (see the module text)."""
    c = Certificates()
    ours = _authority(directory, "authority")
    other = _authority(directory, "other-authority")
    c.authority = ours[0]
    now_names = "DNS:localhost,IP:127.0.0.1,IP:::1"
    c.server = _issue(directory, ours, "server", now_names, _stamp(-86400), _stamp(2 * 86400))
    c.expired = _issue(directory, ours, "expired", now_names, "20200101000000Z", "20200201000000Z")
    c.elsewhere = _issue(directory, ours, "elsewhere", "DNS:elsewhere.example", _stamp(-86400),
                         _stamp(2 * 86400))
    c.stranger = _issue(directory, other, "stranger", now_names, _stamp(-86400), _stamp(2 * 86400))
    c.authority_dir = os.path.join(directory, "authorities")
    os.mkdir(c.authority_dir)
    shutil.copy(c.authority, os.path.join(c.authority_dir, "authority.pem"))
    c.hashed_dir = os.path.join(directory, "hashed")
    os.mkdir(c.hashed_dir)
    digest = _openssl("x509", "-hash", "-noout", "-in", c.authority, cwd=directory).strip()
    shutil.copy(c.authority, os.path.join(c.hashed_dir, digest + ".0"))
    return c


def make_server_certificates(directory):
    """make_certificates and the certificates of TLS servers and clients (see the module text)."""
    c = make_certificates(directory)
    ours = (c.authority, os.path.join(directory, "authority", "ca.key"),
            os.path.join(directory, "authority", "ca.cnf"))
    other = tuple(os.path.join(directory, "other-authority", n) for n in ("ca.pem", "ca.key", "ca.cnf"))
    valid = (_stamp(-86400), _stamp(2 * 86400))
    d = os.path.join(directory, "self-signed")
    os.mkdir(d)
    _openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
             "-keyout", "self.key", "-out", "self.pem", "-days", "3", "-subj", "/CN=talvexon self-signed",
             "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1", cwd=d)
    c.self_signed = (os.path.join(d, "self.pem"), os.path.join(d, "self.key"))
    # An intermediate authority, issued by ours, that issues the server certificate of .chain.
    middle_cert, middle_key = _issue(directory, ours, "intermediate", "", *valid, extensions=AUTHORITY_EXTENSIONS)
    m = os.path.join(directory, "intermediate-ca")
    os.mkdir(m)
    with open(os.path.join(m, "index.txt"), "w"):
        pass
    with open(os.path.join(m, "serial"), "w") as f:
        f.write("2000\n")
    with open(os.path.join(m, "ca.cnf"), "w") as f:
        f.write(CA_CONFIG % {"dir": m})
    leaf, leaf_key = _issue(directory, (middle_cert, middle_key, os.path.join(m, "ca.cnf")), "chained",
                            "DNS:localhost,IP:127.0.0.1", *valid)
    chain = os.path.join(directory, "chained-with-intermediate.pem")
    with open(chain, "w") as f:
        f.write(open(leaf).read() + open(middle_cert).read())
    c.chain = (chain, leaf_key)
    c.client = _issue(directory, ours, "client", "DNS:client.example", *valid, extensions=CLIENT_EXTENSIONS)
    c.client_identity = _identity_file(directory, "client-identity.pem", c.client)
    stranger = _issue(directory, other, "stranger-client", "DNS:client.example", *valid,
                      extensions=CLIENT_EXTENSIONS)
    c.stranger_identity = _identity_file(directory, "stranger-identity.pem", stranger)
    return c


def _identity_file(directory, name, cert_and_key):
    path = os.path.join(directory, name)
    with open(path, "w") as f:
        f.write(open(cert_and_key[0]).read() + open(cert_and_key[1]).read())
    os.chmod(path, 0o600)
    return path


def tls_records(data):
    """The content types of the TLS records `data` is made of, in order; AssertionError when
    any byte of it is not part of a record (text in clear, say)."""
    types = []
    at = 0
    while at < len(data):
        header = data[at:at + 5]
        assert len(header) == 5, "a cut-off record header at %d: %r" % (at, data[at:])
        kind, major, minor, length = header[0], header[1], header[2], int.from_bytes(header[3:5], "big")
        assert kind in (20, 21, 22, 23) and major == 3 and minor <= 4 and length <= 16384 + 2048, \
            "not a TLS record at %d: %r" % (at, data[at:at + 40])
        assert at + 5 + length <= len(data), "a cut-off record at %d: %r" % (at, data[at:at + 40])
        types.append(kind)
        at += 5 + length
    return types


def server_context(cert_and_key, client_authority=None):
    """A server context; with client_authority, clients must present a certificate it issued."""
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(*cert_and_key)
    if client_authority:
        context.verify_mode = ssl.CERT_REQUIRED
        context.load_verify_locations(client_authority)
    return context


# -- one scripted connection --------------------------------------------------------------

class TlsPeer:
    def __init__(self, actions, cert_and_key, host="127.0.0.1", *, timeout=30.0):
        self.actions = list(actions)
        self.timeout = timeout
        self.context = server_context(cert_and_key)
        self._received = bytearray()
        self._lock = threading.Lock()
        self._stop = threading.Event()
        self.error = None
        self.conn = None
        self.listener = loopback_listener(host)
        self.host = host
        self.port = self.listener.getsockname()[1]
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    @property
    def received(self):
        with self._lock:
            return bytes(self._received)

    def _recv(self, n, until):
        """One read of at most n bytes; b'' at the close; None when `until` passed."""
        data = bounded_recv(self.conn, n, until, self._stop)
        if data:
            with self._lock:
                self._received += data
        return data

    def _line(self, limit):
        line = b""
        while not line.endswith(b"\n"):
            b = self._recv(1, limit)
            if b is None:
                raise TimeoutError("peer: no line within %s s; got %r" % (self.timeout, line))
            if not b:
                break
            line += b
        return line

    def _run(self):
        try:
            self.listener.settimeout(self.timeout)
            self.conn, _ = self.listener.accept()
            limit = time.monotonic() + self.timeout
            for action in self.actions:
                kind = action[0]
                if kind == "send":
                    self.conn.settimeout(self.timeout)
                    self.conn.sendall(action[1])
                elif kind == "records":
                    self.conn.settimeout(self.timeout)
                    for piece in action[1]:
                        self.conn.sendall(piece)
                elif kind == "sleep":
                    self._stop.wait(action[1])
                elif kind == "recv_line":
                    self._line(limit)
                elif kind == "expect_line":
                    line = self._line(limit)
                    if line != action[1]:
                        raise AssertionError("peer: expected %r, got %r" % (action[1], line))
                elif kind == "recv_for":
                    until = time.monotonic() + action[1]
                    while self._recv(65536, until):
                        pass
                elif kind == "starttls":
                    self.conn.settimeout(self.timeout)
                    self.conn = self.context.wrap_socket(self.conn, server_side=True)
                elif kind == "close_alert":
                    self.conn.settimeout(2)
                    with contextlib.suppress(OSError, ssl.SSLError):
                        self.conn = self.conn.unwrap()  # sends the alert (and reads the client's)
                    self.conn.close()
                elif kind == "close_no_alert":
                    # The TCP connection ends without a word from TLS.
                    socket.socket.shutdown(self.conn, socket.SHUT_RDWR)
                    self.conn.close()
                else:
                    raise ValueError("unknown peer action %r" % (action,))
        except BaseException as e:  # reported by wait()
            if not self._stop.is_set():
                self.error = e

    def wait(self, timeout=None):
        """Join the action thread; raise if it failed or is still running."""
        self._thread.join(self.timeout if timeout is None else timeout)
        if self._thread.is_alive():
            raise AssertionError("TLS peer still running; received %r" % self.received)
        if self.error is not None:
            raise AssertionError("TLS peer failed: %r; received %r" % (self.error, self.received))
        return self.received

    def close(self):
        self._stop.set()
        close_all((self.conn, self.listener))
        self._thread.join(5)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


# -- many handshakes with one certificate ---------------------------------------------------

class TlsAcceptor:
    def __init__(self, cert_and_key, host="127.0.0.1", *, greeting=b"hello over tls\r\n",
                 timeout=30.0, client_authority=None):
        self.context = server_context(cert_and_key, client_authority)
        self.greeting = greeting
        self.timeout = timeout
        self.outcomes = []          # "ok" or the handshake's error, one per connection
        self.sessions = []          # (version, cipher, client certificate or None) of each "ok"
        self._lock = threading.Lock()
        self._stop = threading.Event()
        self._threads = []
        self.listener = loopback_listener(host, backlog=16)
        self.listener.settimeout(0.2)
        self.host = host
        self.port = self.listener.getsockname()[1]
        self._thread = threading.Thread(target=self._accept, daemon=True)
        self._thread.start()

    def _accept(self):
        while not self._stop.is_set():
            try:
                conn, _ = self.listener.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            t = threading.Thread(target=self._serve, args=(conn,), daemon=True)
            self._threads.append(t)
            t.start()

    def _serve(self, conn):
        conn.settimeout(self.timeout)
        try:
            tls = self.context.wrap_socket(conn, server_side=True)
        except (OSError, ssl.SSLError) as e:
            with self._lock:
                self.outcomes.append(repr(e))
            conn.close()
            return
        with self._lock:
            self.outcomes.append("ok")
            self.sessions.append((tls.version(), tls.cipher()[0], tls.getpeercert()))
        with contextlib.suppress(OSError, ssl.SSLError):
            tls.sendall(self.greeting)
            while tls.recv(4096):       # until the client closes
                pass
        tls.close()

    def close(self):
        self._stop.set()
        self.listener.close()
        self._thread.join(5)
        for t in self._threads:
            t.join(5)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
