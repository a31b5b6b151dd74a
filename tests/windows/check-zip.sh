#!/usr/bin/env bash
# Builds the Windows zip from a build tree: belcade-ostrum-VERSION-win64.zip holds one folder of that name, laid out as
# the programs run (server\, client\, certmaker\, and an empty certs\ beside them), with the Windows users' README,
# the three manual pages and both licences, all text files with CR LF line ends and the pages as plain text; no private
# key anywhere in it. The README is plain text for Notepad: no Markdown markup, no line of prose past 80 columns (an
# indented line quotes a command or a program's output as it is); its list of the folder names every entry of the zip
# and nothing else, and every .txt or .exe file it names is in the zip. The manual pages write their placeholders in
# angle brackets, as <address>.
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

texts=(LICENSE.txt LICENSE-OpenSSL.txt README.txt belcade.txt ostrum.txt belcade-certs.txt)
expected=$(printf "$folder/%s\n" '' "${texts[@]}" certmaker/ certmaker/belcade-certs.exe certs/ client/ client/ostrum.exe \
  server/ server/belcade.exe | LC_ALL=C sort)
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
unpacked=$out/unpacked/$folder
for text in "${texts[@]}"; do
  [ -f "$unpacked/$text" ] || continue
  lines=$(wc -l < "$unpacked/$text")
  if [ "$lines" -eq 0 ] || [ "$(grep -c $'\r$' "$unpacked/$text")" -ne "$lines" ] ||
     [ -n "$(tail -c1 "$unpacked/$text" | tr -d '\n')" ]; then
    echo "$text does not end every line in CR LF"
    status=1
  fi
  if LC_ALL=C grep -q $'[\x01-\x08\x1b]' "$unpacked/$text"; then
    echo "$text holds terminal codes (backspaces for bold or underline, or escapes)"
    status=1
  fi
done
readme=$(tr -d '\r' < "$unpacked/README.txt")

# Markdown's marks: headings, code spans, emphasis, tables.
while IFS= read -r line; do
  echo "README.txt holds Markdown markup: $line"
  status=1
done < <(grep -E '^#|`|\*\*|^\|' <<<"$readme")
while IFS= read -r line; do
  echo "README.txt has a line of prose longer than 80 columns: $line"
  status=1
done < <(awk 'length > 80 && !/^    /' <<<"$readme")
for page in belcade ostrum; do
  grep -q 'SSL connection using <cipher>' "$unpacked/$page.txt" || {
    echo "$page.txt does not write its placeholders in angle brackets (SSL connection using <cipher>)"
    status=1
  }
done

# A section of the README: the lines after its heading, a line of capitals alone, up to the next heading.
section() { awk -v heading="$1" '/^[A-Z][A-Z ]+$/{ on = ($0 == heading); next } on'; }
# The README's list of the folder: the indented lines of its section, a name and what it is.
listed=$(section "WHAT IS IN THIS FOLDER" <<<"$readme" | awk '/^    [^ ]/{ print $1 }' | tr '\134' / | LC_ALL=C sort)
held=$(sed "s|^$folder/||" <<<"$entries" | grep . | grep -Ev '^(server|client|certmaker)/$' | LC_ALL=C sort)
if [ "$listed" != "$held" ]; then
  printf "README.txt's list of the folder:\n%s\nthe zip's entries:\n%s\n" "$listed" "$held"
  status=1
fi
# A file that the README names by itself (belcade.exe) or with its folder (server\belcade.exe) is one of the zip's.
while IFS= read -r name; do
  if ! grep -qxE "(.*/)?${name//./\\.}" <<<"$held"; then
    echo "README.txt names $name, which the zip does not hold"
    status=1
  fi
done < <(grep -oE '[-A-Za-z0-9_\\]+\.(txt|exe|md)\b' <<<"$readme" | tr '\134' / | sort -u)

echo "$entries"
exit $status
