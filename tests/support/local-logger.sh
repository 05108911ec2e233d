#!/bin/bash
# Runs a program against a real system logger on /dev/log, as a machine
# without journald has one, in a private mount namespace: this machine's
# /dev, journal socket, /var/log and /etc/rsyslog.d stay as they are.
#
#   local-logger.sh rsyslog|busybox|syslog-ng|inetutils|socklog LOGDIR COMMAND [-- COMMAND ...]
#
# Runs each command (a program and its arguments; "--" separates them), in
# order, with one daemon; the output and the exit status of command N go to
# LOGDIR/out.N and LOGDIR/status.N.
# rsyslog: Debian's stock /etc/rsyslog.conf (imuxsock on /dev/log, its
# default parsers), without the kernel's log; its files under /var/log, and a file the
# tests add beside them, lines.log, with each entry's priority, tag and
# message, are copied to LOGDIR. busybox: BusyBox syslogd with its defaults,
# writing LOGDIR/messages. syslog-ng: the distribution's, unpacked by
# scripts/unpack-syslog-ng.sh (SYSLOG_NG_ENV names its env file), with its
# unix-dgram source on /dev/log and the same LOGDIR/lines.log as rsyslog's.
# inetutils and socklog: GNU inetutils syslogd and socklog, unpacked by
# tests/support/unpack-local-loggers.sh into LOCAL_LOGGERS_ROOT. syslogd
# writes every entry to LOGDIR/messages and, since its lines carry no
# priority, each one also to LOGDIR/priority/FACILITY.LEVEL; socklog writes
# its lines ("FACILITY.LEVEL: TAG[PID]: MSG") to LOGDIR/messages.
set -euo pipefail
daemon=$1
logdir=$2
shift 2

if [ -z "${LOCAL_LOGGER_INSIDE:-}" ]; then
    LOCAL_LOGGER_INSIDE=1 exec unshare --mount --propagation private "$0" "$daemon" "$logdir" "$@"
fi

# A /dev of its own, with the one device the daemons use.
devices=$(mktemp -d)
mount --bind /dev "$devices"
mount -t tmpfs tmpfs /dev
touch /dev/null
mount --bind "$devices/null" /dev/null
umount "$devices"
rmdir "$devices"
if [ -d /run/systemd/journal ]; then mount -t tmpfs tmpfs /run/systemd/journal; fi

pidfile=$logdir/daemon.pid
case $daemon in
    rsyslog)
        mount -t tmpfs tmpfs /var/log
        mount -t tmpfs tmpfs /etc/rsyslog.d
        cat >/etc/rsyslog.d/lines.conf <<'EOF'
template(name="lines" type="string" string="%pri-text% %syslogtag%%msg%\n")
*.* action(type="omfile" file="/var/log/lines.log" template="lines")
EOF
        # The stock configuration without the kernel's log, which is not
        # the tests' to read.
        grep -v 'load="imklog"' /etc/rsyslog.conf >"$logdir/rsyslog.conf"
        rsyslogd -n -f "$logdir/rsyslog.conf" -i "$pidfile" 2>"$logdir/daemon.err" &
        ;;
    busybox)
        busybox syslogd -n -O "$logdir/messages" 2>"$logdir/daemon.err" &
        ;;
    syslog-ng)
        # shellcheck disable=SC1090
        . "$SYSLOG_NG_ENV"
        cat >"$logdir/syslog-ng.conf" <<EOF
@version: 3.38
source s_local { unix-dgram("/dev/log"); };
destination d_lines { file("$logdir/lines.log" template("\${FACILITY}.\${LEVEL} \${MSGHDR}\${MESSAGE}\n")); };
log { source(s_local); destination(d_lines); };
EOF
        LD_LIBRARY_PATH=$SYSLOG_NG_LIBRARY_PATH "$SYSLOG_NG" -F -e --no-caps -f "$logdir/syslog-ng.conf" \
            --module-path="$SYSLOG_NG_MODULE_PATH" -p "$pidfile" -R "$logdir/syslog-ng.persist" \
            -c "$logdir/syslog-ng.ctl" 2>"$logdir/daemon.err" &
        ;;
    inetutils)
        mkdir -p "$logdir/priority"
        {
            echo "*.* $logdir/messages"
            for facility in user authpriv; do
                for level in emerg alert crit err warning notice info debug; do
                    echo "$facility.=$level $logdir/priority/$facility.$level"
                done
            done
        } >"$logdir/syslog.conf"
        "$LOCAL_LOGGERS_ROOT/usr/sbin/syslogd" -n --no-klog --no-forward -f "$logdir/syslog.conf" \
            -D "$logdir/syslog.d" -P "$pidfile" 2>"$logdir/daemon.err" &
        ;;
    socklog)
        "$LOCAL_LOGGERS_ROOT/usr/sbin/socklog" unix /dev/log >"$logdir/messages" 2>"$logdir/daemon.err" &
        ;;
    *)
        echo "local-logger.sh: unknown daemon $daemon" >&2
        exit 2
        ;;
esac
daemon_pid=$!
for _ in $(seq 100); do
    [ -S /dev/log ] && break
    sleep 0.05
done
[ -S /dev/log ] || { echo "local-logger.sh: $daemon made no /dev/log: $(cat "$logdir/daemon.err")" >&2; exit 2; }

run=0
command=()
for argument in "$@" --; do
    if [ "$argument" != -- ]; then
        command+=("$argument")
        continue
    fi
    status=0
    "${command[@]}" >"$logdir/out.$run" 2>&1 || status=$?
    echo "$status" >"$logdir/status.$run"
    run=$((run + 1))
    command=()
done

# Let the daemon take the datagram in, then end it: it writes what it holds.
sleep 0.3
kill -TERM "$daemon_pid"
wait "$daemon_pid" || true
if [ "$daemon" = rsyslog ]; then cp -r /var/log/. "$logdir/"; fi
