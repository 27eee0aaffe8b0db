"""FTP transfers whose results tell the truth, through regina on loopback.

A transfer fails when the server's final reply says it failed (a code beginning
with 4 or 5) or the control connection closes instead; replies are read whole,
multi-line ones included, so a script stays in step with the server; waits are
bounded by the call's total seconds; a failed transfer keeps the old local file;
byte counts do not wrap at 2 or 4 GiB; local files that are no regular files
neither hang nor reach the server.
"""

import os
import socket
import struct
import time

import pytest

from harness.ftp_peer import (FtpPeer, answer_data_setup, call_text, connect_data_or_none,
                              open_data, run_against, serve)
from harness.ftp_rexx import FTP_ROUTINES
from harness.ftp_servers import ServerError, full_directory, is_available, start_server
from harness.peer import ScriptedPeer
from harness.rexx import console, framed, result, rexx_str, run_rexx, say, seconds

DATA = bytes(range(256)) * 40
FAILED = {"get": "-76", "send": "-77", "LIST": "-78", "NLST": "-79"}
COMMAND = {"get": b"RETR file.bin\r\n", "send": b"STOR file.bin\r\n", "LIST": b"LIST\r\n",
           "NLST": b"NLST\r\n"}
OLD = b"old contents of the local file"
# The script's own command after the call: shows what it then reads on the control connection.
NOOP_AFTER = "call RxIpPutStr s, 'NOOP'\nsay '<N>'RxIpGetStrWait(s, 8)'</N>'"


def transfer(kind, **kw):
    """The REXX call for kind get, send, LIST or NLST."""
    if kind in ("LIST", "NLST"):
        return call_text("dir", remote=kind, **kw)
    return call_text(kind, **kw)


def reply_lines(raw):
    """Reply bytes as the console shows them: each line ends in LF CR."""
    return raw.replace(b"\r\n", b"\n\r")


@pytest.fixture
def local(tmp_path):
    p = tmp_path / "local.bin"
    p.write_bytes(OLD)
    return p


# -- the final reply is judged -------------------------------------------------------------

# How the server ends a transfer after the data connection: reply bytes, or None for a
# control connection closed instead of the reply.
ENDINGS = {
    "426": b"426 Connection closed; transfer aborted\r\n",
    "552": b"552 Requested file action aborted\r\n",
    "451-multi-line": b"451-Local error\r\n451-in processing\r\n451 Aborted\r\n",
    "closed": None,
    "226-multi-line": b"226-Transfer complete\r\n226 Closing data connection\r\n",
}


@pytest.mark.parametrize("quiet", [False, True], ids=["talkative", "quiet"])
@pytest.mark.parametrize("ending", list(ENDINGS))
@pytest.mark.parametrize("kind", ["get", "send", "LIST", "NLST"])
def test_final_reply_judged(tmp_path, local, kind, ending, quiet):
    """A final reply beginning with 4 or 5, or a closed control connection, fails
    the transfer; a 2xx one does not.  Either way the whole reply is read
    (talkative, and every store), so the script's NOOP then gets its own reply;
    a quiet retrieve or listing that brought data leaves the reply waiting for
    the script."""
    raw = ENDINGS[ending]
    got = []

    def script(s):
        serve(s, COMMAND[kind], DATA, final=None, got=got if kind == "send" else None)
        if raw is None:
            s.conn.close()
            return
        s.send(raw)
        s.expect(b"NOOP\r\n")
        try:
            s.reply("200 NOOP ok")
            s.until_close()
        except (ConnectionResetError, BrokenPipeError):
            pass    # the script may close with part of a waiting reply unread

    with FtpPeer(script) as peer:
        run = run_against(peer, transfer(kind, quiet=quiet), tmp_path, after=NOOP_AFTER)
    if kind == "send":
        assert got == [OLD]
    else:
        assert local.read_bytes() == DATA
    if ending.startswith("226"):
        assert result(run) == (str(len(DATA)) if quiet and kind != "send" else "0")
    else:
        assert result(run) == FAILED[kind]
    noop = run.marked("N")
    if raw is None:
        assert noop == ["-1"]       # RxIpGetStrWait: the read failed
    elif quiet and kind != "send":
        assert noop == [raw.split(b"\r\n")[0].decode()]
    else:
        assert noop == ["200 NOOP ok"]
    if kind == "send" and not quiet and raw is not None:
        assert console(run).endswith(b"\n\r" + reply_lines(raw))
    if quiet:
        assert console(run) == b""


