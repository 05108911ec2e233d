#!/usr/bin/env bash
# Builds the Windows Installer package from a windows-x86 build folder with
# wixl, then adds what wixl 0.101 cannot write: the Environment table that
# appends the install folder to the system PATH (and takes it away again),
# and the two actions that apply it.
# The same sources give the same bytes: the package's codes derive from the
# version, the commit and the files, and its times (the summary's, and the
# cabinet's) are the release's date, since wixl and msibuild would write
# random codes and the clock.
# Arguments: the build folder, the .wxs template, the release's version
# (1.0.0.0), the package's version (its first three fields), the output file.
set -euo pipefail
build=$(realpath "$1")
template=$(realpath "$2")
version=$3
msi_version=$4
output=$(realpath -m "$5")
source_dir=$(realpath "$(dirname "$0")/..")

epoch=$(bash "$source_dir/packaging/source-stamp.sh" "$source_dir" date)
commit=$(bash "$source_dir/packaging/source-stamp.sh" "$source_dir" commit)
export TZ=UTC

# A GUID named by a text: its SHA-1 shaped as an RFC 4122 version 5 UUID.
named_guid() {
    local h
    h=$(printf '%s' "$1" | sha1sum | tr a-f A-F)
    printf '%s-%s-5%s-%X%s-%s' "${h:0:8}" "${h:8:4}" "${h:13:3}" $(((0x${h:16:1} & 3) | 8)) "${h:17:3}" "${h:20:12}"
}

# wixl takes File/@Source relative to the folder it runs in; the files are
# copied there with the release's date, which the cabinet records.
stage=$build/msi-stage
rm -rf "$stage"
mkdir -p "$stage"
files=(pellucart.exe pellucart-messages.dll LICENSE.txt)
for file in "${files[@]}"; do
    cp "$build/$file" "$stage/$file"
    touch -d "@$epoch" "$stage/$file"
done
content=$(cd "$stage" && sha256sum "${files[@]}")
# A product code for each release; a package code for each distinct package.
product_code=$(named_guid "Pellucart product $version $commit")
package_code=$(named_guid "Pellucart package $version $commit $content")
sed -e "s/@MSI_VERSION@/$msi_version/g" -e "s/@PROJECT_VERSION@/$version/g" \
    -e "s/@PRODUCT_CODE@/$product_code/g" "$template" >"$stage/pellucart.wxs"

# wixl and msibuild stamp the summary with the clock: theirs stands still at
# the release's date (an absolute time given with -f stops libfaketime's
# clock; the plain form starts it there and lets it run, so a build slowed
# by a busy machine stamped a later second).
at_release_date=(faketime -f "$(date -u -d "@$epoch" '+%Y-%m-%d %H:%M:%S')")
cd "$stage"
rm -f "$output"
"${at_release_date[@]}" wixl --arch x86 --output "$output" pellucart.wxs
"${at_release_date[@]}" msibuild "$output" -q 'CREATE TABLE `Environment` (`Environment` CHAR(72) NOT NULL, `Name` CHAR(255) NOT NULL LOCALIZABLE, `Value` CHAR(255) LOCALIZABLE, `Component_` CHAR(72) NOT NULL PRIMARY KEY `Environment`)'
# "=-*": set at install, removed at uninstall, in the system's environment;
# "[~];" keeps what PATH holds and appends the folder.
"${at_release_date[@]}" msibuild "$output" -q "INSERT INTO \`Environment\` (\`Environment\`, \`Name\`, \`Value\`, \`Component_\`) VALUES ('PathEntry', '=-*PATH', '[~];[INSTALLDIR]', 'Program')"
"${at_release_date[@]}" msibuild "$output" -q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Sequence\`) VALUES ('RemoveEnvironmentStrings', 3300)"
"${at_release_date[@]}" msibuild "$output" -q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Sequence\`) VALUES ('WriteEnvironmentStrings', 5200)"
# wixl draws the package code at random whatever the source says; msibuild
# sets it, given the summary's subject, author and template again.
summary() { msiinfo suminfo "$output" | sed -n "s/^$1: //p"; }
"${at_release_date[@]}" msibuild "$output" -s "$(summary Subject)" "$(summary Author)" "$(summary Template)" "{$package_code}"
