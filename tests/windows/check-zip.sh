#!/usr/bin/env bash
# Builds the Windows zip from a build tree: belcade-ostrum-VERSION-win64.zip holds one folder of that name, laid out as
# the programs run (server\, client\, and an empty certs\ beside them), with the Windows users' README, whose links
# all resolve inside the zip, and both licences; no private key anywhere in it.
# Usage: check-zip.sh CPACK CMAKE BUILD VERSION
set -euo pipefail
usage="usage: check-zip.sh CPACK CMAKE BUILD VERSION"
cpack=${1:?$usage}
cmake=${2:?$usage}
build=${3:?$usage}
version=${4:?$usage}

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
"$cpack" --config "$build/CPackConfig.cmake" -B "$out" >/dev/null
folder=belcade-ostrum-$version-win64
zip=$out/$folder.zip
if [ ! -f "$zip" ]; then
  echo "expected $zip, found: $(ls "$out")"
  exit 1
fi

expected=$(printf "$folder/%s\n" '' LICENSE LICENSE-OpenSSL.txt README.md certs/ client/ client/ostrum.exe server/ \
  server/belcade.exe)
entries=$(cd "$out" && "$cmake" -E tar tf "$zip" | LC_ALL=C sort)
if [ "$entries" != "$expected" ]; then
  printf 'zip entries:\n%s\nexpected:\n%s\n' "$entries" "$expected"
  exit 1
fi

mkdir "$out/unpacked"
(cd "$out/unpacked" && "$cmake" -E tar xf "$zip")
status=0
if grep -rl -- '-----BEGIN [A-Z ]*PRIVATE[ ]KEY-----' "$out/unpacked"; then
  echo "the zip carries a private key"
  status=1
fi
# Every link of the README that is not a web address names a file or folder of the zip.
while IFS= read -r target; do
  if [ ! -e "$out/unpacked/$folder/${target%/}" ]; then
    echo "README.md links to $target, which the zip does not hold"
    status=1
  fi
done < <(grep -o '](\([^)#]*\))' "$out/unpacked/$folder/README.md" | sed 's/^](//; s/)$//' | grep -Ev '^https?://')
echo "$entries"
exit $status
