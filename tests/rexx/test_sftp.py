"""SFTP through regina against OpenSSH's sshd on loopback (tests/harness/sshd.py): the open
with its host key checks and logins, the transfers with their option words, progress lines
and results, the commands, and the failures a server or a script can cause."""

import hashlib
import os
import random
import shutil
import socket
import subprocess
import time

import pytest

from harness.peer import closed_port
from harness.rexx import (assert_incorrect_call, console, framed, result, rexx_str, run_rexx,
                          run_wrong_count, say, start_rexx)
from harness import sftp_entries
from harness.sshd import LOGIN_ID, fingerprint, make_key, start_sshd

DATA = random.Random(2020).randbytes(300_000)
OLD = b"old contents of the local file"
FIRST_SESSION = 2000001


@pytest.fixture(scope="module")
def srv():
    with start_sshd() as server:
        yield server


def open_line(srv, secret=None, host_key=None, seconds=10, host=None):
    return "s = RxIpSftpOpen(%s, %d, %s, %s, %s, %d)" % (
        rexx_str(host or srv.host), srv.port, rexx_str(srv.user),
        rexx_str(srv.password if secret is None else secret),
        rexx_str(srv.fingerprint if host_key is None else host_key), seconds)


def in_session(srv, *lines, **kw):
    """Runs `lines` in a session opened with the password and the pinned key, then closes it."""
    body = [open_line(srv), "if s < %d then exit 9" % FIRST_SESSION, *lines, "call RxIpSftpClose s"]
    run = run_rexx("\n".join(body), **kw)
    assert run.rc == 0, run
    return run


def server_file(srv, name, data, mode=0o644):
    path = srv.put(name, data)
    os.chmod(path, mode)
    return path


# -- opening -------------------------------------------------------------------------

def other_fingerprint(tmp_path):
    return fingerprint(make_key(str(tmp_path / "other")) + ".pub")


def authorize(srv, public_key):
    with open(public_key) as f, open(os.path.join(srv.tmp, "authorized_keys"), "a") as out:
        out.write(f.read())


def case_passphrase_key(srv, tmp_path, passphrase):
    key = make_key(str(tmp_path / "locked"), kind="ecdsa", passphrase="right horse")
    authorize(srv, key + ".pub")
    return "KEY:" + key, srv.fingerprint, {"TALVEXON_SSH_PASSPHRASE": passphrase}


def case_rsa_key(srv, tmp_path):
    key = make_key(str(tmp_path / "rsa"), kind="rsa")
    authorize(srv, key + ".pub")
    return "KEY:" + key, srv.fingerprint, {}


def case_home(srv, tmp_path, with_entry):
    os.mkdir(tmp_path / ".ssh")
    if with_entry:
        srv.known_hosts(str(tmp_path / ".ssh" / "known_hosts"))
    return srv.password, "", {"HOME": str(tmp_path)}


def case_changed(srv, tmp_path):
    other = make_key(str(tmp_path / "other"))
    return srv.password, srv.known_hosts(str(tmp_path / "kh"), other + ".pub"), {}


def case_unknown(srv, tmp_path):
    (tmp_path / "kh").write_text("[otherhost]:22 ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIA%s\n" % ("A" * 42))
    return srv.password, str(tmp_path / "kh"), {}


OPENS = {
    # name: (secret, host key, environment) from (srv, tmp_path); the result; the reason
    "password, pinned key": (lambda srv, t: (srv.password, srv.fingerprint, {}), None, ""),
    "ed25519 key file": (lambda srv, t: ("KEY:" + srv.user_key, srv.fingerprint, {}), None, ""),
    "RSA key file": (case_rsa_key, None, ""),
    "ECDSA key, passphrase": (lambda srv, t: case_passphrase_key(srv, t, "right horse"), None, ""),
    "known_hosts with the key": (lambda srv, t: (srv.password, srv.known_hosts(str(t / "kh")), {}),
                                 None, ""),
    "~/.ssh/known_hosts": (lambda srv, t: case_home(srv, t, True), None, ""),
    "NOVERIFY": (lambda srv, t: (srv.password, "noverify", {}), None, ""),
    "wrong password": (lambda srv, t: ("not-the-password", srv.fingerprint, {}), "-97",
                       "refused the user name or password"),
    "key not authorized": (lambda srv, t: ("KEY:" + make_key(str(t / "k")), srv.fingerprint, {}),
                           "-97", "refused the key"),
    "key file missing": (lambda srv, t: ("KEY:" + str(t / "none"), srv.fingerprint, {}), "-97",
                         "key file cannot be read"),
    "wrong passphrase": (lambda srv, t: case_passphrase_key(srv, t, "wrong horse"), "-97",
                         "TALVEXON_SSH_PASSPHRASE does not open it"),
    "pinned another key": (lambda srv, t: (srv.password, other_fingerprint(t), {}), "-96",
                           "not the pinned one"),
    "known_hosts without it": (case_unknown, "-96", "not in the known_hosts"),
    "known_hosts, key changed": (case_changed, "-96", "has changed"),
    "no ~/.ssh/known_hosts": (lambda srv, t: case_home(srv, t, False), "-96", "cannot be read"),
    "agent without SSH_AUTH_SOCK": (lambda srv, t: ("AGENT", srv.fingerprint, {"SSH_AUTH_SOCK": ""}),
                                    "-97", "SSH_AUTH_SOCK"),
}


