#!/bin/bash
# Unpacks the distribution's syslog-ng-core, and those of the libraries it
# needs that this machine has not installed, into FOLDER, to run beside
# rsyslog (scripts/syslog-ng.sh; the tests' second syslog receiver).
# syslog-ng and rsyslog conflict as packages: this one is never installed,
# only downloaded and unpacked.
#
#   unpack-syslog-ng.sh FOLDER
#
# Afterwards FOLDER/env says, as shell assignments, how it runs: the
# program (SYSLOG_NG), its LD_LIBRARY_PATH (SYSLOG_NG_LIBRARY_PATH: its own
# libraries' folder and those the unpacked libraries use) and its
# --module-path (SYSLOG_NG_MODULE_PATH). Unpacks once: a FOLDER
# whose syslog-ng runs is left as it is. Several test processes may call it
# at once.
set -euo pipefail
folder=$(mkdir -p "$1" && cd "$1" && pwd)

exec 9>"$folder/.lock"
flock 9

env_file=$folder/env
if [ -f "$env_file" ]; then
    # shellcheck disable=SC1090
    . "$env_file"
    if LD_LIBRARY_PATH=$SYSLOG_NG_LIBRARY_PATH "$SYSLOG_NG" --version >/dev/null 2>&1; then exit 0; fi
fi

arch=$(dpkg --print-architecture)
triplet=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
downloads=$folder/downloads
rm -rf "$downloads" "$folder/root"
mkdir -p "$downloads" "$folder/root"
cd "$downloads"
# apt's sandbox user cannot write here; as root the download goes ahead.
apt-get download -q "syslog-ng-core:$arch" 2>&1 | grep -v '^W: Download is performed unsandboxed' || true
# A failed download leaves nothing to list: the message below says so,
# where set -e would end the script on ls's status.
package=$(ls syslog-ng-core_*.deb 2>/dev/null | head -n 1 || true)
[ -n "$package" ] || { echo "unpack-syslog-ng.sh: apt-get download syslog-ng-core failed" >&2; exit 1; }

# Each library it depends on, by package, and theirs in turn: those not
# installed come along.
queue=("$package")
declare -A seen=()
while [ ${#queue[@]} -gt 0 ]; do
    deb=${queue[0]}
    queue=("${queue[@]:1}")
    missing=()
    for dependency in $(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/[|(].*//; s/:any//; s/ //g'); do
        case $dependency in lib*) ;; *) continue ;; esac
        [ -z "${seen[$dependency]:-}" ] || continue
        seen[$dependency]=1
        status=$(dpkg-query -W -f='${db:Status-Status}' "$dependency:$arch" 2>/dev/null || true)
        [ "$status" = installed ] || missing+=("$dependency")
    done
    [ ${#missing[@]} -gt 0 ] || continue
    for dependency in "${missing[@]}"; do
        apt-get download -q "$dependency:$arch" 2>&1 | grep -v '^W: Download is performed unsandboxed' || true
        fetched=$(ls "${dependency}"_*.deb 2>/dev/null | head -n 1 || true)
        [ -n "$fetched" ] || { echo "unpack-syslog-ng.sh: apt-get download $dependency failed" >&2; exit 1; }
        queue+=("$fetched")
    done
done
for deb in ./*.deb; do dpkg-deb -x "$deb" "$folder/root"; done

root=$folder/root
module_path=$(ls -d "$root"/usr/lib/syslog-ng/[0-9]* | head -n 1)
cat >"$env_file.new" <<EOF
SYSLOG_NG=$root/usr/sbin/syslog-ng
SYSLOG_NG_LIBRARY_PATH=$root/usr/lib/syslog-ng:$root/usr/lib/$triplet:$root/lib/$triplet
SYSLOG_NG_MODULE_PATH=$module_path
EOF
# shellcheck disable=SC1091
. "$env_file.new"
if ! version=$(LD_LIBRARY_PATH=$SYSLOG_NG_LIBRARY_PATH "$SYSLOG_NG" --version 2>&1); then
    echo "unpack-syslog-ng.sh: the unpacked syslog-ng does not run:" >&2
    echo "$version" >&2
    LD_LIBRARY_PATH=$SYSLOG_NG_LIBRARY_PATH ldd "$SYSLOG_NG" | grep 'not found' >&2 || true
    exit 1
fi
mv "$env_file.new" "$env_file"
rm -rf "$downloads"
