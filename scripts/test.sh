#!/bin/bash
# Installs what is missing (Debian, as root), builds the library and runs every test.
#
#   scripts/test.sh                  the whole suite three times: plain, address, thread
#   scripts/test.sh plain            the whole suite on a normal build (build/)
#   scripts/test.sh address          the whole suite with AddressSanitizer and UBSan (build-address/)
#   scripts/test.sh thread           the whole suite with ThreadSanitizer (build-thread/)
set -euo pipefail

TOP=$(cd "$(dirname "$0")/.." && pwd)
VARIANTS=("$@")
[ ${#VARIANTS[@]} -gt 0 ] || VARIANTS=(plain address thread)
export DEBIAN_FRONTEND=noninteractive

bash "$TOP/scripts/install-missing.sh" cmake make g++ binutils regina-rexx libregina3-dev libssl-dev libssh2-1-dev pkg-config go-md2man libgtest-dev \
    python3 python3-pytest tmux python3-aiosmtpd gdb
bash "$TOP/scripts/install-test-servers.sh"

failed=()
for variant in "${VARIANTS[@]}"; do
    case $variant in
        plain) sanitize= BUILD=$TOP/build ;;
        address|thread) sanitize=$variant BUILD=$TOP/build-$variant ;;
        *) echo "test.sh: unknown variant $variant (plain, address or thread)" >&2; exit 2 ;;
    esac
    echo "== $variant build in $BUILD"
    cmake -S "$TOP" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON -DTALVEXON_SANITIZE="$sanitize"
    cmake --build "$BUILD" -j"$(nproc)"
    (cd "$BUILD" && ctest --output-on-failure --timeout 900) || failed+=("$variant")
done
if [ ${#failed[@]} -gt 0 ]; then
    echo "== failed: ${failed[*]}"
    exit 1
fi
echo "== all passed: ${VARIANTS[*]}"
