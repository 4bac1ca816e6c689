#!/usr/bin/env bash
# Extraction benchmark: several payloads, each built into a package, extracted
# by `updpkg /e=FOLDER` (the runner with its unzip tool, default workers), by
# the bare unzip tool with its default workers ("tool") and on one worker
# ("onejob", -j 1), both run on the package file itself, never through the
# runner, by Debian's unzip, by bsdtar and by 7z (7z or
# 7zz, from Debian's 7zip or p7zip-full, when installed) from the same
# package file, by a shell self-extractor of the same tree as tar.zst
# ("tarzst": a shell script with the archive behind it, zstd at its default
# level on every core), and copied with `cp -r` from an extracted tree (the write
# floor; for "one", a copy of its one file). Each contender runs once to
# settle (not counted; its tree is compared with the source payload by
# checksums), then in ROUNDS rounds in a shuffled order, so that no
# contender always follows the warm-up or the same other contender, and one
# cold round (each contender after its input, the package or for cp the
# tree, is dropped from the page cache). The script prints the load, each
# contender's median time and peak resident memory, each round's ratios,
# the cold round, the median ratios and the goals. The updpkg row's peak
# and the memory goal are the whole tree's: the resident sizes of the runner,
# its guard and its tool summed (sampled every 5 ms), not the largest one.
#
# Usage: bash bench/extract-bench.sh [SIZE_MIB [ROUNDS]]   (default 1024 5)
#   mixed  SIZE_MIB of files of 1 to 16 MiB, half random, half text, plus
#          300 small files
#   small  100,000 files of 1 to 4 KiB (scaled by SIZE_MIB/1024, at least 1,000)
#   one    one compressible file of ONE_MIB (default 512), against the
#          large-entry goal: updpkg <= 0.7 x bsdtar and <= 1.5 x cp of the file
#   real   copies of the system's own files (under /usr), SIZE_MIB/4 of them
#   libs   one file of LIBS_MIB (default 512) of realistic data: the
#          machine's shared libraries one after the other (again from the
#          first when they run out), against the goals of a large entry in
#          pieces: updpkg <= 0.3 x bsdtar, <= the shell self-extractor with
#          tar.zst, <= 3 x cp; the builder <= 0.5 x zip -6 with a payload
#          within 1 % of zip -6's archive; and /e= <= 1.15 x the tool alone
#          (interleaved pairs, warm and cold). LIBS_MIB=2048 SETS=libs gives
#          the 2 GiB set.
# SETS="..." picks the sets; beside the four above (the default), "million"
# (1,000,000 files of a few bytes, names of 20 to 60 bytes), "folders"
# (1,000,000 empty folders in 1,000 groups; the unzip tool's peak memory is
# held against its 24 MiB budget) and "huge" (one mostly incompressible entry
# of HUGE_MIB, default 4608) run only when named. The builder's time and peak memory for every set, and the disk the
# work folder takes, are printed at the end. Every run of "million" is
# followed by deleting its million files, which can take far longer than the
# extraction itself: give it few ROUNDS.
# A ONE_MIB above 4096 gives "one" an entry past 4 GiB (zip64 sizes);
# above some 8500, the mixed package itself passes 4 GiB (zip64 offsets). Needs a build (build/bin, or BUILD_DIR), python3 and
# the Debian packages unzip, zip, zstd, libarchive-tools (bsdtar) and time. Not part of
# the test run. Last, the sample package's overhead (its size minus its
# payload) with the runner's size by library (from the link map the build
# writes, build/updpkg.map), the start-up time of `/c` and `/?` and what the
# package digests cost on the mixed set. These come from interleaved pairs
# (A B, B A, A B ...; RUNS pairs for the start-up, default 200, PAIRS for the
# digest, default 15), never from a block of one contender's runs, which
# a change in the machine's load would set apart from the other's: `/c`
# and `/?` beside /bin/true, `/c` of the mixed package beside `/c` of the
# sample (the head's check), and `/e=` beside the unzip tool alone on the
# same file, warm and cold (the package file dropped from the page cache
# before each run), with the goals: at most 1.15 x warm and 1.3 x cold.
# With the build's bench/bench-inflate (bench/InflateBench.cpp), each set
# also gets the single-thread speed of every inflater on its entries.
set -euo pipefail
cd "$(dirname "$0")/.."
size_mib=${1:-1024}
rounds=${2:-5}
sets=${SETS:-mixed small one real libs}
huge_mib=${HUGE_MIB:-4608}
one_mib=${ONE_MIB:-512}
libs_mib=${LIBS_MIB:-512}
bin=$(cd "${BUILD_DIR:-build}/bin" && pwd)
for need in unzip zip zstd bsdtar /usr/bin/time python3; do
  command -v "$need" >/dev/null || { echo "missing $need (apt-get install unzip zip zstd libarchive-tools time)" >&2; exit 2; }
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

