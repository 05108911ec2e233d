#!/usr/bin/env bash
# Installs what the build and the tests need, builds the Linux program and
# both Windows programs, and runs every test: the plain build's suite, the
# same under AddressSanitizer and UndefinedBehaviorSanitizer, and the fuzz
# targets for a minute each.
set -euo pipefail
cd "$(dirname "$0")/.."

# Wine's 32-bit side runs the release, a 32-bit program.
dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
bash scripts/install-packages.sh \
    cmake ninja-build g++ libgtest-dev libgnutls28-dev ca-certificates rsyslog rsyslog-gnutls rsyslog-openssl rsyslog-relp openssl \
    systemd util-linux valgrind \
    g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine64 wine32:i386 \
    dpkg-dev file unzip groff-base man-db lintian wixl msitools rpm rpmlint \
    clang-14 libclang-rt-14-dev

for preset in windows-x86 windows-x64 linux sanitize fuzz; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset"
done
status=0
for preset in linux sanitize fuzz; do
    echo "== tests: $preset"
    ctest --preset "$preset" || status=1
done
exit "$status"
