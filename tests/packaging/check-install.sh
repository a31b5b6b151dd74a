#!/usr/bin/env bash
# Installs a build into a temporary prefix: exactly the two programs, their manual pages, the copyright file and the
# change log must land there, uncompressed; each installed program must start, outside the build tree and with no
# library path in its environment, and print its version and the same library as built with and running with; and
# each page must render with every groff warning enabled without a single one. Then makes the .deb in the same tree, as docs/packaging.md has it (where the tree's library has a Debian
# package), and unpacks it beside the install, and uninstalls as that page says: the uninstall may name only files of
# the install, nothing of the install may be left, file or directory, and every file of the package must still be
# there.
# Usage: check-install.sh CMAKE CPACK BUILD GROFF VERSION
set -euo pipefail
usage='usage: check-install.sh CMAKE CPACK BUILD GROFF VERSION'
cmake=${1:?$usage}
cpack=${2:?$usage}
build=${3:?$usage}
groff=${4:?$usage}
version=${5:?$usage}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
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
  started=0
  report=$(cd "$work" && env -u LD_LIBRARY_PATH "$prefix/bin/$program" --version 2>&1) || started=$?
  library=$(sed -n '2s/^built with //p' <<<"$report")
  lines=$(printf '%s %s\nbuilt with %s\nrunning with %s' "$program" "$version" "$library" "$library")
  if [ $started -ne 0 ] || [ -z "$library" ] || [ "$report" != "$lines" ]; then
    printf 'the installed %s --version (status %s) printed:\n%s\n' "$program" $started "$report"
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

# A tree whose library no Debian package provides makes no .deb: its install and uninstall are checked alone.
source "$(dirname "$0")/unpackaged-library.sh"
package_root=$work/package
package_files=
if report=$("$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/deb" 2>&1); then
  dpkg-deb -x "$work"/deb/*.deb "$package_root"
  package_files=$(dpkg-deb -c "$work"/deb/*.deb | awk '$1 !~ /^d/ { print $NF }' | sed 's|^\./|/|')
elif ! unpackaged_library "$report"; then
  echo "$report"
  exit 1
fi

# The uninstall below would remove whatever its record names, so a record naming anything outside the prefix (the
# package's staging paths under /usr, say) stops the test before it removes a thing.
outside=$(grep -v "^$prefix/" "$build/install_manifest.txt" || true)
if [ -n "$outside" ]; then
  printf 'the uninstall would remove files outside the install prefix %s:\n%s\n' "$prefix" "$outside"
  exit 1
fi
xargs rm -f -- < "$build/install_manifest.txt"
rmdir "$prefix/share/doc/belcade-ostrum"
left=$(cd "$prefix" && find . -mindepth 1 \( ! -type d -o -name '*belcade*' -o -name '*ostrum*' \))
if [ -n "$left" ]; then
  printf 'left after uninstalling:\n%s\n' "$left"
  status=1
fi
while IFS= read -r file; do
  if [ -n "$file" ] && [ ! -f "$package_root$file" ]; then
    echo "the package's $file is gone after uninstalling the install"
    status=1
  fi
done <<<"$package_files"
exit $status
