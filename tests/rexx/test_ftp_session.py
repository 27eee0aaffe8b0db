"""FTP sessions through regina: RxIpFtpOpen (plain, explicit and implicit FTPS), RxIpFtpCommand,
RxIpFtpReply, RxIpFtpClose, transfers and RxIpFtpList on a session, against the real servers
and, for what real servers will not do, a scripted peer."""

import hashlib
import os
import time

import pytest

from harness.ftp_peer import FtpPeer, serve, serve_passive
from harness.ftp_servers import ALL_SERVERS, require_installed, start_server
from harness.ftps_servers import ftps_available, start_ftps_server, start_pureftpd_ftps
from harness.inetutils_ftpd import inetutils_available, start_inetutils_ftpd
from harness.rexx import (assert_incorrect_call, console, framed, result, rexx_str, run_rexx,
                          run_wrong_count, say)
from harness.tls_peer import make_certificates, server_context

DATA = os.urandom(70_000)


@pytest.fixture(scope="module")
def certs(tmp_path_factory):
    return make_certificates(str(tmp_path_factory.mktemp("certs")))


def open_call(host, port, user, password, options="", trust="", seconds=10):
    return "RxIpFtpOpen(%s, %s, %s, %s, %s, %s, %d)" % (
        rexx_str(host), rexx_str(str(port)), rexx_str(user), rexx_str(password), rexx_str(options),
        rexx_str(trust), seconds)


def stem_lines(name, tag):
    """REXX lines that show every line of stem `name` as <tag>."""
    return "do i = 1 to %s0; say '<%s>'%si'</%s>'; end" % (name, tag, name, tag)


def session_body(srv, options, trust=""):
    """Open, PWD into a stem, a quiet retrieve, NOOP, a list, close: each shown."""
    return "\n".join([
        "s = " + open_call(srv.host, srv.port, srv.user, srv.password, options, trust),
        say("s", "S"),
        "if s < 1 then exit 3",
        say("RxIpFtpCommand(s, 'CWD %s')" % srv.workdir, "CWD"),
        say("RxIpFtpCommand(s, 'PWD', , 'pwd.')", "PWD"),
        say("pwd.0", "PWDN"),
        say("RxIpFtpGet(s, 20, 10, 'data.bin', 'got.bin', 'QUIET')", "GET"),
        say("RxIpFtpCommand(s, 'NOOP')", "NOOP"),
        say("RxIpFtpList(s, 20, 10, '', 'e.', 'QUIET')", "N"),
        "do i = 1 to e.0; say '<E>'e.i.TYPE'|'e.i.SIZE'|'e.i.MODIFIED'|'e.i.NAME'</E>'; end",
        say("RxIpTlsInfo(s, 'VERSION')", "TLS"),
        say("RxIpFtpClose(s)", "CLOSE"),
    ])


def prepare_folder(srv):
    srv.put("data.bin", DATA)
    srv.put("with blanks in it.txt", b"12345")
    sub = srv.path("sub folder")
    if not os.path.isdir(sub):
        os.mkdir(sub)
        os.chmod(sub, 0o755)


def check_session(run, srv, tmp_path, tls):
    assert run.rc == 0, run
    assert int(run.marked("S")[0]) > 0, run
    assert run.marked("CWD")[0].startswith("250"), run
    pwd = run.marked("PWD")[0]
    assert pwd.startswith("257") and run.marked("PWDN") == ["1"], run
    assert run.marked("GET") == [str(len(DATA))], run
    assert (tmp_path / "got.bin").read_bytes() == DATA
    # Nothing the retrieve left waiting is taken for NOOP's reply.
    assert run.marked("NOOP")[0].startswith("200"), run
    entries = {e.split("|")[3]: e.split("|") for e in run.marked("E")}
    assert int(run.marked("N")[0]) == len(entries), run
    assert entries["data.bin"][:2] == ["file", str(len(DATA))], run
    assert entries["with blanks in it.txt"][:2] == ["file", "5"], run
    assert entries["sub folder"][0] == "dir", run
    stamp = time.strftime("%Y%m%d", time.gmtime())
    # LIST gives the server's local time, MLSD UTC: the day may differ by one at most.
    assert all(len(e[2]) == 14 and abs(int(e[2][:8]) - int(stamp)) <= 1 for e in entries.values()), run
    assert bool(run.marked("TLS")[0]) == tls, run
    assert run.marked("CLOSE") == ["0"], run


