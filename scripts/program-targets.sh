#!/usr/bin/env bash
# Names, one a line, the build targets a package is made of: the runner, the
# unzip tool, the builder and, where the build folder has it (WebKitGTK was
# found when it was configured), the on-screen dialog module.
#
#   bash scripts/program-targets.sh BUILD_DIR
set -euo pipefail
build_dir=${1:?usage: program-targets.sh BUILD_DIR}
# The whole list is read before it is searched: a search that stopped at
# the first match would leave the build tool writing into a closed pipe,
# which pipefail counts as a failure.
all=$(cmake --build "$build_dir" --target help)
echo updpkg
echo updpkg-unzip
echo updpkg-build
if grep -qw updpkg-webhost <<<"$all"; then
  echo updpkg-webhost
fi
