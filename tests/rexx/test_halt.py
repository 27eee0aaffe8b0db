"""A script blocked in a wait halts when told: SIGINT, SIGTERM and SIGHUP (the signals regina
turns into its HALT condition) end the wait with -59, and the interpreter then halts; other
signals leave the wait alone."""

import os
import signal
import socket
import time

import pytest

from harness.blocked import wait_until_blocked
from harness.ftp_peer import FtpPeer, epsv_reply
from harness.peer import ScriptedPeer
from harness.rexx import start_rexx

# The script must be gone this soon after the signal (generous for a loaded machine).
PROMPTLY = 5.0


def body(setup, call, trap):
    return "\n".join(([("signal on halt name halted")] if trap else []) + setup + [
        "say '<READY>'",
        "r = %s" % call,
        "say '<R>'r'</R>'",
        "exit 0",
        "halted:",
        "say '<R>'r'</R><H>'condition('C')'</H><E>'RxIpLastError()'</E>'",
        "exit 7",
    ])


def stalled_retrieve(s):
    """An FTP server that opens the data connection of a retrieve, then sends nothing."""
    s.expect(b"EPSV\r\n")
    listener = s.passive_listener()
    s.reply(epsv_reply(listener.getsockname()[1]))
    s.expect(b"RETR ")
    s.reply("150 Opening data connection")
    d = s.accept_data(listener)
    listener.close()
    s.peer.stopping.wait(60)
    d.close()


# Each wait, with what it waits on: a listener, a silent peer, or a stalled FTP server.
WAITS = {
    "accept": (None, ["l = RxIpListen(0, '127.0.0.1')"], "RxIpAccept(l)"),
    "wait": ("silent", ["s = RxIpConnect('127.0.0.1', %(port)d)", "l = RxIpListen(0, '127.0.0.1')"],
             "RxIpWait(l s)"),
    "getstr": ("silent", ["s = RxIpConnect('127.0.0.1', %(port)d)"], "RxIpGetStr(s)"),
    "getstrwait": ("silent", ["s = RxIpConnect('127.0.0.1', %(port)d)"], "RxIpGetStrWait(s, 600)"),
    "filewait": ("silent", ["s = RxIpConnect('127.0.0.1', %(port)d)"], "RxIpGetFileWait(s, -1, -1, 'out.bin')"),
    "ftpget": ("ftp", ["s = RxIpConnect('127.0.0.1', %(port)d)", "g = RxIpGetStr(s)"],
               "RxIpFtpGet(s, 600, 600, 'file.bin', 'local.bin', 'PASSIVE QUIET')"),
}


def peer_for(kind):
    if kind == "silent":
        return ScriptedPeer([("recv_for", 60)])
    if kind == "ftp":
        return FtpPeer(stalled_retrieve)
    return None


def run_and_signal(tmp_path, wait, signum, trap):
    kind, setup, call = WAITS[wait]
    peer = peer_for(kind)
    try:
        port = peer.port if peer is not None else 0
        run = start_rexx(body([line % {"port": port} for line in setup], call, trap), cwd=str(tmp_path))
        with run:
            run.expect("<READY>")
            wait_until_blocked(run)
            os.kill(run.pid, signum)
            signalled = time.monotonic()
            done = run.finish()
            took = time.monotonic() - signalled
    finally:
        if peer is not None:
            peer.close()
    return done, took


@pytest.mark.parametrize("wait", sorted(WAITS))
@pytest.mark.parametrize("signum, name", [(signal.SIGINT, "SIGINT"), (signal.SIGTERM, "SIGTERM"),
                                          (signal.SIGHUP, "SIGHUP")])
def test_a_halt_signal_ends_the_wait_with_minus_59_and_the_handler_runs(tmp_path, wait, signum, name):
    done, took = run_and_signal(tmp_path, wait, signum, trap=True)
    assert done.rc == 7, done
    assert done.marked() == ["-59"], done
    assert done.marked("H") == ["HALT"], done
    assert done.marked("E") == ["The call was interrupted."], done
    assert took < PROMPTLY, (took, done)


@pytest.mark.parametrize("wait", ["accept", "getstr", "ftpget"])
@pytest.mark.parametrize("signum", [signal.SIGINT, signal.SIGTERM])
def test_without_a_handler_the_script_ends(tmp_path, wait, signum):
    done, took = run_and_signal(tmp_path, wait, signum, trap=False)
    assert done.rc != 0, done
    assert b"Program interrupted" in done.output, done
    assert done.marked() == [], done
    assert took < PROMPTLY, (took, done)


def test_other_signals_leave_the_wait_alone():
    run = start_rexx(body(["l = RxIpListen(0, '127.0.0.1')", "say '<P>'RxIpGetHostName(l)'</P>'"],
                          "RxIpAccept(l)", trap=True))
    with run:
        run.expect("<READY>")
        wait_until_blocked(run)
        for signum in (signal.SIGWINCH, signal.SIGCHLD, signal.SIGURG, signal.SIGCONT):
            os.kill(run.pid, signum)
            wait_until_blocked(run)
        port = int(run.output.split(b"<P>")[1].split(b"</P>")[0].rsplit(b"-", 1)[-1])
        with socket.create_connection(("127.0.0.1", port), timeout=10):
            done = run.finish()
    assert done.rc == 0, done
    assert int(done.marked()[0]) > 0, done


def test_only_the_call_the_halt_met_is_interrupted():
    # "call on halt" returns to the script, which goes on: only the wait that the signal
    # met is interrupted, not the ones after it.
    with ScriptedPeer([("recv_line",), ("send", b"line\r\n"), ("recv_for", 30)]) as peer:
        run = start_rexx("\n".join([
            "call on halt name noted",
            "s = RxIpConnect('127.0.0.1', %d)" % peer.port,
            "say '<READY>'",
            "r = RxIpGetStr(s)",
            "say '<R>'r'</R>'",
            "say '<R>'RxIpPutStr(s, 'go')'</R>'",
            "say '<R>'RxIpGetStrWait(s, 20)'</R>'",
            "exit 0",
            "noted: say '<H>'condition('C')'</H>'; return",
        ]))
        with run:
            run.expect("<READY>")
            wait_until_blocked(run)
            os.kill(run.pid, signal.SIGINT)
            done = run.finish()
    assert done.rc == 0, done
    assert done.marked("H") == ["HALT"], done
    assert done.marked() == ["-59", "0", "line"], done
