#!/bin/bash
# Install the FTP servers and the SSH server that the REXX-level tests and the demo run on loopback.
#
#   vsftpd, pyftpdlib     installed with apt-get (when missing)
#   openssh-server        likewise: sshd and ssh-keygen for the SFTP tests
#   dante-server, tinyproxy  likewise: the SOCKS5 and HTTP CONNECT proxies of the proxy tests
#   proftpd               conflicts with vsftpd as a package, so its .deb is
#                         fetched with apt-get download and unpacked into
#                         $PROFTPD_DIR (default /opt/talvexon-test/proftpd);
#                         the libraries it needs are installed with apt-get.
#   pure-ftpd             conflicts likewise: unpacked into $PUREFTPD_DIR
#                         (default /opt/talvexon-test/pure-ftpd), its libraries
#                         installed with apt-get.
#   inetutils-ftpd        conflicts with vsftpd likewise: unpacked into
#                         $INETUTILS_DIR (default /opt/talvexon-test/inetutils-ftpd);
#                         the tests run it inetd style.
#
# Run as root on Debian 12. Nothing is started here and no service is enabled:
# the tests start each server themselves on a high loopback port.
set -euo pipefail

PROFTPD_DIR=${PROFTPD_DIR:-/opt/talvexon-test/proftpd}
PUREFTPD_DIR=${PUREFTPD_DIR:-/opt/talvexon-test/pure-ftpd}
INETUTILS_DIR=${INETUTILS_DIR:-/opt/talvexon-test/inetutils-ftpd}

if [ "$(id -u)" != 0 ]; then
    echo "install-test-servers.sh: must run as root" >&2
    exit 1
fi

export DEBIAN_FRONTEND=noninteractive

packages=(vsftpd python3-pyftpdlib openssl openssh-server dante-server tinyproxy
          libhiredis0.14 libmemcached11 libmemcachedutil2 libpcre2-posix3
          libcap2 libcrypt1 libpam0g libsodium23 libssl3)
missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done

updated=no
if [ ${#missing[@]} -gt 0 ] || [ ! -x "$PROFTPD_DIR/usr/sbin/proftpd" ] \
        || [ ! -x "$PUREFTPD_DIR/usr/sbin/pure-ftpd" ] || [ ! -x "$INETUTILS_DIR/usr/sbin/ftpd" ]; then
    apt-get update -qq
    updated=yes
fi
if [ ${#missing[@]} -gt 0 ]; then
    # policy-rc.d keeps an installed server from being started as a service on
    # hosts that have an init system; it is removed again right after.
    policy=/usr/sbin/policy-rc.d
    own_policy=no
    if [ ! -e "$policy" ]; then
        printf '#!/bin/sh\nexit 101\n' > "$policy"
        chmod 755 "$policy"
        own_policy=yes
    fi
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
    if [ "$own_policy" = yes ]; then
        rm -f "$policy"
    fi
fi

# unpack PACKAGE DIR: the package's files, without installing it, into DIR.
unpack() {
    local work deb
    work=$(mktemp -d)
    chmod 755 "$work"
    if getent passwd _apt > /dev/null; then chown _apt "$work"; fi
    # apt-get download writes as the _apt user where it can; let it.
    (cd "$work" && apt-get download -qq "$1")
    deb=$(ls "$work"/"$1"_*.deb)
    rm -rf "$2.new"
    mkdir -p "$2.new"
    dpkg-deb -x "$deb" "$2.new"
    rm -rf "$2" "$work"
    mv "$2.new" "$2"
}

if [ ! -x "$PROFTPD_DIR/usr/sbin/proftpd" ]; then
    unpack proftpd-core "$PROFTPD_DIR"
fi
if [ ! -x "$PUREFTPD_DIR/usr/sbin/pure-ftpd" ]; then
    unpack pure-ftpd "$PUREFTPD_DIR"
fi
if [ ! -x "$INETUTILS_DIR/usr/sbin/ftpd" ]; then
    unpack inetutils-ftpd "$INETUTILS_DIR"
fi

# The unpacked binaries must find every library they link against.
for bin in "$PROFTPD_DIR/usr/sbin/proftpd" "$PUREFTPD_DIR/usr/sbin/pure-ftpd" \
           "$PUREFTPD_DIR/usr/bin/pure-pw" "$INETUTILS_DIR/usr/sbin/ftpd"; do
    if ldd "$bin" | grep -q 'not found'; then
        echo "install-test-servers.sh: $bin is missing libraries:" >&2
        ldd "$bin" | grep 'not found' >&2
        exit 1
    fi
done

# vsftpd runs anonymous sessions as the ftp user, which its package creates.
getent passwd ftp > /dev/null || { echo "install-test-servers.sh: no ftp user" >&2; exit 1; }
mkdir -p /var/run/vsftpd/empty
# sshd's privilege separation folder (the tests make it too, as it is on a tmpfs).
mkdir -p /run/sshd

echo "install-test-servers.sh: vsftpd, pyftpdlib, sshd, proftpd ($PROFTPD_DIR), pure-ftpd ($PUREFTPD_DIR) and inetutils-ftpd ($INETUTILS_DIR) ready (apt update: $updated)"
