"""The scripts in examples/ run as a user runs them, against local servers, with their output,
exit status and files checked: the FTP tour and the batch FTP job against each real FTP server,
the mail client against a real SMTP server (aiosmtpd), the one-client server with this test as
its client, the polling loop against a peer that pauses on cue, the line service against
several clients at once (and in TLS, with client certificates), the FTPS session that pins a
self-signed vsftpd, the client that says why a connect failed, the syslog datagram (to a local UDP
receiver) and the length-prefixed frames (to a server that replies a byte at a time)."""

import hashlib
import os
import random
import re
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time

import pytest

from harness.dns_responder import DnsResponder
from harness.ftp_rexx import ROUTINES_FILE
from harness.ftp_servers import ftp_server  # noqa: F401
from harness.ftps_servers import ftps_available, start_ftps_server
from harness.peer import ScriptedPeer, closed_port
from harness.rexx import PlainRun, check_sanitizer_reports, regina_env, run_rexx, start_rexx
from harness.smtp_server import start_smtp_server
from harness.tls_peer import make_server_certificates

EXAMPLES = os.path.dirname(ROUTINES_FILE)
PYTHON = "/usr/bin/python3"


def example(name):
    with open(os.path.join(EXAMPLES, name), encoding="latin-1") as f:
        return f.read()


def subdir(srv, name):
    """A fresh folder in the server's transfer folder, owned like it (the vsftpd session user must
    write there); returns (server path, local path)."""
    local = os.path.join(srv.files, name)
    os.mkdir(local)
    st = os.stat(srv.files)
    os.chown(local, st.st_uid, st.st_gid)
    os.chmod(local, 0o755)
    return srv.workdir + "/" + name, local


def run_detached(name, args=(), *, cwd, env_extra=None, timeout=120):
    """Runs an example as cron or a service would: no terminal, standard input /dev/null."""
    started = time.monotonic()
    proc = subprocess.run(["regina", os.path.join(EXAMPLES, name), *args], stdin=subprocess.DEVNULL,
                          capture_output=True, cwd=cwd, env=regina_env(env_extra), timeout=timeout,
                          start_new_session=True)
    check_sanitizer_reports(proc.stdout + proc.stderr)
    return PlainRun(proc.returncode, proc.stdout, proc.stderr, time.monotonic() - started)


def lines_of(output):
    return output.decode("latin-1").replace("\r", "").split("\n")


# -- the FTP routines ---------------------------------------------------------------

def test_routines_file_alone_says_what_it_is():
    run = run_detached("ftp_routines.rexx", cwd=tempfile.gettempdir())
    assert run.rc == 2, run
    assert b"holds routines to append to a script" in run.stdout, run


# -- the FTP tour -------------------------------------------------------------------

def test_ftp_demo(ftp_server, tmp_path):  # noqa: F811
    workdir, files = subdir(ftp_server, "demo")
    sample = b"".join(b"Sample line %d of the demo file.\r\n" % i for i in range(300))
    with open(os.path.join(files, "sample.txt"), "wb") as f:
        f.write(sample)
    os.chmod(os.path.join(files, "sample.txt"), 0o644)
    run = run_rexx(example("ftp_demo.rexx"), prologue=False, cwd=str(tmp_path), timeout=120,
                   args=(ftp_server.host, str(ftp_server.port), ftp_server.user,
                         ftp_server.password, workdir))
    out = run.text
    assert run.rc == 0, run
    for expected in ("Talvexon Version 1.0 Release 1.1", "RxIpFtpDir LIST gave 0: Execution was successful.",
                     "RxIpFtpDir NLST gave 0", "== RETR sample.txt into demo-get.bin",
                     "RxIpFtpGet gave 0", "RxIpFtpSend gave 0", "demo-back.txt has the size of demo-upload.txt.",
                     "Local file demo-get.bin: %d bytes" % len(sample), "Done."):
        assert expected in out, (expected, run)
    assert (tmp_path / "demo-get.bin").read_bytes() == sample
    uploaded = open(os.path.join(files, "talvexon-demo-upload.txt"), "rb").read()
    assert uploaded == (tmp_path / "demo-upload.txt").read_bytes()
    assert uploaded.count(b"\n") == 200 and uploaded.startswith(b"Line    1 of a file sent")
    assert "RxIpFtpGet quiet: %d bytes received" % len(uploaded) in out, run
    assert (tmp_path / "demo-back.txt").read_bytes() == uploaded
    assert "sample.txt" in (tmp_path / "demo-nlst.txt").read_text("latin-1")


