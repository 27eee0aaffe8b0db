"""A REXX FTP session through regina against a real server: log in with the shared FTP
routines, make transfer calls each framed by markers on the console, log out.

    steps = transfer_set_steps("quiet passive", "q")     # or REXX lines and framed calls
    prepare_transfer_set(srv, work)
    run = run_session(srv, steps, work)                  # fails unless it logged out cleanly
    run.console("get-large.bin"), run.result("get-large.bin")
    check_transfer_set(run, srv, work, "q", quiet=True, first_reply=PASSIVE_REPLY)

A transfer set retrieves TRANSFER_FILES, stores them back and saves a LIST and an NLST
listing, every call with the same option words; check_transfer_set checks the files byte
for byte and what each call showed on the console (nothing when quiet).
"""

import random
import re

from harness.ftp_rexx import FTP_ROUTINES
from harness.rexx import rexx_str, run_rexx

TRANSFER_FILES = {
    "empty.bin": b"",
    "allbytes.bin": bytes(range(256)) * 9 + bytes(range(255, -1, -1)),
    "large.bin": random.Random(6161).randbytes(2 * 1024 * 1024 + 77),
}
TOTAL, HOST = 120, 30

# The first reply a talkative call shows: the data connection's set-up.
PASSIVE_REPLY = rb"229 [^\r\n]*\(\|\|\|\d+\|\)[^\r\n]*"
ACTIVE_REPLY = rb"200 [^\r\n]*"


def framed_call(tag, call):
    """REXX lines: `call` between <Ctag> and </Ctag> on the console, its result as <Rtag>."""
    return "\n".join(["say '<C%s>'" % tag, "r = %s" % call, "say '</C%s>'" % tag,
                      "say '<R%s>'r'</R%s>'" % (tag, tag)])


def login_lines(srv):
    """REXX lines: connect to the server as `s`, log in and change to its workdir."""
    return ["s = RxIpConnect(%s, %d)" % (rexx_str(srv.host), srv.port),
            "if s <= 0 then call die 'connect:' s",
            "call ftpLogin s, %s, %s, %s" % (rexx_str(srv.user), rexx_str(srv.password),
                                             rexx_str(srv.workdir))]


def session_script(srv, steps, login=None):
    """The whole script: `login` lines (login_lines(srv) unless given), the steps, a
    logout shown as <QUIT>, the shared FTP routines."""
    lines = (login_lines(srv) if login is None else list(login)) + list(steps) + [
        "say '<QUIT>'ftpLogout(s)'</QUIT>'"]
    return "\n".join(lines) + "\nexit 0\n" + FTP_ROUTINES


class SessionRun:
    def __init__(self, rexx):
        self.rexx = rexx

    def console(self, tag):
        out = self.rexx.output
        start = out.index(b"<C%s>\n" % tag.encode()) + len(tag) + 4
        return out[start:out.index(b"</C%s>" % tag.encode(), start)]

    def result(self, tag):
        found = self.rexx.marked("R" + tag)
        assert len(found) == 1, self.rexx
        return found[0]


def run_session(srv, steps, work, env_extra=None, timeout=240, login=None):
    rexx = run_rexx(session_script(srv, steps, login), cwd=str(work), timeout=timeout,
                    env_extra=env_extra)
    assert rexx.rc == 0 and not rexx.marked("E"), (rexx, srv.log())
    assert rexx.marked("QUIT") and rexx.marked("QUIT")[0].startswith("221"), (rexx, srv.log())
    return SessionRun(rexx)


# -- the transfer set ----------------------------------------------------------------------

def prepare_transfer_set(srv, work, files=TRANSFER_FILES):
    for n, data in files.items():
        srv.put("get-" + n, data)
        (work / ("src-" + n)).write_bytes(data)


