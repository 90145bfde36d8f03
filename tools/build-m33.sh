#!/bin/sh
# Cross-compiles the platform-independent firmware for Cortex-M33 and prints its size report.
set -e
cd "$(dirname "$0")/.."
tools/setup.sh
cmake -S . -B build-m33 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/cortex-m33.cmake -DCMAKE_BUILD_TYPE=MinSizeRel >/dev/null
cmake --build build-m33 --target size-report