# -- the batch FTP job ----------------------------------------------------------------

REPORT = bytes(range(256)) * 40 + b"\r\nend\r\n"
ORDERS = b"order 1\norder 2\n"


def job_text(srv, workdir, local, work, port=None, log=None):
    lines = ["# nightly job", "host %s" % srv.host, "port %d" % (port or srv.port), "user %s" % srv.user,
             "password %s" % srv.password, "directory %s" % workdir, "local %s" % local]
    if log:
        lines.append("log %s" % log)
    return "\n".join(lines + [""] + work) + "\n"


# name: (job statements, closed port, expected status, expected log lines (each a part of one line))
BATCH_CASES = {
    "all-done": (["get report.bin", "put orders.txt"], False, 0,
                 ["get report.bin done: %d bytes" % len(REPORT), "put orders.txt done: %d bytes" % len(ORDERS),
                  "job ends: 2 done, 0 failed"]),
    "some-failed": (["get missing.bin", "get report.bin", "put absent.txt", "put orders.txt"], False, 1,
                    ["get missing.bin failed: not on the server (5", "get report.bin done",
                     "put absent.txt failed: no local file", "put orders.txt done", "job ends: 2 done, 2 failed"]),
    "passive": (["mode passive", "get report.bin", "put orders.txt"], False, 0,
                ["get report.bin done: %d bytes" % len(REPORT), "put orders.txt done: %d bytes" % len(ORDERS)]),
    "no-server": (["get report.bin"], True, 3, ["no connection to 127.0.0.1 port"]),
}


@pytest.mark.parametrize("case", sorted(BATCH_CASES))
def test_ftp_batch(ftp_server, tmp_path, case):  # noqa: F811
    work, closed, status, expected = BATCH_CASES[case]
    workdir, files = subdir(ftp_server, "batch-" + case)
    with open(os.path.join(files, "report.bin"), "wb") as f:
        f.write(REPORT)
    os.chmod(os.path.join(files, "report.bin"), 0o644)
    local = tmp_path / "local"
    local.mkdir()
    (local / "orders.txt").write_bytes(ORDERS)
    (local / "missing.bin").write_bytes(b"yesterday's copy")
    logfile = tmp_path / "job.log"
    job = tmp_path / "nightly.job"
    job.write_text(job_text(ftp_server, workdir, local, work, port=closed_port() if closed else None,
                            log=str(logfile)))
    # As cron runs it: no terminal, the library's console text sent nowhere.
    run = run_detached("ftp_batch.rexx", (str(job),), cwd=str(tmp_path), env_extra={"TALVEXON_CONSOLE": "none"})
    assert run.rc == status, run
    log = logfile.read_text("latin-1").splitlines()
    assert log[0].split(" ", 2)[2].startswith("job %s starts:" % job), log
    for part in expected:
        assert any(part in line for line in log), (part, log)
    if "get report.bin" in work and not closed:
        assert (local / "report.bin").read_bytes() == REPORT
    if "put orders.txt" in work and not closed:
        assert open(os.path.join(files, "orders.txt"), "rb").read() == ORDERS
    assert (local / "missing.bin").read_bytes() == b"yesterday's copy"
    assert not [p for p in os.listdir(local) if p.endswith(".part")]
    # A receipt line for every file moved: bytes, seconds, SHA-256, and the server's check
    # (proftpd gives its checksum, the others none).
    verified = "MATCH" if ftp_server.name == "proftpd" else "UNSUPPORTED"
    for verb, name, data in (("get", "report.bin", REPORT), ("put", "orders.txt", ORDERS)):
        if "%s %s" % (verb, name) in work and not closed:
            pattern = r"receipt %s %s bytes %d seconds \d+\.\d{3} sha256 %s verified %s$" % (
                verb, re.escape(name), len(data), hashlib.sha256(data).hexdigest(), verified)
            assert any(re.search(pattern, line) for line in log), (pattern, log)


def test_ftp_batch_refuses_a_bad_job_file(tmp_path):
    job = tmp_path / "bad.job"
    job.write_text("host 127.0.0.1\nuser x\nfetch everything\n")
    run = run_detached("ftp_batch.rexx", (str(job),), cwd=str(tmp_path))
    assert run.rc == 2, run
    assert b"line 3: unknown statement FETCH" in run.stdout, run