@pytest.mark.parametrize("name", ALL_SERVERS)
@pytest.mark.parametrize("options", ["QUIET", "QUIET PASSIVE"])
def test_session_against_real_servers(name, options, tmp_path):
    require_installed(name)
    with start_server(name) as srv:
        prepare_folder(srv)
        run = run_rexx(session_body(srv, options), cwd=str(tmp_path), timeout=120)
        check_session(run, srv, tmp_path, tls=False)


@pytest.mark.parametrize("options", ["QUIET", "QUIET PASSIVE"])
def test_session_against_inetutils_ftpd(options, tmp_path):
    if not inetutils_available():
        pytest.skip("inetutils-ftpd is not unpacked: run scripts/install-test-servers.sh")
    with start_inetutils_ftpd() as srv:
        prepare_folder(srv)
        run = run_rexx(session_body(srv, options), cwd=str(tmp_path), timeout=120)
        check_session(run, srv, tmp_path, tls=False)


def test_open_shows_the_exchange_with_the_password_hidden(tmp_path):
    require_installed("pyftpdlib")
    with start_server("pyftpdlib") as srv:
        run = run_rexx(framed(open_call(srv.host, srv.port, srv.user, srv.password)) +
                       "\ncall RxIpFtpClose r", cwd=str(tmp_path))
    shown = console(run).decode("latin-1")
    assert int(result(run)) > 0, run
    assert "USER %s" % srv.user in shown and "PASS ****" in shown and "230" in shown, shown
    assert srv.password not in shown, shown
    assert shown.splitlines()[0].startswith("220"), shown


@pytest.mark.parametrize("how", ["pinned", "authority", "implicit", "pure-ftpd"])
def test_ftps_sessions(how, certs, tmp_path):
    if not ftps_available():
        pytest.skip("vsftpd or unshare missing")
    if how == "pure-ftpd":
        require_installed("pure-ftpd")
        starter = start_pureftpd_ftps(certs)
    else:
        starter = start_ftps_server(certs, implicit=how == "implicit")
    with starter as srv:
        prepare_folder(srv)
        for name in ("data.bin", "with blanks in it.txt"):
            os.chown(srv.path(name), 65534, 65534)
        options = "QUIET IMPLICIT" if how == "implicit" else "QUIET TLS"
        trust = srv.authority
        if how == "pinned":
            pin = __import__("subprocess").run(
                ["openssl", "x509", "-in", certs.server[0], "-noout", "-fingerprint", "-sha256"],
                capture_output=True, text=True, check=True).stdout.split("=", 1)[1].strip()
            trust = "SHA256:" + pin.replace(":", "")
        run = run_rexx(session_body(srv, options, trust).replace(
            open_call(srv.host, srv.port, srv.user, srv.password, options, trust),
            open_call("localhost" if how == "authority" else srv.host, srv.port, srv.user, srv.password,
                      options, trust)), cwd=str(tmp_path), timeout=120)
        check_session(run, srv, tmp_path, tls=True)


def test_ftps_trust_failure_sends_no_login(certs, tmp_path):
    """A certificate of another authority: -91, and the session is not opened."""
    if not ftps_available():
        pytest.skip("vsftpd or unshare missing")
    with start_ftps_server(certs) as srv:
        (tmp_path / "other").mkdir()
        other = make_certificates(str(tmp_path / "other"))
        run = run_rexx(say(open_call(srv.host, srv.port, srv.user, srv.password, "QUIET TLS", other.authority)),
                       cwd=str(tmp_path))
    assert result(run) == "-91", run


