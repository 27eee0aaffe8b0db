"""Servers that scale: the first line after a TLS handshake leaves at once, a listener short of
descriptors does not make a server spin, a socket RxIpWait calls ready is read without waiting
(a line longer than the peek room too), and a NUL in a line comes back whole."""

import os
import socket
import ssl
import statistics
import subprocess
import time

import pytest

from harness.blocked import wait_until_blocked
from harness.ftp_peer import FtpPeer, call_text, run_against, serve
from harness.peer import ScriptedPeer
from harness.rexx import console, result, rexx_str, run_rexx, say, start_rexx
from harness.tls_peer import make_server_certificates

ROUNDS = 7


@pytest.fixture(scope="module")
def certs(tmp_path_factory):
    return make_server_certificates(str(tmp_path_factory.mktemp("certs")))


def port_of(proc):
    proc.expect("</P>")
    return int(proc.output.split(b"<P>")[1].split(b"</P>")[0])


# -- the first line after the handshake ----------------------------------------------------

SERVER = """
l = RxIpListen(0, '127.0.0.1')
parse value RxIpGetHostName(l) with . '-' port
say '<P>'port + 0'</P>'
do %(rounds)d
   a = RxIpAccept(l, 60)
   if tls then r = RxIpAcceptTls(a, %(cert)s, %(key)s, '')
   call RxIpPutStr a, '220 ready'
   line = RxIpGetStrWait(a, 20)
   say '<L>'c2x(line)'</L>'
   call RxIpClose a
end
call RxIpClose l
"""


def first_line_delays(certs, tls):
    """Seconds from the client's end of the handshake (or of the connect) to the server's
    first line, one a round; and what the server read of the client's line (hex)."""
    body = "tls = %d\n" % tls + SERVER % {"rounds": ROUNDS, "cert": rexx_str(certs.server[0]),
                                           "key": rexx_str(certs.server[1])}
    proc = start_rexx(body, timeout=120)
    delays = []
    try:
        port = port_of(proc)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        context.load_verify_locations(certs.authority)
        for _ in range(ROUNDS):
            with socket.create_connection(("127.0.0.1", port), timeout=20) as raw:
                conn = context.wrap_socket(raw, server_hostname="localhost") if tls else raw
                started = time.monotonic()
                got = b""
                while not got.endswith(b"\n"):
                    chunk = conn.recv(100)
                    assert chunk, got
                    got += chunk
                delays.append(time.monotonic() - started)
                assert got == b"220 ready\r\n"
                conn.sendall(b"ECHO a\0b\r\n")
                conn.recv(100)  # the server's close
        run = proc.finish()
    finally:
        proc.close()
    assert run.rc == 0, run
    return delays, run.marked("L")


@pytest.mark.parametrize("tls", [1, 0], ids=["tls", "plain"])
def test_the_first_line_after_the_handshake_leaves_at_once(certs, tls):
    delays, read = first_line_delays(certs, tls)
    # Nagle's algorithm behind the unacknowledged session tickets held it ~40 ms; a latency
    # bound, generous for a loaded machine.
    assert statistics.median(delays) < 0.025, delays
    # The client's line, a NUL inside, comes back whole over TLS and in the clear.
    assert read == ["4543484F20610062"] * ROUNDS


# -- a line with a NUL, read by RxIpGetStrWait -----------------------------------------------

def test_a_nul_in_a_line_comes_back_whole_from_rxipgetstrwait():
    with ScriptedPeer([("send", b"ECHO a\0b\r\n\0\r\n"), ("recv_until_close",)]) as peer:
        run = run_rexx("\n".join([
            "s = RxIpConnect('127.0.0.1', %d)" % peer.port,
            say("c2x(RxIpGetStrWait(s, 10))"),
            say("c2x(RxIpGetStrWait(s, 10))"),
            "call RxIpClose s",
        ]))
        peer.wait(10)
    assert run.rc == 0, run
    assert run.marked() == ["4543484F20610062", "00"]


# -- readiness keeps its promise for a long line ---------------------------------------------

def test_a_long_line_that_made_the_socket_ready_is_read_without_waiting():
    # 10,000 bytes without a line feed: RxIpWait calls the socket ready (a line longer than
    # the 8 KiB peek room has begun), so the next read hands back its first part at once.
    long_line = bytes(0x61 + i % 26 for i in range(10000))
    actions = [("send", long_line), ("recv_line",), ("send", b"rest of it\r\nnext\r\n"), ("recv_until_close",)]
    with ScriptedPeer(actions) as peer:
        run = run_rexx("\n".join([
            "s = RxIpConnect('127.0.0.1', %d)" % peer.port,
            say("RxIpWait(s, 10) == s", "W"),
            "call time 'R'",
            "line = RxIpGetStrWait(s, 20)",
            say("time('E') < 5", "T"),
            say("line"),
            "call RxIpPutStr s, 'more'",
            say("RxIpGetStrWait(s, 20)"),
            "call RxIpClose s",
        ]))
        peer.wait(10)
    assert run.rc == 0, run
    assert run.marked("W") == ["1"]
    assert run.marked("T") == ["1"]
    assert run.marked() == [long_line[:255].decode(), "next"]


