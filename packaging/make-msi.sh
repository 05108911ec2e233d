#!/usr/bin/env bash
# Builds the Windows Installer package from a windows-x86 build folder with
# wixl, then adds what wixl 0.101 cannot write: the Environment table that
# appends the install folder to the system PATH (and takes it away again),
# and the two actions that apply it.
# Arguments: the build folder, the .wxs template, the release's version
# (1.0.0.0), the package's version (its first three fields), the output file.
set -euo pipefail
build=$1
template=$2
version=$3
msi_version=$4
output=$(realpath -m "$5")

# wixl takes File/@Source relative to the folder it runs in.
cd "$build"
sed -e "s/@MSI_VERSION@/$msi_version/g" -e "s/@PROJECT_VERSION@/$version/g" "$template" >pellucart.wxs
rm -f "$output"
wixl --arch x86 --output "$output" pellucart.wxs
msibuild "$output" -q 'CREATE TABLE `Environment` (`Environment` CHAR(72) NOT NULL, `Name` CHAR(255) NOT NULL LOCALIZABLE, `Value` CHAR(255) LOCALIZABLE, `Component_` CHAR(72) NOT NULL PRIMARY KEY `Environment`)'
# "=-*": set at install, removed at uninstall, in the system's environment;
# "[~];" keeps what PATH holds and appends the folder.
msibuild "$output" -q "INSERT INTO \`Environment\` (\`Environment\`, \`Name\`, \`Value\`, \`Component_\`) VALUES ('PathEntry', '=-*PATH', '[~];[INSTALLDIR]', 'Program')"
msibuild "$output" -q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Sequence\`) VALUES ('RemoveEnvironmentStrings', 3300)"
msibuild "$output" -q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Sequence\`) VALUES ('WriteEnvironmentStrings', 5200)"
