#!/usr/bin/env bash
# Builds pellucart and writes the typical entry to this computer's log, then
# shows the entry as the log received it: as the journal stores it where
# systemd-journald runs, else as the logger on /dev/log received it. Where
# neither runs, an rsyslogd is started on /dev/log for this run and removed
# after.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-packages.sh cmake ninja-build g++ libgtest-dev libgnutls28-dev rsyslog
cmake --preset linux >/dev/null
cmake --build --preset linux --target pellucart >/dev/null
program=build/linux/pellucart
arguments=("Backup finished" NULL warning 2 1000 Backup)

# The command as it can be pasted into a shell: an argument with anything
# but letters, digits and a few safe signs in single quotes.
shown=pellucart
for argument in "${arguments[@]}"; do
    if [[ $argument =~ ^[A-Za-z0-9_./:@%+=,-]+$ ]]; then
        shown+=" $argument"
    else
        shown+=" '${argument//\'/\'\\\'\'}'"
    fi
done

# Runs the program; its exit code in status, its process id in pid.
write_entry() {
    echo "\$ $shown"
    status=0
    "$program" "${arguments[@]}" &
    pid=$!
    wait "$pid" || status=$?
    echo "exit code: $status"
}

if [ -S /run/systemd/journal/socket ]; then
    write_entry
    echo "\$ journalctl -t Backup -n 1 -o verbose"
    sleep 0.2
    journalctl -t Backup -n 1 -o verbose --no-pager
    exit "$status"
fi

if [ -S /dev/log ]; then
    write_entry
    # The machine's logger stores the line as "Backup[PID]: ..." in its
    # system log; Debian's rsyslog in /var/log/syslog, others in
    # /var/log/messages or /var/log/user.log.
    for _ in $(seq 20); do
        for file in /var/log/syslog /var/log/messages /var/log/user.log; do
            if [ -r "$file" ] && line=$(grep -a -F "Backup[$pid]:" "$file" | tail -n 1) && [ -n "$line" ]; then
                echo "\$ grep -F 'Backup[$pid]:' $file"
                echo "$line"
                exit "$status"
            fi
        done
        sleep 0.1
    done
    echo "A logger already listens on /dev/log: the entry went to it (source Backup, process $pid), but"
    echo "/var/log/syslog, /var/log/messages and /var/log/user.log do not hold it; see where that logger stores user.warning."
    exit "$status"
fi

work=$(mktemp -d)
cleanup() {
    [ -f "$work/rsyslogd.pid" ] && kill "$(cat "$work/rsyslogd.pid")" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -f /dev/log
    rm -rf "$work"
}
trap cleanup EXIT
cat > "$work/rsyslog.conf" <<CONF
global(workDirectory="$work")
module(load="imuxsock" SysSock.Use="off")
input(type="imuxsock" Socket="/dev/log")
template(name="entry" type="string" string="%TIMESTAMP:::date-rfc3339% %HOSTNAME% %pri-text% %syslogtag%%msg%\n")
if \$programname != "rsyslogd" then action(type="omfile" file="$work/received.log" template="entry")
CONF
rsyslogd -n -f "$work/rsyslog.conf" -i "$work/rsyslogd.pid" &
for _ in $(seq 100); do [ -S /dev/log ] && break; sleep 0.05; done

write_entry
for _ in $(seq 100); do [ -s "$work/received.log" ] && break; sleep 0.05; done
echo "rsyslogd on /dev/log received:"
cat "$work/received.log"
exit "$status"
