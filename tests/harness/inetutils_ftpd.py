"""GNU inetutils' ftpd on loopback, run inetd style: it conflicts with vsftpd as a package and has
no port option, so scripts/install-test-servers.sh unpacks it into $TALVEXON_INETUTILS_DIR
(default /opt/talvexon-test/inetutils-ftpd) and a listener of the test's own starts it for each
connection, with the connection as its standard input and output.

    with start_inetutils_ftpd() as srv:
        srv.host, srv.port, srv.user, srv.password, srv.workdir, srv.files, srv.put(name, data)

The login is anonymous; ftpd chroots it into the `ftp` user's home, which is srv.files inside a
private mount namespace whose /etc/passwd is a copy with that home changed: the machine's own files
are not touched. It offers no MLST: its listings are LIST's "ls -l" form.
"""

import contextlib
import os
import re
import shutil
import socket
import subprocess
import tempfile
import threading

INETUTILS_DIR = os.environ.get("TALVEXON_INETUTILS_DIR", "/opt/talvexon-test/inetutils-ftpd")
FTPD = os.path.join(INETUTILS_DIR, "usr/sbin/ftpd")


def inetutils_available():
    return os.access(FTPD, os.X_OK) and shutil.which("unshare") is not None


class InetutilsServer:
    def __init__(self, tmp, listener):
        self.name = "inetutils-ftpd"
        self.host = "127.0.0.1"
        self.port = listener.getsockname()[1]
        self.user = "anonymous"
        self.password = "talvexon@example.com"
        self.workdir = "/"
        self.files = os.path.join(tmp, "files")
        self.tmp = tmp

    def put(self, name, data):
        path = os.path.join(self.files, name)
        with open(path, "wb") as f:
            f.write(data)
        os.chmod(path, 0o644)
        return path

    def path(self, name):
        return os.path.join(self.files, name)


def _passwd_with_ftp_home(tmp, home):
    with open("/etc/passwd") as f:
        text = f.read()
    text, changed = re.subn(r"^(ftp:[^:]*:[^:]*:[^:]*:[^:]*:)[^:]*:", r"\g<1>%s:" % home, text, flags=re.M)
    if not changed:
        raise RuntimeError("no ftp user in /etc/passwd (scripts/install-test-servers.sh)")
    path = os.path.join(tmp, "passwd")
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, 0o644)
    return path


@contextlib.contextmanager
def start_inetutils_ftpd():
    tmp = os.path.realpath(tempfile.mkdtemp(prefix="inetutils-ftpd-"))
    os.chmod(tmp, 0o755)
    os.mkdir(os.path.join(tmp, "files"))
    os.chmod(os.path.join(tmp, "files"), 0o755)
    passwd = _passwd_with_ftp_home(tmp, os.path.join(tmp, "files"))
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    stopping = threading.Event()
    children = []

    def serve():
        while not stopping.is_set():
            try:
                conn, _ = listener.accept()
            except OSError:
                return
            with conn:
                children.append(subprocess.Popen(
                    ["unshare", "-m", "--propagation", "private", "sh", "-c",
                     'mount --bind "$0" /etc/passwd && exec "$@"', passwd, FTPD, "-A"],
                    stdin=conn, stdout=conn, stderr=subprocess.DEVNULL))

    thread = threading.Thread(target=serve, daemon=True)
    thread.start()
    try:
        yield InetutilsServer(tmp, listener)
    finally:
        stopping.set()
        with contextlib.suppress(OSError):
            listener.shutdown(socket.SHUT_RDWR)
        listener.close()
        thread.join(5)
        for child in children:
            if child.poll() is None:
                child.terminate()
            with contextlib.suppress(subprocess.TimeoutExpired):
                child.wait(10)
        shutil.rmtree(tmp, ignore_errors=True)