@pytest.mark.parametrize("quiet", [False, True], ids=["talkative", "quiet"])
def test_data_closed_early_then_426_fails_the_retrieve(tmp_path, local, quiet):
    """The server drops the data connection after part of the file and says so."""
    def script(s):
        serve(s, COMMAND["get"], DATA[:1000], final="426 Connection closed; transfer aborted")
        s.expect(b"NOOP\r\n")
        s.reply("200 NOOP ok")
        s.until_close()

    with FtpPeer(script) as peer:
        run = run_against(peer, transfer("get", quiet=quiet), tmp_path, after=NOOP_AFTER)
    assert result(run) == "-76"
    assert local.read_bytes() == DATA[:1000]
    # Quiet: the library only looked at the reply; the script reads it.
    assert run.marked("N") == (["426 Connection closed; transfer aborted"] if quiet
                               else ["200 NOOP ok"])


@pytest.mark.parametrize("delay, total", [(2.0, 30), (6.5, 30), (6.5, 4)],
                         ids=["soon", "after-six-seconds", "after-total-seconds"])
@pytest.mark.parametrize("quiet", [False, True], ids=["talkative", "quiet"])
def test_retrieve_waits_total_seconds_for_a_failing_final_reply(tmp_path, local, quiet, delay, total):
    """A failing reply that comes within total seconds fails the retrieve, however late
    (a quiet one still leaves it waiting); when total seconds pass first the call ends
    with -55 and the reply waits for the script."""
    def script(s):
        serve(s, COMMAND["get"], DATA, final=None)
        time.sleep(delay)
        s.reply("426 Transfer aborted")
        s.expect(b"NOOP\r\n")
        s.reply("200 NOOP ok")
        s.until_close()

    with FtpPeer(script) as peer:
        run = run_against(peer, transfer("get", total=total, quiet=quiet), tmp_path,
                          after=NOOP_AFTER)
    assert local.read_bytes() == DATA
    if delay < total:
        assert result(run) == "-76"
        assert delay - 0.1 <= seconds(run) <= delay + 2
        assert run.marked("N") == (["426 Transfer aborted"] if quiet else ["200 NOOP ok"])
    else:
        assert result(run) == "-55"
        assert total - 0.1 <= seconds(run) <= total + 2
        assert run.marked("N") == ["426 Transfer aborted"]


# -- the listing's wait for its final reply --------------------------------------------------

@pytest.mark.parametrize("quiet", [False, True], ids=["talkative", "quiet"])
def test_listing_waits_for_its_final_reply_at_most_total_seconds(tmp_path, local, quiet):
    """The data take 2 s, the final reply comes 6.5 s after the call started:
    the call gives up at its 4 total seconds (counted from its start, not from
    the end of the data) and the late reply is left for the script."""
    pieces = [b"entry-%d\r\n" % i for i in range(4)]

    def script(s):
        port = s.expect(b"PORT ")
        s.reply("200 PORT ok")
        s.expect(b"LIST\r\n")
        s.reply("150 Here it comes")
        with s.connect_data(port) as d:
            for p in pieces:
                d.sendall(p)
                time.sleep(0.5)
        time.sleep(4.5)
        s.reply("226 Late listing")
        s.until_close()

    after = "say '<N>'RxIpGetStrWait(s, 8)'</N>'"
    with FtpPeer(script) as peer:
        run = run_against(peer, transfer("LIST", total=4, host=3, quiet=quiet), tmp_path,
                          after=after)
    listing = b"".join(pieces)
    assert local.read_bytes() == listing
    assert result(run) == (str(len(listing)) if quiet else "0")
    assert seconds(run) <= 4 + 1.5
    if not quiet:
        assert seconds(run) >= 3.9
    assert run.marked("N") == ["226 Late listing"]


