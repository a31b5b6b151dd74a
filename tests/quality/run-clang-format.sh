#!/usr/bin/env bash
# Checks that every C and C++ source of the repository is in the format .clang-format gives, naming each line that is
# not; with --apply, rewrites the sources in that format instead.
# Usage: run-clang-format.sh [--apply] CLANG_FORMAT SOURCE_DIR
set -euo pipefail

mode=(--dry-run --Werror)
if [ "${1-}" = --apply ]; then
  mode=(-i)
  shift
fi
clang_format=$1 source=$2

mapfile -t files < <(cd "$source" && find server client certmaker common tests bench -type f \
  \( -name '*.c' -o -name '*.cpp' -o -name '*.h' \) | sort)
if [ ${#files[@]} -eq 0 ]; then
  echo "run-clang-format: no sources under $source" >&2
  exit 1
fi

cd "$source"
"$clang_format" --style=file "${mode[@]}" "${files[@]}"
echo "clang-format: ${#files[@]} sources in the format of .clang-format"
