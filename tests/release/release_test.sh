#!/usr/bin/env bash
# Builds the release twice with scripts/build-release.sh, from two copies of
# this source tree in folders of different depth, one after the other, with
# different umasks, time zones and locales, and checks that every package and
# program is the same byte for byte, that SHA256SUMS lists them, and that
# every time stamp in them is the last commit's date. First, how
# packaging/source-stamp.sh dates and names a tree.
# Argument: the source folder.
set -euo pipefail
source_dir=$(realpath "$1")

source "$(dirname "${BASH_SOURCE[0]}")/../support/script-outcome.sh"

git=(git -c "safe.directory=$source_dir" -C "$source_dir")
[ "$("${git[@]}" rev-parse --show-toplevel 2>/dev/null || true)" = "$source_dir" ] ||
    skip "$source_dir is not a git checkout: a release is dated by its last commit"
commit_date=$("${git[@]}" log -1 --format=%ct)
commit=$("${git[@]}" rev-parse HEAD)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
stamp=$source_dir/packaging/source-stamp.sh

# --- source-stamp.sh: a tree's date and commit ---
# A copy without its history, inside a repository of its own: that
# repository's commit must not date it; the changelog's newest entry does.
outer=$work/outer
mkdir -p "$outer/tree/doc"
cp "$source_dir/doc/changelog" "$outer/tree/doc/"
git -C "$outer" init -q
git -C "$outer" -c user.name=t -c user.email=t@t.invalid commit -q --allow-empty --date=@1000000000 -m outer
changelog_date=$(date -u -d "$(sed -n 's/^ -- .*>  //p' "$source_dir/doc/changelog" | head -n 1)" +%s)
# tree, query, SOURCE_DATE_EPOCH ("-" for unset), the exit status and output expected
while read -r tree query epoch expected_status expected; do
    tree=${tree/@source@/$source_dir}
    tree=${tree/@outer@/$outer/tree}
    status=0
    if [ "$epoch" = - ]; then
        out=$(env -u SOURCE_DATE_EPOCH bash "$stamp" "$tree" "$query" 2>/dev/null) || status=$?
    else
        out=$(SOURCE_DATE_EPOCH=$epoch bash "$stamp" "$tree" "$query" 2>/dev/null) || status=$?
    fi
    [ "$status" = "$expected_status" ] && [ "$out" = "$expected" ] ||
        fail "source-stamp.sh $tree $query (SOURCE_DATE_EPOCH $epoch): $status \"$out\", not $expected_status \"$expected\""
done <<EOF
@source@ date - 0 $commit_date
@source@ commit - 0 $commit
@source@ date 1234567890 0 1234567890
@source@ date 12x 1 
@source@ date 1.5 1 
@outer@ date - 0 $changelog_date
@outer@ commit - 0 none
@source@ when - 2 
EOF

