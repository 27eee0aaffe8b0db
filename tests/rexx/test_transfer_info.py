"""RxIpTransferInfo(item): the receipt of the last transfer call on the thread, after
retrieves, stores and listings against vsftpd (plain and FTPS; active and passive;
talkative and quiet; succeeding and failing) and after raw receives (plain and TLS)."""

import hashlib
import os
import random
import re
import time

import pytest

from harness import sftp_entries
from harness.ftp_peer import FtpPeer, call_text, run_against
from harness.ftp_servers import require_installed, start_server
from harness.ftp_session import framed_call, run_session
from harness.ftps_servers import ftps_available, start_ftps_server
from harness.peer import ScriptedPeer
from harness.rexx import assert_incorrect_call, rexx_str, run_rexx, run_wrong_count
from harness.sshd import start_sshd
from harness.tls_peer import TlsPeer, make_certificates

ITEMS = ("RESULT", "BYTES", "SECONDS", "RATE", "COMMAND", "MODE", "REPLY", "TLS", "SHA256", "VERIFIED")
DATA = random.Random(3131).randbytes(700_000)
EMPTY_DIGEST = hashlib.sha256(b"").hexdigest()
TLS_TEXT = re.compile(r"TLSv1\.[23] [A-Z0-9_-]+$")


def receipt_line(tag):
    """A REXX line showing every item, tab-separated, as <Itag>."""
    return "say '<I%s>'%s'</I%s>'" % (tag, " || '09'x || ".join("RxIpTransferInfo('%s')" % i for i in ITEMS), tag)


def receipts(rexx, tag):
    found = rexx.marked("I" + tag)
    assert len(found) == 1, rexx
    return dict(zip(ITEMS, found[0].split("\t")))


# (tag, call, option words): every kind of call, succeeding and failing.
CALLS = [
    ("get", "RxIpFtpGet(s, 60, 20, 'data.bin', 'got.bin'%s)"),
    ("get-empty", "RxIpFtpGet(s, 60, 20, 'empty.bin', 'got-empty.bin'%s)"),
    ("get-missing", "RxIpFtpGet(s, 60, 20, 'missing.bin', 'got-missing.bin'%s)"),
    ("send", "RxIpFtpSend(s, 60, 20, 'put.bin', 'data.bin'%s)"),
    ("send-refused", "RxIpFtpSend(s, 60, 20, 'no/such/dir.bin', 'data.bin'%s)"),
    ("list", "RxIpFtpDir(s, 60, 20, 'LIST', 'list.txt'%s)"),
    ("nlst", "RxIpFtpDir(s, 60, 20, 'NLST', 'nlst.txt'%s)"),
]
OPTIONS = ["", "quiet", "passive", "passive quiet"]


@pytest.fixture(scope="module")
def certs(tmp_path_factory):
    return make_certificates(str(tmp_path_factory.mktemp("certs")))


def ftps_login(srv):
    return ["s = RxIpConnect(%s, %d)" % (rexx_str(srv.host), srv.port),
            "r = ftpReply(s)",
            "r = ftpCmd(s, 'AUTH TLS')",
            "if RxIpStartTls(s, '127.0.0.1', %s) \\= 0 then call die 'tls'" % rexx_str(srv.authority),
            "r = ftpCmd(s, 'USER %s')" % srv.user,
            "if left(r, 3) == '331' then r = ftpCmd(s, 'PASS %s')" % srv.password,
            "if left(r, 3) \\== '230' then call die 'login:' r",
            "r = ftpCmd(s, 'TYPE I')",
            "r = ftpCmd(s, 'PBSZ 0')",
            "r = ftpCmd(s, 'PROT P')",
            "if left(r, 3) \\== '200' then call die 'prot:' r"]


@pytest.fixture(scope="module", params=["plain", "ftps"])
def session(request, certs, tmp_path_factory):
    """One session running every call of CALLS with every option set, each followed by its
    receipt and a catch-up on replies a quiet call left waiting."""
    work = tmp_path_factory.mktemp("info-" + request.param)
    (work / "data.bin").write_bytes(DATA)
    steps = [receipt_line("before")]
    for options in OPTIONS:
        words = ", " + rexx_str((options + " digest").strip())
        for tag, call in CALLS:
            name = "%s-%s" % (tag, options.replace(" ", "-") or "talkative")
            steps += [framed_call(name, call % words), receipt_line(name), "call ftpCatchUp s"]
    if request.param == "plain":
        require_installed("vsftpd")
        with start_server("vsftpd") as srv:
            srv.put("data.bin", DATA)
            srv.put("empty.bin", b"")
            yield run_session(srv, steps, work), work, False
    else:
        if not ftps_available():
            pytest.fail("vsftpd is not installed: run scripts/install-test-servers.sh")
        with start_ftps_server(certs) as srv:
            srv.put("data.bin", DATA)
            srv.put("empty.bin", b"")
            yield run_session(srv, steps, work, login=ftps_login(srv)), work, True


