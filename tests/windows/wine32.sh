#!/bin/sh
# Runs Wine's 32-bit side, which the release needs, on any machine: as it
# is where the kernel runs 32-bit x86 code, else under qemu-user.
#
#   wine32.sh LIBRARY start             make the 32-bit prefix (WINEPREFIX) if
#                                       it is missing; start its wineserver,
#                                       persistent, and its services
#   wine32.sh LIBRARY run PROGRAM...    run a 32-bit program (Wine's loader
#                                       with its arguments, for one)
#   wine32.sh LIBRARY stop              end the prefix's wineserver and all
#                                       its processes
#
# Under emulation each run gets a user and mount namespace of its own whose
# binfmt_misc table hands i386 ELF programs to qemu-i386 (Linux 6.7 and
# later give each user namespace its own table); every process the run
# starts inherits it. The machine's own binfmt_misc table is never touched.
# LIBRARY (built from tests/windows/trap_number.cpp) is preloaded into the
# emulated processes: it gives Wine's fault handler the trap numbers that
# qemu-user leaves out.
set -eu
library=$1
action=$2
shift 2
: "${WINEPREFIX:?WINEPREFIX names the 32-bit prefix}"
export WINEPREFIX WINEDLLOVERRIDES="${WINEDLLOVERRIDES-mscoree,mshtml=}"
wine=/usr/lib/wine/wine
qemu=/usr/bin/qemu-i386

fail() {
    echo "wine32.sh: $*" >&2
    exit 1
}

# Runs "$@" so that its 32-bit programs run.
run() {
    if /lib/ld-linux.so.2 --version >/dev/null 2>&1; then
        exec "$@"
    fi
    [ -x "$qemu" ] || fail "this kernel runs no 32-bit code and $qemu is missing (apt-get install -t bookworm-backports qemu-user)"
    [ -r "$library" ] || fail "$library is not built"
    # The magic and mask of an i386 ELF executable or shared object; F opens
    # qemu now, so that it is found from any mount namespace.
    exec unshare --map-user="$(id -u)" --map-group="$(id -g)" --keep-caps --mount --propagation private \
        sh -c '
            mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc &&
            printf "%s" ":i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:$0:F" \
                >/proc/sys/fs/binfmt_misc/register || exit 1
            preload=$1
            shift
            LD_PRELOAD=$preload exec "$@"' "$qemu" "$library" "$@"
}

case $action in
    run) run "$@" ;;
    start)
        mkdir -p "$(dirname "$WINEPREFIX")"
        if [ ! -f "$WINEPREFIX/system.reg" ]; then
            # Output goes to a file: the services that wineboot starts keep
            # what they inherit open for as long as they run.
            (WINEARCH=win32 WINEDEBUG=-all run "$wine" wineboot -i) </dev/null >"$WINEPREFIX.log" 2>&1 ||
                fail "wineboot -i failed: $(cat "$WINEPREFIX.log")"
            /usr/lib/wine/wineserver -w
        fi
        # A server that is already running makes the second one end at once.
        /usr/lib/wine/wineserver -p </dev/null >/dev/null 2>&1 || true
        (WINEDEBUG=-all run "$wine" wineboot) </dev/null >"$WINEPREFIX.log" 2>&1 ||
            fail "wineboot failed: $(cat "$WINEPREFIX.log")"
        ;;
    stop) /usr/lib/wine/wineserver -k </dev/null >/dev/null 2>&1 || true ;;
    *) fail "unknown action $action" ;;
esac
