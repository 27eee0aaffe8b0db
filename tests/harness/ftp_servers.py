"""Real FTP servers on loopback for the REXX-level tests and the demo.

Each server runs as its own process on a free high port of 127.0.0.1, with a
temporary root and a login that allows RETR, STOR, LIST and NLST in active mode.
After logging in and changing to `FtpServer.workdir`, a client finds the files
put into `FtpServer.files` and its uploads land there too.

    with start_server("vsftpd") as srv:
        srv.host, srv.port, srv.user, srv.password, srv.workdir, srv.files

`ftp_server` is a pytest fixture parametrized over every server name in
SERVERS; import it into a test module to run that module against each.
`available_servers()` lists the names whose programs are installed.

Servers:
  vsftpd     anonymous login; uploads into ROOT/pub, which belongs to `ftp`
  pyftpdlib  Debian's python3-pyftpdlib, run by /usr/bin/python3
  proftpd    unpacked by scripts/install-test-servers.sh into
             $TALVEXON_PROFTPD_DIR (default /opt/talvexon-test/proftpd)
  pure-ftpd  unpacked likewise into $TALVEXON_PUREFTPD_DIR (default
             /opt/talvexon-test/pure-ftpd); a virtual user.  Its 220, 150 and
             226 replies may be multi-line, so it is not in SERVERS (whose
             tests read one-line replies) but in ALL_SERVERS.

`full_directory(path)` mounts a 1 MiB file system over a directory, for a
server whose upload directory is full.  `kill_serving(port, keep)` kills the
processes serving a server's sessions (vsftpd's), as a crash would.

Command line, for scripts/demo.sh and for trying things by hand:
    /usr/bin/python3 tests/harness/ftp_servers.py NAME ROOT_INFO_FILE
starts NAME, writes "host port user password workdir filesdir" into
ROOT_INFO_FILE and serves until SIGTERM or SIGINT.
"""

import contextlib
import os
import pwd
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

PYTHON = "/usr/bin/python3"
VSFTPD = "/usr/sbin/vsftpd"
PROFTPD_DIR = os.environ.get("TALVEXON_PROFTPD_DIR", "/opt/talvexon-test/proftpd")
PROFTPD = os.path.join(PROFTPD_DIR, "usr/sbin/proftpd")
PUREFTPD_DIR = os.environ.get("TALVEXON_PUREFTPD_DIR", "/opt/talvexon-test/pure-ftpd")
PUREFTPD = os.path.join(PUREFTPD_DIR, "usr/sbin/pure-ftpd")
PURE_PW = os.path.join(PUREFTPD_DIR, "usr/bin/pure-pw")

SERVERS = ("vsftpd", "pyftpdlib", "proftpd")
ALL_SERVERS = SERVERS + ("pure-ftpd",)
# Servers whose absence fails a test instead of skipping it.
REQUIRED = ("vsftpd", "pyftpdlib")

READY_TIMEOUT = 15.0
STOP_TIMEOUT = 10.0


class ServerError(RuntimeError):
    pass


class FtpServer:
    """A started server: where to connect, how to log in, where files are."""

    def __init__(self, name, host, port, user, password, workdir, files, proc, tmp):
        self.name = name
        self.host = host
        self.port = port
        self.user = user
        self.password = password
        self.workdir = workdir      # directory to change to after login (server path)
        self.files = files          # the same directory on this machine
        self.proc = proc
        self.tmp = tmp

    def put(self, name, data):
        """Place a file for the client to retrieve; returns its local path."""
        path = os.path.join(self.files, name)
        with open(path, "wb") as f:
            f.write(data)
        os.chmod(path, 0o644)
        return path

    def path(self, name):
        """Local path of a file in the transfer directory (e.g. an upload)."""
        return os.path.join(self.files, name)

    def log(self):
        """What the server wrote to its own log files, for failure messages."""
        out = []
        for fn in sorted(os.listdir(self.tmp)):
            if fn.endswith(".log"):
                with contextlib.suppress(OSError):
                    with open(os.path.join(self.tmp, fn), "rb") as f:
                        out.append("--- %s\n%s" % (fn, f.read()[-4000:].decode("latin-1")))
        return "\n".join(out)

    def __repr__(self):
        return "FtpServer(%s on %s:%d)" % (self.name, self.host, self.port)


