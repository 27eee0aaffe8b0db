"""FTP transfers in passive mode, and the option words of the transfer functions.

Passive mode is chosen by the word PASSIVE in a call's last argument or, for the whole
process, by TALVEXON_FTP_MODE=PASSIVE (read at each call; ACTIVE in a call wins).  The
library then sends EPSV, falls back to PASV when that gives no usable port, connects to
the control connection's peer (never to the address a 227 reply names), and judges the
reply to the transfer command at once.

Real servers that refuse PORT and EPRT prove that transfers really went passive; a
scripted peer plays the replies real servers will not give on demand.  Its listeners are
on loopback only, and where a reply names another address a decoy listens there, so a
connection to the wrong place is seen rather than made elsewhere.
"""

import re
import socket
import time

import pytest

from harness.ftp_peer import (FtpPeer, PeerTimeout, call_text, epsv_reply, pasv_reply, recv_all,
                              run_against, serve, serve_passive)
from harness.ftp_servers_more import variant_params, variant_server
from harness.ftp_session import (ACTIVE_REPLY, PASSIVE_REPLY, check_transfer_set, framed_call,
                                 prepare_transfer_set, run_session, split_talkative,
                                 transfer_set_steps)
from harness.peer import closed_port, unanswering_endpoint
from harness.rexx import console, result, seconds

DATA = bytes(range(256)) * 40
OLD = b"old contents of the local file"
FAILED = {"get": "-76", "send": "-77", "LIST": "-78", "NLST": "-79"}
COMMAND = {"get": b"RETR file.bin\r\n", "send": b"STOR file.bin\r\n", "LIST": b"LIST\r\n",
           "NLST": b"NLST\r\n"}
NOOP_AFTER = "call RxIpPutStr s, 'NOOP'\nsay '<N>'RxIpGetStrWait(s, 8)'</N>'"


def transfer(kind, **kw):
    """The REXX call for kind get, send, LIST or NLST."""
    if kind in ("LIST", "NLST"):
        return call_text("dir", remote=kind, **kw)
    return call_text(kind, **kw)


def summary(kind, count):
    """The bytes that end a talkative call's console after its progress lines."""
    if kind == "send":
        return b"Bytes transferred: %d\n\r226 Transfer complete\n\r" % count
    return b"Bytes transferred: %d (done)\n\r" % count


def assert_talkative(shown, setup, kind, count):
    """`shown` is exactly: the set-up replies, the 150, progress lines, the summary."""
    head = setup + b"150 Opening data connection\n\r"
    assert shown.startswith(head), (shown[:300], head)
    assert re.fullmatch(rb"(Bytes transferred: \d+\r)*" + re.escape(summary(kind, count)),
                        shown[len(head):]), shown


@pytest.fixture
def local(tmp_path):
    p = tmp_path / "local.bin"
    p.write_bytes(OLD)
    return p


# -- real servers that refuse active mode -----------------------------------------------------

@pytest.fixture(scope="module", params=variant_params(passive_only=True))
def passive_server(request):
    with variant_server(request) as srv:
        yield srv


# (option words of every call, TALVEXON_FTP_MODE, quiet)
PASSIVE_SESSIONS = {
    "word": ("passive", None, False),
    "words-quiet": ("QUIET PASSIVE", None, True),
    "variable": (None, "PASSIVE", False),
    "variable-quiet": ("quiet", "Passive", True),
}


@pytest.mark.parametrize("how", list(PASSIVE_SESSIONS))
def test_passive_transfers_against_a_passive_only_server(passive_server, tmp_path, how):
    """Retrieve, store, LIST and NLST through a server that refuses PORT and EPRT, byte
    for byte, each talkative call showing the 229 reply first."""
    options, mode, quiet = PASSIVE_SESSIONS[how]
    prepare_transfer_set(passive_server, tmp_path)
    run = run_session(passive_server, transfer_set_steps(options, how), tmp_path,
                      env_extra={"TALVEXON_FTP_MODE": mode} if mode else None)
    check_transfer_set(run, passive_server, tmp_path, how, quiet, PASSIVE_REPLY)


@pytest.fixture(scope="module", params=variant_params())
def both_modes_server(request):
    with variant_server(request) as srv:
        yield srv


