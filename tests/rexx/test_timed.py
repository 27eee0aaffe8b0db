"""RxIpConnectWait and RxIpGetStrWait: results, time limits, and what a time-out leaves."""

import os
import resource
import socket
import time

import pytest

from harness.peer import ScriptedPeer, closed_port, unanswering_endpoint
from harness.rexx import run_rexx, say, start_rexx, timed, times

# Time-outs are checked generously: never early, at most this much late.
MARGIN = 3.0


@pytest.fixture
def silent_peer():
    """Accepts one connection and never sends anything."""
    with ScriptedPeer([("recv_for", 120)]) as p:
        yield p


@pytest.fixture
def hanging_port():
    with unanswering_endpoint() as port:
        yield port


def test_connect_wait_refused_gives_minus_60_well_before_the_limit():
    port = closed_port()
    run = run_rexx("\n".join([timed("RxIpConnectWait('127.0.0.1', %d, 20)" % port),
                              timed("RxIpConnectWait('localhost', %d, 20)" % port)]))
    assert run.rc == 0, run
    assert run.marked() == ["-60", "-60"]
    assert max(times(run)) < 5, run


@pytest.mark.parametrize("host", ["127.0.0.1", "localhost", "0" * 242 + "127.0.0.1"])
def test_connect_wait_succeeds(host):
    with ScriptedPeer([("send", b"hi\r\n"), ("recv_line",)]) as peer:
        run = run_rexx("\n".join([
            "s = RxIpConnectWait('%s', %d, 10)" % (host, peer.port),
            say("datatype(s, 'W') & s > 0", "OK"),
            say("RxIpGetStrWait(s, 10)"),
            say("RxIpPutStr(s, 'there')"),
            say("RxIpClose(s)"),
        ]))
        assert peer.wait(10) == b"there\r\n"
    assert run.rc == 0, run
    assert run.marked("OK") == ["1"]
    assert run.marked() == ["hi", "0", "0"]


def test_connect_wait_host_text_over_251_characters_gives_minus_60():
    # 252 characters that would read as 127.0.0.1 if the text were taken.
    host = "0" * 243 + "177.0.0.1"
    assert socket.inet_aton(host) == b"\x7f\x00\x00\x01"
    with ScriptedPeer(accept=False, backlog=4) as lst:
        run = run_rexx(timed("RxIpConnectWait('%s', %d, 10)" % (host, lst.port)))
    assert run.rc == 0, run
    assert run.marked() == ["-60"]
    assert times(run)[0] < 5


@pytest.mark.parametrize("port", ["0", "-1", "-21", "'word'", "''", "4294967296"])
def test_connect_wait_bad_port_gives_minus_20(port):
    run = run_rexx(timed("RxIpConnectWait('127.0.0.1', %s, 10)" % port))
    assert run.rc == 0, run
    assert run.marked() == ["-20"]
    assert times(run)[0] < 2


@pytest.mark.parametrize("seconds", ["0", "'word'", "''", "' 0x5'"])
def test_zero_seconds_give_minus_55_at_once(silent_peer, hanging_port, seconds):
    run = run_rexx("\n".join([
        timed("RxIpConnectWait('127.0.0.1', %d, %s)" % (hanging_port, seconds)),
        "s = RxIpConnect('127.0.0.1', %d)" % silent_peer.port,
        timed("RxIpGetStrWait(s, %s)" % seconds),
    ]))
    assert run.rc == 0, run
    assert run.marked() == ["-55", "-55"]
    assert max(times(run)) < 2, run


def test_time_limit_is_kept(silent_peer, hanging_port):
    run = run_rexx("\n".join([
        timed("RxIpConnectWait('127.0.0.1', %d, 2)" % hanging_port),
        "s = RxIpConnect('127.0.0.1', %d)" % silent_peer.port,
        timed("RxIpGetStrWait(s, 2)"),
        timed("RxIpGetStrWait(s, 1)"),
    ]))
    assert run.rc == 0, run
    assert run.marked() == ["-55", "-55", "-55"]
    limits = [2, 2, 1]
    for limit, took in zip(limits, times(run)):
        assert limit - 0.1 <= took <= limit + MARGIN, (limits, times(run))


