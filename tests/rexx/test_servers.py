"""Serving many clients: a listener on a chosen port (RxIpListen), accepts that keep it
(RxIpAccept), waiting on many sockets (RxIpWait), the peer's address (RxIpPeerName), timed
sends (RxIpPutStrWait), look-ups (RxIpResolve, RxIpHostByAddress) against the tests' own
resolver on loopback, and the reason behind a failure (RxIpLastError)."""

import re
import socket
import time

import pytest

from harness.dns_responder import DnsResponder
from harness.peer import ScriptedPeer, closed_port, family_of, loopback_listener
from harness.rexx import rexx_str, run_rexx, say, start_rexx, timed, times
from harness.tls_peer import TlsPeer, make_certificates

LOOPBACK6 = "0000:0000:0000:0000:0000:0000:0000:0001"


def address_text(host, port):
    """An address as RxIpGetHostName and RxIpPeerName show it."""
    if ":" in host:
        return "%s-%04d" % (LOOPBACK6, port)
    return "%s-%04d" % (".".join("%03d" % int(p) for p in host.split(".")), port)


def connect(host, port):
    c = socket.create_connection((host, port), timeout=10)
    c.settimeout(10)
    return c


def read_line(sock):
    line = b""
    while not line.endswith(b"\n"):
        b = sock.recv(1)
        if not b:
            break
        line += b
    return line


@pytest.fixture(scope="module")
def certs(tmp_path_factory):
    return make_certificates(str(tmp_path_factory.mktemp("certs")))


# -- listening on a chosen port, accepting many clients ---------------------------------------

@pytest.mark.parametrize("listen_on, client_host", [
    ("'127.0.0.1'", "127.0.0.1"),
    ("'::1'", "::1"),
    ("'0.0.0.0'", "127.0.0.1"),
    ("'::'", "::1"),
    (None, "127.0.0.1"),   # every IPv4 and IPv6 address
    (None, "::1"),
])
def test_listen_on_a_chosen_port_and_accept_two_clients(listen_on, client_host):
    """The listener stays open after each accept: two clients in turn, each shown with its
    own address; without seconds the accept waits for a client that comes late."""
    port = closed_port(client_host)
    args = "%d" % port if listen_on is None else "%d, %s" % (port, listen_on)
    with start_rexx("\n".join([
        "l = RxIpListen(%s)" % args,
        say("l > 0", "L"),
        "do 2",
        "  a = RxIpAccept(l)",
        say("RxIpPeerName(a)", "P"),
        say("RxIpGetHostName(a)", "H"),
        say("RxIpGetStr(a)", "G"),
        "  call RxIpPutStr a, 'bye'",
        "  call RxIpClose a",
        "end",
        say("RxIpClose(l)", "C"),
    ]), timeout=30) as proc:
        proc.expect("<L>1</L>")
        names = []
        for n in range(2):
            if n == 1:
                time.sleep(1)   # the second accept waits without a limit
            with connect(client_host, port) as c:
                names.append(c.getsockname()[1])
                c.sendall(b"client %d\r\n" % n)
                assert read_line(c) == b"bye\r\n"
        run = proc.finish()
    assert run.rc == 0, run
    assert run.marked("P") == [address_text(client_host, p) for p in names], run
    assert run.marked("H") == [address_text(client_host, port)] * 2, run
    assert run.marked("G") == ["client 0", "client 1"], run


def test_listen_port_zero_is_learnt_with_get_host_name():
    run = run_rexx("\n".join([
        "l = RxIpListen(0, '127.0.0.1', 5)",
        "parse value RxIpGetHostName(l) with . '-' port",
        "c = RxIpConnect('127.0.0.1', port)",
        "a = RxIpAccept(l, 5)",
        say("port > 0 & c > 0 & a > 0", "OK"),
        say("RxIpPeerName(c) == RxIpGetHostName(a)", "OK"),
        say("RxIpPeerName(a) == RxIpGetHostName(c)", "OK"),
    ]))
    assert run.marked("OK") == ["1", "1", "1"], run


@pytest.fixture
def busy_port():
    """A port on 127.0.0.1 that a listener of this test holds."""
    lst = loopback_listener("127.0.0.1")
    yield lst.getsockname()[1]
    lst.close()


