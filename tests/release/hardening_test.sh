#!/usr/bin/env bash
# Debian's own checker on a Linux build of the program: position
# independent, stack protector, fortified functions, read-only relocations
# and immediate binding, each "yes". (Control-flow protection it finds only
# where every object linked carries the markers, and Debian's static C++
# runtime does not: not asked.)
# Argument: the program.
set -euo pipefail
program=$1

source "$(dirname "${BASH_SOURCE[0]}")/../support/script-outcome.sh"

command -v hardening-check >/dev/null || skip "hardening-check is not installed (apt-get install devscripts)"
[ -f "$program" ] || fail "$program is not built"
report=$(hardening-check --nocfprotection "$program" 2>&1) || fail "hardening-check finds $program unprotected:
$report"
for check in 'Position Independent Executable' 'Stack protected' 'Fortify Source functions' \
    'Read-only relocations' 'Immediate binding'; do
    grep -q "^ $check: yes" <<<"$report" || fail "$check is not yes:
$report"
done
echo "$report"
