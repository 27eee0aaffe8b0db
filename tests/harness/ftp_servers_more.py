"""Variants of the real FTP servers of harness.ftp_servers: passive-only, on IPv6
loopback, and with a transfer rate limit.

    with start_variant("vsftpd", passive_only=True) as srv:    # PORT and EPRT refused
    with start_variant("pyftpdlib", host="::1") as srv:        # listens on ::1 only
    with start_variant("vsftpd", rate=300_000) as srv:         # bytes a second, each transfer

The records are harness.ftp_servers.FtpServer: log in with srv.user and srv.password,
change to srv.workdir, find srv.files there.  Both servers allow passive mode in every
variant, and active mode unless passive_only.  `variant_params(...)` and
`variant_server(request)` make a parametrized pytest fixture from a table of variants.

vsftpd gets its own configuration here (listen_ipv6 and the other settings cannot be
given to the base one); pyftpdlib runs through pyftpd_variant.py beside this file.
"""

import contextlib
import os
import pwd
import shutil
import socket
import subprocess

from harness.ftp_servers import (PYTHON, REQUIRED, VSFTPD, FtpServer, ServerError, _launch,
                                 _make_tmp, _wait_ready, is_available, stop_process)
from harness.peer import family_of

VARIANT_SERVERS = ("vsftpd", "pyftpdlib")
PYFTPD_VARIANT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "pyftpd_variant.py")


def free_port(host):
    s = socket.socket(family_of(host), socket.SOCK_STREAM)
    try:
        s.bind((host, 0))
        return s.getsockname()[1]
    finally:
        s.close()


def _start_vsftpd(tmp, host, port, passive_only, rate):
    root = os.path.join(tmp, "root")
    pub = os.path.join(root, "pub")
    os.mkdir(root)
    os.mkdir(pub)
    os.chmod(root, 0o755)            # vsftpd refuses a root that ftp may write
    ftp = pwd.getpwnam("ftp")
    os.chown(pub, ftp.pw_uid, ftp.pw_gid)
    os.chmod(pub, 0o755)
    os.makedirs("/var/run/vsftpd/empty", exist_ok=True)
    if family_of(host) == socket.AF_INET6:
        listen = ["listen=NO", "listen_ipv6=YES", "listen_address6=%s" % host]
    else:
        listen = ["listen=YES", "listen_ipv6=NO", "listen_address=%s" % host]
    conf = os.path.join(tmp, "vsftpd.conf")
    with open(conf, "w") as f:
        f.write("\n".join(listen + [
            "listen_port=%d" % port, "background=NO",
            "anonymous_enable=YES", "anon_root=%s" % root,
            "write_enable=YES", "anon_upload_enable=YES", "anon_mkdir_write_enable=YES",
            "anon_other_write_enable=YES", "anon_umask=022", "local_enable=NO",
            "connect_from_port_20=NO", "pasv_enable=YES",
            "port_enable=%s" % ("NO" if passive_only else "YES"),
            "anon_max_rate=%d" % (rate or 0),
            "secure_chroot_dir=/var/run/vsftpd/empty", "seccomp_sandbox=NO",
            "xferlog_enable=YES", "vsftpd_log_file=%s" % os.path.join(tmp, "vsftpd.log"),
            "max_clients=50", "max_per_ip=50", ""]))
    os.chmod(conf, 0o600)
    # vsftpd writes start-up failures ("500 OOPS ...") to descriptor 0.
    errlog = open(os.path.join(tmp, "vsftpd-err.log"), "ab")
    try:
        proc = subprocess.Popen([VSFTPD, conf], stdin=errlog, stdout=errlog, stderr=errlog,
                                close_fds=True)
    finally:
        errlog.close()
    return proc, "anonymous", "talvexon@", "pub", pub


def _start_pyftpdlib(tmp, host, port, passive_only, rate):
    root = os.path.join(tmp, "root")
    os.mkdir(root)
    argv = [PYTHON, PYFTPD_VARIANT, host, str(port), root, "tester", "secret"]
    if passive_only:
        argv.append("--passive-only")
    if rate:
        argv += ["--rate", str(rate)]
    return _launch(argv, tmp, "pyftpdlib"), "tester", "secret", ".", root


_STARTERS = {"vsftpd": _start_vsftpd, "pyftpdlib": _start_pyftpdlib}


@contextlib.contextmanager
def start_variant(name, host="127.0.0.1", passive_only=False, rate=None):
    """Start server `name` on a free high port of loopback `host` ('127.0.0.1', '::1')
    in the variant asked for; stop it on leaving."""
    if not is_available(name):
        raise ServerError("%s is not installed (scripts/install-test-servers.sh)" % name)
    last = None
    for _attempt in range(3):
        tmp = _make_tmp(name)
        port = free_port(host)
        proc, user, password, workdir, files = _STARTERS[name](tmp, host, port, passive_only,
                                                               rate)
        srv = FtpServer(name, host, port, user, password, workdir, files, proc, tmp)
        try:
            _wait_ready(proc, host, port, name)
        except ServerError as e:
            last = "%s\n%s" % (e, srv.log())
            stop_process(proc)
            shutil.rmtree(tmp, ignore_errors=True)
            continue          # the port may have been taken meanwhile: try another
        try:
            yield srv
        finally:
            stop_process(proc)
            shutil.rmtree(tmp, ignore_errors=True)
        return
    raise ServerError("could not start %s: %s" % (name, last))


# -- pytest fixtures ----------------------------------------------------------------------

def variant_params(**variant):
    """Fixture params: each variant server with these settings, named by the server."""
    import pytest
    return [pytest.param(dict(variant, name=n), id=n) for n in VARIANT_SERVERS]


@contextlib.contextmanager
def variant_server(request):
    """The server of a `variant_params` parameter, started; a missing required server
    fails the test, another one skips it."""
    import pytest
    settings = dict(request.param)
    name = settings.pop("name")
    if not is_available(name):
        if name in REQUIRED:
            pytest.fail("%s is not installed: run scripts/install-test-servers.sh" % name)
        pytest.skip("%s is not installed: run scripts/install-test-servers.sh" % name)
    with start_variant(name, **settings) as srv:
        yield srv
