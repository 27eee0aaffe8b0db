"""OpenSSH's sshd on loopback, for the SFTP tests and benchmarks.

    with start_sshd() as srv:                     # 127.0.0.1; start_sshd("::1") for IPv6
        srv.host, srv.port, srv.user, srv.password, srv.files
        srv.user_key                              # private key file (ed25519, no passphrase)
        srv.fingerprint                           # "SHA256:..." as ssh-keygen -lf prints it
        srv.known_hosts(path)                     # writes a known_hosts line for the server
        srv.full                                  # a folder of srv.files that is nearly full
        srv.stall() / srv.resume()                # SIGSTOP / SIGCONT the session processes
        srv.kill_sessions()                       # SIGKILL them

sshd runs in a private mount namespace where /etc/passwd and /etc/shadow have a throwaway
user added (`tester`, uid and gid 65534, password srv.password, home srv.files) and a small
tmpfs is mounted on srv.files/full: the machine's own files are not touched. It accepts
RSA user keys signed as ssh-rsa (SHA-1), which a default OpenSSH server no longer does. Its host key,
the user's key and its configuration live in a private folder removed on leaving. The SFTP
server is sshd's own (internal-sftp); the user has no shell. start_sshd(sftp_server=command) runs a
scripted SFTP server of our own instead (tests/harness/sftp_entries.py), through a shell.
"""

import contextlib
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time

from harness.ftp_servers import (ServerError, _children, _crypt_hash, free_port, serve,
                                  stop_process)

SSHD = "/usr/sbin/sshd"
LOGIN_USER = "tester"
LOGIN_ID = 65534
PASSWORD = "sftp-test-password"
FULL_SIZE = "256k"


def sshd_available():
    return os.path.exists(SSHD) and shutil.which("unshare") is not None and \
        shutil.which("ssh-keygen") is not None


def make_key(path, kind="ed25519", passphrase=""):
    """A new key pair at path (and path.pub)."""
    bits = ["-b", "2048"] if kind == "rsa" else []
    subprocess.run(["ssh-keygen", "-q", "-t", kind, *bits, "-N", passphrase, "-C", "throwaway",
                    "-f", path], check=True, capture_output=True)
    return path


def fingerprint(public_key):
    """'SHA256:...' of a public key file, as ssh-keygen -lf prints it."""
    out = subprocess.run(["ssh-keygen", "-lf", public_key], check=True, capture_output=True,
                         text=True).stdout
    return out.split()[1]


class SshServer:
    def __init__(self, host, port, tmp, proc):
        self.host, self.port, self.tmp, self.proc = host, port, tmp, proc
        self.user, self.password = LOGIN_USER, PASSWORD
        self.files = os.path.join(tmp, "files")
        self.full = os.path.join(self.files, "full")
        self.host_key = os.path.join(tmp, "host_ed25519")
        self.user_key = os.path.join(tmp, "user_ed25519")
        self.fingerprint = fingerprint(self.host_key + ".pub")

    def put(self, name, data):
        path = os.path.join(self.files, name)
        with open(path, "wb") as f:
            f.write(data)
        os.chown(path, LOGIN_ID, LOGIN_ID)
        return path

    def path(self, name):
        return os.path.join(self.files, name)

    def known_hosts(self, path, public_key=None):
        """A known_hosts file naming this server ([host]:port) with its key (or another)."""
        with open(public_key or self.host_key + ".pub") as f:
            kind, blob = f.read().split()[:2]
        with open(path, "w") as f:
            f.write("[%s]:%d %s %s\n" % (self.host, self.port, kind, blob))
        return path

    def sessions(self):
        return _children(self.proc.pid)

    def stall(self):
        for pid in self.sessions():
            os.kill(pid, signal.SIGSTOP)

    def resume(self):
        for pid in self.sessions():
            os.kill(pid, signal.SIGCONT)

    def kill_sessions(self):
        for pid in self.sessions():
            with contextlib.suppress(ProcessLookupError):
                os.kill(pid, signal.SIGKILL)

    def log(self):
        with contextlib.suppress(OSError), open(os.path.join(self.tmp, "sshd.log")) as f:
            return f.read()[-4000:]
        return ""


