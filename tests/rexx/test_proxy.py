"""Connections through proxies: TALVEXON_PROXY (socks5://, socks5h://, http:// CONNECT, with
or without a user and password) and TALVEXON_NO_PROXY, against Debian's dante-server and
tinyproxy on loopback: connects, an SFTP session, a passive FTP retrieve and an FTP session
(RxIpFtpOpen); proxies that refuse, answer garbage or stall; a TALVEXON_PROXY that cannot be
read. The proxies' logs show which connections went through them; the password never shows in
the output or RxIpLastError()."""

import contextlib
import select
import socket
import threading

import pytest

from harness.ftp_rexx import FTP_ROUTINES
from harness.ftp_servers import start_server
from harness.peer import ScriptedPeer, closed_port
from harness.proxies import PROXY_PASSWORD, PROXY_PASSWORD_IN_URL, PROXY_USER, start_danted, start_tinyproxy
from harness.rexx import rexx_str, run_rexx, say, timed, times
from harness.sshd import start_sshd

MARGIN = 3.0
PROXIES = {"socks": start_danted, "http": start_tinyproxy}


@pytest.fixture(scope="module")
def proxies():
    """Every proxy, by (kind, with a password)."""
    with contextlib.ExitStack() as stack:
        yield {(kind, password): stack.enter_context(start(password))
               for kind, start in PROXIES.items() for password in (False, True)}


def set_proxy(url, no_proxy=None):
    """REXX lines that set the variables in the script's own environment."""
    lines = ["call value 'TALVEXON_PROXY', %s, 'ENVIRONMENT'" % rexx_str(url)]
    if no_proxy is not None:
        lines.append("call value 'TALVEXON_NO_PROXY', %s, 'ENVIRONMENT'" % rexx_str(no_proxy))
    return lines


def no_connection_came(listener):
    return not select.select([listener], [], [], 0.2)[0]


def assert_no_password(run):
    assert PROXY_PASSWORD not in run.text and PROXY_PASSWORD_IN_URL not in run.text, run


# (proxy kind, with a password, scheme, target host the script names)
THROUGH = [
    ("socks", False, "socks5", "127.0.0.1"),
    ("socks", True, "socks5", "127.0.0.1"),
    ("socks", False, "socks5", "localhost"),    # looked up here
    ("socks", True, "socks5h", "localhost"),    # looked up by the proxy
    ("http", False, "http", "127.0.0.1"),
    ("http", True, "http", "localhost"),
]


@pytest.mark.parametrize("kind, password, scheme, target", THROUGH)
@pytest.mark.parametrize("connect", ["RxIpConnect('%s', %d)", "RxIpConnectWait('%s', %d, 20)"])
def test_connects_through_the_proxy(proxies, tmp_path, kind, password, scheme, target, connect):
    proxy = proxies[(kind, password)]
    trace = tmp_path / "trace.log"
    with ScriptedPeer([("send", b"hello through\r\n"), ("recv_line",), ("send", b"bye\r\n"),
                       ("recv_until_close",)]) as peer:
        before = proxy.passed(peer.port)
        run = run_rexx("\n".join(set_proxy(proxy.url(scheme)) + [
            "s = " + connect % (target, peer.port),
            say("s > 0"),
            say("RxIpGetStr(s)"),
            say("RxIpPutStr(s, 'next')"),
            say("RxIpGetStrWait(s, 10)"),
            "call RxIpClose s",
        ]), env_extra={"TALVEXON_TRACE": str(trace)})
        peer.wait(10)
    assert run.rc == 0, run
    assert run.marked() == ["1", "hello through", "0", "bye"], (run, proxy.log()[-2000:])
    # The trace shows the lines, never the proxy's password.
    traced = trace.read_text(encoding="latin-1")
    assert "next" in traced and PROXY_PASSWORD not in traced and PROXY_PASSWORD_IN_URL not in traced, traced
    assert peer.received == b"next\r\n"
    assert proxy.passed(peer.port) == before + 1, proxy.log()[-2000:]
    assert_no_password(run)


def garbage_server(answer):
    """A listener that answers any connection with `answer` and then waits for its close."""
    listener = socket.create_server(("127.0.0.1", 0))

    def serve():
        with listener:
            listener.settimeout(30)
            with contextlib.suppress(OSError):
                connection, _ = listener.accept()
                with connection:
                    connection.settimeout(30)
                    connection.recv(1000)
                    connection.sendall(answer)
                    connection.recv(1000)

    threading.Thread(target=serve, daemon=True).start()
    return listener.getsockname()[1]


