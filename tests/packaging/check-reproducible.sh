#!/usr/bin/env bash
# Builds the shipped artifacts of one build twice, from two copies of the sources in directories whose paths differ in
# length, with the same SOURCE_DATE_EPOCH, and fails unless every artifact is byte for byte the same in both.
# Usage: check-reproducible.sh CMAKE CPACK SOURCE linux|windows [CONFIGURE-ARGUMENT...]; the arguments go to that
# build's configure step (the Windows build's OpenSSL tarball, say). Exits 77 when git is not installed or SOURCE is
# not a git checkout, and when the programs link a library that no Debian package provides, of which no .deb is made.
set -euo pipefail
source "$(dirname "$0")/unpackaged-library.sh"
source "$(dirname "$0")/git-checkout.sh"
usage="usage: check-reproducible.sh CMAKE CPACK SOURCE linux|windows [CONFIGURE-ARGUMENT...]"
cmake=${1:?$usage}
cpack=${2:?$usage}
source=${3:?$usage}
build=${4:?$usage}
shift 4
configure_arguments=("$@")
# What the builds are configured with is given as arguments alone: an OpenSSL tarball named in the caller's environment
# (relative to the caller's checkout, say) would contradict them.
unset BELCADE_OPENSSL_SOURCE BELCADE_OPENSSL_SHA256

# The build makes, in a fresh copy of the sources (the working directory), artifacts that it must reproduce byte for
# byte. The tests stay off: only what is shipped is built. Its steps are chained with && because the caller tests its
# status, which turns errexit off inside it.
make_build() {
  case $build in
    linux)
      "$cmake" --preset default -DBUILD_TESTING=OFF -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON \
        ${configure_arguments[@]+"${configure_arguments[@]}"} &&
        "$cmake" --build --preset default --target belcade ostrum &&
        "$cpack" -G DEB --config build/default/CPackConfig.cmake -B build/default/packages ;;
    windows)
      "$cmake" --preset windows -DBUILD_TESTING=OFF ${configure_arguments[@]+"${configure_arguments[@]}"} &&
        "$cmake" --build --preset windows &&
        "$cpack" -G ZIP --config build/windows/CPackConfig.cmake -B build/windows/packages ;;
    *) echo "$usage" >&2; return 2 ;;
  esac
}
# The artifacts of the build, relative to the copy of the sources: one file each, a pattern where the name varies.
artifacts_of() {
  case $build in
    linux) printf '%s\n' build/default/server/belcade build/default/client/ostrum 'build/default/packages/*.deb' ;;
    windows)
      printf '%s\n' build/windows/server/belcade.exe build/windows/client/ostrum.exe 'build/windows/packages/*.zip' ;;
  esac
}

if reason=$(not_a_git_checkout "$source"); then
  echo "$reason: the sources to copy are unknown"
  exit 77
fi
# Both copies get the date that the build of the checkout itself would take.
SOURCE_DATE_EPOCH=$("$cmake" -DSOURCE_DIR="$source" -P "$source/cmake/source-date.cmake")
export SOURCE_DATE_EPOCH

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
trees=("$work/a" "$work/a-directory-with-a-much-longer-name/b")

# The files git knows of, as they are in the working tree, so that a change is checked before it is committed.
copy_sources() {
  mkdir -p "$1"
  (cd "$source" && git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' file; do if [ -e "$file" ]; then printf '%s\0' "$file"; fi; done |
    tar -c --null -T - -f -) | tar -x -C "$1" -f -
}

# Both copies are taken before either build starts, so that an edit made while the first builds reaches neither.
for tree in "${trees[@]}"; do
  rm -rf "$tree"
  copy_sources "$tree"
done
for tree in "${trees[@]}"; do
  built=0
  (cd "$tree" && make_build) >"$tree.log" 2>&1 || built=$?
  if [ $built -ne 0 ]; then
    unpackaged_library "$(cat "$tree.log")" && exit 77
    echo "the $build build in $tree failed:"
    cat "$tree.log"
    exit 1
  fi
done

status=0
while IFS= read -r pattern; do
  mapfile -t first < <(compgen -G "${trees[0]}/$pattern")
  mapfile -t second < <(compgen -G "${trees[1]}/$pattern")
  if [ ${#first[@]} -ne 1 ] || [ ${#second[@]} -ne 1 ]; then
    echo "$pattern: expected one file in each build, found: ${first[*]} and ${second[*]}"
    status=1
    continue
  fi
  if cmp -s "${first[0]}" "${second[0]}"; then
    echo "same: ${first[0]#"${trees[0]}"/}"
  else
    echo "differ: ${first[0]#"${trees[0]}"/} and ${second[0]#"${trees[1]}"/}; strings in one only:"
    diff <(strings -a "${first[0]}") <(strings -a "${second[0]}") | grep '^[<>]' | head -20 || true
    status=1
  fi
done < <(artifacts_of)
exit $status
