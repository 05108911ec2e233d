#!/usr/bin/env bash
# Checks the manual page for warnings, builds the .deb and the Windows .zip,
# and installs and removes the .deb on this machine.
# Arguments: the source folder, the linux build folder, the windows-x86 build folder.
set -euo pipefail
source_dir=$1
linux_build=$2
windows_build=$3

# Exit 77 marks a skipped test; under CI every test must run.
skip() {
    if [ -n "${CI:-}" ] && [ "${CI}" != false ]; then
        echo "FAILED, cannot run under CI: $*"
        exit 1
    fi
    echo "*** SKIPPED, cannot run here: $* ***"
    exit 77
}
fail() {
    echo "FAILED: $*"
    exit 1
}

page=$source_dir/doc/pellucart.1
warnings=$(groff -ww -t -man -Tutf8 -z "$page" 2>&1)
[ -z "$warnings" ] || fail "groff warns about the manual page: $warnings"
warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "man warns about the manual page: $warnings"

[ "$(id -u)" = 0 ] || skip "installing a .deb needs root"
[ -f "$windows_build/CPackConfig.cmake" ] || skip "$windows_build is not configured (cmake --preset windows-x86)"
if dpkg-query -W -f='${Status}' pellucart 2>/dev/null | grep -q 'ok installed'; then
    skip "a pellucart package is installed already; it is left alone"
fi

work=$(mktemp -d)
trap 'dpkg -r pellucart >/dev/null 2>&1 || true; rm -rf "$work"' EXIT

# The Windows zip: the program and its README with CR LF line ends.
(cd "$work" && cpack --config "$windows_build/CPackConfig.cmake" -B "$work/zip" >/dev/null)
zip=$(ls "$work"/zip/*.zip)
listing=$(unzip -Z1 "$zip")
[ "$listing" = "$(printf '%s\n' pellucart-1.0.0.0-windows-x86/pellucart.exe pellucart-1.0.0.0-windows-x86/README.txt)" ] ||
    fail "unexpected zip content: $listing"
readme=$(unzip -p "$zip" pellucart-1.0.0.0-windows-x86/README.txt | od -An -c | tr -d ' \n')
case "$readme" in *'\r\n'*) ;; *) fail "README.txt has no CR LF line ends" ;; esac
unzip -p "$zip" pellucart-1.0.0.0-windows-x86/pellucart.exe | cmp - "$windows_build/pellucart.exe" ||
    fail "the zip's pellucart.exe is not the built one"

# The .deb: installs, runs, and removes without leaving anything behind.
(cd "$work" && cpack --config "$linux_build/CPackConfig.cmake" -B "$work/deb" >/dev/null)
deb=$(ls "$work"/deb/*.deb)
dpkg -i "$deb" >/dev/null
[ "$(dpkg-query -W -f='${Version}' pellucart)" = 1.0.0.0 ] || fail "installed version is not 1.0.0.0"
[ -x /usr/bin/pellucart ] || fail "/usr/bin/pellucart is not installed"
[ "$(man -w pellucart)" = /usr/share/man/man1/pellucart.1.gz ] || fail "man -w does not find the manual page"
status=0
usage=$(cd / && pellucart) || status=$?
[ "$status" = 0 ] || fail "the installed pellucart exits $status without arguments"
[ "$(printf '%s\n' "$usage" | head -n 1)" = 'Usage: pellucart "message" [uncpath] [type] [categoryid] [eventid] [logname]' ] ||
    fail "unexpected usage screen: $usage"
dpkg -r pellucart >/dev/null
for file in /usr/bin/pellucart /usr/share/man/man1/pellucart.1.gz; do
    [ ! -e "$file" ] || fail "$file is left after removal"
done
dpkg-query -W -f='${Status}' pellucart 2>/dev/null | grep -q 'ok installed' && fail "still installed after removal"
echo "packages built, installed and removed"