def test_wrong_password_is_refused_with_the_servers_line(tmp_path):
    require_installed("pyftpdlib")
    with start_server("pyftpdlib") as srv:
        run = run_rexx("\n".join([
            say(open_call(srv.host, srv.port, srv.user, "not-the-Secret-9", "QUIET")),
            say("RxIpLastError()", "L")]), cwd=str(tmp_path))
    assert result(run) == "-104", run
    reason = run.marked("L")[0]
    assert reason.startswith("530") and "not-the-Secret-9" not in reason, run


# -- a scripted peer: what real servers will not do ------------------------------------

def login(s, features=(" MLST type*;size*;modify*;",)):
    s.expect(b"USER ")
    s.reply("331 Password required")
    s.expect(b"PASS ")
    s.reply("230 Logged in")
    s.expect(b"FEAT\r\n")
    s.reply("211-Features:\r\n" + "".join(f + "\r\n" for f in features) + "211 End")
    s.expect(b"TYPE I\r\n")
    s.reply("200 Type set to I")


def peer_open(peer, options="QUIET", seconds=10, password="pw-Zq81"):
    return open_call(peer.host, peer.port, "user1", password, options, "", seconds)


def test_auth_tls_refused_sends_nothing_more(tmp_path):
    def script(s):
        s.expect(b"AUTH TLS\r\n")
        s.reply("500 AUTH not understood")
        s.until_close()

    with FtpPeer(script) as peer:
        run = run_rexx("\n".join([say(peer_open(peer, "TLS")), say("RxIpLastError()", "L")]),
                       cwd=str(tmp_path))
        peer.wait()
    assert result(run) == "-103", run
    assert run.marked("L") == ["500 AUTH not understood"], run
    assert peer.commands() == ["AUTH TLS"]
    assert b"user1" not in bytes(peer.raw) and b"pw-Zq81" not in bytes(peer.raw)


def test_a_password_the_server_echoes_is_not_given_back(tmp_path):
    def script(s):
        s.expect(b"USER user1\r\n")
        s.reply("331 Password required")
        s.expect(b"PASS pw-Zq81\r\n")
        s.reply("530 Login incorrect: pw-Zq81 is not it")
        s.until_close()

    with FtpPeer(script) as peer:
        run = run_rexx("\n".join([say(peer_open(peer)), say("RxIpLastError()", "L")]), cwd=str(tmp_path))
        peer.wait()
    assert result(run) == "-104", run
    assert run.marked("L") == ["530 Login incorrect: **** is not it"], run


@pytest.mark.parametrize("greeting, expected, reason", [
    (None, "-55", ""),                                   # never greets: the seconds bound it
    ("421 Too many users, try later", "-102", "421 Too many users, try later"),
    ("hello there", "-102", "hello there"),             # not an FTP reply
])
def test_greetings_that_open_no_session(greeting, expected, reason, tmp_path):
    def script(s):
        s.until_close(timeout=20)

    with FtpPeer(script, greeting=greeting) as peer:
        run = run_rexx("\n".join([
            "call time 'R'", say(peer_open(peer, seconds=2)), say("time('E')", "T"),
            say("RxIpLastError()", "L")]), cwd=str(tmp_path))
        peer.wait()
    assert result(run) == expected, run
    assert float(run.marked("T")[0]) < 8, run
    if reason:
        assert run.marked("L") == [reason], run
    assert peer.commands() == []


def test_multi_line_greeting_and_replies_into_stems(tmp_path):
    def script(s):
        login(s)
        s.expect(b"HELP\r\n")
        s.reply("214-The following commands are recognized:\r\n USER PASS HELP\r\n214 Help OK.")
        s.expect(b"NOOP\r\n")
        s.reply("200 NOOP ok")
        s.reply("220-an unasked\r\n220 reply")
        s.until_close()

    with FtpPeer(script, greeting="220-Welcome\r\n220-to the peer\r\n220 ready") as peer:
        run = run_rexx("\n".join([
            "s = " + peer_open(peer),
            say("RxIpFtpCommand(s, 'HELP', 5, 'h.')", "H"), stem_lines("h.", "HL"),
            say("RxIpFtpCommand(s, 'NOOP', 5, 'one.')", "N"), say("one.0 one.1", "NL"),
            say("RxIpFtpReply(s, 5, 'u.')", "U"), say("u.0", "UN"),
            "call RxIpClose s"]), cwd=str(tmp_path))
        peer.wait()
    assert run.marked("H") == ["214 Help OK."], run
    assert run.marked("HL") == ["214-The following commands are recognized:", " USER PASS HELP",
                                "214 Help OK."], run
    assert run.marked("N") == ["200 NOOP ok"] and run.marked("NL") == ["1 200 NOOP ok"], run
    assert run.marked("U") == ["220 reply"] and run.marked("UN") == ["2"], run


