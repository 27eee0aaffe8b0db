"""The option word APPEND: a retrieve or raw receive adds to the local file instead of
replacing it, so that a script can send "REST n" itself and continue a broken retrieve;
a store sends APPE instead of STOR.  Progress lines and quiet counts count the bytes of
the call, not the file.  A listing ignores the word."""

import os
import random
import re

import pytest

from harness.ftp_peer import (FtpPeer, answer_data_setup, call_text, epsv_reply, recv_all,
                              run_against, serve, serve_passive)
from harness.ftp_servers import require_installed, start_server
from harness.ftp_servers_more import variant_params, variant_server
from harness.ftp_session import framed_call, run_session, split_talkative
from harness.peer import ScriptedPeer
from harness.rexx import console, framed, result, rexx_str, run_rexx

DATA = bytes(range(256)) * 40
OLD = bytes(range(255, -1, -1)) * 120          # longer than DATA: a count of the file shows
RATE = 400_000                                 # bytes a second, the slow servers' limit
WHOLE = random.Random(7373).randbytes(1_200_000)


def progress_and_summary(shown, count, done=True):
    """Progress values of a talkative console that ends with the summary for `count`."""
    end = b"Bytes transferred: %d%s\n\r" % (count, b" (done)" if done else b"")
    assert end in shown, (shown[-300:], end)
    values = [int(v) for v in re.findall(rb"Bytes transferred: (\d+)\r", shown)]
    assert all(0 < v <= count for v in values), values
    return values


@pytest.fixture
def local(tmp_path):
    p = tmp_path / "local.bin"
    p.write_bytes(OLD)
    return p


# -- a broken retrieve continued, against real servers ------------------------------------------

@pytest.fixture(scope="module", params=variant_params(rate=RATE))
def slow_server(request):
    with variant_server(request) as srv:
        yield srv


@pytest.mark.parametrize("words", ["APPEND", "quiet append", "append passive"])
def test_broken_retrieve_continued_with_rest(slow_server, tmp_path, words):
    """A retrieve stopped by its total seconds part-way, then the script's own REST for
    the size it has and a retrieve with APPEND: the whole file, byte for byte."""
    slow_server.put("whole.bin", WHOLE)
    steps = [
        "r1 = RxIpFtpGet(s, 1, 10, 'whole.bin', 'whole.bin', 'quiet')",
        "say '<R1>'r1'</R1>'",
        "call ftpCatchUp s",
        "n = stream('whole.bin', 'c', 'query size')",
        "say '<N>'n'</N>'",
        # A late 426 for the broken transfer may still come before the 350.
        "do 3 until left(r, 3) == '350' | r == '-70'",
        "   r = ftpCmd(s, 'REST' n)",
        "end",
        "if left(r, 3) \\== '350' then call die 'REST:' r",
        framed_call("2", "RxIpFtpGet(s, 60, 20, 'whole.bin', 'whole.bin', '%s')" % words),
    ]
    quiet = "quiet" in words
    if quiet:
        steps.append("call ftpCatchUp s")
    run = run_session(slow_server, steps, tmp_path)
    n = int(run.rexx.marked("N")[0])
    assert run.rexx.marked("R1") == ["-55"], run.rexx
    assert 0 < n < len(WHOLE), "the first retrieve was not broken part-way: %d bytes" % n
    got = (tmp_path / "whole.bin").read_bytes()
    assert len(got) == len(WHOLE) and got == WHOLE, (len(got), n, slow_server.log())
    if quiet:
        assert run.result("2") == str(len(WHOLE) - n)
        assert run.console("2") == b""
    else:
        assert run.result("2") == "0"
        # The script's REST goes again right before RETR; its 350 is shown.
        set_up = rb"229 [^\r\n]*" if "passive" in words else rb"200 [^\r\n]*"
        progress, total, done = split_talkative(
            run.console("2"), set_up + rb"\n\r350 [^\r\n]*", False)
        assert total == len(WHOLE) - n and done
        assert all(0 < v <= total for v in progress), progress


