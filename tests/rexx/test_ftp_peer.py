"""FTP transfers through regina against a scripted FTP peer on loopback.

The peer plays the server's side of the control connection line by line, for
what a real server will not do on demand: odd PORT replies, replies waiting
before PORT, refusals, silences, a data connection from the wrong address.
"""

import re
import socket
import time

import pytest

from harness.ftp_peer import (FtpPeer, call_text, connect_data_or_none, parse_port, recv_all, run_against,
                              serve)
from harness.rexx import console, result, seconds

DATA = bytes(range(256)) * 20 + b"tail\r\n"


@pytest.fixture
def local(tmp_path):
    p = tmp_path / "local.bin"
    p.write_bytes(b"old contents of the local file")
    return p


# -- PORT reply judging -------------------------------------------------------------

@pytest.mark.parametrize("replies, accepted, shown", [
    (["226 Transfer complete", "200 PORT ok"], True, b"200 PORT ok\n\r"),
    (["226 Transfer complete", "226 Still complete"], False, b"226 Still complete\n\r"),
    (["299 Fine, 200 would say the same"], True, b"299 Fine, 200 would say the same\n\r"),
    (["425 Cannot open data connection"], False, b"425 Cannot open data connection\n\r"),
])
def test_port_reply_judged(tmp_path, local, replies, accepted, shown):
    def script(s):
        port = s.expect(b"PORT ")
        s.send("".join(r + "\r\n" for r in replies))
        if accepted:
            s.expect(b"RETR file.bin\r\n")
            s.reply("150 Opening")
            with s.connect_data(port) as d:
                d.sendall(DATA)
            s.reply("226 Done")
        s.until_close()

    with FtpPeer(script) as peer:
        run = run_against(peer, call_text("get"), tmp_path)
    assert console(run).startswith(shown)
    if accepted:
        assert result(run) == "0"
        assert local.read_bytes() == DATA
    else:
        assert result(run) == "-32"
        assert console(run) == shown
        assert peer.commands()[1:] == []
        assert local.read_bytes() == b"old contents of the local file"


# -- replies already waiting before PORT ------------------------------------------------

@pytest.mark.parametrize("kind", ["get", "send", "dir"])
def test_waiting_multiline_reply_drained_before_retrieve_only(tmp_path, local, kind):
    """A multi-line reply waits when the call starts; its last line comes a second
    later.  Only the retrieve drains it (and waits for that last line)."""
    got = []

    def script(s):
        # One segment with the greeting, so the rest waits once the greeting is read.
        s.send(b"220 peer ready\r\n230-Welcome\r\n230-to the peer\r\n")
        if kind == "get":
            time.sleep(1.0)
            s.send(b"230 Logged in\r\n")
            serve(s, b"RETR file.bin\r\n", DATA)
        s.until_close()

    with FtpPeer(script, greeting=None) as peer:
        run = run_against(peer, call_text(kind), tmp_path)
    if kind == "get":
        assert result(run) == "0"
        assert console(run).startswith(b"200 PORT ok\n\r150 Opening data connection\n\r")
        assert local.read_bytes() == DATA
    else:
        # No drain: the first waiting line is taken for the PORT reply.
        assert result(run) == "-32"
        assert console(run) == b"230-Welcome\n\r"
        assert len(peer.commands()) == 1 and peer.commands()[0].startswith("PORT ")
    assert local.exists()


@pytest.mark.parametrize("kind", ["get", "send", "dir"])
def test_refused_port_sends_no_command(tmp_path, local, kind):
    original = local.read_bytes()

    def script(s):
        s.expect(b"PORT ")
        s.reply("500 Illegal PORT command")
        s.until_close()

    with FtpPeer(script) as peer:
        run = run_against(peer, call_text(kind), tmp_path)
    assert result(run) == "-32"
    assert console(run) == b"500 Illegal PORT command\n\r"
    assert len(peer.commands()) == 1
    assert local.exists()
    assert local.read_bytes() == original


# How the server refuses a transfer in active mode: the replies it sends after the command
# (None: it closes the control connection instead), with `delay` seconds before the last.
REFUSALS = {
    "550 at once": (["550 Not for you"], 0),
    "553 at once": (["553 Not allowed"], 0),
    "450 at once": (["450 Not available now"], 0),
    "150 then 425": (["150 Opening", "425 Cannot open data connection"], 1.0),
    "150 then 451-multi-line": (["150 Opening", "451-Local error\r\n451 Aborted"], 1.0),
    "150 then closed": (["150 Opening", None], 1.0),
}