def test_mode_chosen_at_each_call(both_modes_server, tmp_path):
    """A server that allows both modes: the variable is read at every call, and ACTIVE
    in a call wins over it."""
    srv = both_modes_server
    data = bytes(range(256)) * 30
    srv.put("one.bin", data)
    steps = []
    plan = [  # (what the script sets the variable to first, or None; option words; passive)
        (None, None, False),
        ("PASSIVE", None, True),
        (None, "Active", False),
        (None, "quiet active", False),
        ("passive", "append", True),
        ("ACTIVE", None, False),
        ("", "passive", True),
    ]
    for i, (mode, options, _) in enumerate(plan):
        if mode is not None:
            steps.append("call value 'TALVEXON_FTP_MODE', '%s', 'ENVIRONMENT'" % mode)
        last = "" if options is None else ", '%s'" % options
        steps.append(framed_call(str(i), "RxIpFtpGet(s, 60, 20, 'one.bin', 'got-%d'%s)"
                                 % (i, last)))
        if options and "quiet" in options:
            steps.append("r = ftpCatchUp(s)")
    run = run_session(srv, steps, tmp_path)
    for i, (_, options, passive) in enumerate(plan):
        assert (tmp_path / ("got-%d" % i)).read_bytes() == data
        shown = run.console(str(i))
        if options and "quiet" in options:
            assert run.result(str(i)) == str(len(data)) and shown == b""
            continue
        assert run.result(str(i)) == "0"
        split_talkative(shown, PASSIVE_REPLY if passive else ACTIVE_REPLY, False)
        if srv.name == "vsftpd" and not passive:
            assert shown.startswith(b"200 PORT"), shown


# -- the set-up exchange against a scripted peer ---------------------------------------------

@pytest.mark.parametrize("quiet", [False, True], ids=["talkative", "quiet"])
@pytest.mark.parametrize("kind", ["get", "send", "LIST", "NLST"])
def test_epsv_transfer(tmp_path, local, kind, quiet):
    """EPSV, 229, the command, 150, and the data connection to the peer's own
    address; nothing else is sent."""
    got, where = [], []

    def script(s):
        where.append(serve_passive(s, COMMAND[kind], DATA, got=got if kind == "send" else None))
        s.until_close()

    with FtpPeer(script) as peer:
        run = run_against(peer, transfer(kind, options="passive quiet" if quiet else "PASSIVE"),
                          tmp_path)
    came_from, port = where[0]
    assert came_from == "127.0.0.1"
    assert peer.commands() == ["EPSV", COMMAND[kind].decode().strip()]
    if kind == "send":
        assert got == [OLD]
        count = len(OLD)
    else:
        assert local.read_bytes() == DATA
        count = len(DATA)
    if quiet:
        assert result(run) == ("0" if kind == "send" else str(count))
        assert console(run) == b""
    else:
        assert result(run) == "0"
        assert_talkative(console(run), b"%s\n\r" % epsv_reply(port).encode(), kind, count)


def test_retrieve_drains_waiting_replies_before_epsv(tmp_path, local):
    """Replies already waiting (a multi-line one whose end comes late) are read first;
    otherwise one would be taken for the reply to EPSV."""
    def script(s):
        s.send(b"220 peer ready\r\n230-Welcome\r\n230-to the peer\r\n")
        time.sleep(1.0)
        s.send(b"230 Logged in\r\n")
        serve_passive(s, COMMAND["get"], DATA)
        s.until_close()

    with FtpPeer(script, greeting=None) as peer:
        run = run_against(peer, transfer("get", options="passive"), tmp_path)
    assert result(run) == "0"
    assert local.read_bytes() == DATA
    assert console(run).startswith(b"229 ")


# EPSV replies that give no usable port: the library then asks with PASV.  "{port}" is the
# port of the peer's real listener, so a reply that is no 229 cannot lead there either.
UNUSABLE_EPSV = [
    "500 'EPSV': command not understood.",
    "502 EPSV not implemented",
    "200 Fine (|||{port}|)",
    "229 Entering Extended Passive Mode (|||)",
    "229 Entering Extended Passive Mode",
    "229 Entering Extended Passive Mode (|||70000|)",
    "229 Entering Extended Passive Mode (|||0|)",
    "229 Entering Extended Passive Mode (|||12x|)",
]