# -- availability ---------------------------------------------------------------

def _have_pyftpdlib():
    if not os.path.exists(PYTHON):
        return False
    r = subprocess.run([PYTHON, "-c", "import pyftpdlib"], capture_output=True)
    return r.returncode == 0


def _have_vsftpd():
    if not os.access(VSFTPD, os.X_OK):
        return False
    try:
        pwd.getpwnam("ftp")
    except KeyError:
        return False
    return True


def _have_proftpd():
    return os.access(PROFTPD, os.X_OK)


def _have_pureftpd():
    return os.access(PUREFTPD, os.X_OK) and os.access(PURE_PW, os.X_OK)


def is_available(name):
    return {"vsftpd": _have_vsftpd, "pyftpdlib": _have_pyftpdlib,
            "proftpd": _have_proftpd, "pure-ftpd": _have_pureftpd}[name]()


def available_servers():
    return [n for n in ALL_SERVERS if is_available(n)]


# -- helpers ---------------------------------------------------------------------

def family_of(host):
    """IPv6 when the numeric loopback host text holds a colon ('::1')."""
    return socket.AF_INET6 if ":" in host else socket.AF_INET


def free_port(host="127.0.0.1"):
    s = socket.socket(family_of(host), socket.SOCK_STREAM)
    try:
        s.bind((host, 0))
        return s.getsockname()[1]
    finally:
        s.close()


def first_line(s, timeout):
    """What socket `s` gives until a line end, its close or `timeout` seconds."""
    data = b""
    end = time.monotonic() + timeout
    while b"\n" not in data and time.monotonic() < end:
        chunk = s.recv(256)
        if not chunk:
            break
        data += chunk
    return data


def read_banner(host, port, timeout=2.0):
    """Connect and read the server's first reply line; b'' when none came."""
    try:
        with socket.create_connection((host, port), timeout=timeout) as s:
            s.settimeout(timeout)
            data = first_line(s, timeout)
            if data:
                with contextlib.suppress(OSError):
                    s.sendall(b"QUIT\r\n")
                    s.settimeout(0.5)
                    s.recv(256)
            return data
    except OSError:
        return b""


def _wait_ready(proc, host, port, what, banner=read_banner):
    end = time.monotonic() + READY_TIMEOUT
    delay = 0.02
    while time.monotonic() < end:
        if proc.poll() is not None:
            raise ServerError("%s ended with status %s before it was ready" % (what, proc.returncode))
        if banner(host, port).startswith(b"220"):
            return
        time.sleep(delay)
        delay = min(delay * 2, 0.2)
    raise ServerError("%s gave no 220 banner on %s:%d within %.0f s"
                      % (what, host, port, READY_TIMEOUT))


def _children(pid):
    """PIDs of every living descendant of pid (from /proc)."""
    parent = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry, "rb") as f:
                stat = f.read()
        except OSError:
            continue
        # The command name is in parentheses and may contain spaces.
        rest = stat[stat.rfind(b")") + 2:].split()
        parent[int(entry)] = int(rest[1])
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        for c, pp in parent.items():
            if pp == p and c not in out:
                out.append(c)
                todo.append(c)
    return out


def _gone(pid):
    try:
        with open("/proc/%d/stat" % pid, "rb") as f:
            stat = f.read()
    except OSError:
        return True
    return stat[stat.rfind(b")") + 2:stat.rfind(b")") + 3] == b"Z"


def _signal(pid, sig):
    with contextlib.suppress(ProcessLookupError, PermissionError):
        os.kill(pid, sig)


def stop_process(proc):
    """SIGTERM the server and every process below it, by PID; wait until all are gone."""
    if proc.poll() is not None:
        return
    kids = _children(proc.pid)
    _signal(proc.pid, signal.SIGTERM)
    for k in kids:
        _signal(k, signal.SIGTERM)
    try:
        proc.wait(STOP_TIMEOUT)
    except subprocess.TimeoutExpired:
        _signal(proc.pid, signal.SIGKILL)
        proc.wait(STOP_TIMEOUT)
    end = time.monotonic() + STOP_TIMEOUT
    while kids and time.monotonic() < end:
        kids = [k for k in kids if not _gone(k)]
        if kids:
            time.sleep(0.05)
    for k in kids:
        _signal(k, signal.SIGKILL)


