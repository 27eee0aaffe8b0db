"""Loopback throughput benchmark of the library's transfer functions.

Run through bench/run.sh, which builds the library and the helper program
first.  Prints one table; see bench/README.md.  Nothing here passes or fails
on speed: a case is marked only when its transfer was incomplete or wrong.
"""

import argparse
import datetime
import hashlib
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

from harness import ftp_servers  # noqa: E402
from harness.ftp_rexx import FTP_ROUTINES  # noqa: E402

MIB = 1024 * 1024
HOST_SECONDS = 30
# A single run that takes longer than this is not repeated (keeps a slow case
# from eating the whole time budget).
REPEAT_LIMIT_SECONDS = 30.0

PROLOGUE = """call RxFuncAdd 'RxIpInit', 'talvexon', 'RxIpInit'
call RxIpInit
"""

RAW_SCRIPT = PROLOGUE + r"""
parse arg port file mode total
call time 'R'
s = RxIpConnect('127.0.0.1', port)
if s <= 0 then do; say '<E>connect' s'</E>'; exit 9; end
if mode == 'quiet' then r = RxIpGetFileWait(s, total, """ + str(HOST_SECONDS) + r""", file, 'quiet')
else r = RxIpGetFileWait(s, total, """ + str(HOST_SECONDS) + r""", file)
t = time('E')
call RxIpClose s
say '<R>'r'</R><T>'t'</T>'
exit 0
"""

# FTP_ROUTINES: the login, command and logout routines the REXX tests use too.

# One large retrieve or store; the clock runs from the connect to the end of
# the transfer call, login included (as curl's time_total does).
FTP_BIG_SCRIPT = PROLOGUE + r"""
parse arg host port user pass dir op hostfile pcfile mode total
call time 'R'
s = RxIpConnect(host, port)
if s <= 0 then call die 'connect:' s
call ftpLogin s, user, pass, dir
select
   when op == 'get' & mode == 'quiet' then r = RxIpFtpGet(s, total, """ + str(HOST_SECONDS) + r""", hostfile, pcfile, 'quiet')
   when op == 'get' then r = RxIpFtpGet(s, total, """ + str(HOST_SECONDS) + r""", hostfile, pcfile)
   when mode == 'quiet' then r = RxIpFtpSend(s, total, """ + str(HOST_SECONDS) + r""", hostfile, pcfile, 'quiet')
   otherwise r = RxIpFtpSend(s, total, """ + str(HOST_SECONDS) + r""", hostfile, pcfile)
end
t = time('E')
call ftpLogout s
say '<R>'r'</R><T>'t'</T>'
exit 0
""" + FTP_ROUTINES

# Many small retrieves over one control connection.
FTP_SMALL_SCRIPT = PROLOGUE + r"""
parse arg host port user pass dir count destdir mode total
call time 'R'
s = RxIpConnect(host, port)
if s <= 0 then call die 'connect:' s
call ftpLogin s, user, pass, dir
results = ''
do i = 0 to count - 1
   name = 's'right(i, 3, '0')'.dat'
   if mode == 'quiet' then r = RxIpFtpGet(s, total, """ + str(HOST_SECONDS) + r""", name, destdir'/'name, 'quiet')
   else r = RxIpFtpGet(s, total, """ + str(HOST_SECONDS) + r""", name, destdir'/'name)
   results = results r
end
t = time('E')
call ftpLogout s
say '<R>'strip(results)'</R><T>'t'</T>'
exit 0
""" + FTP_ROUTINES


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


def verify_copy(path, size, src_md5, problems):
    """Adds to problems what is wrong with the copy at path: missing, size, content."""
    if not os.path.exists(path):
        problems.append("no file")
        return
    got = os.path.getsize(path)
    if got != size:
        problems.append("file has %d bytes, not %d" % (got, size))
    elif digest(path) != src_md5:
        problems.append("file content differs")


def digest(path):
    h = hashlib.md5()
    with open(path, "rb") as f:
        while True:
            chunk = f.read(4 * MIB)
            if not chunk:
                break
            h.update(chunk)
    return h.hexdigest()


def remove(path):
    try:
        os.unlink(path)
    except FileNotFoundError:
        pass


# -- results ----------------------------------------------------------------------------

class Case:
    """One row of the table: repeated runs of one way of moving the data."""

    def __init__(self, section, label, nbytes, ref=None):
        self.section = section
        self.label = label
        self.nbytes = nbytes
        self.ref = ref               # label of the row this one is compared with
        self.times, self.cpus, self.users, self.syss = [], [], [], []
        self.problems = []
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

    def time(self):
        return statistics.median(self.times) if self.times else None

    def rate(self):
        t = self.time()
        return self.nbytes / t / 1e6 if t else None

    def best_rate(self):
        return self.nbytes / min(self.times) / 1e6 if self.times and self.nbytes else None

    def cpu(self):
        return statistics.median(self.cpus) if self.cpus else None