def transfer_set_steps(options, tag, files=TRANSFER_FILES, after=None):
    """Framed calls: every file of `files` retrieved and stored (as put-<tag>-<name>),
    LIST, NLST; the last argument of each is `options` (omitted when None), and the REXX
    line `after`, when given, follows each call."""
    last = "" if options is None else ", " + rexx_str(options)
    calls = []
    for n in files:
        calls.append(("get-" + n, "RxIpFtpGet(s, %d, %d, 'get-%s', 'got-%s'%s)"
                      % (TOTAL, HOST, n, n, last)))
    for n in files:
        calls.append(("put-" + n, "RxIpFtpSend(s, %d, %d, 'put-%s-%s', 'src-%s'%s)"
                      % (TOTAL, HOST, tag, n, n, last)))
    calls.append(("list", "RxIpFtpDir(s, %d, %d, 'LIST', 'list.txt'%s)" % (TOTAL, HOST, last)))
    calls.append(("nlst", "RxIpFtpDir(s, %d, %d, 'NLST', 'nlst.txt'%s)" % (TOTAL, HOST, last)))
    steps = []
    for name, call in calls:
        steps.append(framed_call(name, call))
        if after is not None:
            steps.append(after)
    return steps


def split_talkative(console, first_reply, final_reply):
    """The talkative console of one call: set-up reply (matching `first_reply`), command
    reply (150 or 125), progress lines, summary line, [final reply].  Gives the progress
    values, the summary count and whether it said "(done)"."""
    pat = (rb"(" + first_reply + rb")\n\r(1(?:50|25)[^\r\n]*)\n\r((?:Bytes transferred: \d+\r)*)"
           rb"Bytes transferred: (\d+)( \(done\))?\n\r" + (rb"(226[^\r\n]*)\n\r" if final_reply
                                                           else b"") + rb"\Z")
    m = re.match(pat, console)
    assert m, "console of the call does not have the expected form: %r" % console[:600]
    progress = [int(x) for x in re.findall(rb"Bytes transferred: (\d+)\r", m.group(3))]
    return progress, int(m.group(4)), m.group(5) is not None


def send_progress(length):
    """Progress values of a store: every multiple of 2000 reached, the last one
    repeated when the length is such a multiple (the 0 line of an empty file)."""
    values = list(range(2000, length + 1, 2000))
    if length % 2000 == 0:
        values.append(length)
    return values


def check_transfer_set(run, srv, work, tag, quiet, first_reply):
    """Every file and listing of the set arrived whole; each call gave the right result
    and showed what it should: nothing when quiet, else `first_reply` first."""
    for n, data in TRANSFER_FILES.items():
        got = (work / ("got-" + n)).read_bytes()
        assert got == data, ("retrieved %s differs: %d bytes of %d" % (n, len(got), len(data)),
                             srv.log())
        with open(srv.path("put-%s-%s" % (tag, n)), "rb") as f:
            assert f.read() == data, ("stored %s differs" % n, srv.log())
        assert run.result("put-" + n) == "0"
        for kind in ("get", "put"):
            console = run.console("%s-%s" % (kind, n))
            if quiet:
                assert console == b""
                continue
            progress, total, done = split_talkative(console, first_reply, kind == "put")
            assert total == len(data) and done == (kind == "get"), console[-200:]
            if kind == "put":
                assert progress == send_progress(total), progress
            else:
                assert all(0 < v <= total for v in progress), progress
        assert run.result("get-" + n) == (str(len(data)) if quiet else "0")
    for kind in ("list", "nlst"):
        listing = (work / ("%s.txt" % kind)).read_bytes()
        text = listing.decode("latin-1")
        for n in TRANSFER_FILES:
            assert re.search(r"(^|[ /])get-%s\r?$" % re.escape(n), text, re.M), (kind, listing)
        console = run.console(kind)
        if quiet:
            assert run.result(kind) == str(len(listing))
            assert console == b""
        else:
            assert run.result(kind) == "0"
            _, total, done = split_talkative(console, first_reply, False)
            assert total == len(listing) and done
