#!/usr/bin/env bash
# Installs the Debian packages named as arguments, skipping those already
# there. After --backports, each argument is NAME=VERSION: the package comes
# from bookworm-backports (whose source is added when it is missing) unless
# VERSION or a later one is installed already.
set -euo pipefail
backports=
if [ "${1:-}" = --backports ]; then
    backports=yes
    shift
fi
missing=()
for package in "$@"; do
    if [ -n "$backports" ]; then
        installed=$(dpkg-query -W -f='${Version}' "${package%%=*}" 2>/dev/null || true)
        dpkg --compare-versions "${installed:-0}" ge "${package#*=}" || missing+=("${package%%=*}")
    elif ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed'; then
        missing+=("$package")
    fi
done
((${#missing[@]} > 0)) || exit 0
export DEBIAN_FRONTEND=noninteractive
options=()
if [ -n "$backports" ]; then
    if ! grep -rqs bookworm-backports /etc/apt/sources.list /etc/apt/sources.list.d/; then
        printf '%s\n' 'Types: deb' 'URIs: http://deb.debian.org/debian' 'Suites: bookworm-backports' 'Components: main' \
            'Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg' >/etc/apt/sources.list.d/bookworm-backports.sources
    fi
    options=(-t bookworm-backports --no-install-recommends)
    echo "Installing: ${missing[*]} (bookworm-backports)"
else
    echo "Installing: ${missing[*]}"
fi
apt-get update -qq
apt-get install -y -qq "${options[@]}" "${missing[@]}" >/dev/null