def fmt(v, style, width):
    return (format(v, style) if v is not None else "-").rjust(width)


def print_table(cases, args, header):
    by_label = {c.label: c for c in cases}
    print()
    for line in header:
        print(line)
    print()
    cols = "%-48s %8s %7s %7s %8s %12s %14s  %s"
    print(cols % ("case", "time s", "MB/s", "best", "cpu s", "user+sys", "ratio", "check"))
    print("-" * 124)
    section = None
    for c in cases:
        if c.section != section:
            section = c.section
            print(section)
        t, rate, cpu = c.time(), c.rate(), c.cpu()
        us = ("%.2f+%.2f" % (statistics.median(c.users), statistics.median(c.syss))
              if c.users else "-")
        ratio = ""
        if c.ref and c.ref in by_label:
            r = by_label[c.ref]
            if c.nbytes and rate and r.rate():
                ratio = "%.2f x speed" % (rate / r.rate())
            elif t and r.time():
                ratio = "%.2f x time" % (t / r.time())
        check = "ok" if not c.problems else "; ".join(c.problems)
        if c.times and len(c.times) < args.repeat and not c.problems:
            check += " (%d run%s)" % (len(c.times), "" if len(c.times) == 1 else "s")
        if c.console:
            check += ", console %s bytes, reader cpu %.2f s" % (
                format(int(statistics.median(c.console)), ","), statistics.median(c.reader))
        print(cols % ("  " + c.label, fmt(t, ".3f", 8),
                      fmt(rate, ".0f", 7) if c.nbytes else "-".rjust(7),
                      fmt(c.best_rate(), ".0f", 7) if c.nbytes else "-".rjust(7),
                      fmt(cpu, ".3f", 8), us.rjust(12), ratio.rjust(14), check))
    print("-" * 124)


# -- section 1: raw receive --------------------------------------------------------

def raw_receive_runs(args, env, netfile, script, src, size, src_md5, work, cases):
    total_seconds = total_limit(args.size)
    dest = os.path.join(work, "received.bin")
    lib_quiet, lib_talk, ref_c, ref_socat = cases

    def sender():
        p = subprocess.Popen([netfile, "serve", src], stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, start_new_session=True)
        r, _, _ = select.select([p.stdout], [], [], 10)
        line = p.stdout.readline() if r else b""
        if not line.strip().isdigit():
            p.kill()
            p.wait()
            raise RuntimeError("loopback sender did not start: %r" % line)
        return p, int(line)

    def finish_sender(p):
        try:
            out, _ = p.communicate(timeout=total_seconds + 20)
        except subprocess.TimeoutExpired:
            os.killpg(p.pid, signal.SIGKILL)
            out, _ = p.communicate()
            return "sender hung"
        m = re.search(rb"sent (\d+)", out)
        if not m or int(m.group(1)) != size:
            return "sender: %r" % out.strip()[-200:]
        return None

    def verify(problems):
        verify_copy(dest, size, src_md5, problems)

    for case in (lib_quiet, lib_talk):
        if case.stop_repeating:
            continue
        quiet = case is lib_quiet
        remove(dest)
        p, port = sender()
        o = run_measured(["regina", script, str(port), dest, "quiet" if quiet else "talk",
                          str(total_seconds)],
                         on_pty=True, timeout=total_seconds + 15, env=env, cwd=work)
        problems = []
        s = finish_sender(p)
        if s:
            problems.append(s)
        text = o.tail_text()
        res, tim = marked(text, "R"), marked(text, "T")
        seconds = float(tim[-1]) if tim else None
        if o.hung:
            problems.append("regina hung, killed after %.0f s" % o.wall)
        elif o.status != 0 or not res:
            problems.append("regina status %s: %r" % (o.status, o.text()[-300:]))
        else:
            want = str(size) if quiet else "0"
            if res[-1] != want:
                problems.append("result %r, expected %r" % (res[-1], want))
            if not quiet:
                done = "Bytes transferred: %d (done)\n\r" % size
                if done not in text:
                    problems.append("no line %r on the console" % done)
                case.console.append(o.nbytes)
                case.reader.append(o.reader_cpu)
            elif o.nbytes > 200:
                problems.append("quiet call printed %d bytes" % o.nbytes)
        verify(problems)
        case.add(seconds, o, problems)
        remove(dest)

    if not ref_c.stop_repeating:
        remove(dest)
        p, port = sender()
        o = run_measured([netfile, "recv", str(port), dest], on_pty=False,
                         timeout=total_seconds + 15)
        problems = []
        s = finish_sender(p)
        if s:
            problems.append(s)
        m = re.search(r"received (\d+) ([\d.]+)", o.text())
        seconds = None
        if o.hung or o.status != 0 or not m:
            problems.append("reference receiver: status %s %r" % (o.status, o.text()[-200:]))
        else:
            seconds = float(m.group(2))
            if int(m.group(1)) != size:
                problems.append("received %s bytes" % m.group(1))
        verify(problems)
        ref_c.add(seconds, o, problems)
        remove(dest)

    if ref_socat is not None and not ref_socat.stop_repeating:
        remove(dest)
        p, port = sender()
        o = run_measured(["socat", "-u", "-b", "131072", "TCP:127.0.0.1:%d" % port,
                          "OPEN:%s,creat,trunc,wronly" % dest],
                         on_pty=False, timeout=total_seconds + 15)
        problems = []
        s = finish_sender(p)
        if s:
            problems.append(s)
        if o.hung or o.status != 0:
            problems.append("socat: status %s %r" % (o.status, o.text()[-200:]))
        verify(problems)
        ref_socat.add(o.wall, o, problems)
        remove(dest)


