"""TALVEXON_TRACE: a protocol trace of every line sent or read in line mode, every FTP command
and reply of a transfer and every data connection, to a file (appended to) or standard error;
PASS and ACCT arguments masked, data bytes never written, never a failed call or SIGPIPE."""

import os
import re

import pytest

from harness.ftp_peer import FtpPeer, run_against, serve
from harness.ftp_servers import require_installed, start_server
from harness.ftp_session import framed_call, run_session
from harness.rexx import result, run_plain

LINE = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z (\d+) ([<>*]) (.*)")
SECRET_DATA = b"the data bytes never reach the trace\r\n" * 500


def parse(text):
    lines = text.splitlines()
    parsed = [LINE.fullmatch(l) for l in lines]
    assert all(parsed), [l for l, m in zip(lines, parsed) if not m]
    return [(int(m.group(1)), m.group(2), m.group(3)) for m in parsed]


def test_trace_of_a_whole_session(tmp_path):
    """Login, a retrieve (active), a store (passive), a listing and the logout against vsftpd:
    every command and reply in order, the password masked, the data connections opened and
    closed with their bytes and results, no data bytes; what the file held stays."""
    require_installed("vsftpd")
    trace = tmp_path / "trace.log"
    trace.write_bytes(b"kept\n")
    (tmp_path / "up.bin").write_bytes(SECRET_DATA)
    with start_server("vsftpd") as srv:
        srv.put("down.bin", SECRET_DATA)
        steps = [framed_call("get", "RxIpFtpGet(s, 30, 10, 'down.bin', 'down.bin')"),
                 framed_call("put", "RxIpFtpSend(s, 30, 10, 'up.bin', 'up.bin', 'passive')"),
                 framed_call("list", "RxIpFtpDir(s, 30, 10, 'NLST', 'list.txt', 'quiet')"),
                 "r = ftpCatchUp(s)",
                 "r = ftpCmd(s, 'ACCT project-seven')"]
        run = run_session(srv, steps, tmp_path, env_extra={"TALVEXON_TRACE": str(trace)})
    for tag in ("get", "put"):
        assert run.result(tag) == "0"
    text = trace.read_bytes()
    assert text.startswith(b"kept\n") and SECRET_DATA[:20] not in text
    assert b"talvexon@" not in text and b"project-seven" not in text
    entries = parse(text[5:].decode())
    control = entries[0][0]
    said = [(d, t) for s, d, t in entries if s == control]
    assert said[0][0] == "<" and said[0][1].startswith("220")
    assert (">", "USER anonymous") in said and (">", "PASS ****") in said and (">", "ACCT ****") in said
    texts = [t for _, t in said]
    get_at, stor_at = texts.index("RETR down.bin"), texts.index("STOR up.bin")
    assert texts[get_at - 2].startswith("PORT ") and texts[get_at + 1].startswith("150")
    assert texts[stor_at - 2] == "EPSV" and texts[stor_at - 1].startswith("229")
    assert said[-2] == (">", "QUIT") and said[-1][1].startswith("221")
    events = [(s, t) for s, d, t in entries if d == "*"]
    assert len(events) == 6, events
    assert re.fullmatch(r"data connection from 127\.0\.0\.1 port \d+, plain", events[0][1])
    assert re.fullmatch(r"data connection to 127\.0\.0\.1 port \d+, plain", events[2][1])
    assert events[1][1] == events[3][1] == "data connection closed, %d bytes, result 0" % len(SECRET_DATA)
    assert events[5][1] == "data connection closed, %d bytes, result %d" % (
        len((tmp_path / "list.txt").read_bytes()), len((tmp_path / "list.txt").read_bytes()))
    assert all(s != control for s, _ in events)


def peer_session(s):
    s.expect(b"USER tester\r\n")
    s.reply("331 Password please")
    s.expect(b"pass hidden word\r\n")
    s.reply("230 In")
    serve(s, b"RETR f\r\n", SECRET_DATA)
    s.until_close()


LOGIN = "\n".join(["call RxIpPutStr s, 'USER tester'", "r = RxIpGetStrWait(s, 10)",
                   "call RxIpPutStr s, 'pass hidden word'", "r = RxIpGetStrWait(s, 10)"])


def test_trace_to_standard_error(tmp_path):
    with FtpPeer(peer_session) as peer:
        err = open(tmp_path / "err.txt", "wb")
        with err:
            run = run_against(peer, "RxIpFtpGet(s, 20, 10, 'f', 'f.bin', 'quiet')", tmp_path, before=LOGIN,
                              env_extra={"TALVEXON_TRACE": "Stderr"}, stderr=err)
    assert result(run) == str(len(SECRET_DATA))
    said = [(d, t) for _, d, t in parse((tmp_path / "err.txt").read_text())]
    assert said[:5] == [("<", "220 scripted peer ready"), (">", "USER tester"), ("<", "331 Password please"),
                        (">", "pass ****"), ("<", "230 In")]
    assert (">", "RETR f") in said and said[-1] == ("*", "data connection closed, %d bytes, result %d"
                                                    % (len(SECRET_DATA), len(SECRET_DATA)))


@pytest.mark.parametrize("where", ["unopenable", "broken-pipe"])
def test_a_trace_that_cannot_be_written_changes_nothing(tmp_path, where):
    """A path that cannot be opened, or standard error a pipe nobody reads: the calls behave
    as without a trace and the process gets no SIGPIPE."""
    env = {"TALVEXON_TRACE": str(tmp_path / "no" / "such" / "dir") if where == "unopenable" else "stderr"}
    read_end, write_end = os.pipe()
    os.close(read_end)
    try:
        with FtpPeer(peer_session) as peer:
            body = "\n".join(["s = RxIpConnect('127.0.0.1', %d)" % peer.port, "g = RxIpGetStr(s)", LOGIN,
                              "r = RxIpFtpGet(s, 20, 10, 'f', 'f.bin', 'quiet')",
                              "say '<R>'r'</R><G>'g'</G>'", "call RxIpClose s"])
            run = run_plain(body, cwd=str(tmp_path), env_extra=env,
                            stderr=write_end if where == "broken-pipe" else None)
            peer.wait()
    finally:
        os.close(write_end)
    assert run.rc == 0, run
    assert run.marked("R") == [str(len(SECRET_DATA))] and run.marked("G") == ["220 scripted peer ready"]
    assert (tmp_path / "f.bin").read_bytes() == SECRET_DATA
    assert not (tmp_path / "no").exists()
