#!/usr/bin/env bash
# Runs standin-exports.cmake over the import tables that each binutils release prints, through a stand-in objdump, and
# checks the export list it writes: the same names, sorted, from either format, bound as the stand-in serves them.
# Usage: check-standin-exports.sh CMAKE STANDIN_EXPORTS_SCRIPT
set -euo pipefail
usage="usage: check-standin-exports.sh CMAKE STANDIN_EXPORTS_SCRIPT"
cmake=${1:?$usage}
script=${2:?$usage}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Each "program" is the objdump -p text that the stand-in objdump prints for it: a table of another DLL after it, whose
# names must stay out.
tab=$'\t'
cat >"$work/binutils-2.40" <<TABLE
${tab}DLL Name: WS2_32.dll
${tab}vma:  Hint/Ord Member-Name Bound-To
${tab}4f07e2${tab}   32  WSACleanup
${tab}4f0814${tab}   90  WSAStartup
${tab}4f0924${tab}  197  socket

${tab}DLL Name: KERNEL32.dll
${tab}vma:  Hint/Ord Member-Name Bound-To
${tab}4f0a00${tab}  100  CloseHandle

TABLE
cat >"$work/binutils-2.44" <<TABLE
${tab}DLL Name: WS2_32.dll
${tab}vma:     Ordinal  Hint  Member-Name  Bound-To
${tab}00409d00  <none>  001f  WSACleanup
${tab}00409d0e  <none>  0059  WSAStartup
${tab}00409d1c  <none>  00a2  connect

${tab}DLL Name: KERNEL32.dll
${tab}vma:     Ordinal  Hint  Member-Name  Bound-To
${tab}00409e00  <none>  0064  CloseHandle

TABLE
printf '#!/bin/sh\ncat "$2"\n' >"$work/objdump"
chmod +x "$work/objdump"

"$cmake" -DOBJDUMP="$work/objdump" "-DPROGRAMS=$work/binutils-2.40;$work/binutils-2.44" -DDEF_FILE="$work/ws2_32.def" \
  -P "$script"
expected='LIBRARY ws2_32.dll
EXPORTS
  WSACleanup=standin_WSACleanup
  WSAStartup=standin_WSAStartup
  connect=standin_unavailable
  socket=standin_socket'
actual=$(cat "$work/ws2_32.def")
if [ "$actual" != "$expected" ]; then
  printf 'export list:\n%s\nexpected:\n%s\n' "$actual" "$expected"
  exit 1
fi
echo "$actual"