# (proxy kind, with a password, the URL's user and password (None: the proxy's own), the target
# listens, the reason RxIpLastError() begins with)
REFUSALS = [
    ("socks", True, ("proxyuser", "wrong"), True, "The proxy refused: the user and password were not accepted."),
    ("socks", True, ("", ""), True, "The proxy refused: it asks for a user and password (none given)."),
    ("http", True, ("proxyuser", "wrong"), True, "The proxy refused: HTTP/1.0 401 Unauthorized"),
    ("http", True, ("", ""), True, "The proxy refused: HTTP/1.0 407 Proxy Authentication Required"),
    ("socks", False, None, False, "The proxy refused: "),
    ("http", False, None, False, "The proxy refused: HTTP/1.1 500 Unable to connect"),
]


@pytest.mark.parametrize("kind, password, credentials, listening, reason", REFUSALS)
def test_a_proxy_that_refuses_gives_minus_64_and_its_reason(proxies, kind, password, credentials, listening,
                                                            reason):
    proxy = proxies[(kind, password)]
    url = proxy.url(user=credentials[0], password=credentials[1]) if credentials else proxy.url()
    target = socket.create_server(("127.0.0.1", 0))
    with target:
        port = target.getsockname()[1] if listening else closed_port()
        run = run_rexx("\n".join(set_proxy(url) + [
            say("RxIpConnect('127.0.0.1', %d)" % port),
            say("RxIpLastError()", "E"),
            say("RxIpConnectWait('127.0.0.1', %d, 10)" % port),
            say("RxIpErrorText(-64)", "T"),
        ]))
        assert no_connection_came(target)
    assert run.rc == 0, run
    assert run.marked() == ["-64", "-64"], run
    assert run.marked("E")[0].startswith(reason), run
    assert run.marked("T") == ["The proxy refused or failed the connection."]
    assert "wrong" not in run.text
    assert_no_password(run)


@pytest.mark.parametrize("scheme, answer, reason", [
    ("socks5", b"\x04\x5a" + b"\x00" * 6, "The proxy refused: its answer is not SOCKS5."),
    ("http", b"SSH-2.0-OpenSSH\r\n\r\n", "The proxy refused: its answer is not HTTP."),
    ("http", b"\x00" * 9000, "The proxy refused: its answer to CONNECT is not HTTP."),
])
def test_a_proxy_that_answers_garbage(scheme, answer, reason):
    port = garbage_server(answer)
    with ScriptedPeer([("recv_for", 3)]) as target:
        run = run_rexx("\n".join(set_proxy("%s://127.0.0.1:%d" % (scheme, port)) + [
            say("RxIpConnectWait('127.0.0.1', %d, 10)" % target.port),
            say("RxIpLastError()", "E"),
        ]))
    assert run.rc == 0, run
    assert run.marked() == ["-64"], run
    assert run.marked("E") == [reason], run


@pytest.mark.parametrize("scheme", ["socks5", "socks5h", "http"])
def test_a_proxy_that_stalls_is_held_to_the_callers_limit(scheme):
    # The proxy takes the connection and never answers.
    stalling = socket.create_server(("127.0.0.1", 0))
    with stalling:
        sshd_like = closed_port()
        run = run_rexx("\n".join(set_proxy("%s://127.0.0.1:%d" % (scheme, stalling.getsockname()[1])) + [
            timed("RxIpConnectWait('localhost', %d, 2)" % sshd_like),
            timed("RxIpSftpOpen('localhost', %d, 'u', 'p', 'NOVERIFY', 2)" % sshd_like),
        ]))
    assert run.rc == 0, run
    assert run.marked() == ["-55", "-55"], run
    assert all(2.0 <= t <= 2.0 + MARGIN for t in times(run)), run