def test_seconds_do_not_wrap_in_32_bit_milliseconds():
    # 4294968 s is 4294968000 ms, which wrapped to 704 ms before.
    with ScriptedPeer([("sleep", 1.5), ("send", b"late line\r\n"), ("recv_until_close",)]) as peer:
        run = run_rexx("\n".join([
            "s = RxIpConnect('127.0.0.1', %d)" % peer.port,
            timed("RxIpGetStrWait(s, 4294968)"),
            "call RxIpClose s",
        ]), timeout=30)
        peer.wait(10)
    assert run.rc == 0, run
    assert run.marked() == ["late line"]
    assert times(run)[0] >= 1.4


def test_negative_seconds_wait_without_limit():
    with ScriptedPeer([("sleep", 1.5), ("send", b"late line\r\n"), ("recv_until_close",)]) as peer:
        run = run_rexx("\n".join([
            "s = RxIpConnect('127.0.0.1', %d)" % peer.port,
            timed("RxIpGetStrWait(s, -1)"),
            "call RxIpClose s",
        ]), timeout=30)
        peer.wait(10)
    assert run.rc == 0, run
    assert run.marked() == ["late line"]
    assert times(run)[0] >= 1.4


@pytest.mark.parametrize("sent, lines", [
    (b"hello\r\n", ["hello"]),
    (b"\r\n", [""]),
    (b"one\r\ntwo\n", ["one", "two"]),
    (b"-55\r\n-1\r\n", ["-55", "-1"]),    # such lines look like failures
    (b"x" * 300 + b"\r\nnext\r\n", ["x" * 255, "next"]),
])
def test_get_str_wait_reads_lines(sent, lines):
    with ScriptedPeer([("send", sent), ("recv_until_close",)]) as peer:
        run = run_rexx("\n".join([
            "s = RxIpConnect('127.0.0.1', %d)" % peer.port,
            "do %d" % len(lines),
            say("RxIpGetStrWait(s, 10)"),
            "end",
            "call RxIpClose s",
        ]))
        peer.wait(10)
    assert run.rc == 0, run
    assert run.marked() == lines


@pytest.mark.parametrize("sent", [b"", b"part"])
def test_get_str_wait_on_closed_peer_gives_minus_1_at_once(sent):
    with ScriptedPeer([("send", sent), ("close",)]) as peer:
        run = run_rexx("\n".join([
            "s = RxIpConnect('127.0.0.1', %d)" % peer.port,
            timed("RxIpGetStrWait(s, 20)"),
            timed("RxIpGetStrWait(s, 20)"),
            say("RxIpGetStr(s)", "U"),
        ]))
        peer.wait(10)
    assert run.rc == 0, run
    assert run.marked() == ["-1", "-1"]
    assert run.marked("U") == ["-70"]
    assert max(times(run)) < 5, run


def test_get_str_wait_on_a_number_that_is_not_open_gives_minus_1():
    run = run_rexx(timed("RxIpGetStrWait(999, 20)"))
    assert run.rc == 0, run
    assert run.marked() == ["-1"]
    assert times(run)[0] < 5


@pytest.mark.parametrize("arg", ["0", "-3", "'word'", "''"])
def test_get_str_wait_bad_socket_gives_minus_25(arg):
    run = run_rexx(say("RxIpGetStrWait(%s, 5)" % arg))
    assert run.rc == 0, run
    assert run.marked() == ["-25"]


def test_read_after_time_out_loses_no_part_of_the_line():
    # A timed read that runs out in the middle of a line takes nothing of it.
    with ScriptedPeer([("send", b"abc"), ("sleep", 2.5), ("send", b"def\n"),
                       ("recv_until_close",)]) as peer:
        run = run_rexx("\n".join([
            "s = RxIpConnect('127.0.0.1', %d)" % peer.port,
            timed("RxIpGetStrWait(s, 1)"),
            say("RxIpGetStr(s)"),
            "call RxIpClose s",
        ]))
        peer.wait(10)
    assert run.rc == 0, run
    assert run.marked() == ["-55", "abcdef"]


