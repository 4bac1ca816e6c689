#!/usr/bin/env bash
# Extraction benchmark: three payloads, each built into a package, extracted
# by `updpkg /e=FOLDER` (the runner with its unzip tool, all cores), by the
# unzip tool alone on one worker (-j 1), by Debian's unzip and by bsdtar
# from the same package file, and copied with `cp -r` from an extracted tree
# (the write floor). Runs are interleaved over several rounds; the script
# prints each one's median time and peak resident memory, the ratios and
# the goals.
#
# Usage: bash bench/extract-bench.sh [SIZE_MIB [ROUNDS]]   (default 1024 3)
#   mixed  SIZE_MIB of files of 1 to 16 MiB, half random, half text, plus
#          300 small files
#   small  100,000 files of 1 to 4 KiB (scaled by SIZE_MIB/1024, at least 1,000)
#   one    one compressible file of SIZE_MIB
# A SIZE_MIB above 4096 gives "one" an entry past 4 GiB (zip64 sizes);
# above some 8500, the mixed package itself passes 4 GiB (zip64 offsets). Needs a build (build/bin, or BUILD_DIR), python3 and
# the Debian packages unzip, libarchive-tools (bsdtar) and time. Not part of
# the test run. Last, the sample package's overhead (its size minus its
# payload), the start-up time of `/c` and `/?` (median of RUNS runs,
# default 200) and the time the package digest takes on the mixed set.
set -euo pipefail
cd "$(dirname "$0")/.."
size_mib=${1:-1024}
rounds=${2:-3}
bin=$(cd "${BUILD_DIR:-build}/bin" && pwd)
for need in unzip bsdtar /usr/bin/time python3; do
  command -v "$need" >/dev/null || { echo "missing $need (apt-get install unzip libarchive-tools time)" >&2; exit 2; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/updpkg-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
export UPDPKG_DATA="$work/data"
small_count=$(( 100000 * size_mib / 1024 ))
[ "$small_count" -lt 1000 ] && small_count=1000

# A package folder around a payload folder made by the command given.
make_package() {  # NAME
  local pkg="$work/$1-pkg"
  mkdir -p "$pkg/payload"
  cp resources/sample/{cmdline,installer,pkginfo}.xml "$pkg/"
  cp -r resources/sample/helpers "$pkg/"
  cp resources/sample/payload/install.sh "$pkg/payload/"
  echo "$pkg/payload"
}

build_package() {  # NAME
  "$bin/updpkg-build" --package "$work/$1-pkg" --out "$work/$1.pkg" >/dev/null
  rm -rf "$work/$1-pkg"
}

p=$(make_package mixed)
mkdir -p "$p/data" "$p/small"
made=0 i=0
while [ "$made" -lt "$size_mib" ]; do
  mib=$(( (i % 16) + 1 ))
  [ $((made + mib)) -gt "$size_mib" ] && mib=$((size_mib - made))
  if [ $((i % 2)) -eq 0 ]; then
    head -c $((mib * 1048576)) /dev/urandom > "$p/data/random-$i.bin"
  else
    { yes "updpkg benchmark line $i: the quick brown fox jumps over the lazy dog" || true; } |
      head -c $((mib * 1048576)) > "$p/data/text-$i.txt"
  fi
  made=$((made + mib)) i=$((i + 1))
done
for n in $(seq 1 300); do printf 'small file %d\n' "$n" > "$p/small/f$n.txt"; done
build_package mixed

p=$(make_package small)
python3 - "$p" "$small_count" <<'EOF'
import os, random, sys
root, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(1)
for i in range(count):
    folder = os.path.join(root, "d%03d" % (i // 1000))
    if i % 1000 == 0:
        os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "f%d.txt" % i), "wb") as f:
        f.write(("file %d " % i).encode() * (rng.randint(1024, 4096) // 12))
EOF
build_package small

p=$(make_package one)
{ yes "updpkg benchmark: one large compressible file, line after line after line" || true; } |
  head -c $((size_mib * 1048576)) > "$p/one.txt"
build_package one

# measure LABEL COMMAND...: appends "seconds kib" to $work/r-LABEL.
measure() {
  local label=$1; shift
  sync -f "$work"
  local start end
  start=$(date +%s%N)
  local status=0
  /usr/bin/time -f %M -o "$work/mem" "$@" >/dev/null 2>&1 || status=$?
  end=$(date +%s%N)
  # Debian's unzip ends with 1 after its warning about the data in front.
  if [ "$status" -ne 0 ] && ! [[ $label == *-unzip && $status -eq 1 ]]; then
    echo "warning: $label exited with $status" >&2
  fi
  echo "$(( (end - start) / 1000000 )) $(tail -1 "$work/mem")" >> "$work/r-$label"
}

median() {  # FILE COLUMN
  sort -n -k"$2" "$1" | awk -v c="$2" '{ v[NR] = $c } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

mkdir -p "$work/tool"
cp "$bin/updpkg-unzip" "$work/tool/"
for set in mixed small one; do
  pkg="$work/$set.pkg"
  echo "== $set: package $(du -m "$pkg" | cut -f1) MiB"
  # The tree cp copies, and a warm page cache for every contender.
  "$work/tool/updpkg-unzip" "$pkg" -d "$work/tree" >/dev/null
  for round in $(seq 1 "$rounds"); do
    measure "$set-updpkg" "$pkg" "/e=$work/out"; rm -rf "$work/out"
    measure "$set-onejob" "$work/tool/updpkg-unzip" -j 1 "$pkg" -d "$work/out"; rm -rf "$work/out"
    # Debian's unzip warns about the program image before the archive.
    measure "$set-unzip" unzip -qq -o "$pkg" -d "$work/out"; rm -rf "$work/out"
    mkdir -p "$work/out"; measure "$set-bsdtar" bsdtar -xf "$pkg" -C "$work/out"; rm -rf "$work/out"
    measure "$set-cp" cp -r "$work/tree" "$work/out"; rm -rf "$work/out"
  done
  rm -rf "$work/tree"
  for tool in updpkg onejob unzip bsdtar cp; do
    printf '  %-8s %8.3f s  peak %6d KiB\n' "$tool" \
      "$(awk -v ms="$(median "$work/r-$set-$tool" 1)" 'BEGIN { print ms / 1000 }')" "$(median "$work/r-$set-$tool" 2)"
  done
  t() { median "$work/r-$set-$1" 1; }
  awk -v u="$(t updpkg)" -v o="$(t onejob)" -v z="$(t unzip)" -v b="$(t bsdtar)" -v c="$(t cp)" 'BEGIN {
    printf "  ratios: updpkg/bsdtar %.2f  updpkg/cp %.2f  one-worker/bsdtar %.2f  updpkg/unzip %.2f\n",
      u / b, u / c, o / b, u / z }'
  mem=$(median "$work/r-$set-updpkg" 2)
  case $set in
    mixed) awk -v u="$(t updpkg)" -v o="$(t onejob)" -v b="$(t bsdtar)" -v c="$(t cp)" 'BEGIN {
             printf "  goal updpkg <= 0.5 x bsdtar: %s; <= 1.5 x cp: %s; one worker <= 1.0 x bsdtar: %s\n",
               (u <= 0.5 * b) ? "met" : "not met", (u <= 1.5 * c) ? "met" : "not met", (o <= b) ? "met" : "not met" }' ;;
    small) awk -v u="$(t updpkg)" -v b="$(t bsdtar)" 'BEGIN {
             printf "  goal updpkg <= 0.8 x bsdtar: %s\n", (u <= 0.8 * b) ? "met" : "not met" }' ;;
  esac
  awk -v m="$mem" 'BEGIN { printf "  goal peak memory of updpkg with its unzip tool < 32 MiB: %s (%.1f MiB)\n",
    (m < 32768) ? "met" : "not met", m / 1024 }'
