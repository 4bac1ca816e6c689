#!/usr/bin/env bash
# Time to a painted dialog: the sample package run with no options, from its
# start to the first draw of its main page, beside a bare WebKitGTK window
# that loads the same page (bench/BareWebView.cpp), both on an Xvfb display
# of the script's own. Runs alternate; prints each run, the medians, their
# ratio and the machine's load. Not part of the tests.
#   bash bench/dialog-bench.sh [RUNS]      (BUILD_DIR: the build folder)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
runs=${1:-5}
cmake --build "$build" -j2 --target bench-bare-webview updpkg updpkg-build updpkg-unzip updpkg-webhost >/dev/null

work=$(mktemp -d)
xvfb=
cleanup() { [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=":$(tr -d '[:space:]' < "$work/display")"

# The sample package, installing into the work folder (it is never installed:
# the run closes the dialog once the main page is painted).
cp -r "$root/resources/sample" "$work/package"
sed -i "s|/opt/updpkg-sample|$work/target|g" "$work/package/installer.xml"
"$build/bin/updpkg-build" --package "$work/package" --out "$work/sample-update" >/dev/null
mkdir -p "$work/data" "$work/machine"

dialog_run() {
  rm -rf "$work/trace"; mkdir -p "$work/trace"
  echo "104 closebox" > "$work/trace/clicks.txt"
  local t0; t0=$(date +%s.%N)
  UPDPKG_DATA="$work/data" UPDPKG_MACHINE="$work/machine" UPDPKG_WEBHOST_TRACE="$work/trace" \
    timeout 120 "$work/sample-update" >/dev/null 2>&1 || true
  [ -s "$work/trace/painted.txt" ] || { echo "the dialog painted nothing" >&2; exit 1; }
  awk -v a="$(cat "$work/trace/painted.txt")" -v b="$t0" 'BEGIN { print a - b }'
}
bare_run() {
  local t0 t1; t0=$(date +%s.%N)
  t1=$(timeout 120 "$build/bench/bench-bare-webview" "$root/resources/pages" 2>/dev/null)
  awk -v a="$t1" -v b="$t0" 'BEGIN { print a - b }'
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

: > "$work/bare.txt"; : > "$work/dialog.txt"
for i in $(seq "$runs"); do
  b=$(bare_run); d=$(dialog_run)
  echo "$b" >> "$work/bare.txt"; echo "$d" >> "$work/dialog.txt"
  printf 'run %d: bare WebKitGTK window %.2f s   package dialog %.2f s\n' "$i" "$b" "$d"
done
mb=$(median < "$work/bare.txt"); md=$(median < "$work/dialog.txt")
printf 'median to first paint: bare WebKitGTK window %.2f s   package dialog %.2f s   ratio %.2f\n' \
  "$mb" "$md" "$(awk -v a="$md" -v b="$mb" 'BEGIN { print a / b }')"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