# -- a listener short of descriptors -------------------------------------------------------

SHORTAGE = """
l = RxIpListen(0, '127.0.0.1')
parse value RxIpGetHostName(l) with . '-' port
say '<P>'port + 0'</P>'
parse pull go
held = ''
do forever                       /* every descriptor the process may have */
   h = RxIpListen(0, '127.0.0.1')
   if h < 0 then leave
   held = held h
end
say '<F>full</F>'
parse pull go                    /* a client now waits in the listener's queue */
waits = 0; accepts = 0; last = ''
call time 'R'
do while time('E') < 3
   ready = RxIpWait(l, 1)
   waits = waits + 1
   if ready == l then do
      c = RxIpAccept(l, 0)
      accepts = accepts + 1
      if c < 0 then last = c RxIpLastError()
   end
end
say '<W>'waits accepts'</W><A>'last'</A>'
say '<E>end</E>'
do i = 1 to 3                    /* descriptors freed (regina needs some of its own): */
   call RxIpClose word(held, i)  /* the client can be taken at once */
end
ready = RxIpWait(l, 5)
c = RxIpAccept(l, 5)
say '<C>' || (ready == l) (c > 0) || '</C>'
"""


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def test_a_listener_short_of_descriptors_does_not_make_the_server_spin():
    proc = start_rexx(SHORTAGE, timeout=120)
    client = None
    try:
        port = port_of(proc)
        # A low limit, so that filling it is quick; set on the running interpreter.
        subprocess.run(["prlimit", "--pid", str(proc.pid), "--nofile=64:64"], check=True)
        proc.send(b"go\n")
        proc.expect("<F>full</F>", timeout=60)
        client = socket.create_connection(("127.0.0.1", port), timeout=10)
        before = cpu_seconds(proc.pid)
        proc.send(b"go\n")
        proc.expect("<E>end</E>", timeout=60)
        spent = cpu_seconds(proc.pid) - before
        run = proc.finish()
    finally:
        if client is not None:
            client.close()
        proc.close()
    assert run.rc == 0, run
    waits, accepts = (int(n) for n in run.marked("W")[0].split())
    assert "Too many open files" in run.marked("A")[0], run
    # Over three seconds the script woke a few times a back-off, never in a tight loop.
    assert accepts <= 40, (waits, accepts)
    assert spent < 1.0, spent
    assert run.marked("C") == ["1 1"]


# -- a NUL in an FTP reply -------------------------------------------------------------------

def test_a_nul_in_ftp_replies_is_shown_whole(tmp_path):
    def script(s):
        serve(s, b"RETR file.bin\r\n", b"data\r\n", port_reply="200 PORT\0ok", reply="150 Opening\0data",
              final="226 Done\0here")
        s.until_close()

    with FtpPeer(script) as peer:
        run = run_against(peer, call_text("get"), tmp_path)
    assert result(run) == "0"
    shown = console(run)
    for line in (b"200 PORT\0ok\n\r", b"150 Opening\0data\n\r"):
        assert line in shown, shown


def test_wait_notices_a_socket_closed_outside_the_library():
    """The thread's epoll set forgets a descriptor closed behind the library's back; a wait
    without a limit must still end, with -25, rather than wait on a socket that is gone."""
    with socket.create_server(("127.0.0.1", 0)) as listener:
        run = start_rexx("\n".join([
            "s = RxIpConnect('127.0.0.1', %d)" % listener.getsockname()[1],
            "call RxIpWait s, 0  /* the set learns the socket */",
            "say '<S>'s'</S>'",
            say("RxIpWait(s)"),
        ]), timeout=60)
        with run:
            run.expect("</S>")
            peer, _ = listener.accept()
            with peer:
                fd = int(run.output.split(b"<S>")[1].split(b"</S>")[0])
                wait_until_blocked(run)
                # Something other than the library closes it, as another package might.
                closed = subprocess.run(["gdb", "-p", str(run.pid), "-batch", "-ex", "call (int)close(%d)" % fd],
                                        capture_output=True, timeout=60)
                assert closed.returncode == 0, closed
                done = run.finish()
    assert done.rc == 0, done
    assert done.marked() == ["-25"], done
