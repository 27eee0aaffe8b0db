#!/bin/bash
# The fresh-machine check: does a bare Debian 12 get from this repository to a running demo with
# nothing but the README's command, does the source package build there as Debian builds it, and
# does the package install, serve a script, and go again without a trace?
#
#   scripts/fresh-machine-check.sh
#
# As root, with Debian's archive reachable. Makes a minimal Debian 12 with debootstrap
# (--variant=minbase) under a temporary folder and two copies of it, then:
#
#   1. runs `bash scripts/demo.sh` in the first one, on a copy of this repository's tracked files:
#      the demo must install what it needs, build, and finish its FTP session;
#   2. in the second, installs the source package's Build-Depends (apt-get build-dep) and builds
#      it with `dpkg-buildpackage -us -uc` (the build-time tests run); lintian --pedantic
#      --display-info runs here on the resulting .changes and shows all it says: no error and no
#      warning allowed; then the package's autopkgtest runs in that tree (the null runner);
#   3. installs the package with apt in the untouched copy, runs a REXX script from an unrelated
#      folder with no environment variable but PATH, and purges the package with the packages it
#      brought: no file of the tree may differ from before the install.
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

bash "$TOP/scripts/install-missing.sh" debootstrap lintian

if [ -n "$WORK" ]; then
    mkdir "$WORK"
else
    WORK=$(mktemp -d /var/tmp/talvexon-fresh.XXXXXX)
fi
chmod 755 "$WORK"
DEMO_ROOT=$WORK/demo-root
BUILD_ROOT=$WORK/build-root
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
cp -a "$DEMO_ROOT" "$BUILD_ROOT"
cp -a "$DEMO_ROOT" "$PKG_ROOT"
echo "== minimal Debian 12 ready after $((SECONDS - started)) s"

copy_repository() {   # DIR: this repository's tracked files (all but build folders outside git)
    mkdir -p "$1"
    if git -C "$TOP" rev-parse --is-inside-work-tree > /dev/null 2>&1; then
        (cd "$TOP" && git ls-files -z | tar --null -T - -cf -) | tar -xf - -C "$1"
    else
        tar -C "$TOP" --exclude='./build*' -cf - . | tar -xf - -C "$1"
    fi
}

# apt's and the compiler's chatter stays in the logs; what a step itself says is shown.
without_chatter() {
    grep -v -e '^Selecting previously' -e '^Preparing to unpack' -e '^Unpacking ' -e '^Setting up ' \
        -e '^Processing triggers' -e '^(Reading database' -e '^\[ *[0-9]*%\]' -e '^debconf:' \
        -e '^update-alternatives:' -e '^invoke-rc.d:' -e '^Created symlink' -e '^Adding ' -e '^Creating ' \
        -e '^Done\.$' -e '^Warning: The home dir' -e '^Current default time zone' -e '^Local time is' \
        -e '^Universal Time is' -e '^Run .dpkg-reconfigure' "$@" || true
}

# -- 1. the demo on a bare machine ----------------------------------------------------------
copy_repository "$DEMO_ROOT/root/talvexon"
mount_into "$DEMO_ROOT"
echo "== bash scripts/demo.sh in the minimal Debian 12"
demo_status=0
run_child chroot "$DEMO_ROOT" "${PLAIN_ENV[@]}" bash -c 'cd /root/talvexon && bash scripts/demo.sh' > "$WORK/demo.log" 2>&1 ||
    demo_status=$?
without_chatter "$WORK/demo.log"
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

# -- 2. the source package, built as Debian builds it, and its checks ------------------------
SOURCE_DIR=/root/src/talvexon
copy_repository "$BUILD_ROOT$SOURCE_DIR"
mount_into "$BUILD_ROOT"
echo "== apt-get build-dep ./ in a second minimal Debian 12"
in_root "$BUILD_ROOT" apt-get update -qq > "$WORK/build-deps.log" 2>&1
run_child chroot "$BUILD_ROOT" "${PLAIN_ENV[@]}" bash -c \
    "cd $SOURCE_DIR && apt-get build-dep -y -qq --no-install-recommends ./" >> "$WORK/build-deps.log" 2>&1 || {
    tail -20 "$WORK/build-deps.log" >&2
    exit 1
}
echo "   $(grep -c '^Setting up ' "$WORK/build-deps.log") packages installed"

echo "== dpkg-buildpackage -us -uc (after $((SECONDS - started)) s)"
build_status=0
run_child chroot "$BUILD_ROOT" "${PLAIN_ENV[@]}" DEB_BUILD_OPTIONS="parallel=$(nproc)" \
    bash -c "cd $SOURCE_DIR && dpkg-buildpackage -us -uc" > "$WORK/dpkg-buildpackage.log" 2>&1 || build_status=$?
# The build's steps and the build-time tests' summary; the compiler's lines stay in the log.
grep -E -e '^ +dh_[a-z_]+' -e '^ +debian/rules ' -e '^dpkg-' -e '^ dpkg-' -e 'tests passed' \
    -e 'tests FAILED' -e 'Total Test time' "$WORK/dpkg-buildpackage.log" | sed 's/^ */   /' || true
