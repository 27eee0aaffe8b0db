"""Transfers that land whole or not at all: PART (a retrieve into the local name and ".part",
renamed once judged complete), TEMP (a store under the server name and ".part", renamed once
checked) and the size check (CHECKSIZE, always on with PART and TEMP), with the receipt items
SIZECHECK and ATTEMPTS. Against vsftpd, proftpd and pure-ftpd, a slowed server while a reader
polls the target or whose session is killed mid-file, and a scripted peer for short data and a
refused rename."""

import os
import random
import threading

import pytest

from harness.ftp_peer import FtpPeer, call_text, recv_all, run_against, serve
from harness.ftp_servers import kill_serving, require_installed, start_server
from harness.ftp_servers_more import start_variant, variant_params, variant_server
from harness.ftp_session import framed_call, run_session
from harness.rexx import result, rexx_str, run_rexx, start_rexx

DATA = random.Random(2828).randbytes(300_000)
OLD = b"the old contents\r\n" * 50
RATE = 400_000                        # bytes a second, the slowed servers' limit
SLOW = random.Random(2929).randbytes(1_600_000)
INFO = "say '<S%s>'RxIpTransferInfo('SIZECHECK')'</S%s>'\nsay '<A%s>'RxIpTransferInfo('ATTEMPTS')'</A%s>'"
NOOP = "say '<N%s>'ftpCmd(s, 'NOOP')'</N%s>'"


def steps_of(calls):
    steps = []
    for tag, call in calls:
        # A quiet retrieve leaves its final reply for the script: it is taken before the NOOP.
        catch_up = ["call ftpCatchUp s"] if "Get" in call and "quiet" in call else []
        steps += [framed_call(tag, call), INFO % ((tag,) * 4)] + catch_up + [NOOP % (tag, tag)]
    return steps


# -- real servers -------------------------------------------------------------------------------

@pytest.mark.parametrize("name", ["vsftpd", "proftpd", "pure-ftpd"])
def test_part_temp_and_size_check_against_real_servers(tmp_path, name):
    """Each server answers SIZE: retrieves and stores with PART, TEMP or CHECKSIZE land whole
    under their names (an old target replaced), with SIZECHECK MATCH, no .part left on either
    side, the session in step (a NOOP's reply comes next); a call without the words gives
    SIZECHECK "" and ATTEMPTS 1."""
    require_installed(name)
    with start_server(name) as srv:
        srv.put("data.bin", DATA)
        srv.put("old.bin", OLD)
        (tmp_path / "data.bin").write_bytes(DATA)
        (tmp_path / "got-old.bin").write_bytes(OLD)
        calls = [("get-part", "RxIpFtpGet(s, 60, 20, 'data.bin', 'got.bin', 'part')"),
                 ("get-part-old", "RxIpFtpGet(s, 60, 20, 'data.bin', 'got-old.bin', 'PART PASSIVE')"),
                 ("get-check", "RxIpFtpGet(s, 60, 20, 'data.bin', 'got-check.bin', 'checksize quiet')"),
                 ("put-temp", "RxIpFtpSend(s, 60, 20, 'put.bin', 'data.bin', 'temp')"),
                 ("put-temp-old", "RxIpFtpSend(s, 60, 20, 'old.bin', 'data.bin', 'TEMP quiet passive')"),
                 ("put-check", "RxIpFtpSend(s, 60, 20, 'put-check.bin', 'data.bin', 'CheckSize')"),
                 ("plain", "RxIpFtpGet(s, 60, 20, 'data.bin', 'plain.bin')")]
        run = run_session(srv, steps_of(calls), tmp_path)
        for tag, _ in calls:
            assert run.result(tag) == (str(len(DATA)) if tag == "get-check" else "0"), (tag, run.rexx, srv.log())
            assert run.rexx.marked("S" + tag) == ["" if tag == "plain" else "MATCH"], (tag, run.rexx)
            assert run.rexx.marked("A" + tag) == ["1"], tag
            assert run.rexx.marked("N" + tag)[0].startswith("200"), (tag, run.rexx)
        for local in ("got.bin", "got-old.bin", "got-check.bin", "plain.bin"):
            assert (tmp_path / local).read_bytes() == DATA, local
        for remote in ("put.bin", "old.bin", "put-check.bin"):
            with open(srv.path(remote), "rb") as f:
                assert f.read() == DATA, remote
        assert not [n for n in os.listdir(tmp_path) if n.endswith(".part")]
        assert not [n for n in os.listdir(srv.path("")) if n.endswith(".part")]
        talk = run.console("put-temp")
        for shown in (b"SIZE put.bin.part", b"RNFR put.bin.part", b"RNTO put.bin"):
            assert shown in talk, (shown, talk[-600:])
        assert run.console("put-temp-old") == b""