# -- the mail client -------------------------------------------------------------------

@pytest.fixture(scope="module")
def smtp_server():
    """Debian's aiosmtpd on a free loopback port, saving mails into a maildir."""
    r = subprocess.run([PYTHON, "-c", "import aiosmtpd"], capture_output=True)
    if r.returncode != 0:
        pytest.fail("aiosmtpd is not installed: apt-get install python3-aiosmtpd (scripts/test.sh does)")
    with start_smtp_server(tempfile.mkdtemp(prefix="smtp-")) as server:
        yield server


def mails(maildir):
    """The delivered mails by file name (the names are unique, not ordered)."""
    new = os.path.join(maildir, "new")
    if not os.path.isdir(new):
        return {}
    return {n: open(os.path.join(new, n), "rb").read() for n in os.listdir(new)}


@pytest.mark.parametrize("body", ["file", "default"])
def test_line_client_sends_a_mail(smtp_server, tmp_path, body):
    port, maildir = smtp_server
    before = mails(maildir)
    args = ["127.0.0.1", str(port), "job@example.org", "ops@example.org", "Nightly_report_" + body]
    if body == "file":
        (tmp_path / "body.txt").write_text("First line\n.starts with a dot\n.\nlast\n")
        args.append("body.txt")
    run = run_rexx(example("line_client.rexx"), prologue=False, cwd=str(tmp_path), args=tuple(args))
    assert run.rc == 0, run
    out = lines_of(run.output)
    for line in ("< 220 ", "> EHLO [127.0.0.1]", "> MAIL FROM:<job@example.org>", "> RCPT TO:<ops@example.org>",
                 "< 354 ", "> .", "< 250 ", "> QUIT", "< 221 ", "Mail accepted."):
        assert any(o.startswith(line) for o in out), (line, run)
    arrived = [m for n, m in mails(maildir).items() if n not in before]
    assert len(arrived) == 1, arrived
    mail = arrived[0].replace(b"\r\n", b"\n")
    assert b"Subject: Nightly report " + body.encode() + b"\n" in mail
    assert b"X-RcptTo: ops@example.org" in mail
    if body == "file":
        assert "> ..starts with a dot" in out and "> .." in out
        assert mail.endswith(b"\n\nFirst line\n.starts with a dot\n.\nlast\n")
    else:
        assert mail.endswith(b"\n\nHello from a REXX script.\n")


def test_line_client_without_a_server():
    run = run_rexx(example("line_client.rexx"), prologue=False,
                   args=("127.0.0.1", str(closed_port()), "a@example.org", "b@example.org", "x"))
    assert run.rc == 1, run
    assert "No connection to 127.0.0.1 port" in run.text, run


def test_line_client_when_the_server_hangs_up():
    with ScriptedPeer([("send", b"220 ready\r\n"), ("recv_line",), ("close",)]) as peer:
        run = run_rexx(example("line_client.rexx"), prologue=False,
                       args=("127.0.0.1", str(peer.port), "a@example.org", "b@example.org", "x"))
        peer.wait()
    assert run.rc == 1, run
    assert "Mail not sent: the server closed the connection" in run.text, run
    assert peer.received.startswith(b"EHLO [127.0.0.1]\r\n")


# -- the one-client server --------------------------------------------------------------

class LineClient:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=20)
        self.file = self.sock.makefile("rb")

    def line(self):
        return self.file.readline().decode("latin-1")

    def ask(self, text):
        self.sock.sendall(text.encode("latin-1") + b"\r\n")
        return self.line()

    def close(self):
        self.file.close()
        self.sock.close()


def serve_one(tmp_path):
    """Starts the server example; returns the running regina and the port it wrote."""
    portfile = tmp_path / "port"
    proc = start_rexx(example("one_client_server.rexx"), prologue=False, cwd=str(tmp_path),
                      args=(str(portfile),), timeout=60)
    proc.expect("Listening on port ")
    end = time.monotonic() + 20
    while not (portfile.exists() and portfile.read_text().strip()):
        assert time.monotonic() < end, proc.output
        time.sleep(0.05)
    return proc, int(portfile.read_text())


