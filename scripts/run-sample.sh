#!/usr/bin/env bash
# Installs what is needed, builds, builds the sample package and installs it
# silently, then shows where the log and the installed files are. The
# package's data (its log and work folders) goes to $UPDPKG_DATA, by default a
# folder in the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build.sh
build_dir=${BUILD_DIR:-build}
export UPDPKG_DATA=${UPDPKG_DATA:-$PWD/$build_dir/sample-data}
package="$build_dir/sample-update"
"$build_dir/bin/updpkg-build" --package resources/sample --out "$package"
status=0
"$package" /s || status=$?
echo "sample-update /s exited with status $status"
echo "log:       $UPDPKG_DATA/updpkg/logs/sample-update.log (UTF-16LE)"
echo "installed: /opt/updpkg-sample/installed.txt"
cat /opt/updpkg-sample/installed.txt 2>/dev/null || true
exit "$status"
