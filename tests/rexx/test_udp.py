"""UDP: RxIpUdpOpen, RxIpSendTo, RxIpReceiveFrom, RxIpPeerName and RxIpWait on datagram
sockets, against Python peers and between two scripts, on 127.0.0.1 and ::1."""

import socket

import pytest

from harness.peer import ScriptedPeer
from harness.rexx import assert_incorrect_call, run_rexx, run_wrong_count, say, start_rexx, timed, times

MARGIN = 3.0
DATA = b"ab\x00cd\x00\xff\r\n"  # NULs, a high byte and a line end: carried as they are


def rexx_bytes(data):
    return "x2c('%s')" % data.hex()


def port_of(run_text):
    return int(run_text.rsplit("-", 1)[1])


def python_udp(host):
    peer = socket.socket(socket.AF_INET6 if ":" in host else socket.AF_INET, socket.SOCK_DGRAM)
    peer.bind((host, 0))
    peer.settimeout(20)
    return peer


@pytest.mark.parametrize("open_args, host", [
    ("0, '127.0.0.1'", "127.0.0.1"),
    ("0, '::1'", "::1"),
    ("", "127.0.0.1"),   # every address: IPv4 peers too
    ("", "::1"),
])
def test_a_datagram_each_way_with_a_python_peer(open_args, host):
    peer = python_udp(host)
    peer_port = peer.getsockname()[1]
    with peer:
        process = start_rexx("\n".join([
            "u = RxIpUdpOpen(%s)" % open_args,
            say("RxIpSendTo(u, '%s', %d, %s)" % (host, peer.getsockname()[1], rexx_bytes(DATA))),
            say("RxIpGetHostName(u)", "H"),
            say("RxIpReceiveFrom(u, 'got', 20)"),
            say("c2x(got)"),
            say("RxIpPeerName(u)"),
            say("RxIpClose(u)"),
        ]))
        with process:
            process.expect("</H>")
            data, sender = peer.recvfrom(70000)
            peer.sendto(DATA[::-1], sender)
            run = process.finish()
    assert run.rc == 0, run
    assert data == DATA
    sent, received, hex_data, sender_text, closed = run.marked()
    assert (sent, received, hex_data, closed) == (str(len(DATA)), str(len(DATA)), DATA[::-1].hex().upper(), "0")
    # The last sender as RxIpPeerName shows addresses: the Python peer's address and port.
    assert port_of(sender_text) == peer_port
    assert sender_text.startswith("127.000.000.001-" if host == "127.0.0.1" else "0000:0000:0000:0000:0000:0000:0000:0001-")


@pytest.mark.parametrize("host", ["127.0.0.1", "::1"])
def test_between_two_scripts(host):
    receiver = start_rexx("\n".join([
        "u = RxIpUdpOpen(0, '%s')" % host,
        say("RxIpGetHostName(u)", "H"),
        say("RxIpReceiveFrom(u, 'got.1', 20)"),
        say("c2x(got.1)"),
    ]))
    with receiver:
        port = port_of(shown(receiver, "H"))
        sender = run_rexx("\n".join([
            "u = RxIpUdpOpen()",
            say("RxIpSendTo(u, '%s', %d, %s)" % (host, port, rexx_bytes(DATA))),
        ]))
        run = receiver.finish()
    assert sender.rc == 0 and sender.marked() == [str(len(DATA))], sender
    assert run.rc == 0, run
    assert run.marked() == [str(len(DATA)), DATA.hex().upper()], run


def shown(process, tag):
    """The text a running script showed between <tag> and </tag>."""
    process.expect("</%s>" % tag)
    text = bytes(process.output).decode("latin-1")
    return text[text.index("<%s>" % tag) + len(tag) + 2:text.index("</%s>" % tag)]


def test_a_timed_receive_that_runs_out_leaves_the_variable():
    run = run_rexx("\n".join([
        "u = RxIpUdpOpen(0, '127.0.0.1')",
        "got = 'before'",
        timed("RxIpReceiveFrom(u, 'got', 1)"),
        say("got", "G"),
        say("RxIpLastError()", "E"),
    ]))
    assert run.rc == 0, run
    assert run.marked() == ["-55"], run
    assert run.marked("G") == ["before"]
    assert run.marked("E") == ["Connection timed out"]
    assert 1.0 <= times(run)[0] <= 1.0 + MARGIN


def test_wait_over_tcp_and_udp_sockets():
    # Nothing ready: -55; a datagram waits: the UDP socket; once it is taken and a line has
    # come on the TCP connection: the TCP socket.
    with ScriptedPeer([("recv_line",), ("send", b"line\r\n"), ("recv_until_close",)]) as peer:
        run = run_rexx("\n".join([
            "s = RxIpConnect('127.0.0.1', %d)" % peer.port,
            "u = RxIpUdpOpen(0, '127.0.0.1')",
            "v = RxIpUdpOpen()",
            "parse value RxIpGetHostName(u) with . '-' port",
            say("RxIpWait(s u, 0)"),
            "call RxIpSendTo v, '127.0.0.1', port, ''",   # an empty datagram counts too
            say("RxIpWait(s u, 10) = u"),
            say("RxIpReceiveFrom(u, 'got', 10)"),
            "call RxIpPutStr s, 'go'",
            say("RxIpWait(s u, 10) = s"),
            say("RxIpGetStr(s)"),
            "call RxIpClose s",
        ]))
        peer.wait(10)
    assert run.rc == 0, run
    assert run.marked() == ["-55", "1", "0", "1", "line"], run


