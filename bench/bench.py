"""Loopback throughput benchmark of the library's transfer functions.

Run through bench/run.sh, which builds the library and the helper programs
first.  Prints one table of medians and the comparisons with their aims; see
bench/README.md.  Nothing here passes or fails on speed: a case is marked only
when its transfer was incomplete or wrong.
"""

import argparse
import contextlib
import datetime
import os
import platform
import re
import resource
import select
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import tty

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(TOP, "tests"))

from harness import ftp_servers, ftp_servers_more, ftps_servers  # noqa: E402
from harness.ftp_rexx import FTP_ROUTINES  # noqa: E402
import server_bench  # noqa: E402  (bench/, beside this file)
from harness.tls_peer import make_certificates  # noqa: E402

MIB = 1024 * 1024
HOST_SECONDS = 30
# A single run that takes longer than this is not repeated (keeps a slow case
# from eating the whole time budget).
REPEAT_LIMIT_SECONDS = 30.0
SECTIONS = ("raw", "ftp", "passive", "small", "ftps", "receipts", "servers")

PROLOGUE = """call RxFuncAdd 'RxIpInit', 'talvexon', 'RxIpInit'
call RxIpInit
"""

# The option words (the last argument) come last on the command line and may be
# several words or none; none means the call is made without the argument.
RAW_SCRIPT = PROLOGUE + r"""
parse arg port file total opts
opts = strip(opts)
call time 'R'
s = RxIpConnect('127.0.0.1', port)
if s <= 0 then do; say '<E>connect' s'</E>'; exit 9; end
if opts == '' then r = RxIpGetFileWait(s, total, """ + str(HOST_SECONDS) + r""", file)
else r = RxIpGetFileWait(s, total, """ + str(HOST_SECONDS) + r""", file, opts)
t = time('E')
call RxIpClose s
say '<R>'r'</R><T>'t'</T>'
exit 0
"""

# FTP_ROUTINES: the login, command and logout routines the REXX tests use too.

# One large retrieve or store; the clock runs from the connect to the end of
# the transfer call, login included (as curl's time_total does).
FTP_BIG_SCRIPT = PROLOGUE + r"""
parse arg host port user pass dir op hostfile pcfile total opts
opts = strip(opts)
call time 'R'
s = RxIpConnect(host, port)
if s <= 0 then call die 'connect:' s
call ftpLogin s, user, pass, dir
select
   when op == 'get' & opts == '' then r = RxIpFtpGet(s, total, """ + str(HOST_SECONDS) + r""", hostfile, pcfile)
   when op == 'get' then r = RxIpFtpGet(s, total, """ + str(HOST_SECONDS) + r""", hostfile, pcfile, opts)
   when opts == '' then r = RxIpFtpSend(s, total, """ + str(HOST_SECONDS) + r""", hostfile, pcfile)
   otherwise r = RxIpFtpSend(s, total, """ + str(HOST_SECONDS) + r""", hostfile, pcfile, opts)
end
t = time('E')
call ftpLogout s
say '<R>'r'</R><T>'t'</T>'
exit 0
""" + FTP_ROUTINES

# Many small retrieves over one control connection.
FTP_SMALL_SCRIPT = PROLOGUE + r"""
parse arg host port user pass dir count destdir total opts
opts = strip(opts)
call time 'R'
s = RxIpConnect(host, port)
if s <= 0 then call die 'connect:' s
call ftpLogin s, user, pass, dir
results = ''
do i = 0 to count - 1
   name = 's'right(i, 3, '0')'.dat'
   if opts == '' then r = RxIpFtpGet(s, total, """ + str(HOST_SECONDS) + r""", name, destdir'/'name)
   else r = RxIpFtpGet(s, total, """ + str(HOST_SECONDS) + r""", name, destdir'/'name, opts)
   results = results r
end
t = time('E')
call ftpLogout s
say '<R>'strip(results)'</R><T>'t'</T>'
exit 0
""" + FTP_ROUTINES


# The same two scripts over explicit FTPS: the trust file comes first on the command
# line, and the login asks for TLS (AUTH TLS) and protected data connections (PROT P).
FTPS_LOGIN = r"""
ftpsLogin: procedure
   parse arg s, host, user, pass, dir, authority
   r = ftpReply(s)
   if left(r, 3) \== '220' then call die 'greeting:' r
   r = ftpCmd(s, 'AUTH TLS')
   if left(r, 3) \== '234' then call die 'auth:' r
   tls = RxIpStartTls(s, host, authority)
   if tls \= 0 then call die 'tls:' tls
   r = ftpCmd(s, 'USER' user)
   if left(r, 3) == '331' then r = ftpCmd(s, 'PASS' pass)
   if left(r, 3) \== '230' then call die 'login:' r
   r = ftpCmd(s, 'PBSZ 0')
   if left(r, 3) \== '200' then call die 'pbsz:' r
   r = ftpCmd(s, 'PROT P')
   if left(r, 3) \== '200' then call die 'prot:' r
   r = ftpCmd(s, 'CWD' dir)
   if left(r, 1) \== '2' then call die 'cwd:' r
   r = ftpCmd(s, 'TYPE I')
   if left(r, 1) \== '2' then call die 'type:' r
   return
"""


def over_tls(script):
    """The FTPS form of an FTP script above."""
    for plain, tls in (("parse arg host ", "parse arg authority host "),
                       ("call ftpLogin s, user, pass, dir\n",
                        "call ftpsLogin s, host, user, pass, dir, authority\n")):
        assert script.count(plain) == 1, plain
        script = script.replace(plain, tls)
    return script + FTPS_LOGIN


# -- running one program and measuring it ------------------------------------------

class Outcome:
    def __init__(self):
        self.status = None      # exit status (os.waitstatus_to_exitcode), None if hung
        self.wall = 0.0         # seconds from spawn to exit, measured here
        self.user = 0.0
        self.sys = 0.0
        self.nbytes = 0         # bytes read from the console or pipe
        self.head = bytearray()
        self.tail = bytearray()
        self.hung = False
        self.reader_cpu = 0.0    # this process's own cpu while it read the output

    @property
    def cpu(self):
        return self.user + self.sys

    def text(self):
        if self.nbytes <= TAIL_KEEP:
            return bytes(self.tail).decode("latin-1")
        return (bytes(self.head) + b"..." + bytes(self.tail)).decode("latin-1")

    def tail_text(self):
        return bytes(self.tail).decode("latin-1")


