"""TLS through regina: RxIpStartTls's results, the line functions over TLS against a Python
`ssl` line server, and FTPS against vsftpd (explicit and implicit, every data connection in
TLS that resumes the control connection's session) and against pure-ftpd (which sends no TLS 1.3
session ticket), with an authority and certificates the tests make. The two TLS examples run
here too."""

import os
import random
import re
import shutil
import socket

import pytest

from harness.ftp_rexx import FTP_ROUTINES, ROUTINES_FILE
from harness.ftp_session import SessionRun, prepare_transfer_set, run_session, transfer_set_steps
from harness.ftp_servers import is_available
from harness.ftps_servers import ftps_available, start_ftps_server, start_pureftpd_ftps, tls_version_and_ticket
from harness.peer import ScriptedPeer
from harness.rexx import assert_incorrect_call, rexx_str, run_rexx, run_wrong_count, say
from harness.smtp_server import start_smtp_server
from harness.tls_peer import TlsAcceptor, TlsPeer, make_certificates, server_context, tls_records

# Time-outs are checked generously: never early, at most this much late.
MARGIN = 3.0
EXAMPLES = os.path.dirname(ROUTINES_FILE)


@pytest.fixture(scope="module")
def certs(tmp_path_factory):
    return make_certificates(str(tmp_path_factory.mktemp("certs")))


def timed(expr, tag="R"):
    """REXX lines showing expr's value as <tag>, and the seconds it took as <T>."""
    return "call time 'R'\nv = %s\nt = time('E')\n%s\n%s" % (expr, say("v", tag), say("t", "T"))


def times(run):
    return [float(t) for t in run.marked("T")]


# -- RxIpStartTls: results --------------------------------------------------------------

# (certificate, server name, trust, result): the trust names are filled in from the
# certificates; None leaves the argument out.
CHECKS = [
    ("server", "localhost", "authority", "0"),
    ("server", "127.0.0.1", "authority", "0"),
    ("server", "LocalHost", "authority_dir", "0"),
    ("server", "localhost", "hashed_dir", "0"),
    ("server", "localhost", None, "-91"),                 # the system does not know our authority
    ("server", "localhost", "", "-91"),
    ("server", "wrong.example", "authority", "-91"),      # not issued for the name
    ("server", "wrong.example", "NOVERIFY", "0"),
    ("server", "localhost", "/nonexistent/authority.pem", "-91"),
    ("stranger", "localhost", "authority", "-91"),        # issued by an authority not trusted
    ("stranger", "localhost", "NOVERIFY", "0"),
    ("elsewhere", "localhost", "authority", "-91"),
    ("elsewhere", "elsewhere.example", "authority", "0"),
    ("elsewhere", "127.0.0.1", "noverify", "0"),
    ("expired", "localhost", "authority", "-91"),
    ("expired", "localhost", "NoVerify", "0"),
]


def trust_argument(certs, trust):
    if trust is None:
        return ""
    return ", " + rexx_str(getattr(certs, trust, trust))


def test_certificate_checks(certs):
    acceptors = {kind: TlsAcceptor(getattr(certs, kind)) for kind in ("server", "stranger", "elsewhere", "expired")}
    try:
        lines = []
        for kind, name, trust, _ in CHECKS:
            lines += ["s = RxIpConnect('127.0.0.1', %d)" % acceptors[kind].port,
                      say("RxIpStartTls(s, %s%s)" % (rexx_str(name), trust_argument(certs, trust))),
                      say("s", "S"),
                      "call RxIpClose s"]
        run = run_rexx("\n".join(lines), timeout=120)
    finally:
        for a in acceptors.values():
            a.close()
    assert run.rc == 0, run
    assert run.marked() == [c[3] for c in CHECKS], run
    # Each connection after a close got the same number again: no TLS state came along.
    assert len(set(run.marked("S"))) == 1, run
    accepted = [o for a in acceptors.values() for o in a.outcomes if o == "ok"]
    assert len(accepted) == sum(1 for c in CHECKS if c[3] == "0")