def kill_serving(port, keep):
    """Kills the processes that hold a connection on local `port` (the server's sessions), not `keep`."""
    out = subprocess.run(["ss", "-tnpH", "state", "established", "( sport = :%d )" % port],
                         capture_output=True, text=True, timeout=10).stdout
    pids = {int(p) for p in re.findall(r"pid=(\d+)", out)} - {keep}
    assert pids, out
    for pid in pids:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


# -- the servers -------------------------------------------------------------------

def _make_tmp(name):
    tmp = tempfile.mkdtemp(prefix="ftp-%s-" % name)
    os.chmod(tmp, 0o755)
    return tmp


def _launch(argv, tmp, name, **kw):
    log = open(os.path.join(tmp, "%s-out.log" % name), "ab")
    try:
        return subprocess.Popen(argv, stdout=log, stderr=log, stdin=subprocess.DEVNULL,
                                close_fds=True, **kw)
    finally:
        log.close()


def vsftpd_config(tmp, host, port, settings):
    """Write TMP/vsftpd.conf: listening on host:port in the foreground, logging into tmp,
    passive mode on, plus `settings`; returns its path."""
    os.makedirs("/var/run/vsftpd/empty", exist_ok=True)
    if family_of(host) == socket.AF_INET6:
        listen = ["listen=NO", "listen_ipv6=YES", "listen_address6=%s" % host]
    else:
        listen = ["listen=YES", "listen_ipv6=NO", "listen_address=%s" % host]
    conf = os.path.join(tmp, "vsftpd.conf")
    with open(conf, "w") as f:
        f.write("\n".join(listen + [
            "listen_port=%d" % port, "background=NO",
            "connect_from_port_20=NO", "pasv_enable=YES",
            "secure_chroot_dir=/var/run/vsftpd/empty", "seccomp_sandbox=NO",
            "xferlog_enable=YES", "vsftpd_log_file=%s" % os.path.join(tmp, "vsftpd.log"),
            "max_clients=50", "max_per_ip=50"] + list(settings) + [""]))
    os.chmod(conf, 0o600)
    return conf


def launch_vsftpd(argv, tmp):
    """Run argv (vsftpd, or a command that execs it in place) with its output in tmp."""
    # vsftpd writes start-up failures ("500 OOPS ...") to descriptor 0.
    errlog = open(os.path.join(tmp, "vsftpd-err.log"), "ab")
    try:
        return subprocess.Popen(argv, stdin=errlog, stdout=errlog, stderr=errlog, close_fds=True)
    finally:
        errlog.close()


def start_vsftpd(tmp, host, port, passive_only=False, rate=None):
    """Anonymous vsftpd; PORT and EPRT refused when passive_only, transfers limited
    to `rate` bytes a second when given."""
    root = os.path.join(tmp, "root")
    pub = os.path.join(root, "pub")
    os.mkdir(root)
    os.mkdir(pub)
    os.chmod(root, 0o755)            # vsftpd refuses a root that ftp may write
    ftp = pwd.getpwnam("ftp")
    os.chown(pub, ftp.pw_uid, ftp.pw_gid)
    os.chmod(pub, 0o755)
    conf = vsftpd_config(tmp, host, port, [
        "anonymous_enable=YES", "anon_root=%s" % root,
        "write_enable=YES", "anon_upload_enable=YES", "anon_mkdir_write_enable=YES",
        "anon_other_write_enable=YES", "anon_umask=022", "local_enable=NO",
        "port_enable=%s" % ("NO" if passive_only else "YES"),
        "anon_max_rate=%d" % (rate or 0)])
    return launch_vsftpd([VSFTPD, conf], tmp), "anonymous", "talvexon@", "pub", pub


def _start_pyftpdlib(tmp, host, port):
    root = os.path.join(tmp, "root")
    os.mkdir(root)
    proc = _launch([PYTHON, "-m", "pyftpdlib", "-i", host, "-p", str(port), "-w",
                    "-d", root, "-u", "tester", "-P", "secret"], tmp, "pyftpdlib")
    return proc, "tester", "secret", ".", root