def test_one_client_server_answers_its_client(tmp_path):
    proc, port = serve_one(tmp_path)
    try:
        client = LineClient(port)
        assert client.line() == "220 talvexon example server ready\r\n"
        assert client.ask("ECHO hello there") == "200 hello there\r\n"
        assert client.ask("add 1 2 39") == "200 42\r\n"
        assert client.ask("ADD 1 x") == "501 not a number: x\r\n"
        assert client.ask("TIME").startswith("200 ")
        assert client.ask("FETCH") == "500 unknown command\r\n"
        assert client.ask("QUIT") == "221 goodbye\r\n"
        assert client.line() == ""          # the server closed the connection
        client.close()
        run = proc.finish()
    finally:
        proc.close()
    assert run.rc == 0, run
    out = lines_of(run.output)
    assert "Listening on port %d" % port in out
    assert any(o.startswith("Client connected; this end is 127.000.000.001-") for o in out), run
    assert "< ECHO hello there" in out and "> 200 hello there" in out
    assert "Served 6 commands." in out


def test_one_client_server_when_the_client_goes(tmp_path):
    proc, port = serve_one(tmp_path)
    try:
        client = LineClient(port)
        client.line()
        assert client.ask("ECHO once") == "200 once\r\n"
        client.close()
        run = proc.finish()
    finally:
        proc.close()
    assert run.rc == 0, run
    out = lines_of(run.output)
    assert "Client went away." in out and "Served 1 commands." in out


# -- the polling loop ----------------------------------------------------------------------

def test_poll_lines_shows_lines_between_quiet_seconds():
    actions = [("send", b"first\r\n"), ("sleep", 3.0), ("send", b"second\r\nthird\r\n"), ("sleep", 1.3), ("close",)]
    with ScriptedPeer(actions) as peer:
        run = run_rexx(example("poll_lines.rexx"), prologue=False, args=("127.0.0.1", str(peer.port), "30"))
        peer.wait()
    assert run.rc == 0, run
    shown = [o.split("s line ", 1)[1] for o in lines_of(run.output) if "s line " in o]
    # Three quiet seconds hold two or three whole one-second waits, as the reads fall.
    assert shown[0] == "1: first (after 0 idle seconds)", run
    assert shown[1] in ("2: second (after 2 idle seconds)", "2: second (after 3 idle seconds)"), run
    assert shown[2:] == ["3: third (after 0 idle seconds)"], run
    out = lines_of(run.output)
    assert out.index("The server closed the connection.") < out.index("3 lines."), run


def test_poll_lines_gives_up_after_its_idle_limit():
    with ScriptedPeer([("sleep", 20), ("close",)]) as peer:
        run = run_rexx(example("poll_lines.rexx"), prologue=False, args=("127.0.0.1", str(peer.port), "6"))
        peer.close()
    assert run.rc == 3, run
    out = lines_of(run.output)
    assert "still waiting, 5 seconds without a line" in out
    assert "No line for 6 seconds: giving up." in out and "0 lines." in out
    assert 5 <= run.elapsed < 20, run


def test_poll_lines_stops_on_its_stop_file(tmp_path):
    stop = tmp_path / "stop"
    with ScriptedPeer([("send", b"working\r\n"), ("sleep", 20), ("close",)]) as peer:
        proc = start_rexx(example("poll_lines.rexx"), prologue=False, cwd=str(tmp_path),
                          args=("127.0.0.1", str(peer.port), "30", str(stop)), timeout=30)
        try:
            proc.expect("line 1: working")
            stop.write_text("")
            run = proc.finish()
        finally:
            proc.close()
        peer.close()
    assert run.rc == 4, run
    out = lines_of(run.output)
    assert "Stop file found." in out and "1 lines." in out
    assert run.elapsed < 15, run




# -- the line service for several clients ---------------------------------------------------

def client_of(host, port):
    """A connected client of the line service, its greeting read."""
    sock = socket.create_connection((host, port), timeout=20)
    f = sock.makefile("rb")
    assert f.readline() == b"220 talvexon line service ready\r\n"
    return sock, f


@pytest.mark.parametrize("address, host", [("127.0.0.1", "127.0.0.1"), ("::1", "::1"), (None, "::1"),
                                           (None, "127.0.0.1")])
