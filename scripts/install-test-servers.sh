#!/bin/bash
# Install the FTP servers that the REXX-level tests and the demo run on loopback.
#
#   vsftpd, pyftpdlib     installed with apt-get (when missing)
#   proftpd               conflicts with vsftpd as a package, so its .deb is
#                         fetched with apt-get download and unpacked into
#                         $PROFTPD_DIR (default /opt/talvexon-test/proftpd);
#                         the libraries it needs are installed with apt-get.
#
# Run as root on Debian 12. Nothing is started here and no service is enabled:
# the tests start each server themselves on a high loopback port.
set -euo pipefail

PROFTPD_DIR=${PROFTPD_DIR:-/opt/talvexon-test/proftpd}

if [ "$(id -u)" != 0 ]; then
    echo "install-test-servers.sh: must run as root" >&2
    exit 1
fi

export DEBIAN_FRONTEND=noninteractive

packages=(vsftpd python3-pyftpdlib openssl
          libhiredis0.14 libmemcached11 libmemcachedutil2 libpcre2-posix3)
missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done

updated=no
if [ ${#missing[@]} -gt 0 ] || [ ! -x "$PROFTPD_DIR/usr/sbin/proftpd" ]; then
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

if [ ! -x "$PROFTPD_DIR/usr/sbin/proftpd" ]; then
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    chmod 755 "$work"
    if getent passwd _apt > /dev/null; then chown _apt "$work"; fi
    # apt-get download writes as the _apt user where it can; let it.
    (cd "$work" && apt-get download -qq proftpd-core)
    deb=$(ls "$work"/proftpd-core_*.deb)
    mkdir -p "$PROFTPD_DIR.new"
    dpkg-deb -x "$deb" "$PROFTPD_DIR.new"
    rm -rf "$PROFTPD_DIR"
    mv "$PROFTPD_DIR.new" "$PROFTPD_DIR"
fi

# The unpacked binary must find every library it links against.
if ldd "$PROFTPD_DIR/usr/sbin/proftpd" | grep -q 'not found'; then
    echo "install-test-servers.sh: proftpd is missing libraries:" >&2
    ldd "$PROFTPD_DIR/usr/sbin/proftpd" | grep 'not found' >&2
    exit 1
fi

# vsftpd runs anonymous sessions as the ftp user, which its package creates.
getent passwd ftp > /dev/null || { echo "install-test-servers.sh: no ftp user" >&2; exit 1; }
mkdir -p /var/run/vsftpd/empty

echo "install-test-servers.sh: vsftpd, pyftpdlib and proftpd ($PROFTPD_DIR) ready (apt update: $updated)"
