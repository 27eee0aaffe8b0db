"""The option word VERIFY: after a transfer that succeeded the server is asked for its
checksum of the whole remote file (HASH after OPTS HASH SHA-256, else XSHA256, XSHA1, XMD5)
and it is compared with the whole local file: MATCH, UNSUPPORTED, or -57 when they differ.
Against proftpd with its digest module, vsftpd (no such commands) and a scripted peer for
the replies real servers do not give."""

import hashlib
import random

import pytest

from harness.ftp_peer import FtpPeer, call_text, run_against, serve, serve_passive
from harness.ftp_servers import proftpd_has_digest, require_installed, start_server
from harness.ftp_session import framed_call, run_session
from harness.rexx import console, rexx_str, result

DATA = random.Random(2727).randbytes(400_000)
OLD = b"old contents"
SHA256 = hashlib.sha256(DATA).hexdigest()
VERIFIED = "say '<V>'RxIpTransferInfo('VERIFIED')'</V>'"
NOOP_AFTER = "call RxIpPutStr s, 'NOOP'\nsay '<N>'RxIpGetStrWait(s, 5)'</N>'\n" + VERIFIED


# -- real servers -------------------------------------------------------------------------------

@pytest.mark.parametrize("name", ["proftpd", "vsftpd"])
def test_verify_against_real_servers(tmp_path, name):
    """proftpd (with Debian's digest module) gives its checksum: MATCH after retrieves and
    stores, active and passive, talkative and quiet, resumed too; a retrieve that appended to
    an old file no longer equals the server's file: -57, the file kept. vsftpd knows none of
    the commands: UNSUPPORTED, the results unchanged. Nothing is left waiting: each call is
    followed by a NOOP whose reply comes next."""
    require_installed(name)
    if name == "proftpd" and not proftpd_has_digest():
        pytest.skip("Debian's proftpd brings no digest module here")
    with start_server(name) as srv:
        srv.put("data.bin", DATA)
        (tmp_path / "data.bin").write_bytes(DATA)
        (tmp_path / "part.bin").write_bytes(DATA[:12345])
        (tmp_path / "appended.bin").write_bytes(OLD)
        calls = [("get", "RxIpFtpGet(s, 60, 20, 'data.bin', 'got.bin', 'verify')"),
                 ("get-quiet", "RxIpFtpGet(s, 60, 20, 'data.bin', 'got-quiet.bin', 'VERIFY QUIET PASSIVE')"),
                 ("get-resume", "RxIpFtpGet(s, 60, 20, 'data.bin', 'part.bin', 'resume verify')"),
                 ("put", "RxIpFtpSend(s, 60, 20, 'put.bin', 'data.bin', 'verify passive')"),
                 ("put-quiet", "RxIpFtpSend(s, 60, 20, 'put-quiet.bin', 'data.bin', 'quiet verify')"),
                 ("get-append", "RxIpFtpGet(s, 60, 20, 'data.bin', 'appended.bin', 'append verify')")]
        steps = []
        for tag, call in calls:
            steps += [framed_call(tag, call), "say '<V%s>'RxIpTransferInfo('VERIFIED')'</V%s>'" % (tag, tag),
                      "say '<N%s>'ftpCmd(s, 'NOOP')'</N%s>'" % (tag, tag)]
        run = run_session(srv, steps, tmp_path)
    digest = name == "proftpd"
    for tag, _ in calls:
        assert run.rexx.marked("N" + tag)[0].startswith("200"), (tag, run.rexx)
        if tag == "get-append":
            assert run.result(tag) == ("-57" if digest else "0")
            assert run.rexx.marked("V" + tag) == ["" if digest else "UNSUPPORTED"]
            continue
        assert run.result(tag) == (str(len(DATA)) if tag == "get-quiet" else "0"), tag
        assert run.rexx.marked("V" + tag) == ["MATCH" if digest else "UNSUPPORTED"], tag
    assert (tmp_path / "appended.bin").read_bytes() == OLD + DATA
    for n in ("got.bin", "got-quiet.bin", "part.bin"):
        assert (tmp_path / n).read_bytes() == DATA
    assert run.console("get-quiet") == b"" and run.console("put-quiet") == b""
    shown = run.console("get")
    assert b"OPTS HASH SHA-256\n\r" in shown
    if digest:
        # proftpd says "213-Computing SHA-256 digest" first.
        assert b"\n\rHASH data.bin\n\r" in shown
        assert shown.endswith(b"\n\r213 SHA-256 0-%d %s data.bin\n\r" % (len(DATA), SHA256.encode()))
    else:
        last_command, last_reply = shown.split(b"\n\r")[-3:-1]
        assert last_command == b"XMD5 data.bin" and last_reply[:1] == b"5", shown[-300:]


# -- a scripted server ------------------------------------------------------------------------

def hash_answers(opts="500 Unknown command", hash_=None, xsha256=None, xsha1=None, xmd5=None):
    return {b"OPTS": opts, b"HASH": hash_, b"XSHA256": xsha256, b"XSHA1": xsha1, b"XMD5": xmd5}