def test_line_server_serves_several_clients_at_once(address, host):
    port = closed_port(host)
    args = (str(port),) if address is None else (str(port), address)
    with start_rexx(example("line_server.rexx"), prologue=False, args=args, timeout=60) as proc:
        proc.expect("Listening on ")
        (a, fa), (b, fb) = client_of(host, port), client_of(host, port)
        try:
            b.sendall(b"ECHO ha")                 # half a line: a is served meanwhile
            a.sendall(b"ECHO first\r\n")
            assert fa.readline() == b"200 first\r\n"
            a.sendall(b"WHO\r\n")
            assert fa.readline() == b"200 2\r\n"
            b.sendall(b"lf\r\n")
            assert fb.readline() == b"200 half\r\n"
            b.sendall(b"QUIT\r\n")
            assert fb.readline() == b"221 goodbye\r\n" and fb.readline() == b""
            a.sendall(b"WHO\r\nSTOP\r\n")
            assert fa.readline() == b"200 1\r\n" and fa.readline() == b"221 goodbye\r\n"
            run = proc.finish()
            names = [s.getsockname()[1] for s in (a, b)]
        finally:
            for s in (fa, fb, a, b):
                s.close()
    assert run.rc == 0, run
    out = lines_of(run.output)
    shown = ("0000:0000:0000:0000:0000:0000:0000:0001-%04d" if ":" in host else "127.000.000.001-%04d")
    for p in names:
        assert "Client from %s connected." % (shown % p) in out, run
    assert "%s < ECHO half" % (shown % names[1]) in out, run
    assert out[-2:] == ["Service stopped.", ""], run


def test_line_server_on_a_port_in_use():
    with ScriptedPeer(accept=False) as busy:
        run = run_rexx(example("line_server.rexx"), prologue=False, args=(str(busy.port), "127.0.0.1"))
    assert run.rc == 1, run
    assert "Cannot listen on port %d: Error binding listening socket. (Address already in use)" % busy.port \
        in lines_of(run.output), run


# -- the client that says why ---------------------------------------------------------------------

def test_connect_reason_when_connected():
    with ScriptedPeer([("recv_until_close",)], timeout=10) as peer:
        run = run_rexx(example("connect_reason.rexx"), prologue=False, args=("127.0.0.1", str(peer.port)))
    assert run.rc == 0, run
    assert any(o.startswith("Connected to 127.000.000.001-%04d from 127.000.000.001-" % peer.port)
               for o in lines_of(run.output)), run


@pytest.mark.parametrize("host, reason", [("127.0.0.1", "Connection refused"),
                                          ("nosuch.talvexon.test", "Name or service not known")])
def test_connect_reason_says_why(host, reason):
    with DnsResponder({}):
        run = run_rexx(example("connect_reason.rexx"), prologue=False,
                       args=(host, str(closed_port()), "5"), loopback_dns=True)
    assert run.rc == 1, run
    assert "Reason: " + reason in lines_of(run.output), run


# -- the TLS line service -------------------------------------------------------------------

@pytest.fixture(scope="module")
def certs(tmp_path_factory):
    return make_server_certificates(str(tmp_path_factory.mktemp("certs")))


def tls_client_of(port, certs, identity):
    """A TLS client of the service (with a client certificate or none): its socket and reader."""
    context = ssl.create_default_context(cafile=certs.authority)
    if identity:
        context.load_cert_chain(identity)
    raw = socket.create_connection(("127.0.0.1", port), timeout=20)
    sock = context.wrap_socket(raw, server_hostname="localhost")
    return sock, sock.makefile("rb")