def test_result_texts_and_wrong_arguments(certs):
    with TlsAcceptor(certs.server) as acceptor:
        run = run_rexx("\n".join([
            say("RxIpErrorText(-90)", "X"),
            say("RxIpErrorText(-91)", "X"),
            say("RxIpStartTls(0)"),
            say("RxIpStartTls(-3, 'localhost')"),
            say("RxIpStartTls('abc')"),
            say("RxIpStartTls(999)"),                       # no such socket
            "l = RxIpGetListenSocket()",
            say("RxIpStartTls(l, '', 'NOVERIFY')"),           # not connected
            "s = RxIpConnect('127.0.0.1', %d)" % acceptor.port,
            say("RxIpStartTls(s, 'localhost', %s)" % rexx_str(certs.authority)),
            say("RxIpStartTls(s, 'localhost', %s)" % rexx_str(certs.authority)),  # already TLS
            say("RxIpGetStr(s)"),                             # and it goes on
            "call RxIpClose s",
            "call RxIpClose l",
        ]))
    assert run.rc == 0, run
    assert run.marked("X") == ["TLS handshake failed.", "TLS peer certificate was not accepted."]
    assert run.marked() == ["-25", "-25", "-25", "-90", "-90", "0", "-90", "hello over tls"], run


# A socket that is not connected (listening, or never connected) has no peer to talk TLS
# with: -90 whatever the name or trust, and the socket is left as it was.
NOT_CONNECTED_CALLS = ["RxIpStartTls(n)", "RxIpStartTls(n, 'localhost', '/nonexistent/authority.pem')",
                       "RxIpStartTls(n, copies('a', 300))"]


@pytest.mark.parametrize("call", NOT_CONNECTED_CALLS)
def test_a_listening_socket_gives_minus_90_and_still_listens(call):
    run = run_rexx("\n".join([
        "n = RxIpGetListenSocket()",
        say(call),
        "parse value RxIpGetHostName(n) with . '-' port",
        "s = RxIpConnect('127.0.0.1', port)",
        "a = RxIpAcceptListenSocket(n)",
        say("RxIpPutStr(s, 'through')", "A"),
        say("RxIpGetStr(a)", "A"),
        "call RxIpClose s",
        "call RxIpClose a",
    ]))
    assert run.rc == 0, run
    assert run.marked() == ["-90"], run
    assert run.marked("A") == ["0", "through"], run


@pytest.mark.parametrize("call", NOT_CONNECTED_CALLS)
def test_a_socket_never_connected_gives_minus_90(call):
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as unconnected:
        fd = unconnected.fileno()
        run = run_rexx("\n".join(["n = %d" % fd, say(call)]), pass_fds=[fd])
    assert run.rc == 0, run
    assert run.marked() == ["-90"], run


# The script asked for TLS: when the handshake fails, the connection is shut down, so that a
# script that goes on without looking at the result sends nothing in clear. Peers that speak
# (part of) TLS get TLS records and nothing else; where the call fails before the handshake,
# nothing at all goes on the wire.
FAILED_HANDSHAKES = [
    # (name, the peer's actions (certs -> list), server name, trust, result, handshake bytes sent)
    ("plain-peer", lambda c: [("send", b"220 no TLS here\r\n"), ("recv_until_close",)],
     "localhost", "NOVERIFY", "-90", True),
    ("untrusted", lambda c: [("tls_handshake", server_context(c.stranger)), ("recv_until_close",)],
     "localhost", "authority", "-91", True),
    ("wrong-name", lambda c: [("tls_handshake", server_context(c.elsewhere)), ("recv_until_close",)],
     "localhost", "authority", "-91", True),
    ("unusable-trust", lambda c: [("recv_until_close",)], "localhost", "/nonexistent/authority.pem", "-91",
     False),
    ("unusable-name", lambda c: [("recv_until_close",)], "a" * 300, "authority", "-91", False),
]


@pytest.mark.parametrize("name, actions, server, trust, result, handshake", FAILED_HANDSHAKES,
                         ids=[c[0] for c in FAILED_HANDSHAKES])
def test_a_failed_handshake_shuts_the_connection(certs, name, actions, server, trust, result, handshake):
    with ScriptedPeer(actions(certs)) as peer:
        run = run_rexx("\n".join([
            "s = RxIpConnect('127.0.0.1', %d)" % peer.port,
            say("RxIpStartTls(s, %s%s)" % (rexx_str(server), trust_argument(certs, trust))),
            say("RxIpPutStr(s, 'PASS secret')", "P"),
            say("RxIpClose(s)", "C"),
        ]))
        received = peer.wait(10)
    assert run.rc == 0, run
    assert run.marked() == [result], run
    assert run.marked("P") == ["-75"], run
    assert run.marked("C") == ["0"], run
    assert b"PASS" not in received
    if handshake:
        assert tls_records(received)[0] == 22, received      # the client's hello, and TLS only
        assert peer.handshake != "ok"
    else:
        assert received == b""


