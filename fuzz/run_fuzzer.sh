#!/usr/bin/env bash
# Runs a fuzz target for a bounded time over its committed seeds; new inputs
# go to a scratch folder. Any finding (a crash, a broken property, a leak,
# undefined behaviour, a timeout) fails with the input that caused it.
set -euo pipefail
target=$1
seeds=$2
seconds=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
"$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
    -print_final_stats=1 "$scratch" "$seeds"