HEAD_KEEP = 4096
TAIL_KEEP = 65536


def run_measured(argv, *, on_pty, timeout, env=None, cwd=None):
    """Run argv to its end, reading everything it prints as fast as it comes.

    on_pty: the program runs in a new session whose controlling terminal is a
    fresh raw pseudo-terminal on its descriptors 0-2 (setsid --ctty execs the
    program in place, so the resource usage is the program's own).  Otherwise
    its stdout and stderr are one pipe.  Returns an Outcome."""
    out = Outcome()
    if on_pty:
        master, slave = os.openpty()
        tty.setraw(slave)
        argv = ["setsid", "--ctty"] + list(argv)
        stdin = slave
    else:
        master, slave = os.pipe()
        stdin = subprocess.DEVNULL
    start = time.monotonic()
    mine = resource.getrusage(resource.RUSAGE_SELF)
    try:
        proc = subprocess.Popen(argv, stdin=stdin, stdout=slave, stderr=slave, env=env,
                                cwd=cwd, close_fds=True, start_new_session=not on_pty)
    except BaseException:
        os.close(master)
        os.close(slave)
        raise
    os.close(slave)
    eof = False
    try:
        while True:
            if not eof:
                r, _, _ = select.select([master], [], [], 0.2)
                if r:
                    try:
                        data = os.read(master, 1 << 16)
                    except OSError:      # EIO: no one holds the terminal any more
                        data = b""
                    if data:
                        out.nbytes += len(data)
                        if len(out.head) < HEAD_KEEP:
                            out.head += data[:HEAD_KEEP - len(out.head)]
                        out.tail += data
                        if len(out.tail) > TAIL_KEEP:
                            del out.tail[:len(out.tail) - TAIL_KEEP]
                        continue
                    eof = True
            else:
                time.sleep(0.005)
            if out.status is None:
                pid, status, usage = os.wait4(proc.pid, os.WNOHANG)
                if pid:
                    out.wall = time.monotonic() - start
                    out.status = os.waitstatus_to_exitcode(status)
                    out.user, out.sys = usage.ru_utime, usage.ru_stime
                    proc.returncode = out.status
            if out.status is not None and eof:
                break
            if out.status is not None and time.monotonic() - start > timeout + 5:
                break        # something else still holds the output open
            if out.status is None and time.monotonic() - start > timeout:
                out.hung = True
                os.killpg(proc.pid, signal.SIGKILL)
                pid, status, usage = os.wait4(proc.pid, 0)
                out.wall = time.monotonic() - start
                out.status = os.waitstatus_to_exitcode(status)
                out.user, out.sys = usage.ru_utime, usage.ru_stime
                proc.returncode = out.status
                break
    finally:
        os.close(master)
    after = resource.getrusage(resource.RUSAGE_SELF)
    out.reader_cpu = (after.ru_utime - mine.ru_utime) + (after.ru_stime - mine.ru_stime)
    return out


def marked(text, tag):
    return re.findall("<%s>(.*?)</%s>" % (tag, tag), text, re.S)


def library_output(o):
    """What a REXX run put on its console besides the script's own result line: all
    that a quiet call may print is nothing."""
    m = re.search(r"<R>.*?</R><T>.*?</T>\r?\n?", o.tail_text(), re.S)
    return o.nbytes - (len(m.group(0)) if m else 0)


# -- files -----------------------------------------------------------------------------

def make_file(path, size, seed):
    """size bytes of random-looking data, every MiB different."""
    base = bytearray(os.urandom(MIB))
    with open(path, "wb") as f:
        left, i = size, 0
        while left > 0:
            base[0:16] = struct.pack("<QQ", seed, i)
            n = min(left, MIB)
            f.write(base[:n])
            left -= n
            i += 1
    os.chmod(path, 0o644)


def verify_copy(path, src, problems):
    """Adds to problems what is wrong with the copy at path: missing, size, content.
    The content is compared byte for byte with src (every MiB of the source differs, so
    a block written twice or out of place shows too), through two reused buffers: fresh
    buffers for each read cost more than the comparison."""
    if not os.path.exists(path):
        problems.append("no file")
        return
    got, size = os.path.getsize(path), os.path.getsize(src)
    if got != size:
        problems.append("file has %d bytes, not %d" % (got, size))
        return
    x, y = bytearray(MIB), bytearray(MIB)
    with open(path, "rb", buffering=0) as a, open(src, "rb", buffering=0) as b:
        offset = 0
        while True:
            n, m = fill(a, x), fill(b, y)
            if n != m or (x != y if n == MIB else x[:n] != y[:n]):
                at = next((i for i in range(min(n, m)) if x[i] != y[i]), min(n, m))
                problems.append("file content differs from byte %d on" % (offset + at))
                return
            if n < MIB:
                return
            offset += n


def fill(f, buf):
    """Reads into buf until it is full or the file ends; the byte count."""
    view, n = memoryview(buf), 0
    while n < len(buf):
        got = f.readinto(view[n:])
        if not got:
            break
        n += got
    return n


def remove(path):
    try:
        os.unlink(path)
    except FileNotFoundError:
        pass


# -- results ----------------------------------------------------------------------------

class Case:
    """One row of the table: repeated runs of one way of moving the data."""

    def __init__(self, key, section, label, nbytes):
        self.key = key
        self.section = section
        self.label = label
        self.nbytes = nbytes         # 0: only the time counts (the small-file rows)
        self.times, self.cpus, self.users, self.syss = [], [], [], []
        self.problems = []
        self.notes = []              # worth knowing, but the transfer was right
        self.console = []            # console bytes per run (talkative cases)
        self.reader = []             # cpu seconds the pty reader spent per run
        self.stop_repeating = False

    def add(self, seconds, outcome, problems):
        if outcome is not None:
            self.cpus.append(outcome.cpu)
            self.users.append(outcome.user)
            self.syss.append(outcome.sys)
        if seconds is not None:
            self.times.append(seconds)
            if seconds > REPEAT_LIMIT_SECONDS:
                self.stop_repeating = True
        for p in problems:
            if p not in self.problems:
                self.problems.append(p)
        if problems:
            self.stop_repeating = True

    def note(self, text):
        if text not in self.notes:
            self.notes.append(text)

    def time(self):
        return statistics.median(self.times) if self.times else None

    def rate(self):
        t = self.time()
        return self.nbytes / t / 1e6 if t else None

    def best_rate(self):
        return self.nbytes / min(self.times) / 1e6 if self.times and self.nbytes else None

    def cpu(self):
        return statistics.median(self.cpus) if self.cpus else None