@pytest.mark.parametrize("refusal", UNUSABLE_EPSV)
def test_unusable_epsv_reply_falls_back_to_pasv(tmp_path, local, refusal):
    shown = []

    def script(s):
        s.expect(b"EPSV\r\n")
        listener = s.passive_listener()
        port = listener.getsockname()[1]
        shown.append(refusal.format(port=port))
        s.reply(shown[0])
        s.expect(b"PASV\r\n")
        shown.append(pasv_reply("127.0.0.1", port))
        s.reply(shown[1])
        s.expect(COMMAND["get"])
        s.reply("150 Opening data connection")
        with s.accept_data(listener) as d:
            d.sendall(DATA)
        s.reply("226 Transfer complete")
        s.until_close()

    with FtpPeer(script) as peer:
        run = run_against(peer, transfer("get", options="passive"), tmp_path)
    assert peer.commands() == ["EPSV", "PASV", "RETR file.bin"]
    assert result(run) == "0"
    assert local.read_bytes() == DATA
    assert_talkative(console(run), b"".join(l.encode() + b"\n\r" for l in shown), "get",
                     len(DATA))


def listener_on_port_holding(s, digits, ports):
    """A passive listener on the first free port of `ports` whose number holds `digits`."""
    for port in ports:
        if digits in str(port):
            try:
                return s.passive_listener(port=port)
            except OSError:
                continue
    raise AssertionError("no free loopback port holding %s" % digits)


@pytest.mark.parametrize("command", ["EPSV", "PASV"])
def test_passive_reply_holding_226_is_used(tmp_path, local, command):
    """A 229 or 227 reply whose port happens to hold the digits 226 is the reply to the
    passive command, not a late "226" of an earlier transfer to be passed over."""
    def script(s):
        s.expect(b"EPSV\r\n")
        if command == "EPSV":
            listener = listener_on_port_holding(s, "226", range(42260, 42270))
            s.reply(epsv_reply(listener.getsockname()[1]))
        else:
            s.reply("500 EPSV not understood")
            s.expect(b"PASV\r\n")
            # p1 = 226: the reply reads "(127,0,0,1,226,p2)".
            listener = listener_on_port_holding(s, "", range(226 * 256 + 7, 226 * 256 + 200))
            s.reply(pasv_reply("127.0.0.1", listener.getsockname()[1]))
        s.expect(COMMAND["get"])
        s.reply("150 Opening data connection")
        with s.accept_data(listener, timeout=8) as d:
            d.sendall(DATA)
        s.reply("226 Transfer complete")
        s.until_close()

    with FtpPeer(script) as peer:
        run = run_against(peer, transfer("get", total=6, options="passive"), tmp_path)
    assert result(run) == "0", console(run)
    assert local.read_bytes() == DATA


@pytest.mark.parametrize("late, used", [
    (["226 Late transfer complete"], "EPSV"),
    (["226 Late transfer complete", "226 Another"], "PASV"),
])
@pytest.mark.parametrize("kind", ["send", "LIST"])
def test_late_226_before_the_passive_reply_is_passed_over_once(tmp_path, local, kind, late,
                                                               used):
    """A late 226 of an earlier transfer that comes before the 229 is passed over, as
    before a PORT reply; a second one is taken for the reply to EPSV, which then gives
    no port, so PASV follows."""
    got = []

    def script(s):
        s.expect(b"EPSV\r\n")
        listener = s.passive_listener()
        port = listener.getsockname()[1]
        if used == "EPSV":
            s.send("".join(l + "\r\n" for l in late + [epsv_reply(port)]))
        else:
            s.send("".join(l + "\r\n" for l in late))
            s.expect(b"PASV\r\n")
            s.reply(pasv_reply("127.0.0.1", port))
        s.expect(COMMAND[kind])
        s.reply("150 Opening data connection")
        with s.accept_data(listener, timeout=8) as d:
            if kind == "send":
                got.append(recv_all(d))
            else:
                d.sendall(DATA)
        s.reply("226 Transfer complete")
        s.until_close()

    with FtpPeer(script) as peer:
        run = run_against(peer, transfer(kind, options="passive"), tmp_path)
    assert result(run) == "0"
    assert (got[0] if kind == "send" else local.read_bytes()) == (OLD if kind == "send" else DATA)
    if used == "EPSV":
        assert console(run).startswith(b"229 ")
    else:
        assert console(run).startswith(b"226 Another\n\r227 ")


