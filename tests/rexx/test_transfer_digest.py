"""The option word DIGEST: RxIpTransferInfo('SHA256') is the SHA-256 of the data a call moved
when the call asked for it, and "" when it did not (a retrieve then goes the kernel's way,
spliced). FTP and FTPS against vsftpd, SFTP against OpenSSH, raw receives from a
peer of our own; VERIFY against proftpd's checksum works with and without DIGEST."""

import hashlib
import random

import pytest

from harness.ftp_servers import proftpd_has_digest, require_installed, start_server
from harness.ftp_session import framed_call, run_session
from harness.ftps_servers import ftps_available, start_ftps_server
from harness.peer import ScriptedPeer
from harness.rexx import rexx_str, run_rexx
from harness.sshd import start_sshd
from harness.tls_peer import make_certificates

from test_transfer_info import ftps_login

DATA = random.Random(2424).randbytes(1_500_000)
DIGEST = hashlib.sha256(DATA).hexdigest()
INFO = "say '<H%s>'RxIpTransferInfo('SHA256')'</H%s>' '<V%s>'RxIpTransferInfo('VERIFIED')'</V%s>'"

# (tag, option words, whether SHA256 is given): the same calls with and without DIGEST.
WORDS = [("plain", "quiet", False),
         ("digest", "quiet digest", True),
         ("talkative", "Digest", True),
         ("passive", "passive quiet", False),
         ("passive-digest", "PASSIVE QUIET DIGEST", True)]


def ftp_steps(words):
    steps = []
    for tag, options, _ in words:
        steps += [framed_call("get-" + tag, "RxIpFtpGet(s, 60, 20, 'data.bin', 'got-%s.bin', %s)"
                              % (tag, rexx_str(options))), INFO % (("get-" + tag,) * 4),
                  "call ftpCatchUp s",
                  framed_call("put-" + tag, "RxIpFtpSend(s, 60, 20, 'put-%s.bin', 'data.bin', %s)"
                              % (tag, rexx_str(options))), INFO % (("put-" + tag,) * 4)]
    return steps


def check_digests(run_rexx_result, srv, work, words):
    for tag, _, shown in words:
        for kind in ("get", "put"):
            name = "%s-%s" % (kind, tag)
            assert run_rexx_result.marked("H" + name) == [DIGEST if shown else ""], (name, run_rexx_result)
            assert run_rexx_result.marked("V" + name) == [""], name
        assert (work / ("got-%s.bin" % tag)).read_bytes() == DATA, tag
        with open(srv.path("put-%s.bin" % tag), "rb") as f:
            assert f.read() == DATA, tag


@pytest.fixture(scope="module")
def certs(tmp_path_factory):
    return make_certificates(str(tmp_path_factory.mktemp("certs")))


@pytest.mark.parametrize("security", ["plain", "ftps"])
def test_ftp_digest_only_when_asked(tmp_path, certs, security):
    (tmp_path / "data.bin").write_bytes(DATA)
    if security == "plain":
        require_installed("vsftpd")
        with start_server("vsftpd") as srv:
            srv.put("data.bin", DATA)
            run = run_session(srv, ftp_steps(WORDS), tmp_path)
            check_digests(run.rexx, srv, tmp_path, WORDS)
    else:
        if not ftps_available():
            pytest.fail("vsftpd is not installed: run scripts/install-test-servers.sh")
        with start_ftps_server(certs) as srv:
            srv.put("data.bin", DATA)
            run = run_session(srv, ftp_steps(WORDS), tmp_path, login=ftps_login(srv))
            check_digests(run.rexx, srv, tmp_path, WORDS)


def test_sftp_digest_only_when_asked(tmp_path):
    with start_sshd() as srv:
        srv.put("data.bin", DATA)
        (tmp_path / "data.bin").write_bytes(DATA)
        lines = ["s = RxIpSftpOpen(%s, %d, %s, %s, %s, 10)" % (
            rexx_str(srv.host), srv.port, rexx_str(srv.user), rexx_str(srv.password), rexx_str(srv.fingerprint)),
            "if s < 0 then exit 9"]
        for tag, options, _ in WORDS:
            got, put = "get-" + tag, "put-" + tag
            lines += [framed_call(got, "RxIpSftpGet(s, 60, 20, 'data.bin', %s, %s)"
                                  % (rexx_str(str(tmp_path / ("got-%s.bin" % tag))), rexx_str(options))),
                      INFO % ((got,) * 4),
                      framed_call(put, "RxIpSftpSend(s, 60, 20, 'put-%s.bin', %s, %s)"
                                  % (tag, rexx_str(str(tmp_path / "data.bin")), rexx_str(options))),
                      INFO % ((put,) * 4)]
        run = run_rexx("\n".join(lines + ["call RxIpSftpClose s"]), cwd=str(tmp_path))
        assert run.rc == 0, run
        check_digests(run, srv, tmp_path, WORDS)


@pytest.mark.parametrize("options, shown", [("quiet", False), ("quiet digest", True), ("", False), ("DIGEST", True)],
                         ids=["quiet", "quiet-digest", "talkative", "talkative-digest"])
def test_raw_receive_digest_only_when_asked(tmp_path, options, shown):
    words = ", " + rexx_str(options) if options else ""
    with ScriptedPeer([("send", DATA), ("close",)]) as peer:
        run = run_rexx("\n".join([
            "s = RxIpConnect('127.0.0.1', %d)" % peer.port,
            "say '<R>'RxIpGetFileWait(s, 30, 10, 'out.bin'%s)'</R>'" % words,
            "say '<H>'RxIpTransferInfo('SHA256')'</H>'",
            "call RxIpClose s"]), cwd=str(tmp_path))
        peer.wait()
    assert run.rc == 0, run
    assert run.marked("R") == [str(len(DATA)) if "quiet" in options else "0"], run
    assert run.marked("H") == [DIGEST if shown else ""], run
    assert (tmp_path / "out.bin").read_bytes() == DATA


def test_verify_without_and_with_digest(tmp_path):
    """VERIFY compares with the server's checksum whether or not DIGEST is given; only DIGEST
    puts the digest into the receipt."""
    require_installed("proftpd")
    if not proftpd_has_digest():
        pytest.skip("Debian's proftpd brings no digest module here")
    words = [("verify", "quiet verify", False), ("verify-digest", "quiet verify digest", True),
             ("verify-talkative", "verify passive", False)]
    (tmp_path / "data.bin").write_bytes(DATA)
    with start_server("proftpd") as srv:
        srv.put("data.bin", DATA)
        run = run_session(srv, ftp_steps(words), tmp_path)
    for tag, options, shown in words:
        for kind in ("get", "put"):
            name = "%s-%s" % (kind, tag)
            quiet_get = kind == "get" and "quiet" in options
            assert run.result(name) == (str(len(DATA)) if quiet_get else "0"), (name, run.rexx)
            assert run.rexx.marked("H" + name) == [DIGEST if shown else ""], (name, run.rexx)
            assert run.rexx.marked("V" + name) == ["MATCH"], (name, run.rexx)
        assert (tmp_path / ("got-%s.bin" % tag)).read_bytes() == DATA
