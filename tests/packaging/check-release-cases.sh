#!/usr/bin/env bash
# The release check on small source trees, one a row: the build's version given to check-release.sh, what the tree's
# change logs, manual pages and other files say, and the status the check ends with and a line it prints. A release's
# CHANGELOG.md has its dated section and nothing under [Unreleased]; a pre-release's names a release before it, whose
# pages and package entry stay, and may hold entries under [Unreleased]; neither names the version anywhere else.
# Usage: check-release-cases.sh CHECK-RELEASE
set -uo pipefail
usage="usage: check-release-cases.sh CHECK-RELEASE"
check=${1:?$usage}

if ! command -v git >/dev/null; then
  echo "git is not installed: the trees that the check reads as git checkouts are not made"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The trees' versions are 0.x, which the project never was and, as its versions only rise, never will be: the release
# check of these sources finds none of them.
# make_tree TREE WORDS: project:V names V in project(); released:V dates a section for V above the one of 0.1.0, which
# the pages and the package's change log name unless pages:V or package:V name another; entries puts an entry under
# [Unreleased]; readme:TEXT writes TEXT into a README.md; nogit leaves the tree out of git.
make_tree() {
  local word project=0.1.0 released=0.1.0 pages= package= entries= readme= git=yes
  for word in $2; do
    case $word in
      project:*) project=${word#*:} ;;
      released:*) released=${word#*:} ;;
      pages:*) pages=${word#*:} ;;
      package:*) package=${word#*:} ;;
      entries) entries=yes ;;
      readme:*) readme=${word#*:} ;;
      nogit) git= ;;
    esac
  done
  mkdir -p "$1/man" "$1/packaging"
  printf 'project(belcade_ostrum VERSION %s LANGUAGES C CXX)\n' "$project" >"$1/CMakeLists.txt"
  {
    printf '# Changelog\n\n## [Unreleased]\n\n'
    [ -z "$entries" ] || printf '### Added\n\n- An option of both programs.\n\n'
    [ "$released" = 0.1.0 ] || printf '## [%s] - 2026-12-30\n\n### Added\n\n- A test PKI.\n\n' "$released"
    printf '## [0.1.0] - 2026-12-22\n\n- The pair.\n'
  } >"$1/CHANGELOG.md"
  local day=2026-12-22
  [ "$released" = 0.1.0 ] || day=2026-12-30
  for program in belcade ostrum belcade-certs; do
    printf '.TH %s 1 %s "%s %s" "User Commands"\n.SH NAME\n' "${program^^}" "$day" "$program" "${pages:-$released}" \
      >"$1/man/$program.1"
  done
  printf 'belcade-ostrum (%s-1) unstable; urgency=medium\n' "${package:-$released}" >"$1/packaging/changelog.Debian.in"
  [ -z "$readme" ] || printf '%s\n' "$readme" >"$1/README.md"
  [ -z "$git" ] || { git -C "$1" init -q && git -C "$1" add -A; }
}

# case_row NAME VERSION WORDS STATUS LINE: check-release.sh on a tree made of WORDS, for a build of VERSION, ends with
# STATUS and prints LINE among its lines.
status=0
case_row() {
  local tree=$work/$1 got=0
  make_tree "$tree" "$3"
  bash "$check" "$tree" "$2" 1 >"$tree.log" 2>&1 || got=$?
  if [ "$got" -ne "$4" ] || ! grep -qxF -- "$5" "$tree.log"; then
    echo "$1: status $got (not $4) or no line: $5"; cat "$tree.log"; status=1
  else
    echo "$1: ok"
  fi
}

release="release 0.3.0: CHANGELOG.md's dated section for it and an empty [Unreleased], the manual pages' first lines"
release+=" and the package's change log name it"
pre_release() {
  echo "pre-release $1 of ${1%%-*}: the manual pages' first lines and the package's change log name the last" \
       "release, $2, which must come before ${1%%-*}; [Unreleased] may hold entries"
}
not_after() {
  echo "CHANGELOG.md's newest release is $1, which a pre-release of 0.3.0 does not come after: project() in" \
       "CMakeLists.txt names the next release"
}
unreleased="CHANGELOG.md:7 is under [Unreleased], but 0.3.0 is a release: move the entries into its section, or make"
unreleased+=" the build a pre-release (BELCADE_PRERELEASE in CMakeLists.txt)"
case_row release_with_unreleased_entries      0.3.0     "project:0.3.0 released:0.3.0 entries" 1 "$unreleased"
case_row release_with_empty_unreleased        0.3.0     "project:0.3.0 released:0.3.0"         0 "$release"
case_row release_without_its_section          0.3.0     "project:0.3.0 released:0.2.0"         1 \
  "CHANGELOG.md has no dated section for 0.3.0"
case_row release_whose_package_entry_lags     0.3.0     "project:0.3.0 released:0.3.0 package:0.2.0" 1 \
  "packaging/changelog.Debian.in begins belcade-ostrum (0.2.0-1) unstable; urgency=medium"
case_row release_outside_git                  0.3.0     "project:0.3.0 released:0.3.0 nogit"   77 \
  "$work/release_outside_git is not a git checkout: the files that could name 0.3.0 by hand are unknown"
case_row pre_release_with_entries             0.3.0-dev "project:0.3.0 released:0.2.0 entries" 0 \
  "$(pre_release 0.3.0-dev 0.2.0)"
case_row pre_release_with_empty_unreleased    0.3.1-rc.1 "project:0.3.1 released:0.3.0"        0 \
  "$(pre_release 0.3.1-rc.1 0.3.0)"
case_row pre_release_of_a_released_version    0.3.0-dev "project:0.3.0 released:0.3.0 entries" 1 \
  "$(not_after 0.3.0)"
case_row pre_release_before_the_last_release  0.3.0-dev "project:0.3.0 released:0.4.0"         1 \
  "$(not_after 0.4.0)"
case_row pre_release_whose_pages_name_it      0.3.0-dev "project:0.3.0 released:0.2.0 pages:0.3.0-dev" 1 \
  'man/ostrum.1 begins .TH OSTRUM 1 2026-12-30 "ostrum 0.3.0-dev" "User Commands"'
case_row pre_release_named_by_hand            0.3.0-dev "project:0.3.0 released:0.2.0 readme:belcade-0.3.0-dev" 1 \
  'README.md:1 names 0.3.0 by hand: say VERSION or "the release" there, or fill it in from project()'
exit $status
