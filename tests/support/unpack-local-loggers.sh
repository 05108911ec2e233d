#!/bin/bash
# Unpacks two more system loggers for the local-logger tests, GNU
# inetutils-syslogd and socklog, into FOLDER/root. Both conflict with
# rsyslog as packages (each provides system-log-daemon): they are only
# downloaded and unpacked, never installed. Each needs nothing but libc.
#
#   unpack-local-loggers.sh FOLDER
#
# Afterwards FOLDER/root/usr/sbin/syslogd and FOLDER/root/usr/sbin/socklog
# run. Unpacks once; several test processes may call it at once.
set -euo pipefail
folder=$(mkdir -p "$1" && cd "$1" && pwd)

exec 9>"$folder/.lock"
flock 9

root=$folder/root
if [ -x "$root/usr/sbin/syslogd" ] && [ -x "$root/usr/sbin/socklog" ]; then exit 0; fi

arch=$(dpkg --print-architecture)
downloads=$folder/downloads
rm -rf "$downloads" "$root"
mkdir -p "$downloads" "$root"
cd "$downloads"
for package in inetutils-syslogd socklog; do
    # apt's sandbox user cannot write here; as root the download goes ahead.
    apt-get download -q "$package:$arch" 2>&1 | grep -v '^W: Download is performed unsandboxed' || true
    fetched=$(ls "${package}"_*.deb 2>/dev/null | head -n 1)
    [ -n "$fetched" ] || { echo "unpack-local-loggers.sh: apt-get download $package failed" >&2; exit 1; }
    dpkg-deb -x "$fetched" "$root"
done
"$root/usr/sbin/syslogd" --version >/dev/null ||
    { echo "unpack-local-loggers.sh: the unpacked syslogd does not run" >&2; exit 1; }
rm -rf "$downloads"