# Builds the package and keeps its payload folder as the reference tree;
# also the shell self-extractor of the same tree (tar.zst behind a script).
build_package() {  # NAME
  local start end
  start=$(date +%s%N)
  /usr/bin/time -f %M -o "$work/build-mem" "$bin/updpkg-build" --package "$work/$1-pkg" --out "$work/$1.pkg" >/dev/null
  end=$(date +%s%N)
  echo "$1: $(( (end - start) / 1000000 )) ms, builder peak $(tail -1 "$work/build-mem") KiB," \
       "package $(du -m "$work/$1.pkg" | cut -f1) MiB, work folder then $(du -sm "$work" | cut -f1) MiB" >> "$work/builds"
  echo "$(( (end - start) / 1000000 ))" > "$work/$1-build-ms"
  rm -rf "$work/$1-ref"
  mv "$work/$1-pkg/payload" "$work/$1-ref"
  rm -rf "$work/$1-pkg"
  # The script finds its archive after its own third line and extracts it
  # into the folder named as its argument.
  printf '#!/bin/sh\nmkdir -p "$1" && tail -n +4 "$0" | zstd -dcq -T0 | tar -x -C "$1"\nexit $?\n' > "$work/$1.sfx"
  tar -C "$work/$1-ref" -cf - . | zstd -q -T0 >> "$work/$1.sfx"
}

# The payload's size in a package: its resource block, right after the bare
# runner, holds it at offset 40.
payload_size() {  # PACKAGE
  od -An -t u8 -j $(( $(stat -c %s "$bin/updpkg") + 40 )) -N 8 "$1" | tr -d ' '
}

# One checksum over every file below a folder and its relative path.
tree_sum() {  # FOLDER
  (cd "$1" && find . -type f -print0 | LC_ALL=C sort -z | xargs -0 -r sha1sum | sha1sum | cut -d' ' -f1)
}

want() { [[ " $sets " == *" $1 "* ]]; }
echo "load before building: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"

if want mixed; then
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
fi

if want small; then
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
fi

if want one; then
p=$(make_package one)
{ yes "updpkg benchmark: one large compressible file, line after line after line" || true; } |
  head -c $((one_mib * 1048576)) > "$p/one.txt"
build_package one
fi

if want real; then
  p=$(make_package real)
  # Regular files in path order up to SIZE_MIB/4.
  find /usr -xdev -type f -readable -size -16M -printf '%s %P\n' 2>/dev/null | LC_ALL=C sort -k2 |
    awk -v cap=$(( size_mib * 1048576 / 4 )) 'full { next } t + $1 > cap { full = 1; next } { t += $1; sub(/^[0-9]+ /, ""); print }' |
    (cd /usr && xargs -d '\n' cp --parents -t "$p" 2>/dev/null || true)
  build_package real
fi

if want libs; then
  p=$(make_package libs)
  python3 - "$p/libs.bin" "$libs_mib" <<'PY'
import os, sys
out, want = sys.argv[1], int(sys.argv[2]) << 20
names = []
for top in ("/usr/lib", "/lib"):
    for folder, _, files in os.walk(top):
        names += [os.path.join(folder, n) for n in files if ".so" in n]
