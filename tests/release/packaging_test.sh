#!/usr/bin/env bash
# Checks the manual page for warnings, builds the .deb, the RPM, the Windows
# .zip and the Windows Installer package; checks the .deb with lintian and
# the RPM with rpmlint; installs and removes the .deb on this machine, the
# RPM in a root of its own, and the MSI (with an upgrade) under Wine in a
# prefix of its own.
# Arguments: the source folder, the linux build folder, the windows-x86 build folder.
set -euo pipefail
source_dir=$1
linux_build=$2
windows_build=$3

source "$(dirname "${BASH_SOURCE[0]}")/../support/script-outcome.sh"

page=$source_dir/doc/pellucart.1
warnings=$(groff -ww -t -man -Tutf8 -z "$page" 2>&1)
[ -z "$warnings" ] || fail "groff warns about the manual page: $warnings"
warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "man warns about the manual page: $warnings"

[ "$(id -u)" = 0 ] || skip "installing a .deb needs root"
[ -f "$windows_build/build.ninja" ] || skip "$windows_build is not configured (cmake --preset windows-x86)"
if dpkg-query -W -f='${Status}' pellucart 2>/dev/null | grep -q 'ok installed'; then
    skip "a pellucart package is installed already; it is left alone"
fi

work=$(mktemp -d)
# Wine's server for the test's prefix ends with the test.
trap 'dpkg -r pellucart >/dev/null 2>&1 || true; [ -d "$work/wineprefix" ] && WINEPREFIX=$work/wineprefix /usr/lib/wine/wineserver -k 2>/dev/null; rm -rf "$work"' EXIT

# The Windows zip: the program, its message DLL, and the README and licence
# with CR LF line ends.
cmake --build "$windows_build" --target zip >/dev/null
zip=$windows_build/pellucart-1.0.0.0-windows-x86.zip
[ -f "$zip" ] || fail "the zip target made no $zip"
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
# Nor any tag of a missing defence, at every level lintian has.
findings=$(lintian -I --pedantic "$deb" 2>&1 || true)
if grep -E ': hardening-' <<<"$findings"; then fail "lintian finds the program unprotected (the lines above)"; fi
# The TLS library is opened at run time: the package must say it needs it.
depends=$(dpkg-deb -f "$deb" Depends)
grep -q 'libgnutls30' <<<"$depends" || fail "the .deb does not depend on libgnutls30: $depends"
dpkg -i "$deb" >/dev/null
[ "$(dpkg-query -W -f='${Version}' pellucart)" = 1.0.0.0 ] || fail "installed version is not 1.0.0.0"
[ -x /usr/bin/pellucart ] || fail "/usr/bin/pellucart is not installed"
hardened=$(bash "$source_dir/tests/release/hardening_test.sh" /usr/bin/pellucart) ||
    fail "the installed program: $hardened"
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