def test_listing_whose_final_reply_never_comes_ends_at_total_seconds(tmp_path, local):
    def script(s):
        serve(s, COMMAND["LIST"], b"only entry\r\n", final=None)
        s.until_close()

    with FtpPeer(script) as peer:
        run = run_against(peer, transfer("LIST", total=3, host=2), tmp_path,
                          after="say '<AFTER>'")
    assert result(run) == "0"
    assert 2.9 <= seconds(run) <= 3 + 1.5
    assert b"<AFTER>" in run.output


# -- a failed retrieve or listing keeps the old local file ------------------------------------

@pytest.mark.parametrize("existing", [True, False], ids=["existing", "missing"])
@pytest.mark.parametrize("refusal", ["PORT", "command"])
@pytest.mark.parametrize("kind", ["get", "LIST"])
def test_refused_transfer_keeps_the_local_file(tmp_path, kind, refusal, existing):
    """Refused PORT (-32) or refused RETR/LIST (-76/-78 at once): an existing local
    file stays byte for byte; a missing one is not created."""
    local = tmp_path / "local.bin"
    if existing:
        local.write_bytes(OLD)

    def script(s):
        s.expect(b"PORT ")
        if refusal == "PORT":
            s.reply("500 Illegal PORT command")
        else:
            s.reply("200 PORT ok")
            s.expect(COMMAND[kind])
            s.reply("550 No such file or directory")
        s.until_close()

    with FtpPeer(script) as peer:
        run = run_against(peer, transfer(kind, total=20, host=1), tmp_path)
    assert result(run) == ("-32" if refusal == "PORT" else FAILED[kind])
    assert seconds(run) < 2
    if existing:
        assert local.read_bytes() == OLD
    else:
        assert not local.exists()


@pytest.mark.parametrize("kind", ["get", "LIST"])
def test_data_connection_that_never_comes_keeps_the_local_file(tmp_path, local, kind):
    def script(s):
        s.expect(b"PORT ")
        s.reply("200 PORT ok")
        s.expect(COMMAND[kind])
        s.reply("150 Opening data connection")
        s.until_close()

    with FtpPeer(script) as peer:
        run = run_against(peer, transfer(kind, total=2, host=1), tmp_path)
    assert result(run) == "-55"
    assert local.read_bytes() == OLD


# How the server ends a transfer whose data connection brought nothing: a reply, or None for
# a control connection closed instead.
EMPTY_ENDINGS = {"426": "426 Connection closed; transfer aborted", "closed": None,
                 "226": "226 Transfer complete"}


@pytest.mark.parametrize("mode", ["active", "passive"])
@pytest.mark.parametrize("ending", list(EMPTY_ENDINGS))
@pytest.mark.parametrize("kind", ["get", "LIST"])
def test_empty_data_connection_replaces_the_local_file_only_on_success(tmp_path, kind, ending, mode):
    """The data connection opens and closes without a byte. Then 426, or a closed control
    connection: the transfer fails and the old local file stays byte for byte. Then 226: an
    empty file was sent, and the local file is empty."""
    local = tmp_path / "local.bin"
    old = (OLD + b"\n") * 10       # 310 bytes
    local.write_bytes(old)

    def script(s):
        open_data(s, COMMAND[kind], mode == "passive").close()
        if EMPTY_ENDINGS[ending] is None:
            s.conn.close()
            return
        s.reply(EMPTY_ENDINGS[ending])
        s.until_close()

    with FtpPeer(script) as peer:
        run = run_against(peer, transfer(kind, options="passive" if mode == "passive" else None),
                          tmp_path)
    if ending == "226":
        assert result(run) == "0", run
        assert local.read_bytes() == b""
    else:
        assert result(run) == FAILED[kind], run
        assert local.read_bytes() == old


@pytest.mark.parametrize("kind", ["get", "LIST"])
def test_unopenable_local_file_comes_before_the_server(tmp_path, kind):
    def script(s):
        s.until_close()

    with FtpPeer(script) as peer:
        run = run_against(peer, transfer(kind, local="no/such/dir/local.bin"), tmp_path)
    assert result(run) == "-51"
    assert peer.commands() == []


# -- multi-line replies are read whole --------------------------------------------------------

MULTI_150 = b"150-Opening data connection\r\n150-for the file\r\n150 Go ahead\r\n"


