#!/bin/bash
# Installs what is missing (Debian, as root), builds the fuzz targets of fuzz/ with clang's
# libFuzzer, AddressSanitizer and UBSan into build-fuzz/, and runs each for SECONDS (default 60)
# from its seed corpus in fuzz/corpus/<target>. Fails when a target finds a crash, a broken
# property or a hang; the input that did it is kept as build-fuzz/artifacts/<target>-*.
#
#   scripts/fuzz.sh [SECONDS]
set -euo pipefail

TOP=$(cd "$(dirname "$0")/.." && pwd)
SECONDS_EACH=${1:-60}
BUILD=$TOP/build-fuzz
export DEBIAN_FRONTEND=noninteractive

# libclang-rt-14-dev holds the libFuzzer and sanitizer runtimes of clang-14.
bash "$TOP/scripts/install-missing.sh" cmake make clang-14 libclang-rt-14-dev regina-rexx libregina3-dev libssl-dev libssh2-1-dev pkg-config

cmake -S "$TOP" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14 -DTALVEXON_FUZZ=ON \
    -DBUILD_TESTING=OFF -DTALVEXON_MAN=OFF
cmake --build "$BUILD" --target fuzzers -j"$(nproc)"

failed=()
mkdir -p "$BUILD/artifacts"
for source in "$TOP"/fuzz/*_fuzzer.cpp; do
    target=$(basename "$source" .cpp)
    # New inputs go into a corpus of the build's own; the seeds stay as they are.
    corpus=$BUILD/corpus/$target
    mkdir -p "$corpus"
    echo "== $target for $SECONDS_EACH s"
    if ! "$BUILD/fuzz/$target" -max_total_time="$SECONDS_EACH" -timeout=10 -print_final_stats=1 \
        -artifact_prefix="$BUILD/artifacts/$target-" "$corpus" "$TOP/fuzz/corpus/$target"; then
        failed+=("$target")
    fi
done
if [ ${#failed[@]} -gt 0 ]; then
    echo "== fuzzing found faults in: ${failed[*]} (inputs in $BUILD/artifacts)"
    exit 1
fi
echo "== no fault found in $SECONDS_EACH s of each target"
