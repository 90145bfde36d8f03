#!/bin/sh
# Builds the compiler's fuzz target in its own sanitizer build dir and fuzzes it for a
# bounded time: tests/fuzz/run_fuzz.sh [seconds] (default 60). Exits non-zero when the
# fuzzer finds an input the compiler mishandles; the input is left in the build dir
# (crash-*, timeout-*, oom-*). Skips, with a note, when libFuzzer's runtime is missing.
set -e
cd "$(dirname "$0")/../.."
SECONDS_TO_RUN="${1:-60}"
BUILD="${TESSALY_FUZZ_BUILD_DIR:-build-fuzz}"
if ! ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-i386.a >/dev/null 2>&1; then
    echo "run_fuzz: libclang_rt.fuzzer-i386.a not found (package libclang-rt-14-dev): skipped" >&2
    exit 0
fi
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSALY_SANITIZE=ON -DTESSALY_FUZZ=ON >/dev/null
cmake --build "$BUILD" --target compile_fuzz
mkdir -p "$BUILD/fuzz-corpus"
# The first directory collects new inputs; the seed corpus is only read.
"$BUILD/compile_fuzz" -max_total_time="$SECONDS_TO_RUN" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
    -dict=tests/fuzz/python.dict -artifact_prefix="$BUILD/" -print_final_stats=1 \
    "$BUILD/fuzz-corpus" tests/fuzz/corpus
