"""Line exchange: RxIpGetStr, RxIpPutStr, RxIpClose on real loopback connections."""

import pytest

from harness.peer import ScriptedPeer
from harness.rexx import run_rexx, say

L255 = b"".join(bytes([0x41 + i % 26]) for i in range(255))
L300 = b"".join(bytes([0x61 + i % 26]) for i in range(300))


def read_lines(sent, count, actions_after=(("recv_until_close",),)):
    """Peer sends `sent` (one send call: one packet on loopback); the script reads
    `count` lines with RxIpGetStr.  Returns the texts read."""
    with ScriptedPeer([("send", sent), *actions_after]) as peer:
        run = run_rexx("\n".join([
            "s = RxIpConnect('127.0.0.1', %d)" % peer.port,
            "do %d" % count,
            say("RxIpGetStr(s)"),
            "end",
            "call RxIpClose s",
        ]))
        peer.wait(10)
    assert run.rc == 0, run
    return [t.encode("latin-1") for t in run.marked()]


@pytest.mark.parametrize("sent, lines", [
    (b"abc\r\n", [b"abc"]),
    (b"abc\n", [b"abc"]),
    (b"abc\r\r\n", [b"abc"]),
    (b"abc\n\r\r\n", [b"abc", b""]),
    (b"\r\n", [b""]),
    (b"\n", [b""]),
    (b"a\rb c\r\n", [b"a\rb c"]),               # carriage returns inside a line stay
    (b"  spaced  \r\n", [b"  spaced  "]),
    (b"100% %s\r\n", [b"100% %s"]),
    (b"\xe9t\xe9\xff\r\n", [b"\xe9t\xe9\xff"]),
    (b"one\r\ntwo\r\n", [b"one", b"two"]),       # two lines in one packet
    (b"one\ntwo\r\nthree\n", [b"one", b"two", b"three"]),
    (L255 + b"\r\n", [L255]),
    (L255 + b"x\r\n", [L255]),
    (L300 + b"\r\nnext\r\n", [L300[:255], b"next"]),
    (b"ab\x00cd\r\nef\r\n", [b"ab\x00cd", b"ef"]),  # a NUL is part of the line
])
def test_line_reading(sent, lines):
    assert read_lines(sent, len(lines)) == lines


def test_long_line_split_across_packets():
    got = read_lines(L300[:100], 2, [("sleep", 0.3), ("send", L300[100:] + b"\n"),
                                     ("sleep", 0.3), ("send", b"tail\r\n"),
                                     ("recv_until_close",)])
    assert got == [L300[:255], b"tail"]


@pytest.mark.parametrize("sent", [b"", b"partial", b"partial\r"])
def test_peer_close_before_line_feed_gives_minus_70(sent):
    # After the peer's close every further read fails as well.
    assert read_lines(sent, 2, [("close",)]) == [b"-70", b"-70"]


def test_line_then_close():
    assert read_lines(b"last\r\n", 3, [("close",)]) == [b"last", b"-70", b"-70"]


def test_read_on_a_number_that_is_no_open_socket_gives_minus_70():
    run = run_rexx(say("RxIpGetStr(999)"))
    assert run.rc == 0, run
    assert run.marked() == ["-70"]


def put_lines(calls):
    """The script makes the RxIpPutStr calls given (with s as the socket), then closes.
    Returns (results, bytes the peer received)."""
    with ScriptedPeer([("recv_until_close",)]) as peer:
        run = run_rexx("\n".join(
            ["s = RxIpConnect('127.0.0.1', %d)" % peer.port]
            + [say(c) for c in calls]
            + ["call RxIpClose s"]))
        received = peer.wait(10)
    assert run.rc == 0, run
    return run.marked(), received


@pytest.mark.parametrize("call, result, sent", [
    ("RxIpPutStr(s, 'hello')", "0", b"hello\r\n"),
    ("RxIpPutStr(s, '100% %s %d %n %%')", "0", b"100% %s %d %n %%\r\n"),
    ("RxIpPutStr(s, '')", "0", b"\r\n"),
    ("RxIpPutStr(s, ' a b ')", "0", b" a b \r\n"),
    ("RxIpPutStr(s, 'e9ff'x)", "0", b"\xe9\xff\r\n"),
    # A text holding a NUL is refused whole: cut off at the NUL it would be another command.
    ("RxIpPutStr(s, 'ab' || '00'x || 'cd')", "-75", b""),
    ("RxIpPutStr(s, '00'x)", "-75", b""),
    ("RxIpPutStr(s, 'DELE keep' || '00'x || '.bak')", "-75", b""),
    ("RxIpPutStr(s, 'NOOP' || '00'x)", "-75", b""),
    ("RxIpPutStr(s, copies('x', 252))", "0", b"x" * 252 + b"\r\n"),
    ("RxIpPutStr(s, copies('y', 253))", "-75", b""),
    ("RxIpPutStr(s, copies('z', 1000))", "-75", b""),
    ("RxIpPutStr(' ' || s || 'junk', 'num')", "0", b"num\r\n"),
    ("RxIpPutStr(, 'omitted socket')", "-25", b""),
])
def test_put_str(call, result, sent):
    assert put_lines([call]) == ([result], sent)


def test_put_str_sequence_keeps_order():
    calls = ["RxIpPutStr(s, 'line %d')" % i for i in range(20)]
    results, sent = put_lines(calls)
    assert results == ["0"] * 20
    assert sent == b"".join(b"line %d\r\n" % i for i in range(20))


def test_put_str_on_closed_sockets():
    with ScriptedPeer([("close",)]) as peer:
        run = run_rexx("\n".join([
            "s = RxIpConnect('127.0.0.1', %d)" % peer.port,
            # Wait for the peer's close, then send into the dead connection: the
            # process must neither die of SIGPIPE nor report success for ever.
            say("RxIpGetStr(s)", "G"),
            "do 3",
            say("RxIpPutStr(s, 'into the void')", "P"),
            "end",
            say("RxIpClose(s)", "C"),
            say("RxIpPutStr(s, 'after close')", "A"),
            say("RxIpPutStr(999, 'no such socket')", "A"),
            say("RxIpVersion()", "V"),
        ]))
        peer.wait(10)
    assert run.rc == 0, run
    assert run.marked("G") == ["-70"]
    puts = run.marked("P")
    assert len(puts) == 3 and set(puts) <= {"0", "-75"} and puts[-1] == "-75", run
    assert run.marked("C") == ["0"]
    assert run.marked("A") == ["-75", "-75"]
    assert run.marked("V") == ["Talvexon Version 1.0 Release 1.1"]


def test_close_ends_the_connection():
    with ScriptedPeer([("recv_until_close",)]) as peer:
        run = run_rexx("\n".join([
            "s = RxIpConnect('127.0.0.1', %d)" % peer.port,
            "call RxIpPutStr s, 'bye'",
            say("RxIpClose(s)"),
            # The number is free again: the next connection gets it back.
            "t = RxIpConnect('127.0.0.1', %d)" % peer.port,
            say("t = s", "T"),
        ]))
        assert peer.wait(10) == b"bye\r\n"
    assert run.rc == 0, run
    assert run.marked() == ["0"]
    assert run.marked("T") == ["1"]


@pytest.mark.parametrize("arg", ["999", "1000000"])
def test_close_of_a_number_that_is_not_open_gives_0(arg):
    run = run_rexx(say("RxIpClose(%s)" % arg))
    assert run.rc == 0, run
    assert run.marked() == ["0"]
