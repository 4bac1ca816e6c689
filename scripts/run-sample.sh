#!/usr/bin/env bash
# Installs what is needed, builds the programs, builds the sample package and
# installs it silently, then shows where the log and the installed files are.
# Each step prints one line; the package manager's and the build's output go
# to a log file in the build folder, shown when a step fails. The package's
# data (its log and work folders) goes to $UPDPKG_DATA, by default a folder in
# the build folder. The build runs JOBS jobs at once (by default one a core).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/steps.sh
build_dir=${BUILD_DIR:-build}
jobs=${JOBS:-$(nproc)}
steps_begin "$build_dir/run-sample.log"

# Only what a package is made of: the runner, the unzip tool, the dialog
# module (where WebKitGTK is installed) and the builder; the tests are left
# to scripts/test.sh.
build_programs() {
  local targets
  targets=$(bash scripts/program-targets.sh "$build_dir")
  echo "targets:" $targets
  # shellcheck disable=SC2086
  cmake --build "$build_dir" -j"$jobs" --target $targets
}

step "installing the Debian packages needed (first time: minutes)" bash scripts/deps.sh
configure_build "$build_dir"
step "building the programs" build_programs
export UPDPKG_DATA=${UPDPKG_DATA:-$PWD/$build_dir/sample-data}
package="$build_dir/sample-update"
step "building the sample package" "$build_dir/bin/updpkg-build" --package resources/sample --out "$package"
steps_end

status=0
"$package" /s || status=$?
echo "$package /s exited with status $status (see README.md, \"Exit status\")"
echo "log:       $UPDPKG_DATA/updpkg/logs/sample-update.log (UTF-16LE; read it with iconv -f UTF-16LE -t UTF-8)"
echo "installed: /opt/updpkg-sample/installed.txt"
cat /opt/updpkg-sample/installed.txt 2>/dev/null || true
exit "$status"
