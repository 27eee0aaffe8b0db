"""The option word APPEND: a retrieve or raw receive adds to the local file instead of
replacing it, so that a script can send "REST n" itself and continue a broken retrieve;
a store sends APPE instead of STOR.  Progress lines and quiet counts count the bytes of
the call, not the file.  A listing ignores the word."""

import random
import re

import pytest

from harness.ftp_peer import FtpPeer, call_text, run_against, serve, serve_passive
from harness.ftp_servers_more import variant_params, variant_server
from harness.ftp_session import framed_call, run_session, split_talkative
from harness.peer import ScriptedPeer
from harness.rexx import console, framed, result, run_rexx

DATA = bytes(range(256)) * 40
OLD = bytes(range(255, -1, -1)) * 120          # longer than DATA: a count of the file shows
RATE = 400_000                                 # bytes a second, the slow servers' limit
WHOLE = random.Random(7373).randbytes(1_200_000)


def progress_and_summary(shown, count, done=True):
    """Progress values of a talkative console that ends with the summary for `count`."""
    end = b"Bytes transferred: %d%s\n\r" % (count, b" (done)" if done else b"")
    assert end in shown, (shown[-300:], end)
    values = [int(v) for v in re.findall(rb"Bytes transferred: (\d+)\r", shown)]
    assert all(0 < v <= count for v in values), values
    return values


@pytest.fixture
def local(tmp_path):
    p = tmp_path / "local.bin"
    p.write_bytes(OLD)
    return p


# -- a broken retrieve continued, against real servers ------------------------------------------

@pytest.fixture(scope="module", params=variant_params(rate=RATE))
def slow_server(request):
    with variant_server(request) as srv:
        yield srv


@pytest.mark.parametrize("words", ["APPEND", "quiet append", "append passive"])
def test_broken_retrieve_continued_with_rest(slow_server, tmp_path, words):
    """A retrieve stopped by its total seconds part-way, then the script's own REST for
    the size it has and a retrieve with APPEND: the whole file, byte for byte."""
    slow_server.put("whole.bin", WHOLE)
    steps = [
        "r1 = RxIpFtpGet(s, 1, 10, 'whole.bin', 'whole.bin', 'quiet')",
        "say '<R1>'r1'</R1>'",
        "call ftpCatchUp s",
        "n = stream('whole.bin', 'c', 'query size')",
        "say '<N>'n'</N>'",
        # A late 426 for the broken transfer may still come before the 350.
        "do 3 until left(r, 3) == '350' | r == '-70'",
        "   r = ftpCmd(s, 'REST' n)",
        "end",
        "if left(r, 3) \\== '350' then call die 'REST:' r",
        framed_call("2", "RxIpFtpGet(s, 60, 20, 'whole.bin', 'whole.bin', '%s')" % words),
    ]
    quiet = "quiet" in words
    if quiet:
        steps.append("call ftpCatchUp s")
    run = run_session(slow_server, steps, tmp_path)
    n = int(run.rexx.marked("N")[0])
    assert run.rexx.marked("R1") == ["-55"], run.rexx
    assert 0 < n < len(WHOLE), "the first retrieve was not broken part-way: %d bytes" % n
    got = (tmp_path / "whole.bin").read_bytes()
    assert len(got) == len(WHOLE) and got == WHOLE, (len(got), n, slow_server.log())
    if quiet:
        assert run.result("2") == str(len(WHOLE) - n)
        assert run.console("2") == b""
    else:
        assert run.result("2") == "0"
        # The script's REST goes again right before RETR; its 350 is shown.
        set_up = rb"229 [^\r\n]*" if "passive" in words else rb"200 [^\r\n]*"
        progress, total, done = split_talkative(
            run.console("2"), set_up + rb"\n\r350 [^\r\n]*", False)
        assert total == len(WHOLE) - n and done
        assert all(0 < v <= total for v in progress), progress


def test_store_with_append_grows_the_server_file(slow_server, tmp_path):
    parts = [b"first part\r\n" * 300, bytes(range(256)) * 20, b"third\x00part" * 100]
    for i, p in enumerate(parts):
        (tmp_path / ("part%d.bin" % i)).write_bytes(p)
    steps = [
        framed_call("0", "RxIpFtpSend(s, 60, 20, 'grow.bin', 'part0.bin')"),
        framed_call("1", "RxIpFtpSend(s, 60, 20, 'grow.bin', 'part1.bin', 'APPEND')"),
        framed_call("2", "RxIpFtpSend(s, 60, 20, 'grow.bin', 'part2.bin', 'quiet passive append')"),
        framed_call("3", "RxIpFtpSend(s, 60, 20, 'fresh.bin', 'part1.bin', 'Append')"),
    ]
    run = run_session(slow_server, steps, tmp_path)
    for i in range(4):
        assert run.result(str(i)) == "0", run.rexx
    with open(slow_server.path("grow.bin"), "rb") as f:
        assert f.read() == b"".join(parts)
    with open(slow_server.path("fresh.bin"), "rb") as f:
        assert f.read() == parts[1]
    _, total, done = split_talkative(run.console("1"), rb"200 [^\r\n]*", True)
    assert total == len(parts[1]) and not done
    assert run.console("2") == b""


# -- against a scripted peer -------------------------------------------------------------------------

