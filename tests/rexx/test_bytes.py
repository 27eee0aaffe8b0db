"""Bytes by count (RxIpRead, RxIpWrite) on plain and TLS connections, mixed with lines, and
socket options by name (RxIpSocketOption), read back and seen by the kernel through ss."""

import re
import socket
import subprocess
import threading
import time

import pytest

from harness.ftp_rexx import FTP_ROUTINES
from harness.ftp_servers import start_server
from harness.peer import ScriptedPeer
from harness.rexx import assert_incorrect_call, rexx_str, run_rexx, run_wrong_count, say, start_rexx, timed, times
from harness.tls_peer import TlsPeer, make_certificates

MARGIN = 3.0
BODY = b"ab\x00cd\xff\r\nrest"  # a NUL, a high byte and a line end inside a body


@pytest.fixture(scope="module")
def certs(tmp_path_factory):
    return make_certificates(str(tmp_path_factory.mktemp("certs")))


def x2c(data):
    return "x2c('%s')" % data.hex()


def connected(kind, certs, actions):
    """The peer and the REXX lines that connect to it (and start TLS for 'tls')."""
    if kind == "plain":
        peer = ScriptedPeer(actions)
        return peer, ["s = RxIpConnect('127.0.0.1', %d)" % peer.port]
    over_tls = {"send": lambda a: ("records", [a[1]]), "recv_until_close": lambda a: ("recv_for", 20)}
    peer = TlsPeer([("starttls",)] + [over_tls.get(a[0], lambda a: a)(a) for a in actions], certs.server)
    return peer, ["s = RxIpConnect('127.0.0.1', %d)" % peer.port,
                  "call RxIpStartTls s, 'localhost', %s" % rexx_str(certs.authority)]


@pytest.mark.parametrize("kind", ["plain", "tls"])
def test_a_header_line_then_a_body_of_a_given_length_then_lines(kind, certs):
    # Header and body come in one piece: the line reader takes only the header, and the body's
    # bytes (with its NUL and its line end) come whole to RxIpRead; the next line follows.
    sent = b"LENGTH %d\r\n" % len(BODY) + BODY + b"next line\r\n"
    peer, opening = connected(kind, certs, [("send", sent), ("recv_line",), ("recv_until_close",)])
    with peer:
        run = run_rexx("\n".join(opening + [
            "parse value RxIpGetStr(s) with . length",
            say("RxIpRead(s, 'body', length, 10)"),
            say("c2x(body)"),
            say("RxIpGetStr(s)"),
            say("RxIpWrite(s, %s || '0d0a'x)" % x2c(b"reply\x00with NUL")),
            "call RxIpClose s",
        ]))
        peer.wait(10)
    assert run.rc == 0, run
    assert run.marked() == [str(len(BODY)), BODY.hex().upper(), "next line", "16"], run
    assert peer.received.startswith(b"reply\x00with NUL\r\n")


@pytest.mark.parametrize("kind", ["plain", "tls"])
def test_read_gives_what_came_then_times_out_then_zero_at_the_close(kind, certs):
    peer, opening = connected(kind, certs, [("send", b"abc"), ("recv_line",), ("close_alert",) if kind == "tls"
                                            else ("close",)])
    with peer:
        run = run_rexx("\n".join(opening + [
            say("RxIpRead(s, 'got', 100, 10)"),   # at least one byte: what came, not 100
            say("got"),
            "got = 'kept'",
            timed("RxIpRead(s, 'got', 100, 1)"),  # nothing more: -55, the variable untouched
            say("got"),
            "call RxIpPutStr s, 'close now'",
            say("RxIpRead(s, 'got', 100, 10)"),   # the peer's end: 0 and an empty variable
            say("length(got)"),
            "call RxIpClose s",
        ]))
        peer.wait(10)
    assert run.rc == 0, run
    assert run.marked() == ["3", "abc", "-55", "kept", "0", "0"], run
    assert 1.0 <= times(run)[0] <= 1.0 + MARGIN


class SlowReader:
    """A loopback listener whose one connection has a small receive buffer and is read only
    after `start` is set, then slowly (64 KiB every 20 ms): a writer must wait for it."""

    def __init__(self):
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.port = self.listener.getsockname()[1]
        self.start = threading.Event()
        self.received = bytearray()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        self.listener.settimeout(30)
        connection, _ = self.listener.accept()
        with connection:
            self.start.wait(60)
            connection.settimeout(30)
            while True:
                data = connection.recv(65536)
                if not data:
                    return
                self.received += data
                time.sleep(0.02)

    def close(self):
        self.start.set()
        self.thread.join(60)
        self.listener.close()


MIB = 1 << 20