@pytest.mark.parametrize("quiet", [False, True], ids=["talkative", "quiet"])
@pytest.mark.parametrize("kind", ["get", "send", "LIST"])
def test_multi_line_command_reply_read_whole(tmp_path, local, kind, quiet):
    got = []

    def script(s):
        serve(s, COMMAND[kind], DATA, reply=MULTI_150, final="226 Transfer complete",
              got=got if kind == "send" else None)
        s.expect(b"NOOP\r\n")
        s.reply("200 NOOP ok")
        s.until_close()

    with FtpPeer(script) as peer:
        run = run_against(peer, transfer(kind, quiet=quiet), tmp_path, after=NOOP_AFTER)
    if kind == "send":
        assert got == [OLD]
        assert result(run) == "0"
    else:
        assert local.read_bytes() == DATA
        assert result(run) == (str(len(DATA)) if quiet else "0")
    if quiet:
        assert console(run) == b""
        expected = "200 NOOP ok" if kind == "send" else "226 Transfer complete"
        assert run.marked("N") == [expected]
    else:
        assert console(run).startswith(b"200 PORT ok\n\r" + reply_lines(MULTI_150))
        assert b"Bytes transferred" in console(run)
        assert run.marked("N") == ["200 NOOP ok"]


@pytest.mark.parametrize("kind", ["get", "send", "LIST"])
def test_multi_line_refusal_of_the_command_read_whole(tmp_path, local, kind):
    refusal = b"550-No such file\r\n550 or directory\r\n"

    def script(s):
        s.expect(b"PORT ")
        s.reply("200 PORT ok")
        s.expect(COMMAND[kind])
        s.send(refusal)
        s.expect(b"NOOP\r\n")
        s.reply("200 NOOP ok")
        s.until_close()

    with FtpPeer(script) as peer:
        run = run_against(peer, transfer(kind, total=20, host=1), tmp_path, after=NOOP_AFTER)
    assert result(run) == FAILED[kind]
    assert seconds(run) < 2
    assert console(run) == b"200 PORT ok\n\r" + reply_lines(refusal)
    assert run.marked("N") == ["200 NOOP ok"]
    assert local.read_bytes() == OLD


# -- NLST answered "450": no files -------------------------------------------------------------

@pytest.mark.parametrize("quiet", [False, True], ids=["talkative", "quiet"])
@pytest.mark.parametrize("mode", ["active", "passive"])
@pytest.mark.parametrize("reply, expected", [("450 No files found", "0"),
                                             ("550 No such directory", "-79")])
def test_name_list_answered_450_is_an_empty_listing(tmp_path, local, mode, quiet, reply, expected):
    """Many servers answer NLST in an empty directory with 450: an empty local file and
    the result of an empty listing, the reply shown unless quiet and read either way;
    550 still fails and keeps the old file."""
    def script(s):
        answer_data_setup(s, mode)
        s.expect(b"NLST\r\n")
        s.reply(reply)
        s.expect(b"NOOP\r\n")
        s.reply("200 NOOP ok")
        s.until_close()

    options = " ".join(w for w in ("quiet" if quiet else "", mode) if w)
    with FtpPeer(script) as peer:
        run = run_against(peer, call_text("dir", remote="NLST", total=20, options=options),
                          tmp_path, after=NOOP_AFTER)
    assert result(run) == expected
    assert seconds(run) < 2
    assert run.marked("N") == ["200 NOOP ok"]
    assert local.read_bytes() == (b"" if expected == "0" else OLD)
    assert console(run).endswith(b"" if quiet else reply.encode() + b"\n\r")


# -- real servers: a script that mixes transfers with its own commands stays in step ------------

INSTEP_SERVERS = ("pure-ftpd", "vsftpd", "pyftpdlib")
PAYLOAD = bytes(range(256)) * 300 + b"end\r\n"
T, H = 60, 20


