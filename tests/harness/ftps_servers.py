"""vsftpd with FTPS on loopback, for the REXX-level TLS tests.

    certs = make_certificates(directory)          # harness.tls_peer
    with start_ftps_server(certs) as srv:         # explicit FTPS: AUTH TLS on the control
        srv.host, srv.port, srv.user, srv.password, srv.workdir, srv.files, srv.authority
    with start_ftps_server(certs, implicit=True) as srv:   # TLS from the first byte
    with start_ftps_server(certs, data_tls_required=False) as srv:   # PROT C allowed too

The server insists on TLS for the login and (unless data_tls_required is False) for every
data connection, and a data connection in TLS must resume the control connection's TLS
session (require_ssl_reuse), as a careful server does. Its certificate is certs.server (localhost, 127.0.0.1, ::1), issued by
certs.authority.

The login is a local user, `tester` (anonymous FTP never asks for TLS), whose home is
`srv.files`. vsftpd runs in a private mount namespace where /etc/passwd has that user added
(as uid and gid 65534) and /etc/pam.d holds a vsftpd service that permits everyone: the
machine's own user and PAM files are not touched.
"""

import contextlib
import os
import shutil
import socket
import ssl
import subprocess
import tempfile
import time

from harness.ftp_servers import (READY_TIMEOUT, VSFTPD, FtpServer, ServerError, free_port,
                                  is_available, read_banner, stop_process)

LOGIN_USER = "tester"
LOGIN_ID = 65534
PAM_PERMIT = ("auth required pam_permit.so\naccount required pam_permit.so\n"
              "session required pam_permit.so\n")


def ftps_available():
    return is_available("vsftpd") and shutil.which("unshare") is not None


def read_tls_banner(host, port, timeout=2.0):
    """Connect with TLS at once (implicit FTPS) and read the first reply line; b'' if none."""
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    try:
        with socket.create_connection((host, port), timeout=timeout) as raw:
            with context.wrap_socket(raw) as s:
                data = b""
                end = time.monotonic() + timeout
                while b"\n" not in data and time.monotonic() < end:
                    chunk = s.recv(256)
                    if not chunk:
                        break
                    data += chunk
                return data
    except (OSError, ssl.SSLError):
        return b""


def _wait_ready(proc, host, port, implicit):
    end = time.monotonic() + READY_TIMEOUT
    delay = 0.02
    while time.monotonic() < end:
        if proc.poll() is not None:
            raise ServerError("vsftpd (FTPS) ended with status %s before it was ready" % proc.returncode)
        banner = read_tls_banner(host, port) if implicit else read_banner(host, port)
        if banner.startswith(b"220"):
            return
        time.sleep(delay)
        delay = min(delay * 2, 0.2)
    raise ServerError("vsftpd (FTPS) gave no 220 banner on %s:%d within %.0f s"
                      % (host, port, READY_TIMEOUT))


def _start(tmp, host, port, certs, implicit, data_tls_required):
    files = os.path.join(tmp, "files")
    os.mkdir(files)
    os.chown(files, LOGIN_ID, LOGIN_ID)
    os.chmod(files, 0o755)
    pam = os.path.join(tmp, "pam.d")
    os.mkdir(pam)
    with open(os.path.join(pam, "vsftpd"), "w") as f:
        f.write(PAM_PERMIT)
    passwd = os.path.join(tmp, "passwd")
    with open("/etc/passwd") as original, open(passwd, "w") as f:
        f.write(original.read())
        f.write("%s:x:%d:%d:FTPS test user:%s:/usr/sbin/nologin\n" % (LOGIN_USER, LOGIN_ID, LOGIN_ID, files))
    os.chmod(passwd, 0o644)
    os.makedirs("/var/run/vsftpd/empty", exist_ok=True)
    cert, key = certs.server
    conf = os.path.join(tmp, "vsftpd.conf")
    with open(conf, "w") as f:
        f.write("\n".join([
            "listen=YES", "listen_ipv6=NO", "listen_address=%s" % host,
            "listen_port=%d" % port, "background=NO",
            "anonymous_enable=NO", "local_enable=YES", "local_root=%s" % files,
            "write_enable=YES", "local_umask=022", "pam_service_name=vsftpd",
            "connect_from_port_20=NO", "port_enable=YES", "pasv_enable=YES",
            "secure_chroot_dir=/var/run/vsftpd/empty", "seccomp_sandbox=NO",
            "xferlog_enable=YES", "vsftpd_log_file=%s" % os.path.join(tmp, "vsftpd.log"),
            "max_clients=50", "max_per_ip=50",
            "ssl_enable=YES", "rsa_cert_file=%s" % cert, "rsa_private_key_file=%s" % key,
            "ssl_ciphers=HIGH", "require_ssl_reuse=YES",
            "force_local_data_ssl=%s" % ("YES" if data_tls_required else "NO"),
            "force_local_logins_ssl=YES", "implicit_ssl=%s" % ("YES" if implicit else "NO"),
            "debug_ssl=YES", ""]))
    os.chmod(conf, 0o600)
    errlog = open(os.path.join(tmp, "vsftpd-err.log"), "ab")
    try:
        # unshare and sh exec in place: the PID is vsftpd's own. vsftpd writes start-up
        # failures ("500 OOPS ...") to descriptor 0.
        proc = subprocess.Popen(
            ["unshare", "-m", "--propagation", "private", "sh", "-c",
             'mount --bind "$0" /etc/pam.d && mount --bind "$1" /etc/passwd && shift && exec "$@"',
             pam, passwd, VSFTPD, conf],
            stdin=errlog, stdout=errlog, stderr=errlog, close_fds=True)
    finally:
        errlog.close()
    return proc, files


@contextlib.contextmanager
def start_ftps_server(certs, host="127.0.0.1", implicit=False, data_tls_required=True):
    """vsftpd with FTPS (explicit, or implicit) on a free high port; stopped on leaving."""
    if not ftps_available():
        raise ServerError("vsftpd or unshare is not installed (scripts/install-test-servers.sh)")
    last = None
    for _attempt in range(3):
        tmp = os.path.realpath(tempfile.mkdtemp(prefix="ftps-vsftpd-"))
        os.chmod(tmp, 0o755)
        port = free_port(host)
        proc, files = _start(tmp, host, port, certs, implicit, data_tls_required)
        srv = FtpServer("vsftpd-ftps", host, port, LOGIN_USER, "any-password", ".", files, proc, tmp)
        srv.authority = certs.authority
        srv.implicit = implicit
        try:
            _wait_ready(proc, host, port, implicit)
        except ServerError as e:
            last = "%s\n%s" % (e, srv.log())
            stop_process(proc)
            shutil.rmtree(tmp, ignore_errors=True)
            continue
        try:
            yield srv
        finally:
            stop_process(proc)
            shutil.rmtree(tmp, ignore_errors=True)
        return
    raise ServerError("could not start vsftpd with FTPS: %s" % last)