class Comparison:
    """A ratio of two rows' medians, with the aim the redesign sets for it (or none).
    kind "speed": this row's MB/s over the reference's; "time": this row's time over
    the reference's; "cpu": this row's client cpu seconds over the reference's (smaller
    is better for both).  aim: (">=", 0.8), (">", 1.0), ("<=", 0.85)."""

    def __init__(self, what, key, ref, kind="speed", aim=None):
        self.what, self.key, self.ref, self.kind, self.aim = what, key, ref, kind, aim


COMPARISONS = [
    Comparison("retrieve quiet / C recv+write limit", "get_q", "get_c", aim=(">=", 0.80)),
    Comparison("retrieve quiet / curl", "get_q", "get_curl", aim=(">", 1.0)),
    Comparison("retrieve quiet / C splice", "get_q", "get_splice"),
    Comparison("raw receive quiet / C receiver", "raw_q", "raw_c", aim=(">=", 0.80)),
    Comparison("raw receive talkative / C receiver", "raw_t", "raw_c"),
    Comparison("upload quiet / curl", "put_q", "put_curl", aim=(">=", 1.0)),
    Comparison("upload quiet / C read+send limit", "put_q", "put_c"),
    Comparison("retrieve DIGEST / retrieve quiet", "get_d", "get_q"),
    Comparison("retrieve DIGEST / curl", "get_d", "get_curl"),
    Comparison("raw receive DIGEST / raw receive quiet", "raw_d", "raw_q"),
    Comparison("upload DIGEST / upload quiet", "put_d", "put_q"),
    Comparison("upload DIGEST / curl", "put_d", "put_curl"),
    Comparison("upload quiet / C sendfile limit", "put_q", "put_sf"),
    Comparison("retrieve PART / retrieve quiet", "get_p", "get_q"),
    Comparison("upload TEMP / upload quiet", "put_p", "put_q"),
    Comparison("small files PART, time / quiet's time", "small_p", "small_q", "time"),
    Comparison("small files quiet, time / curl's time", "small_q", "small_curl", "time",
               aim=("<=", 0.85)),
    Comparison("small files quiet, time / C client's time", "small_q", "small_c", "time"),
    Comparison("small files talkative, time / curl's time", "small_t", "small_curl", "time"),
    Comparison("talkative retrieve / curl", "get_t", "get_curl", aim=(">", 1.0)),
    Comparison("talkative upload / curl", "put_t", "put_curl"),
    Comparison("passive retrieve quiet / curl passive", "pget_q", "pget_curl", aim=(">=", 1.0)),
    Comparison("passive store quiet / curl passive", "pput_q", "pput_curl", aim=(">=", 1.0)),
    Comparison("passive retrieve quiet / C passive limit", "pget_q", "pget_c"),
    Comparison("passive store quiet / C passive limit", "pput_q", "pput_c"),
    Comparison("FTPS retrieve quiet / curl", "sget_q", "sget_curl"),
    Comparison("FTPS retrieve quiet, cpu / curl's cpu", "sget_q", "sget_curl", "cpu"),
    Comparison("FTPS store quiet / curl", "sput_q", "sput_curl"),
    Comparison("FTPS store quiet, cpu / curl's cpu", "sput_q", "sput_curl", "cpu"),
    Comparison("FTPS small files quiet, time / curl's time", "ssmall_q", "ssmall_curl", "time"),
    Comparison("FTPS small files quiet, cpu / curl's cpu", "ssmall_q", "ssmall_curl", "cpu"),
    Comparison("receipts: retrieve quiet / reference library", "rget_q", "rget_ref"),
    Comparison("receipts: retrieve quiet, cpu / reference's cpu", "rget_q", "rget_ref", "cpu"),
    Comparison("receipts: retrieve VERIFY / retrieve", "rget_v", "rget_q"),
    Comparison("receipts: retrieve VERIFY / reference library", "rget_v", "rget_ref"),
    Comparison("receipts: retrieve, trace on / reference library", "rget_trace", "rget_ref"),
    Comparison("receipts: store quiet / reference library", "rput_q", "rput_ref"),
    Comparison("receipts: store quiet, cpu / reference's cpu", "rput_q", "rput_ref", "cpu"),
    Comparison("receipts: store VERIFY / store", "rput_v", "rput_q"),
    Comparison("receipts: store VERIFY / reference library", "rput_v", "rput_ref"),
    Comparison("receipts: store, trace on / reference library", "rput_trace", "rput_ref"),
]


def fmt(v, style, width):
    return (format(v, style) if v is not None else "-").rjust(width)


def print_table(cases, args, header):
    print()
    for line in header:
        print(line)
    print()
    cols = "%-50s %8s %7s %7s %8s %12s  %s"
    print(cols % ("case", "time s", "MB/s", "best", "cpu s", "user+sys", "check"))
    print("-" * 124)
    section = None
    for c in cases:
        if c.section != section:
            section = c.section
            print(section)
        t, rate, cpu = c.time(), c.rate(), c.cpu()
        us = ("%.2f+%.2f" % (statistics.median(c.users), statistics.median(c.syss))
              if c.users else "-")
        check = "ok" if not c.problems else "WRONG: " + "; ".join(c.problems)
        if c.times and len(c.times) < args.repeat and not c.problems:
            check += " (%d run%s)" % (len(c.times), "" if len(c.times) == 1 else "s")
        if c.console:
            check += ", console %s bytes, reader cpu %.2f s" % (
                format(int(statistics.median(c.console)), ","), statistics.median(c.reader))
        for n in c.notes:
            check += "; " + n
        print(cols % ("  " + c.label, fmt(t, ".3f", 8),
                      fmt(rate, ".0f", 7) if c.nbytes else "-".rjust(7),
                      fmt(c.best_rate(), ".0f", 7) if c.nbytes else "-".rjust(7),
                      fmt(cpu, ".3f", 8), us.rjust(12), check))
    print("-" * 124)