def test_store_with_append_grows_the_server_file(slow_server, tmp_path):
    parts = [b"first part\r\n" * 300, bytes(range(256)) * 20, b"third\x00part" * 100]
    for i, p in enumerate(parts):
        (tmp_path / ("part%d.bin" % i)).write_bytes(p)
    steps = [
        framed_call("0", "RxIpFtpSend(s, 60, 20, 'grow.bin', 'part0.bin')"),
        framed_call("1", "RxIpFtpSend(s, 60, 20, 'grow.bin', 'part1.bin', 'APPEND')"),
        framed_call("2", "RxIpFtpSend(s, 60, 20, 'grow.bin', 'part2.bin', 'quiet passive append')"),
        framed_call("3", "RxIpFtpSend(s, 60, 20, 'fresh.bin', 'part1.bin', 'Append')"),
    ]
    run = run_session(slow_server, steps, tmp_path)
    for i in range(4):
        assert run.result(str(i)) == "0", run.rexx
    with open(slow_server.path("grow.bin"), "rb") as f:
        assert f.read() == b"".join(parts)
    with open(slow_server.path("fresh.bin"), "rb") as f:
        assert f.read() == parts[1]
    _, total, done = split_talkative(run.console("1"), rb"200 [^\r\n]*", True)
    assert total == len(parts[1]) and not done
    assert run.console("2") == b""


# -- against a scripted peer -------------------------------------------------------------------------

@pytest.mark.parametrize("words, passive, quiet", [
    ("append", False, False),
    ("APPEND QUIET", False, True),
    ("passive append", True, False),
    ("quiet Append passive", True, True),
])
def test_retrieve_appends(tmp_path, local, words, passive, quiet):
    """The local file keeps what it had, the retrieved bytes follow; the count is this
    call's bytes; RETR goes out as it is (the script sends REST itself)."""
    def script(s):
        (serve_passive if passive else serve)(s, b"RETR file.bin\r\n", DATA)
        s.until_close()

    with FtpPeer(script) as peer:
        run = run_against(peer, call_text("get", options=words), tmp_path)
    assert local.read_bytes() == OLD + DATA
    assert peer.commands()[1:] == ["RETR file.bin"]
    if quiet:
        assert result(run) == str(len(DATA))
        assert console(run) == b""
    else:
        assert result(run) == "0"
        progress_and_summary(console(run), len(DATA))


def test_retrieve_append_creates_a_missing_file(tmp_path):
    def script(s):
        serve(s, b"RETR file.bin\r\n", DATA)
        s.until_close()

    with FtpPeer(script) as peer:
        run = run_against(peer, call_text("get", options="append quiet"), tmp_path)
    assert result(run) == str(len(DATA))
    assert (tmp_path / "local.bin").read_bytes() == DATA


@pytest.mark.parametrize("failure", ["PORT refused", "data cut, 426"])
def test_failed_retrieve_with_append_keeps_what_the_file_had(tmp_path, local, failure):
    def script(s):
        if failure == "PORT refused":
            s.expect(b"PORT ")
            s.reply("500 Illegal PORT command")
        else:
            serve(s, b"RETR file.bin\r\n", DATA[:1000], final="426 Connection closed")
        s.until_close()

    with FtpPeer(script) as peer:
        run = run_against(peer, call_text("get", options="append"), tmp_path)
    if failure == "PORT refused":
        assert result(run) == "-32"
        assert local.read_bytes() == OLD
    else:
        assert result(run) == "-76"
        assert local.read_bytes() == OLD + DATA[:1000]


@pytest.mark.parametrize("words, passive, quiet", [
    ("APPEND", False, False),
    ("append quiet", False, True),
    ("Passive Append", True, False),
])
def test_store_with_append_sends_appe(tmp_path, local, words, passive, quiet):
    got = []

    def script(s):
        (serve_passive if passive else serve)(s, b"APPE file.bin\r\n", got=got)
        s.until_close()

    with FtpPeer(script) as peer:
        run = run_against(peer, call_text("send", options=words), tmp_path)
    assert result(run) == "0"
    assert got == [OLD]
    assert local.read_bytes() == OLD
    assert peer.commands()[1:] == ["APPE file.bin"]
    if quiet:
        assert console(run) == b""
    else:
        assert console(run).startswith(b"229 " if passive else b"200 PORT ok\n\r")
        assert console(run).endswith(b"Bytes transferred: %d\n\r226 Transfer complete\n\r"
                                     % len(OLD))