@pytest.mark.parametrize("args, expected, reason", [
    ("70000", "-20", "Port number"),
    ("-1", "-20", "Port number"),
    ("'abc'", "-20", "Port number"),
    ("0, 'localhost'", "-21", "Not an IPv4 or IPv6 address"),
    ("0, '1.2.3'", "-21", "Not an IPv4 or IPv6 address"),
    ("0, '127.0.0.256'", "-21", "Not an IPv4 or IPv6 address"),
    ("0, '::1::2'", "-21", "Not an IPv4 or IPv6 address"),
    ("BUSY, '127.0.0.1'", "-30", "Address already in use"),
    ("BUSY", "-30", "Address already in use"),
])
def test_listen_refusals(busy_port, args, expected, reason):
    run = run_rexx("\n".join([
        say("RxIpListen(%s)" % args.replace("BUSY", str(busy_port))),
        say("RxIpLastError()", "E"),
    ]))
    assert run.marked() == [expected], run
    assert run.marked("E")[0].startswith(reason), run


def test_accept_limits_and_refusals():
    """No client within the seconds: -55 on time, the listener still usable; a number that
    is no listening socket: -40 at once, and nothing closed."""
    run = run_rexx("\n".join([
        "l = RxIpListen(0, '127.0.0.1')",
        "parse value RxIpGetHostName(l) with . '-' port",
        timed("RxIpAccept(l, 1)"),
        say("RxIpLastError()", "E"),
        timed("RxIpAccept(l, 0)"),
        "c = RxIpConnect('127.0.0.1', port)",
        "a = RxIpAccept(l, 5)",
        say("a > 0", "OK"),
        timed("RxIpAccept(c, 5)"),   # a connected socket
        timed("RxIpAccept(1, 5)"),   # the terminal
        timed("RxIpAccept(999, 5)"),
        timed("RxIpAccept('x', 5)"),
        say("RxIpPutStr(c, 'still open')", "OK"),
        say("RxIpGetStr(a)", "OK"),
    ]))
    assert run.marked() == ["-55", "-55", "-40", "-40", "-40", "-40"], run
    assert run.marked("E") == ["Connection timed out"], run
    assert run.marked("OK") == ["1", "0", "still open"], run
    t = times(run)
    assert 0.9 <= t[0] < 4, t
    assert all(x < 1 for x in t[1:]), t


# -- waiting on many sockets --------------------------------------------------------------------

SERVER = """
l = RxIpListen(%d, %s)
say '<L>'l'</L>'
clients = ''
do forever
   ready = RxIpWait(l clients, 20)
   if ready = -55 then leave
   do i = 1 to words(ready)
      s = word(ready, i)
      if s = l then do
         a = RxIpAccept(l, 5)
         clients = clients a
         say '<A>'RxIpPeerName(a)'</A>'
         iterate
      end
      line = RxIpGetStrWait(s, 5)
      if line == '-1' then do
         say '<X>'s'</X>'
         call RxIpClose s
         clients = delword(clients, wordpos(s, clients), 1)
         iterate
      end
      say '<G>'line'</G>'
      call RxIpPutStr s, 'echo' line
      if line = 'stop' then exit 0
   end
end
exit 1
"""


@pytest.mark.parametrize("host", ["127.0.0.1", "::1"])
def test_one_script_serves_several_clients_with_wait(host):
    """Lines of three clients interleaved; one client sends half a line and pauses (the
    others are served meanwhile); one closes; the last says stop."""
    port = closed_port(host)
    with start_rexx(SERVER % (port, rexx_str(host)), timeout=60) as proc:
        proc.expect("</L>")
        one, two, three = connect(host, port), connect(host, port), connect(host, port)
        try:
            for n, c in enumerate((one, two, three)):
                proc.expect("<A>%s</A>" % address_text(host, c.getsockname()[1]))
            two.sendall(b"two-")             # half a line, then a pause
            one.sendall(b"one-a\r\n")
            assert read_line(one) == b"echo one-a\r\n"
            three.sendall(b"three-a\r\n")
            assert read_line(three) == b"echo three-a\r\n"
            one.sendall(b"one-b\r\n")
            assert read_line(one) == b"echo one-b\r\n"
            two.sendall(b"a\r\n")            # the rest of the line
            assert read_line(two) == b"echo two-a\r\n"
            three.close()
            proc.expect("<X>")
            one.sendall(b"stop\r\n")
            assert read_line(one) == b"echo stop\r\n"
            run = proc.finish()
        finally:
            for c in (one, two, three):
                c.close()
    assert run.rc == 0, run
    assert run.marked("G") == ["one-a", "three-a", "one-b", "two-a", "stop"], run