# -- section 2 and 3: FTP ----------------------------------------------------------------

def total_limit(size_mib):
    """Total seconds handed to the library: room for about 4 MiB/s."""
    return 60 + size_mib // 4


def curl_argv(srv):
    return ["curl", "-sS", "-P", "127.0.0.1", "--disable-eprt",
            "--user", "%s:%s" % (srv.user, srv.password)]


def ftp_url(srv, name):
    return "ftp://%s:%d/%s/%s" % (srv.host, srv.port, srv.workdir, name)


def ftp_big_runs(args, env, script, srv, src, size, src_md5, work, cases, run_no):
    total_seconds = total_limit(args.size)
    get_q, get_t, get_curl, put_q, put_t, put_curl = cases
    dest = os.path.join(work, "retrieved.bin")

    def verify(path, problems):
        verify_copy(path, size, src_md5, problems)

    def lib_run(case, op, quiet, hostfile, pcfile, check_path):
        o = run_measured(["regina", script, srv.host, str(srv.port), srv.user, srv.password,
                          srv.workdir, op, hostfile, pcfile, "quiet" if quiet else "talk",
                          str(total_seconds)],
                         on_pty=True, timeout=total_seconds + 30, env=env, cwd=work)
        text = o.tail_text()
        res, tim = marked(text, "R"), marked(text, "T")
        problems = []
        seconds = float(tim[-1]) if tim else None
        if o.hung:
            problems.append("regina hung, killed after %.0f s" % o.wall)
        elif o.status != 0 or not res:
            problems.append("regina status %s: %r" % (o.status, o.text()[-300:]))
        else:
            want = str(size) if (quiet and op == "get") else "0"
            if res[-1] != want:
                problems.append("result %r, expected %r" % (res[-1], want))
            if not quiet:
                line = ("Bytes transferred: %d (done)\n\r" if op == "get"
                        else "Bytes transferred: %d\n\r") % size
                if line not in text:
                    problems.append("no line %r on the console" % line)
                case.console.append(o.nbytes)
                case.reader.append(o.reader_cpu)
        verify(check_path, problems)
        case.add(seconds, o, problems)

    def curl_run(case, argv, check_path, field):
        o = run_measured(argv + ["-w", "<W>%{time_total} %{" + field + "}</W>"],
                         on_pty=False, timeout=total_seconds + 30)
        problems = []
        w = marked(o.text(), "W")
        seconds = None
        if o.hung or o.status != 0 or not w:
            problems.append("curl: status %s %r" % (o.status, o.text()[-200:]))
        else:
            t, n = w[-1].split()
            seconds = float(t)
            if int(float(n)) != size:
                problems.append("curl moved %s bytes" % n)
        verify(check_path, problems)
        case.add(seconds, o, problems)

    for case, quiet in ((get_q, True), (get_t, False)):
        if not case.stop_repeating:
            remove(dest)
            lib_run(case, "get", quiet, "big.bin", dest, dest)
            remove(dest)
    if not get_curl.stop_repeating:
        remove(dest)
        curl_run(get_curl, curl_argv(srv) + [ftp_url(srv, "big.bin"), "-o", dest], dest,
                 "size_download")
        remove(dest)
    for case, quiet, tag in ((put_q, True, "q"), (put_t, False, "t")):
        if not case.stop_repeating:
            name = "up-%s-%d.bin" % (tag, run_no)
            lib_run(case, "put", quiet, name, src, srv.path(name))
            remove(srv.path(name))
    if not put_curl.stop_repeating:
        name = "up-curl-%d.bin" % run_no
        curl_run(put_curl, curl_argv(srv) + ["-T", src, ftp_url(srv, name)], srv.path(name),
                 "size_upload")
        remove(srv.path(name))