# Every -90 and -91 leaves its reason for RxIpLastError: (the peer, server name, trust, result,
# the reason).
REASONS = [
    ("plain", "localhost", "NOVERIFY", "-90", "wrong version number"),
    # The peer's close meets the client's hello as an end of the stream, or as a reset.
    ("closed", "localhost", "NOVERIFY", "-90", ("unexpected eof while reading", "Connection reset by peer")),
    ("stranger", "localhost", "authority", "-91", "unable to get local issuer certificate"),
    ("elsewhere", "localhost", "authority", "-91", "hostname mismatch"),
    ("expired", "localhost", "authority", "-91", "certificate has expired"),
    ("server", "localhost", "/nonexistent/authority.pem", "-91",
     "trust /nonexistent/authority.pem: holds no authority that can be read"),
    ("server", "a" * 300, "authority", "-91", "the server name cannot be checked"),
]


def test_every_failure_notes_its_reason(certs):
    acceptors = {kind: TlsAcceptor(getattr(certs, kind)) for kind in ("server", "stranger", "elsewhere", "expired")}
    plain = ScriptedPeer([("send", b"220 no TLS here\r\n" * 10), ("recv_until_close",)])
    closed = ScriptedPeer([("close",)])
    ports = {"plain": plain.port, "closed": closed.port, **{k: a.port for k, a in acceptors.items()}}
    try:
        lines = []
        for peer, name, trust, _, _ in REASONS:
            lines += ["s = RxIpConnect('127.0.0.1', %d)" % ports[peer],
                      say("RxIpStartTls(s, %s%s)" % (rexx_str(name), trust_argument(certs, trust))),
                      say("RxIpLastError()", "E"),
                      "call RxIpClose s"]
        lines += ["l = RxIpListen(0, '127.0.0.1')", say("RxIpStartTls(l)"), say("RxIpLastError()", "E"),
                  "s = RxIpConnect('127.0.0.1', %d)" % ports["server"],
                  "call RxIpStartTls s, 'localhost', %s" % rexx_str(certs.authority),
                  say("RxIpStartTls(s)"), say("RxIpLastError()", "E")]
        run = run_rexx("\n".join(lines), timeout=120)
    finally:
        for a in acceptors.values():
            a.close()
        plain.close()
        closed.close()
    assert run.rc == 0, run
    assert run.marked() == [r[3] for r in REASONS] + ["-90", "-90"], run
    wanted = [r[4] if isinstance(r[4], tuple) else (r[4],) for r in REASONS]
    wanted += [("Transport endpoint is not connected",), ("the socket runs TLS already",)]
    reasons = run.marked("E")
    assert len(reasons) == len(wanted) and all(r in w for r, w in zip(reasons, wanted)), run


@pytest.mark.parametrize("call", ["RxIpStartTls()", "RxIpStartTls(1, 'a', 'b', 'c', 'd')"])
def test_wrong_argument_count(call):
    assert_incorrect_call(run_wrong_count(call),
                          b"Parameters required are <socket number>[,<servername>[,<trust>[,<identity>]]].\n\r")


@pytest.mark.parametrize("peer_actions", [
    [("send", b"220 plain text, no TLS here\r\n"), ("recv_for", 20)],
    [("close",)],
], ids=["plain-greeting", "closed"])
def test_a_peer_that_speaks_no_tls(peer_actions):
    with ScriptedPeer(peer_actions) as peer:
        run = run_rexx("\n".join(["s = RxIpConnect('127.0.0.1', %d)" % peer.port,
                                  timed("RxIpStartTls(s, 'localhost', 'NOVERIFY')"),
                                  "call RxIpClose s"]))
    assert run.rc == 0, run
    assert run.marked() == ["-90"], run
    assert times(run)[0] < 5, run