# What the peer does, and whether RxIpWait(s, 1) finds the socket ready.
WAIT_CASES = [
    ("nothing", [("sleep", 4)], False),
    ("half a line", [("send", b"half"), ("sleep", 4)], False),
    ("a whole line", [("send", b"whole\r\n"), ("sleep", 4)], True),
    ("a line and a half", [("send", b"one\r\ntw"), ("sleep", 4)], True),
    ("half a line, then closed", [("send", b"half"), ("close",)], True),
    ("closed", [("close",)], True),
    ("a line longer than the look-ahead", [("send", b"x" * 9000), ("sleep", 4)], True),
]


@pytest.mark.parametrize("host", ["127.0.0.1", "::1"])
@pytest.mark.parametrize("what, actions, ready", WAIT_CASES, ids=[c[0] for c in WAIT_CASES])
def test_wait_readiness(host, what, actions, ready):
    """A socket is ready when the next RxIpGetStr will not wait; the wait takes nothing."""
    with ScriptedPeer(actions, host=host, timeout=10) as peer:
        run = run_rexx("\n".join([
            "s = RxIpConnect(%s, %d)" % (rexx_str(host), peer.port),
            timed("RxIpWait(s, 1)"),
            timed("RxIpWait(s, 0)"),
            say("s", "S"),
        ]), timeout=30)
    results = run.marked("R")
    if ready:
        assert results == run.marked("S") * 2, run
        assert times(run)[0] < 0.5, run
    else:
        assert results == ["-55", "-55"], run
        assert 0.9 <= times(run)[0] < 4, run


def test_wait_on_a_tls_line_already_decrypted(certs):
    """Two lines come in one TLS record: after the first is read, the second is held
    decrypted by the library (the kernel has nothing more), and the socket is ready."""
    with TlsPeer([("starttls",), ("send", b"first\r\nsecond\r\n"), ("sleep", 6)], certs.server) as peer:
        run = run_rexx("\n".join([
            "s = RxIpConnect('127.0.0.1', %d)" % peer.port,
            say("RxIpStartTls(s, 'localhost', %s)" % rexx_str(certs.authority), "S"),
            say("RxIpGetStr(s)", "G"),
            timed("RxIpWait(s, 2)"),
            say("RxIpGetStr(s)", "G"),
            timed("RxIpWait(s, 1)"),
        ]), timeout=30)
    assert run.marked("S") == ["0"], run
    assert run.marked("G") == ["first", "second"], run
    r = run.marked("R")
    assert int(r[0]) > 0 and r[1] == "-55", run
    assert times(run)[0] < 1, run


def test_wait_lists_the_ready_sockets_in_the_order_given():
    run = run_rexx("\n".join([
        "l = RxIpListen(0, '127.0.0.1')",
        "parse value RxIpGetHostName(l) with . '-' port",
        "c1 = RxIpConnect('127.0.0.1', port); a1 = RxIpAccept(l, 5)",
        "c2 = RxIpConnect('127.0.0.1', port); a2 = RxIpAccept(l, 5)",
        "c3 = RxIpConnect('127.0.0.1', port); a3 = RxIpAccept(l, 5)",
        "call RxIpPutStr c3, 'three'",
        "call RxIpPutStr c1, 'one'",
        "call RxIpClose c2",
        "r = RxIpWait(' ' a3 '  ' a1 a2 l, 5)",
        say("r == a3 a1 a2", "OK"),
    ]))
    assert run.marked("OK") == ["1"], run


@pytest.mark.parametrize("sockets", ["''", "'  '", "'0'", "'-3'", "'x'", "s 'x'", "s '1'", "s '999'",
                                     "s '3.5'"])
def test_wait_refuses_what_is_no_open_socket(sockets):
    """-25 at once, nothing waited for, and the terminal (1) is left as it was."""
    with ScriptedPeer([("sleep", 4)], timeout=10) as peer:
        run = run_rexx("\n".join([
            "s = RxIpConnect('127.0.0.1', %d)" % peer.port,
            timed("RxIpWait(%s, 5)" % sockets),
            say("RxIpLastError() \\== ''", "E"),
            say("'after'", "A"),
        ]), timeout=30)
    assert run.marked() == ["-25"], run
    assert times(run)[0] < 1, run
    assert run.marked("E") == ["1"] and run.marked("A") == ["after"], run