def print_comparisons(cases):
    """Each comparison as the ratio of the two rows' medians, which the aim is judged on,
    and of their best runs, which a busy machine disturbs less."""
    by_key = {c.key: c for c in cases}
    rows = []
    for cmp in COMPARISONS:
        a, b = by_key.get(cmp.key), by_key.get(cmp.ref)
        if a is None or b is None or not a.times or not b.times:
            continue
        if cmp.kind == "speed":
            ratio, best = a.rate() / b.rate(), a.best_rate() / b.best_rate()
        elif cmp.kind == "cpu":
            if not a.cpus or not min(b.cpus):
                continue
            ratio, best = a.cpu() / b.cpu(), min(a.cpus) / min(b.cpus)
        else:
            ratio, best = a.time() / b.time(), min(a.times) / min(b.times)
        aim, verdict = "", ""
        if cmp.aim:
            op, value = cmp.aim
            aim = "%s %.2f" % (op, value)
            met = {">=": ratio >= value, ">": ratio > value, "<=": ratio <= value}[op]
            verdict = "met" if met else "not met"
        if a.problems or b.problems:
            verdict = (verdict + " " if verdict else "") + "(a transfer was wrong)"
        rows.append((cmp.what, "%6.2f x %s" % (ratio, cmp.kind), "%6.2f" % best, aim, verdict))
    if not rows:
        return
    cols = "%-50s %15s %8s %9s  %s"
    print()
    print(cols % ("comparison", "median ratio", "best", "aim", "(on the median)"))
    print("-" * 124)
    for r in rows:
        print(cols % (("  " + r[0],) + r[1:]))
    print("-" * 124)


# -- checking a library call's result and console ------------------------------------------

def check_library_run(case, o, op, opts, size, problems):
    """Judges a REXX transfer run from its output: exit, result string, console.
    Returns the script's own time (seconds) or None.  op: "get" (the quiet result
    is the byte count) or "put" (the result is "0" either way)."""
    text = o.tail_text()
    res, tim = marked(text, "R"), marked(text, "T")
    seconds = float(tim[-1]) if tim else None
    if o.hung:
        problems.append("regina hung, killed after %.0f s" % o.wall)
        return seconds
    if o.status != 0 or not res:
        problems.append("regina status %s: %r" % (o.status, o.text()[-300:]))
        return seconds
    words = opts.lower().split()
    done = ("Bytes transferred: %d (done)\n\r" if op == "get" else "Bytes transferred: %d\n\r") % size
    talked = done in text
    quiet = "quiet" in words
    if quiet and len(words) > 1 and talked and res[-1] == "0":
        # A library that takes only the single word "quiet" runs talkative (and
        # active) with more words: the transfer is right, the option is not read.
        case.note("%r ran talkative" % opts)
        quiet = False
    want = str(size) if (quiet and op == "get") else "0"
    if res[-1] != want:
        problems.append("result %r, expected %r" % (res[-1], want))
    if quiet:
        if library_output(o):
            problems.append("quiet call printed %d bytes: %r" % (library_output(o), o.text()[:120]))
    else:
        if not talked:
            problems.append("no line %r on the console" % done)
        case.console.append(o.nbytes)
        case.reader.append(o.reader_cpu)
    return seconds


# -- the runs ------------------------------------------------------------------------------

def total_limit(size_mib):
    """Total seconds handed to the library: room for about 4 MiB/s."""
    return 60 + size_mib // 4


def tls_of(srv):
    """An FTPS server's trust file (the authority that issued its certificate), else None."""
    return getattr(srv, "authority", None)


def curl_argv(srv, passive):
    # Without -P curl goes passive (EPSV, then PASV).  --ssl-reqd: AUTH TLS, PBSZ 0, PROT P.
    # Over TLS curl opens the data connection and starts its handshake before it sends SIZE
    # and RETR, and vsftpd answers a command sent in that gap only after 0.2 to 1 s: without
    # SIZE (--ignore-content-length), as the library asks none, only the session's first
    # TYPE I waits so.
    active = [] if passive else ["-P", "127.0.0.1", "--disable-eprt"]
    tls = (["--ssl-reqd", "--cacert", tls_of(srv), "--ignore-content-length"]
           if tls_of(srv) else [])
    return ["curl", "-sS"] + active + tls + ["--user", "%s:%s" % (srv.user, srv.password)]


def rexx_argv(scripts, name, srv, *args):
    """regina running the FTP script `name` against srv; its FTPS form, with the trust file
    as the first argument, against an FTPS server."""
    if tls_of(srv):
        head = ["regina", scripts[name + "-tls"], tls_of(srv)]
    else:
        head = ["regina", scripts[name]]
    return head + [srv.host, str(srv.port), srv.user, srv.password, srv.workdir] + list(args)


def ftp_url(srv, name):
    return "ftp://%s:%d/%s/%s" % (srv.host, srv.port, srv.workdir, name)


