"""Outgoing connections with RxIpConnect."""

import socket

import pytest

from harness.peer import ScriptedPeer, closed_port
from harness.rexx import run_rexx, say


@pytest.fixture
def listener():
    """A loopback listener that never accepts: connects complete in its queue."""
    with ScriptedPeer(accept=False, backlog=64) as p:
        yield p


def test_connect_exchanges_a_line_with_the_peer():
    with ScriptedPeer([("send", b"220 hello\r\n"), ("recv_line",), ("close",)]) as peer:
        run = run_rexx("\n".join([
            "s = RxIpConnect('127.0.0.1', %d)" % peer.port,
            say("datatype(s, 'W') & s > 0", "OK"),
            say("RxIpGetStr(s)"),
            say("RxIpPutStr(s, 'QUIT')"),
            say("RxIpClose(s)"),
        ]))
        assert peer.wait(10) == b"QUIT\r\n"
    assert run.rc == 0, run
    assert run.marked("OK") == ["1"]
    assert run.marked() == ["220 hello", "0", "0"]


# Every form of host text that reaches the loopback listener.
@pytest.mark.parametrize("host", [
    "127.0.0.1",
    "localhost",            # a name: looked up
    "127.000.000.001",      # the zero-padded form the library itself prints
    "0" * 290 + "127.0.0.1",  # 299 characters, every part decimal: still fits the host area
])
def test_connect_succeeds(listener, host):
    run = run_rexx("\n".join([
        "s = RxIpConnect('%s', %d)" % (host, listener.port),
        say("datatype(s, 'W') & s > 0"),
        say("RxIpClose(s)"),
    ]))
    assert run.rc == 0, run
    assert run.marked() == ["1", "0"]


@pytest.mark.parametrize("port_text, delta", [
    ("' %d'", 0),
    ("'%dabc'", 0),
    ("'+%d'", 0),
])
def test_port_reading(listener, port_text, delta):
    port = port_text % (listener.port + delta)
    run = run_rexx("\n".join([
        "s = RxIpConnect('127.0.0.1', %s)" % port,
        say("datatype(s, 'W') & s > 0"),
    ]))
    assert run.rc == 0, run
    assert run.marked() == ["1"]


@pytest.mark.parametrize("port", ["0", "-1", "-5", "'word'", "''", "4294967296", "'-80'", "65536", "65616",
                                  "PORT + 4294967296"])  # once wrapped onto the listener's port
def test_bad_port_gives_minus_20(listener, port):
    run = run_rexx(say("RxIpConnect('127.0.0.1', %s)" % port.replace("PORT", str(listener.port))))
    assert run.rc == 0, run
    assert run.marked() == ["-20"]


def test_refused_connect_gives_0_and_leaves_no_socket_open(listener):
    refused = closed_port()
    # Descriptor numbers are handed out lowest-first: if the refused attempts
    # left a socket open, the second successful connect would get a new number.
    run = run_rexx("\n".join([
        "a = RxIpConnect('127.0.0.1', %d)" % listener.port,
        "call RxIpClose a",
        "do 5",
        say("RxIpConnect('127.0.0.1', %d)" % refused),
        say("RxIpConnect('localhost', %d)" % refused),
        "end",
        "b = RxIpConnect('127.0.0.1', %d)" % listener.port,
        say("a > 0 & a = b", "SAME"),
    ]))
    assert run.rc == 0, run
    assert run.marked() == ["0"] * 10
    assert run.marked("SAME") == ["1"]


def test_host_text_over_299_characters_is_refused(listener):
    # 300 characters that would read as 127.0.0.1 if the text were taken.
    host = "0" * 291 + "177.0.0.1"
    assert socket.inet_aton(host) == b"\x7f\x00\x00\x01"
    run = run_rexx(say("RxIpConnect('%s', %d)" % (host, listener.port)))
    assert run.rc == 0, run
    assert run.marked() == ["0"]


def test_omitted_host_does_not_crash():
    # An omitted argument inside the count reads as an empty text.  (Regina drops
    # trailing omitted arguments: RxIpConnect('127.0.0.1', ) is a wrong count.)
    run = run_rexx("\n".join([
        say("RxIpConnect(, 0)"),
        say("RxIpConnect(, 'word')"),
        say("RxIpVersion()"),
    ]))
    assert run.rc == 0, run
    assert run.marked() == ["-20", "-20", "Talvexon Version 1.0 Release 1.1"]
