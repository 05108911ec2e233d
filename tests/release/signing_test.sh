#!/usr/bin/env bash
# Signs a release with a test code-signing certificate (scripts/build-release.sh
# with a key, through scripts/sign-release.sh) and checks it: every signed
# .exe, .dll and .msi verifies against the test CA and fails against another
# CA or after a byte is changed; removing a program's signature gives the
# unsigned bytes back; the signed programs still run under Wine; the signed
# MSI installs and uninstalls under Wine; Wine's WinVerifyTrust tells signed,
# unsigned and changed files apart. Also what sign-release.sh does with bad
# input: it changes no file, and the key's password is never on a command
# line or the screen.
# Arguments: the source folder, the folder of the Windows builds (windows-x86,
# windows-x64), the trap number library and the 32-bit prefix of
# tests/windows/wine32.sh.
set -euo pipefail
source_dir=$1
windows_builds=$2
trap_library=$3
wine32_prefix=$4

source "$(dirname "${BASH_SOURCE[0]}")/../support/script-outcome.sh"

signer_version=$(dpkg-query -W -f='${Version}' osslsigncode 2>/dev/null || true)
dpkg --compare-versions "${signer_version:-0}" ge 2.9 ||
    skip "osslsigncode 2.9 is not installed (apt-get install -t bookworm-backports osslsigncode)"
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || skip "wine64 is not installed (apt-get install wine64)"
[ -x /usr/lib/wine/wine ] || skip "wine32 is not installed (apt-get install wine32:i386)"
for build in windows-x86 windows-x64; do
    [ -f "$windows_builds/$build/pellucart.exe" ] ||
        skip "$windows_builds/$build is not built (cmake --preset $build && cmake --build --preset $build)"
done
probes=$windows_builds/windows-x64
[ -f "$probes/verify_trust_probe.exe" ] || skip "$probes/verify_trust_probe.exe is not built"

work=$(mktemp -d)
export WINEPREFIX=$work/wineprefix WINEDLLOVERRIDES="mscoree,mshtml="
trap '[ -d "$WINEPREFIX" ] && /usr/lib/wine/wineserver -k 2>/dev/null; rm -rf "$work"' EXIT
certs=$work/certs
mkdir "$certs"
bash "$source_dir/tests/support/make-test-certificates.sh" "$certs"
key=(--pfx "$certs/code-signing.pfx" --password-file "$certs/code-signing.password")
password=$(head -n 1 "$certs/code-signing.password")
sign=$source_dir/scripts/sign-release.sh

# osslsigncode as sign-release.sh calls it, with its arguments written down.
mkdir "$work/bin"
printf '#!/bin/sh\nprintf "%%s\\n" "$@" >>%q\nexec /usr/bin/osslsigncode "$@"\n' "$work/osslsigncode-arguments" \
    >"$work/bin/osslsigncode"
chmod +x "$work/bin/osslsigncode"
export PATH=$work/bin:$PATH