class Bench:
    """What every run needs: the tools, the files, the server."""

    def __init__(self, args, env, work, scripts, src, size):
        self.args, self.env, self.work, self.scripts = args, env, work, scripts
        self.src, self.size = src, size
        self.total_seconds = total_limit(args.size)
        self.srv = None              # vsftpd, active and passive mode
        self.psrv = None             # the server of the passive rows (see passive_server)
        self.tsrv = None             # vsftpd with FTPS, passive only
        self.dsrv = None             # proftpd with its digest module, for the receipts rows
        self.small_files = {}
        self.serial = 0

    def unique(self, stem):
        self.serial += 1
        return "%s-%d" % (stem, self.serial)

    # raw receive: netfile serve sends the file, the row's program receives it

    def sender(self):
        p = subprocess.Popen([self.args.netfile, "serve", self.src], stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, start_new_session=True)
        r, _, _ = select.select([p.stdout], [], [], 10)
        line = p.stdout.readline() if r else b""
        if not line.strip().isdigit():
            p.kill()
            p.wait()
            raise RuntimeError("loopback sender did not start: %r" % line)
        return p, int(line)

    def finish_sender(self, p, problems):
        try:
            out, _ = p.communicate(timeout=self.total_seconds + 20)
        except subprocess.TimeoutExpired:
            os.killpg(p.pid, signal.SIGKILL)
            p.communicate()
            problems.append("sender hung")
            return
        m = re.search(rb"sent (\d+)", out)
        if not m or int(m.group(1)) != self.size:
            problems.append("sender: %r" % out.strip()[-200:])

    def raw_library(self, case, opts):
        dest = os.path.join(self.work, "received.bin")
        remove(dest)
        p, port = self.sender()
        o = run_measured(["regina", self.scripts["raw"], str(port), dest,
                          str(self.total_seconds), opts],
                         on_pty=True, timeout=self.total_seconds + 15, env=self.env,
                         cwd=self.work)
        problems = []
        self.finish_sender(p, problems)
        seconds = check_library_run(case, o, "get", opts, self.size, problems)
        verify_copy(dest, self.src, problems)
        case.add(seconds, o, problems)
        remove(dest)

    def raw_c(self, case):
        dest = os.path.join(self.work, "received.bin")
        remove(dest)
        p, port = self.sender()
        o = run_measured([self.args.netfile, "recv", str(port), dest, "1024"], on_pty=False,
                         timeout=self.total_seconds + 15)
        problems = []
        self.finish_sender(p, problems)
        m = re.search(r"received (\d+) ([\d.]+)", o.text())
        seconds = None
        if o.hung or o.status != 0 or not m:
            problems.append("receiver: status %s %r" % (o.status, o.text()[-200:]))
        else:
            seconds = float(m.group(2))
            if int(m.group(1)) != self.size:
                problems.append("received %s bytes" % m.group(1))
        verify_copy(dest, self.src, problems)
        case.add(seconds, o, problems)
        remove(dest)

    def raw_socat(self, case):
        dest = os.path.join(self.work, "received.bin")
        remove(dest)
        p, port = self.sender()
        o = run_measured(["socat", "-u", "-b", "131072", "TCP:127.0.0.1:%d" % port,
                          "OPEN:%s,creat,trunc,wronly" % dest],
                         on_pty=False, timeout=self.total_seconds + 15)
        problems = []
        self.finish_sender(p, problems)
        if o.hung or o.status != 0:
            problems.append("socat: status %s %r" % (o.status, o.text()[-200:]))
        verify_copy(dest, self.src, problems)
        case.add(o.wall, o, problems)
        remove(dest)

    # the large file over FTP: the server holds it as big.bin; uploads get fresh names

    def ftp_library(self, case, op, opts, srv=None, env=None):
        srv = srv or self.srv
        if op == "get":
            hostfile = "big.bin"
            pcfile = check = os.path.join(self.work, "retrieved.bin")
            remove(pcfile)
        else:
            hostfile = self.unique("up-lib") + ".bin"
            pcfile, check = self.src, srv.path(hostfile)
        o = run_measured(rexx_argv(self.scripts, "ftpbig", srv, op, hostfile, pcfile,
                                   str(self.total_seconds), opts),
                         on_pty=True, timeout=self.total_seconds + 30, env=env or self.env, cwd=self.work)
        problems = []
        seconds = check_library_run(case, o, op, opts, self.size, problems)
        verify_copy(check, self.src, problems)
        case.add(seconds, o, problems)
        remove(check)

    def ftp_c(self, case, op, passive):
        srv = self.psrv if passive else self.srv
        if op.startswith("get"):
            x = "big.bin"
            y = check = os.path.join(self.work, "retrieved.bin")
            remove(y)
        else:
            x = self.src
            y = self.unique("up-c") + ".bin"
            check = srv.path(y)
        o = run_measured([self.args.ftpclient] + (["--passive"] if passive else [])
                         + [srv.host, str(srv.port), srv.user, srv.password, srv.workdir, op, x, y],
                         on_pty=False, timeout=self.total_seconds + 30)
        problems = []
        m = re.search(r"moved (\d+) (\d+) ([\d.]+)", o.text())
        seconds = None
        if o.hung or o.status != 0 or not m:
            problems.append("ftpclient: status %s %r" % (o.status, o.text()[-200:]))
        else:
            seconds = float(m.group(3))
            if int(m.group(1)) != self.size:
                problems.append("ftpclient moved %s bytes" % m.group(1))
        verify_copy(check, self.src, problems)
        case.add(seconds, o, problems)
        remove(check)

    def ftp_curl(self, case, op, passive, srv=None):
        srv = srv or (self.psrv if passive else self.srv)
        if op == "get":
            check = os.path.join(self.work, "retrieved.bin")
            remove(check)
            argv = curl_argv(srv, passive) + [ftp_url(srv, "big.bin"), "-o", check]
            field = "size_download"
        else:
            name = self.unique("up-curl") + ".bin"
            check = srv.path(name)
            argv = curl_argv(srv, passive) + ["-T", self.src, ftp_url(srv, name)]
            field = "size_upload"
        o = run_measured(argv + ["-w", "<W>%{time_total} %{" + field + "}</W>"],
                         on_pty=False, timeout=self.total_seconds + 30)
        problems = []
        w = marked(o.text(), "W")
        seconds = None
        if o.hung or o.status != 0 or not w:
            problems.append("curl: status %s %r" % (o.status, o.text()[-200:]))
        else:
            t, n = w[-1].split()
            seconds = float(t)
            if int(float(n)) != self.size:
                problems.append("curl moved %s bytes" % n)
        verify_copy(check, self.src, problems)
        case.add(seconds, o, problems)
        remove(check)

    # many small files over one control connection; every row is timed start to exit

    def verify_small(self, dest_dir, problems):
        bad = 0
        for name, data in self.small_files.items():
            try:
                with open(os.path.join(dest_dir, name), "rb") as f:
                    if f.read() != data:
                        bad += 1
            except OSError:
                bad += 1
        if bad:
            problems.append("%d of %d files missing or wrong" % (bad, len(self.small_files)))

    def small_library(self, case, opts, srv=None):
        srv, count = srv or self.srv, len(self.small_files)
        d = tempfile.mkdtemp(prefix="small-", dir=self.work)
        o = run_measured(rexx_argv(self.scripts, "ftpsmall", srv, str(count), d, "60", opts),
                         on_pty=True, timeout=count * 10 + 30, env=self.env, cwd=self.work)
        text = o.tail_text()
        res = marked(text, "R")
        problems = []
        if o.hung:
            problems.append("regina hung, killed after %.0f s" % o.wall)
        elif o.status != 0 or not res:
            problems.append("regina status %s: %r" % (o.status, o.text()[-300:]))
        else:
            quiet = "quiet" in opts.lower().split()
            got = res[-1].split()
            want = [str(len(self.small_files[n])) if quiet else "0"
                    for n in sorted(self.small_files)]
            if got != want:
                wrong = [(i, g) for i, (g, w) in enumerate(zip(got, want)) if g != w]
                problems.append("results: %d of %d unexpected, e.g. %r"
                                % (len(wrong) + abs(len(got) - len(want)), count, wrong[:3]))
            if quiet and library_output(o):
                problems.append("quiet calls printed %d bytes: %r"
                                % (library_output(o), o.text()[:120]))
            if not quiet:
                case.console.append(o.nbytes)
                case.reader.append(o.reader_cpu)
        self.verify_small(d, problems)
        case.add(o.wall, o, problems)
        shutil.rmtree(d, ignore_errors=True)

    def small_c(self, case):
        srv, count = self.srv, len(self.small_files)
        d = tempfile.mkdtemp(prefix="small-", dir=self.work)
        o = run_measured([self.args.ftpclient, srv.host, str(srv.port), srv.user, srv.password,
                          srv.workdir, "get-many", str(count), d],
                         on_pty=False, timeout=count * 10 + 30)
        problems = []
        m = re.search(r"moved (\d+) (\d+) ", o.text())
        if o.hung or o.status != 0 or not m:
            problems.append("ftpclient: status %s %r" % (o.status, o.text()[-200:]))
        elif int(m.group(2)) != count:
            problems.append("ftpclient moved %s files" % m.group(2))
        self.verify_small(d, problems)
        case.add(o.wall, o, problems)
        shutil.rmtree(d, ignore_errors=True)

    def small_curl(self, case, srv=None, passive=False):
        srv, count = srv or self.srv, len(self.small_files)
        d = tempfile.mkdtemp(prefix="small-", dir=self.work)
        url = ftp_url(srv, "s[000-%03d].dat" % (count - 1))
        o = run_measured(curl_argv(srv, passive) + [url, "-o", os.path.join(d, "s#1.dat")],
                         on_pty=False, timeout=count * 10 + 30)
        problems = []
        if o.hung or o.status != 0:
            problems.append("curl: status %s %r" % (o.status, o.text()[-200:]))
        self.verify_small(d, problems)
        case.add(o.wall, o, problems)
        shutil.rmtree(d, ignore_errors=True)


