"""IPv6 on loopback (::1): connects by literal and by name, the local address form of
RxIpGetHostName, and FTP transfers over an IPv6 control connection, active (EPRT) and
passive (EPSV), against a scripted peer and real servers listening on ::1 only."""

import ipaddress

import pytest

from harness.dns_responder import DnsResponder
from harness.ftp_peer import (FtpPeer, call_text, parse_eprt, recv_all, run_against,
                              serve_passive)
from harness.ftp_servers_more import variant_params, variant_server
from harness.ftp_session import (ACTIVE_REPLY, PASSIVE_REPLY, check_transfer_set,
                                 prepare_transfer_set, run_session, transfer_set_steps)
from harness.peer import ScriptedPeer, closed_port
from harness.rexx import console, result, run_rexx, say

DATA = bytes(range(256)) * 40
LOOPBACK6 = "0000:0000:0000:0000:0000:0000:0000:0001"


def local_name(port):
    """What RxIpGetHostName gives for a socket whose local end is ::1, port."""
    return "%s-%04d" % (LOOPBACK6, port)


# -- connects and lines ----------------------------------------------------------------------

@pytest.mark.parametrize("host", ["::1", "[::1]"])
@pytest.mark.parametrize("call", ["RxIpConnect('%s', %d)", "RxIpConnectWait('%s', %d, 5)"])
def test_connect_and_exchange_lines(call, host):
    with ScriptedPeer([("send", b"hello over six\r\n"), ("recv_line",)], host="::1",
                      timeout=10) as peer:
        run = run_rexx("\n".join([
            "s = " + call % (host, peer.port),
            say("datatype(s, 'W') & s > 0", "OK"),
            say("RxIpGetStrWait(s, 5)"),
            say("RxIpPutStr(s, 'bye')"),
            say("RxIpGetHostName(s)", "H"),
            "call RxIpClose s",
        ]), loopback_dns=True)
        assert peer.wait(10) == b"bye\r\n"
        client_port = peer.conn.getpeername()[1]
    assert run.rc == 0, run
    assert run.marked("OK") == ["1"], run
    assert run.marked() == ["hello over six", "0"], run
    assert run.marked("H") == [local_name(client_port)], run


@pytest.mark.parametrize("host", ["::1", "[::1]", "[::1", "::1]", ":::1"])
def test_connect_failures(host):
    """Nothing listens on the port (or the text is no address): 0 and -60, at once."""
    port = closed_port("::1")
    run = run_rexx("\n".join([
        say("RxIpConnect('%s', %d)" % (host, port)),
        say("RxIpConnectWait('%s', %d, 20)" % (host, port)),
    ]), loopback_dns=True, timeout=30)
    assert run.rc == 0, run
    assert run.marked() == ["0", "-60"], run


NAMES = {"v6only.talvexon.test": {"AAAA": ["::1"]},
         "dual.talvexon.test": {"A": ["127.0.0.1"], "AAAA": ["::1"]}}


def peers_on_one_port(six_actions, four_actions, tries=20):
    """A peer on ::1 and one on 127.0.0.1 at the same port. The port the system gives on ::1
    may be in use on 127.0.0.1 (another test's connection): then another is tried."""
    for _ in range(tries):
        six = ScriptedPeer(six_actions, host="::1", timeout=10)
        try:
            return six, ScriptedPeer(four_actions, port=six.port, timeout=10)
        except OSError:
            six.close()
    pytest.fail("no port free on both ::1 and 127.0.0.1 in %d tries" % tries)


@pytest.mark.parametrize("name, family", [("v6only.talvexon.test", "6"),
                                          ("dual.talvexon.test", "4")])
@pytest.mark.parametrize("call", ["RxIpConnect('%s', %d)", "RxIpConnectWait('%s', %d, 5)"])
def test_connect_by_name(call, name, family):
    """A name with an IPv4 address connects over IPv4 even when it has an IPv6 one too;
    a name with only an IPv6 address connects over IPv6.  A peer listens on each of
    127.0.0.1 and ::1 at the same port; the one that answers tells which was reached."""
    six, four = peers_on_one_port([("send", b"six\r\n"), ("recv_line",)], [("send", b"four\r\n"), ("recv_line",)])
    with six, four, DnsResponder(NAMES) as dns:
        run = run_rexx("\n".join([
            "s = " + call % (name, six.port),
            say("RxIpGetStrWait(s, 5)"),
            say("RxIpGetHostName(s)", "H"),
            "call RxIpPutStr s, 'bye'",
            "call RxIpClose s",
        ]), loopback_dns=True)
        answered = six if family == "6" else four
        assert answered.wait(10) == b"bye\r\n", (run, dns.queries)
        client_port = answered.conn.getpeername()[1]
    assert run.rc == 0, run
    if family == "6":
        assert run.marked() == ["six"], (run, dns.queries)
        assert run.marked("H") == [local_name(client_port)], run
    else:
        assert run.marked() == ["four"], (run, dns.queries)
        assert run.marked("H") == ["127.000.000.001-%04d" % client_port], run


