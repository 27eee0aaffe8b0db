"""Real proxies on loopback for the proxy tests: Debian's dante-server (SOCKS5, with no
authentication or with a user and password) and tinyproxy (HTTP CONNECT, with BasicAuth
or none), each on a free high port of 127.0.0.1 and stopped on leaving.

danted's username method checks system users: it runs in a private mount namespace whose
/etc/passwd and /etc/shadow are copies with the proxy user added (the sshd fixture's
technique). Both proxies log each connection they pass, so a test can tell a proxied
connection from a direct one (.passed(port): how many went to that target port).
"""

import contextlib
import os
import re
import shutil
import socket
import subprocess
import tempfile
import time

from harness.ftp_servers import ServerError, _crypt_hash, free_port, stop_process

PROXY_USER = "proxyuser"
PROXY_PASSWORD = "Pr0xy-secret-word"
PROXY_PASSWORD_IN_URL = "Pr0xy%2Dsecret-word"  # percent-encoded in the URL, decoded by the library
DANTED = "/usr/sbin/danted"
TINYPROXY = "/usr/bin/tinyproxy"


class Proxy:
    def __init__(self, kind, port, tmp, proc, log_file, user=None, password=None):
        self.kind = kind
        self.port = port
        self.tmp = tmp
        self.proc = proc
        self.log_file = log_file
        self.user = user
        self.password = password

    def url(self, scheme=None, user=None, password=None):
        """TALVEXON_PROXY for this proxy: its own credentials unless others are given."""
        user = self.user if user is None else user
        password = (PROXY_PASSWORD_IN_URL if self.password else None) if password is None else password
        credentials = "%s:%s@" % (user, password) if user else ""
        return "%s://%s127.0.0.1:%d" % (scheme or ("socks5" if self.kind == "socks" else "http"),
                                        credentials, self.port)

    def log(self):
        with contextlib.suppress(OSError), open(self.log_file, encoding="latin-1") as f:
            return f.read()
        return ""

    def passed_all(self):
        """How many connections the proxy made, to any target."""
        pattern = r"pass\(\d+\): tcp/connect \[" if self.kind == "socks" else r"Established connection to host"
        return len(re.findall(pattern, self.log()))

    def passed(self, target_port):
        """How many connections the proxy made to 127.0.0.1:target_port."""
        if self.kind == "socks":
            return len(re.findall(r"pass\(\d+\): tcp/connect \[: .* -> \S+ 127\.0\.0\.1\.%d\b" % target_port,
                                  self.log()))
        return len(re.findall(r"CONNECT (?:127\.0\.0\.1|localhost):%d " % target_port, self.log()))


def _wait_listening(proc, port, what, log):
    end = time.monotonic() + 15
    while time.monotonic() < end:
        if proc.poll() is not None:
            raise ServerError("%s ended with status %s: %s" % (what, proc.returncode, log()))
        with contextlib.suppress(OSError), socket.create_connection(("127.0.0.1", port), 1.0):
            return
        time.sleep(0.05)
    raise ServerError("%s is not listening on %d: %s" % (what, port, log()))


@contextlib.contextmanager
def _serving(launch):
    last = None
    for _attempt in range(3):
        proxy = launch(free_port())
        try:
            _wait_listening(proxy.proc, proxy.port, proxy.kind, proxy.log)
        except ServerError as e:
            last = e
            stop_process(proxy.proc)
            shutil.rmtree(proxy.tmp, ignore_errors=True)
            continue
        try:
            yield proxy
        finally:
            stop_process(proxy.proc)
            shutil.rmtree(proxy.tmp, ignore_errors=True)
        return
    raise ServerError("could not start the proxy: %s" % last)


def start_danted(password=False):
    """danted; with password=True it asks for PROXY_USER and PROXY_PASSWORD."""
    if not os.path.exists(DANTED):
        raise ServerError("danted is missing (scripts/install-test-servers.sh)")

    def launch(port):
        tmp = tempfile.mkdtemp(prefix="danted-")
        log = os.path.join(tmp, "danted.log")
        method = "username" if password else "none"
        with open(os.path.join(tmp, "danted.conf"), "w") as f:
            f.write("\n".join([
                "logoutput: %s" % log,
                "internal: 127.0.0.1 port = %d" % port,
                "external: lo",
                "socksmethod: %s" % method,
                "clientmethod: none",
                "user.privileged: root",
                "user.unprivileged: nobody",
                "client pass { from: 127.0.0.0/8 to: 127.0.0.0/8 }",
                "socks pass { from: 127.0.0.0/8 to: 127.0.0.0/8 log: connect error }",
                ""]))
        argv = [DANTED, "-f", os.path.join(tmp, "danted.conf"), "-p", os.path.join(tmp, "danted.pid"), "-N", "1"]
        if password:
            passwd, shadow = os.path.join(tmp, "passwd"), os.path.join(tmp, "shadow")
            with open("/etc/passwd") as original, open(passwd, "w") as f:
                f.write(original.read() + "%s:x:65534:65534:proxy test user:/nonexistent:/usr/sbin/nologin\n"
                        % PROXY_USER)
            with open("/etc/shadow") as original, open(shadow, "w") as f:
                f.write(original.read() + "%s:%s:19000:0:99999:7:::\n" % (PROXY_USER, _crypt_hash(PROXY_PASSWORD)))
            os.chmod(passwd, 0o644)
            os.chmod(shadow, 0o600)
            # unshare and sh exec in place: the PID is danted's own.
            argv = ["unshare", "-m", "--propagation", "private", "sh", "-c",
                    'mount --bind "$0" /etc/passwd && mount --bind "$1" /etc/shadow && shift && exec "$@"',
                    passwd, shadow] + argv
        out = open(os.path.join(tmp, "out.log"), "ab")
        try:
            proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=out, stderr=out, close_fds=True)
        finally:
            out.close()
        return Proxy("socks", port, tmp, proc, log, PROXY_USER if password else None, password)

    return _serving(launch)


def start_tinyproxy(password=False):
    """tinyproxy; with password=True it asks for PROXY_USER and PROXY_PASSWORD (BasicAuth)."""
    if not os.path.exists(TINYPROXY):
        raise ServerError("tinyproxy is missing (scripts/install-test-servers.sh)")

    def launch(port):
        tmp = tempfile.mkdtemp(prefix="tinyproxy-")
        os.chmod(tmp, 0o777)
        log = os.path.join(tmp, "tinyproxy.log")
        lines = ["Port %d" % port, "Listen 127.0.0.1", "Bind 127.0.0.1", "Timeout 60",
                 "LogFile \"%s\"" % log, "LogLevel Connect", "MaxClients 20", "Allow 127.0.0.1",
                 "DisableViaHeader Yes"]
        if password:
            lines.append("BasicAuth %s %s" % (PROXY_USER, PROXY_PASSWORD))
        with open(os.path.join(tmp, "tinyproxy.conf"), "w") as f:
            f.write("\n".join(lines) + "\n")
        out = open(os.path.join(tmp, "out.log"), "ab")
        try:
            proc = subprocess.Popen([TINYPROXY, "-d", "-c", os.path.join(tmp, "tinyproxy.conf")],
                                    stdin=subprocess.DEVNULL, stdout=out, stderr=out, close_fds=True)
        finally:
            out.close()
        return Proxy("http", port, tmp, proc, log, PROXY_USER if password else None, password)

    return _serving(launch)