@pytest.mark.parametrize("name", list(OPENS))
def test_open_checks_the_host_key_before_logging_in(srv, tmp_path, name):
    make, expected, reason = OPENS[name]
    secret, host_key, env = make(srv, tmp_path)
    run = run_rexx("\n".join([
        open_line(srv, secret, host_key),
        say("s RxIpLastError()"),
        say("RxIpSftpCommand(s, 'EXISTS', '.')", "E"),
        say("RxIpSftpClose(s) RxIpSftpClose(s)", "X"),
    ]), env_extra=env)
    assert run.rc == 0, run
    number, _, why = result(run).partition(" ")
    if expected is None:
        assert int(number) >= FIRST_SESSION, run
        assert why == "", run
        assert run.marked("E") == ["1"] and run.marked("X") == ["0 -99"], run
    else:
        assert number == expected and reason in why, run
        assert run.marked("E") == ["-99"] and run.marked("X") == ["-99 -99"], run
    assert srv.password.encode() not in run.output and b"horse" not in run.output, run


def test_open_over_ipv6_and_a_name(tmp_path):
    with start_sshd("::1") as v6:
        v6.put("six.bin", DATA)
        run = run_rexx("\n".join([
            open_line(v6, host="::1"),
            say("RxIpSftpGet(s, 20, 10, 'six.bin', %s, 'QUIET')" % rexx_str(str(tmp_path / "six"))),
            say("RxIpSftpClose(s)", "X"),
            open_line(v6, host="[::1]", host_key=v6.known_hosts(str(tmp_path / "kh"))),
            say("s >= %d" % FIRST_SESSION, "K"),
        ]))
    assert run.marked("R") == [str(len(DATA))] and run.marked("X") == ["0"], run
    assert run.marked("K") == ["1"], run
    assert (tmp_path / "six").read_bytes() == DATA


def test_open_fails_at_a_closed_port_and_on_time_at_a_silent_one(srv):
    silent = socket.socket()
    silent.bind(("127.0.0.1", 0))
    silent.listen(1)
    try:
        run = run_rexx("\n".join([
            "s = RxIpSftpOpen('127.0.0.1', %d, 'u', 'p', 'NOVERIFY', 5)" % closed_port(),
            say("s"),
            "call time 'R'",
            "s = RxIpSftpOpen('127.0.0.1', %d, 'u', 'p', 'NOVERIFY', 2)" % silent.getsockname()[1],
            say("s time('E')", "T"),
            say("RxIpSftpOpen('127.0.0.1', 0, 'u', 'p')", "P"),
        ]))
    finally:
        silent.close()
    assert result(run) == "-95", run
    timed_out, took = run.marked("T")[0].split()
    assert timed_out == "-55" and 1.5 < float(took) < 6, run
    assert run.marked("P") == ["-20"], run


# -- transfers -----------------------------------------------------------------------

def progress_then(shown, summary):
    """The console of a talkative transfer: progress lines, each a growing count, then the summary."""
    assert shown.endswith(summary), shown[-200:]
    counts = [int(line.split(b": ")[1]) for line in shown[:-len(summary)].split(b"\r") if line]
    assert counts and counts == sorted(counts), shown[:200]


