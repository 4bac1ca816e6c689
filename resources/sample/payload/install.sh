#!/bin/sh
# The sample package's installer.
#
# Usage: install.sh /target=DIR /log=FILE
#   /target=DIR  the folder to install into; created when absent
#   /log=FILE    the file this installer appends its own log to; its folder
#                is created when absent
# Other arguments are noted in the log and otherwise ignored.
#
# It writes DIR/installed.txt, one line naming the package and the time.
# Exit status: 0 installed; 2 a required argument is missing; 3 the log or
# the target folder cannot be written.

package="updpkg sample package"
version="1.0.0.0"
target=
log=
for arg in "$@"; do
  case $arg in
    /target=*) target=${arg#/target=} ;;
    /log=*) log=${arg#/log=} ;;
  esac
done
if [ -z "$target" ] || [ -z "$log" ]; then
  echo "usage: install.sh /target=DIR /log=FILE" >&2
  exit 2
fi

now() { date '+%Y-%m-%d %H:%M:%S'; }
mkdir -p -- "$(dirname -- "$log")" 2>/dev/null
if ! printf '%s %s %s: installing into %s\n' "$(now)" "$package" "$version" "$target" >>"$log"; then
  echo "install.sh: cannot write the log $log" >&2
  exit 3
fi
note() { printf '%s %s\n' "$(now)" "$1" >>"$log"; }

for arg in "$@"; do
  case $arg in
    /target=* | /log=*) ;;
    *) note "ignored argument: $arg" ;;
  esac
done

if ! mkdir -p -- "$target" ||
   ! printf '%s %s installed at %s\n' "$package" "$version" "$(now)" >"$target/installed.txt"; then
  note "failed: cannot write $target/installed.txt"
  exit 3
fi
note "wrote $target/installed.txt"
note "finished, exit code 0"
exit 0