@pytest.mark.parametrize("reply, expected", [
    ("x" * 300, "-70"),                      # a first line that is no reply
    ("200 " + "y" * 400, "-70"),             # a line longer than the line limit
    ("211-and it never ends", "-55"),        # a reply whose last line never comes
])
def test_replies_that_are_not_taken(reply, expected, tmp_path):
    def script(s):
        login(s)
        s.expect(b"STAT\r\n")
        s.reply(reply)
        s.until_close()

    with FtpPeer(script) as peer:
        run = run_rexx("\n".join([
            "s = " + peer_open(peer), "call time 'R'", say("RxIpFtpCommand(s, 'STAT', 2)"),
            say("time('E')", "T"), "call RxIpClose s"]), cwd=str(tmp_path))
        peer.wait()
    assert result(run) == expected, run
    assert float(run.marked("T")[0]) < 8, run


def test_quiet_retrieve_refused_after_the_data_fails_on_a_session(tmp_path):
    def script(s):
        login(s)
        serve(s, b"RETR ", data=DATA, final="426 Connection closed; transfer aborted")
        s.expect(b"NOOP\r\n")
        s.reply("200 still in step")
        s.until_close()

    with FtpPeer(script) as peer:
        run = run_rexx("\n".join([
            "s = " + peer_open(peer, "QUIET ACTIVE"),
            say("RxIpFtpGet(s, 20, 10, 'file.bin', 'got.bin', 'QUIET')", "G"),
            say("RxIpFtpCommand(s, 'NOOP')", "N"),
            "call RxIpClose s"]), cwd=str(tmp_path))
        peer.wait()
    assert run.marked("G") == ["-76"], run
    assert run.marked("N") == ["200 still in step"], run


UNIX_LISTING = [
    "total 12",
    "drwxr-xr-x    2 ftp      ftp          4096 Dec 17  2024 .",
    "drwxr-xr-x    2 ftp      ftp          4096 Dec 17  2024 ..",
    "-rw-r--r--    1 ftp      ftp         12345 Mar  3  2025 report 2025.csv",
    "lrwxrwxrwx    1 ftp      ftp             9 Jan  5 10:30 latest -> report 2025.csv",
    "drwxr-xr-x    2 ftp      ftp          4096 Feb 11  2023 old files",
    "crw-rw-rw-    1 root     root       1,   3 Feb 11  2023 null",
    "something a server made up",
]
DOS_LISTING = [
    "12-17-26  02:15PM       <DIR>          Sub Folder",
    "01-02-2025  09:05AM                 1024 notes.txt",
]