def test_retrieve_talkative_and_quiet(srv, tmp_path):
    server_file(srv, "get.bin", DATA)
    local = tmp_path / "got.bin"
    run = in_session(srv, framed("RxIpSftpGet(s, 30, 10, 'get.bin', %s)" % rexx_str(str(local))))
    assert result(run) == "0", run
    progress_then(console(run), b"Bytes transferred: 300000 (done)\n\r")
    assert local.read_bytes() == DATA
    local.write_bytes(OLD)
    run = in_session(srv, framed("RxIpSftpGet(s, 30, 10, 'get.bin', %s, 'quiet')" % rexx_str(str(local))))
    assert result(run) == str(len(DATA)) and console(run) == b"", run
    assert local.read_bytes() == DATA


def test_store_talkative_and_quiet(srv, tmp_path):
    local = tmp_path / "send.bin"
    local.write_bytes(DATA)
    run = in_session(srv, framed("RxIpSftpSend(s, 30, 10, 'sent.bin', %s)" % rexx_str(str(local))))
    assert result(run) == "0", run
    progress_then(console(run), b"Bytes transferred: 300000\n\r")
    with open(srv.path("sent.bin"), "rb") as f:
        assert f.read() == DATA
    local.write_bytes(b"short")
    run = in_session(srv, framed("RxIpSftpSend(s, 30, 10, 'sent.bin', %s, 'QUIET')" % rexx_str(str(local))))
    assert result(run) == "0" and console(run) == b"", run
    with open(srv.path("sent.bin"), "rb") as f:
        assert f.read() == b"short"    # replaced, not added to


INFO_ITEMS = ["RESULT", "BYTES", "COMMAND", "MODE", "REPLY", "TLS", "SHA256", "VERIFIED"]


def test_receipts_and_the_trace_of_a_session(srv, tmp_path):
    """RxIpTransferInfo after SFTP calls that succeed and fail, and the session's events in the
    trace, with no secret in it."""
    server_file(srv, "receipt.bin", DATA)
    local, trace = tmp_path / "receipt.bin", tmp_path / "trace.log"
    calls = [("RxIpSftpGet(s, 30, 10, 'receipt.bin', %s, 'quiet digest')" % rexx_str(str(local)), "GET receipt.bin"),
             ("RxIpSftpSend(s, 30, 10, 'receipt-copy.bin', %s, 'digest')" % rexx_str(str(local)),
              "SEND receipt-copy.bin"),
             ("RxIpSftpGet(s, 30, 10, 'no-such.bin', %s)" % rexx_str(str(tmp_path / "none")), "GET no-such.bin")]
    lines = [say("RxIpTransferInfo('MODE')", "B")]
    for call, _ in calls:
        lines += ["r = %s" % call] + [say("RxIpTransferInfo('%s')" % item, item) for item in INFO_ITEMS]
    lines += [say("RxIpTransferInfo('SECONDS') >= 0 & RxIpTransferInfo('RATE') >= 0", "N")]
    run = in_session(srv, *lines, env_extra={"TALVEXON_TRACE": str(trace)})
    digest = hashlib.sha256(DATA).hexdigest()
    assert run.marked("B") == [""], run
    assert run.marked("RESULT") == [str(len(DATA)), "0", "-76"], run
    assert run.marked("BYTES") == [str(len(DATA)), str(len(DATA)), "0"], run
    assert run.marked("COMMAND") == [c for _, c in calls], run
    assert run.marked("MODE") == ["SFTP"] * 3 and run.marked("SHA256") == [digest, digest, ""], run
    assert run.marked("REPLY") == run.marked("TLS") == run.marked("VERIFIED") == [""] * 3, run
    assert run.marked("N") == ["1"], run
    text = trace.read_text()
    for event in ("SFTP connected to 127.0.0.1", "SFTP host key accepted: " + srv.fingerprint,
                  "SFTP logged in by password", "SFTP operation OPEN session 2000001: 0",
                  "SFTP operation GET receipt.bin: %d" % len(DATA), "SFTP operation SEND receipt-copy.bin: 0",
                  "SFTP operation GET no-such.bin: -76", "SFTP closed session 2000001"):
        assert any(event in line and " * " in line for line in text.splitlines()), (event, text)
    assert srv.password not in text