# -- a slowed server: the target is never seen half-written; a broken transfer resumed ----------

@pytest.fixture(scope="module", params=variant_params(rate=RATE))
def slow_server(request):
    with variant_server(request) as srv:
        yield srv


class TargetWatch:
    """Polls a file's path on a thread: every look finds it missing, or holding `whole` (or
    `old`); `seen_part` tells whether the temporary name was seen meanwhile."""

    def __init__(self, path, whole, old=None):
        self.path, self.whole, self.old = path, whole, old
        self.bad, self.seen_part, self.looks = [], False, 0
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)

    def run(self):
        while not self.stop.is_set():
            self.looks += 1
            self.seen_part = self.seen_part or os.path.exists(self.path + ".part")
            try:
                with open(self.path, "rb") as f:
                    got = f.read()
            except FileNotFoundError:
                got = None
            if got is not None and got != self.whole and got != self.old:
                self.bad.append(len(got))
            self.stop.wait(0.01)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stop.set()
        self.thread.join(10)


@pytest.mark.parametrize("kind", ["get", "send"])
def test_target_never_seen_half_written(slow_server, tmp_path, kind):
    """A slowed store (TEMP) or retrieve (PART) of a file that takes seconds: a reader polling
    the target name finds the old file or the whole new one, never part of it."""
    slow_server.put("slow.bin", SLOW)
    slow_server.put("target.bin", OLD)
    (tmp_path / "slow.bin").write_bytes(SLOW)
    (tmp_path / "target.bin").write_bytes(OLD)
    call = ("RxIpFtpGet(s, 60, 30, 'slow.bin', 'target.bin', 'part quiet')" if kind == "get"
            else "RxIpFtpSend(s, 60, 30, 'target.bin', 'slow.bin', 'temp quiet')")
    watched = str(tmp_path / "target.bin") if kind == "get" else slow_server.path("target.bin")
    with TargetWatch(watched, SLOW, OLD) as watch:
        run = run_session(slow_server, [framed_call("1", call), "call ftpCatchUp s"], tmp_path)
    assert run.result("1") == (str(len(SLOW)) if kind == "get" else "0"), run.rexx
    assert watch.seen_part and watch.looks > 20, (watch.seen_part, watch.looks)
    assert watch.bad == [], watch.bad
    with open(watched, "rb") as f:
        assert f.read() == SLOW


