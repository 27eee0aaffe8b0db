"""While a transfer's data move and its final reply is awaited, TCP keep-alive probes run on
the control connection (first after 60 s of silence), and the socket's own setting (none) is back when the call returns.
Seen from the kernel's table of TCP sockets, where a connection with keep-alive on and nothing
unacknowledged runs its keep-alive timer."""

import time

import pytest

from harness.ftp_peer import FtpPeer, answer_data_setup, call_text, run_against
from harness.rexx import result

DATA = bytes(range(256)) * 400
USER_HZ = 100  # the table gives timers in these ticks


def control_timer(port):
    """(timer kind, seconds left) of the client's end of the control connection, bound to
    127.0.0.1:`port`: kind 2 is the keep-alive timer, 0 none."""
    wanted = "0100007F:%04X" % port
    with open("/proc/net/tcp") as f:
        for row in f.readlines()[1:]:
            fields = row.split()
            if fields[1] == wanted:
                kind, when = fields[5].split(":")
                return int(kind, 16), int(when, 16) / USER_HZ
    raise AssertionError("no socket bound to %s in /proc/net/tcp" % wanted)


@pytest.mark.parametrize("mode", ["active", "passive"])
@pytest.mark.parametrize("kind", ["get", "send"])
def test_keep_alive_runs_while_the_data_move(tmp_path, kind, mode):
    seen = {}
    (tmp_path / "local.bin").write_bytes(DATA)

    def script(s):
        client_port = s.conn.getpeername()[1]
        setup = answer_data_setup(s, mode)
        s.expect(b"RETR " if kind == "get" else b"STOR ")
        s.reply("150 Opening")
        d = s.connect_data(setup) if mode == "active" else s.accept_data(setup)
        if kind == "get":
            d.sendall(DATA[:1000])
        time.sleep(0.3)  # the RETR's acknowledgement is in; the data flow
        seen["during"] = control_timer(client_port)
        if kind == "get":
            d.sendall(DATA[1000:])
        else:
            while d.recv(65536):
                pass
        d.close()
        s.reply("226 Done")
        s.expect(b"NOOP\r\n")
        s.reply("200 NOOP ok")
        time.sleep(0.3)
        seen["after"] = control_timer(client_port)
        s.until_close()

    with FtpPeer(script) as peer:
        run = run_against(peer, call_text(kind, options=mode), tmp_path,
                          after="call RxIpPutStr s, 'NOOP'\nr = RxIpGetStrWait(s, 10)\n"
                          "call RxIpGetStrWait s, 1")
    assert result(run) == "0"
    timer, left = seen["during"]
    assert timer == 2 and 55 <= left <= 60, seen
    assert seen["after"][0] == 0, seen