def test_listing_long_and_names(srv, tmp_path):
    os.makedirs(srv.path("listed/inner"), exist_ok=True)
    for name in ("a.txt", "b c.txt"):
        server_file(srv, "listed/" + name, name.encode())
    long_form, names = tmp_path / "long", tmp_path / "names"
    run = in_session(srv, say("RxIpSftpDir(s, 20, 10, 'listed', %s, 'QUIET')" % rexx_str(str(long_form))),
                     say("RxIpSftpDir(s, 20, 10, 'listed', %s, 'NLST QUIET')" % rexx_str(str(names))))
    assert sorted(names.read_text().splitlines()) == ["a.txt", "b c.txt", "inner"]
    lines = sorted(long_form.read_text().splitlines(), key=lambda line: line[-5:])
    assert len(lines) == 3 and lines[0].startswith("-rw") and lines[0].endswith(" a.txt"), lines
    assert any(line.startswith("d") and line.endswith(" inner") for line in lines), lines
    assert run.marked("R") == [str(long_form.stat().st_size), str(names.stat().st_size)], run


@pytest.fixture(scope="module")
def scripted_srv():
    """sshd running our scripted SFTP server, whose folders hold an entry of 6000 bytes."""
    server = "/usr/bin/python3 %s" % os.path.join(os.path.dirname(__file__), "..", "harness",
                                                  "sftp_entries.py")
    with start_sshd(sftp_server=os.path.normpath(server)) as server:
        yield server


@pytest.mark.parametrize("options", ["QUIET", "NLST QUIET"])
def test_long_entries_are_read_whole_and_keep_the_session(scripted_srv, tmp_path, options):
    """An entry whose long form is 6000 bytes is listed whole, with the entries around it;
    the session stays open for the next listing and command."""
    expected = [name if "NLST" in options else long_form for name, long_form in sftp_entries.ENTRIES]
    out = tmp_path / "listing.txt"
    call = "RxIpSftpDir(s, 20, 10, 'folder', %s, %s)" % (rexx_str(str(out)), rexx_str(options))
    run = in_session(scripted_srv, say(call), say("RxIpLastError()", "E"), say(call),
                     say("RxIpSftpCommand(s, 'EXISTS', 'folder')", "X"))
    size = str(sum(len(line) + 1 for line in expected))
    assert run.marked("R") == [size, size], run
    assert out.read_text().splitlines() == expected
    assert run.marked("X") == ["1"], run


def test_long_entries_are_listed_whole_into_a_stem(scripted_srv):
    """RxIpSftpList takes the entry of 6000 bytes whole too, and the session stays open."""
    run = in_session(scripted_srv, say("RxIpSftpList(s, 20, 10, 'folder', 'e.')"),
                     "do i = 1 to e.0", say("e.i.NAME length(e.i.RAW)", "L"), "end",
                     say("RxIpSftpCommand(s, 'EXISTS', 'folder')", "X"))
    assert run.marked("R") == [str(len(sftp_entries.ENTRIES))], run
    assert run.marked("L") == ["%s %d" % (name, len(raw)) for name, raw in sftp_entries.ENTRIES], run
    assert run.marked("X") == ["1"], run


@pytest.mark.parametrize("direction", ["retrieve", "store"])
def test_resume_goes_on_from_the_shorter_side(srv, tmp_path, direction):
    local = tmp_path / "partial.bin"
    if direction == "retrieve":
        server_file(srv, "whole.bin", DATA)
        local.write_bytes(DATA[:100_000])
        call = "RxIpSftpGet(s, 30, 10, 'whole.bin', %s, 'RESUME QUIET')"
        expected = str(len(DATA) - 100_000)
    else:
        server_file(srv, "whole.bin", DATA[:100_000])
        local.write_bytes(DATA)
        call = "RxIpSftpSend(s, 30, 10, 'whole.bin', %s, 'resume quiet')"
        expected = "0"
    run = in_session(srv, say(call % rexx_str(str(local))))
    assert result(run) == expected, run
    with open(srv.path("whole.bin"), "rb") as f:
        assert f.read() == DATA
    assert local.read_bytes() == DATA


def test_append_adds_to_either_side(srv, tmp_path):
    local = tmp_path / "log.txt"
    local.write_bytes(OLD)
    server_file(srv, "log.txt", b"server part\n")
    run = in_session(srv, say("RxIpSftpGet(s, 20, 10, 'log.txt', %s, 'APPEND QUIET')" % rexx_str(str(local))),
                     say("RxIpSftpSend(s, 20, 10, 'log.txt', %s, 'APPEND QUIET')" % rexx_str(str(local))))
    assert run.marked("R") == ["12", "0"], run
    assert local.read_bytes() == OLD + b"server part\n"
    with open(srv.path("log.txt"), "rb") as f:
        assert f.read() == b"server part\n" + OLD + b"server part\n"