if [ $build_status -ne 0 ]; then
    tail -60 "$WORK/dpkg-buildpackage.log" >&2
    echo "fresh-machine-check: dpkg-buildpackage failed with status $build_status" >&2
    exit 1
fi
OUT=$WORK/source-package
mkdir "$OUT"
cp "$BUILD_ROOT"/root/src/talvexon_* "$BUILD_ROOT"/root/src/talvexon-dbgsym_* "$OUT"/
changes=$(ls "$OUT"/talvexon_*.changes)
deb=$(ls "$OUT"/talvexon_*.deb)
echo "== built after $((SECONDS - started)) s:"
(cd "$OUT" && ls -l) | sed 1d | sed 's/^/   /'
dpkg-deb --field "$deb" Package Version Depends Installed-Size | sed 's/^/   /'
# The interpreter and the SSH library come with the package: dpkg -i alone then says what is missing.
for needed in regina-rexx libssh2-1; do
    dpkg-deb --field "$deb" Depends | tr ',' '\n' | grep -qE "^ *$needed( |\$)" || {
        echo "fresh-machine-check: the package does not depend on $needed" >&2
        exit 1
    }
done

echo "== lintian --pedantic --display-info --show-overrides $(basename "$changes")"
lintian_status=0
lintian --pedantic --display-info --show-overrides --fail-on error,warning "$changes" \
    > "$WORK/lintian.log" 2>&1 || lintian_status=$?
grep -v 'running with root privileges' "$WORK/lintian.log" | sed 's/^/   /' || true
echo "   (lintian: $(grep -c '^[EWIPXO]: ' "$WORK/lintian.log" || true) lines of tags, status $lintian_status)"
if [ $lintian_status -ne 0 ]; then
    echo "fresh-machine-check: lintian reports an error or a warning" >&2
    exit 1
fi

echo "== autopkgtest (null runner) in the build tree"
run_child chroot "$BUILD_ROOT" "${PLAIN_ENV[@]}" apt-get install -y -qq --no-install-recommends autopkgtest \
    > "$WORK/autopkgtest.log" 2>&1 || {
    tail -20 "$WORK/autopkgtest.log" >&2
    exit 1
}
autopkgtest_status=0
run_child chroot "$BUILD_ROOT" "${PLAIN_ENV[@]}" autopkgtest "/root/src/$(basename "$deb")" "$SOURCE_DIR/" -- null \
    >> "$WORK/autopkgtest.log" 2>&1 || autopkgtest_status=$?
without_chatter "$WORK/autopkgtest.log" | grep -v -e '^Reading ' -e '^Building ' -e '^Get:' -e '^Ign:' \
    -e '^Fetched ' -e '^The following' -e '^  ' -e '^[0-9]* upgraded' -e '^Need to get' -e '^After this' \
    -e 'pkgProblemResolver' -e '^ *Done$' | sed 's/^/   /'
unmount_all
if [ $autopkgtest_status -ne 0 ]; then
    echo "fresh-machine-check: the autopkgtest failed with status $autopkgtest_status" >&2
    exit 1
fi

# -- 3. install, use, purge in the untouched copy ----------------------------------------------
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
# Every file and folder of the tree but the interfaces, the temporary files and apt's and dpkg's
# own records, which an install and a purge rightly change.
tree_files() {
    (cd "$PKG_ROOT" && find . -xdev \( -path ./proc -o -path ./dev -o -path ./tmp -o -path ./run \
        -o -path ./var/log -o -path ./var/cache -o -path ./var/lib/apt -o -path ./var/lib/dpkg \) -prune \
        -o -printf '%y %p\n' | sort)
}
in_root "$PKG_ROOT" apt-get update -qq > "$WORK/package-install.log" 2>&1
tree_files > "$WORK/tree-before.txt"
echo "== apt-get install ./$(basename "$deb") in a third minimal Debian 12"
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
echo "== apt-get purge --autoremove talvexon"
run_child chroot "$PKG_ROOT" "${PLAIN_ENV[@]}" apt-get purge -y -qq --autoremove talvexon \
    > "$WORK/package-remove.log" 2>&1 || {
    tail -20 "$WORK/package-remove.log" >&2
    exit 1
}
tree_files > "$WORK/tree-after.txt"
unmount_all
if in_root "$PKG_ROOT" dpkg-query -W -f='${Status}\n' talvexon 2>/dev/null | grep -qv 'not-installed'; then
    echo "fresh-machine-check: dpkg still knows talvexon after the purge" >&2
    exit 1
fi
if ! diff "$WORK/tree-before.txt" "$WORK/tree-after.txt" > "$WORK/tree.diff"; then
    sed 's/^/   /' "$WORK/tree.diff" >&2
    echo "fresh-machine-check: the tree differs after install and purge" >&2
    exit 1
fi
echo "   the tree holds the same files as before the install"
echo "== fresh-machine check passed in $((SECONDS - started)) s"