def test_list_falls_back_to_list_on_a_plain_socket(tmp_path):
    """An old-style socket: MLSD is tried, 500 to it gives LIST; Unix and DOS lines read."""
    def script(s):
        s.expect(b"PORT ")
        s.reply("200 PORT ok")
        s.expect(b"MLSD\r\n")
        s.reply("500 MLSD not understood")
        serve(s, b"LIST\r\n", data=("\r\n".join(UNIX_LISTING + DOS_LISTING) + "\r\n").encode())
        s.until_close()

    with FtpPeer(script) as peer:
        run = run_rexx("\n".join([
            "s = RxIpConnect(%s, %d)" % (rexx_str(peer.host), peer.port),
            say("RxIpFtpReply(s)", "G"),
            say("RxIpFtpList(s, 20, 10, '', 'e.', 'QUIET ACTIVE')", "N"),
            "do i = 1 to e.0; say '<E>'e.i.TYPE'|'e.i.SIZE'|'e.i.MODIFIED'|'e.i.NAME'|'e.i.RAW'</E>'; end",
            "call RxIpClose s"]), cwd=str(tmp_path))
        peer.wait()
    assert run.marked("G") == ["220 scripted peer ready"], run
    entries = [e.split("|") for e in run.marked("E")]
    assert run.marked("N") == [str(len(entries))], run
    assert [e[:4] for e in entries] == [
        ["file", "12345", "20250303000000", "report 2025.csv"],
        ["link", "9", entries[1][2], "latest"],
        ["dir", "4096", "20230211000000", "old files"],
        ["other", "", "20230211000000", "null"],
        ["other", "", "", ""],
        ["dir", "", "20261217141500", "Sub Folder"],
        ["file", "1024", "20250102090500", "notes.txt"],
    ], run
    assert entries[1][2][4:] == "0105103000", run
    assert entries[4][4] == "something a server made up", run


def test_mlsd_on_a_session(tmp_path):
    def script(s):
        login(s)
        serve(s, b"MLSD pub\r\n", data=(
            "type=cdir;modify=20261201000000; /pub\r\n"
            "type=file;size=42;modify=20261217141516.123; a file.txt\r\n"
            "type=dir;modify=20261110090807; docs\r\n"
            "type=OS.unix=symlink;modify=20261110090807; link\r\n").encode())
        s.until_close()

    with FtpPeer(script) as peer:
        run = run_rexx("\n".join([
            "s = " + peer_open(peer, "QUIET ACTIVE"),
            say("RxIpFtpList(s, 20, 10, 'pub', 'e.')", "N"),
            "do i = 1 to e.0; say '<E>'e.i.TYPE'|'e.i.SIZE'|'e.i.MODIFIED'|'e.i.NAME'</E>'; end",
            "call RxIpClose s"]), cwd=str(tmp_path))
        peer.wait()
    assert run.marked("N") == ["3"], run
    assert run.marked("E") == ["file|42|20261217141516|a file.txt", "dir||20261110090807|docs",
                               "link||20261110090807|link"], run


# -- a session keeps to what its open learnt -----------------------------------------------------

CHECKSUMS = ("OPTS", "HASH", "XSHA256", "XSHA1", "XMD5")


def answering(features, answers):
    """A session's server side: the log-in offering `features`, an active retrieve of DATA,
    then `answers` by command word (500 to any other, 200 to NOOP, 221 to QUIT)."""
    def script(s):
        login(s, features)
        serve(s, b"RETR file.bin\r\n", DATA)
        while (line := s.line()) is not None:
            word = line.split(b" ", 1)[0].strip().upper()
            s.reply({b"NOOP": "200 NOOP ok", b"QUIT": "221 Bye"}.get(word) or answers.get(word) or
                    "500 Unknown command")
    return script