@pytest.mark.parametrize("peer_host, named", [("127.0.0.1", "127.0.0.2"),
                                              ("127.0.0.10", "127.0.0.1")])
@pytest.mark.parametrize("kind", ["get", "send", "LIST"])
def test_address_in_227_reply_is_ignored(tmp_path, local, kind, peer_host, named):
    """The 227 names another loopback address, where a decoy listens on the same port;
    the data connection must come to the peer's own listener all the same."""
    got, decoy_got, client = [], [], []

    def script(s):
        client.append(s.conn.getpeername()[0])
        s.expect(b"EPSV\r\n")
        s.reply("500 EPSV not understood")
        s.expect(b"PASV\r\n")
        # A port free on both addresses: the one the stack picks for the peer's own listener
        # may be taken on the other address.
        for _ in range(20):
            listener = s.passive_listener()
            port = listener.getsockname()[1]
            try:
                decoy = s.passive_listener(host=named, port=port)
                break
            except OSError:
                listener.close()
        else:
            raise AssertionError("no port free on both %s and %s" % (s.peer.host, named))
        s.reply(pasv_reply(named, port))
        s.expect(COMMAND[kind])
        s.reply("150 Opening data connection")
        try:
            d = s.accept_data(listener, timeout=5)
        except PeerTimeout:
            d = None
        decoy.setblocking(False)
        try:
            decoy_got.append(decoy.accept()[0].getpeername())
        except BlockingIOError:
            pass
        assert not decoy_got, "the data connection went to %s, the address the 227 named" % named
        assert d is not None, "no data connection came"
        got.append(d.getpeername()[0])
        if kind == "send":
            got.append(recv_all(d))
        else:
            d.sendall(DATA)
        d.close()
        s.reply("226 Transfer complete")
        s.until_close()

    with FtpPeer(script, host=peer_host) as peer:
        run = run_against(peer, transfer(kind, options="passive"), tmp_path)
    assert got[0] == client[0]     # from where the control connection comes
    assert result(run) == "0"
    if kind == "send":
        assert got[1] == OLD
    else:
        assert local.read_bytes() == DATA


# (EPSV reply, PASV reply): neither gives a port.
NO_PASSIVE = [
    ("500 EPSV not understood", "502 PASV not implemented"),
    ("500 EPSV not understood", "227 Entering Passive Mode"),
    ("229 Entering Extended Passive Mode (|||)", "227 Entering Passive Mode (127,0,0,1,0,0)."),
    ("500 EPSV not understood", "227 Entering Passive Mode (127,0,0,1,256,10)."),
    ("502 EPSV not implemented", "425 Cannot enter passive mode"),
]


@pytest.mark.parametrize("replies", NO_PASSIVE, ids=[r[1][:8] for r in NO_PASSIVE])
@pytest.mark.parametrize("kind", ["get", "send", "LIST", "NLST"])
def test_no_usable_passive_reply_gives_minus_33(tmp_path, local, kind, replies):
    """Nothing is sent after PASV, both replies are shown, the local file is as it was."""
    def script(s):
        s.expect(b"EPSV\r\n")
        s.reply(replies[0])
        s.expect(b"PASV\r\n")
        s.reply(replies[1])
        s.until_close()

    with FtpPeer(script) as peer:
        run = run_against(peer, transfer(kind, options="passive"), tmp_path,
                          after="say '<X>'RxIpErrorText(r)'</X>'")
    assert result(run) == "-33"
    assert run.marked("X") == ["Error entering FTP passive mode."]
    assert peer.commands() == ["EPSV", "PASV"]
    assert console(run) == b"%s\n\r%s\n\r" % (replies[0].encode(), replies[1].encode())
    assert local.read_bytes() == OLD