def test_listening_socket_stays_ipv4():
    run = run_rexx("\n".join([
        "l = RxIpGetListenSocket()",
        "h = RxIpGetHostName(l)",
        say("h", "H"),
        "parse var h . '-' port",
        say("RxIpConnect('::1', port)", "SIX"),
        "c = RxIpConnect('127.0.0.1', port)",
        say("c > 0", "FOUR"),
    ]))
    assert run.rc == 0, run
    assert run.marked("H")[0].startswith("000.000.000.000-"), run
    assert run.marked("SIX") == ["0"], run
    assert run.marked("FOUR") == ["1"], run


# -- FTP over IPv6 against a scripted peer --------------------------------------------------------

COMMAND = {"get": b"RETR file.bin\r\n", "send": b"STOR file.bin\r\n", "dir": b"LIST\r\n"}


@pytest.mark.parametrize("quiet", [False, True], ids=["talkative", "quiet"])
@pytest.mark.parametrize("kind", ["get", "send", "dir"])
def test_active_transfer_sends_eprt(tmp_path, kind, quiet):
    """EPRT |2|::1|port|: a listening socket on the control connection's local address,
    which the peer's data connection from ::1 reaches and the library accepts."""
    local = tmp_path / "local.bin"
    local.write_bytes(b"to be stored")
    eprt, got = [], []

    def script(s):
        line = s.expect(b"EPRT ")
        eprt.append(parse_eprt(line))
        s.reply("200 EPRT ok")
        s.expect(COMMAND[kind])
        s.reply("150 Opening data connection")
        with s.connect_data(line) as d:
            if kind == "send":
                got.append(recv_all(d))
            else:
                d.sendall(DATA)
        s.reply("226 Transfer complete")
        s.until_close()

    with FtpPeer(script, host="::1") as peer:
        run = run_against(peer, call_text(kind, quiet=quiet), tmp_path)
    assert eprt[0][0] == "::1"
    assert [c.split()[0] for c in peer.commands()] == ["EPRT", COMMAND[kind].split()[0].decode()]
    if kind == "send":
        assert got == [b"to be stored"]
        assert result(run) == "0"
    else:
        assert local.read_bytes() == DATA
        assert result(run) == (str(len(DATA)) if quiet else "0")
    assert console(run).startswith(b"" if quiet else b"200 EPRT ok\n\r150 Opening")


def test_refused_eprt_sends_no_command(tmp_path):
    def script(s):
        s.expect(b"EPRT ")
        s.reply("522 Network protocol not supported, use (1)")
        s.until_close()

    with FtpPeer(script, host="::1") as peer:
        run = run_against(peer, call_text("get"), tmp_path)
    assert result(run) == "-32"
    assert console(run) == b"522 Network protocol not supported, use (1)\n\r"
    assert len(peer.commands()) == 1


@pytest.mark.parametrize("kind", ["get", "send", "dir"])
def test_passive_transfer_uses_epsv(tmp_path, kind):
    local = tmp_path / "local.bin"
    local.write_bytes(b"to be stored")
    got, where = [], []

    def script(s):
        where.append(serve_passive(s, COMMAND[kind], DATA, got=got if kind == "send" else None))
        s.until_close()

    with FtpPeer(script, host="::1") as peer:
        run = run_against(peer, call_text(kind, options="passive"), tmp_path)
    assert where[0][0] == "::1"
    assert peer.commands() == ["EPSV", COMMAND[kind].decode().strip()]
    assert result(run) == "0"
    assert (got[0] if kind == "send" else local.read_bytes()) == \
        (b"to be stored" if kind == "send" else DATA)
    assert console(run).startswith(b"229 Entering Extended Passive Mode (|||%d|)\n\r"
                                   b"150 Opening" % where[0][1])


# -- real servers on ::1 ------------------------------------------------------------------------------

@pytest.fixture(scope="module", params=variant_params(host="::1"))
def server6(request):
    with variant_server(request) as srv:
        assert ipaddress.ip_address(srv.host).version == 6
        yield srv


# (option words, quiet, passive)
SESSIONS = {
    "active": (None, False, False),
    "active-quiet": ("QUIET", True, False),
    "passive": ("passive", False, True),
    "passive-quiet": ("quiet passive", True, True),
}


@pytest.mark.parametrize("how", list(SESSIONS))
def test_transfers_over_ipv6(server6, tmp_path, how):
    options, quiet, passive = SESSIONS[how]
    prepare_transfer_set(server6, tmp_path)
    run = run_session(server6, transfer_set_steps(options, how), tmp_path)
    check_transfer_set(run, server6, tmp_path, how, quiet, PASSIVE_REPLY if passive
                       else ACTIVE_REPLY)
    if server6.name == "vsftpd" and not quiet and not passive:
        # vsftpd names the command it accepted.
        assert run.console("get-large.bin").startswith(b"200 EPRT"), run.rexx