@pytest.mark.parametrize("features, asked, verified", [
    ((" MLST type*;size*;modify*;", " SIZE", " MDTM"), [], "UNSUPPORTED"),
    ((" XMD5",), ["XMD5 file.bin"], "MATCH"),
], ids=["none", "xmd5"])
def test_verify_on_a_session_asks_only_what_feat_offered(tmp_path, features, asked, verified):
    """The server answers every checksum command; VERIFY on a session still asks only those
    FEAT named: none (UNSUPPORTED, the result kept) or XMD5 alone (MATCH)."""
    sha256 = hashlib.sha256(DATA).hexdigest()
    answers = {b"OPTS": "200 SHA-256", b"HASH": "213 SHA-256 0-%d %s file.bin" % (len(DATA), sha256),
               b"XSHA256": "250 " + sha256, b"XSHA1": "250 " + hashlib.sha1(DATA).hexdigest(),
               b"XMD5": "250 " + hashlib.md5(DATA).hexdigest()}
    with FtpPeer(answering(features, answers)) as peer:
        run = run_rexx("\n".join([
            "s = " + peer_open(peer, "QUIET ACTIVE"),
            say("RxIpFtpGet(s, 20, 10, 'file.bin', 'got.bin', 'VERIFY QUIET')", "G"),
            say("RxIpTransferInfo('VERIFIED')", "V"),
            say("RxIpFtpCommand(s, 'NOOP')", "N"),
            say("RxIpFtpClose(s)", "Q")]), cwd=str(tmp_path))
        peer.wait()
    assert run.marked("G") == [str(len(DATA))], run
    assert run.marked("V") == [verified], run
    assert run.marked("N") == ["200 NOOP ok"] and run.marked("Q") == ["0"], run
    assert (tmp_path / "got.bin").read_bytes() == DATA
    commands = peer.commands()
    after = commands[commands.index("RETR file.bin") + 1:]
    assert after == asked + ["NOOP", "QUIT"], commands
    assert [c for c in commands if c.split(" ", 1)[0] in CHECKSUMS] == asked, commands


@pytest.mark.parametrize("options, environment, command", [
    ("QUIET ACTIVE", "PASSIVE", b"PORT "),
    ("QUIET PASSIVE", None, b"EPSV\r\n"),
], ids=["active", "passive"])
def test_a_transfer_naming_no_mode_runs_in_the_sessions(tmp_path, options, environment, command):
    """A retrieve whose words name neither PASSIVE nor ACTIVE: the mode the session was opened
    with, whatever TALVEXON_FTP_MODE says (PASSIVE there, or unset)."""
    passive = command.startswith(b"EPSV")

    def script(s):
        login(s)
        if passive:
            serve_passive(s, b"RETR file.bin\r\n", DATA)
        else:
            serve(s, b"RETR file.bin\r\n", DATA)
        s.expect(b"QUIT")
        s.reply("221 Bye")
        s.until_close()

    with FtpPeer(script) as peer:
        run = run_rexx("\n".join([
            "s = " + peer_open(peer, options),
            say("RxIpFtpGet(s, 20, 10, 'file.bin', 'got.bin', 'QUIET')", "G"),
            say("RxIpTransferInfo('MODE')", "M"),
            say("RxIpFtpClose(s)", "Q")]), cwd=str(tmp_path),
            env_extra={"TALVEXON_FTP_MODE": environment} if environment else None,
            env_remove=() if environment else ("TALVEXON_FTP_MODE",))
        peer.wait()
    assert run.marked("G") == [str(len(DATA))], run
    assert run.marked("M") == ["PASSIVE" if passive else "ACTIVE"], run
    assert run.marked("Q") == ["0"], run
    assert (tmp_path / "got.bin").read_bytes() == DATA
    sent = [line for line in peer.lines if line.startswith((b"PORT ", b"EPRT ", b"EPSV", b"PASV"))]
    assert len(sent) == 1 and sent[0].startswith(command), peer.lines


# -- what bad input gets ------------------------------------------------------------------

OPEN_USAGE = (b"Parameters required are <host>,<port number>,<user>,<password>,\n\r"
              b"            [<options>[,<trust>[,<seconds>]]].\n\r")
COMMAND_USAGE = b"Parameters required are <socket number>,<line>[,<seconds>[,<stem>]].\n\r"
REPLY_USAGE = b"Parameters required are <socket number>[,<seconds>[,<stem>]].\n\r"
CLOSE_USAGE = b"Parameters required are <socket number>[,<seconds>].\n\r"
LIST_USAGE = (b"Parameters required are <socket number>,<total seconds>,\n\r"
              b"            <host seconds>,<folder>,<stem>[,<options>].\n\r")
SFTP_LIST_USAGE = (b"Parameters required are <session number>,<total seconds>,\n\r"
                   b"            <host seconds>,<host folder>,<stem>.\n\r")