@pytest.mark.parametrize("words, passive, quiet", [
    ("append", False, False),
    ("APPEND QUIET", False, True),
    ("passive append", True, False),
    ("quiet Append passive", True, True),
])
def test_retrieve_appends(tmp_path, local, words, passive, quiet):
    """The local file keeps what it had, the retrieved bytes follow; the count is this
    call's bytes; RETR goes out as it is (the script sends REST itself)."""
    def script(s):
        (serve_passive if passive else serve)(s, b"RETR file.bin\r\n", DATA)
        s.until_close()

    with FtpPeer(script) as peer:
        run = run_against(peer, call_text("get", options=words), tmp_path)
    assert local.read_bytes() == OLD + DATA
    assert peer.commands()[1:] == ["RETR file.bin"]
    if quiet:
        assert result(run) == str(len(DATA))
        assert console(run) == b""
    else:
        assert result(run) == "0"
        progress_and_summary(console(run), len(DATA))


def test_retrieve_append_creates_a_missing_file(tmp_path):
    def script(s):
        serve(s, b"RETR file.bin\r\n", DATA)
        s.until_close()

    with FtpPeer(script) as peer:
        run = run_against(peer, call_text("get", options="append quiet"), tmp_path)
    assert result(run) == str(len(DATA))
    assert (tmp_path / "local.bin").read_bytes() == DATA


@pytest.mark.parametrize("failure", ["PORT refused", "data cut, 426"])
def test_failed_retrieve_with_append_keeps_what_the_file_had(tmp_path, local, failure):
    def script(s):
        if failure == "PORT refused":
            s.expect(b"PORT ")
            s.reply("500 Illegal PORT command")
        else:
            serve(s, b"RETR file.bin\r\n", DATA[:1000], final="426 Connection closed")
        s.until_close()

    with FtpPeer(script) as peer:
        run = run_against(peer, call_text("get", options="append"), tmp_path)
    if failure == "PORT refused":
        assert result(run) == "-32"
        assert local.read_bytes() == OLD
    else:
        assert result(run) == "-76"
        assert local.read_bytes() == OLD + DATA[:1000]


@pytest.mark.parametrize("words, passive, quiet", [
    ("APPEND", False, False),
    ("append quiet", False, True),
    ("Passive Append", True, False),
])
def test_store_with_append_sends_appe(tmp_path, local, words, passive, quiet):
    got = []

    def script(s):
        (serve_passive if passive else serve)(s, b"APPE file.bin\r\n", got=got)
        s.until_close()

    with FtpPeer(script) as peer:
        run = run_against(peer, call_text("send", options=words), tmp_path)
    assert result(run) == "0"
    assert got == [OLD]
    assert local.read_bytes() == OLD
    assert peer.commands()[1:] == ["APPE file.bin"]
    if quiet:
        assert console(run) == b""
    else:
        assert console(run).startswith(b"229 " if passive else b"200 PORT ok\n\r")
        assert console(run).endswith(b"Bytes transferred: %d\n\r226 Transfer complete\n\r"
                                     % len(OLD))


def test_refused_appe_fails_the_store(tmp_path, local):
    def script(s):
        s.expect(b"EPSV\r\n")
        listener = s.passive_listener()
        s.reply("229 Entering Extended Passive Mode (|||%d|)" % listener.getsockname()[1])
        s.expect(b"APPE file.bin\r\n")
        s.reply("550 Append not allowed")
        s.until_close()

    with FtpPeer(script) as peer:
        run = run_against(peer, call_text("send", options="append passive"), tmp_path)
    assert result(run) == "-77"


@pytest.mark.parametrize("listing", ["LIST", "NLST"])
def test_listing_ignores_append(tmp_path, local, listing):
    def script(s):
        serve(s, listing.encode() + b"\r\n", b"only-entry\r\n")
        s.until_close()

    with FtpPeer(script) as peer:
        run = run_against(peer, call_text("dir", remote=listing, options="append"), tmp_path)
    assert result(run) == "0"
    assert peer.commands()[1:] == [listing]
    assert local.read_bytes() == b"only-entry\r\n"


# -- RxIpGetFileWait ----------------------------------------------------------------------------------

@pytest.mark.parametrize("words, append, quiet", [
    ("append", True, False),
    ("APPEND QUIET", True, True),
    ("quiet append passive", True, True),
    ("quiet", False, True),
    ("appendix", False, False),
    ("passive", False, False),
])
def test_raw_receive_appends(tmp_path, local, words, append, quiet):
    with ScriptedPeer([("send", DATA), ("close",)]) as peer:
        run = run_rexx("\n".join([
            "s = RxIpConnect('127.0.0.1', %d)" % peer.port,
            framed("RxIpGetFileWait(s, 20, 10, 'local.bin', '%s')" % words),
            "call RxIpClose s",
        ]), cwd=str(tmp_path))
        peer.wait()
    assert run.rc == 0, run
    assert local.read_bytes() == (OLD + DATA if append else DATA)
    if quiet:
        assert result(run) == str(len(DATA))
        assert console(run) == b""
    else:
        assert result(run) == "0"
        progress_and_summary(console(run), len(DATA))


def test_raw_receive_append_creates_a_missing_file(tmp_path):
    with ScriptedPeer([("send", DATA), ("close",)]) as peer:
        run = run_rexx("\n".join([
            "s = RxIpConnect('127.0.0.1', %d)" % peer.port,
            framed("RxIpGetFileWait(s, 20, 10, 'new.bin', 'append quiet')"),
        ]), cwd=str(tmp_path))
        peer.wait()
    assert result(run) == str(len(DATA))
    assert (tmp_path / "new.bin").read_bytes() == DATA
