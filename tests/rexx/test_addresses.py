"""Loading the package by its module name, reading dotted addresses and ports, and
what RxIpClose closes."""

import os

import pytest

from harness.peer import ScriptedPeer
from harness.rexx import run_rexx, say, start_rexx

VERSION = "Talvexon Version 1.0 Release 1.1"


# -- the module name ---------------------------------------------------------------------

@pytest.mark.parametrize("module", ["TALVEXON", "talvexon", "Talvexon"])
def test_module_name_loads_from_the_addon_folder_alone(module):
    """regina finds the library under each spelling through REGINA_ADDON_DIR
    alone: no LD_LIBRARY_PATH."""
    run = run_rexx("\n".join([
        "call RxFuncAdd 'RxIpInit', '%s', 'RxIpInit'" % module,
        say("RxIpInit()", "I"),
        say("RxIpVersion()"),
        say("RxIpErrorText(-20)"),
    ]), prologue=False, env_remove=("LD_LIBRARY_PATH",))
    assert run.rc == 0, run
    assert run.marked("I") == ["0"], run
    assert run.marked() == [VERSION, "Port number is not valid."], run


# -- dotted addresses -----------------------------------------------------------------------

def connected(peer):
    """Whether a connection reached the peer's (never accepting) listener."""
    peer.listener.setblocking(False)
    try:
        conn, _ = peer.listener.accept()
    except BlockingIOError:
        return False
    conn.close()
    return True


@pytest.mark.parametrize("text, address", [
    ("127.000.000.010", "127.0.0.10"),
    ("127.0.0.011", "127.0.0.11"),
    ("127.0.0.09", "127.0.0.9"),
])
@pytest.mark.parametrize("call", ["RxIpConnect('%s', %d)", "RxIpConnectWait('%s', %d, 5)"])
def test_dotted_address_parts_are_decimal(call, text, address):
    with ScriptedPeer([("send", b"hello\r\n"), ("recv_line",)], host=address, timeout=8) as peer:
        run = run_rexx("\n".join([
            "s = " + call % (text, peer.port),
            say("datatype(s, 'W') & s > 0", "OK"),
            say("RxIpGetStrWait(s, 5)"),
            say("RxIpPutStr(s, 'bye')"),
        ]), loopback_dns=True)
        assert peer.wait(10) == b"bye\r\n"
    assert run.rc == 0, run
    assert run.marked("OK") == ["1"], run
    assert run.marked() == ["hello", "0"], run


@pytest.mark.parametrize("text", ["127.0.0.256", "127.1", "1.2.3.4.5", "127.0.1", "127.0.0.1.1"])
def test_dotted_text_that_is_no_address(text):
    """Not exactly four parts, or a part over 255: no address, and nothing
    reaches the listener on 127.0.0.1 that a looser reading would find."""
    with ScriptedPeer(accept=False, backlog=8) as peer:
        run = run_rexx("\n".join([
            say("RxIpConnect('%s', %d)" % (text, peer.port)),
            say("RxIpConnectWait('%s', %d, 5)" % (text, peer.port)),
        ]), loopback_dns=True)
        assert not connected(peer), "a connection reached 127.0.0.1:%d" % peer.port
    assert run.rc == 0, run
    assert run.marked() == ["0", "-60"], run


# -- ports ----------------------------------------------------------------------------------------

@pytest.mark.parametrize("port", ["%d + 65536", "%d + 3 * 65536", "65536", "65616"])
def test_port_above_65535_is_not_valid(port):
    """Only 1 to 65535 are ports; 65536 + p does not stand for p."""
    with ScriptedPeer(accept=False, backlog=8) as peer:
        expr = "(%s)" % (port % peer.port if "%d" in port else port)
        run = run_rexx("\n".join([
            say("RxIpConnect('127.0.0.1', %s)" % expr),
            say("RxIpConnectWait('127.0.0.1', %s, 5)" % expr),
        ]))
        assert not connected(peer), "a connection reached 127.0.0.1:%d" % peer.port
    assert run.rc == 0, run
    assert run.marked() == ["-20", "-20"], run


# -- RxIpClose closes sockets only ----------------------------------------------------------------

def test_close_of_standard_output_leaves_it_open():
    run = run_rexx("\n".join([say("RxIpClose(1)"), "say '<AFTER>'"]))
    assert run.rc == 0, run
    assert run.marked() == ["0"], run
    assert b"<AFTER>\n" in run.output, run


@pytest.mark.parametrize("what", ["standard error", "pipe"])
def test_close_of_a_descriptor_that_is_no_socket_leaves_it_open(what):
    """While the script waits after RxIpClose(n), regina still holds n open."""
    r, w = os.pipe()
    try:
        fd = 2 if what == "standard error" else w
        with start_rexx("\n".join([
            say("RxIpClose(%d)" % fd, "C"),
            "say '<WAIT>'",
            "pull .",
            "say '<END>'",
        ]), pass_fds=(w,)) as proc:
            proc.expect("<WAIT>\n")
            still_open = os.path.exists("/proc/%d/fd/%d" % (proc.pid, fd))
            proc.send("go\n")
            run = proc.finish()
    finally:
        os.close(r)
        os.close(w)
    assert run.rc == 0, run
    assert b"<END>" in run.output, run
    assert still_open, "descriptor %d was closed: %r" % (fd, run)


def test_close_of_a_socket_still_closes_it():
    with ScriptedPeer([("recv_until_close",)]) as peer:
        run = run_rexx("\n".join([
            "s = RxIpConnect('127.0.0.1', %d)" % peer.port,
            say("RxIpClose(s)"),
        ]))
        assert peer.wait(10) == b""
    assert run.rc == 0, run
    assert run.marked() == ["0"], run