def test_every_command(srv):
    server_file(srv, "c.txt", b"12345")
    os.utime(srv.path("c.txt"), (0, 1700000000))    # 2023-11-14 22:13:20 UTC
    shutil.rmtree(srv.path("job"), ignore_errors=True)
    steps = [
        ("'MKDIR', 'job'", "0"), ("'EXISTS', 'job'", "1"), ("'RENAME', 'c.txt', 'job/d.txt'", "0"),
        ("'SIZE', 'job/d.txt'", "5"), ("'MTIME', 'job/d.txt'", "2023-11-14 22:13:20"),
        ("'EXISTS', 'c.txt'", "0"), ("'remove', 'job/d.txt'", "0"), ("'RMDIR', 'job'", "0"),
        ("'EXISTS', 'job'", "0"), ("'SIZE', 'job/d.txt'", "-101 SFTP status 2: no such file."),
        ("'RMDIR', 'job'", "-101 SFTP status 2: no such file."),
        ("'CHMOD', 'x'", "-101 Unknown SFTP command: MKDIR, RMDIR, REMOVE, RENAME, SIZE, MTIME or EXISTS."),
    ]
    run = in_session(srv, *[say("RxIpSftpCommand(s, %s) RxIpLastError()" % call) for call, _ in steps],
                     say("RxIpSftpCommand(12345, 'EXISTS', '.') RxIpErrorText(-99)", "N"))
    assert [r.strip() for r in run.marked("R")] == [value for _, value in steps], run
    assert run.marked("N") == ["-99 Not an open SFTP session."], run


# -- failures ------------------------------------------------------------------------

def test_refusals_keep_the_session_and_the_old_local_file(srv, tmp_path):
    server_file(srv, "secret.bin", DATA, mode=0o000)
    os.chown(srv.path("secret.bin"), 0, 0)
    os.makedirs(srv.path("locked"), exist_ok=True)
    os.chown(srv.path("locked"), 0, 0)
    big = tmp_path / "big.bin"
    big.write_bytes(random.Random(7).randbytes(1 << 20))    # four times the full folder's room
    local = tmp_path / "kept.bin"
    local.write_bytes(OLD)
    q = rexx_str
    cases = [
        ("RxIpSftpGet(s, 20, 10, 'missing.bin', %s)" % q(str(local)), "-76 SFTP status 2: no such file."),
        ("RxIpSftpGet(s, 20, 10, 'secret.bin', %s)" % q(str(local)), "-76 SFTP status 3: permission denied."),
        ("RxIpSftpSend(s, 20, 10, 'locked/x.bin', %s)" % q(str(big)), "-77 SFTP status 3: permission denied."),
        ("RxIpSftpSend(s, 20, 10, 'full/x.bin', %s, 'QUIET')" % q(str(big)), "-77 SFTP status 4: failure."),
        ("RxIpSftpDir(s, 20, 10, 'nowhere', %s)" % q(str(local)), "-78 SFTP status 2: no such file."),
        ("RxIpSftpDir(s, 20, 10, 'nowhere', %s, 'NLST')" % q(str(local)), "-79 SFTP status 2: no such file."),
        ("RxIpSftpGet(s, 20, 10, 'secret.bin', %s)" % q(str(tmp_path)), "-51 Error opening PC file."),
        ("RxIpSftpSend(s, 20, 10, 'x.bin', %s)" % q(str(tmp_path / "none")), "-52 Error PC file was not found."),
        ("RxIpSftpGet(7, 20, 10, 'missing.bin', %s)" % q(str(local)), "-99 Not an open SFTP session."),
    ]
    run = in_session(srv, *[say("%s RxIpLastError()" % call) for call, _ in cases],
                     say("RxIpSftpCommand(s, 'EXISTS', 'secret.bin')", "E"))
    assert [r.strip() for r in run.marked("R")] == [value for _, value in cases], run
    assert run.marked("E") == ["1"], run
    assert local.read_bytes() == OLD


