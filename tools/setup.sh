#!/bin/sh
# Installs the packages the build needs (Debian, i386 through multiarch).
# Idempotent: when everything is present it only runs dpkg-query and exits.
set -e

PACKAGES="cmake ninja-build python3 g++ g++-multilib libmbedtls-dev:i386 zlib1g-dev:i386 \
libgtest-dev gcc-arm-none-eabi libstdc++-arm-none-eabi-newlib binutils-arm-none-eabi \
mtools dosfstools libclang-rt-14-dev"

missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done
[ -z "$missing" ] && exit 0

echo "setup: installing:$missing" >&2
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then SUDO="sudo"; else
        echo "setup: these packages are missing and I am not root:$missing" >&2; exit 1
    fi
fi
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $SUDO dpkg --add-architecture i386
fi
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq $missing