def test_no_usable_passive_reply_quiet_shows_nothing(tmp_path, local):
    def script(s):
        s.expect(b"EPSV\r\n")
        s.reply("500 EPSV not understood")
        s.expect(b"PASV\r\n")
        s.reply("502 PASV not implemented")
        s.until_close()

    with FtpPeer(script) as peer:
        run = run_against(peer, transfer("get", options="quiet passive"), tmp_path)
    assert result(run) == "-33"
    assert console(run) == b""
    assert peer.commands() == ["EPSV", "PASV"]


REFUSALS = {
    "550": b"550 No such file or directory\r\n",
    "425": b"425 Cannot open data connection\r\n",
    "550-multi-line": b"550-Not here\r\n550-and not there\r\n550 Refused\r\n",
    "226-at-once": b"226 Nothing to transfer\r\n",
}


@pytest.mark.parametrize("refusal", list(REFUSALS))
@pytest.mark.parametrize("kind", ["get", "send", "LIST", "NLST"])
def test_refused_command_ends_at_once(tmp_path, local, kind, refusal):
    """Any reply but a 1xx to the transfer command ends the call with the command's
    failure at once (total seconds are 20), the whole reply read and shown; the
    data connection it opened is closed and the local file is as it was."""
    closed = []

    def script(s):
        s.expect(b"EPSV\r\n")
        listener = s.passive_listener()
        s.reply(epsv_reply(listener.getsockname()[1]))
        s.expect(COMMAND[kind])
        d = s.accept_data(listener, timeout=5)
        s.send(REFUSALS[refusal])
        d.settimeout(5)
        try:
            closed.append(d.recv(100) == b"")
        except ConnectionResetError:
            closed.append(True)
        except socket.timeout:
            closed.append(False)
        s.expect(b"NOOP\r\n")
        s.reply("200 NOOP ok")
        s.until_close()

    with FtpPeer(script) as peer:
        run = run_against(peer, transfer(kind, options="passive"), tmp_path, after=NOOP_AFTER)
    assert result(run) == FAILED[kind]
    assert seconds(run) < 2
    assert closed == [True], "the client kept the data connection open after the refusal"
    assert run.marked("N") == ["200 NOOP ok"]
    shown = console(run)
    assert shown.startswith(b"229 ")
    assert shown.split(b"\n\r", 1)[1] == REFUSALS[refusal].replace(b"\r\n", b"\n\r")
    assert local.read_bytes() == OLD


def test_passive_connect_bounded_by_total_seconds(tmp_path, local):
    """The 229 names a port where a connect hangs: the call ends at its total seconds
    and the command is never sent."""
    with unanswering_endpoint() as hanging:
        def script(s):
            s.expect(b"EPSV\r\n")
            s.reply(epsv_reply(hanging))
            s.until_close()

        with FtpPeer(script) as peer:
            run = run_against(peer, transfer("get", total=2, host=1, options="passive"),
                              tmp_path)
    assert result(run) == "-55"
    assert 1.9 <= seconds(run) <= 2 + 3
    assert peer.commands() == ["EPSV"]
    assert local.read_bytes() == OLD


@pytest.mark.parametrize("pasv", ["works", "refused too", "not implemented"])
def test_refused_epsv_port_falls_back_to_pasv_once(tmp_path, local, pasv):
    """Nothing listens where the 229 points: PASV is tried once; when its port cannot
    be reached either (or there is none), -45 at once, with no command sent."""
    closed = closed_port()

    def script(s):
        s.expect(b"EPSV\r\n")
        s.reply(epsv_reply(closed))
        s.expect(b"PASV\r\n")
        if pasv == "works":
            listener = s.passive_listener()
            s.reply(pasv_reply("127.0.0.1", listener.getsockname()[1]))
            s.expect(COMMAND["get"])
            s.reply("150 Opening")
            with s.accept_data(listener) as d:
                d.sendall(DATA)
            s.reply("226 Done")
        elif pasv == "refused too":
            s.reply(pasv_reply("127.0.0.1", closed))
        else:
            s.reply("502 PASV not implemented")
        s.until_close()

    with FtpPeer(script) as peer:
        run = run_against(peer, transfer("get", total=20, options="passive quiet"), tmp_path)
    assert seconds(run) < 2
    if pasv == "works":
        assert result(run) == str(len(DATA))
        assert peer.commands()[:3] == ["EPSV", "PASV", "RETR file.bin"]
        assert local.read_bytes() == DATA
    else:
        assert result(run) == "-45"
        assert peer.commands() == ["EPSV", "PASV"]
        assert local.read_bytes() == OLD