@pytest.mark.parametrize("no_proxy, target, direct", [
    ("127.0.0.1", "127.0.0.1", True),
    ("example.com, 127.0.0.1", "127.0.0.1", True),
    ("LOCALHOST", "localhost", True),
    ("*", "127.0.0.1", True),
    ("example.com,.test", "127.0.0.1", False),
    ("host", "localhost", False),              # a whole name, not part of one
])
def test_no_proxy_lists_hosts_reached_directly(no_proxy, target, direct):
    # The proxy named cannot be reached: only a direct connection succeeds.
    with ScriptedPeer([("send", b"direct\r\n"), ("recv_for", 3)]) as peer:
        run = run_rexx("\n".join(set_proxy("socks5://127.0.0.1:%d" % closed_port(), no_proxy) + [
            "s = RxIpConnectWait('%s', %d, 10)" % (target, peer.port),
            say("s"),
            "if s > 0 then say '<L>'RxIpGetStr(s)'</L>'",
        ]))
    assert run.rc == 0, run
    if direct:
        assert run.marked("L") == ["direct"], run
    else:
        assert run.marked() == ["-64"], run


@pytest.mark.parametrize("value", [
    "ftp://127.0.0.1:1080",
    "socks5://127.0.0.1",
    "socks5://127.0.0.1:99999",
    "http://127.0.0.1:0",
    "socks5://proxyuser@127.0.0.1:1080",
    "socks5://proxyuser:Pr0xy-secret-word%zz@127.0.0.1:1080",
    "127.0.0.1:1080",
])
def test_an_unreadable_proxy_variable_gives_minus_65_and_no_direct_connection(value):
    target = socket.create_server(("127.0.0.1", 0))
    with target:
        port = target.getsockname()[1]
        run = run_rexx("\n".join(set_proxy(value) + [
            say("RxIpConnect('127.0.0.1', %d)" % port),
            say("RxIpLastError()", "E"),
            say("RxIpConnectWait('127.0.0.1', %d, 5)" % port),
            say("RxIpSftpOpen('127.0.0.1', %d, 'u', 'p', 'NOVERIFY', 5)" % port),
            say("RxIpErrorText(-65)", "T"),
        ]))
        assert no_connection_came(target)
    assert run.rc == 0, run
    assert run.marked() == ["-65", "-65", "-65"], run
    assert run.marked("E")[0].startswith("TALVEXON_PROXY cannot be read: "), run
    assert run.marked("T") == ["TALVEXON_PROXY cannot be read; no connection was made."]
    assert "secret" not in run.text


def test_the_variable_is_read_at_each_call(proxies):
    proxy = proxies[("socks", False)]
    with ScriptedPeer([("send", b"one\r\n"), ("recv_for", 3)]) as first, \
            ScriptedPeer([("send", b"two\r\n"), ("recv_for", 3)]) as second:
        run = run_rexx("\n".join([
            "a = RxIpConnect('127.0.0.1', %d)" % first.port, say("RxIpGetStr(a)")] + set_proxy(proxy.url()) + [
            "b = RxIpConnect('127.0.0.1', %d)" % second.port, say("RxIpGetStr(b)")]))
    assert run.rc == 0, run
    assert run.marked() == ["one", "two"], run
    assert proxy.passed(first.port) == 0 and proxy.passed(second.port) == 1


@pytest.fixture(scope="module")
def sshd():
    with start_sshd() as server:
        yield server


@pytest.mark.parametrize("kind, scheme", [("socks", "socks5h"), ("http", "http")])
def test_an_sftp_session_through_the_proxy(proxies, sshd, kind, scheme):
    proxy = proxies[(kind, True)]
    sshd.put("through.txt", b"came through the proxy\n")
    run = run_rexx("\n".join(set_proxy(proxy.url(scheme)) + [
        "s = RxIpSftpOpen('localhost', %d, %s, %s, %s, 20)" % (sshd.port, rexx_str(sshd.user),
                                                               rexx_str(sshd.password), rexx_str(sshd.fingerprint)),
        say("s > 2000000"),
        say("RxIpSftpCommand(s, 'SIZE', 'through.txt')"),
        say("RxIpSftpClose(s)"),
    ]))
    assert run.rc == 0, run
    assert run.marked() == ["1", "23", "0"], run
    assert proxy.passed(sshd.port) >= 1, proxy.log()[-2000:]
    assert_no_password(run)


@pytest.fixture(scope="module")
def ftp():
    with start_server("pyftpdlib") as server:
        yield server


