#!/usr/bin/env bash
# Everything that names the release names the project's version: the manual pages (dated on the release's day), the
# newest entry of the package's change log, and a dated section of CHANGELOG.md.
# Usage: check-release.sh SOURCE VERSION DEBIAN_REVISION
set -euo pipefail
usage='usage: check-release.sh SOURCE VERSION DEBIAN_REVISION'
source=${1:?$usage}
version=${2:?$usage}
revision=${3:?$usage}

status=0
pattern=${version//./\\.}
release=$(grep -E "^## \[$pattern\] - [0-9]{4}-[0-9]{2}-[0-9]{2}$" "$source/CHANGELOG.md" || true)
if [ -z "$release" ]; then
  echo "CHANGELOG.md has no dated section for $version"
  status=1
fi
day=${release##* }
for program in belcade ostrum; do
  title=$(head -n 1 "$source/man/$program.1")
  expected=".TH ${program^^} 1 $day \"$program $version\" \"User Commands\""
  if [ "$title" != "$expected" ]; then
    printf 'man/%s.1 begins %s\n  expected %s\n' "$program" "$title" "$expected"
    status=1
  fi
done
newest=$(head -n 1 "$source/packaging/changelog.Debian.in")
expected="belcade-ostrum ($version-$revision) unstable; urgency=medium"
if [ "$newest" != "$expected" ]; then
  printf 'packaging/changelog.Debian.in begins %s\n  expected %s\n' "$newest" "$expected"
  status=1
fi
exit $status
