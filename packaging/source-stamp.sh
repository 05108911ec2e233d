#!/usr/bin/env bash
# Prints what a release takes from its source tree, never from the clock,
# the folder or the user:
#   date    the time every package carries, in seconds since 1970:
#           SOURCE_DATE_EPOCH when it is set, else the date of the tree's
#           last commit, else (a tree without its history) the date of the
#           changelog's newest entry;
#   commit  the last commit's id, or "none" for a tree without its history.
# Arguments: the source folder, date or commit.
set -euo pipefail
source_dir=$(realpath "$1")
query=$2

# Only this tree's own history counts, not that of a repository around it.
git=(git -c "safe.directory=$source_dir" -C "$source_dir")
has_history() {
    local top
    top=$("${git[@]}" rev-parse --show-toplevel 2>/dev/null) && [ "$(realpath "$top")" = "$source_dir" ]
}

case "$query" in
date)
    if [ -n "${SOURCE_DATE_EPOCH:-}" ]; then
        [[ $SOURCE_DATE_EPOCH =~ ^[0-9]+$ ]] || { echo "SOURCE_DATE_EPOCH is not a number of seconds: $SOURCE_DATE_EPOCH" >&2; exit 1; }
        echo "$SOURCE_DATE_EPOCH"
    elif has_history; then
        "${git[@]}" log -1 --format=%ct
    else
        entry=$(sed -n 's/^ -- .*>  //p' "$source_dir/doc/changelog" | head -n 1)
        [ -n "$entry" ] || { echo "no commit and no changelog entry in $source_dir to date the release by" >&2; exit 1; }
        date -u -d "$entry" +%s
    fi
    ;;
commit)
    if has_history; then "${git[@]}" rev-parse HEAD; else echo none; fi
    ;;
*)
    echo "usage: source-stamp.sh SOURCE_FOLDER date|commit" >&2
    exit 2
    ;;
esac
