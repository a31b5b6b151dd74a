#!/usr/bin/env bash
# Installs a build into a temporary prefix: exactly the two programs, their manual pages, the copyright file and the
# change log must land there, uncompressed, and each page must render with every groff warning enabled without a single
# one. Then uninstalls as docs/packaging.md says: nothing of the package may be left, file or directory.
# Usage: check-install.sh CMAKE BUILD GROFF
set -euo pipefail
cmake=${1:?usage: check-install.sh CMAKE BUILD GROFF}
build=${2:?usage: check-install.sh CMAKE BUILD GROFF}
groff=${3:?usage: check-install.sh CMAKE BUILD GROFF}

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
"$cmake" --install "$build" --prefix "$prefix" >/dev/null

expected=$'bin/belcade\nbin/ostrum\nshare/doc/belcade-ostrum/changelog\nshare/doc/belcade-ostrum/copyright\nshare/man/man1/belcade.1\nshare/man/man1/ostrum.1'
installed=$(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort)
status=0
if [ "$installed" != "$expected" ]; then
  printf 'installed files:\n%s\nexpected:\n%s\n' "$installed" "$expected"
  status=1
fi
for program in belcade ostrum; do
  if [ ! -x "$prefix/bin/$program" ]; then
    echo "bin/$program is not executable"
    status=1
  fi
  page=$prefix/share/man/man1/$program.1
  [ -f "$page" ] || continue
  warnings=$("$groff" -man -ww -Tutf8 "$page" 2>&1 >/dev/null) || status=1
  if [ -n "$warnings" ]; then
    printf '%s.1 renders with warnings:\n%s\n' "$program" "$warnings"
    status=1
  fi
done
xargs rm -f -- < "$build/install_manifest.txt"
rmdir "$prefix/share/doc/belcade-ostrum"
left=$(cd "$prefix" && find . -mindepth 1 \( ! -type d -o -name '*belcade*' -o -name '*ostrum*' \))
if [ -n "$left" ]; then
  printf 'left after uninstalling:\n%s\n' "$left"
  status=1
fi
exit $status
