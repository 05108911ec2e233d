#!/usr/bin/env bash
# Installs the Debian packages named as arguments, skipping those already
# there. After --backports, each argument is NAME=VERSION: the package comes
# from bookworm-backports (whose source is added, from the mirror that the
# machine's own bookworm source names, when it is missing) unless VERSION
# or a later one is installed already.
#
# Another package manager (automatic updates at boot, say) may hold apt's
# or dpkg's lock: each apt-get waits for it, saying so, for at most
# PELLUCART_APT_LOCK_SECONDS (600) seconds.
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

# apt-get with these arguments, again while another package manager holds
# a lock; its own output only when it fails otherwise.
apt_get() {
    local limit=${PELLUCART_APT_LOCK_SECONDS:-600} waited=0 output
    while ! output=$(apt-get "$@" 2>&1); do
        if ! grep -qE 'Could not get lock|Unable to acquire the dpkg frontend lock|Unable to lock' <<<"$output"; then
            printf '%s\n' "$output" >&2
            return 1
        fi
        if ((waited >= limit)); then
            printf '%s\n' "$output" >&2
            echo "install-packages.sh: another package manager still holds the lock after $limit s; run this again once it has finished" >&2
            return 1
        fi
        ((waited > 0)) || echo "Waiting for another package manager to finish (at most $limit s)..."
        sleep 1
        waited=$((waited + 1))
    done
}

options=()
if [ -n "$backports" ]; then
    eval "$(apt-config shell sources Dir::Etc::sourcelist/f parts Dir::Etc::sourceparts/d)"
    if ! grep -rqs bookworm-backports "$sources" "$parts"; then
        # The same archive as the machine's bookworm packages, as apt knows it.
        apt_get update -qq
        mirror=$(apt-get indextargets --format '$(REPO_URI)' 'Codename: bookworm' 'Label: Debian' | sed -n 1p)
        if [ -z "$mirror" ]; then
            echo "install-packages.sh: apt's sources name no Debian bookworm archive to take bookworm-backports from" >&2
            exit 1
        fi
        printf '%s\n' 'Types: deb' "URIs: $mirror" 'Suites: bookworm-backports' 'Components: main' \
            'Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg' >"${parts}bookworm-backports.sources"
    fi
    options=(-t bookworm-backports --no-install-recommends)
    echo "Installing: ${missing[*]} (bookworm-backports)"
else
    echo "Installing: ${missing[*]}"
fi
apt_get update -qq
apt_get install -y -qq "${options[@]}" "${missing[@]}"
