#!/bin/bash
# Loopback throughput benchmark: builds the library if needed, then prints one table.
#
#   bench/run.sh                       256 MiB large file, 3 runs per case, 100 small files
#   bench/run.sh --size 1024           a 1 GiB large file
#   bench/run.sh --repeat 5 --small-count 50 --small-size 4 --only raw,ftp,small
#   bench/run.sh --tmp /var/tmp        where the large files are written (must be on disk)
#
# Environment: TALVEXON_LIB_DIR   use the libtalvexon.so in that directory, build nothing
#              BENCH_BUILD_DIR    build directory otherwise (default /tmp/talvexon-bench-build)
# Needs: regina, vsftpd, curl, socat, gcc, Debian's /usr/bin/python3; runs as root (vsftpd).
set -euo pipefail

TOP=$(cd "$(dirname "$0")/.." && pwd)
PYTHON=/usr/bin/python3

if [ -n "${TALVEXON_LIB_DIR:-}" ]; then
    LIB_DIR=$TALVEXON_LIB_DIR
    [ -f "$LIB_DIR/libtalvexon.so" ] || { echo "bench: no libtalvexon.so in $LIB_DIR" >&2; exit 2; }
    TOOLS=$(mktemp -d /tmp/talvexon-bench-tools.XXXXXX)
    trap 'rm -rf "$TOOLS"' EXIT
else
    LIB_DIR=${BENCH_BUILD_DIR:-/tmp/talvexon-bench-build}
    echo "bench: building the library in $LIB_DIR"
    cmake -S "$TOP" -B "$LIB_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$LIB_DIR" -j"$(nproc)" --target talvexon >/dev/null
    TOOLS=$LIB_DIR
fi

for tool in regina curl socat gcc /usr/sbin/vsftpd "$PYTHON"; do
    command -v "$tool" >/dev/null || { echo "bench: $tool is not installed" >&2; exit 2; }
done

NETFILE=$TOOLS/bench-netfile
if [ ! -x "$NETFILE" ] || [ "$TOP/bench/netfile.c" -nt "$NETFILE" ]; then
    gcc -O2 -Wall -Wextra -o "$NETFILE" "$TOP/bench/netfile.c"
fi

# Where the large files go; shown so a full disk is seen before it bites.
TMP_ARG=/tmp
prev=
for a in "$@"; do
    case $a in --tmp=*) TMP_ARG=${a#--tmp=} ;; esac
    [ "$prev" = --tmp ] && TMP_ARG=$a
    prev=$a
done
df -h "$TMP_ARG"

# Not exec: the EXIT trap removes the helper program built for a given library.
"$PYTHON" "$TOP/bench/bench.py" --lib-dir "$LIB_DIR" --netfile "$NETFILE" "$@"