names = sorted(n for n in set(names) if os.path.isfile(n) and not os.path.islink(n))
done = 0
with open(out, "wb") as f:
    while done < want:
        for name in names:
            with open(name, "rb") as src:
                data = src.read(want - done)
            f.write(data)
            done += len(data)
            if done >= want:
                break
PY
  # Info-ZIP's zip at level 6 on the same file, for the builder's goals.
  start=$(date +%s%N)
  (cd "$p" && zip -6 -q "$work/libs.zip" libs.bin)
  end=$(date +%s%N)
  echo "$(( (end - start) / 1000000 )) $(stat -c %s "$work/libs.zip")" > "$work/libs-zip6"
  rm -f "$work/libs.zip"
  build_package libs
  read -r zip_ms zip_bytes < "$work/libs-zip6"
  awk -v b="$(cat "$work/libs-build-ms")" -v z="$zip_ms" -v pb="$(payload_size "$work/libs.pkg")" -v zb="$zip_bytes" \
      -v n="$libs_mib" 'BEGIN {
    printf "libs (%d MiB): builder %.1f s, zip -6 %.1f s (%.2f x; goal <= 0.5 x: %s); payload %d bytes, zip -6 %d bytes (%+.2f %%; goal within 1 %%: %s)\n",
      n, b / 1000, z / 1000, b / z, (b <= 0.5 * z) ? "met" : "not met", pb, zb, 100 * (pb - zb) / zb,
      (pb <= 1.01 * zb) ? "met" : "not met" }' >> "$work/builds"
fi

if want million; then
  p=$(make_package million)
  python3 - "$p" <<'PY'
import os, sys
root = sys.argv[1]
for i in range(1000000):
    folder = os.path.join(root, "d%04d" % (i // 1000))
    if i % 1000 == 0:
        os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "f%07d-%s.txt" % (i, "x" * (i % 41))), "wb") as f:
        f.write(b"%d\n" % i)
PY
  build_package million
fi

if want folders; then
  p=$(make_package folders)
  python3 - "$p" <<'PY'
