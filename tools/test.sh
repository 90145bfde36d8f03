#!/bin/sh
# Builds the host configuration and runs every test under CTest.
# TESSALY_BUILD_DIR and extra cmake arguments (TESSALY_CMAKE_ARGS) select other configurations.
set -e
cd "$(dirname "$0")/.."
tools/setup.sh
BUILD="${TESSALY_BUILD_DIR:-build}"
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $TESSALY_CMAKE_ARGS >/dev/null
cmake --build "$BUILD"
cd "$BUILD"
ctest --output-on-failure -j "$(nproc)" --timeout 600
