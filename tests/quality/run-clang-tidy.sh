#!/usr/bin/env bash
# Runs clang-tidy, with the repository's .clang-tidy files, over every project source in a build's compile commands.
# Usage: run-clang-tidy.sh CLANG_TIDY BUILD_DIR SOURCE_DIR
set -uo pipefail

clang_tidy=$1 build=$2 source=$3

mapfile -t files < <(sed -n 's/^ *"file": "\(.*\)",\{0,1\}$/\1/p' "$build/compile_commands.json" |
  grep -E "^$source/(server|client|certmaker|common|tests)/" | sort -u)
if [ ${#files[@]} -eq 0 ]; then
  echo "run-clang-tidy: no project sources in $build/compile_commands.json" >&2
  exit 1
fi

# As many at once as the cores ctest gave this test (one resource group each), or one when run outside ctest.
jobs=${CTEST_RESOURCE_GROUP_COUNT:-1}
# clang-tidy counts the warnings it suppressed outside the project even when quiet; only the findings matter.
printf '%s\0' "${files[@]}" | xargs -0 -n1 -P"$jobs" "$clang_tidy" -p "$build" --quiet 2>&1 |
  { grep -v '^[0-9]* warnings\{0,1\} generated\.$' || true; }
status=${PIPESTATUS[1]}
[ "$status" -eq 0 ] && echo "clang-tidy: ${#files[@]} sources clean ($jobs at a time)"
exit "$status"