def _prepare(tmp, host, port, sftp_server=None):
    files = os.path.join(tmp, "files")
    os.mkdir(files)
    os.mkdir(os.path.join(files, "full"))
    for path in (files, os.path.join(files, "full")):
        os.chown(path, LOGIN_ID, LOGIN_ID)
        os.chmod(path, 0o755)
    make_key(os.path.join(tmp, "host_ed25519"))
    user_key = make_key(os.path.join(tmp, "user_ed25519"))
    authorized = os.path.join(tmp, "authorized_keys")
    shutil.copy(user_key + ".pub", authorized)
    os.chmod(authorized, 0o644)
    passwd, shadow = os.path.join(tmp, "passwd"), os.path.join(tmp, "shadow")
    with open("/etc/passwd") as original, open(passwd, "w") as f:
        f.write(original.read())
        # A subsystem of our own runs through the user's shell: only then has the user one.
        f.write("%s:x:%d:%d:SFTP test user:%s:%s\n"
                % (LOGIN_USER, LOGIN_ID, LOGIN_ID, files, "/bin/sh" if sftp_server else "/usr/sbin/nologin"))
    with open("/etc/shadow") as original, open(shadow, "w") as f:
        f.write(original.read())
        f.write("%s:%s:19000:0:99999:7:::\n" % (LOGIN_USER, _crypt_hash(PASSWORD)))
    os.chmod(passwd, 0o644)
    os.chmod(shadow, 0o600)
    config = os.path.join(tmp, "sshd_config")
    with open(config, "w") as f:
        f.write("\n".join([
            "ListenAddress %s" % (("[%s]:%d" if ":" in host else "%s:%d") % (host, port)),
            "HostKey %s" % os.path.join(tmp, "host_ed25519"),
            "PidFile none", "UsePAM no", "StrictModes no", "PermitRootLogin no",
            "PasswordAuthentication yes", "KbdInteractiveAuthentication no",
            "PubkeyAuthentication yes", "AuthorizedKeysFile %s" % authorized,
            # libssh2 1.10 signs with an RSA key only as ssh-rsa (SHA-1), which OpenSSH
            # refuses by default since 8.8: allowed here for the RSA key test.
            "PubkeyAcceptedAlgorithms +ssh-rsa",
            "AllowUsers %s" % LOGIN_USER, "Subsystem sftp %s" % (sftp_server or "internal-sftp"),
            "ForceCommand %s" % (sftp_server or "internal-sftp"), "AllowTcpForwarding no", "X11Forwarding no",
            "ClientAliveInterval 0", "MaxStartups 100:30:200", "MaxSessions 10",
            "LogLevel INFO", ""]))
    return config, passwd, shadow


def _wait_banner(proc, host, port, what, timeout=10.0):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if proc.poll() is not None:
            raise ServerError("%s ended with status %s" % (what, proc.returncode))
        with contextlib.suppress(OSError), socket.create_connection((host, port), 1.0) as s:
            s.settimeout(1.0)
            if s.recv(64).startswith(b"SSH-2.0-"):
                return
        time.sleep(0.05)
    raise ServerError("%s gave no banner on %s:%d" % (what, host, port))


@contextlib.contextmanager
def start_sshd(host="127.0.0.1", sftp_server=None):
    """sshd on a free high port of host (127.0.0.1 or ::1); stopped on leaving.  sftp_server:
    the command of an SFTP server of our own (a scripted one) in place of sshd's."""
    if not sshd_available():
        raise ServerError("sshd, ssh-keygen or unshare missing (scripts/install-test-servers.sh)")
    os.makedirs("/run/sshd", mode=0o755, exist_ok=True)   # its privilege-separation folder

    def launch(port):
        tmp = os.path.realpath(tempfile.mkdtemp(prefix="sftp-sshd-"))
        os.chmod(tmp, 0o755)
        config, passwd, shadow = _prepare(tmp, host, port, sftp_server)
        log = open(os.path.join(tmp, "sshd.log"), "ab")
        full = os.path.join(tmp, "files", "full")
        # unshare and sh exec in place: the PID is sshd's own.
        script = ('mount --bind "$0" /etc/passwd && mount --bind "$1" /etc/shadow && '
                  'mount -t tmpfs -o size=%s,mode=755,uid=%d,gid=%d sftp-full "$2" && '
                  'shift 2 && exec "$@"' % (FULL_SIZE, LOGIN_ID, LOGIN_ID))
        try:
            proc = subprocess.Popen(
                ["unshare", "-m", "--propagation", "private", "sh", "-c", script,
                 passwd, shadow, full, SSHD, "-D", "-e", "-f", config],
                stdin=subprocess.DEVNULL, stdout=log, stderr=log, close_fds=True)
        finally:
            log.close()
        return SshServer(host, port, tmp, proc)

    def ready(srv):
        _wait_banner(srv.proc, host, srv.port, "sshd")

    with serve("sshd", host, launch, ready) as srv:
        yield srv


if __name__ == "__main__":
    import sys
    with start_sshd(sys.argv[1] if len(sys.argv) > 1 else "127.0.0.1") as srv:
        print(srv.host, srv.port, srv.user, srv.password, srv.fingerprint, srv.user_key,
              srv.files, flush=True)
        with contextlib.suppress(KeyboardInterrupt):
            signal.pause()
