#!/usr/bin/env bash
# Facts that the pages take from one home, so that none goes stale on a page of its own:
# - an OpenSSL release (3.0.0 to 4.x.y, never GnuTLS's 3.7 or 3.8) is named only where it is one that the sources pin,
#   the Windows programs' (cmake/windows-openssl-release.txt) or CI's OpenSSL 4 (.ci/openssl4-release.txt). Any other,
#   such as the release of a distribution's library in an example, goes stale with that library's next update: the page
#   says the series (OpenSSL 3.0) or a placeholder instead. A minimum in a dependency, as `(>= 3.0.0)`, is no release.
#   Moving a release file makes every page that names its old release fail here, so that each is read again.
# - test credentials come from belcade-certs alone: no page issues a key or a certificate with the openssl command.
# Usage: check-page-facts.sh SOURCE
set -euo pipefail
source=${1:?usage: check-page-facts.sh SOURCE}

pinned=()
for file in cmake/windows-openssl-release.txt .ci/openssl4-release.txt; do
  pinned+=("$(sed -n 's/^version=//p' "$source/$file")")
done
cd "$source"
pages=(README.md docs/*.md man/*.1 packaging/windows/README.md.in)
status=0
while IFS=$'\t' read -r where release; do
  case " ${pinned[*]} " in
    *" $release "*) continue ;;
  esac
  echo "$where names OpenSSL $release, which no release file pins (${pinned[*]}): name the series or a placeholder"
  status=1
done < <(perl -ne 'while (/(?<![0-9.])((?:3\.[0-6]|4\.[0-9]+)\.[0-9]+)(?!\.?[0-9])/g) {
    print "$ARGV:$.\t$1\n" unless substr($_, 0, $-[0]) =~ /\(>= $/;
  } close ARGV if eof' "${pages[@]}")
# roff writes the command's hyphens as \-.
while IFS= read -r line; do
  echo "$line: a credential recipe of its own; show belcade-certs, the one recipe, instead"
  status=1
done < <(grep -nE 'openssl +(req|genpkey|genrsa|ecparam|x509 +(\\?-)+req|ca )' "${pages[@]}")
exit $status
