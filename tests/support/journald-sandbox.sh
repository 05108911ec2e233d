#!/usr/bin/env bash
# Starts systemd-journald apart from the machine's own, for the tests and the
# benchmark: in a private mount namespace, with tmpfs over its runtime
# folders (where it makes its sockets and its volatile journal) and a
# configuration of its own. The process keeps this script's pid, so
# `nsenter -t PID -m COMMAND` runs a command that sees this journald, and
# /proc/PID/root/run/systemd/journal/socket reaches its socket from outside.
# Argument: a folder for the configuration. Needs root.
set -euo pipefail
dir=$1
# Storage=volatile keeps everything under /run/log; Audit= stays unset, since
# setting it changes the kernel's audit switch for the whole machine.
cat > "$dir/journald.conf" <<'CONF'
[Journal]
Storage=volatile
ReadKMsg=no
RateLimitIntervalSec=0
ForwardToSyslog=no
ForwardToWall=no
CONF
exec unshare -m --propagation private /bin/sh -c '
set -e
mkdir -p /run/systemd /run/log
mount -t tmpfs tmpfs /run/systemd
mount -t tmpfs tmpfs /run/log
for folder in /var/log/journal /etc/systemd/journald.conf.d /usr/lib/systemd/journald.conf.d; do
    if [ -d "$folder" ]; then mount -t tmpfs tmpfs "$folder"; fi
done
mount --bind "$0" /etc/systemd/journald.conf
exec /lib/systemd/systemd-journald' "$dir/journald.conf"