@pytest.mark.parametrize("kind", ["get", "send"])
def test_broken_transfer_keeps_target_and_resumes(slow_server, tmp_path, kind):
    """A retrieve cut part-way by its total seconds leaves the target as it was and the .part
    file with what arrived; the next call with RESUME continues the .part file and lands the
    whole file, byte for byte. A store (whose data the socket buffers take at once, so that
    total seconds cannot cut it here) starts from the .part file a broken store leaves on the
    server: the target stays as it was until the whole file is there."""
    slow_server.put("whole.bin", SLOW)
    slow_server.put("target.bin", OLD)
    (tmp_path / "whole.bin").write_bytes(SLOW)
    (tmp_path / "target.bin").write_bytes(OLD)
    if kind == "get":
        call = "RxIpFtpGet(s, %d, 20, 'whole.bin', 'target.bin', 'part resume quiet')"
        target, part = str(tmp_path / "target.bin"), str(tmp_path / "target.bin.part")
    else:
        call = "RxIpFtpSend(s, %d, 20, 'target.bin', 'whole.bin', 'temp resume quiet')"
        target, part = slow_server.path("target.bin"), slow_server.path("target.bin.part")
        # As the server's own user would have left it (the test's files are root's).
        os.chmod(slow_server.put("target.bin.part", SLOW[:654321]), 0o666)
        kept = 654321
    if kind == "get":
        kept = first_cut(slow_server, tmp_path, call, target, part)
    run = run_session(slow_server, [framed_call("2", call % 60), "call ftpCatchUp s"], tmp_path)
    assert run.result("2") == (str(len(SLOW) - kept) if kind == "get" else "0"), run.rexx
    with open(target, "rb") as f:
        assert f.read() == SLOW
    assert not os.path.exists(part)


def first_cut(slow_server, tmp_path, call, target, part):
    """The retrieve cut by its total seconds: the target as it was, the .part file's size."""
    steps = [framed_call("1", call % 1), "call ftpCatchUp s",
             "call RxIpPutStr s, 'NOOP'",
             "do 3 until left(r, 3) == '200' | r == '-70'",  # a late 426 may come first
             "   r = ftpReply(s)", "end"]
    run = run_session(slow_server, steps, tmp_path)
    assert run.result("1") == "-55", run.rexx
    with open(target, "rb") as f:
        assert f.read() == OLD
    kept = os.path.getsize(part)
    assert 0 < kept < len(SLOW), kept
    return kept


def session_lines(srv, call):
    """REXX lines: a quiet session opened on `srv`, in its workdir, `call` shown as <R> (the
    console's "<GO>" before it) and RxIpLastError() as <L>, the session closed as <Q>."""
    return "\n".join([
        "s = RxIpFtpOpen(%s, %d, %s, %s, 'quiet', '', 10)" % (
            rexx_str(srv.host), srv.port, rexx_str(srv.user), rexx_str(srv.password)),
        "if s <= 0 then exit 9",
        "if left(RxIpFtpCommand(s, %s), 3) \\= '250' then exit 8" % rexx_str("CWD " + srv.workdir),
        "say '<GO>'",
        "say '<R>'%s'</R>'" % call,
        "say '<L>'RxIpLastError()'</L>'",
        "say '<Q>'RxIpFtpClose(s)'</Q>'"])


def test_server_killed_mid_retrieve_keeps_target_and_resumes(tmp_path):
    """The slowed vsftpd's session killed while a PART retrieve runs: the call fails, the old
    target stays as it was, the .part file holds the first bytes of the file; after a new
    log-in PART RESUME brings the rest, the target is the whole file and no .part is left."""
    require_installed("vsftpd")
    with start_variant("vsftpd", rate=RATE) as srv:
        srv.put("slow.bin", SLOW)
        target, part = tmp_path / "target.bin", tmp_path / "target.bin.part"
        target.write_bytes(OLD)
        body = session_lines(srv, "RxIpFtpGet(s, 60, 20, 'slow.bin', 'target.bin', 'part')")
        with start_rexx(body, cwd=str(tmp_path), timeout=120) as proc:
            proc.expect("<GO>")
            proc.expect("Bytes transferred: ", timeout=30)
            kill_serving(srv.port, srv.proc.pid)
            cut = proc.finish()
        assert cut.rc == 0, cut
        # The control connection closed where the final reply should have come.
        assert cut.marked("R") == ["-76"], (cut, srv.log())
        assert target.read_bytes() == OLD
        kept = part.read_bytes()
        assert 0 < len(kept) < len(SLOW) and kept == SLOW[:len(kept)], len(kept)
        run = run_rexx(session_lines(srv, "RxIpFtpGet(s, 60, 20, 'slow.bin', 'target.bin', 'PART RESUME QUIET')"),
                       cwd=str(tmp_path), timeout=120)
    assert run.rc == 0, run
    assert run.marked("R") == [str(len(SLOW) - len(kept))], run
    assert run.marked("Q") == ["0"], run
    assert target.read_bytes() == SLOW
    assert not part.exists()