import os, sys
root = sys.argv[1]
for i in range(1000000):
    os.makedirs(os.path.join(root, "d%03d" % (i // 1000), "e%07d" % i))
PY
  build_package folders
fi

if want huge; then
  p=$(make_package huge)
  head -c $(( huge_mib * 1048576 )) /dev/urandom > "$p/huge.bin"
  build_package huge
fi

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

# Drops files (every file below a folder) from the page cache: their clean
# pages, so no privileges are needed and other processes' caches stay.
drop_cache() {  # FILE_OR_FOLDER...
  python3 - "$@" <<'PY'
import os, sys
def drop(path):
    fd = os.open(path, os.O_RDONLY)
    os.fdatasync(fd)
    os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
    os.close(fd)
for top in sys.argv[1:]:
    if os.path.isdir(top):
        for folder, _, files in os.walk(top):
            for name in files:
                drop(os.path.join(folder, name))
    else:
        drop(top)
PY
}

median() {  # FILE COLUMN
  sort -n -k"$2" "$1" | awk -v c="$2" '{ v[NR] = $c } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# The resident sizes of a command and its descendants, summed, sampled every
# 5 ms until it ends: the peak in KiB.
peak_of_tree() {  # COMMAND...
  python3 - "$@" <<'PY'
import os, subprocess, sys, time
child = subprocess.Popen(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
def tree(pid):
    pids, todo = [], [pid]
    while todo:
        p = todo.pop()
        pids.append(p)
        try:
            for task in os.listdir("/proc/%d/task" % p):
                with open("/proc/%d/task/%s/children" % (p, task)) as f:
                    todo += [int(c) for c in f.read().split()]
        except OSError:
            pass
    return pids
peak = 0
while child.poll() is None:
    total = 0
    for p in tree(child.pid):
        try:
            with open("/proc/%d/status" % p) as f:
                total += sum(int(l.split()[1]) for l in f if l.startswith("VmRSS:"))
        except OSError:
            pass
    peak = max(peak, total)
    time.sleep(0.005)
print(peak)
PY
}

# The sample package, for the overhead and the start-up times below and
# as the digest's baseline.
export LC_ALL=C
sample="$work/sample-update"
"$bin/updpkg-build" --package resources/sample --out "$sample" >/dev/null
runs=${RUNS:-200}
# Interleaved pairs: PAIRS_N rounds of A and B, the order swapped every
# round, so that neither contender always runs first or in a quieter moment.
# Prints the median of A, of B, of the rounds' ratios A/B and of their
# differences A - B, in ms. PAIR_CLEAN names a folder removed before each
# run (not timed); PAIR_COLD a file dropped from the page cache before each
# run (its clean pages: no privileges needed, other processes' caches stay).
pairs() {  # A... -- B...
  python3 - "$@" <<'PY'
import os, shutil, statistics, subprocess, sys, time
args = sys.argv[1:]
split = args.index("--")
a, b = args[:split], args[split + 1:]
n = int(os.environ.get("PAIRS_N", "15"))
clean, cold = os.environ.get("PAIR_CLEAN"), os.environ.get("PAIR_COLD")
def run(cmd):
    if clean:
        shutil.rmtree(clean, ignore_errors=True)
    if cold:
        fd = os.open(cold, os.O_RDONLY)
        os.fdatasync(fd)
        os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
        os.close(fd)
    start = time.perf_counter()
    subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return (time.perf_counter() - start) * 1000
ta, tb = [], []
for i in range(n):
    if i % 2:
        tb.append(run(b)); ta.append(run(a))
    else:
        ta.append(run(a)); tb.append(run(b))
if clean:
    shutil.rmtree(clean, ignore_errors=True)
print("%.2f %.2f %.3f %.2f" % (statistics.median(ta), statistics.median(tb),
                               statistics.median([x / y for x, y in zip(ta, tb)]),
                               statistics.median([x - y for x, y in zip(ta, tb)])))
PY
}
digest_line=
inflate_bench=$bin/../bench/bench-inflate
mkdir -p "$work/tool"
cp "$bin/updpkg-unzip" "$work/tool/"
cp -L "$(ldd "$bin/updpkg-unzip" | awk '/libz\.so\.1/ { print $3 }')" "$work/tool/"
contenders=(updpkg tool onejob unzip bsdtar tarzst cp)
sevenzip=$(command -v 7z || command -v 7zz || true)
[ -n "$sevenzip" ] && contenders+=(7z)

# Extracts (or copies) the set into $work/out, timed under LABEL.
run_one() {  # TOOL SET LABEL
  local tool=$1 pkg="$work/$2.pkg" label=$3
  rm -rf "$work/out"
  case $tool in
    updpkg) measure "$label" "$pkg" "/e=$work/out" ;;
    # The bare tool, as the package carries it (its zlib beside it), with
    # its default workers (what updpkg runs) and on one worker.
    tool) measure "$label" "$work/tool/updpkg-unzip" "$pkg" -d "$work/out" ;;
    onejob) measure "$label" "$work/tool/updpkg-unzip" -j 1 "$pkg" -d "$work/out" ;;
    # Debian's unzip warns about the program image before the archive.
    unzip) measure "$label" unzip -qq -o "$pkg" -d "$work/out" ;;
    bsdtar) mkdir -p "$work/out"; measure "$label" bsdtar -xf "$pkg" -C "$work/out" ;;
    tarzst) measure "$label" sh "$work/$2.sfx" "$work/out" ;;
    7z) measure "$label" "$sevenzip" x -y -bd "-o$work/out" "$pkg" ;;
    cp) measure "$label" cp -r "$work/tree" "$work/out" ;;
  esac
}