def test_refused_appe_fails_the_store(tmp_path, local):
    def script(s):
        s.expect(b"EPSV\r\n")
        listener = s.passive_listener()
        s.reply("229 Entering Extended Passive Mode (|||%d|)" % listener.getsockname()[1])
        s.expect(b"APPE file.bin\r\n")
        s.reply("550 Append not allowed")
        s.until_close()

    with FtpPeer(script) as peer:
        run = run_against(peer, call_text("send", options="append passive"), tmp_path)
    assert result(run) == "-77"


@pytest.mark.parametrize("listing", ["LIST", "NLST"])
def test_listing_ignores_append(tmp_path, local, listing):
    def script(s):
        serve(s, listing.encode() + b"\r\n", b"only-entry\r\n")
        s.until_close()

    with FtpPeer(script) as peer:
        run = run_against(peer, call_text("dir", remote=listing, options="append"), tmp_path)
    assert result(run) == "0"
    assert peer.commands()[1:] == [listing]
    assert local.read_bytes() == b"only-entry\r\n"


# -- RxIpGetFileWait ----------------------------------------------------------------------------------

@pytest.mark.parametrize("words, append, quiet", [
    ("append", True, False),
    ("APPEND QUIET", True, True),
    ("quiet append passive", True, True),
    ("quiet", False, True),
    ("appendix", False, False),
    ("passive", False, False),
])
def test_raw_receive_appends(tmp_path, local, words, append, quiet):
    with ScriptedPeer([("send", DATA), ("close",)]) as peer:
        run = run_rexx("\n".join([
            "s = RxIpConnect('127.0.0.1', %d)" % peer.port,
            framed("RxIpGetFileWait(s, 20, 10, 'local.bin', '%s')" % words),
            "call RxIpClose s",
        ]), cwd=str(tmp_path))
        peer.wait()
    assert run.rc == 0, run
    assert local.read_bytes() == (OLD + DATA if append else DATA)
    if quiet:
        assert result(run) == str(len(DATA))
        assert console(run) == b""
    else:
        assert result(run) == "0"
        progress_and_summary(console(run), len(DATA))


def test_raw_receive_append_creates_a_missing_file(tmp_path):
    with ScriptedPeer([("send", DATA), ("close",)]) as peer:
        run = run_rexx("\n".join([
            "s = RxIpConnect('127.0.0.1', %d)" % peer.port,
            framed("RxIpGetFileWait(s, 20, 10, 'new.bin', 'append quiet')"),
        ]), cwd=str(tmp_path))
        peer.wait()
    assert result(run) == str(len(DATA))
    assert (tmp_path / "new.bin").read_bytes() == DATA


# -- the script's REST goes again right before the transfer command -----------------------------

def forgetful_server(s, data, got, restarts):
    """A server that, as the protocol allows, forgets its restart point on any command
    but REST itself: it serves `data` (or takes into `got`) from the restart point in
    force when RETR (STOR) comes, and notes that point in `restarts`."""
    point, passive = 0, None
    while True:
        line = s.line()
        if line is None:
            return
        word = line.split(b" ", 1)[0].strip().upper()
        if word == b"REST":
            point = int(line.split()[1])
            s.reply("350 Restarting at %d" % point)
            continue
        start, point = point, 0
        if word == b"PORT":
            port_line = line
            s.reply("200 PORT ok")
        elif word == b"EPSV":
            passive = s.passive_listener()
            s.reply(epsv_reply(passive.getsockname()[1]))
        elif word in (b"RETR", b"STOR"):
            restarts.append(start)
            s.reply("150 Opening")
            d = s.accept_data(passive) if passive else s.connect_data(port_line)
            if word == b"RETR":
                d.sendall(data[start:])
            else:
                got.append(recv_all(d))
            d.close()
            s.reply("226 Done")
        else:
            s.reply("200 %s ok" % word.decode())


