"""SFTP transfers that land whole or not at all, against OpenSSH's sshd: PART (a retrieve into
the local name and ".part", renamed once judged complete), TEMP (a store under the server name
and ".part", renamed onto the server name once its size matches), the size check (CHECKSIZE)
and the receipt items SIZECHECK and ATTEMPTS; a server killed mid-transfer leaves the target
as it was and the .part file for RESUME."""

import os
import random
import threading

import pytest

from harness.rexx import rexx_str, run_rexx, say, start_rexx
from harness.sshd import LOGIN_ID, start_sshd

DATA = random.Random(3030).randbytes(300_000)
OLD = b"old contents of the target"
BIG = 256 << 20
FIRST_SESSION = 2000001


@pytest.fixture(scope="module")
def srv():
    with start_sshd() as server:
        yield server


def open_line(srv):
    return "s = RxIpSftpOpen(%s, %d, %s, %s, %s, 10)" % (
        rexx_str(srv.host), srv.port, rexx_str(srv.user), rexx_str(srv.password), rexx_str(srv.fingerprint))


def server_file(srv, name, data):
    path = srv.put(name, data)
    os.chown(path, LOGIN_ID, LOGIN_ID)
    return path


def session(srv, lines, cwd):
    run = run_rexx("\n".join([open_line(srv), "if s < %d then exit 9" % FIRST_SESSION, *lines,
                              "call RxIpSftpClose s"]), cwd=str(cwd), timeout=180)
    assert run.rc == 0, run
    return run


def test_part_temp_and_size_check(srv, tmp_path):
    """Retrieves and stores with PART, TEMP or CHECKSIZE land whole under their names (an old
    target replaced: OpenSSH will not rename onto it, so it is removed first), SIZECHECK MATCH,
    no .part left; a call without the words gives SIZECHECK "" and ATTEMPTS 1."""
    server_file(srv, "data.bin", DATA)
    server_file(srv, "old.bin", OLD)
    (tmp_path / "data.bin").write_bytes(DATA)
    (tmp_path / "got-old.bin").write_bytes(OLD)
    calls = [("get-part", "RxIpSftpGet(s, 60, 20, 'data.bin', 'got.bin', 'part')", "0"),
             ("get-part-old", "RxIpSftpGet(s, 60, 20, 'data.bin', 'got-old.bin', 'PART quiet')", str(len(DATA))),
             ("get-check", "RxIpSftpGet(s, 60, 20, 'data.bin', 'got-check.bin', 'checksize')", "0"),
             ("put-temp", "RxIpSftpSend(s, 60, 20, 'put.bin', 'data.bin', 'temp')", "0"),
             ("put-temp-old", "RxIpSftpSend(s, 60, 20, 'old.bin', 'data.bin', 'Temp Quiet')", "0"),
             ("put-check", "RxIpSftpSend(s, 60, 20, 'put-check.bin', 'data.bin', 'CHECKSIZE')", "0"),
             ("plain", "RxIpSftpGet(s, 60, 20, 'data.bin', 'plain.bin')", "0")]
    lines = []
    for tag, call, _ in calls:
        lines += ["r = " + call, say("r", "R" + tag), say("RxIpTransferInfo('SIZECHECK')", "S" + tag),
                  say("RxIpTransferInfo('ATTEMPTS')", "A" + tag), say("RxIpTransferInfo('COMMAND')", "C" + tag)]
    run = session(srv, lines, tmp_path)
    for tag, call, expected in calls:
        assert run.marked("R" + tag) == [expected], (tag, run)
        assert run.marked("S" + tag) == ["" if tag == "plain" else "MATCH"], (tag, run)
        assert run.marked("A" + tag) == ["1"], tag
    assert run.marked("Cput-temp") == ["SEND put.bin"]
    for local in ("got.bin", "got-old.bin", "got-check.bin", "plain.bin"):
        assert (tmp_path / local).read_bytes() == DATA, local
    for remote in ("put.bin", "old.bin", "put-check.bin"):
        with open(srv.path(remote), "rb") as f:
            assert f.read() == DATA, remote
    assert not [n for n in os.listdir(tmp_path) if n.endswith(".part")]
    assert not [n for n in os.listdir(os.path.dirname(srv.path("put.bin"))) if n.endswith(".part")]