def test_tls_line_server_serves_clients_with_certificates(certs):
    port = closed_port()
    args = (str(port), certs.server[0], certs.server[1], certs.authority, "127.0.0.1")
    with start_rexx(example("tls_line_server.rexx"), prologue=False, args=args, timeout=60) as proc:
        proc.expect("Listening on ")
        a, fa = tls_client_of(port, certs, certs.client_identity)
        b, fb = tls_client_of(port, certs, certs.client_identity)
        try:
            assert fa.readline() == fb.readline() == b"220 talvexon TLS line service ready\r\n"
            # A client without a certificate is refused; the others are served on.
            try:
                c, fc = tls_client_of(port, certs, None)
                assert fc.readline() == b""
                c.close()
            except (ssl.SSLError, OSError):
                pass
            proc.expect("refused:")
            a.sendall(b"WHOAMI\r\n")
            assert fa.readline() == b"200 CN=client\r\n"
            b.sendall(b"ECHO over tls\r\n")
            assert fb.readline() == b"200 over tls\r\n"
            a.sendall(b"WHO\r\n")
            assert fa.readline() == b"200 2\r\n"
            b.sendall(b"QUIT\r\n")
            assert fb.readline() == b"221 goodbye\r\n"
            a.sendall(b"STOP\r\n")
            assert fa.readline() == b"221 goodbye\r\n"
            run = proc.finish()
            version, cipher = a.version(), a.cipher()[0]
        finally:
            for s in (fa, fb, a, b):
                s.close()
    assert run.rc == 0, run
    out = lines_of(run.output)
    connected = [o for o in out if " connected: " in o]
    assert len(connected) == 2 and all(o.endswith(" connected: %s %s" % (version, cipher)) for o in connected), run
    assert out.count("  certificate of CN=client") == 2, run
    assert any(" refused: TLS peer certificate was not accepted. (the client presented no certificate)" in o
               for o in out), run
    assert out[-2:] == ["Service stopped.", ""], run


def test_tls_line_server_with_a_key_that_does_not_fit(certs):
    """The certificate is only read when a client comes: that client is refused with the reason."""
    port = closed_port()
    args = (str(port), certs.server[0], certs.stranger[1], '""', "127.0.0.1")
    with start_rexx(example("tls_line_server.rexx"), prologue=False, args=args, timeout=60) as proc:
        proc.expect("Listening on ")
        with socket.create_connection(("127.0.0.1", port), timeout=20) as raw:
            assert raw.recv(100) == b""
        proc.expect("refused:")
        proc.expect("\n")
        text = proc.output.decode("latin-1")
    assert "refused: TLS certificate or key cannot be used. (key file %s: the key does not belong to the " \
           "certificate)" % certs.stranger[1] in text, text


# -- the pinned FTPS session ------------------------------------------------------------------

class SelfSignedServer:
    """What start_ftps_server takes: vsftpd then presents the self-signed certificate."""

    def __init__(self, certs):
        self.server = certs.self_signed
        self.authority = certs.self_signed[0]


@pytest.fixture(scope="module")
def pinned_ftps(certs):
    if not ftps_available():
        pytest.fail("vsftpd is not installed: run scripts/install-test-servers.sh")
    with start_ftps_server(SelfSignedServer(certs)) as srv:
        srv.put("pinned-report.txt", b"report\r\n")
        yield srv


def openssl_fingerprint(pem_file):
    """The fingerprint as `openssl x509 -fingerprint -sha256` shows it: AB:CD:..."""
    r = subprocess.run(["openssl", "x509", "-in", pem_file, "-noout", "-fingerprint", "-sha256"],
                       capture_output=True, text=True, check=True)
    return r.stdout.strip().split("=", 1)[1]


def test_ftps_pinned_example(certs, pinned_ftps, tmp_path):
    srv = pinned_ftps
    pin = openssl_fingerprint(certs.self_signed[0])
    run = run_rexx(example("ftps_pinned.rexx"), prologue=False, cwd=str(tmp_path), timeout=120,
                   args=(srv.host, str(srv.port), srv.user, srv.password, pin.lower()))
    assert run.rc == 0, (run, srv.log())
    out = lines_of(run.output)
    assert "  pinned SHA256:" + pin.replace(":", "") in out, run
    assert "Server certificate: CN=talvexon self-signed" in out, run
    assert any(o.startswith("TLS is on: TLSv1.") for o in out), run
    assert any(o.strip().endswith(" pinned-report.txt") for o in out), run      # the listing, over TLS
    assert "pinned-report.txt" in (tmp_path / "ftps-pinned-listing.txt").read_text()


def test_ftps_pinned_example_refuses_another_certificate(certs, pinned_ftps, tmp_path):
    srv = pinned_ftps
    with open(certs.server[0]) as f:
        other = hashlib.sha256(ssl.PEM_cert_to_DER_cert(f.read())).hexdigest()
    presented = "SHA256:" + openssl_fingerprint(certs.self_signed[0]).replace(":", "")
    run = run_rexx(example("ftps_pinned.rexx"), prologue=False, cwd=str(tmp_path), timeout=120,
                   args=(srv.host, str(srv.port), srv.user, srv.password, "SHA256:" + other))
    assert run.rc == 1, run
    assert "FTPS session failed: no TLS: TLS peer certificate was not accepted. (certificate fingerprint " \
           "does not match the pin: %s)" % presented in lines_of(run.output), run
    assert "> USER" not in run.text, run