@pytest.mark.parametrize("existing", [True, False], ids=["existing", "missing"])
def test_failure_before_the_first_byte_leaves_the_local_file_as_it_was(srv, tmp_path, existing):
    """A retrieve or listing refused before any byte: an old local file stays byte for byte,
    and none is made where there was none."""
    server_file(srv, "secret.bin", DATA, mode=0o000)
    os.chown(srv.path("secret.bin"), 0, 0)
    cases = [("RxIpSftpGet(s, 20, 10, 'missing.bin', %s)", "-76"),
             ("RxIpSftpGet(s, 20, 10, 'secret.bin', %s, 'APPEND')", "-76"),
             ("RxIpSftpGet(s, 20, 10, 'missing.bin', %s, 'RESUME QUIET')", "-76"),
             ("RxIpSftpDir(s, 20, 10, 'nowhere', %s)", "-78"),
             ("RxIpSftpDir(s, 20, 10, 'nowhere', %s, 'NLST QUIET')", "-79")]
    locals_ = [tmp_path / ("local%d.bin" % i) for i in range(len(cases))]
    if existing:
        for local in locals_:
            local.write_bytes(OLD)
    run = in_session(srv, *[say(call % rexx_str(str(local))) for (call, _), local in zip(cases, locals_)])
    assert run.marked("R") == [value for _, value in cases], run
    for local in locals_:
        if existing:
            assert local.read_bytes() == OLD
        else:
            assert not local.exists(), local


BIG = 256 << 20


def interrupted(srv, tmp_path, call, action, limits=(60, 30)):
    """Runs a talkative transfer of BIG bytes; once progress shows, `action` (stall or kill)
    hits the server's session processes. The run, and the seconds from the action to the end."""
    with open(srv.path("huge.bin"), "wb") as f:
        f.truncate(BIG)
    os.chown(srv.path("huge.bin"), LOGIN_ID, LOGIN_ID)
    local = tmp_path / "huge.bin"
    with open(local, "wb") as f:
        f.truncate(BIG)
    body = "\n".join([open_line(srv), "say '<GO>'",
                      "r = %s" % (call % (limits + (rexx_str(str(local)),))),
                      say("r RxIpLastError()"), say("RxIpSftpCommand(s, 'EXISTS', '.')", "E")])
    with start_rexx(body, timeout=120) as proc:
        proc.expect("<GO>")
        proc.expect("Bytes transferred: ", timeout=30)
        srv.stall()
        hit = time.monotonic()
        try:
            if action == "kill":
                srv.kill_sessions()
            run = proc.finish()
        finally:
            srv.resume()
        return run, time.monotonic() - hit


@pytest.mark.parametrize("call, expected", [
    ("RxIpSftpGet(s, %d, %d, 'huge.bin', %s)", "-76"),
    ("RxIpSftpSend(s, %d, %d, 'huge.bin', %s)", "-77"),
])
def test_a_server_killed_mid_transfer_fails_it_and_closes_the_session(srv, tmp_path, call, expected):
    run, _ = interrupted(srv, tmp_path, call, "kill")
    number, _, why = result(run).partition(" ")
    assert number == expected and "the session is closed" in why, run
    assert run.marked("E") == ["-99"], run


@pytest.mark.parametrize("call", ["RxIpSftpGet(s, %d, %d, 'huge.bin', %s)",
                                  "RxIpSftpSend(s, %d, %d, 'huge.bin', %s)"])
@pytest.mark.parametrize("limits, expected", [((60, 2), "-54"), ((4, 60), "-55")])
def test_a_stalled_server_runs_out_of_time(srv, tmp_path, call, limits, expected):
    run, took = interrupted(srv, tmp_path, call, "stall", limits)
    assert result(run).split()[0] == expected, run
    assert run.marked("E") == ["-99"], run
    bound = min(limits)
    assert took < bound + 3, (took, run)    # never long past its limit


