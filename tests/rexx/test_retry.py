"""RETRY n: a transfer tries again, at most n attempts, when a failure can be mended (the data
connection dropped, a 4xx reply, a session whose connection broke), waiting 1, 2, 4 ... s within
its total seconds, and resumes from what arrived; a broken session is opened again on its own
number.  A 5xx refusal is never retried."""

import os
import random
import re
import time

import pytest

from harness.ftp_peer import FtpPeer, call_text, recv_all, run_against
from harness.ftp_servers import kill_serving, require_installed
from harness.ftp_servers_more import start_variant
from harness.rexx import console, result, rexx_str, say, start_rexx
from harness.sshd import LOGIN_ID, start_sshd

DATA = random.Random(4242).randbytes(300_000)
OLD = b"what the local file held before" * 10
PIECE = 70_000
WHOLE = random.Random(7373).randbytes(1_200_000)
BIG = 256 << 20


def attempts_shown(shown):
    return re.findall(rb"Attempt (\d+) of (\d+) after (\d+) s: [^\n]+\n\r", shown)


# -- against a scripted peer --------------------------------------------------------------------

def dropping_retrieve(drops, offsets):
    """The server side of retrieves whose data connection is dropped after PIECE bytes, with a
    426, `drops` times, and then served to the end; the REST offset of each attempt (None
    without one) into `offsets`."""
    def script(s):
        for attempt in range(drops + 1):
            port = s.expect(b"PORT ")
            s.reply("200 PORT ok")
            line = s.line()
            start = None
            if line.startswith(b"REST "):
                start = int(line[5:])
                s.reply("350 Restarting at %d" % start)
                line = s.line()
            offsets.append(start)
            assert line == b"RETR file.bin\r\n", line
            s.reply("150 Opening data connection")
            d = s.connect_data(port)
            begin = start or 0
            d.sendall(DATA[begin:begin + PIECE] if attempt < drops else DATA[begin:])
            d.close()
            s.reply("426 Connection closed; transfer aborted." if attempt < drops else "226 Transfer complete")
        s.until_close()
    return script


@pytest.mark.parametrize("words", ["RETRY 3", "retry 3 quiet"])
def test_dropped_data_connection_resumed_at_the_local_size(tmp_path, words):
    (tmp_path / "local.bin").write_bytes(OLD)
    offsets = []
    with FtpPeer(dropping_retrieve(2, offsets)) as peer:
        run = run_against(peer, call_text("get", options=words), tmp_path,
                          after=say("RxIpTransferInfo('ATTEMPTS')", "A"))
    assert (tmp_path / "local.bin").read_bytes() == DATA
    assert offsets == [None, PIECE, 2 * PIECE], offsets
    assert run.marked("A") == ["3"], run
    shown = console(run)
    if "quiet" in words:
        assert result(run) == str(len(DATA) - 2 * PIECE)
        assert shown == b""
    else:
        assert result(run) == "0"
        assert attempts_shown(shown) == [(b"2", b"3", b"1"), (b"3", b"3", b"2")], shown


def test_refusal_is_not_retried(tmp_path):
    """550 to RETR: one attempt only, no wait, ATTEMPTS 1."""
    def script(s):
        s.expect(b"PORT ")
        s.reply("200 PORT ok")
        s.expect(b"RETR file.bin")
        s.reply("550 No such file.")
        s.until_close()

    with FtpPeer(script) as peer:
        run = run_against(peer, call_text("get", options="RETRY 5"), tmp_path,
                          after=say("RxIpTransferInfo('ATTEMPTS')", "A"))
    assert result(run) == "-76"
    assert run.marked("A") == ["1"], run
    assert attempts_shown(console(run)) == []
    assert [c for c in peer.commands() if c.startswith("RETR")] == ["RETR file.bin"]


def test_always_failing_peer_ends_within_total_seconds(tmp_path):
    """A peer that answers every RETR with 425: the waits stop before they would pass total
    seconds (4), the call ends with the last failure."""
    def script(s):
        while (line := s.line()) is not None:
            if line.startswith(b"PORT "):
                s.reply("200 PORT ok")
            elif line.startswith(b"RETR "):
                s.reply("425 Can't open data connection.")
            else:
                s.reply("500 Unknown command.")

    with FtpPeer(script) as peer:
        start = time.monotonic()
        run = run_against(peer, call_text("get", total=4, options="RETRY 10 quiet"), tmp_path,
                          after=say("RxIpTransferInfo('ATTEMPTS')", "A"))
        took = time.monotonic() - start
    assert result(run) == "-76"
    assert run.marked("A")[0] in ("2", "3"), run
    assert took < 12, took


