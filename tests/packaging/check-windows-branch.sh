#!/usr/bin/env bash
# Compiles every source of the programs and their shared code for Windows, syntax only, with the build's warnings as
# errors: the socket layer's Windows Sockets branch must stay buildable on a machine that never runs it.
# Usage: check-windows-branch.sh COMPILER SOURCE OPENSSL_HEADERS "DEFINITION;..."; exits 77 without the compiler.
set -uo pipefail
compiler=${1:?usage: check-windows-branch.sh COMPILER SOURCE OPENSSL_HEADERS DEFINITIONS}
source=${2:?usage: check-windows-branch.sh COMPILER SOURCE OPENSSL_HEADERS DEFINITIONS}
headers=${3:?usage: check-windows-branch.sh COMPILER SOURCE OPENSSL_HEADERS DEFINITIONS}
IFS=';' read -ra definitions <<<"${4:-}"

if ! command -v "$compiler" >/dev/null; then
  echo "$compiler is not installed: the Windows branch is not checked"
  exit 77
fi

flags=(-fsyntax-only -std=c++17 -Wall -Wextra -Wpedantic -Werror -I"$source/common" -I"$source/server" -isystem "$headers")
for definition in "${definitions[@]}"; do
  flags+=("-D$definition")
done

status=0
for file in "$source"/server/*.cpp "$source"/client/*.cpp "$source"/common/*.cpp; do
  echo "${file#"$source"/}"
  "$compiler" "${flags[@]}" "$file" || status=1
done
exit $status