@pytest.mark.parametrize("mode", ["active", "passive"])
@pytest.mark.parametrize("kind", ["get", "send"])
@pytest.mark.parametrize("before", [["REST 1000"], ["REST 1000", "NOOP"], []],
                         ids=["rest", "rest-then-noop", "none"])
def test_rest_is_sent_again_right_before_the_transfer(tmp_path, local, kind, mode, before):
    """The script's REST, when it was the last command the script sent, goes again
    after PORT or EPSV, right before RETR or STOR, and its 350 is shown: a server that
    forgets the point on PORT or EPSV still resumes.  A script that sent no REST, or
    sent another command after it, has none sent for it."""
    local.write_bytes(DATA[:1000])
    got, restarts = [], []
    with FtpPeer(lambda s: forgetful_server(s, DATA, got, restarts)) as peer:
        commands = "".join("call RxIpPutStr s, %s\nr = RxIpGetStr(s)\n" % rexx_str(c) for c in before)
        # A resumed retrieve adds to the local file; a resumed store sends it whole from
        # where the script has read it to (here: all of it, 1000 bytes).
        options = ("append " if kind == "get" else "") + mode
        run = run_against(peer, call_text(kind, options=options), tmp_path, before=commands)
    restart = 1000 if before == ["REST 1000"] else 0
    assert result(run) == "0"
    assert restarts == [restart]
    sent = peer.commands()[len(before):]
    assert sent[0].startswith("PORT " if mode == "active" else "EPSV")
    assert ("REST 1000" in sent) == bool(restart)
    if restart:
        assert sent[1:3] == ["REST 1000", "RETR file.bin" if kind == "get" else "STOR file.bin"]
        assert b"\n\r350 Restarting at 1000\n\r150 Opening\n\r" in console(run)
    if kind == "get":
        assert local.read_bytes() == DATA[:1000] + DATA[restart:]
    else:
        assert got == [DATA[:1000]]


@pytest.mark.parametrize("mode", ["active", "passive"])
@pytest.mark.parametrize("kind, failed", [("get", "-76"), ("send", "-77")])
def test_rest_refused_when_sent_again_fails_the_transfer(tmp_path, local, kind, failed, mode):
    """Anything but 350 to the REST sent again ends the call with the transfer's
    refusal, before the transfer command, the local file untouched."""
    original = local.read_bytes()

    def script(s):
        s.expect(b"REST 1000\r\n")
        s.reply("350 Restarting at 1000")
        answer_data_setup(s, mode)
        s.expect(b"REST 1000\r\n")
        s.reply("501 Restart point lost")
        s.expect(b"NOOP\r\n")
        s.reply("200 NOOP ok")
        s.until_close()

    with FtpPeer(script) as peer:
        run = run_against(peer, call_text(kind, total=20, options="quiet " + mode), tmp_path,
                          before="call RxIpPutStr s, 'REST 1000'\nr = RxIpGetStr(s)",
                          after="call RxIpPutStr s, 'NOOP'\nsay '<N>'RxIpGetStr(s)'</N>'")
    assert result(run) == failed
    assert run.marked("N") == ["200 NOOP ok"]
    assert local.read_bytes() == original


# -- RESUME: the library's own REST (retrieve) or SIZE and APPE (store) ------------------------

RESUME_WHOLE = random.Random(9191).randbytes(900_000)
RESUME_CUT = 333_333


def owned_like_directory(srv, name, data):
    """Place a server file owned as the server's transfer directory, so that it can add to it."""
    path = srv.put(name, data)
    st = os.stat(srv.files)
    os.chown(path, st.st_uid, st.st_gid)


def receipt(tag):
    return "say '<B%s>'RxIpTransferInfo('BYTES') RxIpTransferInfo('COMMAND')'</B%s>'" % (tag, tag)