def passive_server(b, stack):
    """The server of the passive rows and the section's title.  A passive-only vsftpd
    (PORT and EPRT refused) proves that those rows went passive; it is used when a short
    'quiet passive' retrieve through the library succeeds there.  Otherwise the library
    has no passive mode, and the rows run on the server of the active rows, where such a
    library moves the data in its default mode."""
    with contextlib.ExitStack() as local:
        try:
            psrv = local.enter_context(ftp_servers_more.start_variant("vsftpd", passive_only=True))
        except ftp_servers.ServerError as e:
            return b.srv, "vsftpd; no passive-only server to prove the mode (%s)" % str(e)[:80]
        data = os.urandom(65536)
        psrv.put("probe.bin", data)
        dest = os.path.join(b.work, "probe.bin")
        o = run_measured(rexx_argv(b.scripts, "ftpbig", psrv, "get", "probe.bin", dest, "30",
                                   "quiet passive"),
                         on_pty=True, timeout=60, env=b.env, cwd=b.work)
        res = marked(o.tail_text(), "R")
        try:
            with open(dest, "rb") as f:
                went_passive = bool(res) and res[-1] == str(len(data)) and f.read() == data
        except OSError:
            went_passive = False
        remove(dest)
        if went_passive:
            os.link(b.src, psrv.path("big.bin"))
            stack.enter_context(local.pop_all())
            return psrv, "a passive-only vsftpd (PORT and EPRT refused)"
    return b.srv, ("vsftpd; the library rows ran active ('quiet passive' moved nothing on a "
                   "passive-only server)")