# --- what build-release.sh refuses before it builds anything ---
# A folder of other files is never emptied; a key is a file and its password
# file, both or neither.
mkdir -p "$work/keep"
printf 'kept\n' >"$work/keep/notes.txt"
while IFS='|' read -r arguments expected_status expected_text; do
    read -r -a argv <<<"${arguments//@work@/$work}"
    expected_text=${expected_text//@work@/$work}
    status=0
    said=$(bash "$source_dir/scripts/build-release.sh" "${argv[@]}" 2>&1) || status=$?
    [ "$status" = "$expected_status" ] && grep -qF -- "$expected_text" <<<"$said" ||
        fail "build-release.sh $arguments: $status \"$said\", not $expected_status \"$expected_text\""
done <<'EOF'
--output @work@/keep|1|@work@/keep holds other files than a release
--output @work@/new --pfx @work@/a.pfx|2|usage: build-release.sh
--output @work@/new --password-file @work@/a.password --timestamp http://timestamp.invalid/|2|usage: build-release.sh
--output|2|usage: build-release.sh
EOF
[ "$(cat "$work/keep/notes.txt")" = kept ] || fail "build-release.sh changed a folder of other files"
[ ! -e "$work/new" ] || fail "build-release.sh made its folder before refusing"

# --- two builds of the same commit ---
copy() {
    mkdir -p "$1"
    (cd "$source_dir" && tar --exclude=./build -cf - .) | tar -xf - -C "$1"
}
first=$work/a
second=$work/b/a/folder/further/down
copy "$first/src"
copy "$second/src"
(umask 022 && env -u SOURCE_DATE_EPOCH TZ=UTC LC_ALL=C \
    bash "$first/src/scripts/build-release.sh" --output "$first/out") >"$work/first.log" 2>&1 ||
    fail "the first build failed: $(tail -n 20 "$work/first.log")"
(umask 077 && env -u SOURCE_DATE_EPOCH TZ=Pacific/Chatham LC_ALL=C.UTF-8 \
    bash "$second/src/scripts/build-release.sh" --output "$second/out") >"$work/second.log" 2>&1 ||
    fail "the second build failed: $(tail -n 20 "$work/second.log")"

packages=(pellucart-1.0.0.0-1.x86_64.rpm pellucart-1.0.0.0-windows-x64.zip pellucart-1.0.0.0-windows-x86.zip
    pellucart-1.0.0.0-x86.msi pellucart_1.0.0.0_amd64.deb)
[ "$(ls "$first/out/packages")" = "$(printf '%s\n' SHA256SUMS "${packages[@]}" | LC_ALL=C sort)" ] ||
    fail "unexpected packages: $(ls "$first/out/packages")"
[ "$(cut -d ' ' -f 3 "$first/out/packages/SHA256SUMS")" = "$(printf '%s\n' "${packages[@]}")" ] ||
    fail "SHA256SUMS does not list every package: $(cat "$first/out/packages/SHA256SUMS")"
(cd "$second/out/packages" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not match its packages"
for file in "${packages[@]/#/packages/}" packages/SHA256SUMS \
    windows-x86/pellucart.exe windows-x86/pellucart-messages.dll windows-x64/pellucart.exe \
    windows-x64/pellucart-messages.dll linux/pellucart; do
    cmp "$first/out/$file" "$second/out/$file" || fail "$file differs between the two builds"
done

# --- every time stamp is the commit's date ---
cd "$first/out/packages"
expect_dates() {  # what, then the dates found, one a line; the date expected when not the commit's
    local what=$1 expected=${2:-$commit_date} found
    found=$(sort -u)
    [ "$found" = "$expected" ] || fail "$what carries other times than the commit's ($expected): $found"
}
# An ar archive's members: a 60-byte header each, its time at byte 16.
deb_member_times() {
    local offset=8 total size
    total=$(stat -c %s "$1")
    while ((offset < total)); do
        dd if="$1" bs=1 skip=$((offset + 16)) count=12 status=none | tr -d ' '
        echo
        size=$(dd if="$1" bs=1 skip=$((offset + 48)) count=10 status=none | tr -d ' ')
        offset=$((offset + 60 + size + size % 2))
    done
}
deb_member_times pellucart_1.0.0.0_amd64.deb | expect_dates "the .deb's members"
dpkg-deb --fsys-tarfile pellucart_1.0.0.0_amd64.deb | tar -tv --full-time --utc | awk '{print $4"T"$5"Z"}' |
    while read -r stamp_text; do date -u -d "$stamp_text" +%s; done | expect_dates "the .deb's files"
rpm -qp --qf '%{BUILDTIME}\n' pellucart-1.0.0.0-1.x86_64.rpm 2>/dev/null | expect_dates "the RPM's build time"
rpm -qp --qf '[%{FILEMTIMES}\n]' pellucart-1.0.0.0-1.x86_64.rpm 2>/dev/null | expect_dates "the RPM's files"
for arch in x86 x64; do
    # A zip's DOS time counts in steps of two seconds.
    TZ=UTC zipinfo -T "pellucart-1.0.0.0-windows-$arch.zip" | awk '/^-/ {print $7}' |
        while read -r t; do date -u -d "${t:0:8} ${t:9:2}:${t:11:2}:${t:13:2}" +%s; done |
        expect_dates "the $arch zip's files" $((commit_date - commit_date % 2))
done
created=$(TZ=UTC msiinfo suminfo pellucart-1.0.0.0-x86.msi | sed -n 's/^\(Created\|Last saved\): //p')
while read -r line; do date -u -d "$line UTC" +%s; done <<<"$created" | expect_dates "the MSI's summary"
# The PE header's time stamp: zero, no time at all.
for file in windows-x86/pellucart.exe windows-x86/pellucart-messages.dll windows-x64/pellucart.exe; do
    header=$(od -An -tu4 -j 60 -N 4 "$first/out/$file" | tr -d ' ')
    [ "$(od -An -tu4 -j $((header + 8)) -N 4 "$first/out/$file" | tr -d ' ')" = 0 ] ||
        fail "$file has a time stamp in its PE header"
done

echo "the same packages from both builds:"
cat SHA256SUMS
(cd "$first/out" && sha256sum windows-x86/pellucart.exe windows-x86/pellucart-messages.dll windows-x64/pellucart.exe \
    windows-x64/pellucart-messages.dll linux/pellucart)
