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
    dpkg-dev file zip unzip faketime groff-base man-db lintian devscripts wixl msitools rpm rpmlint \
    clang-14 libclang-rt-14-dev

# Where the kernel runs no 32-bit x86 code, Wine's 32-bit side runs under
# qemu-user, from bookworm-backports: Debian 12's own qemu 7.2 cannot run
# Wine (tests/windows/wine32.sh says how it is used).
if ! /lib/ld-linux.so.2 --version >/dev/null 2>&1; then
    bash scripts/install-packages.sh --backports qemu-user=1:10
fi
# The signing tests sign with osslsigncode 2.9, which Debian 12 has in
# bookworm-backports only.
bash scripts/install-packages.sh --backports osslsigncode=2.9

for preset in windows-x86 windows-x64 linux sanitize fuzz; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset"
done
# The three suites side by side: the plain build's, the sanitized build's
# and the fuzz targets. Within a suite, tests that share no daemon, port
# range or Wine prefix run side by side too, and the tests' resource locks
# keep the rest apart; across suites the tests share nothing (each run's
# /dev/log, journal and name server are its own). Each suite's output is
# shown whole once it ends.
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
run_suite() {  # preset, tests at once
    local start=$SECONDS status=0
    ctest --preset "$1" --parallel "$2" >"$logs/$1.log" 2>&1 || status=$?
    echo "$status $((SECONDS - start))" >"$logs/$1.status"
}
echo "== running the suites side by side: linux, sanitize, fuzz"
run_suite linux 4 &
run_suite sanitize 2 &
run_suite fuzz 1 &
wait
status=0
for preset in linux sanitize fuzz; do
    read -r suite_status seconds <"$logs/$preset.status"
    echo "== tests: $preset ($seconds s)"
    cat "$logs/$preset.log"
    [ "$suite_status" = 0 ] || status=1
done
exit "$status"