# -- the peer's address ---------------------------------------------------------------------------

def test_peer_name_refusals():
    run = run_rexx("\n".join([
        "l = RxIpListen(0, '127.0.0.1')",
        say("RxIpPeerName(l)"),
        say("RxIpPeerName(0)"),
        say("RxIpPeerName(-1)"),
        say("RxIpPeerName(999)"),
    ]))
    assert run.marked() == ["-80", "-25", "-25", "-80"], run


# -- timed sends -------------------------------------------------------------------------------

LINE = "x" * 200


def fill_until_refused(seconds):
    """REXX lines: send lines with RxIpPutStrWait until one is not "0"; show that result,
    the seconds it took, and how many lines went."""
    return "\n".join([
        "n = 0",
        "do forever",
        "  call time 'R'",
        "  r = RxIpPutStrWait(s, %s, %d)" % (rexx_str(LINE), seconds),
        "  t = time('E')",
        "  if r \\== 0 then leave",
        "  n = n + 1",
        "end",
        say("r"), say("t", "T"), say("n", "N"),
        say("RxIpLastError()", "E"),
    ])


def test_put_str_wait_sends_a_line():
    with ScriptedPeer([("recv_line",)], timeout=10) as peer:
        run = run_rexx("\n".join([
            "s = RxIpConnect('127.0.0.1', %d)" % peer.port,
            say("RxIpPutStrWait(s, 'hello', 5)"),
            say("RxIpLastError()", "E"),
            say("RxIpPutStrWait(s, copies('y', 253), 5)"),
        ]))
        assert peer.wait() == b"hello\r\n"
    assert run.marked() == ["0", "-75"], run
    assert run.marked("E") == [""], run


@pytest.mark.parametrize("host", ["127.0.0.1", "::1"])
def test_put_str_wait_to_a_peer_that_never_reads(host):
    """The send buffer fills; the line that does not fit gives -55 within its limit."""
    with ScriptedPeer([("sleep", 30)], host=host, timeout=40) as peer:
        run = run_rexx("s = RxIpConnect(%s, %d)\n" % (rexx_str(host), peer.port) + fill_until_refused(2),
                       timeout=60)
    assert run.marked() == ["-55"], run
    assert 1.5 <= times(run)[0] < 6, run
    assert int(run.marked("N")[0]) > 100, run
    assert run.marked("E") == ["Connection timed out"], run


def test_put_str_wait_over_tls_to_a_peer_that_never_reads(certs):
    with TlsPeer([("starttls",), ("sleep", 30)], certs.server, timeout=40) as peer:
        run = run_rexx("\n".join([
            "s = RxIpConnect('127.0.0.1', %d)" % peer.port,
            say("RxIpStartTls(s, 'localhost', %s)" % rexx_str(certs.authority), "S"),
            fill_until_refused(2),
        ]), timeout=60)
    assert run.marked("S") == ["0"], run
    assert run.marked() == ["-55"], run
    assert 1.5 <= times(run)[0] < 6, run
    assert int(run.marked("N")[0]) > 100, run


def test_put_str_wait_after_the_peer_went():
    """A peer that closed without reading: the sends soon fail with -75, and why."""
    with ScriptedPeer([("close",)], timeout=10) as peer:
        run = run_rexx("\n".join([
            "s = RxIpConnect('127.0.0.1', %d)" % peer.port,
            fill_until_refused(5),
        ]), timeout=60)
    assert run.marked() == ["-75"], run
    assert run.marked("E")[0] in ("Broken pipe", "Connection reset by peer"), run


# -- look-ups --------------------------------------------------------------------------------------

NAMES = {"dual.talvexon.test": {"A": ["127.0.0.1"], "AAAA": ["::1"]},
         "v6only.talvexon.test": {"AAAA": ["::1"]},
         "v4only.talvexon.test": {"A": ["127.0.0.3"]},
         "7.0.0.127.in-addr.arpa": {"PTR": ["named.talvexon.test"]}}
SILENT = ["slow.talvexon.test"]

