"""Numbers a script hands in never wrap: seconds up to the longest limit (decimals to the
millisecond), socket numbers only within the range of sockets, so that no larger number
stands for another socket."""

import socket
import time

import pytest

from harness.blocked import wait_until_blocked
from harness.peer import ScriptedPeer
from harness.rexx import rexx_str, run_rexx, say, start_rexx, timed, times
from harness.sshd import start_sshd

MARGIN = 3.0
HOLD = 2.0  # the call must still be waiting this long after it began


# Each wrapped in 32-bit milliseconds before: 4294968 s to 0.7 s, 2147483648 and 4294967296
# s to 0, 1.5E+9 (as atoi read it) to 1 s.
@pytest.mark.parametrize("seconds", ["4294968", "2147483648", "4294967296", "4294967295",
                                     "'1.5E+9'", "99999999999999999999", "31536000", "31536001"])
def test_long_limits_wait_instead_of_wrapping(seconds):
    run = start_rexx("\n".join([
        "l = RxIpListen(0, '127.0.0.1')",
        "parse value RxIpGetHostName(l) with . '-' port",
        "say '<P>'port+0'</P><READY>'",
        timed("RxIpAccept(l, %s)" % seconds),
    ]))
    with run:
        run.expect("<READY>")
        wait_until_blocked(run)
        time.sleep(HOLD)
        assert run.proc.poll() is None and b"<R>" not in run.output, run.output
        port = int(run.output.split(b"<P>")[1].split(b"</P>")[0])
        with socket.create_connection(("127.0.0.1", port), timeout=10):
            done = run.finish()
    assert done.rc == 0, done
    assert int(done.marked()[0]) > 0, done
    assert times(done)[0] >= HOLD, done


def test_long_transfer_limits_wait_instead_of_wrapping(tmp_path):
    with ScriptedPeer([("sleep", HOLD), ("send", b"late data"), ("close",)]) as peer:
        run = run_rexx("\n".join([
            "s = RxIpConnect('127.0.0.1', %d)" % peer.port,
            timed("RxIpGetFileWait(s, 4294968, 4294968, 'out.bin', 'QUIET')"),
        ]), cwd=str(tmp_path), timeout=30)
    assert run.rc == 0, run
    assert run.marked() == ["9"], run
    assert (tmp_path / "out.bin").read_bytes() == b"late data"


@pytest.mark.parametrize("seconds, limit", [("0.5", 0.5), ("1.5", 1.5), ("'2.5E-1'", 0.25),
                                            ("' 1.25 '", 1.25), ("'.75'", 0.75)])
def test_decimal_seconds_are_kept_to_the_millisecond(seconds, limit):
    with ScriptedPeer([("recv_for", 30)]) as peer:
        run = run_rexx("\n".join([
            "s = RxIpConnect('127.0.0.1', %d)" % peer.port,
            timed("RxIpGetStrWait(s, %s)" % seconds),
            timed("RxIpAccept(RxIpListen(0, '127.0.0.1'), %s)" % seconds),
        ]), timeout=30)
    assert run.rc == 0, run
    assert run.marked() == ["-55", "-55"], run
    for took in times(run):
        assert limit - 0.05 <= took <= limit + MARGIN, (limit, times(run))