def instep_steps(size):
    """(step name, REXX expression, its value: a transfer's result exactly, or the
    code a reply (its last line) must begin with)."""
    return [
        ("put", "RxIpFtpSend(s, %d, %d, 'up.bin', 'src.bin')" % (T, H), "0"),
        ("pwd1", "ftpCmd(s, 'PWD')", "257 "),
        ("get", "RxIpFtpGet(s, %d, %d, 'up.bin', 'got1.bin')" % (T, H), "0"),
        ("noop1", "ftpCmd(s, 'NOOP')", "200 "),
        ("list", "RxIpFtpDir(s, %d, %d, 'LIST', 'list.txt')" % (T, H), "0"),
        ("type", "ftpCmd(s, 'TYPE I')", "200 "),
        ("nlst", "RxIpFtpDir(s, %d, %d, 'NLST', 'nlst.txt')" % (T, H), "0"),
        ("pwd2", "ftpCmd(s, 'PWD')", "257 "),
        ("getq", "RxIpFtpGet(s, %d, %d, 'up.bin', 'got2.bin', 'quiet')" % (T, H), str(size)),
        # The quiet retrieve left its final reply waiting: the script reads it.
        ("final", "ftpReply(s)", "226 "),
        ("noop2", "ftpCmd(s, 'NOOP')", "200 "),
        ("putq", "RxIpFtpSend(s, %d, %d, 'up2.bin', 'src.bin', 'quiet')" % (T, H), "0"),
        ("pwd3", "ftpCmd(s, 'PWD')", "257 "),
        ("nlstq", "RxIpFtpDir(s, %d, %d, 'NLST', 'nlst2.txt', 'quiet') > 0" % (T, H), "1"),
        # So did the quiet listing.
        ("final2", "ftpReply(s)", "226 "),
        ("get3", "RxIpFtpGet(s, %d, %d, 'up2.bin', 'got3.bin')" % (T, H), "0"),
        ("type2", "ftpCmd(s, 'TYPE I')", "200 "),
        # A quiet retrieve's final reply left unread (pure-ftpd's has two lines) is passed
        # over whole by the PORT of the next listing, and of the next store.
        ("getq4", "RxIpFtpGet(s, %d, %d, 'up.bin', 'got4.bin', 'quiet')" % (T, H), str(size)),
        ("list2", "RxIpFtpDir(s, %d, %d, 'LIST', 'list2.txt')" % (T, H), "0"),
        ("getq5", "RxIpFtpGet(s, %d, %d, 'up.bin', 'got5.bin', 'quiet')" % (T, H), str(size)),
        ("put2", "RxIpFtpSend(s, %d, %d, 'up3.bin', 'src.bin')" % (T, H), "0"),
        ("noop3", "ftpCmd(s, 'NOOP')", "200 "),
    ]


@pytest.fixture(params=INSTEP_SERVERS)
def instep_server(request):
    name = request.param
    if not is_available(name):
        pytest.fail("%s is not installed: run scripts/install-test-servers.sh" % name)
    with start_server(name) as srv:
        yield srv


def test_script_stays_in_step_with_a_real_server(instep_server, tmp_path):
    srv = instep_server
    (tmp_path / "src.bin").write_bytes(PAYLOAD)
    steps = instep_steps(len(PAYLOAD))
    lines = [
        "s = RxIpConnect(%s, %d)" % (rexx_str(srv.host), srv.port),
        "if s <= 0 then call die 'connect:' s",
        "call ftpLogin s, %s, %s, %s" % (rexx_str(srv.user), rexx_str(srv.password),
                                         rexx_str(srv.workdir)),
    ]
    for name, expr, _ in steps:
        lines.append("say '<S>%s=' || (%s) || '</S>'" % (name, expr))
    lines.append("say '<QUIT>'ftpLogout(s)'</QUIT>'")
    run = run_rexx("\n".join(lines) + "\nexit 0\n" + FTP_ROUTINES, cwd=str(tmp_path),
                   timeout=180)
    assert run.rc == 0 and not run.marked("E"), (run, srv.log())
    shown = dict(m.split("=", 1) for m in run.marked("S"))
    for name, _, want in steps:
        value = shown.get(name)
        ok = value is not None and (value.startswith(want) if want.endswith(" ")
                                    else value == want)
        assert ok, "step %s gave %r, wanted %r; every step: %r" % (name, value, want, shown)
    assert run.marked("QUIT")[0].startswith("221"), run
    for name in ("got1.bin", "got2.bin", "got3.bin", "got4.bin", "got5.bin"):
        assert (tmp_path / name).read_bytes() == PAYLOAD, name
    with open(srv.path("up.bin"), "rb") as f:
        assert f.read() == PAYLOAD
    assert b"up.bin" in (tmp_path / "nlst.txt").read_bytes()
    assert b"up.bin" in (tmp_path / "list.txt").read_bytes()


