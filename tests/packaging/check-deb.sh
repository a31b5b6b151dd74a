#!/usr/bin/env bash
# Builds the .deb from a build tree and checks it.
#   contents: the package's version and file name: the build's VERSION with the Debian revision, a pre-release's
#             mark after a tilde so that it sorts before its release (X.Y.Z-dev as X.Y.Z~dev-1); exactly the three
#             programs, their manual pages and the package's documents; manual pages and change logs
#             compressed at the highest level with no name or time stamp in the header; the release's change log as
#             the sources have it; versioned dependencies from dpkg-shlibdeps on libc6 and on the Debian package of
#             the libssl that the programs link.
#   lintian:  Debian's checker passes it with every error and warning fatal, and finds no override that is unused or
#             names no tag it gives (exits 77 without lintian).
# Both exit 77 where the programs link a library that no Debian package provides, of which no .deb is made.
# Usage: check-deb.sh contents CPACK BUILD SOURCE VERSION REVISION | check-deb.sh lintian CPACK BUILD LINTIAN
set -euo pipefail
usage='usage: check-deb.sh contents CPACK BUILD SOURCE VERSION REVISION | check-deb.sh lintian CPACK BUILD LINTIAN'
mode=${1:?$usage}
cpack=${2:?$usage}
build=${3:?$usage}
fourth=${4:?$usage}

if [ "$mode" = lintian ] && ! command -v "$fourth" >/dev/null; then
  echo "$fourth is not installed: the .deb is not checked by lintian"
  exit 77
fi

source "$(dirname "$0")/unpackaged-library.sh"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
if ! report=$("$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$out" 2>&1); then
  unpackaged_library "$report" && exit 77
  echo "$report"
  exit 1
fi
packages=("$out"/*.deb)
if [ ${#packages[@]} -ne 1 ] || [ ! -f "${packages[0]}" ]; then
  echo "expected one .deb in $out, found: ${packages[*]}"
  exit 1
fi
package=${packages[0]}

if [ "$mode" = lintian ]; then
  # An override that no longer applies is only an information tag, which --fail-on cannot make fatal and which shows
  # only with -I.
  verdict=0
  report=$("$fourth" -I --fail-on error,warning "$package") || verdict=$?
  printf '%s\n' "$report"
  if grep -E '^[A-Z]: [^ ]+: (unused-override|mismatched-override) ' <<<"$report"; then
    echo "lintian finds an override that does not apply"
    verdict=1
  fi
  exit $verdict
fi
source=$fourth
version=${5:?$usage}
revision=${6:?$usage}

status=0
release=${version%%-*}
if [ "$release" = "$version" ]; then
  package_version=$version-$revision
else
  package_version=$release~${version#*-}-$revision
fi
name=belcade-ostrum_${package_version}_$(dpkg-deb -f "$package" Architecture).deb
if [ "$(dpkg-deb -f "$package" Version)" != "$package_version" ] || [ "${package##*/}" != "$name" ]; then
  printf 'the package %s has the version %s; expected %s, version %s\n' "${package##*/}" \
    "$(dpkg-deb -f "$package" Version)" "$name" "$package_version"
  status=1
fi
doc=./usr/share/doc/belcade-ostrum
compressed=("$doc/changelog.Debian.gz" "$doc/changelog.gz" ./usr/share/man/man1/belcade.1.gz
            ./usr/share/man/man1/ostrum.1.gz ./usr/share/man/man1/belcade-certs.1.gz)
expected=$(printf '%s\n' ./usr/bin/belcade ./usr/bin/ostrum ./usr/bin/belcade-certs "$doc/copyright" \
           "${compressed[@]}" | LC_ALL=C sort)
files=$(dpkg-deb --fsys-tarfile "$package" | tar -t | grep -v '/$' | LC_ALL=C sort)
if [ "$files" != "$expected" ]; then
  printf 'package files:\n%s\nexpected:\n%s\n' "$files" "$expected"
  status=1
fi

tree=$out/tree
dpkg-deb -x "$package" "$tree"
for file in "${compressed[@]}"; do
  [ -f "$tree/$file" ] || continue
  # The header: magic, deflate, no flags (so no file name), a zero time stamp, 2 for the slowest compression.
  header=$(od -An -tx1 -N9 "$tree/$file" | tr -d ' \n')
  if [ "$header" != 1f8b08000000000002 ]; then
    echo "$file is not compressed with gzip -9n: header $header"
    status=1
  fi
done
if ! gzip -dc "$tree/$doc/changelog.gz" | cmp -s - "$source/CHANGELOG.md"; then
  echo "$doc/changelog.gz is not CHANGELOG.md"
  status=1
fi

depends=$(dpkg-deb -f "$package" Depends)
# The library's package is named by its series and release (libssl3 on Debian 12, libssl3t64 on Debian 13, libssl4
# for 4.0), so it is the one that owns the libssl the packaged program loads.
libssl=$(ldd "$tree/usr/bin/belcade" | awk '$1 ~ /^libssl\.so\./ { print $3 }')
if [ -z "$libssl" ] || ! owner=$(dpkg-query --search "$(realpath "$libssl")" 2>&1); then
  printf 'no Debian package owns the libssl that usr/bin/belcade loads (%s): %s\n' "${libssl:-none}" "${owner:-}"
  exit 1
fi
libssl_package=${owner%%[:,]*}
for library in libc6 "$libssl_package"; do
  if ! grep -Eq "(^|, )$library \(>= [0-9][^)]*\)" <<<"$depends"; then
    echo "Depends has no versioned $library: $depends"
    status=1
  fi
done
exit $status