# -- option words -----------------------------------------------------------------------------

# (last argument or None for none, TALVEXON_FTP_MODE or None, passive, quiet)
OPTION_CASES = [
    ("passive", None, True, False),
    ("quiet passive", None, True, True),
    ("PASSIVE QUIET", None, True, True),
    ("  Quiet   Passive  ", None, True, True),
    ("passive active", None, False, False),
    ("active passive", None, True, False),
    ("quiet", None, False, True),
    ("QUIET", None, False, True),
    ("passively quietly", None, False, False),
    ("fast passive verbose", None, True, False),
    ("quiet,passive", None, False, False),
    (None, "PASSIVE", True, False),
    ("quiet", "passive", True, True),
    ("ACTIVE", "Passive", False, False),
    ("active quiet", "PASSIVE", False, True),
    (None, "ACTIVE", False, False),
    (None, "yes", False, False),
    (None, "", False, False),
]


@pytest.mark.parametrize("kind", ["get", "send", "LIST"])
@pytest.mark.parametrize("options, mode, passive, quiet", OPTION_CASES,
                         ids=["%r-%r" % c[:2] for c in OPTION_CASES])
def test_option_words(tmp_path, local, kind, options, mode, passive, quiet):
    """Blank-separated words in any case; only whole words count; the last of PASSIVE
    and ACTIVE wins; ACTIVE in the call wins over the variable; other words are
    ignored."""
    got = []

    def script(s):
        if passive:
            serve_passive(s, COMMAND[kind], DATA, got=got if kind == "send" else None)
        else:
            serve(s, COMMAND[kind], DATA, got=got if kind == "send" else None)
        s.until_close()

    call = transfer(kind, options=options)
    with FtpPeer(script) as peer:
        run = run_against(peer, call, tmp_path,
                          env_extra={"TALVEXON_FTP_MODE": mode} if mode is not None else None)
    assert peer.commands()[0].startswith("EPSV" if passive else "PORT ")
    count = len(OLD) if kind == "send" else len(DATA)
    assert (got[0] if kind == "send" else local.read_bytes()) == (OLD if kind == "send" else DATA)
    if quiet:
        assert result(run) == ("0" if kind == "send" else str(count))
        assert console(run) == b""
    else:
        assert result(run) == "0"
        assert console(run).startswith(b"229 " if passive else b"200 PORT ok\n\r")
        assert console(run).endswith(summary(kind, count))


def test_variable_is_read_at_each_call(tmp_path):
    """The script changes TALVEXON_FTP_MODE between calls on one control connection."""
    def script(s):
        serve(s, b"RETR a\r\n", b"first")
        serve_passive(s, b"RETR b\r\n", b"second")
        serve(s, b"RETR c\r\n", b"third")
        s.until_close()

    after = "\n".join([
        "call value 'TALVEXON_FTP_MODE', 'passive', 'ENVIRONMENT'",
        "r2 = RxIpFtpGet(s, 20, 10, 'b', 'b.bin', 'quiet')",
        "call RxIpGetStrWait s, 5",
        "call value 'TALVEXON_FTP_MODE', 'none', 'ENVIRONMENT'",
        "r3 = RxIpFtpGet(s, 20, 10, 'c', 'c.bin', 'quiet')",
        "say '<R2>'r2'</R2><R3>'r3'</R3>'",
    ])
    with FtpPeer(script) as peer:
        run = run_against(peer, call_text("get", remote="a", local="a.bin"), tmp_path,
                          after=after)
    assert [c.split()[0] for c in peer.commands()] == ["PORT", "RETR", "EPSV", "RETR", "PORT",
                                                       "RETR"]
    assert (result(run), run.marked("R2"), run.marked("R3")) == ("0", ["6"], ["5"])
    assert [(tmp_path / n).read_bytes() for n in ("a.bin", "b.bin", "c.bin")] == \
        [b"first", b"second", b"third"]