LOOKUPS = [
    ("RxIpResolve('dual.talvexon.test')", "127.0.0.1 ::1", ""),
    ("RxIpResolve('dual.talvexon.test', 5)", "127.0.0.1 ::1", ""),
    ("RxIpResolve('v6only.talvexon.test', 5)", "::1", ""),
    ("RxIpResolve('v4only.talvexon.test')", "127.0.0.3", ""),
    ("RxIpResolve('nosuch.talvexon.test', 5)", "-62", "Name or service not known"),
    ("RxIpResolve('nosuch.talvexon.test')", "-62", "Name or service not known"),
    ("RxIpResolve('127.000.000.010')", "127.0.0.10", ""),
    ("RxIpResolve('[0:0::1]')", "::1", ""),
    ("RxIpResolve('1.2.3')", "-21", "Not an IPv4 or IPv6 address."),
    ("RxIpResolve('::1::')", "-21", "Not an IPv4 or IPv6 address."),
    ("RxIpResolve('slow.talvexon.test', 1)", "-55", "Connection timed out"),
    ("RxIpHostByAddress('127.0.0.7', 5)", "named.talvexon.test", ""),
    ("RxIpHostByAddress('127.0.0.7')", "named.talvexon.test", ""),
    ("RxIpHostByAddress('127.0.0.9', 5)", "-62", "Name or service not known"),
    ("RxIpHostByAddress('localhost', 5)", "-21", "Not an IPv4 or IPv6 address."),
]


def test_look_ups():
    """Every look-up of the table in one script, against the tests' resolver on loopback;
    the abandoned look-up of the silent name ends the call on time."""
    body = []
    for call, _, _ in LOOKUPS:
        body += [timed(call), say("RxIpLastError()", "E")]
    with DnsResponder(NAMES, silent=SILENT) as dns:
        run = run_rexx("\n".join(body), loopback_dns=True, timeout=60)
    assert run.rc == 0, (run, dns.queries)
    assert run.marked() == [r for _, r, _ in LOOKUPS], (run, dns.queries)
    assert run.marked("E") == [e for _, _, e in LOOKUPS], run
    t = times(run)
    slow = [c for c, _, _ in LOOKUPS].index("RxIpResolve('slow.talvexon.test', 1)")
    assert 0.9 <= t[slow] < 3, t


# -- the reason behind a failure -----------------------------------------------------------------

def test_last_error_after_failures(certs):
    """The reasons of a refused connect, an unknown host and an expired certificate; ""
    after a call that succeeded; RxIpErrorText and a usage error leave it as it was."""
    port = closed_port()
    with TlsPeer([("starttls",)], certs.expired, timeout=10) as peer, DnsResponder(NAMES):
        run = run_rexx("\n".join([
            say("RxIpConnect('127.0.0.1', %d)" % port),
            say("RxIpLastError()", "E"),
            say("RxIpConnectWait('127.0.0.1', %d, 5)" % port),
            say("RxIpLastError()", "E"),
            say("RxIpConnect('nosuch.talvexon.test', %d)" % port),
            say("RxIpLastError()", "E"),
            "s = RxIpConnect('127.0.0.1', %d)" % peer.port,
            say("RxIpLastError()", "E"),
            say("RxIpStartTls(s, 'localhost', %s)" % rexx_str(certs.authority)),
            say("RxIpErrorText(-91)", "T"),
            say("RxIpLastError()", "E"),
            "signal on syntax name afterUsage",
            "r = RxIpWait()",
            "afterUsage:",
            say("RxIpLastError()", "E"),
            say("RxIpGetStr(0)"),
            say("RxIpLastError()", "E"),
            "call RxIpVersion",
            say("RxIpLastError()", "E"),
        ]), loopback_dns=True, timeout=30)
    assert run.marked() == ["0", "-60", "0", "-91", "-25"], run
    assert run.marked("E") == ["Connection refused", "Connection refused", "Name or service not known", "",
                               "certificate has expired", "certificate has expired",
                               "Socket number is not valid.", ""], run


def test_last_error_is_kept_per_call_and_cleared_by_success(busy_port):
    run = run_rexx("\n".join([
        say("RxIpListen(%d, '127.0.0.1')" % busy_port),
        say("RxIpLastError('arguments', 'ignored')", "E"),
        "l = RxIpListen(0, '::1')",
        say("RxIpLastError()", "E"),
        say("RxIpAccept(l, 0)"),
        say("RxIpLastError()", "E"),
    ]))
    assert run.marked() == ["-30", "-55"], run
    assert run.marked("E") == ["Address already in use", "", "Connection timed out"], run