def test_time_out_then_timed_read_gets_the_next_line():
    with ScriptedPeer([("send", b"abc"), ("sleep", 2.0), ("send", b"def\r\nghi\r\n"),
                       ("recv_until_close",)]) as peer:
        run = run_rexx("\n".join([
            "s = RxIpConnect('127.0.0.1', %d)" % peer.port,
            say("RxIpGetStrWait(s, 1)"),
            say("RxIpGetStrWait(s, 10)"),
            say("RxIpGetStrWait(s, 10)"),
            "call RxIpClose s",
        ]))
        peer.wait(10)
    assert run.rc == 0, run
    assert run.marked() == ["-55", "abcdef", "ghi"]


def test_out_of_descriptors():
    """With no descriptor left, sockets cannot be made: -35, "0" and -60; a timed read
    needs none, and the open connection still works after."""
    with ScriptedPeer([("send", b"line\r\n"), ("recv_line",)]) as peer, \
            ScriptedPeer(accept=False, backlog=4) as lst:
        with start_rexx("\n".join([
            "s = RxIpConnect('127.0.0.1', %d)" % peer.port,
            "say '<PAUSE/>'",
            "call linein",
            say("RxIpGetListenSocket()"),
            say("RxIpConnect('127.0.0.1', %d)" % lst.port),
            say("RxIpConnectWait('127.0.0.1', %d, 5)" % lst.port),
            say("RxIpGetStrWait(s, 5)"),
            say("RxIpPutStr(s, 'still here')"),
        ]), timeout=30) as proc:
            proc.expect("<PAUSE/>")
            # Only the descriptors regina holds now may stay open.
            used = len(os.listdir("/proc/%d/fd" % proc.pid))
            resource.prlimit(proc.pid, resource.RLIMIT_NOFILE, (used, used))
            proc.send("\n")
            run = proc.finish()
        assert peer.wait(10) == b"still here\r\n"
    assert run.rc == 0, run
    assert run.marked() == ["-35", "0", "-60", "line", "0"]


def proc_counts(pid):
    with open("/proc/%d/status" % pid) as f:
        threads = int(next(l for l in f if l.startswith("Threads:")).split()[1])
    return threads, len(os.listdir("/proc/%d/fd" % pid))


def settled_counts(pid, want, grace=2.0):
    """Counts of the process, polled for a short while until they equal `want`."""
    end = time.monotonic() + grace
    while True:
        got = proc_counts(pid)
        if got == want or time.monotonic() > end:
            return got
        time.sleep(0.05)


def test_soak_timed_out_calls_leave_no_threads_or_descriptors(silent_peer, hanging_port):
    """Hundreds of timed-out calls in one regina process.

    Regina cannot tell a script its own pid, so the test looks at the regina
    child from outside: the script shows a marker and then waits for a line
    typed on its terminal (linein from the pty), and while it waits the test
    reads /proc/PID/status (Threads) and /proc/PID/fd.  One warm-up call of
    each kind runs before the first look, so that anything set up once per
    process is already there."""
    n = 200
    body = "\n".join([
        "s = RxIpConnect('127.0.0.1', %d)" % silent_peer.port,
        "h = '127.0.0.1'; p = %d" % hanging_port,
        "call RxIpGetStrWait s, 0",
        "call RxIpConnectWait h, p, 0",
        "say '<PAUSE1/>'",
        "call linein",
        "bad = 0",
        "do %d" % n,
        "  if RxIpGetStrWait(s, 0) \\= -55 then bad = bad + 1",
        "  if RxIpConnectWait(h, p, 0) \\= -55 then bad = bad + 1",
        "end",
        "do 2",   # workers that are really blocked when they are stopped
        "  if RxIpGetStrWait(s, 1) \\= -55 then bad = bad + 1",
        "  if RxIpConnectWait(h, p, 1) \\= -55 then bad = bad + 1",
        "end",
        say("bad", "BAD"),
        "say '<PAUSE2/>'",
        "call linein",
        say("RxIpClose(s)", "C"),
    ])
    with start_rexx(body, timeout=120) as proc:
        proc.expect("<PAUSE1/>")
        before = proc_counts(proc.pid)
        proc.send("go\n")
        proc.expect("<PAUSE2/>")
        after = settled_counts(proc.pid, before)
        proc.send("go\n")
        run = proc.finish()
    assert run.rc == 0, run
    assert run.marked("BAD") == ["0"]
    assert run.marked("C") == ["0"]
    assert after == before, "threads, descriptors before %r, after %r" % (before, after)