def test_a_silent_peer_is_given_thirty_seconds():
    with ScriptedPeer([("recv_for", 30 + MARGIN + 10)]) as peer:
        run = run_rexx("\n".join(["s = RxIpConnect('127.0.0.1', %d)" % peer.port,
                                  timed("RxIpStartTls(s, 'localhost', 'NOVERIFY')"),
                                  "call RxIpClose s"]), timeout=90)
    assert run.rc == 0, run
    assert run.marked() == ["-90"], run
    assert 30 - 0.1 <= times(run)[0] < 30 + MARGIN, run


# The connect functions remember the host text they were given: it is the name checked when
# RxIpStartTls names none.
def test_the_connected_host_is_the_name_checked(certs):
    trust = rexx_str(certs.authority)
    with TlsAcceptor(certs.server) as good, TlsAcceptor(certs.elsewhere) as other:
        run = run_rexx("\n".join([
            "s = RxIpConnect('localhost', %d)" % good.port,
            say("RxIpStartTls(s, , %s)" % trust),
            "call RxIpClose s",
            "s = RxIpConnectWait('127.0.0.1', %d, 10)" % good.port,
            say("RxIpStartTls(s, '', %s)" % trust),
            "call RxIpClose s",
            "s = RxIpConnect('localhost', %d)" % other.port,
            say("RxIpStartTls(s, , %s)" % trust),
            "call RxIpClose s",
        ]))
    assert run.rc == 0, run
    assert run.marked() == ["0", "0", "-91"], run


# The trust argument is opened without waiting, and only a regular file or a folder is read: a
# pipe nobody writes to, or a device such as the terminal, gives -91 at once, before anything
# goes on the wire.
@pytest.mark.parametrize("kind", ["fifo", "device"])
def test_a_trust_argument_that_is_no_file_gives_minus_91_at_once(tmp_path, kind):
    trust = "/dev/tty"  # the terminal: reads wait for typing that never comes
    if kind == "fifo":
        trust = str(tmp_path / "authority.pem")
        os.mkfifo(trust)
    with ScriptedPeer([("recv_until_close",)]) as peer:
        run = run_rexx("\n".join([
            "s = RxIpConnect('127.0.0.1', %d)" % peer.port,
            timed("RxIpStartTls(s, 'localhost', %s)" % rexx_str(trust)),
            "call RxIpClose s",
        ]), timeout=30 + MARGIN + 10)
        received = peer.wait(10)
    assert run.rc == 0, run
    assert run.marked() == ["-91"], run
    assert times(run)[0] < MARGIN, run
    assert received == b""


def test_a_pipe_in_a_trust_folder_is_passed_over(certs, tmp_path):
    folder = tmp_path / "authorities"
    folder.mkdir()
    shutil.copy(certs.authority, folder / "authority.pem")
    os.mkfifo(folder / "waiting.pem")
    with TlsAcceptor(certs.server) as acceptor:
        run = run_rexx("\n".join([
            "s = RxIpConnect('127.0.0.1', %d)" % acceptor.port,
            say("RxIpStartTls(s, 'localhost', %s)" % rexx_str(str(folder))),
            say("RxIpGetStr(s)"),
            "call RxIpClose s",
        ]), timeout=30 + MARGIN + 10)
    assert run.rc == 0, run
    assert run.marked() == ["0", "hello over tls"], run


# -- lines over TLS ---------------------------------------------------------------------

# How the peer ends, and the reason RxIpLastError gives after the line read meets it.
ENDS = {"close_no_alert": "The peer ended the connection without TLS's closing alert: what came may be cut short.",
        "close_alert": None}


@pytest.mark.parametrize("close", list(ENDS))
def test_end_without_close_alert_is_the_reason(certs, close):
    """A line read that meets a TCP end without TLS's close alert fails and says why; the
    peer's orderly close says nothing of the kind."""
    actions = [("starttls",), ("records", [b"last line\r\n"]), (close,)]
    with TlsPeer(actions, certs.server) as peer:
        run = run_rexx("\n".join([
            "s = RxIpConnect('127.0.0.1', %d)" % peer.port,
            say("RxIpStartTls(s, 'localhost', %s)" % rexx_str(certs.authority)),
            say("RxIpGetStr(s)"),
            say("RxIpGetStr(s)"),
            say("RxIpLastError()", "E"),
            say("RxIpClose(s)"),
        ]))
        peer.wait()
    assert run.rc == 0, run
    assert run.marked()[:2] == ["0", "last line"], run
    assert int(run.marked()[2]) < 0, run
    if ENDS[close] is None:
        assert b"closing alert" not in run.output, run
    else:
        assert run.marked("E") == [ENDS[close]], run



