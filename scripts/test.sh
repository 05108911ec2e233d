#!/usr/bin/env bash
# Installs what the build and the tests need, builds the Linux program and
# both Windows programs, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-packages.sh \
    cmake ninja-build g++ libgtest-dev rsyslog util-linux \
    g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine64 \
    dpkg-dev file unzip groff-base man-db

for preset in windows-x86 windows-x64 linux; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset"
done
ctest --preset linux
