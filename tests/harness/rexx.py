"""Run REXX scripts with real regina against the built library, under a pseudo-terminal.

The library writes its console output to the process's controlling terminal, so
every script runs in a new session whose controlling terminal is a fresh pty in
raw mode (no output translation): the bytes read from the master side are
exactly the bytes the library and regina wrote.
"""

import os
import re
import select
import shutil
import signal
import subprocess
import tempfile
import time
import tty

PROLOGUE = "call RxFuncAdd 'RxIpInit', 'talvexon', 'RxIpInit'\ncall RxIpInit\n"


def lib_dir():
    d = os.environ.get("TALVEXON_LIB_DIR")
    assert d, "TALVEXON_LIB_DIR must name the directory holding libtalvexon.so"
    assert os.path.exists(os.path.join(d, "libtalvexon.so")), "no libtalvexon.so in " + d
    return d


def regina_env(env_extra=None, env_remove=()):
    """Environment for a regina that loads the library under test.  Under a
    sanitizer build TALVEXON_PRELOAD names the runtimes that the (uninstrumented)
    interpreter must preload.  env_extra is added, then the names in env_remove
    are taken out."""
    env = dict(os.environ)
    env["REGINA_ADDON_DIR"] = lib_dir()
    env["LD_LIBRARY_PATH"] = lib_dir()
    if os.environ.get("TALVEXON_PRELOAD"):
        env["LD_PRELOAD"] = os.environ["TALVEXON_PRELOAD"]
    # The console destination is chosen by each test, never inherited.
    env.pop("TALVEXON_CONSOLE", None)
    env.update(env_extra or {})
    for name in env_remove:
        env.pop(name, None)
    return env


def write_script(directory, body, prologue=True):
    """The script file regina runs: the prologue (unless prologue=False), then body."""
    script = os.path.join(directory, "t.rexx")
    with open(script, "w", encoding="latin-1") as f:
        f.write((PROLOGUE if prologue else "") + body + "\n")
    return script


SANITIZER_REPORTS = (b"WARNING: ThreadSanitizer", b"ERROR: AddressSanitizer", b"runtime error:",
                     b"ERROR: LeakSanitizer")


def check_sanitizer_reports(output):
    """Under a sanitizer build, any report the runtime printed fails the test."""
    if os.environ.get("TALVEXON_PRELOAD"):
        for report in SANITIZER_REPORTS:
            assert report not in output, "sanitizer report in the output: %r" % output


class RexxRun:
    def __init__(self, rc, output, elapsed):
        self.rc = rc
        self.output = output
        self.elapsed = elapsed

    @property
    def text(self):
        return self.output.decode("latin-1")

    def marked(self, tag="R"):
        """Texts between <tag> and </tag>, in order of appearance."""
        pat = re.compile(re.escape("<%s>" % tag) + "(.*?)" + re.escape("</%s>" % tag), re.S)
        return pat.findall(self.text)

    def __repr__(self):
        return "RexxRun(rc=%r, elapsed=%.2f, output=%r)" % (self.rc, self.elapsed, self.output)