def test_store_resumed_with_appe_at_the_server_size(tmp_path):
    (tmp_path / "local.bin").write_bytes(DATA)
    got = []

    def script(s):
        port = s.expect(b"PORT ")
        s.reply("200 PORT ok")
        s.expect(b"STOR file.bin\r\n")
        s.reply("150 Opening data connection")
        d = s.connect_data(port)
        first = b""
        while len(first) < PIECE:
            chunk = d.recv(PIECE - len(first))
            if not chunk:
                break
            first += chunk
        got.append(first)
        d.close()
        s.reply("426 Connection closed; transfer aborted.")
        s.expect(b"SIZE file.bin\r\n")
        s.reply("213 %d" % len(first))
        port = s.expect(b"PORT ")
        s.reply("200 PORT ok")
        s.expect(b"APPE file.bin\r\n")
        s.reply("150 Opening data connection")
        d = s.connect_data(port)
        got.append(recv_all(d))
        d.close()
        s.reply("226 Transfer complete")
        s.until_close()

    with FtpPeer(script) as peer:
        run = run_against(peer, call_text("send", options="RETRY 2 QUIET"), tmp_path,
                          after=say("RxIpTransferInfo('ATTEMPTS')", "A"))
    assert result(run) == "0"
    assert run.marked("A") == ["2"], run
    assert len(got[0]) == PIECE and got[0] + got[1] == DATA


# -- sessions whose connection broke ------------------------------------------------------------

def test_ftp_session_reopened_on_its_number(tmp_path):
    require_installed("vsftpd")
    with start_variant("vsftpd", rate=400_000) as srv:
        with open(srv.path("whole.bin"), "wb") as f:
            f.write(WHOLE)
        body = "\n".join([
            "s = RxIpFtpOpen(%s, %d, %s, %s, 'quiet', '', 10)" % (
                rexx_str(srv.host), srv.port, rexx_str(srv.user), rexx_str(srv.password)),
            "if s <= 0 then exit 9",
            "say '<GO>'",
            # A session opened again starts where a login starts: the path from there.
            "r = RxIpFtpGet(s, 60, 20, '%s/whole.bin', 'whole.bin', 'retry 3')" % srv.workdir,
            say("r", "R"), say("RxIpTransferInfo('ATTEMPTS')", "A"),
            say("RxIpFtpCommand(s, 'PWD')", "P"),
            say("RxIpFtpClose(s)", "Q")])
        with start_rexx(body, cwd=str(tmp_path), timeout=120) as proc:
            proc.expect("<GO>")
            proc.expect("Bytes transferred: ", timeout=30)
            kill_serving(srv.port, srv.proc.pid)
            run = proc.finish()
    assert run.marked("R") == ["0"], run
    assert run.marked("A") == ["2"], run
    assert run.marked("P")[0].startswith("257 "), run
    assert run.marked("Q") == ["0"], run
    got = (tmp_path / "whole.bin").read_bytes()
    assert len(got) == len(WHOLE) and got == WHOLE


def test_sftp_session_reopened_on_its_number(tmp_path):
    with start_sshd() as srv:
        path = srv.path("huge.bin")
        with open(path, "wb") as f:
            f.truncate(BIG)
        os.chown(path, LOGIN_ID, LOGIN_ID)
        os.chown(srv.put("small.bin", DATA), LOGIN_ID, LOGIN_ID)
        body = "\n".join([
            "s = RxIpSftpOpen(%s, %d, %s, %s, %s, 10)" % (
                rexx_str(srv.host), srv.port, rexx_str(srv.user), rexx_str(srv.password),
                rexx_str(srv.fingerprint)),
            say("s", "S"),
            "say '<GO>'",
            "r = RxIpSftpGet(s, 120, 30, 'huge.bin', 'huge.bin', 'RETRY 3')",
            say("r", "R"), say("RxIpTransferInfo('ATTEMPTS')", "A"),
            say("RxIpSftpGet(s, 60, 20, 'small.bin', 'small.bin', 'quiet')", "G"),
            say("RxIpSftpClose(s)", "Q")])
        with start_rexx(body, cwd=str(tmp_path), timeout=180) as proc:
            proc.expect("<GO>")
            proc.expect("Bytes transferred: ", timeout=30)
            srv.kill_sessions()
            run = proc.finish()
    assert run.marked("R") == ["0"], run
    assert run.marked("A") == ["2"], run
    assert run.marked("G") == [str(len(DATA))], run
    assert run.marked("Q") == ["0"], run
    assert (tmp_path / "small.bin").read_bytes() == DATA
    assert os.path.getsize(tmp_path / "huge.bin") == BIG
    block = bytes(1 << 20)
    with open(tmp_path / "huge.bin", "rb") as f:
        while chunk := f.read(1 << 20):
            assert chunk == block[:len(chunk)]