def ftp_small_runs(args, env, script, srv, files, work, cases):
    total_seconds = 60
    count = len(files)
    lib_q, lib_t, curl_case = cases

    def verify(dest_dir, problems):
        bad = 0
        for name, data in files.items():
            p = os.path.join(dest_dir, name)
            try:
                with open(p, "rb") as f:
                    if f.read() != data:
                        bad += 1
            except OSError:
                bad += 1
        if bad:
            problems.append("%d of %d files missing or wrong" % (bad, count))

    for case, quiet in ((lib_q, True), (lib_t, False)):
        if case.stop_repeating:
            continue
        d = tempfile.mkdtemp(prefix="small-", dir=work)
        o = run_measured(["regina", script, srv.host, str(srv.port), srv.user, srv.password,
                          srv.workdir, str(count), d, "quiet" if quiet else "talk",
                          str(total_seconds)],
                         on_pty=True, timeout=count * 10 + 30, env=env, cwd=work)
        text = o.tail_text()
        res = marked(text, "R")
        problems = []
        if o.hung:
            problems.append("regina hung, killed after %.0f s" % o.wall)
        elif o.status != 0 or not res:
            problems.append("regina status %s: %r" % (o.status, o.text()[-300:]))
        else:
            got = res[-1].split()
            want = [str(len(files[n])) if quiet else "0" for n in sorted(files)]
            if got != want:
                wrong = [(i, g) for i, (g, w) in enumerate(zip(got, want)) if g != w]
                problems.append("results: %d of %d unexpected, e.g. %r"
                                % (len(wrong) + abs(len(got) - len(want)), count, wrong[:3]))
            if not quiet:
                case.console.append(o.nbytes)
                case.reader.append(o.reader_cpu)
        verify(d, problems)
        case.add(o.wall, o, problems)
        shutil.rmtree(d, ignore_errors=True)

    if not curl_case.stop_repeating:
        d = tempfile.mkdtemp(prefix="small-", dir=work)
        last = "%03d" % (count - 1)
        url = ftp_url(srv, "s[000-%s].dat" % last)
        o = run_measured(curl_argv(srv) + [url, "-o", os.path.join(d, "s#1.dat")],
                         on_pty=False, timeout=count * 10 + 30)
        problems = []
        if o.hung or o.status != 0:
            problems.append("curl: status %s %r" % (o.status, o.text()[-200:]))
        verify(d, problems)
        curl_case.add(o.wall, o, problems)
        shutil.rmtree(d, ignore_errors=True)


# -- main ----------------------------------------------------------------------------------