class RexxProcess:
    """A running regina; for tests that act while the script runs (see start_rexx)."""

    def __init__(self, body, *, timeout=60, cwd=None, env_extra=None, prologue=True, args=(),
                 pass_fds=(), env_remove=(), stdout=None, stderr=None, loopback_dns=False):
        """stdout, stderr: open files (or descriptors) that take the place of the
        terminal for regina's standard output or standard error.  loopback_dns:
        regina runs in a mount namespace of its own whose resolv.conf names only
        127.0.0.1, where no name server listens, so that a name lookup stays on
        this machine and fails at once."""
        self._tmp = tempfile.mkdtemp(prefix="rexx-")
        self.script = write_script(self._tmp, body, prologue)
        env = regina_env(env_extra, env_remove)
        prefix = []
        if loopback_dns:
            resolv = os.path.join(self._tmp, "resolv.conf")
            with open(resolv, "w") as f:
                f.write("nameserver 127.0.0.1\noptions attempts:1 timeout:1\n")
            # unshare and sh exec in place: the pid stays regina's own.  A sanitizer's
            # runtime is preloaded into regina alone (mount crashes under one).
            prefix = ["unshare", "-m", "--propagation", "private", "sh", "-c",
                      'mount --bind "$0" /etc/resolv.conf && exec "$@"', resolv]
            if "LD_PRELOAD" in env:
                prefix += ["env", "LD_PRELOAD=" + env.pop("LD_PRELOAD")]
        master, slave = os.openpty()
        tty.setraw(slave)
        self._master = master
        self._buf = bytearray()
        self._eof = False
        self._seen = 0
        self.started = time.monotonic()
        self.deadline = self.started + timeout
        self.timeout = timeout
        try:
            # setsid --ctty: new session, and the pty on fd 0 becomes its controlling
            # terminal.  The child is not a process-group leader, so setsid execs
            # regina in place: self.pid is regina's own pid (and its process group).
            self.proc = subprocess.Popen(
                prefix + ["setsid", "--ctty", "regina", self.script, *args],
                stdin=slave, stdout=slave if stdout is None else stdout,
                stderr=slave if stderr is None else stderr,
                cwd=cwd if cwd is not None else self._tmp, env=env, close_fds=True,
                pass_fds=tuple(pass_fds))
        except BaseException:
            os.close(master)
            os.close(slave)
            shutil.rmtree(self._tmp, ignore_errors=True)
            raise
        os.close(slave)
        self.pid = self.proc.pid

    # -- reading ---------------------------------------------------------
    def _pump(self, wait):
        """Read what the terminal shows, waiting at most `wait` seconds for it."""
        if self._eof:
            return False
        poller = select.poll()
        poller.register(self._master, select.POLLIN)
        if not poller.poll(max(0, int(wait * 1000))):
            return False
        try:
            data = os.read(self._master, 65536)
        except OSError:  # EIO: every holder of the slave side has closed it
            data = b""
        if not data:
            self._eof = True
            return False
        self._buf += data
        return True

    @property
    def output(self):
        return bytes(self._buf)

    def _fail(self, what):
        self.kill()
        raise AssertionError("regina %s within %.0f s; output so far: %r"
                             % (what, self.timeout, bytes(self._buf)))

    def expect(self, marker, timeout=None):
        """Read until `marker` (bytes) has appeared after what earlier expects consumed."""
        if isinstance(marker, str):
            marker = marker.encode("latin-1")
        end = self.deadline if timeout is None else min(self.deadline, time.monotonic() + timeout)
        start = self._seen
        while True:
            i = self._buf.find(marker, start)
            if i >= 0:
                self._seen = i + len(marker)
                return
            now = time.monotonic()
            if now >= end:
                self._fail("did not show %r" % marker)
            if self._eof or self.proc.poll() is not None:
                if not self._pump(0.05):
                    raise AssertionError("regina ended (rc=%r) without showing %r; output: %r"
                                         % (self.proc.poll(), marker, bytes(self._buf)))
            else:
                self._pump(min(0.2, end - now))

    def send(self, data):
        """Type bytes into the terminal (the script reads them with linein/pull)."""
        if isinstance(data, str):
            data = data.encode("latin-1")
        os.write(self._master, data)

    def finish(self):
        """Read to the end and return the RexxRun; raises AssertionError on time-out."""
        try:
            while True:
                if self.proc.poll() is not None:
                    # Process gone: take what is still buffered in the pty.
                    while self._pump(0.05):
                        pass
                    break
                now = time.monotonic()
                if now >= self.deadline:
                    self._fail("did not finish")
                self._pump(min(0.1, self.deadline - now))
            rc = self.proc.wait()
            check_sanitizer_reports(bytes(self._buf))
            return RexxRun(rc, bytes(self._buf), time.monotonic() - self.started)
        finally:
            self.close()

    def kill(self):
        if self.proc.poll() is None:
            try:
                os.killpg(self.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                pass

    def close(self):
        self.kill()
        if self._master is not None:
            os.close(self._master)
            self._master = None
        shutil.rmtree(self._tmp, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def process_usage(pid):
    """(descriptors, threads, resident kB) of process `pid`: what a soak watches stay flat."""
    fields = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            name, _, value = line.partition(":")
            fields[name] = value.split()
    return len(open_descriptors(pid)), int(fields["Threads"][0]), int(fields["VmRSS"][0])


def open_descriptors(pid):
    """The descriptors process `pid` holds open: {number: what /proc shows it leads to}."""
    folder = "/proc/%d/fd" % pid
    found = {}
    for name in os.listdir(folder):
        try:
            found[int(name)] = os.readlink(os.path.join(folder, name))
        except FileNotFoundError:  # closed while looked at
            pass
    return found


def start_rexx(body, **kw):
    """Start regina on `body` and return the RexxProcess (same keywords as run_rexx)."""
    return RexxProcess(body, **kw)


def run_rexx(body, **kw):
    """Run a REXX script to its end under a fresh pty; return a RexxRun.

    Keywords as RexxProcess: timeout, cwd, env_extra, env_remove, prologue, args,
    stdout, stderr, and pass_fds (descriptors of this process that regina inherits
    under the same numbers)."""
    return RexxProcess(body, **kw).finish()


class PlainRun:
    """A regina that ran with no terminal at all: status and what reached its
    standard output and standard error (None where the test gave its own)."""

    def __init__(self, rc, stdout, stderr, elapsed):
        self.rc = rc
        self.stdout = stdout
        self.stderr = stderr
        self.elapsed = elapsed

    def marked(self, tag="R"):
        pat = re.compile(re.escape("<%s>" % tag) + "(.*?)" + re.escape("</%s>" % tag), re.S)
        return pat.findall((self.stdout or b"").decode("latin-1"))

    def __repr__(self):
        return "PlainRun(rc=%r, elapsed=%.2f, stdout=%r, stderr=%r)" % (
            self.rc, self.elapsed, self.stdout, self.stderr)


def run_plain(body, *, timeout=60, cwd=None, env_extra=None, env_remove=(), prologue=True,
              stdout=subprocess.PIPE, stderr=subprocess.PIPE, pass_fds=()):
    """Run a REXX script in a new session without a controlling terminal,
    standard input /dev/null; stdout and stderr are pipes read here unless the
    test gives files or descriptors of its own."""
    tmp = tempfile.mkdtemp(prefix="rexx-")
    try:
        script = write_script(tmp, body, prologue)
        started = time.monotonic()
        proc = subprocess.Popen(["regina", script], stdin=subprocess.DEVNULL, stdout=stdout,
                                stderr=stderr, cwd=cwd if cwd is not None else tmp,
                                env=regina_env(env_extra, env_remove), close_fds=True,
                                pass_fds=tuple(pass_fds), start_new_session=True)
        try:
            out, err = proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            out, err = proc.communicate()
            raise AssertionError("regina did not finish within %.0f s; stdout %r, stderr %r"
                                 % (timeout, out, err)) from None
        run = PlainRun(proc.returncode, out, err, time.monotonic() - started)
        check_sanitizer_reports((out or b"") + (err or b""))
        return run
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def rexx_str(text):
    """`text` as a REXX string literal."""
    return "'" + text.replace("'", "''") + "'"


def say(expr, tag="R"):
    """A REXX line that shows the value of `expr` between <tag> and </tag>."""
    return "say '<%s>' || (%s) || '</%s>'" % (tag, expr, tag)


def run_wrong_count(call, **kw):
    """Run `call` (a REXX function call with a wrong argument count) after a '<B>' line."""
    return run_rexx("say '<B>'\nr = %s\nsay '<NOT REACHED>'" % call, **kw)


def assert_incorrect_call(run, usage):
    """The call showed exactly `usage` right after the '<B>' line, then regina
    raised error 40 for it and the script ended with a non-zero status."""
    out = run.output
    i = out.find(b"<B>\n")
    assert i >= 0, run
    rest = out[i + 4:]
    assert rest[:len(usage)] == usage, (rest[:len(usage) + 40], usage)
    tail = rest[len(usage):]
    assert usage not in tail, run
    assert b"Error 40 " in tail and b"Incorrect call to routine" in tail, run
    assert b"<NOT REACHED>" not in out, run
    assert run.rc != 0, run


# For scripts that frame a call with "say '<C>'" ... "say '</C>'" and show its result as
# <R>...</R> and the seconds it took as <T>...</T>.
def framed(call):
    """REXX lines that make `call`, framed by <C> and </C> lines on the console,
    then show its result as <R> and the seconds it took as <T>."""
    return "\n".join(["say '<C>'", "call time 'R'", "r = %s" % call, "t = time('E')",
                      "say '</C>'", "say '<R>'r'</R><T>'t'</T>'"])


def timed(expr, tag="R"):
    """REXX lines showing expr's value as <tag>, and the seconds it took as <T>
    (for a run of several such calls; see times)."""
    return "call time 'R'\nv = %s\nt = time('E')\n%s\n%s" % (expr, say("v", tag), say("t", "T"))


def times(run):
    """The seconds of every timed call, in order."""
    return [float(t) for t in run.marked("T")]


def console(run):
    """The bytes the terminal showed between the <C> and </C> lines."""
    out = run.output
    i = out.index(b"<C>\n") + 4
    return out[i:out.index(b"</C>", i)]


def result(run):
    return run.marked("R")[0]


def seconds(run):
    return float(run.marked("T")[0])
