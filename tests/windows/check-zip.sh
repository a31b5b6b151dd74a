#!/usr/bin/env bash
# Builds the Windows zip from a build tree: belcade-ostrum-VERSION-win64.zip holds both programs in the run layout, the
# README, the Windows page and both licences, and no credentials.
# Usage: check-zip.sh CPACK CMAKE BUILD VERSION
set -euo pipefail
cpack=${1:?usage: check-zip.sh CPACK CMAKE BUILD VERSION}
cmake=${2:?usage: check-zip.sh CPACK CMAKE BUILD VERSION}
build=${3:?usage: check-zip.sh CPACK CMAKE BUILD VERSION}
version=${4:?usage: check-zip.sh CPACK CMAKE BUILD VERSION}

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
"$cpack" --config "$build/CPackConfig.cmake" -B "$out" >/dev/null
zip=$out/belcade-ostrum-$version-win64.zip
if [ ! -f "$zip" ]; then
  echo "expected $zip, found: $(ls "$out")"
  exit 1
fi

expected=$'LICENSE\nLICENSE-OpenSSL.txt\nREADME.md\nclient/ostrum.exe\nserver/belcade.exe\nwindows.md'
files=$(cd "$out" && "$cmake" -E tar tf "$zip" | grep -v '/$' | LC_ALL=C sort)
if [ "$files" != "$expected" ]; then
  printf 'zip files:\n%s\nexpected:\n%s\n' "$files" "$expected"
  exit 1
fi
echo "$files"
