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
    systemd util-linux valgrind busybox \
    g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine64 wine32:i386 \
    dpkg-dev file zip unzip faketime groff-base man-db lintian wixl msitools rpm rpmlint \
    clang-14 libclang-rt-14-dev

# Where the kernel runs no 32-bit x86 code, Wine's 32-bit side runs under
# qemu-user, from bookworm-backports: Debian 12's own qemu 7.2 cannot run
# Wine (tests/wine32.sh says how it is used).
qemu=$(dpkg-query -W -f='${Version}' qemu-user 2>/dev/null || true)
if ! /lib/ld-linux.so.2 --version >/dev/null 2>&1 && ! dpkg --compare-versions "${qemu:-0}" ge 1:10; then
    bash scripts/install-packages.sh --backports qemu-user
fi
# The signing tests sign with osslsigncode 2.9, which Debian 12 has in
# bookworm-backports only.
signer=$(dpkg-query -W -f='${Version}' osslsigncode 2>/dev/null || true)
if ! dpkg --compare-versions "${signer:-0}" ge 2.9; then
    bash scripts/install-packages.sh --backports osslsigncode
fi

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
