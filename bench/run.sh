#!/usr/bin/env bash
# Measures the shipped pellucart against util-linux logger writing the same
# entry to the same rsyslogd, prints one table, and exits non-zero when a
# target is missed. Run as root after scripts/test.sh has built everything.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/install-packages.sh valgrind time bsdutils rsyslog rsyslog-gnutls rsyslog-relp openssl ca-certificates util-linux systemd iproute2

pellucart=$root/build/linux/pellucart
release_exe=$root/build/windows-x86/pellucart.exe
spawn_timer=$root/build/linux/bench/spawn_timer
trivial_program=$root/build/linux/bench/trivial_program
for file in "$pellucart" "$release_exe" "$spawn_timer" "$trivial_program"; do
    [ -e "$file" ] || { echo "missing $file: run scripts/test.sh first" >&2; exit 2; }
done

# Everything runs in a mount and a network namespace of the benchmark's
# own: its rsyslogd serves /dev/log in a /dev of the namespace (beside the
# machine's null, zero, random and terminal devices), the machine's journal
# socket is hidden, and its collectors listen on the namespace's loopback.
# Whenever it ends, even killed, the machine's /dev, /run and ports are as
# they were.
if [ -z "${PELLUCART_BENCH_NAMESPACE:-}" ]; then
    exec unshare -m -n --propagation private env PELLUCART_BENCH_NAMESPACE=1 bash "$0" "$@"
fi
work=$(mktemp -d)
machine_dev=$(mktemp -d)  # the machine's /dev, seen from the namespace: never inside $work
journald_pid=
cleanup() {
    [ -f "$work/rsyslogd.pid" ] && kill "$(cat "$work/rsyslogd.pid")" 2>/dev/null || true
    [ -n "$journald_pid" ] && kill "$journald_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    umount -R -l "$machine_dev" 2>/dev/null || true
    rmdir "$machine_dev" 2>/dev/null || true
    rm -rf --one-file-system "$work"
}
trap cleanup EXIT

ip link set lo up
mount --rbind /dev "$machine_dev"
mount -t tmpfs -o mode=755 tmpfs /dev
for device in null zero full random urandom tty; do
    touch "/dev/$device"
    mount --bind "$machine_dev/$device" "/dev/$device"
done
ln -s /proc/self/fd /dev/fd
for stream in 0:stdin 1:stdout 2:stderr; do ln -s "/proc/self/fd/${stream%%:*}" "/dev/${stream#*:}"; done
mkdir /dev/shm /dev/pts
mount -t tmpfs tmpfs /dev/shm
mount --bind "$machine_dev/pts" /dev/pts