@pytest.mark.parametrize("options", OPTIONS, ids=lambda o: o.replace(" ", "-") or "talkative")
@pytest.mark.parametrize("tag", [c[0] for c in CALLS])
def test_items_after_a_transfer(session, tag, options):
    run, work, tls = session
    name = "%s-%s" % (tag, options.replace(" ", "-") or "talkative")
    got = receipts(run.rexx, name)
    assert got["RESULT"] == run.result(name)
    assert re.fullmatch(r"\d+\.\d{3}", got["SECONDS"]), got
    assert got["MODE"] == ("PASSIVE" if "passive" in options else "ACTIVE")
    assert got["VERIFIED"] == ""
    failed = tag in ("get-missing", "send-refused")
    if failed:
        assert got["RESULT"] == ("-76" if tag == "get-missing" else "-77")
        assert got["BYTES"] == "0" and got["RATE"] == "0"
        assert got["REPLY"][:1] in ("5", "4") and len(got["REPLY"]) > 4, got
        assert got["SHA256"] == "" and got["TLS"] == "", got  # no data connection was made
        assert got["COMMAND"] == ("RETR missing.bin" if tag == "get-missing" else "STOR no/such/dir.bin")
        return
    moved = {"get": DATA, "get-empty": b"", "send": DATA,
             "list": (work / "list.txt").read_bytes(), "nlst": (work / "nlst.txt").read_bytes()}[tag]
    if tag.startswith("get"):
        assert (work / ("got.bin" if tag == "get" else "got-empty.bin")).read_bytes() == moved
    command = {"get": "RETR data.bin", "get-empty": "RETR empty.bin", "send": "STOR put.bin",
               "list": "LIST", "nlst": "NLST"}[tag]
    assert got["COMMAND"] == command
    assert int(got["BYTES"]) == len(moved)
    assert got["SHA256"] == hashlib.sha256(moved).hexdigest()
    assert got["REPLY"].startswith("226"), got
    rate, secs = int(got["RATE"]), float(got["SECONDS"])
    # The data phase is part of the call: its rate is at least the call's.
    assert rate >= len(moved) / (secs + 0.001) and (rate > 0) == (len(moved) > 0), got
    if tls:
        assert TLS_TEXT.match(got["TLS"]), got
    else:
        assert got["TLS"] == ""


def test_every_item_is_empty_before_a_transfer(session):
    run, _, _ = session
    assert run.rexx.marked("Ibefore") == ["\t" * (len(ITEMS) - 1)]


# -- raw receives --------------------------------------------------------------------------

@pytest.mark.parametrize("tls", [False, True], ids=["plain", "tls"])
@pytest.mark.parametrize("options", ["", "quiet"], ids=["talkative", "quiet"])
@pytest.mark.parametrize("ends", ["close", "silence"])
def test_items_after_a_raw_receive(certs, tmp_path, tls, options, ends):
    """A raw receive that ends at the peer's close succeeds; one whose peer falls silent ends
    with -54 after host seconds, the bytes that came counted and digested."""
    data = DATA[:150_000]
    finish = ("close_alert",) if tls else ("close",)
    actions = [("send", data), finish if ends == "close" else ("sleep", 4)]
    words = ", " + rexx_str((options + " digest").strip())
    peer = TlsPeer([("starttls",)] + actions, certs.server) if tls else ScriptedPeer(actions)
    with peer:
        run = run_rexx("\n".join([
            "s = RxIpConnect('127.0.0.1', %d)" % peer.port,
            "if %d then say '<L>'RxIpStartTls(s, 'localhost', %s)'</L>'" % (tls, rexx_str(certs.authority)),
            "r = RxIpGetFileWait(s, 20, 1, 'out.bin'%s)" % words,
            "say '<R>'r'</R>'",
            receipt_line("raw"),
            "call RxIpClose s",
        ]), cwd=str(tmp_path))
        peer.wait()
    assert run.rc == 0, run
    got = receipts(run, "raw")
    expected = ("-54" if ends == "silence" else str(len(data)) if options else "0")
    assert got["RESULT"] == run.marked("R")[0] == expected
    assert (tmp_path / "out.bin").read_bytes() == data
    assert got["BYTES"] == str(len(data)) and int(got["RATE"]) > 0
    assert got["SHA256"] == hashlib.sha256(data).hexdigest()
    assert got["COMMAND"] == "" and got["REPLY"] == "" and got["VERIFIED"] == ""
    assert got["MODE"] == "RAW"
    assert TLS_TEXT.match(got["TLS"]) if tls else got["TLS"] == "", got
    assert 1.0 <= float(got["SECONDS"]) < 15 if ends == "silence" else float(got["SECONDS"]) < 15


