#!/usr/bin/env bash
# Builds the static libxml2 that the shipped programs link, from Debian's own
# source package with Debian's patches, into a cache folder:
#
#   bash scripts/runtime-deps.sh DEPS_DIR
#
# DEPS_DIR/prefix then holds include/ and lib/ with the archive. A second
# call with the same recipe reuses the cache and fetches nothing. The sources
# come through a private apt configuration inside DEPS_DIR, whose deb-src
# lines name the archives of the machine's own apt sources; the machine's
# apt set-up is read, never changed. See docs/design.md.
set -euo pipefail
deps=${1:?usage: runtime-deps.sh DEPS_DIR}
mkdir -p "$deps"
deps=$(cd "$deps" && pwd)
# Builds that share one cache (the release and the sanitizer build) wait for
# each other instead of building into the same folder at once.
exec 9>"$deps/.lock"
flock 9
prefix="$deps/prefix"
stamp="$prefix/.recipe"

# The recipe is this script: any change to it rebuilds the cache.
recipe=$(sha256sum "$0" | cut -d' ' -f1)
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$recipe" ]; then
  exit 0
fi
echo "runtime-deps: building static libxml2 into $deps" >&2
rm -rf "$prefix" "$deps/src" "$deps/build" "$deps/log"
mkdir -p "$deps/apt/lists/partial" "$deps/apt/cache/archives/partial" "$deps/src" "$deps/build" "$deps/log"

# The machine's own archives (whatever mirror its apt set-up names), for
# the suites its packages come from: its release, the release's updates and
# its security suite, where fixes land first. Each becomes a deb-src line of
# the private list; the machine's lists themselves are only read.
# shellcheck disable=SC1091
. /etc/os-release
suite=${VERSION_CODENAME:?no VERSION_CODENAME in /etc/os-release}
apt_sources() {
  local list
  for list in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$list" ] || continue
    # One-line form: deb [options] URI SUITE COMPONENT...
    awk '$1 == "deb" {
           line = $0; keyring = ""
           sub(/#.*/, "", line); sub(/^[ \t]+/, "", line)
           if (match(line, /\[[^]]*\]/)) {
             opts = substr(line, RSTART + 1, RLENGTH - 2)
             line = substr(line, 1, RSTART - 1) substr(line, RSTART + RLENGTH)
             if (match(opts, /signed-by=[^ \t]+/)) keyring = substr(opts, RSTART + 10, RLENGTH - 10)
           }
           n = split(line, f, /[ \t]+/)
           comps = ""; for (i = 4; i <= n; i++) comps = comps " " f[i]
           print f[2] "|" f[3] "|" keyring "|" comps
         }' "$list"
  done
  for list in /etc/apt/sources.list.d/*.sources; do
    [ -f "$list" ] || continue
    # deb822 form: stanzas of Types, URIs, Suites, Components, Signed-By and
    # Enabled, separated by blank lines.
    awk 'function flush(  u, s, nu, ns, i, j, us, ss) {
           if (types ~ /(^| )deb( |$)/ && tolower(enabled) != "no") {
             nu = split(uris, us, " "); ns = split(suites, ss, " ")
             for (i = 1; i <= nu; i++) for (j = 1; j <= ns; j++)
               print us[i] "|" ss[j] "|" keyring "|" comps
           }
           types = uris = suites = comps = keyring = enabled = ""
         }
         /^#/ { next }
         /^[ \t]*$/ { flush(); next }
         { key = tolower($1); sub(/^[^:]*:[ \t]*/, "") }
         key == "types:" { types = $0 } key == "uris:" { uris = $0 }
         key == "suites:" { suites = $0 } key == "components:" { comps = " " $0 }
         key == "signed-by:" { keyring = $0 } key == "enabled:" { enabled = $0 }
         END { flush() }' "$list"
  done
}
sources=$(apt_sources | awk -F'|' -v suite="$suite" '
  ($2 == suite || $2 == suite "-updates" || $2 == suite "-security") && $4 ~ / main( |$)/ && $1 !~ /^cdrom:/ {
    line = "deb-src " ($3 == "" ? "" : "[signed-by=" $3 "] ") $1 " " $2 " main"
    if (!(line in seen)) { seen[line] = 1; print line }
  }')
if [ -z "$sources" ]; then
  echo "runtime-deps: the machine's apt sources name no archive for $suite main" >&2
  exit 1
fi
echo "$sources" >"$deps/apt/sources.list"
apt_opts=(
  -o "Dir::Etc::SourceList=$deps/apt/sources.list"
  -o "Dir::Etc::SourceParts=/dev/null"
  -o "Dir::State::Lists=$deps/apt/lists"
  -o "Dir::Cache=$deps/apt/cache"
  -o "Debug::NoLocking=true"
  -o "APT::Sandbox::User=root"
)
log() { "$@" >>"$deps/log/$step.log" 2>&1 || { echo "runtime-deps: $step failed:" >&2; tail -n 40 "$deps/log/$step.log" >&2; exit 1; }; }

step=apt-update
log apt-get "${apt_opts[@]}" -q update

# The source version of what the machine has installed; when the archive has
# moved past it (a newer security fix), the archive's version.
fetch() {
  local source=$1 binary=$2 version
  version=$(dpkg-query -W -f='${source:Version}' "$binary" 2>/dev/null || true)
  step=fetch-$source
  if [ -n "$version" ] && (cd "$deps/src" && apt-get "${apt_opts[@]}" -q source "$source=$version") \
       >>"$deps/log/$step.log" 2>&1; then
    return
  fi
  (cd "$deps/src" && log apt-get "${apt_opts[@]}" -q source "$source")
}
fetch libxml2 libxml2
xml_src=$(find "$deps/src" -mindepth 1 -maxdepth 1 -type d -name 'libxml2-*')

# Release flags as Debian's own (-O2: -Os saves 0.1 MB of the runner but
# makes the description queries measurably slower), position-independent (the
# programs are PIE) and one section per function, so that --gc-sections drops
# what the programs never call.
common=(
  -G "Unix Makefiles"
  -DCMAKE_BUILD_TYPE=Release
  -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG"
  -DCMAKE_C_FLAGS="-ffunction-sections -fdata-sections"
  -DCMAKE_POSITION_INDEPENDENT_CODE=ON
  -DBUILD_SHARED_LIBS=OFF
  -DCMAKE_INSTALL_PREFIX="$prefix"
  -DCMAKE_INSTALL_LIBDIR=lib
)
jobs=$(nproc)

# libxml2: the parsers, tree, output, XPath and HTML the program uses; no ICU,
# compression, network, catalogs, modules or language bindings.
xml_off=(ICU LZMA ZLIB HTTP FTP PYTHON PROGRAMS TESTS CATALOG DOCB SCHEMATRON SCHEMAS
         C14N DEBUG MODULES LEGACY XINCLUDE XPTR READER WRITER PATTERN VALID REGEXPS SAX1 PUSH)
xml_on=(HTML XPATH TREE OUTPUT ICONV THREADS)
xml_opts=()
for o in "${xml_off[@]}"; do xml_opts+=("-DLIBXML2_WITH_$o=OFF"); done
for o in "${xml_on[@]}"; do xml_opts+=("-DLIBXML2_WITH_$o=ON"); done
step=libxml2
log cmake -S "$xml_src" -B "$deps/build/libxml2" "${common[@]}" "${xml_opts[@]}"
log cmake --build "$deps/build/libxml2" -j"$jobs"
log cmake --install "$deps/build/libxml2"

echo "$recipe" >"$stamp"
echo "runtime-deps: done ($(basename "$xml_src"))" >&2