for set in $sets; do
  pkg="$work/$set.pkg"
  [ -f "$pkg" ] || { echo "no set named $set" >&2; continue; }
  echo "== $set: package $(du -m "$pkg" | cut -f1) MiB; load $(cut -d' ' -f1-3 /proc/loadavg)"
  # The tree cp copies, and a warm page cache for every contender.
  "$work/tool/updpkg-unzip" "$pkg" -d "$work/tree" >/dev/null
  reference=$(tree_sum "$work/$set-ref")
  for tool in "${contenders[@]}"; do
    run_one "$tool" "$set" settle
    [ "$(tree_sum "$work/out")" = "$reference" ] || echo "  warning: the tree of $tool differs from the payload" >&2
  done
  rm -rf "$work/out"
  for round in $(seq 1 "$rounds"); do
    # A fresh order each round (the same ones from run to run): a rotation
    # keeps every contender behind the same neighbour (on one 512 MiB entry
    # it gave updpkg, always behind cp, 0.29 s where shuffled rounds gave
    # 0.15 s).
    mapfile -t order < <(printf '%s\n' "${contenders[@]}" |
      awk -v seed="$round" 'BEGIN { srand(seed) } { print rand() "\t" $0 }' | sort -n | cut -f2-)
    for tool in "${order[@]}"; do run_one "$tool" "$set" "$set-$tool"; done
    rm -rf "$work/out"
    last() { tail -1 "$work/r-$set-$1" | cut -d' ' -f1; }
    awk -v u="$(last updpkg)" -v b="$(last bsdtar)" -v c="$(last cp)" -v o="$(last onejob)" \
        -v ord="${order[*]}" -v l="$(cut -d' ' -f1 /proc/loadavg)" 'BEGIN {
      printf "  round: updpkg/bsdtar %.2f  updpkg/cp %.2f  one-worker/bsdtar %.2f  (order %s; load %s)\n",
        u / b, u / c, o / b, ord, l }'
  done
  # One cold round: before each contender, the package (for cp, the tree
  # it copies) is dropped from the page cache.
  cold_line=
  for tool in "${contenders[@]}"; do
    case $tool in
      cp) drop_cache "$work/tree" ;;
      tarzst) drop_cache "$work/$set.sfx" ;;
      *) drop_cache "$pkg" ;;
    esac
    run_one "$tool" "$set" "$set-cold-$tool"
    cold_line+=$(printf ' %s %.3f s' "$tool" "$(awk -v ms="$(cut -d' ' -f1 "$work/r-$set-cold-$tool")" 'BEGIN { print ms / 1000 }')")
  done
  rm -rf "$work/out"
  echo "  cold round:$cold_line"
  rm -rf "$work/tree"
  tree_peak=$(peak_of_tree "$pkg" "/e=$work/out")
  rm -rf "$work/out"
  for tool in "${contenders[@]}"; do
    # updpkg's peak is its tree's (runner, guard and tool summed), as the
    # memory goal counts it; time's figure is one process's.
    peak=$([ "$tool" = updpkg ] && echo "$tree_peak" || median "$work/r-$set-$tool" 2)
    printf '  %-8s %8.3f s  peak %6d KiB%s\n' "$tool" \
      "$(awk -v ms="$(median "$work/r-$set-$tool" 1)" 'BEGIN { print ms / 1000 }')" "$peak" \
      "$([ "$tool" = updpkg ] && echo ' (tree)')"
  done
  t() { median "$work/r-$set-$1" 1; }
  awk -v u="$(t updpkg)" -v to="$(t tool)" -v o="$(t onejob)" -v z="$(t unzip)" -v b="$(t bsdtar)" -v c="$(t cp)" \
      -v s="$(t tarzst)" 'BEGIN {
    printf "  median ratios: updpkg/tool %.2f  updpkg/bsdtar %.2f  updpkg/cp %.2f  one-worker/bsdtar %.2f  updpkg/unzip %.2f  updpkg/tarzst %.2f\n",
      u / to, u / b, u / c, o / b, u / z, u / s }'
  case $set in
    mixed) awk -v u="$(t updpkg)" -v o="$(t onejob)" -v b="$(t bsdtar)" -v c="$(t cp)" 'BEGIN {
             printf "  goal updpkg <= 0.5 x bsdtar: %s; <= 1.5 x cp: %s; one worker <= 1.0 x bsdtar: %s\n",
               (u <= 0.5 * b) ? "met" : "not met", (u <= 1.5 * c) ? "met" : "not met", (o <= b) ? "met" : "not met" }' ;;
    small) awk -v u="$(t updpkg)" -v b="$(t bsdtar)" 'BEGIN {
             printf "  goal updpkg <= 0.8 x bsdtar: %s\n", (u <= 0.8 * b) ? "met" : "not met" }' ;;
    one) awk -v u="$(t updpkg)" -v b="$(t bsdtar)" -v c="$(t cp)" -v n="$one_mib" 'BEGIN {
           printf "  goal one large entry (%d MiB): updpkg <= 0.7 x bsdtar: %s (%.2f); <= 1.5 x cp of the file: %s (%.2f)\n",
             n, (u <= 0.7 * b) ? "met" : "not met", u / b, (u <= 1.5 * c) ? "met" : "not met", u / c }' ;;
    libs) awk -v u="$(t updpkg)" -v b="$(t bsdtar)" -v c="$(t cp)" -v s="$(t tarzst)" -v n="$libs_mib" 'BEGIN {
           printf "  goal one large entry in pieces (%d MiB): updpkg <= 0.3 x bsdtar: %s (%.2f); <= tar.zst: %s (%.2f); <= 3 x cp: %s (%.2f)\n",
             n, (u <= 0.3 * b) ? "met" : "not met", u / b, (u <= s) ? "met" : "not met", u / s,
             (u <= 3 * c) ? "met" : "not met", u / c }' ;;
    folders) awk -v m="$(median "$work/r-$set-onejob" 2)" 'BEGIN {
             printf "  goal the unzip tool on a million folders <= 24 MiB: %s (%.1f MiB)\n",
               (m <= 24576) ? "met" : "not met", m / 1024 }' ;;
  esac
  awk -v m="$tree_peak" 'BEGIN { printf "  goal peak memory of updpkg and its unzip tool together <= 32 MiB: %s (%.1f MiB)\n",
    (m <= 32768) ? "met" : "not met", m / 1024 }'
  # The package digests: every start checks the head (/c of this package
  # beside /c of the sample), and an extraction hashes the payload while
  # its tool runs (/e= beside the tool alone on the same file, warm and
  # cold), measured here before the package goes.
  if [ "$set" = libs ]; then
    export PAIRS_N=${PAIRS:-15}
    read -r warm_e warm_tool warm_ratio _ < <(PAIR_CLEAN="$work/out" pairs "$pkg" "/e=$work/out" -- \
      "$work/tool/updpkg-unzip" "$pkg" -d "$work/out")
    read -r cold_e cold_tool cold_ratio _ < <(PAIR_CLEAN="$work/out" PAIR_COLD="$pkg" pairs "$pkg" "/e=$work/out" -- \
      "$work/tool/updpkg-unzip" "$pkg" -d "$work/out")
    awk -v n="$libs_mib" -v p="$PAIRS_N" -v we="$warm_e" -v wt="$warm_tool" -v w="$warm_ratio" -v ce="$cold_e" \
        -v ct="$cold_tool" -v c="$cold_ratio" 'BEGIN {
      printf "  payload digest on one entry (%d MiB), %d interleaved pairs: /e= %.1f ms, tool alone %.1f ms warm (%.2f x; goal <= 1.15 x: %s); cold %.1f ms, %.1f ms (%.2f x)\n",
        n, p, we, wt, w, (w <= 1.15) ? "met" : "not met", ce, ct, c }'
  fi
  if [ "$set" = mixed ]; then
    export PAIRS_N=${PAIRS:-15}
    read -r head_pkg head_sample _ head_diff < <(pairs "$pkg" /c -- "$sample" /c)
    read -r warm_e warm_tool warm_ratio warm_diff < <(PAIR_CLEAN="$work/out" pairs "$pkg" "/e=$work/out" -- \
      "$work/tool/updpkg-unzip" "$pkg" -d "$work/out")
    read -r cold_e cold_tool cold_ratio _ < <(PAIR_CLEAN="$work/out" PAIR_COLD="$pkg" pairs "$pkg" "/e=$work/out" -- \
      "$work/tool/updpkg-unzip" "$pkg" -d "$work/out")
    awk -v w="$warm_ratio" -v c="$cold_ratio" 'BEGIN {
      printf "  goal updpkg /e= <= 1.15 x its unzip tool alone, warm: %s (%.2f); <= 1.3 x, cold: %s (%.2f)\n",
        (w <= 1.15) ? "met" : "not met", w, (c <= 1.3) ? "met" : "not met", c }'
    digest_line=$(awk -v n="$size_mib" -v hp="$head_pkg" -v hs="$head_sample" -v hd="$head_diff" \
      -v we="$warm_e" -v wt="$warm_tool" -v wr="$warm_ratio" -v wd="$warm_diff" -v ce="$cold_e" -v ct="$cold_tool" -v cr="$cold_ratio" \
      -v p="$PAIRS_N" 'BEGIN {
      printf "package digests of the mixed set (%d MiB), %d interleaved pairs each:\n", n, p
      printf "  head at every start: /c %.2f ms beside %.2f ms for the sample (%+.2f ms)\n", hp, hs, hd
      printf "  payload, hashed beside the tool: /e= %.1f ms, tool alone %.1f ms warm (%.2f x; goal <= 1.15 x: %s)\n",
        we, wt, wr, (wr <= 1.15) ? "met" : "not met"
      printf "  the runner beside its tool (start-up, helpers, the payload digest): %+.1f ms a pair, %.1f%% of /e=\n",
        wd, 100 * wd / we
      printf "  cold (the package file out of the page cache): /e= %.1f ms, tool alone %.1f ms (%.2f x; goal <= 1.3 x: %s)",
        ce, ct, cr, (cr <= 1.3) ? "met" : "not met" }')
  fi
  # The inflaters alone on this set's deflated entries, one thread.
  if [ -x "$inflate_bench" ]; then
    "$inflate_bench" "$pkg" | sed 's/^/  inflaters: /'
  fi
  rm -rf "$work/$set-ref" "$pkg" "$work/$set.sfx"
