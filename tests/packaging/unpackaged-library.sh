# Sourced by the package tests. unpackaged_library REPORT: prints CPack's reason and succeeds when REPORT, what CPack
# printed, says that it made no .deb because no Debian package provides the programs' library; such a tree has no
# package to check, so the tests skip.
unpackaged_library() {
  local reason
  # CMake wraps the message at its own width.
  reason=$(tr -s ' \n' '  ' <<<"$1" | grep -o 'The programs link [^ ]*, which no Debian package provides[^)]*)') ||
    return 1
  echo "no .deb: $reason"
}