@pytest.mark.parametrize("seconds, result", [("", str(MIB)), (", 1", "-55")])
def test_a_mebibyte_to_a_slow_reader(seconds, result):
    # Without seconds every byte goes out while the reader takes its time; with one second
    # and a reader that does not read yet, -55 after about that second.
    reader = SlowReader()
    try:
        process = start_rexx("\n".join([
            "s = RxIpConnect('127.0.0.1', %d)" % reader.port,
            "call RxIpSocketOption s, 'SNDBUF', 4096",
            "data = copies(xrange('00'x, 'ff'x), 4096)",
            say("'go'", "G"),
            timed("RxIpWrite(s, data%s)" % seconds),
            "call RxIpClose s",
        ]), timeout=120)
        with process:
            process.expect("</G>")
            if not seconds:
                reader.start.set()
            run = process.finish()
    finally:
        reader.close()
    assert run.rc == 0, run
    assert run.marked() == [result], run
    if not seconds:
        assert bytes(reader.received) == bytes(range(256)) * 4096
    else:
        assert 1.0 <= times(run)[0] <= 1.0 + MARGIN
        assert len(reader.received) < MIB


# name, value set, value read back: buffer sizes come back as the kernel keeps them (doubled)
OPTIONS = [
    ("KEEPALIVE", "1", "1"),
    ("KEEPIDLE", "77", "77"),
    ("KEEPINTVL", "13", "13"),
    ("KEEPCNT", "4", "4"),
    ("NODELAY", "1", "1"),
    ("LINGER", "5", "5"),
    ("linger", "-1", "-1"),
    ("RCVBUF", "65536", "131072"),
    ("SNDBUF", "65536", "131072"),
    ("REUSEADDR", "1", "1"),
    ("TTL", "33", "33"),
]


@pytest.mark.parametrize("host", ["127.0.0.1", "::1"])
def test_each_option_set_and_read_back(host):
    with ScriptedPeer([("recv_until_close",)], host=host) as peer:
        lines = ["s = RxIpConnect('%s', %d)" % (host, peer.port)]
        for name, value, _ in OPTIONS:
            lines += [say("RxIpSocketOption(s, '%s', %s)" % (name, value)),
                      say("RxIpSocketOption(s, '%s')" % name)]
        run = run_rexx("\n".join(lines + ["call RxIpClose s"]))
        peer.wait(10)
    assert run.rc == 0, run
    assert run.marked() == [v for _, _, back in OPTIONS for v in (back, back)], run


def test_udp_options():
    run = run_rexx("\n".join([
        "u = RxIpUdpOpen(0, '127.0.0.1')",
        say("RxIpSocketOption(u, 'BROADCAST', 1)"),
        say("RxIpSocketOption(u, 'TTL', 2)"),
        say("RxIpSocketOption(u, 'KEEPIDLE', 10)"),  # a TCP option
        say("RxIpSocketOption(u, 'NODELAY')"),
    ]))
    assert run.rc == 0, run
    assert run.marked() == ["1", "2", "-26", "-26"], run


@pytest.mark.parametrize("name, value, result", [
    ("FOO", "1", "-27"),
    ("FOO", "", "-27"),
    ("KEEPALIVE", "2", "-28"),
    ("KEEPCNT", "128", "-28"),
    ("KEEPIDLE", "0", "-28"),
    ("LINGER", "-2", "-28"),
    ("TTL", "256", "-28"),
    ("RCVBUF", "0", "-28"),
    ("NODELAY", "'yes'", "-28"),
    ("NODELAY", "'1.5'", "-28"),
])
def test_unknown_names_and_values_out_of_range_change_nothing(name, value, result):
    with ScriptedPeer([("recv_until_close",)]) as peer:
        run = run_rexx("\n".join([
            "s = RxIpConnect('127.0.0.1', %d)" % peer.port,
            say("RxIpSocketOption(s, 'KEEPCNT')", "B"),
            say("RxIpSocketOption(s, 'NODELAY')", "B"),
            say("RxIpSocketOption(s, '%s'%s)" % (name, (", " + value) if value else "")),
            say("RxIpErrorText(%s)" % result, "E"),
            say("RxIpSocketOption(s, 'KEEPCNT')", "B"),
            say("RxIpSocketOption(s, 'NODELAY')", "B"),
            "call RxIpClose s",
        ]))
        peer.wait(10)
    assert run.rc == 0, run
    assert run.marked() == [result], run
    assert run.marked("E") == [{"-27": "Socket option name is not known.",
                                "-28": "Socket option value is out of range."}[result]]
    before, after = run.marked("B")[:2], run.marked("B")[2:]
    assert before == after


def ss_line(port):
    """What ss shows of the established connection whose local port is `port`: timers and
    socket memory."""
    out = subprocess.run(["ss", "-tnoim", "state", "established", "( sport = :%d )" % port],
                         capture_output=True, text=True, check=True).stdout
    return " ".join(out.split("\n")[1:])