@pytest.mark.parametrize("name", ["vsftpd", "proftpd", "pure-ftpd"])
def test_resume_both_ways_against_real_servers(tmp_path, name):
    """A retrieve with RESUME adds what the local file lacks (REST with its size right before
    RETR); a store with RESUME sends what the server lacks with APPE from the size SIZE gave.
    With no local (or no remote) file the whole file goes. Active and passive, talkative and
    quiet."""
    require_installed(name)
    with start_server(name) as srv:
        srv.put("whole.bin", RESUME_WHOLE)
        for mode in ("active", "passive"):
            (tmp_path / ("part-%s.bin" % mode)).write_bytes(RESUME_WHOLE[:RESUME_CUT])
            owned_like_directory(srv, "remote-%s.bin" % mode, RESUME_WHOLE[:RESUME_CUT])
        (tmp_path / "whole.bin").write_bytes(RESUME_WHOLE)
        steps = []
        for mode, words in (("active", "RESUME"), ("passive", "resume passive quiet")):
            steps += [framed_call("get-" + mode, "RxIpFtpGet(s, 60, 20, 'whole.bin', 'part-%s.bin', '%s')"
                                  % (mode, words)), receipt("get-" + mode), "call ftpCatchUp s",
                      framed_call("put-" + mode, "RxIpFtpSend(s, 60, 20, 'remote-%s.bin', 'whole.bin', '%s')"
                                  % (mode, words)), receipt("put-" + mode)]
        steps += [framed_call("get-new", "RxIpFtpGet(s, 60, 20, 'whole.bin', 'new.bin', 'resume passive')"),
                  receipt("get-new"),
                  framed_call("put-new", "RxIpFtpSend(s, 60, 20, 'fresh.bin', 'whole.bin', 'resume passive')"),
                  receipt("put-new")]
        run = run_session(srv, steps, tmp_path)
        for mode in ("active", "passive"):
            assert (tmp_path / ("part-%s.bin" % mode)).read_bytes() == RESUME_WHOLE, (mode, srv.log())
            with open(srv.path("remote-%s.bin" % mode), "rb") as f:
                assert f.read() == RESUME_WHOLE, (mode, srv.log())
            rest = len(RESUME_WHOLE) - RESUME_CUT
            assert run.rexx.marked("Bget-" + mode) == ["%d RETR whole.bin" % rest]
            assert run.rexx.marked("Bput-" + mode) == ["%d APPE remote-%s.bin" % (rest, mode)]
            assert run.result("get-" + mode) == ("0" if mode == "active" else str(rest))
            assert run.result("put-" + mode) == "0"
        assert run.console("get-passive") == b"" and run.console("put-passive") == b""
        assert b"\n\r350 " in run.console("get-active")
        assert run.console("put-active").startswith(b"213 %d\n\r" % RESUME_CUT), run.console("put-active")
        assert (tmp_path / "new.bin").read_bytes() == RESUME_WHOLE
        with open(srv.path("fresh.bin"), "rb") as f:
            assert f.read() == RESUME_WHOLE
        assert run.rexx.marked("Bget-new") == ["%d RETR whole.bin" % len(RESUME_WHOLE)]
        assert run.rexx.marked("Bput-new") == ["%d STOR fresh.bin" % len(RESUME_WHOLE)]


