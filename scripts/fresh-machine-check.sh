#!/bin/bash
# The fresh-machine check: does a bare Debian 12 get from this repository to a running demo with
# nothing but the README's command, and does the Debian package install, serve a script, and go
# again without a trace?
#
#   scripts/fresh-machine-check.sh
#
# As root, with Debian's archive reachable. Makes a minimal Debian 12 with debootstrap
# (--variant=minbase) under a temporary folder and a copy of it, then:
#
#   1. runs `bash scripts/demo.sh` in the first one, on a copy of this repository's tracked files:
#      the demo must install what it needs, build, and finish its FTP session;
#   2. builds the Debian package here (cpack -G DEB from a build without tests) and runs lintian
#      on it: no error allowed, warnings are shown;
#   3. installs the package with apt in the untouched copy, runs a REXX script from an unrelated
#      folder with no environment variable but PATH, and removes the package: every file it
#      installed must be gone.
#
# Both trees share this machine's network (apt needs it); no service is started inside them
# (policy-rc.d), and the demo's own FTP server listens on a free high port of 127.0.0.1 only.
# /proc and /dev are mounted into each tree while it is used, and everything is unmounted and
# removed at the end, also after a failure. WORK=DIR keeps the trees in DIR instead of a new
# temporary folder (DIR must not exist yet).
set -euo pipefail

