#!/usr/bin/env bash
# The release's version is written once, in project() of CMakeLists.txt, and what is built takes it from there; the
# docs say VERSION or "the release". By hand it is named only where it must be, and there it names the project's
# version: the manual pages' first lines (dated on the release's day), the newest entry of the package's change log and
# a dated section of CHANGELOG.md, whose [Unreleased] section is then empty. Between releases the build's VERSION is
# the next release's with a pre-release mark (X.Y.Z-dev): the manual pages and the package's change log still name the
# last release, CHANGELOG.md's newest dated section, which comes before X.Y.Z; [Unreleased] may hold entries. Either
# way, any other line of the sources that names X.Y.Z fails the check, so that no file is left behind at the release.
# Exits 77 when git is not installed or SOURCE is not a git checkout, and the lines named above are right.
# Usage: check-release.sh SOURCE VERSION DEBIAN_REVISION; VERSION is the build's, X.Y.Z or X.Y.Z-MARK.
set -euo pipefail
usage='usage: check-release.sh SOURCE VERSION DEBIAN_REVISION'
source=${1:?$usage}
build_version=${2:?$usage}
revision=${3:?$usage}

status=0
version=${build_version%%-*}
pattern=${version//./\\.}
dated=' - [0-9]{4}-[0-9]{2}-[0-9]{2}$'
if [ "$build_version" = "$version" ]; then
  echo "release $version: CHANGELOG.md's dated section for it and an empty [Unreleased], the manual pages' first" \
       "lines and the package's change log name it"
  release=$(grep -E "^## \[$pattern\]$dated" "$source/CHANGELOG.md" || true)
  if [ -z "$release" ]; then
    echo "CHANGELOG.md has no dated section for $version"
    status=1
  fi
  # The first line under the [Unreleased] heading, before the next release's, that is neither blank nor a heading.
  entry=$(awk '/^## / { inside = ($0 == "## [Unreleased]"); next } inside && NF && !/^#/ { print FNR ":" $0; exit }' \
          "$source/CHANGELOG.md")
  if [ -n "$entry" ]; then
    printf 'CHANGELOG.md:%s is under [Unreleased], but %s is a release: move the entries into its section, or' \
      "${entry%%:*}" "$version"
    printf ' make the build a pre-release (BELCADE_PRERELEASE in CMakeLists.txt)\n  %s\n' "${entry#*:}"
    status=1
  fi
  named_release=$version
else
  release=$(grep -m 1 -E "^## \[[0-9]+\.[0-9]+\.[0-9]+\]$dated" "$source/CHANGELOG.md" || true)
  named_release=${release#'## ['}
  named_release=${named_release%%']'*}
  echo "pre-release $build_version of $version: the manual pages' first lines and the package's change log name the" \
       "last release, ${named_release:-none}, which must come before $version; [Unreleased] may hold entries"
  if [ -z "$release" ]; then
    echo "CHANGELOG.md has no dated section: no release comes before $build_version"
    status=1
  elif [ "$(printf '%s\n' "$version" "$named_release" | sort -V | tail -n 1)" = "$named_release" ]; then
    printf "CHANGELOG.md's newest release is %s, which a pre-release of %s does not come after: project() in" \
      "$named_release" "$version"
    printf ' CMakeLists.txt names the next release\n'
    status=1
  fi
  # The last release's package may have had revisions of its own since.
  revision=N
fi
day=${release##* }
day=${day:-YYYY-MM-DD}
for program in belcade ostrum belcade-certs; do
  title=$(head -n 1 "$source/man/$program.1")
  expected=".TH ${program^^} 1 $day \"$program $named_release\" \"User Commands\""
  if [ "$title" != "$expected" ]; then
    printf 'man/%s.1 begins %s\n  expected %s\n' "$program" "$title" "$expected"
    status=1
  fi
done
newest=$(head -n 1 "$source/packaging/changelog.Debian.in")
expected="belcade-ostrum ($named_release-$revision) unstable; urgency=medium"
package_entry="^belcade-ostrum \(${named_release//./\\.}-${revision/#N/[0-9]+}\) unstable; urgency=medium$"
if ! [[ $newest =~ $package_entry ]]; then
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
      man/belcade.1:1 | man/ostrum.1:1 | man/belcade-certs.1:1) continue ;;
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