socket=/dev/log
# A private CA and an RSA-2048 collector certificate for the TLS row.
mkdir "$work/certificates"
bash tests/support/make-test-certificates.sh "$work/certificates"
certificates=$work/certificates
# The machine's store with the collector's CA added, as a bundle and as a
# hashed folder, for the rows that trust a large store.
store=$work/store
mkdir "$store"
find /etc/ssl/certs -maxdepth 1 ! -type d -exec cp -P {} "$store/" \;
cat "$certificates/ca.pem" >>"$store/ca-certificates.crt"
cp "$certificates/ca.pem" "$store/pellucart-test-ca.pem"
openssl rehash "$store" 2>/dev/null  # the bundle in it is no single certificate: skipped
# imrelp cannot pick its own port: the first free one from 25140 on.
listening_ports=$(awk 'NR > 1 && $4 == "0A" {n = split($2, a, ":"); print a[n]}' /proc/net/tcp /proc/net/tcp6 |
    while read -r hex; do echo $((16#$hex)); done)
relp_port=25140
while grep -qx "$relp_port" <<<"$listening_ports"; do relp_port=$((relp_port + 1)); done
cat > "$work/rsyslog.conf" <<CONF
global(workDirectory="$work")
module(load="imuxsock" SysSock.Use="off")
input(type="imuxsock" Socket="$socket" UseSpecialParser="off" ParseHostname="on" RateLimit.Interval="0")
module(load="imtcp")
input(type="imtcp" address="127.0.0.1" port="0" listenPortFileName="$work/port")
input(type="imtcp" address="127.0.0.1" port="0" listenPortFileName="$work/tls-port"
      streamDriver.name="gtls" streamDriver.mode="1" streamDriver.authMode="anon" gnutlsPriorityString="NORMAL"
      streamDriver.CAFile="$certificates/ca.pem" streamDriver.certFile="$certificates/collector.pem"
      streamDriver.keyFile="$certificates/collector.key")
module(load="imrelp")
input(type="imrelp" address="127.0.0.1" port="$relp_port")
if \$app-name == "Backup" then action(type="omfile" file="$work/received.log")
CONF
rsyslogd -n -f "$work/rsyslog.conf" -i "$work/rsyslogd.pid" &
for _ in $(seq 200); do [ -s "$work/port" ] && [ -s "$work/tls-port" ] && [ -S "$socket" ] && break; sleep 0.05; done
[ -s "$work/port" ] && [ -s "$work/tls-port" ] || { echo "rsyslogd did not start" >&2; exit 2; }
if [ -S /run/systemd/journal/socket ]; then
    mount -t tmpfs tmpfs /run/systemd/journal
fi
port=$(cat "$work/port")
tls_port=$(cat "$work/tls-port")

# A journald of our own, in a mount namespace of its own; commands reach it
# through nsenter.
bash tests/support/journald-sandbox.sh "$work" >"$work/journald.out" 2>&1 &
journald_pid=$!
for _ in $(seq 200); do [ -S "/proc/$journald_pid/root/run/systemd/journal/socket" ] && break; sleep 0.05; done
[ -S "/proc/$journald_pid/root/run/systemd/journal/socket" ] || { echo "systemd-journald did not start" >&2; exit 2; }
in_journal_namespace() { nsenter -t "$journald_pid" -m -- "$@"; }

message="Backup finished"
pellucart_local=("$pellucart" "$message" NULL warning 2 1000 Backup)
pellucart_remote=("$pellucart" "$message" "\\\\127.0.0.1:$port" warning 2 1000 Backup)
pellucart_relp=("$pellucart" "$message" "relp://127.0.0.1:$relp_port" warning 2 1000 Backup)
logger_args=(--rfc5424 -p user.warning -t Backup --msgid 1000 --sd-id pellucart@32473 --sd-param 'category="2"')
logger_local=(logger "${logger_args[@]}" "$message")
logger_remote=(logger "${logger_args[@]}" -T -n 127.0.0.1 -P "$port" "$message")
# Over TLS with the collector's CA alone (not the machine's store);
# openssl s_client sends the same octet-counted frame with the same CA file.
with_tls_settings() {
    env -u SSL_CERT_DIR -u PELLUCART_TLS_FINGERPRINT -u PELLUCART_TLS_CERT -u PELLUCART_TLS_KEY \
        SSL_CERT_FILE="$certificates/ca.pem" "$@"
}
# The collector's address, not a name: the program then forks no resolver,
# and callgrind counts the writing process alone.
pellucart_tls=("$pellucart" "$message" "tls://127.0.0.1:$tls_port" warning 2 1000 Backup)
# The same write trusting a large store: the system's (the store bound over
# /etc/ssl/certs, no setting), a CA file, a hashed folder.
with_system_store() {
    env -u SSL_CERT_FILE -u SSL_CERT_DIR -u PELLUCART_TLS_FINGERPRINT -u PELLUCART_TLS_CERT -u PELLUCART_TLS_KEY \
        unshare -m --propagation private sh -c 'mount --bind "$0" /etc/ssl/certs && exec "$@"' "$store" "$@"
}
with_store_file() {
    env -u SSL_CERT_DIR -u PELLUCART_TLS_FINGERPRINT -u PELLUCART_TLS_CERT -u PELLUCART_TLS_KEY \
        SSL_CERT_FILE="$store/ca-certificates.crt" "$@"
}
with_store_folder() {
    env -u SSL_CERT_FILE -u PELLUCART_TLS_FINGERPRINT -u PELLUCART_TLS_CERT -u PELLUCART_TLS_KEY \
        SSL_CERT_DIR="$store" "$@"
}
data=$(printf '01000200e8030000%08x0f%s' 0 "$(printf '%s' "$message" | od -An -tx1 | tr -d ' \n')")
data=$data$(printf '%0*d' $((536 - ${#data})) 0)
frame="<12>1 $(date -u +%Y-%m-%dT%H:%M:%S.000000Z) $(hostname) Backup $$ 1000 [pellucart@32473 type=\"2\" category=\"2\" source=\"Backup\" string2=\"This entty was created by Vantorrel Pellucart\" data=\"$data\"] $message"
printf '%s %s' "${#frame}" "$frame" >"$work/frame"
s_client=(openssl s_client -quiet -no_ign_eof -connect "127.0.0.1:$tls_port" -verify_ip 127.0.0.1
    -verify_return_error -CAfile "$certificates/ca.pem")
# logger writes the same journal fields through libsystemd.
printf '%s\n' "MESSAGE=$message" PRIORITY=4 SYSLOG_FACILITY=1 SYSLOG_IDENTIFIER=Backup SYSLOG_MSGID=1000 \
    PELLUCART_CATEGORY=2 PELLUCART_EVENT_ID=1000 >"$work/journal-fields"
logger_journal=(logger --journald="$work/journal-fields")

# Instructions executed by one run (callgrind counts, not times: stable).
# Set in_namespace=in_journal_namespace to measure where our journald runs,
# in_namespace=with_tls_settings with the TLS row's settings.
instructions() {
    ${in_namespace:-} valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
        awk '/Collected :/ {print $4}'
}

# Peak resident memory of one run, in KiB.
peak_kib() {
    /usr/bin/time -f '%M' "$@" 2>&1 >/dev/null | tail -n 1
}

# Nanoseconds for count sequential runs, spawned directly.
run_block() {
    "$spawn_timer" "$@"
}

# The same from a shell loop, which adds the shell's own fork to every run.
shell_block() {
    local count=$1
    shift
    local start end
    start=$(date +%s%N)
    for ((i = 0; i < count; i++)); do "$@" >/dev/null; done
    end=$(date +%s%N)
    echo $((end - start))
}

# Median of the per-block ratios of two tools' times, alternating blocks.
median_block_ratio() {  # block function, then the two command arrays' names
    local block=$1
    declare -n first=$2 second=$3
    local ratios=() a b
    for ((k = 0; k < blocks; k++)); do
        a=$($block $per_block "${first[@]}")
        b=$($block $per_block "${second[@]}")
        ratios+=("$a $b")
    done
    local median totals
    median=$(printf '%s\n' "${ratios[@]}" | awk '{printf "%.6f\n", $1 / $2}' | sort -n |
        awk '{v[NR] = $1} END {printf "%.4f", (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}')
    totals=$(printf '%s\n' "${ratios[@]}" | awk '{a += $1; b += $2} END {printf "%d %d", a / 1000000, b / 1000000}')
    echo "$median $totals"
}

for _ in $(seq 200); do grep -q ":$(printf '%04X' "$relp_port") 00000000:0000 0A" /proc/net/tcp && break; sleep 0.05; done
for command in pellucart_local pellucart_remote pellucart_relp; do
    declare -n argv=$command
    "${argv[@]}" >/dev/null || { echo "$command failed: nothing to measure" >&2; exit 1; }
done
for trust in with_tls_settings with_system_store with_store_file with_store_folder; do
    $trust "${pellucart_tls[@]}" >/dev/null || { echo "pellucart_tls $trust failed: nothing to measure" >&2; exit 1; }
done
"${s_client[@]}" <"$work/frame" >/dev/null 2>&1 || { echo "openssl s_client failed: nothing to measure" >&2; exit 1; }
for command in pellucart_local logger_journal; do
    declare -n argv=$command
    in_journal_namespace "${argv[@]}" >/dev/null || { echo "$command to the journal failed" >&2; exit 1; }
done

pell_local_ir=$(instructions "${pellucart_local[@]}")
logger_local_ir=$(instructions "${logger_local[@]}")
pell_remote_ir=$(instructions "${pellucart_remote[@]}")
logger_remote_ir=$(instructions "${logger_remote[@]}")
pell_relp_ir=$(instructions "${pellucart_relp[@]}")
pell_journal_ir=$(in_namespace=in_journal_namespace instructions "${pellucart_local[@]}")
logger_journal_ir=$(in_namespace=in_journal_namespace instructions "${logger_journal[@]}")
pell_tls_ir=$(in_namespace=with_tls_settings instructions "${pellucart_tls[@]}")
pell_tls_system_ir=$(in_namespace=with_system_store instructions "${pellucart_tls[@]}")
pell_tls_file_ir=$(in_namespace=with_store_file instructions "${pellucart_tls[@]}")
pell_tls_folder_ir=$(in_namespace=with_store_folder instructions "${pellucart_tls[@]}")
s_client_ir=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null "${s_client[@]}" <"$work/frame" 2>&1 >/dev/null |
    awk '/Collected :/ {print $4}')
true_ir=$(instructions /bin/true)
trivial_ir=$(instructions "$trivial_program")
pell_kib=$(peak_kib "${pellucart_local[@]}")
logger_kib=$(peak_kib "${logger_local[@]}")
exe_bytes=$(stat -c %s "$release_exe")

# 300 writes of each tool, alternated in blocks of 30; the median of the
# per-block ratios evens out what else the machine is doing.
blocks=10
per_block=30
read -r wall_ratio pell_ms logger_ms < <(median_block_ratio run_block pellucart_local logger_local)
read -r shell_ratio shell_pell_ms shell_logger_ms < <(median_block_ratio shell_block pellucart_local logger_local)

# Every write must have arrived: a fast run that loses entries proves nothing.
expected=$((8 + 10 + 2 + 4 * blocks * per_block))  # checks, instruction counts, memory, two timings
for _ in $(seq 100); do
    [ "$(wc -l < "$work/received.log")" -ge "$expected" ] && break
    sleep 0.05
done
received=$(wc -l < "$work/received.log")
# Both tools' checks and instruction counts in the journal.
journal_expected=4
journal_received=0
for _ in $(seq 100); do
    journal_received=$(in_journal_namespace journalctl -D /run/log/journal -o export SYSLOG_IDENTIFIER=Backup |
        grep -c '^MESSAGE=Backup finished$' || true)
    [ "$journal_received" -ge "$journal_expected" ] && break
    sleep 0.05
done

failed=0
row() {  # name, pellucart figure, other figure, ratio, target
    local verdict=ok
    if awk -v r="$4" -v t="$5" 'BEGIN {exit !(r > t)}'; then verdict=MISSED; failed=1; fi
    printf '| %-48s | %12s | %12s | %6.3f | <= %-5s | %-6s |\n' "$1" "$2" "$3" "$4" "$5" "$verdict"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.4f", a / b}'; }

printf '| %-48s | %12s | %12s | %6s | %-8s | %-6s |\n' figure pellucart other ratio target result
printf '|%s|%s|%s|%s|%s|%s|\n' "$(printf -- '-%.0s' {1..50})" "$(printf -- '-%.0s' {1..14})" \
    "$(printf -- '-%.0s' {1..14})" "--------" "----------" "--------"
row "instructions, one local write (vs logger)" "$pell_local_ir" "$logger_local_ir" "$(ratio "$pell_local_ir" "$logger_local_ir")" 0.16
row "instructions, one remote write (vs logger)" "$pell_remote_ir" "$logger_remote_ir" "$(ratio "$pell_remote_ir" "$logger_remote_ir")" 0.16
row "instructions, one journal write (vs logger)" "$pell_journal_ir" "$logger_journal_ir" "$(ratio "$pell_journal_ir" "$logger_journal_ir")" 0.16
row "instructions, one RELP write (vs tcp://)" "$pell_relp_ir" "$pell_remote_ir" "$(ratio "$pell_relp_ir" "$pell_remote_ir")" 1.15
row "instructions, one TLS write (vs s_client)" "$pell_tls_ir" "$s_client_ir" "$(ratio "$pell_tls_ir" "$s_client_ir")" 0.35
row "instructions, TLS trusting the system store" "$pell_tls_system_ir" "$pell_tls_ir" "$(ratio "$pell_tls_system_ir" "$pell_tls_ir")" 2.0
row "instructions, TLS trusting a large CA file" "$pell_tls_file_ir" "$pell_tls_ir" "$(ratio "$pell_tls_file_ir" "$pell_tls_ir")" 2.0
row "instructions, TLS trusting a large hashed folder" "$pell_tls_folder_ir" "$pell_tls_ir" "$(ratio "$pell_tls_folder_ir" "$pell_tls_ir")" 2.0
row "instructions, one local write (vs /bin/true)" "$pell_local_ir" "$true_ir" "$(ratio "$pell_local_ir" "$true_ir")" 1.45
row "wall time, 300 local writes (vs logger, median)" "$pell_ms ms" "$logger_ms ms" "$wall_ratio" 0.6
row "peak resident memory, KiB (vs logger)" "$pell_kib" "$logger_kib" "$(ratio "$pell_kib" "$logger_kib")" 0.6
row "stripped windows-x86 pellucart.exe, KiB" "$(awk -v b="$exe_bytes" 'BEGIN {printf "%.1f", b / 1024}')" "34" "$(ratio "$exe_bytes" 34816)" 1
printf '| %-48s | %12s | %12s | %6.3f | %-8s | %-6s |\n' "instructions, a C program doing nothing (floor)" \
    "$trivial_ir" "$true_ir" "$(ratio "$trivial_ir" "$true_ir")" "(info)" ""
printf '| %-48s | %12s | %12s | %6.3f | %-8s | %-6s |\n' "wall time, the same from a bash loop" \
    "$shell_pell_ms ms" "$shell_logger_ms ms" "$shell_ratio" "(info)" ""
echo "entries received by rsyslogd: $received of $expected; by journald: $journal_received of $journal_expected"
if [ "$received" -lt "$expected" ] || [ "$journal_received" -lt "$journal_expected" ]; then
    echo "entries were lost" >&2
    failed=1
fi
exit "$failed"
