#!/usr/bin/env bash
# Reads the PE headers of the Windows programs: console programs for x86-64 that import only KnownDLLs and
# SetDefaultDllDirectories (which narrows the search for every library loaded at run time to the system folder), with
# high-entropy ASLR and DEP, UTF-8 as the active code page in their manifest, and (in the build's copy that keeps its
# symbols) the stack protector linked in. Their
# strings name no Unix path (/usr/, /etc/), and every folder where OpenSSL looks for its configuration, modules or
# engines lies under C:/Program Files, where only an administrator can make one.
# Usage: check-pe.sh OBJDUMP PROGRAM PROGRAM_WITH_SYMBOLS [PROGRAM PROGRAM_WITH_SYMBOLS ...]
set -uo pipefail
objdump=${1:?usage: check-pe.sh OBJDUMP PROGRAM PROGRAM_WITH_SYMBOLS ...}
shift

# The DLLs the programs may import: each one a KnownDLL, which Windows loads from its system folder alone. Any other
# DLL would be looked for in the program's own folder first, where a user who unpacked the zip can plant one.
known_dlls='^(kernel32|advapi32|user32|ws2_32|msvcrt)\.dll$'
status=0
fail() {
  echo "$program: $1"
  status=1
}

while [ $# -ge 2 ]; do
  program=$1
  with_symbols=$2
  shift 2
  headers=$("$objdump" -p "$program") || { fail "not readable as PE"; continue; }
  grep -q 'file format pei-x86-64' <<<"$headers" || fail "not a PE32+ x86-64 image"
  grep -Eq '^Subsystem[[:space:]]+00000003' <<<"$headers" || fail "not a console (Windows CUI) program"
  for flag in HIGH_ENTROPY_VA DYNAMIC_BASE NX_COMPAT; do
    sed -n '/^DllCharacteristics/,/^SizeOfStackReserve/p' <<<"$headers" | grep -qw "$flag" || fail "no $flag"
  done
  while read -r dll; do
    grep -Eqi "$known_dlls" <<<"$dll" || fail "imports $dll, which is not a KnownDLL"
  done < <(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers")
  # The import table lists each DLL's name, then the functions taken from it.
  kernel32_imports=$(awk '/DLL Name:/{ on = (tolower($3) == "kernel32.dll") } on' <<<"$headers")
  grep -Eq '[[:space:]]SetDefaultDllDirectories$' <<<"$kernel32_imports" ||
    fail "does not import SetDefaultDllDirectories from kernel32.dll"
  strings=$(strings -a "$program")
  grep -q '<activeCodePage xmlns="http://schemas.microsoft.com/SMI/2019/WindowsSettings">UTF-8</activeCodePage>' \
    <<<"$strings" || fail "has no manifest that makes UTF-8 its active code page"
  while read -r path; do
    fail "names the Unix path $path"
  done < <(grep -E '/(usr|etc)/' <<<"$strings")
  openssl_dirs=$(grep -Ei '[/\\](ssl|ossl-modules|engines-[0-9]+)$' <<<"$strings" || true)
  grep -q 'ossl-modules$' <<<"$openssl_dirs" || fail "names no OpenSSL modules folder: the scan found none to check"
  while read -r dir; do
    [ -n "$dir" ] || continue
    grep -Eqi '^C:[/\\]Program Files[/\\]' <<<"$dir" || fail "OpenSSL looks in $dir, which users may create"
  done <<<"$openssl_dirs"
  symbols=$("$objdump" -t "$with_symbols") || { fail "no symbols in $with_symbols"; continue; }
  grep -q '__stack_chk_fail$' <<<"$symbols" || fail "no stack protector in $with_symbols"
  echo "$program: $(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers" | tr '\n' ' ')"
done
exit $status