# -- the batch SFTP job ---------------------------------------------------------------

SFTP_REPORT = random.Random(20).randbytes(200_000)


@pytest.fixture(scope="module")
def sshd():
    from harness.sshd import start_sshd
    with start_sshd() as srv:
        yield srv


SFTP_CASES = {
    # case: (work, host key is the server's, exit status, log lines expected)
    "resumed both ways": ("get report.bin\nput orders.txt\n", True, 0,
                          ["get report.bin done: 200000 bytes, 150000 moved in",
                           " s, sha256 " + hashlib.sha256(SFTP_REPORT[50_000:]).hexdigest(),
                           "put orders.txt done: 16 bytes, 8 moved in", "job ends: 2 done, 0 failed"]),
    "missing file": ("get missing.bin\nget report.bin\n", True, 1,
                     ["get missing.bin failed: not on the server (SFTP status 2: no such file.)",
                      "get report.bin done", "job ends: 1 done, 1 failed"]),
    "another host key": ("get report.bin\n", False, 3,
                         ["no session with 127.0.0.1: SSH host key was not accepted. (-96) "
                          "The host key is not the pinned one."]),
}


@pytest.mark.parametrize("case", sorted(SFTP_CASES))
def test_sftp_batch(sshd, tmp_path, case):
    from harness.sshd import LOGIN_ID, fingerprint, make_key
    work, right_key, status, expected = SFTP_CASES[case]
    folder = os.path.join(sshd.files, "batch-" + case.replace(" ", "-"))
    os.mkdir(folder)
    os.chown(folder, LOGIN_ID, LOGIN_ID)
    for name, data in (("report.bin", SFTP_REPORT), ("orders.txt.part", ORDERS[:8])):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
        os.chown(os.path.join(folder, name), LOGIN_ID, LOGIN_ID)
    local = tmp_path / "local"
    local.mkdir()
    (local / "report.bin.part").write_bytes(SFTP_REPORT[:50_000])    # a broken night's part
    (local / "orders.txt").write_bytes(ORDERS)
    (local / "missing.bin").write_bytes(b"yesterday's copy")
    host_key = sshd.fingerprint if right_key else fingerprint(make_key(str(tmp_path / "other")) + ".pub")
    logfile = tmp_path / "job.log"
    job = tmp_path / "nightly.job"
    job.write_text("\n".join(["host 127.0.0.1", "port %d" % sshd.port, "user %s" % sshd.user,
                              "key %s" % sshd.user_key, "hostkey %s" % host_key,
                              "directory %s" % os.path.basename(folder), "local %s" % local,
                              "log %s" % logfile, work]))
    run = run_detached("sftp_batch.rexx", (str(job),), cwd=str(tmp_path), env_extra={"TALVEXON_CONSOLE": "none"})
    assert run.rc == status, run
    log = logfile.read_text("latin-1").splitlines()
    for part in expected:
        assert any(part in line for line in log), (part, log)
    if status != 3:
        assert (local / "report.bin").read_bytes() == SFTP_REPORT
    if "put" in work:
        assert open(os.path.join(folder, "orders.txt"), "rb").read() == ORDERS
        assert not os.path.exists(os.path.join(folder, "orders.txt.part"))
    assert (local / "missing.bin").read_bytes() == b"yesterday's copy"


if __name__ == "__main__":
    sys.exit(pytest.main([__file__]))


# -- the FTPS session and the files newer than a time ---------------------------------------

@pytest.mark.parametrize("implicit", [False, True])
def test_ftps_session_example(certs, tmp_path, implicit):
    if not ftps_available():
        pytest.fail("vsftpd is not installed: run scripts/install-test-servers.sh")
    with start_ftps_server(certs, implicit=implicit) as srv:
        args = ["localhost", str(srv.port), srv.user, srv.password, srv.authority]
        if implicit:
            args.append("implicit")
        run = run_rexx(example("ftps_session.rexx"), prologue=False, cwd=str(tmp_path), timeout=120,
                       args=tuple(args))
        assert run.rc == 0, (run, srv.log())
        assert open(srv.path("ftps-example.txt"), "rb").read() == (tmp_path / "ftps-example.txt").read_bytes()
    out = lines_of(run.output)
    assert any(o.startswith("TLS is on (%s): TLSv1." % ("implicit" if implicit else "tls")) for o in out), run
    assert any(o.strip().startswith("file") and o.endswith(" ftps-example.txt") for o in out), run
    assert "Download matches the upload." in out and "PASS ****" in out, run
    assert srv.password not in run.text, run


