"""vsftpd with FTPS on loopback, for the REXX-level TLS tests.

    certs = make_certificates(directory)          # harness.tls_peer
    with start_ftps_server(certs) as srv:         # explicit FTPS: AUTH TLS on the control
        srv.host, srv.port, srv.user, srv.password, srv.workdir, srv.files, srv.authority
    with start_ftps_server(certs, implicit=True) as srv:   # TLS from the first byte
    with start_ftps_server(certs, data_tls_required=False) as srv:   # PROT C allowed too
    with start_ftps_server(certs, passive_only=True) as srv:         # PORT and EPRT refused

The server insists on TLS for the login and (unless data_tls_required is False) for every
data connection, and a data connection in TLS must resume the control connection's TLS
session (require_ssl_reuse), as a careful server does. Its certificate is certs.server (localhost, 127.0.0.1, ::1), issued by
certs.authority.

The login is a local user, `tester` (anonymous FTP never asks for TLS), whose home is
`srv.files`. vsftpd runs in a private mount namespace where /etc/passwd has that user added
(as uid and gid 65534) and /etc/pam.d holds a vsftpd service that permits everyone: the
machine's own user and PAM files are not touched.

    with start_pureftpd_ftps(certs) as srv:       # pure-ftpd, explicit FTPS, TLS required
    tls_version_and_ticket(srv)                   # ('TLSv1.3', False): it sends no ticket

pure-ftpd sends no TLS 1.3 session ticket, so its data connections cannot resume the
control connection's session and run full handshakes.
"""

import contextlib
import functools
import os
import shutil
import socket
import ssl
import tempfile

from harness.ftp_servers import (VSFTPD, FtpServer, ServerError, _start_pureftpd, _wait_ready,
                                  first_line, is_available, launch_vsftpd, read_banner, serve,
                                  start_named, vsftpd_config)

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
                return first_line(s, timeout)
    except (OSError, ssl.SSLError):
        return b""


def _start(tmp, host, port, certs, implicit, data_tls_required, passive_only):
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
    cert, key = certs.server
    conf = vsftpd_config(tmp, host, port, [
        "anonymous_enable=NO", "local_enable=YES", "local_root=%s" % files,
        "write_enable=YES", "local_umask=022", "pam_service_name=vsftpd",
        "port_enable=%s" % ("NO" if passive_only else "YES"),
        "ssl_enable=YES", "rsa_cert_file=%s" % cert, "rsa_private_key_file=%s" % key,
        "ssl_ciphers=HIGH", "require_ssl_reuse=YES",
        "force_local_data_ssl=%s" % ("YES" if data_tls_required else "NO"),
        "force_local_logins_ssl=YES", "implicit_ssl=%s" % ("YES" if implicit else "NO"),
        "debug_ssl=YES"])
    # unshare and sh exec in place: the PID is vsftpd's own.
    proc = launch_vsftpd(
        ["unshare", "-m", "--propagation", "private", "sh", "-c",
         'mount --bind "$0" /etc/pam.d && mount --bind "$1" /etc/passwd && shift && exec "$@"',
         pam, passwd, VSFTPD, conf], tmp)
    return proc, files


@contextlib.contextmanager
def start_ftps_server(certs, host="127.0.0.1", implicit=False, data_tls_required=True,
                      passive_only=False):
    """vsftpd with FTPS (explicit, or implicit) on a free high port; stopped on leaving.
    passive_only: PORT and EPRT are refused, so a transfer that works went passive."""
    if not ftps_available():
        raise ServerError("vsftpd or unshare is not installed (scripts/install-test-servers.sh)")

    def launch(port):
        tmp = os.path.realpath(tempfile.mkdtemp(prefix="ftps-vsftpd-"))
        os.chmod(tmp, 0o755)
        proc, files = _start(tmp, host, port, certs, implicit, data_tls_required, passive_only)
        srv = FtpServer("vsftpd-ftps", host, port, LOGIN_USER, "any-password", ".", files, proc, tmp)
        srv.authority = certs.authority
        srv.implicit = implicit
        return srv

    def ready(srv):
        _wait_ready(srv.proc, host, srv.port, "vsftpd (FTPS)",
                    read_tls_banner if implicit else read_banner)

    with serve("vsftpd with FTPS", host, launch, ready) as srv:
        yield srv


@contextlib.contextmanager
def start_pureftpd_ftps(certs, host="127.0.0.1"):
    """pure-ftpd on a free high port, with explicit FTPS: the login must run in TLS (-Y 2),
    with certs.server (-2); stopped on leaving."""
    options = ("-Y", "2", "-2", "%s,%s" % certs.server)
    with start_named("pure-ftpd", host, functools.partial(_start_pureftpd, options=options)) as srv:
        srv.authority = certs.authority
        srv.implicit = False
        yield srv


def _reply(stream):
    """The last line of one FTP reply (of several lines or one) read from `stream`."""
    line = stream.readline()
    while line and not (line[3:4] == b" " and line[:3].isdigit()):
        line = stream.readline()
    return line


def tls_version_and_ticket(srv, timeout=5.0):
    """Runs AUTH TLS and a NOOP in TLS against an explicit FTPS server: the TLS version it
    chose and whether a session ticket had come by the NOOP's reply."""
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    with socket.create_connection((srv.host, srv.port), timeout=timeout) as raw:
        _reply(raw.makefile("rb", buffering=0))
        raw.sendall(b"AUTH TLS\r\n")
        if not _reply(raw.makefile("rb", buffering=0)).startswith(b"234"):
            raise ServerError("%s refused AUTH TLS" % srv.name)
        with context.wrap_socket(raw) as tls:
            tls.sendall(b"NOOP\r\n")
            _reply(tls.makefile("rb"))
            found = (tls.version(), tls.session.has_ticket)
            tls.sendall(b"QUIT\r\n")
            return found
