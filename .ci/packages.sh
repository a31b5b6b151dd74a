# shellcheck shell=bash
# The packages CI installs, and how: sourced by .ci/run (on Debian 12) and .ci/debian (in its Debian roots).

# What README.md's apt-get install lines name: the demo's, the tests' and the lint's packages. A README without them
# stops CI.
readme_packages() {
  awk '/^ +apt-get install /{ on = 1; sub(/^ +apt-get install /, "") }
       on { more = /\\$/; sub(/\\$/, ""); print; if (!more) on = 0 }' README.md | tr -s ' ' '\n' | grep . ||
    { echo "README.md names no packages in an indented apt-get install line" >&2; return 1; }
}

# What the Windows build needs besides (docs/windows.md).
windows_packages() {
  printf '%s\n' g++-mingw-w64-x86-64-posix wine wine64 perl make zip groff-base
}

# What CI runs besides: lintian's verdict on the .deb and git's copies of the sources for the reproducibility checks.
ci_packages() {
  printf '%s\n' lintian git
}

# install_missing LIST...: installs those packages of the named lists that are missing, through the command in the
# array `through` (empty: on this machine).
install_missing() {
  local list packages package missing=()
  for list in "$@"; do
    packages=$("$list")
    for package in $packages; do
      "${through[@]}" dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null | grep -qx installed ||
        missing+=("$package")
    done
  done
  if [ ${#missing[@]} -gt 0 ]; then
    "${through[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
    "${through[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
  fi
}
through=()

# What makes the Debian roots.
root_maker_package() {
  printf '%s\n' mmdebstrap
}