# The RPM: rpmlint finds nothing but what linting on Debian brings (Fedora's
# configuration filters the first four; rpmlint 2.4.0 misses the manual
# page that the package has), and it installs, runs and goes away in a root
# of its own.
(cd "$work" && cpack -G RPM --config "$linux_build/CPackConfig.cmake" -B "$work/rpm" >/dev/null)
rpm_file=$(ls "$work"/rpm/*.rpm)
[ "$(basename "$rpm_file")" = pellucart-1.0.0.0-1.x86_64.rpm ] || fail "unexpected RPM name: $rpm_file"
findings=$(rpmlint "$rpm_file" 2>&1 || true)
unexpected=$(grep -E '^pellucart[^ ]*: [EW]: ' <<<"$findings" |
    grep -v -E ': (E: no-signature|E: no-packager-tag|W: manpage-not-compressed bz2 |W: invalid-license MIT|W: no-manual-page-for-binary pellucart)' || true)
[ -z "$unexpected" ] || fail "rpmlint reports: $unexpected"
query() { rpm -qp "$@" "$rpm_file" 2>/dev/null; }
[ "$(query --qf '%{LICENSE}')" = MIT ] || fail "the RPM's licence is not MIT"
grep -q 'syslog collector over TCP, TLS or RELP' <<<"$(query --qf '%{DESCRIPTION}')" ||
    fail "the RPM has not the project's description"
grep -qx 'libgnutls.so.30(GNUTLS_3_7_0)(64bit)' <<<"$(query --requires)" || fail "the RPM does not require GnuTLS 3.7"
[ "$(query --qf '%{PREFIXES}')" = '(none)' ] || fail "the RPM is relocatable: $(query --qf '%{PREFIXES}')"
expected_files=$(printf '%s\n' /usr/bin/pellucart /usr/share/doc/pellucart /usr/share/doc/pellucart/changelog.gz \
    /usr/share/doc/pellucart/copyright /usr/share/man/man1/pellucart.1.gz)
[ "$(query -l)" = "$expected_files" ] || fail "the RPM owns other files or folders: $(query -l)"
[ "$(query -L)" = /usr/share/doc/pellucart/copyright ] || fail "the licence is not marked as such"
documentation=$(query -d)
grep -qx /usr/share/man/man1/pellucart.1.gz <<<"$documentation" || fail "the manual page is not documentation"
grep -qx /usr/share/doc/pellucart/changelog.gz <<<"$documentation" || fail "the changelog is not documentation"
changelog=$(query --changelog)
[ "$(grep -c '^\* ' <<<"$changelog")" = 1 ] && grep -q '^\* Tue Dec 15 2026 .* - 1.0.0.0-1$' <<<"$changelog" ||
    fail "the RPM's changelog is not the project's: $changelog"
root=$work/rpm-root
rpm --root "$root" --initdb
rpm --root "$root" --nodeps -i "$rpm_file"
status=0
usage=$("$root/usr/bin/pellucart") || status=$?
[ "$status" = 0 ] && [ "$(head -n 1 <<<"$usage")" = 'Usage: pellucart "message" [uncpath] [type] [categoryid] [eventid] [logname]' ] ||
    fail "the RPM's pellucart does not run: $status $usage"
rpm --root "$root" -e pellucart
left=$(find "$root/usr" ! -type d 2>/dev/null || true)
[ -z "$left" ] || fail "left after the RPM's removal: $left"

# The MSI: its tables, then an install, an upgrade to a later version and an
# uninstall under Wine, in a prefix of the test's own.
msi=$windows_build/pellucart-1.0.0.0-x86.msi
cmake --build "$windows_build" --target msi >/dev/null
[ -f "$msi" ] || fail "the msi target made no $msi"
table() { msiinfo export "$msi" "$1" | tr -d '\r' | tail -n +4; }  # IDT lines end in CR LF
[ "$(table File | cut -f 1-3 | sort)" = "$(printf 'LicenceText\tProgram\tLICENSE.txt\nMessageDll\tProgram\tpellucart-messages.dll\nProgramExe\tProgram\tpellucart.exe')" ] ||
    fail "unexpected File table: $(table File)"
event_key='SYSTEM\CurrentControlSet\Services\EventLog\Application\Vantorrel'
[ "$(table Registry | cut -f 2-5 | sort)" = "$(printf '2\t%s\tEventMessageFile\t#%%[#MessageDll]\n2\t%s\tTypesSupported\t#31' "$event_key" "$event_key")" ] ||
    fail "unexpected Registry table: $(table Registry)"
[ "$(table Environment)" = "$(printf 'PathEntry\t=-*PATH\t[~];[INSTALLDIR]\tProgram')" ] || fail "unexpected Environment table: $(table Environment)"
sequence=$(table InstallExecuteSequence)
grep -qx "$(printf 'WriteEnvironmentStrings\t\t5200')" <<<"$sequence" &&
    grep -qx "$(printf 'RemoveEnvironmentStrings\t\t3300')" <<<"$sequence" ||
    fail "the environment actions are not sequenced: $sequence"
properties=$(table Property)
grep -qx "$(printf 'ProductVersion\t1.0.0')" <<<"$properties" || fail "the package's version is not 1.0.0"
grep -qx "$(printf 'UpgradeCode\t{6B1E4C52-8F0D-4B8E-9C41-2D7A9E3F5C10}')" <<<"$properties" || fail "the UpgradeCode changed"
grep -qx "$(printf 'INSTALLDIR\tProgramFilesFolder\tPellucart')" <<<"$(table Directory)" || fail "not installed under Program Files"
grep -qx 'Template: Intel;1033' <<<"$(msiinfo suminfo "$msi")" || fail "not a 32-bit package"

wine=/usr/lib/wine/wine64
[ -x "$wine" ] || skip "wine64 is not installed (apt-get install wine64)"
export WINEPREFIX=$work/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
"$wine" wineboot -i >/dev/null 2>&1 || fail "wineboot failed"
installed=$WINEPREFIX/drive_c/Program\ Files\ \(x86\)/Pellucart
reg_value() {  # key, value name: the value's data, empty when there is none
    "$wine" reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | awk -v name="$2" '$1 == name {sub(/^ *[^ ]+ +[^ ]+ +/, ""); print}'
}
environment_key='HKLM\System\CurrentControlSet\Control\Session Manager\Environment'
path_before=$(reg_value "$environment_key" PATH)
"$wine" msiexec /i "$msi" /qn || fail "msiexec /i failed"
for file in pellucart.exe pellucart-messages.dll LICENSE.txt; do
    cmp -s "$installed/$file" "$windows_build/$file" || fail "$file is not installed as built"
done
[ "$(reg_value "HKLM\\$event_key" EventMessageFile)" = 'C:\Program Files (x86)\Pellucart\pellucart-messages.dll' ] ||
    fail "EventMessageFile: $("$wine" reg query "HKLM\\$event_key" 2>&1)"
grep -q REG_EXPAND_SZ <<<"$("$wine" reg query "HKLM\\$event_key" /v EventMessageFile 2>/dev/null)" ||
    fail "EventMessageFile is not REG_EXPAND_SZ"
[ "$(reg_value "HKLM\\$event_key" TypesSupported)" = 0x1f ] || fail "TypesSupported is not 31"
install_folder='C:\Program Files (x86)\Pellucart\'
[ "$(reg_value "$environment_key" PATH)" = "$path_before;$install_folder" ] ||
    fail "PATH is not extended: $(reg_value "$environment_key" PATH)"

# A later release replaces this one in place.
later=$work/pellucart-1.0.1.0-x86.msi
bash "$source_dir/packaging/make-msi.sh" "$windows_build" "$source_dir/packaging/pellucart.wxs.in" 1.0.1.0 1.0.1 "$later" >/dev/null
"$wine" msiexec /i "$later" /qn || fail "msiexec /i of the later release failed"
uninstall_key='HKLM\Software\Wow6432Node\Microsoft\Windows\CurrentVersion\Uninstall'
products=$("$wine" reg query "$uninstall_key" /s 2>/dev/null | tr -d '\r')
entries=$(grep -cE '^ +DisplayName +REG_SZ +Pellucart$' <<<"$products" || true)
[ "$entries" = 1 ] || fail "$entries Pellucart entries after the upgrade"
grep -qE '^ +DisplayVersion +REG_SZ +1\.0\.1$' <<<"$products" || fail "the upgrade did not install 1.0.1"
[ -f "$installed/pellucart.exe" ] || fail "the upgrade left no pellucart.exe"

"$wine" msiexec /x "$later" /qn || fail "msiexec /x failed"
[ ! -e "$installed" ] || fail "$installed is left after the uninstall"
"$wine" reg query "HKLM\\$event_key" >/dev/null 2>&1 && fail "the event source is left after the uninstall"
case "$(reg_value "$environment_key" PATH)" in
    *Pellucart*) fail "PATH still names the folder: $(reg_value "$environment_key" PATH)" ;;
esac
echo "packages built, installed and removed"