def test_ftp_newer_fetches_only_the_newer_files(ftp_server, tmp_path):  # noqa: F811
    workdir, files = subdir(ftp_server, "newer")
    for name, stamp in (("old.csv", 1_700_000_000), ("new one.csv", 1_790_000_000), ("newest.csv", 1_790_000_500)):
        path = os.path.join(files, name)
        with open(path, "wb") as f:
            f.write(name.encode() * 100)
        os.chmod(path, 0o644)
        os.utime(path, (stamp, stamp))
    local = tmp_path / "local"
    local.mkdir()
    since = time.strftime("%Y%m%d%H%M%S", time.gmtime(1_750_000_000))
    run = run_rexx(example("ftp_newer.rexx"), prologue=False, cwd=str(tmp_path), timeout=120,
                   args=(ftp_server.host, str(ftp_server.port), ftp_server.user, ftp_server.password, workdir,
                         since, str(local)))
    assert run.rc == 0, run
    assert sorted(os.listdir(local)) == ["new one.csv", "newest.csv"], run
    assert (local / "newest.csv").read_bytes() == b"newest.csv" * 100
    assert "2 fetched, 0 failed" in lines_of(run.output), run
# -- the syslog datagram and the length-prefixed frames -----------------------------------------

@pytest.mark.parametrize("host", ["127.0.0.1", "::1"])
def test_syslog_datagram_reaches_a_receiver(host):
    receiver = socket.socket(socket.AF_INET6 if ":" in host else socket.AF_INET, socket.SOCK_DGRAM)
    with receiver:
        receiver.bind((host, 0))
        receiver.settimeout(20)
        port = receiver.getsockname()[1]
        run = run_rexx(example("syslog_datagram.rexx"), prologue=False,
                       args=(host, str(port), "nightly", "backup done, 3 files"),
                       env_extra={"HOSTNAME": "batchhost"})
        datagram = receiver.recv(70000)
    assert run.rc == 0, run
    assert re.fullmatch(rb"<13>[A-Z][a-z]{2} [ 0-9]\d \d\d:\d\d:\d\d batchhost nightly: backup done, 3 files",
                        datagram), datagram
    assert "Sent %d bytes to %s port %d" % (len(datagram), host, port) in lines_of(run.output), run


def frame_server(reply_of):
    """A loopback server of one connection: reads one length-prefixed frame, sends
    reply_of(payload) as a frame, 1 byte a send so that the client collects it in parts."""
    listener = socket.create_server(("127.0.0.1", 0))
    got = {}

    def serve():
        with listener:
            listener.settimeout(30)
            connection, _ = listener.accept()
            with connection:
                connection.settimeout(30)
                data = b""
                while len(data) < 4 or len(data) < 4 + int.from_bytes(data[:4], "big"):
                    part = connection.recv(65536)
                    if not part:
                        break
                    data += part
                got["frame"] = data
                reply = reply_of(data[4:])
                for i, byte in enumerate(len(reply).to_bytes(4, "big") + reply):
                    connection.sendall(bytes([byte]))
                    if i % 64 == 0:
                        time.sleep(0.001)
                connection.recv(10)

    thread = threading.Thread(target=serve, daemon=True)
    thread.start()
    return listener.getsockname()[1], thread, got


def test_length_prefixed_frames():
    reply = b"\x00\x01binary\x00\xff" * 50
    port, thread, got = frame_server(lambda payload: payload[::-1] + reply)
    run = run_rexx(example("length_prefixed.rexx"), prologue=False, args=("127.0.0.1", str(port), "hello frames"))
    thread.join(30)
    assert run.rc == 0, run
    assert got["frame"] == b"\x00\x00\x00\x0chello frames"
    expected = b"semarf olleh" + reply
    assert "Reply of %d bytes: %s" % (len(expected), expected.hex().upper()) in lines_of(run.output), run