@pytest.mark.parametrize("close", ["close_no_alert", "close_alert"])
def test_starttls_dialogue(certs, close):
    actions = [("send", b"220 plain greeting\r\n"), ("expect_line", b"STARTTLS\r\n"),
               ("send", b"220 go ahead\r\n"), ("starttls",),
               ("records", [b"hel", b"lo over", b" tls\r", b"\n"]),   # one line, four records
               ("records", [b"one\r\ntwo\r\n"]),                      # two lines, one record
               ("expect_line", b"PING\r\n"), ("send", b"PONG\r\n"),
               ("records", [b"x" * 300 + b"\r\n", b"bye\r\n"]), (close,)]
    with TlsPeer(actions, certs.server) as peer:
        run = run_rexx("\n".join([
            "s = RxIpConnect('127.0.0.1', %d)" % peer.port,
            say("RxIpGetStr(s)"),
            say("RxIpPutStr(s, 'STARTTLS')"),
            say("RxIpGetStr(s)"),
            say("RxIpStartTls(s, 'localhost', %s)" % rexx_str(certs.authority)),
            say("RxIpGetStr(s)"),
            say("RxIpGetStr(s)"),
            say("RxIpGetStrWait(s, 10)"),
            say("RxIpPutStr(s, 'PING')"),
            say("RxIpGetStrWait(s, 10)"),
            say("length(RxIpGetStr(s))"),
            say("RxIpGetStrWait(s, 10)"),
            say("RxIpGetStrWait(s, 10)"),      # the peer has gone
            say("RxIpGetStr(s)"),
            say("RxIpClose(s)"),
        ]))
        peer.wait()
    assert run.rc == 0, run
    assert run.marked() == ["220 plain greeting", "0", "220 go ahead", "0", "hello over tls", "one", "two",
                            "0", "PONG", "255", "bye", "-1", "-70", "0"], run


def test_a_timed_read_that_runs_out_mid_line_leaves_it_for_the_next(certs):
    actions = [("starttls",), ("records", [b"abc"]), ("expect_line", b"GO\r\n"),
               ("records", [b"def\r\n"]), ("recv_for", 5)]
    with TlsPeer(actions, certs.server) as peer:
        run = run_rexx("\n".join([
            "s = RxIpConnect('127.0.0.1', %d)" % peer.port,
            say("RxIpStartTls(s, '127.0.0.1', %s)" % rexx_str(certs.authority)),
            timed("RxIpGetStrWait(s, 1)"),
            say("RxIpPutStr(s, 'GO')"),
            timed("RxIpGetStrWait(s, 10)"),
            "call RxIpClose s",
        ]))
        peer.wait()
    assert run.rc == 0, run
    assert run.marked() == ["0", "-55", "0", "abcdef"], run
    assert 1 - 0.1 <= times(run)[0] < 1 + MARGIN, run


# -- FTPS against vsftpd -----------------------------------------------------------------

FILES = {
    "empty.bin": b"",
    "small.txt": b"First line\r\nsecond line\nthird\rfourth\x1a\x00end\r\n",
    "allbytes.bin": bytes(range(256)) * 9 + bytes(range(255, -1, -1)),
    "large.bin": random.Random(4343).randbytes(1024 * 1024 + 77),
}
TOTAL, HOST = 120, 30
REXX_ROUTINES = "\nexit 0\n" + FTP_ROUTINES


@pytest.fixture(scope="module")
def ftps_servers(certs):
    if not ftps_available():
        pytest.fail("vsftpd is not installed: run scripts/install-test-servers.sh")
    with start_ftps_server(certs) as explicit, start_ftps_server(certs, implicit=True) as implicit:
        yield {"explicit": explicit, "implicit": implicit}