@pytest.mark.parametrize("refusal", list(REFUSALS))
@pytest.mark.parametrize("kind, command, failed", [
    ("get", b"RETR file.bin\r\n", "-76"), ("send", b"STOR file.bin\r\n", "-77"),
    ("dir", b"LIST\r\n", "-78")])
def test_refused_command_ends_the_call_at_once(tmp_path, local, kind, command, failed, refusal):
    """A refusal of the transfer command, before or after its 150, or a control
    connection closed instead, ends an active-mode call at once (not at its total
    seconds): the reply shown, the listening socket closed, the local file untouched."""
    original = local.read_bytes()
    replies, delay = REFUSALS[refusal]
    port_line = []

    def script(s):
        port_line.append(s.expect(b"PORT "))
        s.reply("200 PORT ok")
        s.expect(command)
        for i, reply in enumerate(replies):
            if i == len(replies) - 1:
                time.sleep(delay)
            if reply is None:
                s.conn.close()
                return
            s.reply(reply)
        s.until_close()

    with FtpPeer(script) as peer:
        run = run_against(peer, call_text(kind, total=30, host=20), tmp_path)
    assert result(run) == failed
    assert seconds(run) <= delay + 1.5
    shown = b"".join(r.encode() + b"\n\r" for r in replies if r is not None)
    expected = b"200 PORT ok\n\r" + shown.replace(b"\r\n", b"\n\r")
    if replies[-1] is None:
        expected += b"\n\r"       # a reply that could not be read shows as an empty line
    assert console(run) == expected
    address, port = parse_port(port_line[0])
    with pytest.raises(ConnectionRefusedError):
        socket.create_connection((address, port), timeout=2).close()
    assert local.read_bytes() == original


# Answers to the transfer command that neither start it (1xx) nor refuse it (4xx, 5xx), and
# whether the peer then opens an empty data connection anyway.
NOT_STARTED = {"314": ("314 Not now", False), "314 then empty data": ("314 Not now", True),
               "226": ("226 Nothing to do", False), "250 then empty data": ("250 Done", True)}


@pytest.mark.parametrize("answer", list(NOT_STARTED))
@pytest.mark.parametrize("kind, command, failed", [
    ("get", b"RETR file.bin\r\n", "-76"), ("send", b"STOR file.bin\r\n", "-77"),
    ("LIST", b"LIST\r\n", "-78"), ("NLST", b"NLST\r\n", "-79")])
def test_active_command_answered_without_1xx_ends_the_call(tmp_path, local, kind, command, failed, answer):
    """In active mode, an answer to RETR, STOR, LIST or NLST other than 1xx is the command's
    answer: the call ends at once with the command's failure, the reply shown, the local file
    untouched, and the script's NOOP gets its own reply."""
    original = local.read_bytes()
    reply, empty_data = NOT_STARTED[answer]

    def script(s):
        port = s.expect(b"PORT ")
        s.reply("200 PORT ok")
        s.expect(command)
        s.reply(reply)
        if empty_data:
            d = connect_data_or_none(s, port, timeout=2)
            if d is not None:
                d.close()
        s.expect(b"NOOP\r\n")
        s.reply("200 NOOP ok")
        s.until_close()

    call = (call_text("dir", total=30, host=20, remote=kind) if kind in ("LIST", "NLST")
            else call_text(kind, total=30, host=20))
    after = "call RxIpPutStr s, 'NOOP'\nsay '<N>'RxIpGetStrWait(s, 8)'</N>'"
    with FtpPeer(script) as peer:
        run = run_against(peer, call, tmp_path, after=after)
    assert result(run) == failed, run
    assert seconds(run) < 1.5
    assert console(run) == b"200 PORT ok\n\r" + reply.encode() + b"\n\r"
    assert run.marked("N") == ["200 NOOP ok"], run
    assert local.read_bytes() == original


# -- silences in mid-transfer -----------------------------------------------------------

@pytest.mark.parametrize("kind, command", [("get", b"RETR file.bin\r\n"), ("dir", b"LIST\r\n")])
def test_silent_data_connection_gives_host_timeout(tmp_path, local, kind, command):
    def script(s):
        port = s.expect(b"PORT ")
        s.reply("200 PORT ok")
        s.expect(command)
        s.reply("150 Opening")
        with s.connect_data(port) as d:
            d.sendall(DATA[:3000])
            time.sleep(4)
        s.until_close()

    with FtpPeer(script) as peer:
        run = run_against(peer, call_text(kind, total=30, host=1), tmp_path)
    assert result(run) == "-54"
    assert seconds(run) <= 1 + 3
    assert b"(done)" not in console(run)
    assert console(run).startswith(b"200 PORT ok\n\r150 Opening\n\r")
    assert local.read_bytes() == DATA[:3000]