def sizes_seen(path, stop, seen):
    while not stop.is_set():
        try:
            seen.add(os.path.getsize(path))
        except FileNotFoundError:
            seen.add(None)
        stop.wait(0.005)


def zeros(path, size):
    with open(path, "wb") as f:
        f.truncate(size)


def all_zeros(path):
    block = bytes(1 << 20)
    with open(path, "rb") as f:
        while chunk := f.read(1 << 20):
            if chunk != block[:len(chunk)]:
                return False
    return True


@pytest.mark.parametrize("kind", ["get", "send"])
def test_killed_mid_transfer_keeps_target_then_resumes(srv, tmp_path, kind):
    """A transfer of 256 MiB with PART or TEMP while a reader watches the target's size: the
    server's session killed mid-way fails the call, the target never had any size but the old
    one; the .part file holds what arrived; a new session with RESUME finishes it, and the
    target is then the whole file."""
    server_file(srv, "target.bin", OLD)
    (tmp_path / "target.bin").write_bytes(OLD)
    if kind == "get":
        zeros(srv.path("huge.bin"), BIG)
        os.chown(srv.path("huge.bin"), LOGIN_ID, LOGIN_ID)
        call = "RxIpSftpGet(s, 120, 30, 'huge.bin', 'target.bin', 'part%s')"
        target, part, failure = str(tmp_path / "target.bin"), str(tmp_path / "target.bin.part"), "-76"
    else:
        zeros(str(tmp_path / "huge.bin"), BIG)
        call = "RxIpSftpSend(s, 120, 30, 'target.bin', 'huge.bin', 'temp%s')"
        target, part, failure = srv.path("target.bin"), srv.path("target.bin.part"), "-77"
    body = "\n".join([open_line(srv), "say '<GO>'", "r = " + call % " resume", say("r", "R")])
    stop, seen = threading.Event(), set()
    watcher = threading.Thread(target=sizes_seen, args=(target, stop, seen), daemon=True)
    watcher.start()
    try:
        with start_rexx(body, cwd=str(tmp_path), timeout=120) as proc:
            proc.expect("<GO>")
            proc.expect("Bytes transferred: ", timeout=30)
            srv.kill_sessions()
            run = proc.finish()
    finally:
        stop.set()
        watcher.join(10)
    assert run.marked("R") == [failure], run
    assert seen == {len(OLD)}, seen
    with open(target, "rb") as f:
        assert f.read() == OLD
    kept = os.path.getsize(part)
    assert 0 < kept < BIG, kept
    run = session(srv, ["r = " + call % " resume quiet", say("r", "R"), say("RxIpTransferInfo('BYTES')", "B")],
                  tmp_path)
    assert run.marked("R")[0] == (str(BIG - kept) if kind == "get" else "0"), run
    assert run.marked("B") == [str(BIG - kept)], run
    assert os.path.getsize(target) == BIG and all_zeros(target)
    assert not os.path.exists(part)


def test_refused_rename_keeps_the_temporary_file(srv, tmp_path):
    """A target the server will not replace (a folder holding a file): -77, the folder as it
    was, the stored temporary file kept and named in RxIpLastError."""
    folder = srv.path("busy.bin")
    os.mkdir(folder)
    os.chown(folder, LOGIN_ID, LOGIN_ID)
    server_file(srv, "busy.bin/inside.txt", OLD)
    (tmp_path / "data.bin").write_bytes(DATA)
    run = session(srv, ["r = RxIpSftpSend(s, 60, 20, 'busy.bin', 'data.bin', 'temp quiet')", say("r", "R"),
                        say("RxIpLastError()", "L")], tmp_path)
    assert run.marked("R") == ["-77"], run
    assert "busy.bin.part" in run.marked("L")[0], run
    with open(srv.path("busy.bin.part"), "rb") as f:
        assert f.read() == DATA
    assert os.listdir(folder) == ["inside.txt"]
