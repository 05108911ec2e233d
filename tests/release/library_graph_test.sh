#!/usr/bin/env bash
# The program's libraries call each other one way down: in each build no
# library needs a symbol that a library above it defines. Prints which
# library needs which, with the symbols, for each build.
# Arguments: the Linux build's libraries, top first (cli, the writer, the
# collector path, the platform's, the formats), then the folder holding
# the windows-x86 and windows-x64 build trees.
set -euo pipefail
linux_libraries=("${@:1:5}")
windows_builds=$6

source "$(dirname "${BASH_SOURCE[0]}")/../support/script-outcome.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# needs NM PREFIX LIBRARY...: each library's needs of the others, "upper ->
# lower: symbols" (PREFIX: what the platform puts before a C symbol);
# fails on a need of a library above.
needs() {
    local nm=$1 prefix=$2
    shift 2
    local libraries=("$@") count=$#
    for ((i = 0; i < count; i++)); do
        [ -f "${libraries[i]}" ] || fail "${libraries[i]} is not built"
        "$nm" -g --defined-only "${libraries[i]}" 2>/dev/null | awk 'NF >= 3 {print $3}' | sort -u >"$work/defined$i"
        "$nm" -g -u "${libraries[i]}" 2>/dev/null | awk '{print $NF}' | sort -u >"$work/needed$i"
    done
    local upward=0
    for ((i = 0; i < count; i++)); do
        for ((j = 0; j < count; j++)); do
            [ "$i" = "$j" ] && continue
            local symbols
            symbols=$(comm -12 "$work/needed$i" "$work/defined$j" | sed "s/^$prefix//" | c++filt | sed 's/(.*//' |
                tr '\n' ' ')
            [ -n "$symbols" ] || continue
            local from to
            from=$(basename "${libraries[i]}" .a)
            to=$(basename "${libraries[j]}" .a)
            echo "  ${from#lib} -> ${to#lib}: $symbols"
            if [ "$j" -lt "$i" ]; then
                echo "FAILED: ${from#lib} needs ${to#lib}, a library above it"
                upward=1
            fi
        done
    done
    return "$upward"
}

status=0
linux_nm=nm
command -v gcc-nm >/dev/null && linux_nm=gcc-nm
echo "linux:"
needs "$linux_nm" "" "${linux_libraries[@]}" || status=1

for arch in x86 x64; do
    tree=$windows_builds/windows-$arch
    [ -d "$tree" ] || skip "the windows-$arch build is not there: $tree"
    nm_tool=i686-w64-mingw32-nm prefix=_
    [ "$arch" = x64 ] && nm_tool=x86_64-w64-mingw32-nm prefix=
    command -v "$nm_tool" >/dev/null || skip "$nm_tool is not installed"
    echo "windows-$arch:"
    needs "$nm_tool" "$prefix" "$tree/cli/libpellucart_cli.a" "$tree/event_log/libpellucart_event_log.a" \
        "$tree/event_log/collector/libpellucart_collector.a" "$tree/event_log/windows/libpellucart_platform.a" \
        "$tree/event_log/formats/libpellucart_formats.a" || status=1
done
exit "$status"