def plan(b, sections, big, passive_title=""):
    """The rows, in table order, each with the call that makes one run of it."""
    jobs = []

    def row(key, section, label, nbytes, run):
        jobs.append((Case(key, section, label, nbytes), run))

    size, n, kib = b.size, b.args.small_count, b.args.small_size
    if "raw" in sections:
        sec = "Raw receive: %s from a loopback sender (sendfile)" % big
        row("raw_q", sec, "RxIpGetFileWait quiet", size, lambda c: b.raw_library(c, "quiet"))
        row("raw_d", sec, "RxIpGetFileWait 'quiet digest'", size, lambda c: b.raw_library(c, "quiet digest"))
        row("raw_t", sec, "RxIpGetFileWait talkative (pty drained)", size,
            lambda c: b.raw_library(c, ""))
        row("raw_c", sec, "C receiver: recv+write 1 MiB (limit)", size, b.raw_c)
        if shutil.which("socat"):
            row("raw_socat", sec, "socat -u -b 131072 (wall time) *", size, b.raw_socat)
    if "ftp" in sections:
        sec = "FTP against vsftpd, active mode (PORT), %s, login included" % big
        row("get_q", sec, "RxIpFtpGet quiet", size, lambda c: b.ftp_library(c, "get", "quiet"))
        row("get_d", sec, "RxIpFtpGet 'quiet digest'", size, lambda c: b.ftp_library(c, "get", "quiet digest"))
        row("get_p", sec, "RxIpFtpGet 'quiet part'", size, lambda c: b.ftp_library(c, "get", "quiet part"))
        row("get_t", sec, "RxIpFtpGet talkative (pty drained)", size,
            lambda c: b.ftp_library(c, "get", ""))
        row("get_c", sec, "C client RETR: recv+write 1 MiB (limit)", size,
            lambda c: b.ftp_c(c, "get-rw", False))
        row("get_splice", sec, "C client RETR: splice socket>pipe>file", size,
            lambda c: b.ftp_c(c, "get-splice", False))
        row("get_curl", sec, "curl RETR (-P 127.0.0.1 --disable-eprt)", size,
            lambda c: b.ftp_curl(c, "get", False))
        row("put_q", sec, "RxIpFtpSend quiet", size, lambda c: b.ftp_library(c, "put", "quiet"))
        row("put_d", sec, "RxIpFtpSend 'quiet digest'", size, lambda c: b.ftp_library(c, "put", "quiet digest"))
        row("put_p", sec, "RxIpFtpSend 'quiet temp'", size, lambda c: b.ftp_library(c, "put", "quiet temp"))
        row("put_t", sec, "RxIpFtpSend talkative (pty drained)", size,
            lambda c: b.ftp_library(c, "put", ""))
        row("put_c", sec, "C client STOR: read+send 128 KiB (limit)", size,
            lambda c: b.ftp_c(c, "put-rw", False))
        row("put_sf", sec, "C client STOR: sendfile (limit)", size,
            lambda c: b.ftp_c(c, "put-sendfile", False))
        row("put_curl", sec, "curl STOR (-T, -P 127.0.0.1 --disable-eprt)", size,
            lambda c: b.ftp_curl(c, "put", False))
    if "passive" in sections:
        sec = "FTP, passive mode (EPSV), %s, login included, against\n  %s" % (big, passive_title)
        row("pget_q", sec, "RxIpFtpGet 'quiet passive'", size,
            lambda c: b.ftp_library(c, "get", "quiet passive", b.psrv))
        row("pget_c", sec, "C client RETR passive: recv+write 1 MiB (limit)", size,
            lambda c: b.ftp_c(c, "get-rw", True))
        row("pget_curl", sec, "curl RETR passive", size, lambda c: b.ftp_curl(c, "get", True))
        row("pput_q", sec, "RxIpFtpSend 'quiet passive'", size,
            lambda c: b.ftp_library(c, "put", "quiet passive", b.psrv))
        row("pput_c", sec, "C client STOR passive: read+send 128 KiB (limit)", size,
            lambda c: b.ftp_c(c, "put-rw", True))
        row("pput_curl", sec, "curl STOR passive (-T)", size, lambda c: b.ftp_curl(c, "put", True))
    if "small" in sections:
        sec = ("%d files of %d KiB over one control connection, active mode "
               "(whole process, start to exit)" % (n, kib))
        row("small_q", sec, "REXX script, %d x RxIpFtpGet quiet" % n, 0,
            lambda c: b.small_library(c, "quiet"))
        row("small_p", sec, "REXX script, %d x RxIpFtpGet 'quiet part'" % n, 0,
            lambda c: b.small_library(c, "quiet part"))
        row("small_t", sec, "REXX script, %d x RxIpFtpGet talkative" % n, 0,
            lambda c: b.small_library(c, ""))
        row("small_c", sec, "C client, %d x RETR recv+write (limit)" % n, 0, b.small_c)
        row("small_curl", sec, "curl, one command, %d URLs" % n, 0, b.small_curl)
    if "ftps" in sections:
        t = b.tsrv
        sec = ("FTPS against vsftpd (AUTH TLS, PBSZ 0, PROT P), passive mode (EPSV), PORT and\n"
               "  EPRT refused, %s, login and handshake included" % big)
        row("sget_q", sec, "RxIpFtpGet 'quiet passive'", size,
            lambda c: b.ftp_library(c, "get", "quiet passive", t))
        row("sget_curl", sec, "curl --ssl-reqd RETR passive, no SIZE", size,
            lambda c: b.ftp_curl(c, "get", True, t))
        row("sput_q", sec, "RxIpFtpSend 'quiet passive'", size,
            lambda c: b.ftp_library(c, "put", "quiet passive", t))
        row("sput_curl", sec, "curl --ssl-reqd STOR passive (-T)", size,
            lambda c: b.ftp_curl(c, "put", True, t))
        sec = ("%d files of %d KiB over FTPS, one control connection, passive mode "
               "(whole process, start to exit)" % (n, kib))
        row("ssmall_q", sec, "REXX script, %d x RxIpFtpGet 'quiet passive'" % n, 0,
            lambda c: b.small_library(c, "quiet passive", t))
        row("ssmall_curl", sec, "curl --ssl-reqd, one command, %d URLs, no SIZE" % n, 0,
            lambda c: b.small_curl(c, t, passive=True))
    if "receipts" in sections:
        d = b.dsrv
        sec = ("Receipts against proftpd with its digest module (HASH), active mode, %s, login\n"
               "  included; the reference library is %s" % (big, b.args.reference_lib_dir or "not given"))
        trace_env = dict(b.env, TALVEXON_TRACE=os.path.join(b.work, "trace.log"))
        if b.args.reference_lib_dir:
            ref_env = dict(b.env, REGINA_ADDON_DIR=b.args.reference_lib_dir,
                           LD_LIBRARY_PATH=b.args.reference_lib_dir)
            row("rget_ref", sec, "RxIpFtpGet quiet, reference library", size,
                lambda c: b.ftp_library(c, "get", "quiet", d, ref_env))
        row("rget_q", sec, "RxIpFtpGet quiet", size, lambda c: b.ftp_library(c, "get", "quiet", d))
        row("rget_v", sec, "RxIpFtpGet 'quiet verify'", size, lambda c: b.ftp_library(c, "get", "quiet verify", d))
        row("rget_trace", sec, "RxIpFtpGet quiet, TALVEXON_TRACE set", size,
            lambda c: b.ftp_library(c, "get", "quiet", d, trace_env))
        if b.args.reference_lib_dir:
            row("rput_ref", sec, "RxIpFtpSend quiet, reference library", size,
                lambda c: b.ftp_library(c, "put", "quiet", d, ref_env))
        row("rput_q", sec, "RxIpFtpSend quiet", size, lambda c: b.ftp_library(c, "put", "quiet", d))
        row("rput_v", sec, "RxIpFtpSend 'quiet verify'", size, lambda c: b.ftp_library(c, "put", "quiet verify", d))
        row("rput_trace", sec, "RxIpFtpSend quiet, TALVEXON_TRACE set", size,
            lambda c: b.ftp_library(c, "put", "quiet", d, trace_env))
    return jobs


def ftps_server(b, stack):
    """vsftpd with FTPS that refuses PORT and EPRT, holding the large file and the small
    ones; its certificate is issued by a throwaway authority made in the work directory."""
    folder = os.path.join(b.work, "certificates")
    os.mkdir(folder)
    tsrv = stack.enter_context(ftps_servers.start_ftps_server(make_certificates(folder),
                                                              passive_only=True))
    os.link(b.src, tsrv.path("big.bin"))
    for name, data in b.small_files.items():
        tsrv.put(name, data)
    return tsrv


# -- main ----------------------------------------------------------------------------------

