#!/bin/bash
# Loopback throughput benchmark: builds the library if needed, then prints one table.
#
#   bench/run.sh                       512 MiB large file, 7 rounds, 100 small files
#   bench/run.sh --size 1024           a 1 GiB large file
#   bench/run.sh --repeat 3 --small-count 50 --small-size 4 --only raw,ftp,passive,small,ftps,receipts
#   bench/run.sh --tmp /var/tmp        where the files go (default: a tmpfs, see below)
#   bench/run.sh --only servers        line servers (REXX beside asyncio) and RxIpWait's cost
#
# Without --tmp the files, the FTP server's root included, go to a tmpfs mounted for this run
# under /tmp (unmounted at the end), or to /dev/shm where mounting is not allowed, so that
# the disk does not decide the figures.
#
# Environment: TALVEXON_LIB_DIR   use the libtalvexon.so in that directory, build nothing
#              BENCH_COMMIT       build the library of that commit instead of the working tree
#                                 (its files taken with git archive), e.g. to measure before and
#                                 after a change while the tree holds other work
#              BENCH_REFERENCE_LIB_DIR  another build's directory (e.g. of main): the receipts
#                                 rows run its libtalvexon.so beside this one, for ratios
#              BENCH_BUILD_DIR    build directory (default /tmp/talvexon-bench-build, with
#                                 BENCH_COMMIT /tmp/talvexon-bench-build-COMMIT)
# Needs: regina, vsftpd, curl, gcc, openssl, unshare, Debian's /usr/bin/python3 (socat optional);
# runs as root (vsftpd, its private mount namespace for FTPS, the tmpfs). Missing Debian
# packages are installed through scripts/.
set -euo pipefail

TOP=$(cd "$(dirname "$0")/.." && pwd)
PYTHON=/usr/bin/python3

"$TOP/scripts/install-missing.sh" regina-rexx libregina3-dev curl socat gcc openssl
[ -x /usr/sbin/vsftpd ] || "$TOP/scripts/install-test-servers.sh"

TOOLS=$(mktemp -d /tmp/talvexon-bench-tools.XXXXXX)
MNT=
cleanup() {
    if [ -n "$MNT" ]; then
        umount "$MNT" 2>/dev/null || echo "bench: could not unmount $MNT" >&2
        rmdir "$MNT" 2>/dev/null || true
    fi
    rm -rf "$TOOLS"
}
trap cleanup EXIT

build() {
    echo "bench: building the library of $2 in $LIB_DIR"
    cmake -S "$1" -B "$LIB_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$LIB_DIR" -j"$(nproc)" --target talvexon >/dev/null
}
if [ -n "${TALVEXON_LIB_DIR:-}" ]; then
    LIB_DIR=$TALVEXON_LIB_DIR
    [ -f "$LIB_DIR/libtalvexon.so" ] || { echo "bench: no libtalvexon.so in $LIB_DIR" >&2; exit 2; }
    LIB_LABEL="taken from TALVEXON_LIB_DIR"
elif [ -n "${BENCH_COMMIT:-}" ]; then
    REV=$(git -C "$TOP" rev-parse --short "$BENCH_COMMIT^{commit}")
    SRC=/tmp/talvexon-bench-src-$REV
    if [ ! -f "$SRC/CMakeLists.txt" ]; then
        mkdir -p "$SRC"
        git -C "$TOP" archive "$REV" | tar -x -C "$SRC"
    fi
    LIB_DIR=${BENCH_BUILD_DIR:-/tmp/talvexon-bench-build-$REV}
    LIB_LABEL="built from commit $REV"
    build "$SRC" "commit $REV"
else
    LIB_DIR=${BENCH_BUILD_DIR:-/tmp/talvexon-bench-build}
    LIB_LABEL="built from the working tree at $(git -C "$TOP" rev-parse --short HEAD)"
    git -C "$TOP" diff --quiet HEAD -- . ':!bench' || LIB_LABEL="$LIB_LABEL with uncommitted changes"
    build "$TOP" "the working tree"
fi

for tool in regina curl gcc openssl unshare /usr/sbin/vsftpd "$PYTHON"; do
    command -v "$tool" >/dev/null || { echo "bench: $tool is not installed" >&2; exit 2; }
done

gcc -O2 -Wall -Wextra -o "$TOOLS/netfile" "$TOP/bench/netfile.c"
gcc -O2 -Wall -Wextra -o "$TOOLS/ftpclient" "$TOP/bench/ftpclient.c"

# Where the files go; shown so a full file system is seen before it bites.
TMP_ARG=
prev=
for a in "$@"; do
    case $a in --tmp=*) TMP_ARG=${a#--tmp=} ;; esac
    [ "$prev" = --tmp ] && TMP_ARG=$a
    prev=$a
done
EXTRA=()
if [ -z "$TMP_ARG" ]; then
    MNT=$(mktemp -d /tmp/talvexon-bench-tmpfs.XXXXXX)
    if mount -t tmpfs -o mode=755 talvexon-bench "$MNT" 2>/dev/null; then
        TMP_ARG=$MNT
    else
        rmdir "$MNT"
        MNT=
        TMP_ARG=/dev/shm
    fi
    EXTRA=(--tmp "$TMP_ARG")
fi
df -hT "$TMP_ARG"
[ -n "${BENCH_REFERENCE_LIB_DIR:-}" ] && EXTRA+=(--reference-lib-dir "$BENCH_REFERENCE_LIB_DIR")

# Not exec: the EXIT trap unmounts the tmpfs and removes the helper programs.
"$PYTHON" "$TOP/bench/bench.py" --lib-dir "$LIB_DIR" --netfile "$TOOLS/netfile" \
    --ftpclient "$TOOLS/ftpclient" --lib-label "$LIB_LABEL" "${EXTRA[@]}" "$@"