done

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

# The package digest: every run checks it over the whole file first, so /c on
# the mixed package minus /c on the sample is its cost, set beside the
# mixed set's extraction.
digest_ms=$(runs=21; awk -v m="$(median_ms "$work/mixed.pkg" /c)" -v s="$(median_ms "$sample" /c)" 'BEGIN { print m - s }')
awk -v d="$digest_ms" -v e="$(median "$work/r-mixed-updpkg" 1)" -v n="$size_mib" 'BEGIN {
  printf "package digest of the mixed set (%d MiB): %.1f ms = %.1f%% of its extraction (%.3f s; goal <= 5%%: %s)\n",
    n, d, 100 * d / e, e / 1000, (d <= 0.05 * e) ? "met" : "not met" }'

# A silent install whose installer writes a 64 MiB log, which the runner
# copies into its own: the time beyond the same install with a one-line log,
# and the peak memory of the run.
log_mib=${LOG_MIB:-64}
for kind in small large; do
  p="$work/log-$kind"
  cp -r resources/sample "$p"
  sed -i "s|/opt/updpkg-sample|$work/log-target|" "$p/installer.xml"
  lines=$([ "$kind" = large ] && echo "$log_mib" || echo 0)
  cat > "$p/payload/install.sh" <<SH
#!/bin/sh
for a in "\$@"; do case \$a in /log=*) log=\${a#/log=} ;; esac; done
echo "installer log" >> "\$log"
[ $lines -gt 0 ] && yes 'a line of a large installer log, copied into the package log' | head -c \$(($lines * 1048576)) >> "\$log"
exit 0
SH
  chmod +x "$p/payload/install.sh"
  "$bin/updpkg-build" --package "$p" --out "$work/log-$kind.pkg" >/dev/null
done
for round in $(seq 1 "$rounds"); do
  for kind in small large; do
    rm -f "$work/log-$kind.log"
    measure "log-$kind" "$work/log-$kind.pkg" /s "/l=$work/log-$kind.log"
  done
done
awk -v s="$(median "$work/r-log-small" 1)" -v l="$(median "$work/r-log-large" 1)" \
    -v ms="$(median "$work/r-log-small" 2)" -v ml="$(median "$work/r-log-large" 2)" -v n="$log_mib" 'BEGIN {
  printf "silent install with a %d MiB installer log: %.3f s (one-line log %.3f s): copy %.3f s (goal < 0.5 s: %s)\n",
    n, l / 1000, s / 1000, (l - s) / 1000, (l - s < 500) ? "met" : "not met"
  printf "  peak memory %.1f MiB (one-line log %.1f MiB)\n", ml / 1024, ms / 1024 }'