# (name, answers, expected result ("ok" for the transfer's own), expected VERIFIED, commands asked)
CASES = [
    ("hash", hash_answers(opts="200 SHA-256", hash_="213 SHA-256 0-%d %s file.bin" % (len(DATA), SHA256.upper())),
     "ok", "MATCH", ["OPTS HASH SHA-256", "HASH file.bin"]),
    ("xsha256", hash_answers(xsha256="250 " + SHA256), "ok", "MATCH",
     ["OPTS HASH SHA-256", "XSHA256 file.bin"]),
    ("xmd5", hash_answers(xmd5="250 " + hashlib.md5(DATA).hexdigest()), "ok", "MATCH",
     ["OPTS HASH SHA-256", "XSHA256 file.bin", "XSHA1 file.bin", "XMD5 file.bin"]),
    ("unsupported", hash_answers(), "ok", "UNSUPPORTED",
     ["OPTS HASH SHA-256", "XSHA256 file.bin", "XSHA1 file.bin", "XMD5 file.bin"]),
    ("garbage", hash_answers(opts="200 SHA-256", hash_="213 SHA-256 0-10 " + "g" * 64 + " file.bin",
                             xsha256="250 " + SHA256[:63], xsha1="250 Checksum: fine", xmd5="250"),
     "ok", "UNSUPPORTED",
     ["OPTS HASH SHA-256", "HASH file.bin", "XSHA256 file.bin", "XSHA1 file.bin", "XMD5 file.bin"]),
    ("mismatch", hash_answers(xsha256="250 " + hashlib.sha256(b"other").hexdigest()), "-57", "",
     ["OPTS HASH SHA-256", "XSHA256 file.bin"]),
]


def verifying_server(answers, kind, passive, got):
    def script(s):
        data = None if kind == "send" else DATA
        command = b"RETR file.bin\r\n" if kind == "get" else b"STOR file.bin\r\n"
        if passive:
            serve_passive(s, command, data or b"", got=got if kind == "send" else None)
        else:
            serve(s, command, data or b"", got=got if kind == "send" else None)
        while True:
            line = s.line()
            if line is None:
                return
            word = line.split(b" ", 1)[0].strip().upper()
            answer = answers.get(word)
            s.reply("200 NOOP ok" if word == b"NOOP" else answer or "500 Unknown command")
    return script


@pytest.mark.parametrize("kind", ["get", "send"])
@pytest.mark.parametrize("words", ["verify", "verify quiet passive"])
@pytest.mark.parametrize("name, answers, expected, verified, asked", CASES, ids=[c[0] for c in CASES])
def test_verify_against_a_scripted_server(tmp_path, name, answers, expected, verified, asked, kind, words):
    local = tmp_path / "local.bin"
    local.write_bytes(DATA if kind == "send" else OLD)
    got = []
    quiet = "quiet" in words
    with FtpPeer(verifying_server(answers, kind, "passive" in words, got)) as peer:
        run = run_against(peer, call_text(kind, options=words), tmp_path, after=NOOP_AFTER)
    own = str(len(DATA)) if kind == "get" and quiet else "0"
    assert result(run) == (own if expected == "ok" else expected)
    assert run.marked("V") == [verified]
    # The check came after the final reply, and nothing of it was left waiting.
    assert peer.commands()[2:] == asked + ["NOOP"]
    assert run.marked("N") == ["200 NOOP ok"]
    assert local.read_bytes() == DATA  # a retrieve's file is kept as received, even on -57
    if kind == "send":
        assert got == [DATA]
    shown = console(run)
    if quiet:
        assert shown == b""
    else:
        tail = b"".join(b"%s\n\r%s\n\r" % (c.encode(), (answers[c.split()[0].encode()] or
                                                        "500 Unknown command").encode()) for c in asked)
        assert shown.endswith(tail), shown[-400:]


@pytest.mark.parametrize("kind", ["get", "send"])
def test_a_checksum_that_never_comes_ends_with_the_total_seconds(tmp_path, kind):
    """A server that does not answer the check within total seconds: -55; the data stay."""
    local = tmp_path / "local.bin"
    local.write_bytes(DATA if kind == "send" else OLD)
    got = []

    def script(s):
        serve(s, b"RETR file.bin\r\n" if kind == "get" else b"STOR file.bin\r\n", DATA,
              got=got if kind == "send" else None)
        s.expect(b"OPTS HASH SHA-256\r\n")
        s.reply("200 SHA-256")
        s.expect(b"HASH file.bin\r\n")
        s.until_close(timeout=20)

    with FtpPeer(script) as peer:
        run = run_against(peer, call_text(kind, total=3, options="verify quiet"), tmp_path,
                          after="say '<S>'RxIpTransferInfo('SECONDS')'</S>'")
    assert result(run) == "-55"
    assert 2.5 <= float(run.marked("S")[0]) < 10
    assert local.read_bytes() == DATA
    if kind == "send":
        assert got == [DATA]


@pytest.mark.parametrize("call", ["RxIpFtpDir(s, 20, 10, 'LIST', 'list.txt', 'verify')",
                                  "RxIpFtpDir(s, 20, 10, 'NLST', 'list.txt', 'verify quiet passive')"])
def test_listing_ignores_verify(tmp_path, call):
    def script(s):
        if "passive" in call:
            serve_passive(s, b"NLST\r\n", b"a\r\n")
        else:
            serve(s, b"LIST\r\n", b"a\r\n")
        s.until_close()

    with FtpPeer(script) as peer:
        run = run_against(peer, call, tmp_path, after=VERIFIED)
    assert result(run) == ("3" if "quiet" in call else "0")
    assert len(peer.commands()) == 2 and run.marked("V") == [""]
    assert (tmp_path / "list.txt").read_bytes() == b"a\r\n"


def test_raw_receive_ignores_verify(tmp_path):
    from harness.peer import ScriptedPeer
    from harness.rexx import run_rexx
    with ScriptedPeer([("send", DATA), ("close",)]) as peer:
        run = run_rexx("\n".join([
            "s = RxIpConnect('127.0.0.1', %d)" % peer.port,
            "say '<R>'RxIpGetFileWait(s, 20, 10, 'raw.bin', %s)'</R>'" % rexx_str("verify quiet"),
            VERIFIED]), cwd=str(tmp_path))
        peer.wait()
    assert run.marked("R") == [str(len(DATA))] and run.marked("V") == [""]
    assert peer.received == b""