def _crypt_hash(password):
    """A SHA-512 crypt hash of password, for a server's own password file."""
    return subprocess.run(["openssl", "passwd", "-6", password], capture_output=True,
                          check=True, text=True).stdout.strip()


PROFTPD_MODULES = os.path.join(PROFTPD_DIR, "usr/lib/proftpd")


def proftpd_has_digest():
    """True when Debian's proftpd brings its digest module (HASH, XSHA256, XSHA1, XMD5)."""
    return os.path.exists(os.path.join(PROFTPD_MODULES, "mod_digest.so"))


def _proftpd_digest():
    """Configuration lines that load the digest module, when there is one."""
    if not proftpd_has_digest():
        return []
    return ["ModulePath %s" % PROFTPD_MODULES, "LoadModule mod_digest.c", "DigestEngine on"]


def _start_proftpd(tmp, host, port):
    home = os.path.join(tmp, "home")
    run = os.path.join(tmp, "run")
    os.mkdir(home)
    os.mkdir(run)
    os.chown(home, 65534, 65534)
    hashed = _crypt_hash("secret")
    passwd = os.path.join(tmp, "passwd")
    group = os.path.join(tmp, "group")
    with open(passwd, "w") as f:
        f.write("tester:%s:65534:65534::%s:/bin/false\n" % (hashed, home))
    os.chmod(passwd, 0o640)
    with open(group, "w") as f:
        f.write("nogroup:x:65534:\n")
    os.chmod(group, 0o644)
    conf = os.path.join(tmp, "proftpd.conf")
    with open(conf, "w") as f:
        f.write("\n".join([
            "ServerType standalone", 'ServerName "talvexon test"',
            "Port %d" % port, "DefaultAddress %s" % host, "SocketBindTight on",
            "UseIPv6 off", "User nobody", "Group nogroup",
            "PidFile %s/proftpd.pid" % run, "ScoreboardFile %s/scoreboard" % run,
            "DelayTable %s/delay" % run, "SystemLog %s/proftpd-system.log" % tmp,
            "TransferLog %s/proftpd-xfer.log" % tmp, "WtmpLog off", "UseReverseDNS off",
            "AllowOverwrite on", "AllowStoreRestart on", "AuthPAM off",
            "AuthOrder mod_auth_file.c mod_auth_unix.c",
            "AuthUserFile %s" % passwd, "AuthGroupFile %s" % group,
            "RequireValidShell off", "UseFtpUsers off", "DefaultRoot ~",
            "MaxInstances 50"] + _proftpd_digest() + [""]))
    proc = _launch([PROFTPD, "-n", "-q", "-c", conf], tmp, "proftpd")
    return proc, "tester", "secret", ".", home


def _start_pureftpd(tmp, host, port, options=()):
    """pure-ftpd with a virtual user; `options` are added to its command line."""
    home = os.path.join(tmp, "home")
    os.mkdir(home)
    os.chown(home, 65534, 65534)
    # A SHA-512 crypt hash: pure-pw's own (argon2id) makes each login take seconds.
    hashed = _crypt_hash("secret")
    passwd = os.path.join(tmp, "pureftpd.passwd")
    pdb = os.path.join(tmp, "pureftpd.pdb")
    with open(passwd, "w") as f:
        f.write("tester:%s:65534:65534::%s/./::::::::::::\n" % (hashed, home))
    os.chmod(passwd, 0o600)
    subprocess.run([PURE_PW, "mkdb", pdb, "-f", passwd], capture_output=True, check=True)
    # -4 IPv4 only, -H no name lookups, -E no anonymous login, -A chroot every user.
    proc = _launch([PUREFTPD, "-S", "%s,%d" % (host, port), "-4", "-H", "-E", "-A",
                    "-l", "puredb:%s" % pdb, *options], tmp, "pure-ftpd")
    return proc, "tester", "secret", ".", home


_STARTERS = {"vsftpd": start_vsftpd, "pyftpdlib": _start_pyftpdlib,
             "proftpd": _start_proftpd, "pure-ftpd": _start_pureftpd}


