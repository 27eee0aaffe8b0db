"""FTPS transfers whose results tell the truth, against a scripted FTPS peer on loopback.

A TLS data stream that ends without TLS's close alert was cut short, by the server or by
anyone on the path who forged the TCP close, whatever the final reply says: the transfer
fails. A data connection whose TLS session could not be made fails the transfer with the
server's refusal, read so that the script stays in step, and keeps the old local file.
"""

import random

import pytest

from harness.ftp_peer import FtpPeer, call_text, close_tls, open_data, run_against
from harness.rexx import console, framed, result, rexx_str, run_rexx
from harness.tls_peer import TlsPeer, make_certificates, server_context

WHOLE = random.Random(5151).randbytes(300_000)
CUT = 150_000
OLD = b"old contents of the local file"
COMMAND = {"get": b"RETR file.bin\r\n", "LIST": b"LIST\r\n"}
NOOP_AFTER = "call RxIpPutStr s, 'NOOP'\nsay '<N>'RxIpGetStrWait(s, 8)'</N>'"


@pytest.fixture(scope="module")
def certs(tmp_path_factory):
    return make_certificates(str(tmp_path_factory.mktemp("certs")))


@pytest.fixture
def local(tmp_path):
    p = tmp_path / "local.bin"
    p.write_bytes(OLD)
    return p


def ftps_start(certs):
    """REXX lines after the greeting: AUTH TLS, the handshake, PBSZ 0, PROT P; the codes
    of the replies and the handshake's result shown as <L>."""
    return "\n".join([
        "call RxIpPutStr s, 'AUTH TLS'",
        "a = RxIpGetStrWait(s, 10)",
        "t = RxIpStartTls(s, 'localhost', %s)" % rexx_str(certs.authority),
        "call RxIpPutStr s, 'PBSZ 0'",
        "b = RxIpGetStrWait(s, 10)",
        "call RxIpPutStr s, 'PROT P'",
        "p = RxIpGetStrWait(s, 10)",
        "say '<L>'left(a, 3) t left(b, 3) left(p, 3)'</L>'",
    ])


def secure(s, context):
    """The peer's side of ftps_start."""
    s.starttls(context)
    s.expect(b"PBSZ 0\r\n")
    s.reply("200 PBSZ=0")
    s.expect(b"PROT P\r\n")
    s.reply("200 Protection level set to Private")


def transfer(kind, options):
    """The REXX call of a retrieve or a LIST listing with these option words."""
    if kind == "LIST":
        return call_text("dir", remote="LIST", options=options or None)
    return call_text(kind, options=options or None)


# -- a data stream cut without the close alert ---------------------------------------------------

# (call, option words): retrieves active and passive, quiet and talkative, and listings.
CALLS = [("get", ""), ("get", "quiet"), ("get", "passive"), ("get", "passive quiet"),
         ("LIST", ""), ("LIST", "passive quiet")]


@pytest.mark.parametrize("alert", [False, True], ids=["cut", "close-alert"])
@pytest.mark.parametrize("kind, options", CALLS, ids=["%s-%s" % (k, o.replace(" ", "-") or "talkative")
                                                      for k, o in CALLS])
def test_data_stream_ended_without_close_alert_fails(certs, tmp_path, local, kind, options, alert):
    """The server sends 150,000 of 300,000 bytes, the TCP connection closes without TLS's
    close alert, then 226: the transfer fails with -56 (the bytes that came are in the file)
    and takes the 226, so that the script's NOOP gets its own reply. The whole file ended by
    the close alert succeeds."""
    context = server_context(certs.server)
    sent = WHOLE if alert else WHOLE[:CUT]

    def script(s):
        secure(s, context)
        d = s.secure_data(open_data(s, COMMAND[kind], "passive" in options,
                                    reply="150 Opening data connection (300000 bytes)"))
        d.sendall(sent)
        close_tls(d, alert)
        s.reply("226 Transfer complete")
        s.expect(b"NOOP\r\n")
        s.reply("200 NOOP ok")
        s.until_close()

    after = "call RxIpPutStr s, 'NOOP'\nsay '<N>'RxIpGetStrWait(s, 8)'</N>'"
    with FtpPeer(script) as peer:
        run = run_against(peer, transfer(kind, options), tmp_path, before=ftps_start(certs), after=after)
    assert run.marked("L") == ["234 0 200 200"], run
    assert local.read_bytes() == sent
    if not alert:
        assert result(run) == "-56", run
        assert run.marked("N") == ["200 NOOP ok"], run
    else:
        assert result(run) == (str(len(WHOLE)) if "quiet" in options else "0"), run


