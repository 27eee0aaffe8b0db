"""Listening sockets, accepting one connection, and the local address of a socket."""

import re
import socket

import pytest

from harness.peer import ScriptedPeer
from harness.rexx import open_descriptors, rexx_str, run_rexx, say, start_rexx

LISTENING = re.compile(r"000\.000\.000\.000-(\d{4,5})\Z")


def test_listen_accept_and_local_addresses():
    # The script connects to its own listening socket: the connect completes in
    # the listen queue, so the accept that follows does not block.
    run = run_rexx("\n".join([
        "l = RxIpGetListenSocket()",
        say("l > 0", "L"),
        "h = RxIpGetHostName(l)",
        say("h", "H"),
        "parse var h . '-' port",
        "s = RxIpConnect('127.0.0.1', port)",
        "a = RxIpAcceptListenSocket(l)",
        say("s > 0 & a > 0 & a \\= l & a \\= s", "L"),
        say("RxIpGetHostName(a)", "H"),
        say("RxIpGetHostName(s)", "H"),
        say("RxIpGetHostName(l)", "H"),   # closed by the accept
        say("RxIpPutStr(s, 'ping')", "X"),
        say("RxIpGetStr(a)", "X"),
        say("RxIpPutStr(a, 'pong')", "X"),
        say("RxIpGetStr(s)", "X"),
    ]))
    assert run.rc == 0, run
    assert run.marked("L") == ["1", "1"]
    listen, accepted, connected, closed = run.marked("H")
    m = LISTENING.match(listen)
    assert m, listen
    port = int(m.group(1))
    assert 0 < port < 65536
    assert accepted == "127.000.000.001-%04d" % port
    assert re.match(r"127\.000\.000\.001-(\d{4,5})\Z", connected), connected
    assert connected != accepted
    assert closed == "-80"
    assert run.marked("X") == ["0", "ping", "0", "pong"]


def test_accept_from_outside():
    """A Python client connects to the port the script reports, then talks."""
    with start_rexx("\n".join([
        "l = RxIpGetListenSocket()",
        say("RxIpGetHostName(l)"),
        "a = RxIpAcceptListenSocket(l)",
        say("RxIpGetStr(a)", "G"),
        say("RxIpPutStr(a, 'from rexx')", "G"),
        say("RxIpClose(a)", "G"),
    ]), timeout=30) as p:
        p.expect("</R>")
        m = re.search(rb"<R>000\.000\.000\.000-(\d{4,5})</R>", p.output)
        assert m, p.output
        with socket.create_connection(("127.0.0.1", int(m.group(1))), timeout=10) as c:
            c.sendall(b"from python\r\n")
            got = b""
            while not got.endswith(b"\n"):
                chunk = c.recv(100)
                assert chunk, got
                got += chunk
        run = p.finish()
    assert run.rc == 0, run
    assert got == b"from rexx\r\n"
    assert run.marked("G") == ["from python", "0", "0"]


def test_every_listening_socket_is_new():
    run = run_rexx("\n".join([
        "a = RxIpGetListenSocket()",
        "b = RxIpGetListenSocket()",
        say("a > 0 & b > 0 & a \\= b", "OK"),
        say("RxIpGetHostName(a)"),
        say("RxIpGetHostName(b)"),
        say("RxIpClose(a)", "C"),
        say("RxIpGetHostName(a)", "C"),
    ]))
    assert run.rc == 0, run
    assert run.marked("OK") == ["1"]
    ha, hb = run.marked()
    assert LISTENING.match(ha) and LISTENING.match(hb) and ha != hb, run
    assert run.marked("C") == ["0", "-80"]


def bound_socket(addr, port):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        s.bind((addr, port))
    except OSError as e:
        s.close()
        pytest.skip("cannot bind %s:%d here: %s" % (addr, port, e))
    s.listen(1)
    return s


# The script inherits a socket bound where the test wants it, by descriptor number.
@pytest.mark.parametrize("addr, port, shown", [
    ("127.0.0.1", 80, "127.000.000.001-0080"),
    ("127.0.0.1", 258, "127.000.000.001-0258"),
    ("127.0.0.1", 999, "127.000.000.001-0999"),
    ("127.0.0.1", 1000, "127.000.000.001-1000"),
    ("127.1.2.3", 9999, "127.001.002.003-9999"),
    ("127.10.200.255", 10000, "127.010.200.255-10000"),
    ("127.0.0.1", 65535, "127.000.000.001-65535"),
])
def test_address_and_port_format(addr, port, shown):
    s = bound_socket(addr, port)
    with s:
        run = run_rexx(say("RxIpGetHostName(%d)" % s.fileno()), pass_fds=[s.fileno()])
    assert run.rc == 0, run
    assert run.marked() == [shown]


