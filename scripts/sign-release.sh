#!/usr/bin/env bash
# Signs Windows files in place with Authenticode (SHA-256), with osslsigncode:
#   sign-release.sh --pfx FILE --password-file FILE [--timestamp URL] FILE...
# FILE is a .exe, .dll or .msi. The key and its certificate chain come from
# the PKCS#12 file, its password from the first line of the password file:
# neither goes on a command line, into the environment or onto the screen.
# With --timestamp, an RFC 3161 time stamp server countersigns each
# signature, so that it stays valid after the certificate expires.
# Either every file is signed or none is changed.
set -euo pipefail

usage() {
    echo "usage: sign-release.sh --pfx FILE --password-file FILE [--timestamp URL] FILE..." >&2
    exit 2
}
pfx= password_file= timestamp_url=
files=()
while (($# > 0)); do
    case "$1" in
    --pfx) (($# >= 2)) || usage; pfx=$2; shift 2 ;;
    --password-file) (($# >= 2)) || usage; password_file=$2; shift 2 ;;
    --timestamp) (($# >= 2)) || usage; timestamp_url=$2; shift 2 ;;
    --) shift; files+=("$@"); break ;;
    -*) usage ;;
    *) files+=("$1"); shift ;;
    esac
done
[ -n "$pfx" ] && [ -n "$password_file" ] && ((${#files[@]} > 0)) || usage
for secret in "$pfx" "$password_file"; do
    [ -f "$secret" ] && [ -r "$secret" ] || { echo "cannot read $secret" >&2; exit 1; }
    # Said, not refused: the key's owner decides where it may be read.
    if [ -n "$(find "$secret" -perm /go=r)" ]; then
        echo "warning: $secret can be read by other users than its owner (chmod 600 $secret)" >&2
    fi
done
for file in "${files[@]}"; do
    case "$file" in
    *.exe | *.dll | *.msi) [ -f "$file" ] || { echo "no such file: $file" >&2; exit 1; } ;;
    *) echo "not a .exe, .dll or .msi: $file" >&2; exit 1 ;;
    esac
done

# osslsigncode 2.9 or later, from bookworm-backports on Debian 12.
bash "$(dirname "$0")/install-packages.sh" --backports osslsigncode=2.9

options=(-pkcs12 "$pfx" -readpass "$password_file" -h sha256 -n Pellucart)
[ -z "$timestamp_url" ] || options+=(-ts "$timestamp_url")
signed=()
discard() { ((${#signed[@]} == 0)) || rm -f "${signed[@]}"; }
trap discard EXIT
for file in "${files[@]}"; do
    copy=$(mktemp "$file.signing.XXXXXX")
    signed+=("$copy")
    rm -f "$copy"
    if ! output=$(osslsigncode sign "${options[@]}" -in "$file" -out "$copy" 2>&1); then
        printf '%s\n' "$output" >&2
        echo "signing $file failed: no file was changed" >&2
        exit 1
    fi
    chmod --reference="$file" "$copy"
done
for i in "${!files[@]}"; do
    mv -f "${signed[$i]}" "${files[$i]}"
    echo "signed ${files[$i]}"
done
signed=()
