"""Argument checks of RxIpFtpGet, RxIpFtpSend and RxIpFtpDir through regina."""

import pytest

from harness.peer import ScriptedPeer
from harness.rexx import framed, result, run_rexx, seconds


@pytest.mark.parametrize("fn, kind", [("RxIpFtpGet", "'file'"), ("RxIpFtpSend", "'file'"),
                                      ("RxIpFtpDir", "'LIST'")])
@pytest.mark.parametrize("sock", ["0", "-3", "'abc'"])
def test_socket_number_not_valid_leaves_local_file(tmp_path, fn, kind, sock):
    local = tmp_path / "local.bin"
    local.write_bytes(b"untouched")
    run = run_rexx("say '<R>'%s(%s, 10, 5, %s, 'local.bin')'</R>'" % (fn, sock, kind),
                   cwd=str(tmp_path))
    assert run.marked("R") == ["-25"], run
    assert local.read_bytes() == b"untouched"


def test_store_of_a_missing_file_is_reported_before_the_socket(tmp_path):
    run = run_rexx("say '<R>'RxIpFtpSend(0, 10, 5, 'file', 'missing.bin')'</R>'",
                   cwd=str(tmp_path))
    assert run.marked("R") == ["-52"], run
    assert not (tmp_path / "missing.bin").exists()


@pytest.mark.parametrize("fn, kind", [("RxIpFtpGet", "'file'"), ("RxIpFtpDir", "'NLST'")])
def test_local_file_that_cannot_be_created(tmp_path, fn, kind):
    run = run_rexx("say '<R>'%s(7, 10, 5, %s, 'no/such/dir/local.bin')'</R>'" % (fn, kind),
                   cwd=str(tmp_path))
    assert run.marked("R") == ["-51"], run


@pytest.mark.parametrize("fn, kind", [("RxIpFtpGet", "'file'"), ("RxIpFtpSend", "'file'"),
                                      ("RxIpFtpDir", "'LIST'")])
def test_total_seconds_zero(tmp_path, fn, kind):
    local = tmp_path / "local.bin"
    local.write_bytes(b"content")
    with ScriptedPeer([("recv_for", 3)]) as peer:
        run = run_rexx("\n".join([
            "s = RxIpConnect('127.0.0.1', %d)" % peer.port,
            framed("%s(s, 0, 5, %s, 'local.bin')" % (fn, kind)),
        ]), cwd=str(tmp_path))
    assert result(run) == "-55", run
    assert seconds(run) < 3
    if fn == "RxIpFtpSend":
        assert local.read_bytes() == b"content"
