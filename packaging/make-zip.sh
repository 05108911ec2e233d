#!/usr/bin/env bash
# Builds the Windows zip from a Windows build folder: what the folder
# installs, under one folder named as the zip. The same sources give the
# same bytes: every file carries the release's date, the names go in in
# sorted order, and no owner or extra time is recorded (zip -X).
# Arguments: the build folder, the package's name, the output file.
set -euo pipefail
build=$(realpath "$1")
name=$2
output=$(realpath -m "$3")
source_dir=$(realpath "$(dirname "$0")/..")

epoch=$(bash "$source_dir/packaging/source-stamp.sh" "$source_dir" date)
stage=$build/zip-stage
rm -rf "$stage"
mkdir -p "$stage"
cmake --install "$build" --prefix "$stage/$name" >/dev/null
# Read and run by everyone, written by nobody, whatever the umask was.
chmod -R u=rwX,go=rX "$stage/$name"
# zip keeps a DOS time, in steps of two seconds, and rounds an odd second
# up: the files carry the even second at or before the release's date.
find "$stage/$name" -exec touch -h -d "@$((epoch - epoch % 2))" {} +
rm -f "$output"
# A DOS time is local time: UTC, for every builder alike.
(cd "$stage" && find "$name" -type f | LC_ALL=C sort | TZ=UTC zip -X -D -q -@ "$output")
