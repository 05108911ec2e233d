#!/usr/bin/env bash
# Checks the manual page for warnings, builds the .deb and the Windows .zip,
# checks the .deb with lintian, and installs and removes it on this machine.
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

# The Windows zip: the program, its message DLL, and the README and licence
# with CR LF line ends.
(cd "$work" && cpack --config "$windows_build/CPackConfig.cmake" -B "$work/zip" >/dev/null)
zip=$(ls "$work"/zip/*.zip)
listing=$(unzip -Z1 "$zip")
expected_listing=$(printf 'pellucart-1.0.0.0-windows-x86/%s\n' pellucart.exe pellucart-messages.dll README.txt LICENSE.txt)
[ "$(sort <<<"$listing")" = "$(sort <<<"$expected_listing")" ] || fail "unexpected zip content: $listing"
readme=$(unzip -p "$zip" pellucart-1.0.0.0-windows-x86/README.txt | od -An -c | tr -d ' \n')
case "$readme" in *'\r\n'*) ;; *) fail "README.txt has no CR LF line ends" ;; esac
unzip -p "$zip" pellucart-1.0.0.0-windows-x86/LICENSE.txt | cmp - <(sed 's/$/\r/' "$source_dir/LICENSE") ||
    fail "LICENSE.txt is not the licence with CR LF line ends"
for file in pellucart.exe pellucart-messages.dll; do
    unzip -p "$zip" "pellucart-1.0.0.0-windows-x86/$file" | cmp - "$windows_build/$file" ||
        fail "the zip's $file is not the built one"
done

# The .deb: installs, runs, and removes without leaving anything behind.
(cd "$work" && cpack --config "$linux_build/CPackConfig.cmake" -B "$work/deb" >/dev/null)
deb=$(ls "$work"/deb/*.deb)
# Debian's own checker: no error and no warning.
findings=$(lintian --fail-on error,warning "$deb" 2>&1) || fail "lintian fails the package: $findings"
if grep -E '^[EW]: ' <<<"$findings"; then fail "lintian reports the lines above"; fi
# The TLS library is opened at run time: the package must say it needs it.
depends=$(dpkg-deb -f "$deb" Depends)
grep -q 'libgnutls30' <<<"$depends" || fail "the .deb does not depend on libgnutls30: $depends"
dpkg -i "$deb" >/dev/null
[ "$(dpkg-query -W -f='${Version}' pellucart)" = 1.0.0.0 ] || fail "installed version is not 1.0.0.0"
[ -x /usr/bin/pellucart ] || fail "/usr/bin/pellucart is not installed"
[ "$(man -w pellucart)" = /usr/share/man/man1/pellucart.1.gz ] || fail "man -w does not find the manual page"
grep -q '^License: Expat$' /usr/share/doc/pellucart/copyright || fail "the copyright file names no Expat licence"
zcat /usr/share/doc/pellucart/changelog.gz | dpkg-parsechangelog -l - -S Version | grep -qx 1.0.0.0 ||
    fail "the changelog has no entry for 1.0.0.0"
status=0
usage=$(cd / && pellucart) || status=$?
[ "$status" = 0 ] || fail "the installed pellucart exits $status without arguments"
[ "$(printf '%s\n' "$usage" | head -n 1)" = 'Usage: pellucart "message" [uncpath] [type] [categoryid] [eventid] [logname]' ] ||
    fail "unexpected usage screen: $usage"
dpkg -r pellucart >/dev/null
for file in /usr/bin/pellucart /usr/share/man/man1/pellucart.1.gz /usr/share/doc/pellucart; do
    [ ! -e "$file" ] || fail "$file is left after removal"
done
dpkg-query -W -f='${Status}' pellucart 2>/dev/null | grep -q 'ok installed' && fail "still installed after removal"
echo "packages built, installed and removed"
