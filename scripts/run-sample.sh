#!/usr/bin/env bash
# Installs what is needed, builds, makes the sample package and runs it.
# The package's data (its log) goes to $UPDPKG_DATA, by default a folder in
# the build folder, so no system folder is written.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build.sh
build_dir=${BUILD_DIR:-build}
export UPDPKG_DATA=${UPDPKG_DATA:-$PWD/$build_dir/sample-data}
package="$build_dir/sample/sample-pkg"
mkdir -p "$build_dir/sample"
"$build_dir/bin/updpkg-build" --package resources/sample --out "$package"
echo "== $package /?"
"$package" '/?'
echo "== $package /c (the capability mask; a status keeps 8 bits, so it exits 255)"
status=0
"$package" /c || status=$?
echo "exit status: $status"
echo "== log: $UPDPKG_DATA/updpkg/logs/sample-pkg.log (UTF-16LE)"
