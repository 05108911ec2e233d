#!/usr/bin/env bash
# scripts/install-packages.sh against a stand-in apt-get, and apt's own
# configuration pointed at a folder of the test's: it waits while another
# package manager holds the lock, says so once, and goes on; it gives up
# with a clear line when the lock stays held; any other failure ends it at
# once; bookworm-backports comes from the archive that the machine's own
# bookworm source names. Nothing is installed and no source of the
# machine's is changed.
# Argument: the source folder.
set -euo pipefail
source_dir=$(realpath "$1")
source "$(dirname "${BASH_SOURCE[0]}")/../support/script-outcome.sh"
install_packages=$source_dir/scripts/install-packages.sh

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/etc/sources.list.d"
: >"$work/etc/sources.list"
printf 'Dir::Etc::sourcelist "%s";\nDir::Etc::sourceparts "%s";\n' \
    "$work/etc/sources.list" "$work/etc/sources.list.d" >"$work/apt.conf"

# The stand-in: each call is a line in calls; while the file locked holds
# a number above 0, a call fails as apt-get does on a held lock and counts
# it down; "install" fails as set in install-fails.
cat >"$work/bin/apt-get" <<'STUB'
#!/usr/bin/env bash
work=$(dirname "$(dirname "$0")")
echo "$*" >>"$work/calls"
locked=$(cat "$work/locked")
if [ "$locked" -gt 0 ]; then
    echo $((locked - 1)) >"$work/locked"
    echo "E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4242 (unattended-upgr)" >&2
    exit 100
fi
case "$1" in
    indextargets) printf '%s\n' http://archive.invalid/stand-in/ http://archive.invalid/stand-in/ ;;
    install) [ ! -s "$work/install-fails" ] || { cat "$work/install-fails" >&2; exit 100; } ;;
esac
exit 0
STUB
chmod +x "$work/bin/apt-get"

# Runs install-packages.sh with these arguments: its exit code in status,
# its output in out.
run() {
    : >"$work/calls"
    status=0
    out=$(PATH="$work/bin:$PATH" APT_CONFIG="$work/apt.conf" PELLUCART_APT_LOCK_SECONDS=3 \
        bash "$install_packages" "$@" 2>&1) || status=$?
}

absent=pellucart-no-such-package

# Installed packages: apt-get is never called.
echo 0 >"$work/locked"
run bash coreutils
[ "$status" = 0 ] && [ ! -s "$work/calls" ] || fail "installed packages called apt-get: $(cat "$work/calls")"

# The lock held for two calls: one line that it waits, then the install.
echo 2 >"$work/locked"
run "$absent"
[ "$status" = 0 ] || fail "a lock released after two tries failed the install: $out"
[ "$(grep -c 'Waiting for another package manager' <<<"$out")" = 1 ] || fail "waiting was not said once: $out"
grep -q "^install -y -qq $absent\$" "$work/calls" || fail "no install after the lock was released: $(cat "$work/calls")"

# The lock never released: a clear line when the time is up, no install.
echo 1000 >"$work/locked"
run "$absent"
[ "$status" != 0 ] || fail "a lock held for good did not fail the install"
grep -q 'another package manager still holds the lock after 3 s' <<<"$out" || fail "no clear line when the time was up: $out"
! grep -q '^install' "$work/calls" || fail "installed while the lock was held"

# Any other failure ends the run at once, with apt-get's own words.
echo 0 >"$work/locked"
echo "E: Unable to locate package $absent" >"$work/install-fails"
run "$absent"
[ "$status" != 0 ] || fail "a failed install succeeded"
grep -q "Unable to locate package $absent" <<<"$out" || fail "apt-get's error was not shown: $out"
! grep -q Waiting <<<"$out" || fail "waited on a failure that is no lock: $out"
: >"$work/install-fails"

# bookworm-backports from the machine's own archive, added once.
run --backports "$absent=1.0"
[ "$status" = 0 ] || fail "a backports install failed: $out"
added=$work/etc/sources.list.d/bookworm-backports.sources
grep -qx 'URIs: http://archive.invalid/stand-in/' "$added" || fail "backports not from the machine's archive: $(cat "$added")"
grep -qx 'Suites: bookworm-backports' "$added" || fail "no bookworm-backports suite: $(cat "$added")"
grep -q "^install -y -qq -t bookworm-backports --no-install-recommends $absent\$" "$work/calls" ||
    fail "not installed from bookworm-backports: $(cat "$work/calls")"
run --backports "$absent=1.0"
! grep -q '^indextargets' "$work/calls" || fail "the backports source was looked up again"

# No Debian bookworm source: said so, nothing written.
rm "$added"
sed -i 's|printf .%s\\n. http://archive.invalid/stand-in/ http://archive.invalid/stand-in/|true|' "$work/bin/apt-get"
run --backports "$absent=1.0"
[ "$status" != 0 ] && grep -q 'no Debian bookworm archive' <<<"$out" || fail "a machine without a bookworm source: $out"
[ ! -e "$added" ] || fail "a backports source was written without an archive"

echo "install-packages.sh: every case passed"
