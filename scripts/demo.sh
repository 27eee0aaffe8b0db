#!/bin/bash
# Build the library and run the FTP demonstration script.
#
#   scripts/demo.sh                          start a local FTP server and use it
#   scripts/demo.sh HOST PORT USER PASSWORD [WORKDIR]
#                                            use that server instead
#
# Meant for a fresh Debian 12 machine, as root: whatever is missing of the
# build tools, the REXX interpreter and the FTP server is installed first. The
# library is built without the tests (they need tools of their own).
# The local server is vsftpd where it is installed already, else pyftpdlib
# (installed when missing: it runs no system service). It listens on a free
# high port of 127.0.0.1 with a temporary root holding a sample file, and is
# stopped when the demo ends.
set -euo pipefail

TOP=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$TOP/build}
PYTHON=/usr/bin/python3

if [ $# -ne 0 ] && [ $# -ne 4 ] && [ $# -ne 5 ]; then
    echo "usage: $0 [HOST PORT USER PASSWORD [WORKDIR]]" >&2
    exit 2
fi

# -- what is needed ------------------------------------------------------------
needed=(cmake make g++ regina-rexx libregina3-dev libssl-dev libssh2-1-dev pkg-config go-md2man)
if [ $# -eq 0 ]; then
    needed+=(python3 python3-pyftpdlib)
fi
bash "$TOP/scripts/install-missing.sh" "${needed[@]}"

# -- build ------------------------------------------------------------------------
echo "== Building the library into $BUILD"
cmake -S "$TOP" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build "$BUILD" -j2
test -f "$BUILD/libtalvexon.so" || { echo "demo: $BUILD/libtalvexon.so was not built" >&2; exit 1; }

WORK=$(mktemp -d /tmp/talvexon-demo.XXXXXX)
SERVER_PID=
cleanup() {
    if [ -n "$SERVER_PID" ] && kill -0 "$SERVER_PID" 2>/dev/null; then
        kill -TERM "$SERVER_PID"
        for _ in $(seq 1 100); do
            kill -0 "$SERVER_PID" 2>/dev/null || break
            sleep 0.1
        done
    fi
    rm -rf "$WORK"
}
trap cleanup EXIT

# -- the server ---------------------------------------------------------------------
if [ $# -ge 4 ]; then
    HOST=$1 PORT=$2 USER=$3 PASSWORD=$4 WORKDIR=${5:-}
else
    INFO=$WORK/server.info
    servers=(pyftpdlib)
    if [ -x /usr/sbin/vsftpd ]; then servers=(vsftpd pyftpdlib); fi
    for server in "${servers[@]}"; do
        echo "== Starting $server on 127.0.0.1"
        "$PYTHON" "$TOP/tests/harness/ftp_servers.py" "$server" "$INFO" \
            > "$WORK/$server.log" 2>&1 &
        SERVER_PID=$!
        for _ in $(seq 1 200); do
            [ -s "$INFO" ] && break
            kill -0 "$SERVER_PID" 2>/dev/null || break
            sleep 0.05
        done
        [ -s "$INFO" ] && break
        echo "demo: $server did not start:" >&2
        cat "$WORK/$server.log" >&2
        SERVER_PID=
    done
    [ -s "$INFO" ] || { echo "demo: no FTP server could be started" >&2; exit 1; }
    read -r HOST PORT USER PASSWORD WORKDIR FILES < "$INFO"
    {
        echo "This sample file lives on the demo FTP server."
        for i in $(seq 1 400); do
            echo "Sample line $i: the quick brown fox jumps over the lazy dog."
        done
    } > "$FILES/sample.txt"
    chmod 644 "$FILES/sample.txt"
    echo "== $server listens on $HOST port $PORT (login $USER, directory $WORKDIR)"
fi

# -- the demonstration -------------------------------------------------------------
echo "== Running examples/ftp_demo.rexx in $WORK"
cd "$WORK"
status=0
REGINA_ADDON_DIR=$BUILD LD_LIBRARY_PATH=$BUILD \
    regina "$TOP/examples/ftp_demo.rexx" "$HOST" "$PORT" "$USER" "$PASSWORD" $WORKDIR \
    || status=$?
if [ -n "$SERVER_PID" ] && [ -f "$FILES/talvexon-demo-upload.txt" ]; then
    echo "== The server received talvexon-demo-upload.txt ($(wc -c < "$FILES/talvexon-demo-upload.txt") bytes)"
fi
exit $status
