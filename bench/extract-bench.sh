#!/usr/bin/env bash
# Extraction benchmark: builds a package with a large generated payload and
# compares `updpkg /e=FOLDER` with Debian's unzip on the same archive, and
# reports the peak resident memory of updpkg and of its unzip tool. Beside
# them: the sample package's overhead (its size minus its payload) and the
# start-up time of `/c` and `/?` (median of RUNS runs, default 200).
#
# Usage: bash bench/extract-bench.sh [SIZE_MIB]   (default 1024)
# Needs a build (build/bin, or BUILD_DIR) and the packages unzip and time.
# Targets: extraction time within 10% of unzip's; updpkg under 16 MiB;
# package overhead at most 2.5 MiB.
set -euo pipefail
cd "$(dirname "$0")/.."
size_mib=${1:-1024}
bin=${BUILD_DIR:-build}/bin
work=$(mktemp -d "${TMPDIR:-/tmp}/updpkg-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

# Payload: half compressible text, half random bytes, in files of 1 to 16 MiB
# plus a few hundred small files.
pkg="$work/pkg"
mkdir -p "$pkg/payload/data" "$pkg/payload/small"
cp resources/sample/{cmdline,installer,pkginfo}.xml "$pkg/"
cp -r resources/sample/helpers "$pkg/"
made=0 i=0
while [ "$made" -lt "$size_mib" ]; do
  mib=$(( (i % 16) + 1 ))
  [ $((made + mib)) -gt "$size_mib" ] && mib=$((size_mib - made))
  if [ $((i % 2)) -eq 0 ]; then
    head -c $((mib * 1048576)) /dev/urandom > "$pkg/payload/data/random-$i.bin"
  else
    { yes "updpkg benchmark line $i: the quick brown fox jumps over the lazy dog" || true; } |
      head -c $((mib * 1048576)) > "$pkg/payload/data/text-$i.txt"
  fi
  made=$((made + mib)) i=$((i + 1))
done
for n in $(seq 1 300); do
  printf 'small file %d\n' "$n" > "$pkg/payload/small/f$n.txt"
done
cp resources/sample/payload/install.sh "$pkg/payload/"

"$bin/updpkg-build" --package "$pkg" --out "$work/package" >/dev/null
rm -rf "$pkg/payload"
echo "payload: ${size_mib} MiB in $((i + 300)) files; package $(du -m "$work/package" | cut -f1) MiB"

export UPDPKG_DATA="$work/data"
seconds() { awk -F: '/Elapsed \(wall clock\)/ { n = split($0, p, ": "); t = p[n]; m = split(t, q, ":"); s = 0;
  for (k = 1; k <= m; k++) s = s * 60 + q[k]; print s }' "$1"; }
peak_kib() { awk '/Maximum resident set size/ { print $NF }' "$1"; }

sync
/usr/bin/time -v -o "$work/t-updpkg" "$work/package" "/e=$work/out-updpkg" >/dev/null
rm -rf "$work/out-updpkg"; sync
/usr/bin/time -v -o "$work/t-updpkg" "$work/package" "/e=$work/out-updpkg" >/dev/null
extracted=$(du -sm "$work/out-updpkg" | cut -f1)
rm -rf "$work/out-updpkg"; sync
# Debian's unzip warns about the program image before the archive (status 1).
/usr/bin/time -v -o "$work/t-unzip" unzip -qq -o "$work/package" -d "$work/out-unzip" >/dev/null 2>&1 || true
rm -rf "$work/out-unzip"; sync
# The unzip tool alone, to tell its memory from the runner's.
mkdir -p "$work/tool"
cp "$bin/updpkg-unzip" "$work/tool/"
/usr/bin/time -v -o "$work/t-tool" "$work/tool/updpkg-unzip" -o "$work/package" -d "$work/out-tool" >/dev/null
rm -rf "$work/out-tool"

echo "updpkg extracted ${extracted} MiB"
t_updpkg=$(seconds "$work/t-updpkg")
t_unzip=$(seconds "$work/t-unzip")
echo "updpkg /e=FOLDER: ${t_updpkg} s"
echo "Debian unzip:     ${t_unzip} s"
awk -v a="$t_updpkg" -v b="$t_unzip" 'BEGIN { printf "time ratio updpkg/unzip: %.3f (target <= 1.10)\n", a / b }'
echo "peak resident memory, updpkg with its unzip tool: $(( $(peak_kib "$work/t-updpkg") / 1024 )) MiB ($(peak_kib "$work/t-updpkg") KiB; target < 16 MiB)"
echo "peak resident memory, unzip tool alone:          $(( $(peak_kib "$work/t-tool") / 1024 )) MiB ($(peak_kib "$work/t-tool") KiB)"
echo "peak resident memory, Debian unzip:              $(( $(peak_kib "$work/t-unzip") / 1024 )) MiB ($(peak_kib "$work/t-unzip") KiB)"

# The sample package: what a package costs beyond its payload, and how fast
# the runner starts. The resource block starts where the bare runner ends;
# its header holds the payload's size at offset 40.
sample="$work/sample-update"
"$bin/updpkg-build" --package resources/sample --out "$sample" >/dev/null
package_size=$(stat -c %s "$sample")
block=$(stat -c %s "$bin/updpkg")
payload_size=$(od -An -t u8 -j $((block + 40)) -N 8 "$sample" | tr -d ' ')
overhead=$((package_size - payload_size))
awk -v p="$package_size" -v o="$overhead" -v r="$(stat -c %s "$bin/updpkg")" -v u="$(stat -c %s "$bin/updpkg-unzip")" 'BEGIN {
  printf "sample package: %d bytes, overhead %d bytes = %.2f MiB (target <= 2.50 MiB; runner %d, unzip tool %d)\n", p, o, o / 1048576, r, u }'
runs=${RUNS:-200}
median_ms() {
  local i t0 t1
  for ((i = 0; i < runs; i++)); do
    t0=$EPOCHREALTIME
    "$@" >/dev/null 2>&1 || true
    t1=$EPOCHREALTIME
    echo "$t0 $t1"
  done | awk '{ print ($2 - $1) * 1000 }' | sort -n |
    awk '{ v[NR] = $1 } END { printf "%.2f", (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
export LC_ALL=C
# A process start of the machine (/bin/true) for scale.
echo "start-up, median of $runs runs: /c $(median_ms "$sample" /c) ms, /? $(median_ms "$sample" '/?') ms" \
     "(/bin/true $(median_ms /bin/true) ms)"