# -- a scripted peer ----------------------------------------------------------------------------------

@pytest.mark.parametrize("size_reply, sent, words, expected, check", [
    ("213 1000", 600, "part", "-56", ""),              # fewer bytes than SIZE, then 226
    ("213 1000", 1400, "checksize", "-56", ""),        # more
    ("213 1000", 1000, "part", "0", "MATCH"),
    ("500 SIZE not understood", 1000, "part", "0", "UNSUPPORTED"),
    ("502 Not implemented", 700, "checksize", "0", "UNSUPPORTED"),
])
def test_retrieve_size_check_against_scripted_peer(tmp_path, size_reply, sent, words, expected, check):
    """The server's SIZE against the bytes that came: a mismatch fails with -56 though the
    final reply is 226, PART leaving the target as it was and the .part file with the data; a
    server without SIZE gets no check."""
    data = bytes(range(256)) * 6

    def script(s):
        s.expect(b"SIZE file.bin\r\n")
        s.reply(size_reply)
        serve(s, b"RETR file.bin", data[:sent])
        s.until_close()

    (tmp_path / "local.bin").write_bytes(OLD)
    with FtpPeer(script) as peer:
        run = run_against(peer, call_text("get", options=words), tmp_path,
                          after="say '<S>'RxIpTransferInfo('SIZECHECK')'</S>'")
    assert result(run) == expected, run
    assert run.marked("S") == [check]
    local = (tmp_path / "local.bin").read_bytes()
    part = tmp_path / "local.bin.part"
    if words == "part":
        assert local == (data[:sent] if expected == "0" else OLD)
        assert part.exists() == (expected != "0")
        if part.exists():
            assert part.read_bytes() == data[:sent]
    else:
        assert not part.exists()


@pytest.mark.parametrize("rnto_replies, expected", [
    (["250 Renamed"], "0"),
    (["553 File exists", "250 Renamed"], "0"),         # renamed once the target went (DELE)
    (["553 File exists", "550 No"], "-77"),            # refused: the temporary file kept
])
def test_temp_rename_against_scripted_peer(tmp_path, rnto_replies, expected):
    """TEMP: STOR to the .part name, SIZE of it, RNFR/RNTO; a server that will not rename onto
    an existing file gets DELE of the target and RNFR/RNTO again; one that still refuses gives
    -77 with the temporary file named in RxIpLastError and not removed."""
    data = b"stored bytes\r\n" * 100
    got = []

    def script(s):
        serve(s, b"STOR file.bin.part\r\n", got=got)
        s.expect(b"SIZE file.bin.part\r\n")
        s.reply("213 %d" % len(data))
        for i, answer in enumerate(rnto_replies):
            if i > 0:
                s.expect(b"DELE file.bin\r\n")
                s.reply("250 Deleted")
            s.expect(b"RNFR file.bin.part\r\n")
            s.reply("350 Ready")
            s.expect(b"RNTO file.bin\r\n")
            s.reply(answer)
        s.until_close()

    (tmp_path / "local.bin").write_bytes(data)
    with FtpPeer(script) as peer:
        run = run_against(peer, call_text("send", options="temp quiet"), tmp_path,
                          after="say '<L>'RxIpLastError()'</L>'")
        lines = peer.lines
    assert result(run) == expected, run
    assert got == [data]
    assert not any(line.startswith(b"DELE file.bin.part") for line in lines), lines
    if expected == "-77":
        assert "file.bin.part" in run.marked("L")[0], run


