#!/usr/bin/env bash
# Making the .deb where no dpkg-shlibdeps is on the PATH fails with the one message that names dpkg-dev, and writes
# no package (one without dependencies is what CPack alone would make).
# Usage: check-deb-needs-dpkg-dev.sh CPACK BUILD
set -euo pipefail
cpack=${1:?usage: check-deb-needs-dpkg-dev.sh CPACK BUILD}
build=${2:?usage: check-deb-needs-dpkg-dev.sh CPACK BUILD}

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
mkdir "$out/bin"
status=0
report=$(env PATH="$out/bin" "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$out/package" 2>&1) || status=$?
if [ "$status" -eq 0 ]; then
  echo "cpack succeeded without dpkg-shlibdeps:"
  echo "$report"
  exit 1
fi
# CMake wraps the message at its own width.
flat=$(tr -s ' \n' '  ' <<<"$report")
expected='No dpkg-shlibdeps on the PATH, and the .deb takes its dependencies from it: install dpkg-dev'
if [[ "$flat" != *"$expected"* ]]; then
  printf 'cpack (status %s) did not say: %s\nit said:\n%s\n' "$status" "$expected" "$report"
  exit 1
fi
packages=$(find "$out" -name '*.deb')
if [ -n "$packages" ]; then
  printf 'a package was written all the same: %s\n' "$packages"
  exit 1
fi