def ftps_login(srv, name):
    """REXX lines: a connection to the FTPS server with TLS on it, logged in, PROT P, TYPE I.
    Explicit FTPS asks for TLS with AUTH TLS; implicit FTPS starts TLS at once."""
    lines = ["s = RxIpConnect(%s, %d)" % (rexx_str(srv.host), srv.port),
             "if s <= 0 then call die 'connect:' s"]
    if not srv.implicit:
        lines += ["r = ftpReply(s)",
                  "if left(r, 3) \\== '220' then call die 'greeting:' r",
                  "r = ftpCmd(s, 'AUTH TLS')",
                  "if left(r, 3) \\== '234' then call die 'auth:' r"]
    lines += ["tls = RxIpStartTls(s, %s, %s)" % (rexx_str(name), rexx_str(srv.authority)),
              "say '<TLS>'tls'</TLS>'",
              "if tls \\= 0 then call die 'tls:' tls"]
    if srv.implicit:
        lines.append("call ftpLogin s, %s, %s, '.'" % (rexx_str(srv.user), rexx_str(srv.password)))
    else:
        lines += ["r = ftpCmd(s, 'USER %s')" % srv.user,
                  "if left(r, 3) == '331' then r = ftpCmd(s, 'PASS %s')" % srv.password,
                  "if left(r, 3) \\== '230' then call die 'login:' r",
                  "r = ftpCmd(s, 'TYPE I')"]
    lines += ["r = ftpCmd(s, 'PBSZ 0')",
              "if left(r, 3) \\== '200' then call die 'pbsz:' r",
              "r = ftpCmd(s, 'PROT P')",
              "if left(r, 3) \\== '200' then call die 'prot:' r"]
    return lines


def ftps_steps(options, tag):
    """The transfer set of FILES, each call followed by a catch-up on late replies."""
    return transfer_set_steps(options or None, tag, FILES, after="call ftpCatchUp s")


class FtpsRun(SessionRun):
    def __init__(self, srv, quiet, tag, work, rexx):
        super().__init__(rexx)
        self.srv, self.quiet, self.tag, self.work = srv, quiet, tag, work


# (server, option words of the transfer calls)
FTPS_RUNS = [("explicit", ""), ("explicit", "quiet"), ("explicit", "passive"), ("explicit", "QUIET PASSIVE"),
             ("implicit", "quiet"), ("implicit", "passive")]


@pytest.fixture(scope="module", params=FTPS_RUNS, ids=["%s-%s" % (s, o.replace(" ", "-") or "talkative")
                                                        for s, o in FTPS_RUNS])
def ftps_run(request, ftps_servers, tmp_path_factory):
    mode, options = request.param
    srv = ftps_servers[mode]
    tag = "%s-%s" % (mode, options.replace(" ", "-").lower() or "talkative")
    work = tmp_path_factory.mktemp("ftps-" + tag)
    prepare_transfer_set(srv, work, FILES)
    login = ftps_login(srv, "localhost" if srv.implicit else "127.0.0.1")
    rexx = run_session(srv, ftps_steps(options, tag), work, login=login).rexx
    assert rexx.marked("TLS") == ["0"]
    return FtpsRun(srv, "quiet" in options.lower(), tag, work, rexx)


def check_talkative(console, size):
    """A talkative transfer shows the server's replies and its byte count."""
    assert re.search(rb"(150|125)[^\r\n]*\n\r", console), console[:600]
    assert re.search(rb"Bytes transferred: %d( \(done\))?\n\r" % size, console), console[-300:]


@pytest.mark.parametrize("name", list(FILES))
def test_ftps_retrieve(ftps_run, name):
    data = FILES[name]
    assert (ftps_run.work / ("got-" + name)).read_bytes() == data
    console = ftps_run.console("get-" + name)
    if ftps_run.quiet:
        assert ftps_run.result("get-" + name) == str(len(data))
        assert console == b""
    else:
        assert ftps_run.result("get-" + name) == "0"
        check_talkative(console, len(data))


@pytest.mark.parametrize("name", list(FILES))
def test_ftps_store(ftps_run, name):
    data = FILES[name]
    with open(ftps_run.srv.path("put-%s-%s" % (ftps_run.tag, name)), "rb") as f:
        assert f.read() == data
    assert ftps_run.result("put-" + name) == "0"
    console = ftps_run.console("put-" + name)
    if ftps_run.quiet:
        assert console == b""
    else:
        check_talkative(console, len(data))