def test_sockets_of_the_wrong_kind_give_minus_26_and_stay_usable():
    peer = python_udp("127.0.0.1")
    with peer, ScriptedPeer([("send", b"kept\r\n"), ("recv_until_close",)]) as tcp:
        run = run_rexx("\n".join([
            "u = RxIpUdpOpen()",
            "s = RxIpConnect('127.0.0.1', %d)" % tcp.port,
            say("RxIpGetStr(u)"),
            say("RxIpGetStrWait(u, 1)"),
            say("RxIpPutStr(u, 'x')"),
            say("RxIpPutStrWait(u, 'x', 1)"),
            say("RxIpRead(u, 'b', 10, 1)"),
            say("RxIpWrite(u, 'x')"),
            say("RxIpFtpGet(u, 5, 5, 'a', 'b')"),
            say("RxIpFtpSend(u, 5, 5, 'a', 'b')"),
            say("RxIpFtpDir(u, 5, 5, 'LIST', 'b')"),
            say("RxIpGetFileWait(u, 5, 5, 'b')"),
            say("RxIpFtpList(u, 5, 5, '', 'e.')"),
            say("RxIpFtpCommand(u, 'NOOP', 1)"),
            say("RxIpFtpReply(u, 1)"),
            say("RxIpFtpClose(u, 1)"),
            say("RxIpStartTls(u)"),
            say("RxIpAcceptTls(u, 'cert.pem')"),
            say("RxIpSendTo(s, '127.0.0.1', %d, 'x')" % peer.getsockname()[1]),
            say("RxIpReceiveFrom(s, 'b', 1)"),
            say("RxIpErrorText(-26)", "E"),
            # Both still work as their kind does.
            say("RxIpSendTo(u, '127.0.0.1', %d, 'ok')" % peer.getsockname()[1]),
            say("RxIpGetStr(s)"),
            "call RxIpClose s",
        ]))
        tcp.wait(10)
        data, _ = peer.recvfrom(100)
    assert run.rc == 0, run
    assert run.marked() == ["-26"] * 18 + ["2", "kept"], run
    assert run.marked("E") == ["Socket is not of the kind the function works on (UDP or TCP)."]
    assert data == b"ok"


def test_datagram_sizes():
    # 65,507 bytes go as one datagram; one byte more is refused and nothing is sent.
    peer = python_udp("127.0.0.1")
    with peer:
        peer.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 20)
        run = run_rexx("\n".join([
            "u = RxIpUdpOpen(0, '127.0.0.1')",
            say("RxIpSendTo(u, '127.0.0.1', %d, copies('y', 65508))" % peer.getsockname()[1]),
            say("RxIpErrorText(-29)"),
            say("RxIpSendTo(u, '127.0.0.1', %d, copies('z', 65507))" % peer.getsockname()[1]),
        ]))
        first, _ = peer.recvfrom(70000)
    assert run.rc == 0, run
    assert run.marked() == ["-29", "Datagram is too large; nothing was sent.", "65507"], run
    assert first == b"z" * 65507


@pytest.mark.parametrize("call, result", [
    ("RxIpUdpOpen(65536)", "-20"),
    ("RxIpUdpOpen('x')", "-20"),
    ("RxIpUdpOpen(0, 'nohost')", "-21"),
    ("RxIpSendTo(RxIpUdpOpen(), '127.0.0.1', 0, 'x')", "-20"),
    ("RxIpSendTo(RxIpUdpOpen(), '127.0.0.1', 70000, 'x')", "-20"),
    ("RxIpSendTo(RxIpUdpOpen(0, '127.0.0.1'), '::1', 9, 'x')", "-21"),   # a family the socket cannot reach
    ("RxIpSendTo(0, '127.0.0.1', 9, 'x')", "-25"),
    ("RxIpReceiveFrom(-1, 'b', 1)", "-25"),
])
def test_bad_arguments_give_results(call, result):
    run = run_rexx(say(call))
    assert run.rc == 0, run
    assert run.marked() == [result], run


@pytest.mark.parametrize("call, usage", [
    ("RxIpUdpOpen(0, '127.0.0.1', 3)", b"Parameters required are [<port number>[,<address>]].\n\r"),
    ("RxIpSendTo(1, 'h', 9)", b"Parameters required are <socket number>,<host>,<port number>,<data>.\n\r"),
    ("RxIpReceiveFrom(1)", b"Parameters required are <socket number>,<variable name>[,<seconds>].\n\r"),
    ("RxIpReceiveFrom(1, '1abc', 1)", b"Parameters required are <socket number>,<variable name>[,<seconds>].\n\r"),
    ("RxIpReceiveFrom(1, 'a b', 1)", b"Parameters required are <socket number>,<variable name>[,<seconds>].\n\r"),
])
def test_wrong_calls_raise_error_40(call, usage):
    assert_incorrect_call(run_wrong_count(call), usage)