@pytest.mark.parametrize("call, usage", [
    ("RxIpFtpOpen('h', 21, 'u')", OPEN_USAGE),
    ("RxIpFtpOpen('h', 21, 'u', 'p', '', '', 5, 6)", OPEN_USAGE),
    ("RxIpFtpOpen('h', 21, 'u', 'p', '', '', 'soon')", OPEN_USAGE),
    ("RxIpFtpCommand(1)", COMMAND_USAGE),
    ("RxIpFtpCommand(1, 'NOOP', 5, 'not a stem.')", COMMAND_USAGE),
    ("RxIpFtpCommand(1, 'NOOP', 5, '1x.')", COMMAND_USAGE),
    ("RxIpFtpCommand(1, 'NOOP', -1)", COMMAND_USAGE),
    ("RxIpFtpReply()", REPLY_USAGE),
    ("RxIpFtpReply(1, 5, 'a.b.')", REPLY_USAGE),
    ("RxIpFtpClose(1, 2, 3)", CLOSE_USAGE),
    ("RxIpFtpList(1, 2, 3, '')", LIST_USAGE),
    ("RxIpFtpList(1, 2, 3, '', 'stem')", LIST_USAGE),
    ("RxIpSftpList(1, 2, 3, '')", SFTP_LIST_USAGE),
    ("RxIpSftpList(1, 2, 3, '', 'x y.')", SFTP_LIST_USAGE),
])
def test_usage(call, usage):
    assert_incorrect_call(run_wrong_count(call), usage)


@pytest.mark.parametrize("call, expected", [
    ("RxIpFtpOpen('127.0.0.1', 0, 'u', 'p')", "-20"),
    ("RxIpFtpOpen('127.0.0.1', 65536, 'u', 'p')", "-20"),
    ("RxIpFtpOpen('127.0.0.1', 'x', 'u', 'p')", "-20"),
    ("RxIpFtpOpen('127.0.0.1', 21, 'u' || '0d0a'x || 'DELE x', 'p')", "-75"),
    ("RxIpFtpCommand(0, 'NOOP')", "-25"),
    ("RxIpFtpCommand(987, 'NOOP')", "-25"),
    ("RxIpFtpReply(-3)", "-25"),
    ("RxIpFtpClose(987)", "-25"),
])
def test_bad_numbers_and_lines(call, expected):
    run = run_rexx(say(call))
    assert result(run) == expected, run


def test_command_with_a_line_break_sends_nothing(tmp_path):
    def script(s):
        login(s)
        s.expect(b"NOOP\r\n")
        s.reply("200 ok")
        s.until_close()

    with FtpPeer(script) as peer:
        run = run_rexx("\n".join([
            "s = " + peer_open(peer),
            say("RxIpFtpCommand(s, 'CWD x' || '0d0a'x || 'DELE y')", "B"),
            say("RxIpFtpCommand(s, 'NUL' || '00'x)", "Z"),
            say("RxIpFtpCommand(s, 'NOOP')", "N"),
            "call RxIpClose s"]), cwd=str(tmp_path))
        peer.wait()
    assert run.marked("B") == ["-75"] and run.marked("Z") == ["-75"], run
    assert run.marked("N") == ["200 ok"], run
    assert not any("DELE" in c or "CWD" in c for c in peer.commands())


NEW_NAMES = ["RxIpFtpOpen", "RxIpFtpCommand", "RxIpFtpReply", "RxIpFtpClose", "RxIpFtpList", "RxIpSftpList"]
NEW_TEXTS = {-102: "FTP server refused the connection.", -103: "FTP server refused TLS.",
             -104: "FTP server refused the log-in."}


def test_registered_with_the_others_and_their_result_texts():
    run = run_rexx("\n".join(
        [say("RxFuncQuery('%s')" % name, "Q") for name in NEW_NAMES]
        + [say("RxIpErrorText(%d)" % number, "T") for number in NEW_TEXTS]
        + [say("RxIpDrop()")] + [say("RxFuncQuery('%s')" % name, "D") for name in NEW_NAMES]))
    assert run.marked("Q") == ["0"] * 6 and run.marked("D") == ["1"] * 6, run
    assert run.marked("T") == list(NEW_TEXTS.values()), run