done
if [ -f "$work/builds" ]; then
  echo "builder (time, peak memory, package, disk of the work folder right after):"
  sed 's/^/  /' "$work/builds"
fi

# The sample package: what a package costs beyond its payload, and how fast
# the runner starts. The resource block starts where the bare runner ends;
# its header holds the payload's size at offset 40.
package_size=$(stat -c %s "$sample")
overhead=$((package_size - $(payload_size "$sample")))
awk -v p="$package_size" -v o="$overhead" -v r="$(stat -c %s "$bin/updpkg")" -v u="$(stat -c %s "$bin/updpkg-unzip")" 'BEGIN {
  printf "sample package: %d bytes, overhead %d bytes = %.2f MiB (target <= 2.50 MiB; runner %d, unzip tool %d)\n", p, o, o / 1048576, r, u }'
# What the overhead is made of: the programs and libraries a package carries.
zlib_so=$(ldd "$bin/updpkg-unzip" | awk '/libz\.so\.1/ { print $3 }')
echo "carried: runner $(stat -c %s "$bin/updpkg"), unzip tool $(stat -c %s "$bin/updpkg-unzip")," \
     "libz.so.1 $(stat -L -c %s "$zlib_so")$([ -f "$bin/updpkg-webhost.so" ] && echo ", dialog module $(stat -c %s "$bin/updpkg-webhost.so")") bytes"
if [ -f "$bin/../updpkg.map" ]; then python3 bench/map-sizes.py "$bin/../updpkg.map"; fi
# Beside a process start of the machine (/bin/true), for scale.
read -r c_ms c_true _ c_diff < <(PAIRS_N=$runs pairs "$sample" /c -- /bin/true)
read -r h_ms h_true _ h_diff < <(PAIRS_N=$runs pairs "$sample" '/?' -- /bin/true)
awk -v n="$runs" -v c="$c_ms" -v ct="$c_true" -v cd="$c_diff" -v h="$h_ms" -v ht="$h_true" -v hd="$h_diff" 'BEGIN {
  printf "start-up, %d interleaved pairs with /bin/true: /c %.2f ms (true %.2f, %+.2f ms), /? %.2f ms (true %.2f, %+.2f ms)\n",
    n, c, ct, cd, h, ht, hd }'

if [ -n "$digest_line" ]; then echo "$digest_line"; fi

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
