"""RxIpSftpList through regina against OpenSSH's sshd: a folder's entries into a stem with
their attributes (MODIFIED in UTC, RAW the server's long form)."""

import os
import time

import pytest

from harness.rexx import result, rexx_str, run_rexx, say
from harness.sshd import start_sshd

FIRST_SESSION = 2000001


@pytest.fixture(scope="module")
def srv():
    with start_sshd() as server:
        yield server


def in_session(srv, *lines):
    body = ["s = RxIpSftpOpen(%s, %d, %s, %s, %s, 10)" % (
        rexx_str(srv.host), srv.port, rexx_str(srv.user), rexx_str(srv.password), rexx_str(srv.fingerprint)),
        "if s < %d then exit 9" % FIRST_SESSION, *lines, "call RxIpSftpClose s"]
    run = run_rexx("\n".join(body))
    assert run.rc == 0, run
    return run


def test_entries_with_their_attributes(srv):
    folder = srv.path("entries")
    os.makedirs(os.path.join(folder, "inner"), exist_ok=True)
    with open(os.path.join(folder, "a file.txt"), "wb") as f:
        f.write(b"12345")
    stamp = 1_765_000_000  # 2025-12-06 05:46:40 UTC
    os.utime(os.path.join(folder, "a file.txt"), (stamp, stamp))
    if not os.path.lexists(os.path.join(folder, "link")):
        os.symlink("a file.txt", os.path.join(folder, "link"))
    run = in_session(srv, say("RxIpSftpList(s, 20, 10, 'entries', 'e.')", "N"),
                     "do i = 1 to e.0; say '<E>'e.i.TYPE'|'e.i.SIZE'|'e.i.MODIFIED'|'e.i.NAME'|'e.i.RAW'</E>'; end",
                     say("RxIpSftpList(s, 20, 10, 'no such folder', 'e.')", "M"), say("e.0", "Z"))
    entries = {e.split("|")[3]: e.split("|") for e in run.marked("E")}
    assert run.marked("N") == ["3"] and sorted(entries) == ["a file.txt", "inner", "link"], run
    assert entries["a file.txt"][:3] == ["file", "5", time.strftime("%Y%m%d%H%M%S", time.gmtime(stamp))], run
    assert entries["a file.txt"][4].startswith("-rw") and entries["a file.txt"][4].endswith(" a file.txt"), run
    assert entries["inner"][0] == "dir" and entries["link"][0] == "link", run
    # A folder that is not there: the failure, and the stem left as it was.
    assert run.marked("M") == ["-78"] and run.marked("Z") == ["3"], run


def test_not_a_session():
    run = run_rexx(say("RxIpSftpList(2000999, 5, 5, '', 'e.')"))
    assert result(run) == "-99", run