def test_store_to_a_peer_that_stops_reading_gives_host_timeout(tmp_path):
    big = tmp_path / "big.bin"
    content = bytes(range(251)) * (16 * 1024 * 1024 // 251)
    big.write_bytes(content)

    def script(s):
        port = s.expect(b"PORT ")
        s.reply("200 PORT ok")
        s.expect(b"STOR big.bin\r\n")
        s.reply("150 Go ahead")
        with s.connect_data(port, rcvbuf=4096) as d:
            time.sleep(5)
        s.until_close()

    with FtpPeer(script) as peer:
        run = run_against(peer, call_text("send", total=30, host=1, remote="big.bin",
                                          local="big.bin"), tmp_path)
    assert result(run) == "-54"
    assert seconds(run) <= 1 + 3
    assert big.read_bytes() == content


# -- the reply that ends a transfer -------------------------------------------------------

def test_quiet_retrieve_leaves_final_reply_waiting(tmp_path, local):
    def script(s):
        # The final reply goes out before the data connection closes, so it is
        # surely there when the call returns.
        serve(s, b"RETR file.bin\r\n", DATA, final=None,
              before_close=lambda s: s.reply("226 Transfer complete"))
        s.until_close()

    with FtpPeer(script) as peer:
        run = run_against(peer, call_text("get", quiet=True), tmp_path,
                          after="say '<N>'RxIpGetStr(s)'</N>'")
    assert result(run) == str(len(DATA))
    assert console(run) == b""
    assert run.marked("N") == ["226 Transfer complete"]


def test_next_retrieve_drains_the_waiting_final_reply(tmp_path, local):
    """The first (quiet) retrieve leaves "250 First done" waiting; had the second
    not drained it, it would have been taken for the PORT reply (no 200: -32)."""
    def script(s):
        serve(s, b"RETR one\r\n", b"first file", final=None,
              before_close=lambda s: s.reply("250 First done"))
        serve(s, b"RETR two\r\n", DATA)
        s.until_close()

    with FtpPeer(script) as peer:
        run = run_against(
            peer, call_text("get", remote="one", local="one.bin", quiet=True), tmp_path,
            after="say '<C2>'\nr2 = %s\nsay '</C2><R2>'r2'</R2>'"
                  % call_text("get", remote="two", local="two.bin"))
    assert result(run) == "10"
    assert run.marked("R2") == ["0"]
    second = run.output.split(b"<C2>\n", 1)[1].split(b"</C2>", 1)[0]
    assert second.startswith(b"200 PORT ok\n\r150 Opening data connection\n\r")
    assert b"250" not in second
    assert (tmp_path / "two.bin").read_bytes() == DATA


@pytest.mark.parametrize("quiet", [False, True])
def test_listing_reads_its_final_reply_unless_quiet(tmp_path, local, quiet):
    """A complete talkative listing reads the reply that ends it, however late it
    comes; a quiet one leaves it waiting."""
    listing = b"file-a\r\nfile-b\r\n"

    def script(s):
        serve(s, b"NLST\r\n", listing, final=None)
        time.sleep(1.5)
        s.reply("226 Listing sent")
        s.expect(b"NOOP\r\n")
        s.reply("200 NOOP ok")
        s.until_close()

    after = "call RxIpPutStr s, 'NOOP'\nsay '<N>'RxIpGetStr(s)'</N>'"
    with FtpPeer(script) as peer:
        run = run_against(peer, call_text("dir", remote="NLST", quiet=quiet), tmp_path,
                          after=after)
    assert local.read_bytes() == listing
    if quiet:
        assert result(run) == str(len(listing))
        assert console(run) == b""
        assert run.marked("N") == ["226 Listing sent"]
    else:
        assert result(run) == "0"
        assert seconds(run) >= 1.4
        assert console(run) == (b"200 PORT ok\n\r150 Opening data connection\n\r"
                                b"Bytes transferred: %d (done)\n\r" % len(listing))
        assert run.marked("N") == ["200 NOOP ok"]


# -- the data connection must come from the server ------------------------------------------

@pytest.mark.parametrize("kind", ["get", "send"])
def test_data_connection_from_another_address_is_refused(tmp_path, local, kind):
    payload = local.read_bytes()
    stored, intruder = [], []

    def script(s):
        port = s.expect(b"PORT ")
        s.reply("200 PORT ok")
        s.expect(b"RETR file.bin\r\n" if kind == "get" else b"STOR file.bin\r\n")
        s.reply("150 Opening")
        # First a connection from 127.0.0.2, which is not the server's address.
        with s.connect_data(port, source="127.0.0.2") as bad:
            try:
                if kind == "get":
                    bad.sendall(b"INTRUDER" * 100)
                intruder.append(recv_all(bad, timeout=3))
            except (ConnectionResetError, BrokenPipeError):
                intruder.append(b"")
        with s.connect_data(port, source="127.0.0.1") as d:
            if kind == "get":
                d.sendall(DATA)
            else:
                stored.append(recv_all(d))
        s.reply("226 Done")
        s.until_close()

    with FtpPeer(script) as peer:
        run = run_against(peer, call_text(kind), tmp_path)
    assert intruder == [b""]          # closed at once, nothing sent to it
    assert result(run) == "0"
    if kind == "get":
        assert local.read_bytes() == DATA
    else:
        assert stored == [payload]


# -- the PORT line ------------------------------------------------------------------------------

@pytest.mark.parametrize("host", ["127.0.0.1", "127.0.0.10"])
def test_port_line_names_the_control_connection_end_and_listening_port(tmp_path, local, host):
    """The PORT line carries the local end of the control connection, zero-padded,
    and the listening port, unpadded; the data connection comes from the server's
    own address (127.0.0.10 in the second case) and is accepted."""
    lines, client = [], []

    def script(s):
        client.append(s.conn.getpeername()[0])
        lines.append(serve(s, b"RETR file.bin\r\n", DATA))
        s.until_close()

    with FtpPeer(script, host=host) as peer:
        run = run_against(peer, call_text("get"), tmp_path,
                          after="say '<H>'RxIpGetHostName(s)'</H>'")
    assert result(run) == "0"
    line = lines[0]
    padded = ",".join("%03d" % int(x) for x in client[0].split(".")).encode()
    assert line.startswith(b"PORT " + padded + b",")
    assert re.fullmatch(rb"PORT \d{3},\d{3},\d{3},\d{3},(0|[1-9]\d*),(0|[1-9]\d*)\r\n", line)
    # The same local end as RxIpGetHostName shows: 127.000.000.001-nnnn.
    assert run.marked("H")[0].startswith(padded.decode().replace(",", ".") + "-")
    # parse_port decoded the port that the data connection went to, and it was accepted.
    assert local.read_bytes() == DATA


# -- host file names and listing types ------------------------------------------------------------

NAME_CASES = [
    # (REXX expression for the host file name, the name sent, or None when refused)
    ("'a' || '0d0a'x || 'DELE x'", None),
    ("'a' || '0a'x || 'DELE x'", None),
    ("'a' || '0d'x || 'b'", None),
    ("copies('n', 248)", None),
    ("copies('n', 247)", b"n" * 247),
    ("'50%done %s %d.txt'", b"50%done %s %d.txt"),
]


@pytest.mark.parametrize("kind", ["get", "send"])
@pytest.mark.parametrize("name, sent", NAME_CASES)
def test_host_file_name_checked_before_anything_is_sent(tmp_path, local, kind, name, sent):
    command = b"RETR " if kind == "get" else b"STOR "
    payload = local.read_bytes()
    got = []

    def script(s):
        if sent is not None:
            serve(s, command + sent + b"\r\n", DATA, got=None if kind == "get" else got)
        s.until_close()

    with FtpPeer(script) as peer:
        run = run_against(peer, call_text(kind, rexx_remote=name), tmp_path)
    if sent is not None:
        assert result(run) == "0"
        assert peer.lines[1] == command + sent + b"\r\n"
        assert (local.read_bytes() if kind == "get" else got[0]) == \
            (DATA if kind == "get" else payload)
    else:
        assert result(run) == ("-76" if kind == "get" else "-77")
        assert peer.commands() == []
        assert console(run) == b""
    if kind == "send":
        assert local.read_bytes() == payload


@pytest.mark.parametrize("given, sent", [
    ("nlst", b"NLST"), ("NLST", b"NLST"), ("nLsT", b"NLST"), ("List", b"LIST"),
    ("names", b"LIST"), ("", b"LIST"), ("nlst ", b"LIST"), ("NLSTNLSTNLST", b"LIST"),
])
def test_listing_type_selects_the_command(tmp_path, local, given, sent):
    def script(s):
        serve(s, sent + b"\r\n", b"entry\r\n")
        s.until_close()

    with FtpPeer(script) as peer:
        run = run_against(peer, call_text("dir", remote=given), tmp_path)
    assert result(run) == "0"
    assert peer.lines[1] == sent + b"\r\n"
    assert local.read_bytes() == b"entry\r\n"


@pytest.mark.parametrize("delay", [1.0, 7.0])
def test_retrieve_waits_for_the_final_reply_within_total_seconds(tmp_path, local, delay):
    """A talkative retrieve reads the closing reply that comes within total seconds,
    however late, and returns as soon as it is there."""
    def script(s):
        serve(s, b"RETR file.bin\r\n", DATA, final=None)
        time.sleep(delay)
        s.reply("226 Late but complete")
        s.expect(b"NOOP\r\n")
        s.reply("200 NOOP ok")
        s.until_close()

    after = "call RxIpPutStr s, 'NOOP'\nsay '<N>'RxIpGetStr(s)'</N>'"
    with FtpPeer(script) as peer:
        run = run_against(peer, call_text("get", total=30), tmp_path, after=after)
    assert result(run) == "0"
    assert local.read_bytes() == DATA
    assert b"226" not in console(run)
    assert delay - 0.1 <= seconds(run) <= delay + 3
    assert run.marked("N") == ["200 NOOP ok"]


def test_store_without_final_reply_ends_at_total_seconds(tmp_path, local):
    payload = local.read_bytes()
    got = []

    def script(s):
        serve(s, b"STOR file.bin\r\n", got=got, final=None)
        s.until_close()

    with FtpPeer(script) as peer:
        run = run_against(peer, call_text("send", total=2, host=1), tmp_path)
    assert result(run) == "-55"
    assert 1.9 <= seconds(run) <= 2 + 3
    assert got == [payload]
    assert local.read_bytes() == payload


@pytest.mark.parametrize("phase", ["accept", "copy"])
def test_stopped_retrieve_releases_its_sockets_and_file(tmp_path, local, phase):
    """After "-55" the listening socket (stopped in the accept) or the data
    connection (stopped in the copy) is closed, and nothing more reaches the
    local file or the console, while the peer goes on sending."""
    checks = []

    def script(s):
        port = s.expect(b"PORT ")
        s.reply("200 PORT ok")
        s.expect(b"RETR file.bin\r\n")
        if phase == "accept":
            s.reply("150 Opening")    # and the data connection never comes
            s.expect(b"NOOP\r\n")
            probe = socket.socket()
            try:
                probe.settimeout(3)
                probe.connect(parse_port(port))
                checks.append("listening socket still open")
            except ConnectionRefusedError:
                checks.append("closed")
            finally:
                probe.close()
        else:
            s.reply("150 Opening")
            d = s.connect_data(port)
            while True:           # keep sending until the script speaks again
                try:
                    d.sendall(b"k" * 100)
                except (BrokenPipeError, ConnectionResetError):
                    pass
                try:
                    s.line(timeout=0.1)
                    break
                except AssertionError:
                    continue
            d.settimeout(3)
            try:
                checks.append("closed" if d.recv(100) == b"" else "data connection still open")
            except ConnectionResetError:
                checks.append("closed")
            except socket.timeout:
                checks.append("data connection still open")
            for _ in range(10):   # and it goes on sending for a second
                try:
                    d.sendall(b"k" * 100)
                except (BrokenPipeError, ConnectionResetError):
                    break
                time.sleep(0.1)
        s.reply("200 NOOP ok")
        s.until_close()

    after = "\n".join([
        "say '<S1>'stream('local.bin', 'c', 'query size')'</S1>'",
        "call RxIpPutStr s, 'NOOP'",
        "say '<N>'RxIpGetStr(s)'</N>'",
        "address system 'sleep 1.2'",
        "say '<S2>'stream('local.bin', 'c', 'query size')'</S2>'",
    ])
    with FtpPeer(script) as peer:
        run = run_against(peer, call_text("get", total=2, host=10), tmp_path, after=after)
    assert result(run) == "-55"
    assert checks == ["closed"]
    assert run.marked("N") == ["200 NOOP ok"]
    s1, s2 = int(run.marked("S1")[0] or 0), int(run.marked("S2")[0] or 0)
    assert s1 == s2 == local.stat().st_size
    # Stopped before the data connection came, the old file stays as it was.
    assert (s1 == len(b"old contents of the local file")) == (phase == "accept")
    assert b"Bytes transferred" not in run.output.split(b"</C>", 1)[1]
