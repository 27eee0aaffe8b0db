"""RxIpGetFileWait through regina: everything a loopback peer sends lands in a file."""

import pytest

from harness.peer import ScriptedPeer
from harness.rexx import console, framed, result, run_rexx, seconds

THREE_BLOCKS = [("send", b"a" * 100), ("sleep", 0.4), ("send", b"b" * 200), ("sleep", 0.4),
                ("send", b"c" * 300), ("close",)]


def receive(tmp_path, peer, total=20, host=10, file="out.bin", extra="", socket=None, after=""):
    """Connect to the peer, call RxIpGetFileWait framed by <C>..</C> on the console;
    its result as <R>, the seconds it took as <T>."""
    body = "\n".join([
        "s = RxIpConnect('127.0.0.1', %d)" % peer.port if peer else "s = 0",
        "if s <= 0 then say '<E>connect</E>'",
        framed("RxIpGetFileWait(%s, %d, %d, '%s'%s)" % (socket or "s", total, host, file, extra)),
        after,
    ])
    run = run_rexx(body, cwd=str(tmp_path), timeout=60)
    assert run.rc == 0 and not run.marked("E"), run
    return run



def test_peer_closing_at_once_leaves_an_empty_file_in_place_of_the_old(tmp_path):
    out = tmp_path / "out.bin"
    out.write_bytes(b"an older file of that name")
    with ScriptedPeer([("close",)]) as peer:
        run = receive(tmp_path, peer)
        peer.wait()
    assert result(run) == "0"
    assert console(run) == b"Bytes transferred: 0 (done)\n\r"
    assert out.read_bytes() == b""


@pytest.mark.parametrize("extra, quiet", [
    ("", False), (", 'quiet'", True), (", 'QUIET'", True), (", 'Quiet'", True),
    (", 'loud'", False), (", ''", False),
])
def test_three_blocks_one_progress_line_unless_quiet(tmp_path, extra, quiet):
    with ScriptedPeer(THREE_BLOCKS) as peer:
        run = receive(tmp_path, peer, extra=extra)
        peer.wait()
    assert (tmp_path / "out.bin").read_bytes() == b"a" * 100 + b"b" * 200 + b"c" * 300
    if quiet:
        assert result(run) == "600"
        assert console(run) == b""
    else:
        assert result(run) == "0"
        assert console(run) == b"Bytes transferred: 300\rBytes transferred: 600 (done)\n\r"


def test_every_byte_kept_as_it_came(tmp_path):
    payload = b"a\nb\r\nc\x1ad\x00e\r\r\n\n\x1a\x00" + bytes(range(256)) * 50
    with ScriptedPeer([("send", payload), ("close",)]) as peer:
        run = receive(tmp_path, peer, extra=", 'quiet'")
        peer.wait()
    assert result(run) == str(len(payload))
    assert (tmp_path / "out.bin").read_bytes() == payload


def test_silence_past_host_seconds(tmp_path):
    with ScriptedPeer([("send", b"q" * 500), ("sleep", 4), ("close",)]) as peer:
        run = receive(tmp_path, peer, total=20, host=1)
    assert result(run) == "-54"
    assert seconds(run) <= 1 + 3
    assert console(run) == b""          # one block: no progress line, and no summary
    assert (tmp_path / "out.bin").read_bytes() == b"q" * 500


def test_total_seconds_zero(tmp_path):
    with ScriptedPeer([("send", b"z" * 100), ("sleep", 3), ("close",)]) as peer:
        run = receive(tmp_path, peer, total=0, host=10)
    assert result(run) == "-55"
    assert seconds(run) < 3
    assert console(run) == b""


SIZE_AFTER = ("say '<S1>'stream('out.bin', 'c', 'query size')'</S1>'\n"
              "address system 'sleep 2.5'\n"
              "say '<S2>'stream('out.bin', 'c', 'query size')'</S2>'\n"
              "say '<END>'")


@pytest.mark.parametrize("total, host, actions, expected", [
    # total seconds run out while the peer keeps sending every 0.1 s
    (1, 10, [("send", b"x" * 100), ("sleep", 0.1)] * 45, "-55"),
    # a block takes longer than host seconds; then the peer sends again
    (20, 1, [("send", b"y" * 100), ("sleep", 2.0)] + [("send", b"z" * 100), ("sleep", 0.1)] * 25,
     "-54"),
])
def test_nothing_more_after_a_time_limit(tmp_path, total, host, actions, expected):
    with ScriptedPeer(actions) as peer:
        run = receive(tmp_path, peer, total=total, host=host, after=SIZE_AFTER)
    assert result(run) == expected
    limit = total if expected == "-55" else host
    assert seconds(run) <= limit + 3
    s1, s2 = int(run.marked("S1")[0]), int(run.marked("S2")[0])
    assert s1 > 0 and s1 == s2 == (tmp_path / "out.bin").stat().st_size
    # Nothing from the stopped receive reached the console after the call returned.
    tail = run.output.split(b"</C>", 1)[1]
    assert b"Bytes transferred" not in tail, run
    if expected == "-54":
        assert s1 == 100 and console(run) == b""


def test_failed_write_gives_download_error(tmp_path):
    with ScriptedPeer([("send", b"w" * 5000), ("close",)]) as peer:
        run = receive(tmp_path, peer, file="/dev/full")
    assert result(run) == "-56"


def test_number_that_is_no_socket_gives_download_error(tmp_path):
    with ScriptedPeer([("close",)]) as peer:
        run = receive(tmp_path, peer, socket="999")
    assert result(run) == "-56"
    assert not (tmp_path / "out.bin").exists()


# Failures before the first byte: (peer actions, total, host, socket, result).
FAILURES_BEFORE_DATA = {
    "host seconds": ([("sleep", 3), ("close",)], 20, 1, None, "-54"),
    "total seconds": ([("sleep", 3), ("close",)], 1, 10, None, "-55"),
    "no socket": ([("close",)], 20, 10, "999", "-56"),
}


@pytest.mark.parametrize("existing", [True, False], ids=["existing", "missing"])
@pytest.mark.parametrize("extra", ["", ", 'append'"], ids=["replace", "append"])
@pytest.mark.parametrize("failure", list(FAILURES_BEFORE_DATA))
def test_failure_before_the_first_byte_leaves_the_file_as_it_was(tmp_path, failure, extra, existing):
    """No byte came and the call failed: an old file stays byte for byte, and no new one
    is left behind."""
    actions, total, host, socket, expected = FAILURES_BEFORE_DATA[failure]
    out = tmp_path / "out.bin"
    if existing:
        out.write_bytes(b"an older file of that name")
    with ScriptedPeer(actions) as peer:
        run = receive(tmp_path, peer, total=total, host=host, socket=socket, extra=extra)
    assert result(run) == expected
    if existing:
        assert out.read_bytes() == b"an older file of that name"
    else:
        assert not out.exists()