@pytest.mark.parametrize("quiet", [False, True], ids=["talkative", "quiet"])
def test_store_whose_data_connection_is_reset_fails(tmp_path, quiet):
    """The server resets the data connection in mid-store and says 426: the
    store fails, and writing to the reset connection does not kill regina."""
    content = bytes(range(251)) * (16 * 1024 * 1024 // 251)
    (tmp_path / "big.bin").write_bytes(content)

    def script(s):
        port = s.expect(b"PORT ")
        s.reply("200 PORT ok")
        s.expect(b"STOR big.bin\r\n")
        s.reply("150 Ok to send data")
        d = s.connect_data(port, rcvbuf=4096)
        d.settimeout(10)
        got = 0
        while got < 256 * 1024:
            chunk = d.recv(65536)
            if not chunk:
                break
            got += len(chunk)
        # Linger 0: close sends a reset, so the client's next writes fail.
        d.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        d.close()
        s.reply("426 Connection reset; transfer aborted")
        s.expect(b"NOOP\r\n")
        s.reply("200 NOOP ok")
        s.until_close()

    # The 426 may still wait (a store that failed in its data need not read it).
    after = "\n".join([
        "call RxIpPutStr s, 'NOOP'",
        "do 2",
        "   n = RxIpGetStrWait(s, 8)",
        "   say '<N>'n'</N>'",
        "   if left(n, 3) \\== '426' then leave",
        "end",
    ])
    with FtpPeer(script) as peer:
        run = run_against(peer, call_text("send", total=30, host=10, remote="big.bin",
                                          local="big.bin", quiet=quiet), tmp_path, after=after)
    assert result(run) == "-77"
    replies = run.marked("N")
    assert replies[-1] == "200 NOOP ok" and all(r.startswith("426 ") for r in replies[:-1]), run


# -- a failed data connection still reads its final reply ------------------------------------

RESET_REPLY = b"426 Connection reset; transfer aborted\r\n"


@pytest.mark.parametrize("quiet", [False, True], ids=["talkative", "quiet"])
@pytest.mark.parametrize("kind", ["get", "LIST", "NLST"])
def test_reset_data_connection_reads_the_final_reply(tmp_path, local, kind, quiet):
    """The server resets the data connection of a retrieve or listing and says 426: the call
    gives -56 and reads the 426 itself (shown unless quiet), so that the script's NOOP gets
    its own reply."""
    def script(s):
        port = s.expect(b"PORT ")
        s.reply("200 PORT ok")
        s.expect(COMMAND[kind])
        s.reply("150 Opening data connection")
        d = s.connect_data(port)
        # Linger 0: the close is a reset, which the client's next read meets.
        d.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        d.close()
        s.send(RESET_REPLY)
        s.expect(b"NOOP\r\n")
        s.reply("200 NOOP ok")
        s.until_close()

    after = "call RxIpPutStr s, 'NOOP'\nsay '<N>'RxIpGetStr(s)'</N>'"
    with FtpPeer(script) as peer:
        run = run_against(peer, transfer(kind, total=30, host=10, quiet=quiet), tmp_path, after=after)
    assert result(run) == "-56", run
    assert run.marked("N") == ["200 NOOP ok"], run
    assert seconds(run) < 10
    assert local.read_bytes() == OLD
    if quiet:
        assert console(run) == b""
    else:
        assert console(run).endswith(reply_lines(RESET_REPLY)), run


# -- a real server whose upload directory is full ---------------------------------------------

# A file that fits the socket buffers (the server's write fails after the data
# connection has closed, so only its final reply tells), and one that does not.
@pytest.mark.parametrize("size", [(1 << 20) + (64 << 10), 3 << 20], ids=["just-over", "3MiB"])
@pytest.mark.parametrize("quiet", [False, True], ids=["talkative", "quiet"])
def test_store_into_a_full_directory_fails(tmp_path, quiet, size):
    if not is_available("vsftpd"):
        pytest.fail("vsftpd is not installed: run scripts/install-test-servers.sh")
    (tmp_path / "big.bin").write_bytes(os.urandom(size))
    with start_server("vsftpd") as srv:
        try:
            mounted = full_directory(srv.files)
            mounted.__enter__()
        except ServerError as e:
            pytest.skip(str(e))
        try:
            body = "\n".join([
                "s = RxIpConnect(%s, %d)" % (rexx_str(srv.host), srv.port),
                "call ftpLogin s, %s, %s, %s" % (rexx_str(srv.user), rexx_str(srv.password),
                                                 rexx_str(srv.workdir)),
                framed("RxIpFtpSend(s, 30, 10, 'big.bin', 'big.bin'%s)"
                       % (", 'quiet'" if quiet else "")),
                # The failing reply, if the call left it, comes before NOOP's own.
                "n = ftpCmd(s, 'NOOP')",
                "if left(n, 1) == '4' then n = ftpReply(s)",
                "say '<N>'n'</N>'",
                "say '<QUIT>'ftpLogout(s)'</QUIT>'",
                "exit 0",
            ]) + FTP_ROUTINES
            run = run_rexx(body, cwd=str(tmp_path), timeout=90)
        finally:
            mounted.__exit__(None, None, None)
        log = srv.log()
    assert run.rc == 0 and not run.marked("E"), (run, log)
    assert result(run) == "-77", (run, log)
    assert seconds(run) < 30
    assert run.marked("N")[0].startswith("200 "), run
    if quiet:
        assert console(run) == b""


@pytest.mark.parametrize("quiet", [False, True], ids=["talkative", "quiet"])
def test_store_cut_mid_data_stays_in_step(tmp_path, quiet):
    """vsftpd storing 1.5 MB into a 1 MiB upload folder breaks the data connection while the
    library still sends: the store gives -77 and reads the server's 451 itself (shown unless
    quiet), so that the script's NOOP gets its own 200 and the next transfer succeeds."""
    if not is_available("vsftpd"):
        pytest.fail("vsftpd is not installed: run scripts/install-test-servers.sh")
    (tmp_path / "big.bin").write_bytes(os.urandom(1536 * 1024))
    with start_server("vsftpd") as srv:
        try:
            mounted = full_directory(srv.files)
            mounted.__enter__()
        except ServerError as e:
            pytest.skip(str(e))
        try:
            body = "\n".join([
                "s = RxIpConnect(%s, %d)" % (rexx_str(srv.host), srv.port),
                "call ftpLogin s, %s, %s, %s" % (rexx_str(srv.user), rexx_str(srv.password),
                                                 rexx_str(srv.workdir)),
                framed("RxIpFtpSend(s, 30, 10, 'big.bin', 'big.bin'%s)"
                       % (", 'quiet'" if quiet else "")),
                "call RxIpPutStr s, 'NOOP'",
                "say '<N>'RxIpGetStr(s)'</N>'",
                "say '<L>'RxIpFtpDir(s, 30, 10, 'NLST', 'names.txt')'</L>'",
                "say '<N>'ftpCmd(s, 'NOOP')'</N>'",
                "say '<QUIT>'ftpLogout(s)'</QUIT>'",
                "exit 0",
            ]) + FTP_ROUTINES
            run = run_rexx(body, cwd=str(tmp_path), timeout=90)
        finally:
            mounted.__exit__(None, None, None)
        log = srv.log()
    assert run.rc == 0 and not run.marked("E"), (run, log)
    assert result(run) == "-77", (run, log)
    assert [n[:4] for n in run.marked("N")] == ["200 ", "200 "], run
    # The listing names the stored part of the file.
    assert run.marked("L") == ["0"], run
    assert b"big.bin" in (tmp_path / "names.txt").read_bytes()
    if quiet:
        assert console(run) == b""
    else:
        assert b"\n\r451 " in console(run), run


# -- local files that are no regular files -------------------------------------------------------

def test_store_of_a_directory_gives_minus_51_before_anything_is_sent(tmp_path):
    (tmp_path / "adir").mkdir()

    def script(s):
        s.until_close()

    with FtpPeer(script) as peer:
        run = run_against(peer, call_text("send", local="adir"), tmp_path)
    assert result(run) == "-51"
    assert peer.commands() == []
    assert console(run) == b""


def lenient_server(data_seconds):
    """A peer that answers PORT and STOR and reads the data connection for at most
    `data_seconds`, whatever the client does or leaves out."""
    def script(s):
        port = None
        while True:
            try:
                line = s.line(timeout=20)
            except AssertionError:
                return
            if line is None:
                return
            if line.startswith(b"PORT "):
                port = line
                s.reply("200 PORT ok")
            elif line.startswith(b"STOR ") and port is not None:
                s.reply("150 Ok to send data")
                d = connect_data_or_none(s, port)
                if d is not None:
                    d.settimeout(data_seconds)
                    try:
                        while d.recv(65536):
                            pass
                    except OSError:
                        pass
            else:
                s.reply("500 Unknown command")
    return script


def test_store_of_a_fifo_nobody_writes_ends_within_total_seconds(tmp_path):
    os.mkfifo(tmp_path / "pipe")
    with FtpPeer(lenient_server(6)) as peer:
        run = run_against(peer, call_text("send", total=3, host=2, local="pipe"), tmp_path,
                          timeout=40)
    assert seconds(run) <= 3 + 2, run
    assert result(run).startswith("-"), run


CPU = ("parse value linein('/proc/self/stat') with . ')' . . . . . . . . . . . ut st .\n"
       "call stream '/proc/self/stat', 'c', 'close'\n")


@pytest.mark.parametrize("content", [b"", b"200 PORT ok\r\n150 Opening\r\n"],
                         ids=["empty", "replies"])
@pytest.mark.parametrize("kind", ["get", "send", "LIST"])
def test_control_socket_number_of_a_regular_file(tmp_path, kind, content):
    """A regular file's descriptor given as the control socket: the call ends
    within total seconds without spinning on it."""
    (tmp_path / "local.bin").write_bytes(OLD)
    path = tmp_path / "control.txt"
    path.write_bytes(content)
    fd = os.open(path, os.O_RDWR)
    try:
        call = transfer(kind, total=2, host=1).replace("(s,", "(%d," % fd, 1)
        body = "\n".join([CPU, "u0 = ut + st", framed(call), CPU,
                          say("ut + st - u0", "U")])
        run = run_rexx(body, cwd=str(tmp_path), pass_fds=(fd,), timeout=30)
    finally:
        os.close(fd)
    assert run.rc == 0, run
    assert seconds(run) <= 2 + 2, run
    assert result(run).startswith("-"), run
    cpu = int(run.marked("U")[0]) / os.sysconf("SC_CLK_TCK")
    assert cpu <= 0.25 * seconds(run) + 0.3, "the call used %.2f s of processor time: %r" % (cpu, run)


# -- byte counts past 2 and 4 GiB ------------------------------------------------------------------

GIB = 1 << 30


def test_quiet_raw_receive_counts_past_2_gib(tmp_path):
    with ScriptedPeer([("send_zeros", 3 * GIB), ("close",)], timeout=120) as peer:
        run = run_rexx("\n".join([
            "s = RxIpConnect('127.0.0.1', %d)" % peer.port,
            framed("RxIpGetFileWait(s, 300, 60, '/dev/null', 'quiet')"),
        ]), cwd=str(tmp_path), timeout=300)
        peer.wait()
    assert run.rc == 0, run
    assert result(run) == "3221225472"


def test_talkative_raw_receive_counts_past_4_gib(tmp_path):
    size = 4 * GIB + 1000
    with ScriptedPeer([("send_zeros", size), ("close",)], timeout=200) as peer:
        run = run_rexx("\n".join([
            "s = RxIpConnect('127.0.0.1', %d)" % peer.port,
            framed("RxIpGetFileWait(s, 400, 60, '/dev/null')"),
        ]), cwd=str(tmp_path), timeout=450)
        peer.wait()
    assert run.rc == 0, run.output[-2000:]
    assert result(run) == "0"
    shown = console(run)
    summary = b"Bytes transferred: 4294968296 (done)\n\r"
    assert shown.endswith(summary), shown[-300:]
    progress = [int(x) for x in shown[:-len(summary)].replace(b"Bytes transferred: ", b"")
                .split(b"\r") if x]
    assert progress, shown[-300:]
    # Growing all the way (a count that wrapped at 2 or 4 GiB would fall back),
    # up to the last few blocks before the end.
    assert all(a < b for a, b in zip(progress, progress[1:])), "progress went back"
    assert size - (8 << 20) <= progress[-1] <= size