def test_part_that_cannot_be_made(tmp_path):
    """A .part name that cannot be opened as a file (here a folder): -51 before any command,
    the target as it was."""
    (tmp_path / "local.bin").write_bytes(OLD)
    (tmp_path / "local.bin.part").mkdir()

    def script(s):
        s.until_close()

    with FtpPeer(script) as peer:
        run = run_against(peer, call_text("get", options="part"), tmp_path)
        lines = peer.lines
    assert result(run) == "-51", run
    assert (tmp_path / "local.bin").read_bytes() == OLD
    assert not any(line.startswith((b"SIZE", b"RETR", b"PORT")) for line in lines), lines


# -- FTP sessions: FEAT says whether SIZE is there --------------------------------------------------

def session_login(s, features):
    s.expect(b"USER ")
    s.reply("331 Password required")
    s.expect(b"PASS ")
    s.reply("230 Logged in")
    s.expect(b"FEAT\r\n")
    s.reply("211-Features:\r\n" + "".join(f + "\r\n" for f in features) + "211 End")
    s.expect(b"TYPE I\r\n")
    s.reply("200 Type set to I")


@pytest.mark.parametrize("features, check", [((" SIZE", " MDTM"), "MATCH"), ((" MDTM",), "UNSUPPORTED")])
def test_session_asks_size_only_where_feat_offers_it(tmp_path, features, check):
    """On a session from RxIpFtpOpen, SIZE is asked only when FEAT named it; without it the
    retrieve with PART lands unchecked (SIZECHECK UNSUPPORTED) and no SIZE is sent."""
    data = b"session data\r\n" * 300

    def script(s):
        session_login(s, features)
        if "SIZE" in "".join(features):
            s.expect(b"SIZE file.bin\r\n")
            s.reply("213 %d" % len(data))
        serve(s, b"RETR file.bin\r\n", data)
        s.expect(b"QUIT")
        s.reply("221 Bye")
        s.until_close()

    with FtpPeer(script) as peer:
        body = "\n".join([
            "s = RxIpFtpOpen(%r, %d, 'user1', 'pw', 'QUIET ACTIVE', '', 10)" % (peer.host, peer.port),
            "r = RxIpFtpGet(s, 20, 10, 'file.bin', 'local.bin', 'part quiet')",
            "say '<R>'r'</R>'", "say '<S>'RxIpTransferInfo('SIZECHECK')'</S>'",
            "call RxIpFtpClose s"])
        run = run_rexx(body, cwd=str(tmp_path))
        peer.wait()
        lines = peer.lines
    assert run.marked("R") == [str(len(data))], run
    assert run.marked("S") == [check], run
    assert (tmp_path / "local.bin").read_bytes() == data
    assert any(line.startswith(b"SIZE") for line in lines) == (check == "MATCH"), lines


def test_temp_store_from_a_pipe_has_no_size_to_check(tmp_path):
    """A store from a named pipe under TEMP: no SIZE asked (a pipe has no size to compare),
    SIZECHECK "", the temporary file renamed onto the target."""
    data = b"piped bytes\n" * 500
    got = []
    fifo = tmp_path / "local.bin"
    os.mkfifo(fifo)
    # The test holds both ends with the data waiting; it lets go of them once the library has
    # opened the pipe (its PORT comes after), which then reads the data and the end.
    held = os.open(fifo, os.O_RDWR)
    os.write(held, data)

    def script(s):
        port = s.expect(b"PORT ")
        os.close(held)
        s.reply("200 PORT ok")
        s.expect(b"STOR file.bin.part\r\n")
        s.reply("150 Opening")
        with s.connect_data(port) as d:
            got.append(recv_all(d))
        s.reply("226 Done")
        s.expect(b"RNFR file.bin.part\r\n")
        s.reply("350 Ready")
        s.expect(b"RNTO file.bin\r\n")
        s.reply("250 Renamed")
        s.until_close()

    with FtpPeer(script) as peer:
        run = run_against(peer, call_text("send", options="temp quiet"), tmp_path,
                          after="say '<S>'RxIpTransferInfo('SIZECHECK')'</S>'")
    assert result(run) == "0", run
    assert got == [data]
    assert run.marked("S") == [""]
