#!/usr/bin/env bash
# The configure's choice of the Windows OpenSSL tarball, each row two configures of a scratch tree: what the second
# uses, or the one message it stops with. A value given now (-D or the environment) wins over one given before; the
# two places given at once must agree; the checksum is always checked; a tarball that an OpenSSL of one's own leaves
# unbuilt is warned of. The tarballs are stand-ins: configuring checks their checksums, no more.
# Usage: check-openssl-choice.sh CMAKE SOURCE
set -uo pipefail
usage="usage: check-openssl-choice.sh CMAKE SOURCE"
cmake=${1:?$usage}
source=${2:?$usage}
unset BELCADE_OPENSSL_SOURCE BELCADE_OPENSSL_SHA256

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for name in a b; do
  echo "stand-in tarball $name" >"$work/$name.tar.gz"
done
mkdir "$work/root" && echo "stand-in licence" >"$work/root/LICENSE.txt"
sha() { sha256sum "$work/$1.tar.gz" | cut -d' ' -f1; }

# configure TREE WORDS: cli:X gives tarball X and its checksum with -D, env:X both in the environment, env-source:X the
# tarball alone in the environment, root an OpenSSL of one's own, and - nothing.
configure() {
  local word
  local -a env=() args=()
  for word in $2; do
    case $word in
      cli:*) args+=("-DBELCADE_OPENSSL_SOURCE=$work/${word#*:}.tar.gz"
                    "-DBELCADE_OPENSSL_SHA256=$(sha "${word#*:}")") ;;
      env:*) env+=("BELCADE_OPENSSL_SOURCE=$work/${word#*:}.tar.gz" "BELCADE_OPENSSL_SHA256=$(sha "${word#*:}")") ;;
      env-source:*) env+=("BELCADE_OPENSSL_SOURCE=$work/${word#*:}.tar.gz") ;;
      root) args+=("-DBELCADE_WINDOWS_OPENSSL_ROOT_DIR=$work/root") ;;
    esac
  done
  env ${env[@]+"${env[@]}"} "$cmake" -S "$source" -B "$1" -G Ninja -DBELCADE_WINDOWS=ON -DBUILD_TESTING=OFF \
    ${args[@]+"${args[@]}"} >"$1.log" 2>&1
}

# case_row NAME FIRST SECOND STATUS MESSAGE: after FIRST (none: no configure before), SECOND ends with STATUS and its
# output, lines joined, matches the pattern MESSAGE.
status=0
case_row() {
  local tree=$work/$1 got=0
  if [ "$2" != none ] && ! configure "$tree" "$2"; then
    echo "$1: the first configure ($2) failed:"; cat "$tree.log"; status=1; return
  fi
  configure "$tree" "$3" || got=$?
  if [ "$got" -ne "$4" ] || ! tr -s ' \n' ' ' <"$tree.log" | grep -Eq -- "$5"; then
    echo "$1: status $got (not $4) or no message matching: $5"; cat "$tree.log"; status=1
  else
    echo "$1: ok"
  fi
}

uses() {
  echo "The Windows OpenSSL: $work/$1\.tar\.gz, not the release that cmake/windows-openssl-release\.txt names" \
       "\(openssl-[0-9.]+\.tar\.gz\); configure with -DBELCADE_OPENSSL_SOURCE= -DBELCADE_OPENSSL_SHA256= to" \
       "take that one"
}
disagree="BELCADE_OPENSSL_SOURCE is \"$work/b\.tar\.gz\" on the command line but \"$work/a\.tar\.gz\" in the "
disagree+="environment: give it in one place, or the same value in both\."
not_built="The OpenSSL tarball given in BELCADE_OPENSSL_SOURCE and BELCADE_OPENSSL_SHA256 is not built: "
not_built+="BELCADE_WINDOWS_OPENSSL_ROOT_DIR names the OpenSSL to use\."
unchecked="has the SHA-256 $(sha b), not the expected $(sha a)\. Set BELCADE_OPENSSL_SHA256 to the checksum"
case_row given_before_kept_from_the_environment  env:a -     0 "$(uses a)"
case_row given_before_kept_from_the_command_line cli:a -    0 "$(uses a)"
case_row environment_wins_over_given_before      cli:a env:b 0 "$(uses b)"
case_row command_line_wins_over_given_before     env:a cli:b 0 "$(uses b)"
case_row same_environment_again                  env:a env:a 0 "$(uses a)"
case_row command_line_and_environment_disagree   cli:a "cli:b env:a" 1 "$disagree"
case_row disagreement_on_first_configure         none  "cli:b env:a" 1 "$disagree"
case_row command_line_repeated_against_environment cli:b "cli:b env:a" 1 "$disagree"
case_row tarball_changed_without_checksum        env:a env-source:b 1 "$unchecked"
case_row tarball_beside_an_openssl_of_ones_own   env:a "root env:a" 0 "$not_built"
exit $status