@pytest.mark.parametrize("quiet", [False, True], ids=["talkative", "quiet"])
@pytest.mark.parametrize("alert", [False, True], ids=["cut", "close-alert"])
def test_raw_receive_over_tls_without_close_alert_fails(certs, tmp_path, alert, quiet):
    """RxIpGetFileWait on a socket that runs TLS: 100,000 bytes and a TCP close without the
    close alert give -56; with the alert, the data and success."""
    data = WHOLE[:100_000]
    actions = [("starttls",), ("send", data), ("close_alert" if alert else "close_no_alert",)]
    with TlsPeer(actions, certs.server) as peer:
        run = run_rexx("\n".join([
            "s = RxIpConnect('127.0.0.1', %d)" % peer.port,
            "say '<L>'RxIpStartTls(s, 'localhost', %s)'</L>'" % rexx_str(certs.authority),
            framed("RxIpGetFileWait(s, 20, 10, 'out.bin'%s)" % (", 'quiet'" if quiet else "")),
            "call RxIpClose s",
        ]), cwd=str(tmp_path))
        peer.wait()
    assert run.rc == 0 and run.marked("L") == ["0"], run
    assert (tmp_path / "out.bin").read_bytes() == data
    if not alert:
        assert result(run) == "-56", run
    else:
        assert result(run) == (str(len(data)) if quiet else "0"), run


# -- a data connection whose TLS session could not be made -----------------------------------

REFUSAL = "522 SSL connection failed: session reuse required"


# (option words, how the handshake fails): the server closes the data connection at once, or
# answers the client's hello with bytes that are no TLS.
BROKEN_HANDSHAKES = [("", "closed"), ("quiet", "garbage"), ("passive quiet", "closed"),
                     ("passive", "garbage")]


@pytest.mark.parametrize("options, breakage", BROKEN_HANDSHAKES,
                         ids=["%s-%s" % (o.replace(" ", "-") or "talkative", b)
                              for o, b in BROKEN_HANDSHAKES])
def test_refused_data_tls_session_fails_in_step(certs, tmp_path, local, options, breakage):
    """The server gives up on the data connection's TLS session and says so with 522: the
    retrieve fails (-76) with that reply taken (shown unless quiet), the script's NOOP gets
    its own reply, and the old local file stays."""
    context = server_context(certs.server)

    def script(s):
        secure(s, context)
        d = open_data(s, COMMAND["get"], "passive" in options)
        if breakage == "garbage":
            d.settimeout(10)
            d.recv(4096)                        # the client's hello
            d.sendall(b"500 this is no TLS\r\n")
        d.close()
        s.reply(REFUSAL)
        s.expect(b"NOOP\r\n")
        s.reply("200 NOOP ok")
        s.until_close()

    with FtpPeer(script) as peer:
        run = run_against(peer, transfer("get", options), tmp_path, before=ftps_start(certs),
                          after=NOOP_AFTER)
    assert run.marked("L") == ["234 0 200 200"], run
    assert result(run) == "-76", run
    assert run.marked("N") == ["200 NOOP ok"], run
    assert local.read_bytes() == OLD
    if "quiet" in options:
        assert console(run) == b""
    else:
        assert console(run).endswith(b"150 Opening data connection\n\r%s\n\r" % REFUSAL.encode())
