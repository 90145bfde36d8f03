#!/bin/sh
# Builds the host board simulator and starts it; arguments go to build/tessaly.
set -e
cd "$(dirname "$0")/.."
tools/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target tessaly
exec build/tessaly "$@"