# -- wrong calls -------------------------------------------------------------------------------

USAGE = (b"Parameter required is <item>: RESULT, BYTES, SECONDS, RATE, COMMAND, MODE, REPLY, TLS,\n\r"
         b"            SHA256 or VERIFIED.\n\r")


@pytest.mark.parametrize("call", ["RxIpTransferInfo('SIZE')", "RxIpTransferInfo()",
                                  "RxIpTransferInfo('BYTES', 'RATE')", "RxIpTransferInfo('')"])
def test_unknown_item_or_wrong_count_is_an_incorrect_call(call):
    assert_incorrect_call(run_wrong_count(call), USAGE)


def test_items_in_any_case():
    run = run_rexx("say '<R>'RxIpTransferInfo('sha256')'|'RxIpTransferInfo('Mode')'</R>'")
    assert run.rc == 0 and run.marked("R") == ["|"], run


def test_items_after_a_call_that_sent_no_transfer_command(tmp_path):
    """PORT refused: the call ends before the command; nothing was sent, read or moved."""
    def script(s):
        s.expect(b"PORT ")
        s.reply("500 Illegal PORT command")
        s.until_close()

    with FtpPeer(script) as peer:
        run = run_against(peer, call_text("get"), tmp_path, after=receipt_line("port"))
    got = receipts(run, "port")
    assert got["RESULT"] == "-32" and got["MODE"] == "ACTIVE"
    assert [got[i] for i in ("BYTES", "RATE", "COMMAND", "REPLY", "TLS", "SHA256", "VERIFIED")] == \
        ["0", "0", "", "", "", "", ""], got


# -- one meaning of RATE -------------------------------------------------------------------

# The same file from both: its first byte comes LATE seconds after the transfer began.
LATE, LATE_DATA = sftp_entries.LATE, sftp_entries.LATE_DATA


def assert_rate_of_the_data_phase(got, data):
    """RATE is BYTES over the data phase's seconds, the phase starting with the pump: it lies
    within the call and holds the wait for the first byte. A clock started at the first byte
    would give a rate many times BYTES / LATE."""
    assert got["RESULT"] == str(len(data)) and got["BYTES"] == str(len(data)), got
    rate, secs = int(got["RATE"]), float(got["SECONDS"])
    assert len(data) / (secs + 0.001) <= rate <= len(data) / (LATE - 0.5), got


def test_rate_of_an_sftp_retrieve_counts_from_the_pump_s_start(tmp_path):
    server = "/usr/bin/python3 %s" % os.path.normpath(sftp_entries.__file__)
    with start_sshd(sftp_server=server) as srv:
        run = run_rexx("\n".join([
            "s = RxIpSftpOpen(%s, %d, %s, %s, %s, 10)" % (
                rexx_str(srv.host), srv.port, rexx_str(srv.user), rexx_str(srv.password), rexx_str(srv.fingerprint)),
            "if s < 0 then exit 9",
            "r = RxIpSftpGet(s, 30, 10, %s, 'got.bin', 'quiet')" % rexx_str(sftp_entries.LATE_FILE),
            receipt_line("sftp"),
            "call RxIpSftpClose s"]), cwd=str(tmp_path))
    assert run.rc == 0, run
    assert (tmp_path / "got.bin").read_bytes() == LATE_DATA
    assert_rate_of_the_data_phase(receipts(run, "sftp"), LATE_DATA)


def test_rate_of_an_ftp_retrieve_counts_from_the_pump_s_start(tmp_path):
    def script(s):
        port = s.expect(b"PORT ")
        s.reply("200 PORT ok")
        s.expect(b"RETR ")
        s.reply("150 Opening data connection")
        with s.connect_data(port) as d:
            time.sleep(LATE)
            d.sendall(LATE_DATA)
        s.reply("226 Transfer complete")
        s.until_close()

    with FtpPeer(script) as peer:
        run = run_against(peer, call_text("get", total=30, host=10, quiet=True), tmp_path,
                          after=receipt_line("ftp"))
    assert (tmp_path / "local.bin").read_bytes() == LATE_DATA
    assert_rate_of_the_data_phase(receipts(run, "ftp"), LATE_DATA)
