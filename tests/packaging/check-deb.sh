#!/usr/bin/env bash
# Builds the .deb from a build tree: it must hold exactly the two programs under /usr/bin and their manual pages.
# Usage: check-deb.sh CPACK BUILD
set -euo pipefail
cpack=${1:?usage: check-deb.sh CPACK BUILD}
build=${2:?usage: check-deb.sh CPACK BUILD}

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$out" >/dev/null
packages=("$out"/*.deb)
if [ ${#packages[@]} -ne 1 ] || [ ! -f "${packages[0]}" ]; then
  echo "expected one .deb in $out, found: ${packages[*]}"
  exit 1
fi

expected=$'./usr/bin/belcade\n./usr/bin/ostrum\n./usr/share/man/man1/belcade.1\n./usr/share/man/man1/ostrum.1'
files=$(dpkg-deb --fsys-tarfile "${packages[0]}" | tar -t | grep -v '/$' | LC_ALL=C sort)
if [ "$files" != "$expected" ]; then
  printf 'package files:\n%s\nexpected:\n%s\n' "$files" "$expected"
  exit 1
fi
