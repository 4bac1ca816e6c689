#!/usr/bin/env bash
# Installs what is needed, builds, builds the sample package and installs it
# silently, then shows where the log and the installed files are.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build.sh
build_dir=${BUILD_DIR:-build}
package="$build_dir/sample-update"
"$build_dir/bin/updpkg-build" --package resources/sample --out "$package"
status=0
"$package" /s || status=$?
echo "sample-update /s exited with status $status"
echo "log:       ${UPDPKG_DATA:-/var/lib}/updpkg/logs/sample-update.log"
echo "installed: /opt/updpkg-sample/installed.txt"
cat /opt/updpkg-sample/installed.txt 2>/dev/null || true
exit "$status"