@pytest.mark.parametrize("kind, password", [("socks", False), ("socks", True), ("http", True)])
def test_a_passive_retrieve_through_the_proxy_and_active_refused(proxies, ftp, tmp_path, kind, password):
    proxy = proxies[(kind, password)]
    data = bytes(range(256)) * 400
    ftp.put("proxied.bin", data)
    before, before_all = proxy.passed(ftp.port), proxy.passed_all()
    run = run_rexx("\n".join(set_proxy(proxy.url()) + [
        "s = RxIpConnect('127.0.0.1', %d)" % ftp.port,
        "call ftpLogin s, %s, %s, %s" % (rexx_str(ftp.user), rexx_str(ftp.password), rexx_str(ftp.workdir)),
        say("RxIpFtpGet(s, 60, 20, 'proxied.bin', 'got.bin', 'PASSIVE QUIET')"),
        "r = ftpCatchUp(s)",
        timed("RxIpFtpGet(s, 60, 20, 'proxied.bin', 'active.bin', 'ACTIVE')"),
        say("RxIpLastError()", "E"),
        say("left(ftpCmd(s, 'NOOP'), 3)"),
        "call ftpLogout s",
        "exit 0",
    ]) + FTP_ROUTINES, cwd=str(tmp_path))
    assert run.rc == 0 and not run.marked("E")[0].startswith("<"), run
    assert run.marked() == [str(len(data)), "-32", "200"], run
    assert (tmp_path / "got.bin").read_bytes() == data
    assert not (tmp_path / "active.bin").exists() or (tmp_path / "active.bin").stat().st_size == 0
    assert run.marked("E") == ["Active mode cannot work through a proxy (TALVEXON_PROXY): use PASSIVE."]
    assert times(run)[0] < 5
    # The control connection and the data connection both went through the proxy.
    assert proxy.passed(ftp.port) == before + 1, proxy.log()[-2000:]
    assert proxy.passed_all() == before_all + 2, proxy.log()[-2000:]


@pytest.mark.parametrize("kind", ["socks", "http"])
@pytest.mark.parametrize("open_words, get_words", [("QUIET", "PASSIVE QUIET"), ("QUIET PASSIVE", "QUIET")],
                         ids=["passive-call", "passive-session"])
def test_an_ftp_session_through_the_proxy(proxies, ftp, tmp_path, kind, open_words, get_words):
    """RxIpFtpOpen logs in through the proxy (with a password), and a passive retrieve on the
    session, passive by its own words or by the session's, brings the file whole."""
    proxy = proxies[(kind, True)]
    data = bytes(range(255, -1, -1)) * 300
    ftp.put("session.bin", data)
    before, before_all = proxy.passed(ftp.port), proxy.passed_all()
    run = run_rexx("\n".join(set_proxy(proxy.url()) + [
        "s = RxIpFtpOpen('127.0.0.1', %d, %s, %s, %s, '', 20)" % (ftp.port, rexx_str(ftp.user),
                                                                rexx_str(ftp.password), rexx_str(open_words)),
        say("s > 0"),
        say("left(RxIpFtpCommand(s, %s), 3)" % rexx_str("CWD " + ftp.workdir)),
        say("RxIpFtpGet(s, 60, 20, 'session.bin', 'got.bin', %s)" % rexx_str(get_words)),
        say("RxIpFtpClose(s)"),
    ]), cwd=str(tmp_path))
    assert run.rc == 0, run
    assert run.marked() == ["1", "250", str(len(data)), "0"], (run, proxy.log()[-2000:])
    assert (tmp_path / "got.bin").read_bytes() == data
    # The control connection and the data connection both went through the proxy.
    assert proxy.passed(ftp.port) == before + 1, proxy.log()[-2000:]
    assert proxy.passed_all() == before_all + 2, proxy.log()[-2000:]
    assert_no_password(run)


@pytest.mark.parametrize("value", [
    "ftp://127.0.0.1:1080",
    "socks5://127.0.0.1",
    "socks5://proxyuser:Pr0xy-secret-word%zz@127.0.0.1:1080",
])
def test_an_unreadable_proxy_variable_opens_no_ftp_session(value):
    target = socket.create_server(("127.0.0.1", 0))
    with target:
        run = run_rexx("\n".join(set_proxy(value) + [
            say("RxIpFtpOpen('127.0.0.1', %d, 'u', 'p', 'QUIET PASSIVE', '', 5)" % target.getsockname()[1]),
            say("RxIpLastError()", "E"),
        ]))
        assert no_connection_came(target)
    assert run.rc == 0, run
    assert run.marked() == ["-65"], run
    assert run.marked("E")[0].startswith("TALVEXON_PROXY cannot be read: "), run
    assert "secret" not in run.text