@contextlib.contextmanager
def serve(what, host, launch, ready):
    """Start a server with launch(port) -> FtpServer on a free port of `host` and wait
    for ready(srv); stop it and remove its directory on leaving.  Three tries, since
    the port may be taken between choosing it and the server binding it."""
    last = None
    for _attempt in range(3):
        srv = launch(free_port(host))
        try:
            ready(srv)
        except ServerError as e:
            last = "%s\n%s" % (e, srv.log())
            stop_process(srv.proc)
            shutil.rmtree(srv.tmp, ignore_errors=True)
            continue
        try:
            yield srv
        finally:
            stop_process(srv.proc)
            shutil.rmtree(srv.tmp, ignore_errors=True)
        return
    raise ServerError("could not start %s: %s" % (what, last))


def start_named(name, host, starter):
    """Server `name` started by starter(tmp, host, port) -> (proc, user, password,
    workdir, files), as `serve` does it; ServerError when it is not installed."""
    if not is_available(name):
        raise ServerError("%s is not installed (scripts/install-test-servers.sh)" % name)

    def launch(port):
        tmp = _make_tmp(name)
        proc, user, password, workdir, files = starter(tmp, host, port)
        return FtpServer(name, host, port, user, password, workdir, files, proc, tmp)

    return serve(name, host, launch, lambda srv: _wait_ready(srv.proc, host, srv.port, name))


def start_server(name, host="127.0.0.1"):
    """Start server `name` on a free high port of `host`; stop it on leaving."""
    return start_named(name, host, _STARTERS[name])


@contextlib.contextmanager
def full_directory(path, size="1m"):
    """Mount a file system of `size` over directory `path` (as root), owned and
    moded as the directory was, so that writes into it soon fail with ENOSPC;
    unmount on leaving.  A tmpfs where the kernel allows it, else a loop-mounted
    image.  Raises ServerError when neither can be mounted."""
    st = os.stat(path)
    image = None
    r = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%s,mode=%o" % (size, st.st_mode & 0o7777),
                        "talvexon-full", path], capture_output=True, text=True)
    if r.returncode != 0:
        fd, image = tempfile.mkstemp(prefix="full-", suffix=".img")
        os.close(fd)
        made = subprocess.run(["mkfs.ext2", "-q", "-F", image, "1024"], capture_output=True,
                              text=True)
        r2 = subprocess.run(["mount", "-o", "loop", image, path], capture_output=True, text=True)
        if made.returncode != 0 or r2.returncode != 0:
            os.unlink(image)
            raise ServerError("cannot mount a small file system over %s: %s %s %s"
                              % (path, r.stderr, made.stderr, r2.stderr))
    try:
        os.chown(path, st.st_uid, st.st_gid)
        os.chmod(path, st.st_mode & 0o7777)
        yield path
    finally:
        if subprocess.run(["umount", path], capture_output=True).returncode != 0:
            subprocess.run(["umount", "-l", path], capture_output=True)
        if image:
            os.unlink(image)


# -- pytest fixture ------------------------------------------------------------------

try:
    import pytest
except ImportError:          # the command line below needs no pytest
    pytest = None

def require_installed(name):
    """In a test: fail when a REQUIRED server is missing, skip when another one is."""
    if not is_available(name):
        if name in REQUIRED:
            pytest.fail("%s is not installed: run scripts/install-test-servers.sh" % name)
        pytest.skip("%s is not installed: run scripts/install-test-servers.sh" % name)


if pytest is not None:
    @pytest.fixture(scope="module", params=SERVERS)
    def ftp_server(request):
        """Each real FTP server in turn, started once per test module."""
        name = request.param
        require_installed(name)
        with start_server(name) as srv:
            yield srv


# -- command line ----------------------------------------------------------------------

def main(argv):
    if len(argv) != 3 or argv[1] not in ALL_SERVERS:
        sys.stderr.write("usage: %s {%s} INFO_FILE\n" % (argv[0], "|".join(ALL_SERVERS)))
        return 2
    stop = []
    signal.signal(signal.SIGTERM, lambda *a: stop.append(1))
    signal.signal(signal.SIGINT, lambda *a: stop.append(1))
    with start_server(argv[1]) as srv:
        info = "%s %d %s %s %s %s\n" % (srv.host, srv.port, srv.user, srv.password,
                                        srv.workdir, srv.files)
        with open(argv[2] + ".tmp", "w") as f:
            f.write(info)
        os.rename(argv[2] + ".tmp", argv[2])
        while not stop:
            time.sleep(0.2)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