# 999: a number that is not open is no socket either.
@pytest.mark.parametrize("arg", ["0", "-3", "'word'", "''", "-2147483648", "999"])
def test_accept_with_bad_number_gives_minus_40_and_closes_nothing(arg):
    run = run_rexx("\n".join([
        "l = RxIpGetListenSocket()",
        say("RxIpAcceptListenSocket(%s)" % arg),
        say("LEFT(RxIpGetHostName(l), 16)", "H"),
    ]))
    assert run.rc == 0, run
    assert run.marked() == ["-40"]
    assert run.marked("H") == ["000.000.000.000-"]


def test_accept_on_a_connected_socket_gives_minus_45_and_closes_it():
    with ScriptedPeer([("recv_until_close",)]) as peer:
        run = run_rexx("\n".join([
            "s = RxIpConnect('127.0.0.1', %d)" % peer.port,
            say("s > 0", "OK"),
            say("RxIpAcceptListenSocket(s)"),
            say("RxIpGetHostName(s)"),
        ]))
        peer.wait(10)   # the peer saw the connection end
    assert run.rc == 0, run
    assert run.marked("OK") == ["1"]
    assert run.marked() == ["-45", "-80"]


def test_accept_that_fails_on_a_listening_socket_gives_minus_45_and_closes_it():
    # A listening socket that has been shut down: accept on it fails at once.
    lst = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    with lst:
        lst.bind(("127.0.0.1", 0))
        lst.listen(1)
        lst.shutdown(socket.SHUT_RDWR)
        fd = lst.fileno()
        run = run_rexx("\n".join([
            say("LEFT(RxIpGetHostName(%d), 16)" % fd),
            say("RxIpAcceptListenSocket(%d)" % fd),
            say("RxIpGetHostName(%d)" % fd),
        ]), pass_fds=[fd])
    assert run.rc == 0, run
    assert run.marked() == ["127.000.000.001-", "-45", "-80"]


def test_accept_on_standard_output_gives_minus_40_and_leaves_it_open():
    # Were standard output closed, the script's lines would be lost, and the next connection
    # would take its number and carry them to the peer.
    with ScriptedPeer([("recv_until_close",)]) as peer:
        run = run_rexx("\n".join([
            say("RxIpAcceptListenSocket(1)"),
            "s = RxIpConnect('127.0.0.1', %d)" % peer.port,
            say("s > 1", "S"),
            say("'still here'", "A"),
            "call RxIpClose s",
        ]))
        received = peer.wait(10)
    assert run.rc == 0, run
    assert run.marked() == ["-40"], run
    assert run.marked("S") == ["1"], run
    assert run.marked("A") == ["still here"], run
    assert received == b""


def test_accept_on_a_stream_of_the_script_gives_minus_40_and_leaves_it_open(tmp_path):
    path = tmp_path / "notes.txt"
    with start_rexx("\n".join([
        "f = %s" % rexx_str(str(path)),
        "call lineout f, 'first'",
        "say '<OPEN>'",
        "parse pull fd",           # the test finds the stream's descriptor and types it
        say("RxIpAcceptListenSocket(fd)"),
        "call lineout f, 'second'",
        "call stream f, 'C', 'CLOSE'",
    ]), timeout=30) as p:
        p.expect("<OPEN>")
        fds = [fd for fd, link in open_descriptors(p.pid).items() if link == str(path)]
        assert len(fds) == 1, open_descriptors(p.pid)
        p.send("%d\n" % fds[0])
        run = p.finish()
    assert run.rc == 0, run
    assert run.marked() == ["-40"], run
    assert path.read_bytes() == b"first\nsecond\n"


@pytest.mark.parametrize("arg, result", [
    ("0", "-25"), ("-1", "-25"), ("'word'", "-25"), ("999", "-80"), ("' 999x'", "-80"),
])
def test_host_name_failures(arg, result):
    run = run_rexx(say("RxIpGetHostName(%s)" % arg))
    assert run.rc == 0, run
    assert run.marked() == [result]