def filesystem(path):
    return run_out(["stat", "-f", "-c", "%T", path]) or "?"


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--lib-dir", required=True, help="directory holding libtalvexon.so")
    ap.add_argument("--netfile", required=True, help="the compiled bench/netfile.c")
    ap.add_argument("--ftpclient", required=True, help="the compiled bench/ftpclient.c")
    ap.add_argument("--lib-label", default="", help="where the library came from, for the header")
    ap.add_argument("--size", type=int, default=512, help="large file size in MiB (default 512)")
    ap.add_argument("--repeat", type=int, default=7, help="rounds (default 7); each row shows its median")
    ap.add_argument("--small-count", type=int, default=100, help="number of small files")
    ap.add_argument("--small-size", type=int, default=16, help="small file size in KiB")
    ap.add_argument("--tmp", default="/dev/shm",
                    help="where the files go, server root included (default /dev/shm, a tmpfs)")
    ap.add_argument("--reference-lib-dir", default="",
                    help="a directory holding another libtalvexon.so (the receipts rows run it beside this one)")
    ap.add_argument("--only", default=",".join(SECTIONS),
                    help="comma-separated sections: " + ", ".join(SECTIONS))
    args = ap.parse_args()
    if not 1 <= args.size <= 2047:
        ap.error("--size must be 1 to 2047 MiB (quiet results are 32-bit byte counts)")
    if not 1 <= args.small_count <= 1000:
        ap.error("--small-count must be 1 to 1000")
    if args.repeat < 1:
        ap.error("--repeat must be 1 or more")
    sections = set(args.only.split(","))
    if not sections <= set(SECTIONS):
        ap.error("--only: unknown section %s" % ", ".join(sorted(sections - set(SECTIONS))))
    size = args.size * MIB
    if "servers" in sections:
        # Line servers and RxIpWait: no files, no FTP server; run before the transfer rows.
        server_bench.run(args.lib_dir, args.lib_label)
        sections.discard("servers")
        if not sections:
            return 0

    need = size * 3 + 64 * MIB
    free = shutil.disk_usage(args.tmp).free
    if free < need:
        sys.exit("bench: %s has %d MiB free, %d MiB needed" % (args.tmp, free // MIB, need // MIB))

    work = tempfile.mkdtemp(prefix="talvexon-bench-", dir=args.tmp)
    os.chmod(work, 0o755)
    tempfile.tempdir = work           # the FTP server's root goes here too
    env = dict(os.environ)
    env["REGINA_ADDON_DIR"] = args.lib_dir
    env["LD_LIBRARY_PATH"] = args.lib_dir
    env.pop("TALVEXON_FTP_MODE", None)       # the rows choose their mode themselves
    started = time.monotonic()
    load_before = os.getloadavg()
    try:
        scripts = {}
        for name, body in (("raw", RAW_SCRIPT), ("ftpbig", FTP_BIG_SCRIPT),
                           ("ftpsmall", FTP_SMALL_SCRIPT), ("ftpbig-tls", over_tls(FTP_BIG_SCRIPT)),
                           ("ftpsmall-tls", over_tls(FTP_SMALL_SCRIPT))):
            scripts[name] = os.path.join(work, name + ".rexx")
            with open(scripts[name], "w") as f:
                f.write(body)

        print("bench: writing a %d MiB source file in %s (%s)"
              % (args.size, work, filesystem(work)), flush=True)
        src = os.path.join(work, "source.bin")
        make_file(src, size, 1)
        b = Bench(args, env, work, scripts, src, size)
        big = "%d MiB (%s bytes)" % (args.size, format(size, ","))

        with contextlib.ExitStack() as stack:
            for i in range(args.small_count):
                b.small_files["s%03d.dat" % i] = os.urandom(args.small_size * 1024)
            if sections & {"ftp", "passive", "small"}:
                b.srv = srv = stack.enter_context(ftp_servers.start_server("vsftpd"))
                os.link(src, srv.path("big.bin"))
                for name, data in b.small_files.items():
                    srv.put(name, data)
            if "ftps" in sections:
                b.tsrv = ftps_server(b, stack)
            if "receipts" in sections:
                b.dsrv = stack.enter_context(ftp_servers.start_server("proftpd"))
                os.link(src, b.dsrv.path("big.bin"))
            passive_title = ""
            if "passive" in sections:
                b.psrv, passive_title = passive_server(b, stack)
            jobs = plan(b, sections, big, passive_title)
            cases = [case for case, _ in jobs]
            # Every round runs every row once, so a busy moment hits all rows alike;
            # odd rounds go backwards, so no row always follows the same one.
            for i in range(args.repeat):
                print("bench: round %d of %d" % (i + 1, args.repeat), flush=True)
                for case, run in (jobs if i % 2 == 0 else jobs[::-1]):
                    if not case.stop_repeating:
                        run(case)

        head = run_out(["git", "-C", TOP, "log", "-1", "--format=%h %cd", "--date=iso"])
        header = [
            "Loopback transfer benchmark, %s UTC" % datetime.datetime.utcnow().strftime("%Y-%m-%d %H:%M"),
            "machine: %d processors, Linux %s; benchmark at %s" % (os.cpu_count(), platform.release(), head),
            "library: %s/libtalvexon.so%s" % (args.lib_dir, ", " + args.lib_label if args.lib_label else ""),
            "files (both sides, server root included) in %s, a %s" % (args.tmp, filesystem(work)),
            "median of up to %d interleaved rounds; MB = 10^6 bytes; time and MB/s from the client's"
            % args.repeat,
            "own clock, connect to end of transfer (* and the small-file rows: process start to exit);",
            "cpu s = user+sys of the client process (regina, curl, C client, receiver) from wait4;",
            "talkative = progress lines on a pseudo-terminal that is the process's controlling",
            "terminal, read continuously; console = bytes the terminal showed, reader cpu = what",
            "reading them cost this script; best = MB/s of the fastest run; (limit) = a plain C",
            "program doing the same transfer on one thread, what the machine allows.",
            "FTPS: the server's own encryption often sets the pace; the client's cpu s is what",
            "a change to the client moves.",
            "load average (1 min) before %.2f, after %.2f: other work on the machine disturbs the figures."
            % (load_before[0], os.getloadavg()[0]),
        ]
        print_table(cases, args, header)
        print_comparisons(cases)
        print("aims are figures to reach, not checks: nothing here fails on speed.")
        print("whole run: %.0f s" % (time.monotonic() - started))
        return 1 if any(c.problems for c in cases) else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


def run_out(argv):
    try:
        return subprocess.run(argv, capture_output=True, text=True, timeout=10).stdout.strip()
    except (OSError, subprocess.SubprocessError):
        return "?"


if __name__ == "__main__":
    sys.exit(main())
