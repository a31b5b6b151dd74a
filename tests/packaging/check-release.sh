#!/usr/bin/env bash
# The release's version is written once, in project() of CMakeLists.txt, and what is built takes it from there; the
# docs say VERSION or "the release". By hand it is named only where it must be, and there it names the project's
# version: the manual pages' first lines (dated on the release's day), the newest entry of the package's change log and
# a dated section of CHANGELOG.md. Any other line of the sources that names it fails the check, so that no file is left
# behind at the next release.
# Exits 77 when git is not installed or SOURCE is not a git checkout, and the lines named above are right.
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

# The files git knows of and those it does not ignore, as they are in the working tree, so that a new file is checked
# before it is committed.
source "$(dirname "$0")/git-checkout.sh"
if reason=$(not_a_git_checkout "$source"); then
  echo "$reason: the files that could name $version by hand are unknown"
  [ $status -ne 0 ] || exit 77
  exit $status
fi
# The version as a whole, not a part of a longer number such as 11.1.0 or 1.1.0.2.
named="(^|[^0-9.])$pattern([^.0-9]|\.([^0-9]|$)|$)"
while IFS= read -r -d '' file; do
  case $file in
    # The change logs name every release: their newest entries are checked above.
    CHANGELOG.md | packaging/changelog.Debian.in) continue ;;
  esac
  [ -f "$source/$file" ] || continue
  lines=$(grep -nIE -- "$named" "$source/$file") || [ $? -eq 1 ] || { status=1; continue; }
  [ -n "$lines" ] || continue
  while IFS=: read -r number text; do
    case $file:$number in
      man/belcade.1:1 | man/ostrum.1:1) continue ;;
    esac
    if [ "$file" = CMakeLists.txt ] && [[ $text == "project(belcade_ostrum VERSION $version "* ]]; then
      continue
    fi
    printf '%s:%s names %s by hand: say VERSION or "the release" there, or fill it in from project()\n  %s\n' \
      "$file" "$number" "$version" "$text"
    status=1
  done <<<"$lines"
done < <(git -C "$source" ls-files -z --cached --others --exclude-standard)
exit $status