def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--lib-dir", required=True, help="directory holding libtalvexon.so")
    ap.add_argument("--netfile", required=True, help="the compiled bench/netfile.c")
    ap.add_argument("--size", type=int, default=256, help="large file size in MiB (default 256)")
    ap.add_argument("--repeat", type=int, default=5, help="runs per case; the median is shown")
    ap.add_argument("--small-count", type=int, default=100, help="number of small files")
    ap.add_argument("--small-size", type=int, default=16, help="small file size in KiB")
    ap.add_argument("--tmp", default=tempfile.gettempdir(), help="where the files go (on disk)")
    ap.add_argument("--only", default="raw,ftp,small",
                    help="comma-separated sections: raw, ftp, small")
    args = ap.parse_args()
    if not 1 <= args.size <= 2047:
        ap.error("--size must be 1 to 2047 MiB (quiet results are 32-bit byte counts)")
    if not 1 <= args.small_count <= 1000:
        ap.error("--small-count must be 1 to 1000")
    if args.repeat < 1:
        ap.error("--repeat must be 1 or more")
    sections = set(args.only.split(","))
    size = args.size * MIB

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
    started = time.monotonic()
    load_before = os.getloadavg()
    try:
        scripts = {}
        for name, body in (("raw", RAW_SCRIPT), ("ftpbig", FTP_BIG_SCRIPT),
                           ("ftpsmall", FTP_SMALL_SCRIPT)):
            scripts[name] = os.path.join(work, name + ".rexx")
            with open(scripts[name], "w") as f:
                f.write(body)

        print("bench: writing a %d MiB source file in %s" % (args.size, work), flush=True)
        src = os.path.join(work, "source.bin")
        make_file(src, size, 1)
        src_md5 = digest(src)

        cases = []
        big = "%d MiB (%s bytes)" % (args.size, format(size, ","))
        if "raw" in sections:
            sec = "RxIpGetFileWait: receive %s from a loopback sender (sendfile)" % big
            raw = [Case(sec, "RxIpGetFileWait quiet", size, "reference receiver (C, 128 KiB reads)"),
                   Case(sec, "RxIpGetFileWait talkative (pty drained)", size,
                        "reference receiver (C, 128 KiB reads)"),
                   Case(sec, "reference receiver (C, 128 KiB reads)", size),
                   Case(sec, "socat -u -b 131072 (wall time) *", size,
                        "reference receiver (C, 128 KiB reads)")]
            cases += raw
            for i in range(args.repeat):
                print("bench: raw receive, run %d of %d" % (i + 1, args.repeat), flush=True)
                raw_receive_runs(args, env, args.netfile, scripts["raw"], src, size, src_md5,
                                 work, raw)

        if "ftp" in sections or "small" in sections:
            with ftp_servers.start_server("vsftpd") as srv:
                if "ftp" in sections:
                    sec = "FTP against vsftpd, active mode, %s, login included" % big
                    served = srv.path("big.bin")
                    try:
                        os.link(src, served)
                    except OSError:
                        shutil.copyfile(src, served)
                    os.chmod(served, 0o644)
                    ref_get = "curl RETR (-P 127.0.0.1 --disable-eprt)"
                    ref_put = "curl STOR (-T, -P 127.0.0.1 --disable-eprt)"
                    ftp = [Case(sec, "RxIpFtpGet quiet", size, ref_get),
                           Case(sec, "RxIpFtpGet talkative (pty drained)", size, ref_get),
                           Case(sec, ref_get, size),
                           Case(sec, "RxIpFtpSend quiet", size, ref_put),
                           Case(sec, "RxIpFtpSend talkative (pty drained)", size, ref_put),
                           Case(sec, ref_put, size)]
                    cases += ftp
                    for i in range(args.repeat):
                        print("bench: FTP large file, run %d of %d" % (i + 1, args.repeat),
                              flush=True)
                        ftp_big_runs(args, env, scripts["ftpbig"], srv, src, size, src_md5,
                                     work, ftp, i)
                    remove(served)
                if "small" in sections:
                    n, kib = args.small_count, args.small_size
                    sec = ("%d files of %d KiB over one control connection "
                           "(whole process, start to exit)" % (n, kib))
                    files = {}
                    for i in range(n):
                        name = "s%03d.dat" % i
                        data = os.urandom(kib * 1024)
                        files[name] = data
                        srv.put(name, data)
                    curl_label = "curl, one command, %d URLs" % n
                    small = [Case(sec, "REXX script, %d x RxIpFtpGet quiet" % n, 0, curl_label),
                             Case(sec, "REXX script, %d x RxIpFtpGet talkative" % n, 0,
                                  curl_label),
                             Case(sec, curl_label, 0)]
                    cases += small
                    for i in range(args.repeat):
                        print("bench: %d small files, run %d of %d" % (n, i + 1, args.repeat),
                              flush=True)
                        ftp_small_runs(args, env, scripts["ftpsmall"], srv, files, work, small)

        head = run_out(["git", "-C", TOP, "log", "-1", "--format=%h %cd", "--date=iso"])
        header = [
            "Loopback transfer benchmark, %s UTC" % datetime.datetime.utcnow().strftime("%Y-%m-%d %H:%M"),
            "machine: %d processors, Linux %s; library %s/libtalvexon.so; repository at %s"
            % (os.cpu_count(), platform.release(), args.lib_dir, head),
            "median of up to %d runs per case; MB = 10^6 bytes; time and MB/s from the client's own clock,"
            % args.repeat,
            "connect to end of transfer (* and the small-file rows: process start to exit);",
            "cpu s = user+sys of the client process (regina, curl, receiver) from wait4;",
            "ratio = this row's speed (or time) over the row it is compared with;",
            "talkative = progress lines on a pseudo-terminal that is the process's controlling",
            "terminal, read continuously; console = bytes the terminal showed, reader cpu = what",
            "reading them cost this script; best = MB/s of the fastest run.",
            "load average (1 min) before %.2f, after %.2f: other work on the machine disturbs the figures."
            % (load_before[0], os.getloadavg()[0]),
        ]
        print_table(cases, args, header)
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