def test_the_kernel_sees_keep_alive_and_buffer_sizes():
    with ScriptedPeer([("recv_until_close",)]) as peer:
        process = start_rexx("\n".join([
            "s = RxIpConnect('127.0.0.1', %d)" % peer.port,
            "call RxIpSocketOption s, 'KEEPIDLE', 5000",
            "call RxIpSocketOption s, 'KEEPALIVE', 1",
            "call RxIpSocketOption s, 'RCVBUF', 50000",
            "call RxIpSocketOption s, 'SNDBUF', 60000",
            say("RxIpGetHostName(s)", "H"),
            "pull go",
            "call RxIpClose s",
        ]))
        with process:
            process.expect("</H>")
            text = process.output.decode("latin-1")
            port = int(text[text.index("<H>") + 3:text.index("</H>")].rsplit("-", 1)[1])
            seen = ss_line(port)
            process.send("go\n")
            run = process.finish()
        peer.wait(10)
    assert run.rc == 0, run
    # keep-alive armed with the script's idle time (about 5000 s left), and the buffers.
    timer = re.search(r"timer:\(keepalive,(?:(\d+)min)?(?:(\d+)sec)?", seen)
    assert timer and (timer.group(1) or timer.group(2)), seen
    assert 4800 <= int(timer.group(1) or 0) * 60 + int(timer.group(2) or 0) <= 5000, seen
    assert "rb100000," in seen and "tb120000," in seen, seen


@pytest.mark.parametrize("call, usage", [
    ("RxIpRead(1, 'b')", b"Parameters required are <socket number>,<variable name>,<count>[,<seconds>].\n\r"),
    ("RxIpRead(1, '9x', 10)", b"Parameters required are <socket number>,<variable name>,<count>[,<seconds>].\n\r"),
    ("RxIpRead(1, '', 10)", b"Parameters required are <socket number>,<variable name>,<count>[,<seconds>].\n\r"),
    ("RxIpWrite(1)", b"Parameters required are <socket number>,<data>[,<seconds>].\n\r"),
    ("RxIpWrite(1, 'x', 1, 2)", b"Parameters required are <socket number>,<data>[,<seconds>].\n\r"),
    ("RxIpSocketOption(1)", b"Parameters required are <socket number>,<option name>[,<value>].\n\r"),
])
def test_wrong_calls_raise_error_40(call, usage):
    assert_incorrect_call(run_wrong_count(call), usage)


@pytest.mark.parametrize("call, result", [
    ("RxIpRead(s, 'b', 0)", "-66"),
    ("RxIpRead(s, 'b', 1048577)", "-66"),
    ("RxIpRead(s, 'b', 'ten')", "-66"),
    ("RxIpRead(0, 'b', 10)", "-25"),
    ("RxIpWrite(-3, 'x')", "-25"),
    ("RxIpSocketOption(0, 'TTL')", "-25"),
])
def test_bad_numbers_give_results(call, result):
    with ScriptedPeer([("recv_until_close",)]) as peer:
        run = run_rexx("\n".join(["s = RxIpConnect('127.0.0.1', %d)" % peer.port, say(call), "call RxIpClose s"]))
        peer.wait(10)
    assert run.rc == 0, run
    assert run.marked() == [result], run


def test_a_transfer_puts_the_scripts_keep_alive_settings_back(tmp_path):
    # The transfers run keep-alive of their own on the control connection for their length.
    with start_server("pyftpdlib") as srv:
        srv.put("file.bin", bytes(range(256)) * 100)
        run = run_rexx("\n".join([
            "s = RxIpConnect('127.0.0.1', %d)" % srv.port,
            "call ftpLogin s, %s, %s, %s" % (rexx_str(srv.user), rexx_str(srv.password), rexx_str(srv.workdir)),
            "call RxIpSocketOption s, 'KEEPALIVE', 1",
            "call RxIpSocketOption s, 'KEEPIDLE', 77",
            "call RxIpSocketOption s, 'KEEPINTVL', 13",
            "call RxIpSocketOption s, 'KEEPCNT', 4",
            say("RxIpFtpGet(s, 60, 20, 'file.bin', 'got.bin', 'PASSIVE')"),
            say("RxIpSocketOption(s, 'KEEPALIVE')"),
            say("RxIpSocketOption(s, 'KEEPIDLE')"),
            say("RxIpSocketOption(s, 'KEEPINTVL')"),
            say("RxIpSocketOption(s, 'KEEPCNT')"),
            "call ftpLogout s",
            "exit 0",
        ]) + FTP_ROUTINES, cwd=str(tmp_path))
    assert run.rc == 0, run
    assert run.marked() == ["0", "1", "77", "13", "4"], run