TOP=$(cd "$(dirname "$0")/.." && pwd)
MIRROR=${DEBIAN_MIRROR:-http://deb.debian.org/debian}
WORK=${WORK:-}
export DEBIAN_FRONTEND=noninteractive

if [ "$(id -u)" != 0 ]; then
    echo "fresh-machine-check.sh: must run as root (debootstrap, chroot, mount)" >&2
    exit 1
fi

bash "$TOP/scripts/install-missing.sh" debootstrap cmake make g++ regina-rexx libregina3-dev libssl-dev libssh2-1-dev pkg-config go-md2man \
    dpkg-dev file lintian

if [ -n "$WORK" ]; then
    mkdir "$WORK"
else
    WORK=$(mktemp -d /var/tmp/talvexon-fresh.XXXXXX)
fi
chmod 755 "$WORK"
DEMO_ROOT=$WORK/demo-root
PKG_ROOT=$WORK/package-root
mounted=()
child=

# Long steps run in a process group of their own, waited for with `wait` so that a signal ends
# the check at once; the cleanup then ends that group before it unmounts.
run_child() {
    setsid "$@" &
    child=$!
    local status=0
    wait "$child" || status=$?
    child=
    return $status
}

end_child() {
    [ -n "$child" ] || return 0
    kill -TERM -- "-$child" 2>/dev/null || true
    for _ in $(seq 1 50); do
        kill -0 -- "-$child" 2>/dev/null || break
        sleep 0.1
    done
    kill -KILL -- "-$child" 2>/dev/null || true
    wait "$child" 2>/dev/null || true
    child=
}

unmount_all() {
    local i
    for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
        umount -R "${mounted[$i]}" 2>/dev/null || umount -R -l "${mounted[$i]}" 2>/dev/null || true
    done
    mounted=()
}

cleanup() {
    local status=$?
    end_child
    unmount_all
    # Never remove a tree while anything is still mounted below it: a bound /dev would go too.
    if grep -q " $WORK/" /proc/self/mountinfo; then
        echo "fresh-machine-check: mounts remain under $WORK; it is left in place" >&2
    else
        rm -rf "$WORK"
    fi
    exit $status
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP   # through cleanup as well

mount_into() {   # ROOT: /proc and /dev (with /dev/pts, for the demo's terminal-less regina and apt)
    local root=$1
    mount -t proc proc "$root/proc"
    mounted+=("$root/proc")
    mount --rbind /dev "$root/dev"
    mount --make-rslave "$root/dev"
    mounted+=("$root/dev")
}

PLAIN_ENV=(/usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8)
in_root() {   # ROOT COMMAND...: run in ROOT with a plain environment
    local root=$1
    shift
    chroot "$root" "${PLAIN_ENV[@]}" "$@"
}

started=$SECONDS
echo "== debootstrap --variant=minbase bookworm into $DEMO_ROOT"
run_child debootstrap --variant=minbase bookworm "$DEMO_ROOT" "$MIRROR" > "$WORK/debootstrap.log" 2>&1 || {
    tail -20 "$WORK/debootstrap.log" >&2
    exit 1
}
cp /etc/resolv.conf "$DEMO_ROOT/etc/resolv.conf"
printf '#!/bin/sh\nexit 101\n' > "$DEMO_ROOT/usr/sbin/policy-rc.d"
chmod 755 "$DEMO_ROOT/usr/sbin/policy-rc.d"
cp -a "$DEMO_ROOT" "$PKG_ROOT"
echo "== minimal Debian 12 ready after $((SECONDS - started)) s"

# -- 1. the demo on a bare machine ----------------------------------------------------------
mkdir -p "$DEMO_ROOT/root/talvexon"
if git -C "$TOP" rev-parse --is-inside-work-tree > /dev/null 2>&1; then
    (cd "$TOP" && git ls-files -z | tar --null -T - -cf -) | tar -xf - -C "$DEMO_ROOT/root/talvexon"
else
    tar -C "$TOP" --exclude='./build*' -cf - . | tar -xf - -C "$DEMO_ROOT/root/talvexon"
fi
mount_into "$DEMO_ROOT"
echo "== bash scripts/demo.sh in the minimal Debian 12"
demo_status=0
run_child chroot "$DEMO_ROOT" "${PLAIN_ENV[@]}" bash -c 'cd /root/talvexon && bash scripts/demo.sh' > "$WORK/demo.log" 2>&1 ||
    demo_status=$?
# apt's and the compiler's chatter stays in the log; the demo's own lines are shown.
grep -v -e '^Selecting previously' -e '^Preparing to unpack' -e '^Unpacking ' -e '^Setting up ' \
    -e '^Processing triggers' -e '^(Reading database' -e '^\[ *[0-9]*%\]' -e '^debconf:' \
    -e '^update-alternatives:' -e '^invoke-rc.d:' -e '^Created symlink' -e '^Adding ' -e '^Creating ' \
    -e '^Done\.$' -e '^Warning: The home dir' -e '^Current default time zone' -e '^Local time is' \
    -e '^Universal Time is' -e '^Run .dpkg-reconfigure' "$WORK/demo.log" || true
unmount_all
if [ $demo_status -ne 0 ]; then
    echo "fresh-machine-check: the demo failed with status $demo_status" >&2
    exit 1
fi
for expected in 'RxIpFtpDir LIST gave 0' 'RxIpFtpGet gave 0' 'RxIpFtpSend gave 0' 'bytes received' 'Done.'; do
    grep -qF "$expected" "$WORK/demo.log" || {
        echo "fresh-machine-check: the demo did not show '$expected'" >&2
        exit 1
    }
done
echo "== demo passed after $((SECONDS - started)) s"

# -- 2. the Debian package --------------------------------------------------------------------
BUILD=$WORK/package-build
cmake -S "$TOP" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF > "$WORK/package-build.log"
cmake --build "$BUILD" -j"$(nproc)" >> "$WORK/package-build.log"
(cd "$BUILD" && cpack -G DEB) >> "$WORK/package-build.log"
deb=$(ls "$BUILD"/talvexon_*.deb)
echo "== $(basename "$deb"): $(stat -c %s "$deb") bytes"
dpkg-deb --field "$deb" Package Version Depends Recommends Installed-Size
# The interpreter and the SSH library come with the package: dpkg -i alone then says what is missing.
for needed in regina-rexx libssh2-1; do
    dpkg-deb --field "$deb" Depends | tr ',' '\n' | grep -qE "^ *$needed( |\$)" || {
        echo "fresh-machine-check: the package does not depend on $needed" >&2
        exit 1
    }
done
echo "== lintian $(basename "$deb")"
lintian_status=0
lintian --fail-on error "$deb" 2>&1 | grep -v 'running with root privileges' || true
lintian --fail-on error "$deb" > /dev/null 2>&1 || lintian_status=$?
if [ $lintian_status -ne 0 ]; then
    echo "fresh-machine-check: lintian reports errors" >&2
    exit 1
fi

# -- 3. install, use, remove in the untouched copy ---------------------------------------------
mount_into "$PKG_ROOT"
cp "$deb" "$PKG_ROOT/tmp/"
mkdir -p "$PKG_ROOT/srv/elsewhere"
cat > "$PKG_ROOT/srv/elsewhere/uses-talvexon.rexx" <<'EOF'
/* Loads the package under each spelling of its module name and moves a line through a socket pair. */
names = 'TALVEXON talvexon Talvexon'
do i = 1 to words(names)
   call RxFuncDrop 'RxIpInit'
   say word(names, i) 'RxFuncAdd:' RxFuncAdd('RxIpInit', word(names, i), 'RxIpInit') 'RxIpInit:' RxIpInit()
end
say RxIpVersion()
l = RxIpGetListenSocket()
parse value RxIpGetHostName(l) with . '-' port
c = RxIpConnect('127.0.0.1', port + 0)
a = RxIpAcceptListenSocket(l)
say 'put:' RxIpPutStr(c, 'hello through talvexon')
say 'got:' RxIpGetStr(a)
say 'closed:' RxIpClose(a) RxIpClose(c)
say RxIpErrorText(-55)
EOF
echo "== apt-get install ./$(basename "$deb") in a second minimal Debian 12"
in_root "$PKG_ROOT" apt-get update -qq > "$WORK/package-install.log" 2>&1
run_child chroot "$PKG_ROOT" "${PLAIN_ENV[@]}" apt-get install -y -qq "/tmp/$(basename "$deb")" >> "$WORK/package-install.log" 2>&1 || {
    tail -20 "$WORK/package-install.log" >&2
    exit 1
}
in_root "$PKG_ROOT" dpkg -L talvexon | sort > "$WORK/package-files.txt"
grep -E 'regina-rexx/[0-9.]+/libtalvexon\.so$' "$WORK/package-files.txt" > /dev/null || {
    echo "fresh-machine-check: the package has no library in Regina's add-on folder" >&2
    exit 1
}
echo "== the package's files:"
sed 's/^/   /' "$WORK/package-files.txt"
out=$(in_root "$PKG_ROOT" bash -c 'cd /srv/elsewhere && regina ./uses-talvexon.rexx' 2>&1)
echo "== a script in /srv/elsewhere, no environment but PATH:"
echo "$out" | sed 's/^/   /'
for expected in 'TALVEXON RxFuncAdd: 0 RxIpInit: 0' 'talvexon RxFuncAdd: 0 RxIpInit: 0' \
                'Talvexon RxFuncAdd: 0 RxIpInit: 0' 'Talvexon Version 1.0 Release 1.1' 'put: 0' \
                'got: hello through talvexon' 'closed: 0 0' 'Connection timeout.'; do
    echo "$out" | grep -qF "$expected" || {
        echo "fresh-machine-check: the installed package did not give '$expected'" >&2
        exit 1
    }
done
echo "== dpkg -r talvexon"
in_root "$PKG_ROOT" dpkg -r talvexon > "$WORK/package-remove.log" 2>&1
left=0
while read -r path; do
    # Folders the package shares with others (/usr, /usr/share/doc...) stay; its own files go.
    if [ -e "$PKG_ROOT$path" ] || [ -L "$PKG_ROOT$path" ]; then
        if [ ! -d "$PKG_ROOT$path" ] || [ "$path" = /usr/share/doc/talvexon ]; then
            echo "   left behind: $path" >&2
            left=1
        fi
    fi
done < "$WORK/package-files.txt"
unmount_all
if [ $left -ne 0 ]; then
    echo "fresh-machine-check: dpkg -r left files of the package" >&2
    exit 1
fi
echo "== fresh-machine check passed in $((SECONDS - started)) s"