# Calls on a number 2**32 above the script's socket s (or listener l), and what they give now:
# before, each acted on s or l itself.
ALIASED = [
    ("RxIpPeerName(big)", "-25"),
    ("RxIpGetHostName(big)", "-25"),
    ("RxIpWait(big, 0)", "-25"),
    ("RxIpWait(s big, 0)", "-25"),
    ("RxIpPutStr(big, 'alias')", "-25"),
    ("RxIpPutStrWait(big, 'alias', 5)", "-25"),
    ("RxIpGetStr(big)", "-25"),
    ("RxIpGetStrWait(big, 1)", "-25"),
    ("RxIpGetFileWait(big, 1, 1, 'out.bin')", "-25"),
    ("RxIpFtpGet(big, 5, 5, 'file', 'local.bin')", "-25"),
    ("RxIpStartTls(big, '', 'NOVERIFY')", "-25"),
    ("RxIpAcceptTls(big, 'no-such-cert.pem')", "-25"),
    ("RxIpTlsInfo(big, 'VERSION')", "-25"),
    ("RxIpClose(big)", "-25"),
    ("RxIpAccept(bigl, 0)", "-40"),
    ("RxIpAcceptListenSocket(bigl)", "-40"),
    ("RxIpClose(bigl)", "-25"),
    ("RxIpPeerName(s'.5')", "-25"),        # not a whole number
    ("RxIpPeerName(-s)", "-25"),
    ("RxIpSftpClose(2000001 + 4294967296)", "-99"),
    ("RxIpRead(big, 'got', 10, 1)", "-25"),
    ("RxIpWrite(big, 'alias')", "-25"),
    ("RxIpSocketOption(big, 'NODELAY', 1)", "-25"),
    ("RxIpSendTo(big, '127.0.0.1', 9, 'alias')", "-25"),
    ("RxIpReceiveFrom(big, 'got', 0)", "-25"),
    ("RxIpFtpCommand(big, 'NOOP', 1)", "-25"),
    ("RxIpFtpReply(big, 1)", "-25"),
    ("RxIpFtpList(big, 5, 5, '', 'entries.')", "-25"),
    ("RxIpFtpClose(big, 1)", "-25"),
    # a port 2**32 above the listener's wrapped onto it
    ("RxIpConnect('127.0.0.1', lport + 4294967296)", "-20"),
    ("RxIpConnectWait('127.0.0.1', lport + 4294967296, 5)", "-20"),
]


def test_socket_numbers_beyond_32_bits_touch_nothing(tmp_path):
    with ScriptedPeer([("send", b"first line\r\n"), ("recv_until_close",)]) as peer:
        run = run_rexx("\n".join([
            "numeric digits 20",
            "s = RxIpConnect('127.0.0.1', %d)" % peer.port,
            "l = RxIpListen(0, '127.0.0.1')",
            "big = s + 4294967296",
            "bigl = l + 4294967296",
            "parse value RxIpGetHostName(l) with . '-' lport",
        ] + [say(call) for call, _ in ALIASED] + [
            # s and l are as they were: the line still waits, the connection and the listener
            # work, and s'.0' is s.
            say("RxIpPeerName(s'.0') = RxIpPeerName(s)", "OK"),
            say("RxIpGetStrWait(s, 10)", "OK"),
            say("RxIpPutStr(s, 'still here')", "OK"),
            say("RxIpAccept(l, 0)", "OK"),
            "call RxIpClose s",
        ]), cwd=str(tmp_path), timeout=60)
        received = peer.wait(10)
    assert run.rc == 0, run
    assert run.marked() == [result for _, result in ALIASED], run
    assert run.marked("OK") == ["1", "first line", "0", "-55"], run
    assert received == b"still here\r\n"
    assert not (tmp_path / "out.bin").exists() and not (tmp_path / "local.bin").exists()


@pytest.fixture(scope="module")
def sshd():
    with start_sshd() as server:
        yield server


def test_session_numbers_beyond_32_bits_touch_nothing(sshd, tmp_path):
    run = run_rexx("\n".join([
        "numeric digits 20",
        "s = RxIpSftpOpen(%s, %d, %s, %s, %s, 10)" % (
            rexx_str(sshd.host), sshd.port, rexx_str(sshd.user), rexx_str(sshd.password),
            rexx_str(sshd.fingerprint)),
        "if s < 2000001 then exit 9",
        "big = s + 4294967296",
        say("RxIpSftpCommand(big, 'EXISTS', '.')"),
        say("RxIpSftpDir(big, 10, 5, '.', 'local.txt')"),
        say("RxIpSftpClose(big)"),
        say("RxIpSftpCommand(s'.5', 'EXISTS', '.')"),
        say("RxIpSftpCommand(s, 'EXISTS', '.')", "OK"),
        say("RxIpSftpClose(s)", "OK"),
    ]), cwd=str(tmp_path), timeout=60)
    assert run.rc == 0, run
    assert run.marked() == ["-99"] * 4, run
    assert run.marked("OK") == ["1", "0"], run
    assert not (tmp_path / "local.txt").exists()