def test_sixty_four_bit_counts_with_a_sparse_five_gib_file(srv, tmp_path):
    five = 5 << 30
    tail = 1 << 20
    with open(srv.path("five.bin"), "wb") as f:
        f.seek(five - tail)
        f.write(b"\x01" * tail)
    os.chown(srv.path("five.bin"), LOGIN_ID, LOGIN_ID)
    local = tmp_path / "five.bin"
    with open(local, "wb") as f:
        f.truncate(five - tail)
    run = in_session(srv, say("RxIpSftpCommand(s, 'SIZE', 'five.bin')"),
                     say("RxIpSftpGet(s, 60, 20, 'five.bin', %s, 'RESUME QUIET')" % rexx_str(str(local))))
    assert run.marked("R") == [str(five), str(tail)], run
    assert local.stat().st_size == five
    with open(local, "rb") as f:
        f.seek(five - tail - 1)
        assert f.read(2) == b"\x00\x01"
    # and back: the server holds all but the last MiB, the store goes on from there
    with open(srv.path("five.bin"), "wb") as f:
        f.truncate(five - tail)
    os.chown(srv.path("five.bin"), LOGIN_ID, LOGIN_ID)
    run = in_session(srv, say("RxIpSftpSend(s, 60, 20, 'five.bin', %s, 'RESUME QUIET')" % rexx_str(str(local))),
                     say("RxIpSftpCommand(s, 'SIZE', 'five.bin')"))
    assert run.marked("R") == ["0", str(five)], run
    with open(srv.path("five.bin"), "rb") as f:
        f.seek(five - 2)
        assert f.read() == b"\x01\x01"
    os.unlink(srv.path("five.bin"))


@pytest.mark.parametrize("call, usage", [
    ("RxIpSftpOpen('h', 22, 'u')", b"Parameters required are <host>,<port number>,<user>,<secret>,\n\r"
                                   b"            [<host key>[,<seconds>]].\n\r"),
    ("RxIpSftpGet(1, 2, 3, 4)", b"Parameters required are <session number>,<total seconds>,\n\r"
                                b"            <host seconds>,<hostfile>,<pcfile>.\n\r"),
    ("RxIpSftpDir(1, 2, 3, 4, 5, 6, 7)", b"Parameters required are <session number>,<total seconds>,\n\r"
                                         b"            <host seconds>,<host folder>,<pcfile>.\n\r"),
    ("RxIpSftpCommand(1)", b"Parameters required are <session number>,<command>[,<argument>[,<argument>]].\n\r"),
    ("RxIpSftpClose()", b"Parameters required are <session number>.\n\r"),
])
def test_wrong_argument_counts(call, usage):
    assert_incorrect_call(run_wrong_count(call), usage)


SFTP_NAMES = ["RxIpSftpOpen", "RxIpSftpGet", "RxIpSftpSend", "RxIpSftpDir", "RxIpSftpCommand", "RxIpSftpClose"]
SFTP_TEXTS = {-95: "SSH connection to the host failed.", -96: "SSH host key was not accepted.",
              -97: "SSH authentication was refused.", -98: "SFTP is not available on the host.",
              -99: "Not an open SFTP session.", -101: "SFTP command was not executed successfully."}


def test_registered_with_the_others_and_their_result_texts():
    run = run_rexx("\n".join(
        [say("RxFuncQuery('%s')" % name, "Q") for name in SFTP_NAMES]
        + [say("RxIpErrorText(%d)" % number, "T") for number in SFTP_TEXTS]
        + [say("RxIpDrop()")] + [say("RxFuncQuery('%s')" % name, "D") for name in SFTP_NAMES]))
    assert run.marked("Q") == ["0"] * 6 and run.marked("D") == ["1"] * 6, run
    assert run.marked("T") == list(SFTP_TEXTS.values()), run


def test_agent_login(srv, tmp_path):
    agent_socket = str(tmp_path / "agent.sock")
    agent = subprocess.Popen(["ssh-agent", "-D", "-a", agent_socket], stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 10
        while not os.path.exists(agent_socket) and time.monotonic() < deadline:
            time.sleep(0.05)
        env = dict(os.environ, SSH_AUTH_SOCK=agent_socket)
        stranger = make_key(str(tmp_path / "stranger"))
        subprocess.run(["ssh-add", "-q", stranger], env=env, check=True, capture_output=True)
        steps = [open_line(srv, "AGENT"), say("s RxIpLastError()")]
        refused = run_rexx("\n".join(steps), env_extra={"SSH_AUTH_SOCK": agent_socket})
        subprocess.run(["ssh-add", "-q", srv.user_key], env=env, check=True, capture_output=True)
        accepted = run_rexx("\n".join(steps + [say("RxIpSftpClose(s)", "X")]),
                            env_extra={"SSH_AUTH_SOCK": agent_socket})
    finally:
        agent.terminate()
        agent.wait(10)
    assert result(refused) == "-97 The server refused every key of the SSH agent.", refused
    assert int(result(accepted)) >= FIRST_SESSION and accepted.marked("X") == ["0"], accepted