@pytest.mark.parametrize("kind", ["list", "nlst"])
def test_ftps_listing(ftps_run, kind):
    listing = (ftps_run.work / ("%s.txt" % kind)).read_bytes()
    names = ["get-" + n for n in FILES]
    rows = [l for l in listing.decode("latin-1").splitlines() if l]
    if kind == "nlst":
        assert set(names) <= set(rows), listing
    else:
        for n in names:
            assert any(r.endswith(" " + n) for r in rows), (n, listing)
    if ftps_run.quiet:
        assert ftps_run.result(kind) == str(len(listing))
    else:
        assert ftps_run.result(kind) == "0"
        check_talkative(ftps_run.console(kind), len(listing))


def test_ftps_stores_arrive_whole(ftps_servers, tmp_path):
    """A store's last bytes may still wait in the send buffer when the file has been read to its
    end. The data connection must not be closed before the server's late TLS bytes (a session
    ticket, its close alert) are read: the kernel would reset it and drop what still waited."""
    srv = ftps_servers["explicit"]
    data = FILES["large.bin"]
    (tmp_path / "src.bin").write_bytes(data)
    lines = ftps_login(srv, "127.0.0.1")
    for i in range(12):
        lines += [say("RxIpFtpSend(s, %d, %d, 'many-%d.bin', 'src.bin', 'quiet')" % (TOTAL, HOST, i)),
                  "call ftpCatchUp s"]
    lines.append("say '<QUIT>'ftpLogout(s)'</QUIT>'")
    run = run_rexx("\n".join(lines) + "\n" + REXX_ROUTINES, cwd=str(tmp_path), timeout=240)
    assert run.rc == 0 and not run.marked("E"), (run, srv.log())
    sizes = [os.path.getsize(srv.path("many-%d.bin" % i)) for i in range(12)]
    assert sizes == [len(data)] * 12 and run.marked() == ["0"] * 12, (sizes, run)
    for i in range(12):
        with open(srv.path("many-%d.bin" % i), "rb") as f:
            assert f.read() == data


def test_ftps_follows_the_protection_level(certs, tmp_path):
    """Against a server that also takes clear data connections: after PROT C the data goes
    plain (a TLS handshake would meet the file's bytes and fail), after PROT P in TLS again."""
    data = FILES["allbytes.bin"]
    with start_ftps_server(certs, data_tls_required=False) as srv:
        srv.put("get-allbytes.bin", data)
        lines = ftps_login(srv, "localhost")
        for n, prot in enumerate(["prot c", "Prot P", "PROT C"]):
            lines += ["r = ftpCmd(s, '%s')" % prot,
                      "if left(r, 3) \\== '200' then call die 'prot:' r",
                      say("RxIpFtpGet(s, %d, %d, 'get-allbytes.bin', 'got-%d.bin', 'quiet')" % (TOTAL, HOST, n)),
                      "call ftpCatchUp s"]
        lines.append("say '<QUIT>'ftpLogout(s)'</QUIT>'")
        run = run_rexx("\n".join(lines) + "\n" + REXX_ROUTINES, cwd=str(tmp_path))
        assert run.rc == 0 and not run.marked("E"), (run, srv.log())
    assert run.marked() == [str(len(data))] * 3, run
    for n in range(3):
        assert (tmp_path / ("got-%d.bin" % n)).read_bytes() == data


def test_ftps_handshakes(ftps_servers):
    """The part of an FTPS session up to the handshake, against both servers."""
    lines = []
    for mode in ("explicit", "implicit"):
        srv = ftps_servers[mode]
        lines.append("s = RxIpConnect(%s, %d)" % (rexx_str(srv.host), srv.port))
        if mode == "explicit":
            lines += [say("RxIpGetStr(s)", "G"), say("RxIpPutStr(s, 'AUTH TLS')"), say("RxIpGetStr(s)", "G")]
        lines += [say("RxIpStartTls(s, 'localhost', %s)" % rexx_str(srv.authority)), "call RxIpClose s"]
    run = run_rexx("\n".join(lines))
    assert run.rc == 0, run
    assert run.marked() == ["0", "0", "0"], run
    assert [g[:3] for g in run.marked("G")] == ["220", "234"], run