def forgetful_resuming_server(s, remote, restarts):
    """A server that forgets its restart point on any command but the transfer itself: it
    answers SIZE from `remote` (a one-item list holding the server file, None when there is
    none), serves RETR from the point in force, adds what APPE brings and replaces with STOR."""
    point, passive, port_line = 0, None, None
    while True:
        line = s.line()
        if line is None:
            return
        word = line.split(b" ", 1)[0].strip().upper()
        if word == b"REST":
            point = int(line.split()[1])
            s.reply("350 Restarting at %d" % point)
            continue
        start, point = point, 0
        if word == b"PORT":
            port_line = line
            s.reply("200 PORT ok")
        elif word == b"EPSV":
            passive = s.passive_listener()
            s.reply(epsv_reply(passive.getsockname()[1]))
        elif word == b"SIZE":
            s.reply("550 No such file" if remote[0] is None else "213 %d" % len(remote[0]))
        elif word in (b"RETR", b"STOR", b"APPE"):
            restarts.append((word.decode(), start))
            s.reply("150 Opening")
            d = s.accept_data(passive) if passive else s.connect_data(port_line)
            passive = None
            if word == b"RETR":
                d.sendall(remote[0][start:])
            else:
                came = recv_all(d)
                remote[0] = (remote[0] or b"") + came if word == b"APPE" else came
            d.close()
            s.reply("226 Done")
        else:
            s.reply("200 %s ok" % word.decode())


@pytest.mark.parametrize("mode", ["active", "passive"])
@pytest.mark.parametrize("kind, local_has, remote_has", [
    ("get", RESUME_CUT, None), ("get", 0, None), ("send", None, RESUME_CUT), ("send", None, -1)],
    ids=["get-part", "get-none", "send-part", "send-none"])
def test_resume_against_a_server_that_forgets_the_restart_point(tmp_path, kind, local_has, remote_has, mode):
    """REST goes right before RETR, after PORT or EPSV, so a server that forgets the point on
    any other command still resumes; the file comes out exact. A store asks SIZE and sends the
    rest with APPE, or the whole file with STOR when the server has none."""
    local = tmp_path / "local.bin"
    if kind == "get":
        remote = [RESUME_WHOLE]
        if local_has:
            local.write_bytes(RESUME_WHOLE[:local_has])
    else:
        remote = [None if remote_has == -1 else RESUME_WHOLE[:remote_has]]
        local.write_bytes(RESUME_WHOLE)
    restarts = []
    with FtpPeer(lambda s: forgetful_resuming_server(s, remote, restarts)) as peer:
        run = run_against(peer, call_text(kind, options="resume quiet " + mode), tmp_path,
                          after=receipt("r"))
    assert local.read_bytes() == RESUME_WHOLE
    assert remote[0] == RESUME_WHOLE
    sent = peer.commands()
    if kind == "get":
        assert restarts == [("RETR", local_has or 0)]
        assert result(run) == str(len(RESUME_WHOLE) - (local_has or 0))
        if local_has:
            assert sent[-2:] == ["REST %d" % local_has, "RETR file.bin"]
            assert sent[-3].startswith("PORT " if mode == "active" else "EPSV")
        else:
            assert "REST" not in " ".join(sent)
    else:
        assert result(run) == "0"
        assert sent[0] == "SIZE file.bin"
        expected = ("STOR", 0) if remote_has == -1 else ("APPE", 0)
        assert restarts == [expected]
        moved = len(RESUME_WHOLE) - (0 if remote_has == -1 else remote_has)
        assert run.marked("Br") == ["%d %s file.bin" % (moved, expected[0])]


@pytest.mark.parametrize("mode", ["active", "passive"])
def test_resume_refused_rest_fails_the_retrieve_and_leaves_the_file(tmp_path, mode):
    """Anything but 350 to the library's REST ends the retrieve with -76 before RETR; the local
    file stays exactly as it was."""
    local = tmp_path / "local.bin"
    local.write_bytes(RESUME_WHOLE[:1000])

    def script(s):
        answer_data_setup(s, mode)
        s.expect(b"REST 1000\r\n")
        s.reply("502 REST not implemented")
        s.expect(b"NOOP\r\n")
        s.reply("200 NOOP ok")
        s.until_close()

    with FtpPeer(script) as peer:
        run = run_against(peer, call_text("get", options="resume " + mode), tmp_path,
                          after="call RxIpPutStr s, 'NOOP'\nsay '<N>'RxIpGetStr(s)'</N>'")
    assert result(run) == "-76"
    assert run.marked("N") == ["200 NOOP ok"]
    assert local.read_bytes() == RESUME_WHOLE[:1000]
