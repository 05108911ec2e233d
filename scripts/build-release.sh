#!/usr/bin/env bash
# Builds a release from this source tree: the Windows programs (32-bit, the
# release, and 64-bit), the Linux program, and their packages, in fresh
# folders, then writes SHA256SUMS beside the packages:
#   build-release.sh [--output FOLDER] [--pfx FILE --password-file FILE [--timestamp URL]]
# The same commit gives the same bytes wherever and whenever it is built:
# every time stamp is the last commit's date (SOURCE_DATE_EPOCH, when set,
# takes its place). With a key, the Windows programs are signed before they
# are packed and the MSI after (scripts/sign-release.sh); without one,
# nothing is signed.
# Packages: FOLDER/packages (build/release/packages by default).
set -euo pipefail
source_dir=$(realpath "$(dirname "$0")/..")
cd "$source_dir"

usage() {
    echo "usage: build-release.sh [--output FOLDER] [--pfx FILE --password-file FILE [--timestamp URL]]" >&2
    exit 2
}
output=build/release
signing=()
while (($# > 0)); do
    case "$1" in
    --output) (($# >= 2)) || usage; output=$2; shift 2 ;;
    --pfx | --password-file | --timestamp) (($# >= 2)) || usage; signing+=("$1" "$2"); shift 2 ;;
    *) usage ;;
    esac
done
# A key is a file and its password file, both or neither.
if ((${#signing[@]} > 0)); then
    [[ " ${signing[*]} " == *" --pfx "* && " ${signing[*]} " == *" --password-file "* ]] || usage
fi
output=$(realpath -m "$output")
# The folder is emptied first: only one that is empty, missing or made by
# this script before, never a folder of other files given by mistake.
marker=$output/.pellucart-release
if [ -e "$output" ] && [ ! -f "$marker" ] && [ -n "$(ls -A "$output" 2>/dev/null || echo file)" ]; then
    echo "$output holds other files than a release: name a new folder with --output" >&2
    exit 1
fi

bash scripts/install-packages.sh cmake ninja-build g++ libgnutls28-dev g++-mingw-w64-i686 g++-mingw-w64-x86-64 \
    dpkg-dev file zip faketime wixl msitools rpm

# What the packages record of files and folders does not depend on who builds.
umask 022
SOURCE_DATE_EPOCH=$(bash packaging/source-stamp.sh "$source_dir" date)
export SOURCE_DATE_EPOCH
echo "release of commit $(bash packaging/source-stamp.sh "$source_dir" commit), dated $(date -u -d "@$SOURCE_DATE_EPOCH" '+%Y-%m-%d %H:%M:%S UTC')"

rm -rf "$output"
mkdir -p "$output"
touch "$marker"
for preset in windows-x86 windows-x64 linux; do
    cmake --preset "$preset" -B "$output/$preset" -DPELLUCART_TESTS=OFF >/dev/null
    cmake --build "$output/$preset"
done

windows_files=()
for preset in windows-x86 windows-x64; do
    windows_files+=("$output/$preset/pellucart.exe" "$output/$preset/pellucart-messages.dll")
done
((${#signing[@]} == 0)) || bash scripts/sign-release.sh "${signing[@]}" "${windows_files[@]}"

packages=$output/packages
mkdir -p "$packages"
cmake --build "$output/windows-x86" --target zip msi
cmake --build "$output/windows-x64" --target zip
msi=$(ls "$output"/windows-x86/pellucart-*-x86.msi)
((${#signing[@]} == 0)) || bash scripts/sign-release.sh "${signing[@]}" "$msi"
(cd "$output/linux" && cpack -G DEB -B "$output/linux/deb" >/dev/null && cpack -G RPM -B "$output/linux/rpm" >/dev/null)
cp "$output"/windows-x86/pellucart-*.zip "$output"/windows-x64/pellucart-*.zip "$msi" \
    "$output"/linux/deb/*.deb "$output"/linux/rpm/*.rpm "$packages/"
(cd "$packages" && LC_ALL=C sha256sum -- $(LC_ALL=C ls | grep -vx SHA256SUMS) >SHA256SUMS)
echo "packages in $packages:"
cat "$packages/SHA256SUMS"