@pytest.mark.parametrize("options", ["quiet", "quiet passive"])
def test_ftps_without_session_tickets_waits_once(certs, tmp_path, options):
    """pure-ftpd sends no TLS 1.3 session ticket for a data connection to resume. The first data
    connection may wait for one (up to a second); the later ones of the session wait no more."""
    if not is_available("pure-ftpd"):
        pytest.fail("pure-ftpd is not installed: run scripts/install-test-servers.sh")
    data = FILES["large.bin"]
    count = 6
    with start_pureftpd_ftps(certs) as srv:
        assert tls_version_and_ticket(srv) == ("TLSv1.3", False), srv.log()
        srv.put("get-large.bin", data)
        lines = ftps_login(srv, "localhost")
        for n in range(count):
            lines += ["call time 'R'",
                      say("RxIpFtpGet(s, %d, %d, 'get-large.bin', 'got-%d.bin', %s)"
                          % (TOTAL, HOST, n, rexx_str(options))),
                      say("time('E')", "T"),
                      "call ftpCatchUp s"]
        lines.append("say '<QUIT>'ftpLogout(s)'</QUIT>'")
        run = run_rexx("\n".join(lines) + "\n" + REXX_ROUTINES, cwd=str(tmp_path), timeout=120)
        assert run.rc == 0 and not run.marked("E"), (run, srv.log())
    assert run.marked() == [str(len(data))] * count, run
    for n in range(count):
        assert (tmp_path / ("got-%d.bin" % n)).read_bytes() == data
    # A data connection that waited for the ticket would take a second more, each of them.
    assert sum(times(run)[1:]) < 2.5, times(run)


# -- the examples -----------------------------------------------------------------------

def example(name):
    with open(os.path.join(EXAMPLES, name), encoding="latin-1") as f:
        return f.read()


@pytest.fixture(scope="module")
def smtp_server(certs, tmp_path_factory):
    """Debian's aiosmtpd on a free loopback port, STARTTLS required, saving mails into a maildir."""
    cert, key = certs.server
    with start_smtp_server(str(tmp_path_factory.mktemp("smtp")), "--tlscert", cert,
                           "--tlskey", key) as server:
        yield server


def mails(maildir):
    new = os.path.join(maildir, "new")
    return [open(os.path.join(new, n), "rb").read() for n in sorted(os.listdir(new))] if os.path.isdir(new) else []


@pytest.mark.parametrize("host", ["127.0.0.1", "localhost"])
def test_starttls_example_sends_a_mail(certs, smtp_server, tmp_path, host):
    port, maildir = smtp_server
    before = len(mails(maildir))
    run = run_rexx(example("starttls_client.rexx"), prologue=False, cwd=str(tmp_path),
                   args=(host, str(port), "job@example.org", "ops@example.org", "Sealed_report", certs.authority))
    assert run.rc == 0, run
    out = run.text.replace("\r", "").split("\n")
    for line in ("> STARTTLS", "< 220 ", "TLS is on.", "> MAIL FROM:<job@example.org>", "> QUIT", "Mail accepted."):
        assert any(o.startswith(line) for o in out), (line, run)
    got = mails(maildir)
    assert len(got) == before + 1, run
    assert b"Subject: Sealed report" in got[-1]


def test_starttls_example_refuses_an_unknown_authority(smtp_server, tmp_path):
    port, maildir = smtp_server
    before = len(mails(maildir))
    run = run_rexx(example("starttls_client.rexx"), prologue=False, cwd=str(tmp_path),
                   args=("127.0.0.1", str(port), "job@example.org", "ops@example.org", "x"))
    assert run.rc == 1, run
    assert "No TLS: TLS peer certificate was not accepted." in run.text, run
    assert len(mails(maildir)) == before


@pytest.mark.parametrize("mode", ["explicit", "implicit"])
def test_ftps_example(ftps_servers, tmp_path, mode):
    srv = ftps_servers[mode]
    args = [srv.host, str(srv.port), srv.user, srv.password, srv.authority]
    if mode == "implicit":
        args.append("implicit")
    run = run_rexx(example("ftps_session.rexx"), prologue=False, cwd=str(tmp_path), args=tuple(args), timeout=120)
    assert run.rc == 0, (run, srv.log())
    assert "TLS is on" in run.text and "Data connections are private." in run.text, run
    assert "Download matches the upload." in run.text, run
    with open(srv.path("ftps-example.txt"), "rb") as f:
        uploaded = f.read()
    assert uploaded == (tmp_path / "ftps-example.txt").read_bytes()
    assert "ftps-example.txt" in run.text, run     # the listing shown