# --- sign-release.sh on bad input: an error, and no file changed ---
cp "$windows_builds/windows-x86/pellucart.exe" "$work/a.exe"
cp "$windows_builds/windows-x86/pellucart-messages.dll" "$work/a.dll"
cp "$work/a.exe" "$work/unchanged.exe"
cp "$work/a.dll" "$work/unchanged.dll"
printf 'not the password\n' >"$work/wrong.password"
chmod 600 "$work/wrong.password"
printf 'text\n' >"$work/notes.txt"
# what is given, the exit status it must end with, what it must say
while IFS='|' read -r arguments expected_status expected_text; do
    read -r -a argv <<<"$arguments"
    argv=("${argv[@]//@certs@/$certs}")
    argv=("${argv[@]//@work@/$work}")
    expected_text=${expected_text//@work@/$work}
    status=0
    said=$(bash "$sign" "${argv[@]}" 2>&1) || status=$?
    [ "$status" = "$expected_status" ] || fail "sign-release.sh $arguments ended with $status, not $expected_status: $said"
    grep -qF -- "$expected_text" <<<"$said" || fail "sign-release.sh $arguments did not say \"$expected_text\": $said"
    ! grep -qF -- "$password" <<<"$said" || fail "sign-release.sh $arguments showed the password"
    cmp -s "$work/a.exe" "$work/unchanged.exe" && cmp -s "$work/a.dll" "$work/unchanged.dll" ||
        fail "sign-release.sh $arguments changed a file"
done <<'EOF'
|2|usage: sign-release.sh
--pfx @certs@/code-signing.pfx @work@/a.exe|2|usage: sign-release.sh
--pfx @certs@/code-signing.pfx --password-file @certs@/code-signing.password|2|usage: sign-release.sh
--pfx @certs@/code-signing.pfx --password-file @certs@/missing.password @work@/a.exe|1|cannot read
--pfx @certs@/code-signing.pfx --password-file @certs@/code-signing.password @work@/notes.txt|1|not a .exe, .dll or .msi
--pfx @certs@/code-signing.pfx --password-file @certs@/code-signing.password @work@/a.exe @work@/missing.dll|1|no such file
--pfx @certs@/code-signing.pfx --password-file @work@/wrong.password @work@/a.exe @work@/a.dll|1|signing @work@/a.exe failed: no file was changed
--pfx @certs@/code-signing.pfx --password-file @certs@/code-signing.password --timestamp http://timestamp.invalid/ @work@/a.exe @work@/a.dll|1|failed: no file was changed
EOF
# A password file that others can read is signed with, and said.
chmod 644 "$work/wrong.password"
said=$(bash "$sign" --pfx "$certs/code-signing.pfx" --password-file "$work/wrong.password" "$work/a.exe" 2>&1) || true
grep -qF "warning: $work/wrong.password can be read by other users than its owner" <<<"$said" ||
    fail "no warning for a password file others can read: $said"

# --- a signed release ---
bash "$source_dir/scripts/build-release.sh" --output "$work/release" "${key[@]}" >"$work/release.log" 2>&1 ||
    fail "build-release.sh with a key failed: $(tail -n 20 "$work/release.log")"
grep -qF -- "$password" "$work/osslsigncode-arguments" && fail "the password was on osslsigncode's command line"
grep -qF -- "$password" "$work/release.log" && fail "the password was shown"
packages=$work/release/packages
(cd "$packages" && sha256sum --quiet -c SHA256SUMS) || fail "the signed release's SHA256SUMS do not match"
signed=$work/signed
mkdir "$signed"
for arch in x86 x64; do
    unzip -q "$packages/pellucart-1.0.0.0-windows-$arch.zip" -d "$signed"
    mv "$signed/pellucart-1.0.0.0-windows-$arch" "$signed/$arch"
done
cp "$packages/pellucart-1.0.0.0-x86.msi" "$signed/x86/pellucart.msi"
signed_files=("$signed"/x86/pellucart.exe "$signed"/x86/pellucart-messages.dll "$signed"/x64/pellucart.exe
    "$signed"/x64/pellucart-messages.dll "$signed"/x86/pellucart.msi)

for file in "${signed_files[@]}"; do
    name=${file#"$signed"/}
    report=$(osslsigncode verify -CAfile "$certs/ca.pem" -in "$file" 2>&1) || fail "$name does not verify against the CA: $report"
    grep -q 'Message digest algorithm *: SHA256' <<<"$report" || fail "$name is not signed with SHA-256: $report"
    grep -q 'Subject: /CN=code-signing' <<<"$report" || fail "$name is not signed by the test signer: $report"
    osslsigncode verify -CAfile "$certs/rogue-ca.pem" -in "$file" >/dev/null 2>&1 &&
        fail "$name verifies against another CA"
    # A byte changed in the middle of what the signature covers.
    mkdir -p "$work/changed/${name%/*}"
    cp "$file" "$work/changed/$name"
    offset=$(($(stat -c %s "$file") / 3))
    byte=$(od -An -tu1 -j "$offset" -N 1 "$file" | tr -d ' ')
    printf "\\$(printf '%03o' $(((byte + 1) % 256)))" | dd of="$work/changed/$name" bs=1 seek="$offset" conv=notrunc 2>/dev/null
    osslsigncode verify -CAfile "$certs/ca.pem" -in "$work/changed/$name" >/dev/null 2>&1 &&
        fail "$name verifies after a byte was changed"
done

# Removing a program's signature gives back the bytes of the unsigned build.
for arch in x86 x64; do
    for file in pellucart.exe pellucart-messages.dll; do
        osslsigncode remove-signature -in "$signed/$arch/$file" -out "$work/unsigned-$arch-$file" >/dev/null
        cmp -s "$work/unsigned-$arch-$file" "$windows_builds/windows-$arch/$file" ||
            fail "$arch $file without its signature is not the unsigned build's"
        echo "$arch $file: $(stat -c %s "$windows_builds/windows-$arch/$file") bytes unsigned, $(stat -c %s "$signed/$arch/$file") signed"
    done
done

# --- the signed programs run: the usage screen, and a local entry ---
"$wine" wineboot -i >/dev/null 2>&1 || fail "wineboot failed"
WINEPREFIX=$wine32_prefix sh "$source_dir/tests/windows/wine32.sh" "$trap_library" start || fail "cannot start Wine's 32-bit side"
usage_line='Usage: pellucart.exe "message" [uncpath] [type] [categoryid] [eventid] [logname]'
for arch in x64 x86; do
    if [ "$arch" = x64 ]; then
        run() { WINEDEBUG=$1 "$wine" "${@:2}"; }
    else
        run() { WINEPREFIX=$wine32_prefix WINEDEBUG=$1 sh "$source_dir/tests/windows/wine32.sh" "$trap_library" run /usr/lib/wine/wine "${@:2}"; }
    fi
    status=0
    out=$(run -all "$signed/$arch/pellucart.exe" 2>/dev/null) || status=$?
    [ "$status" = 0 ] && [ "$(head -n 1 <<<"$out" | tr -d '\r')" = "$usage_line" ] ||
        fail "the signed $arch program shows no usage screen: $status $out"
    status=0
    out=$(run fixme+advapi,+eventlog "$signed/$arch/pellucart.exe" "Signed entry" NULL warning 2 1000 Backup 2>&1) || status=$?
    [ "$status" = 0 ] && grep -q '^Successfully written to the eventlog' <<<"$out" &&
        grep -qF 'ReportEventW L"Signed entry"' <<<"$out" || fail "the signed $arch program wrote no entry: $status $out"
done

# --- the signed MSI installs and uninstalls ---
"$wine" msiexec /i "$signed/x86/pellucart.msi" /qn || fail "msiexec /i of the signed MSI failed"
installed=$WINEPREFIX/drive_c/Program\ Files\ \(x86\)/Pellucart
for file in pellucart.exe pellucart-messages.dll; do
    cmp -s "$installed/$file" "$signed/x86/$file" || fail "the signed MSI did not install the signed $file"
done
"$wine" msiexec /x "$signed/x86/pellucart.msi" /qn || fail "msiexec /x of the signed MSI failed"
[ ! -e "$installed" ] || fail "$installed is left after the uninstall"

# --- WinVerifyTrust, with the test CA in the machine's root store ---
WINEDEBUG=-all "$wine" "$probes/store_certificate_helper.exe" LocalMachine "$certs/ca.pem" - unused Root >/dev/null ||
    fail "cannot put the test CA into the root store"
verify_trust() { WINEDEBUG=-all "$wine" "$probes/verify_trust_probe.exe" "$1" 2>/dev/null | tr -d '\r' || true; }
for file in "${signed_files[@]}"; do
    name=${file#"$signed"/}
    [ "$(verify_trust "$file")" = 0x00000000 ] || fail "WinVerifyTrust does not accept $name: $(verify_trust "$file")"
done
# TRUST_E_BAD_DIGEST for a changed program, TRUST_E_NOSIGNATURE for an unsigned one.
[ "$(verify_trust "$work/changed/x86/pellucart.exe")" = 0x80096010 ] ||
    fail "WinVerifyTrust on a changed program: $(verify_trust "$work/changed/x86/pellucart.exe")"
[ "$(verify_trust "$windows_builds/windows-x86/pellucart.exe")" = 0x800B0100 ] ||
    fail "WinVerifyTrust on an unsigned program: $(verify_trust "$windows_builds/windows-x86/pellucart.exe")"
echo "signed, verified, run and installed"
