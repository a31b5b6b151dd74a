#!/usr/bin/env bash
# Configures the Windows build twice in scratch trees, choosing its OpenSSL tarball each time on the command line, in
# the environment, in both or in neither, and checks what the second configure does with the cached choice: a change in
# either place takes effect, a disagreement between the two or a checksum left behind stops it with one message that
# says what to do, and nothing is ignored. The tarballs are stand-ins: configuring checks their checksums, no more.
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
sha() { sha256sum "$work/$1.tar.gz" | cut -d' ' -f1; }

# One configure of TREE; each word of STEP chooses: cli:X (tarball X and its checksum on the command line), env:X (both
# in the environment), env-source:X (the tarball alone in the environment), or - (nothing).
configure() {
  local tree=$1 word
  local -a env=() args=()
  for word in $2; do
    case $word in
      cli:*) args+=("-DBELCADE_OPENSSL_SOURCE=$work/${word#cli:}.tar.gz"
                    "-DBELCADE_OPENSSL_SHA256=$(sha "${word#cli:}")") ;;
      env:*) env+=("BELCADE_OPENSSL_SOURCE=$work/${word#env:}.tar.gz"
                   "BELCADE_OPENSSL_SHA256=$(sha "${word#env:}")") ;;
      env-source:*) env+=("BELCADE_OPENSSL_SOURCE=$work/${word#env-source:}.tar.gz") ;;
    esac
  done
  env ${env[@]+"${env[@]}"} "$cmake" -S "$source" -B "$tree" -G Ninja -DBELCADE_WINDOWS=ON -DBUILD_TESTING=OFF \
    ${args[@]+"${args[@]}"} >"$tree.log" 2>&1
}

status=0
# case_row NAME FIRST SECOND STATUS MESSAGE CACHED: after FIRST (none: no configure before), the configure SECOND ends
# with STATUS, its output (lines joined) matches
# the pattern MESSAGE, and the cache then names tarball CACHED (- where it must not be looked at).
case_row() {
  local name=$1 first=$2 second=$3 want_status=$4 message=$5 cached=$6
  local tree=$work/$name got_status=0
  if [ "$first" != none ] && ! configure "$tree" "$first"; then
    echo "$name: the first configure ($first) failed:"; cat "$tree.log"; status=1; return
  fi
  configure "$tree" "$second" || got_status=$?
  local output
  output=$(tr -s ' \n' ' ' <"$tree.log")
  local fault=""
  [ "$got_status" -eq "$want_status" ] || fault+=" status $got_status, not $want_status;"
  grep -Eq -- "$message" <<<"$output" || fault+=" no message matching: $message;"
  if [ "$cached" != - ]; then
    local in_cache
    in_cache=$(sed -n 's/^BELCADE_OPENSSL_SOURCE:STRING=//p' "$tree/CMakeCache.txt")
    [ "$in_cache" = "$work/$cached.tar.gz" ] || fault+=" cached tarball $in_cache, not $cached.tar.gz;"
  fi
  if [ -n "$fault" ]; then
    echo "$name:$fault"; cat "$tree.log"; status=1
  else
    echo "$name: ok"
  fi
}

disagree="BELCADE_OPENSSL_SOURCE is \"$work/b.tar.gz\" as given on the command line \(now in the cache\) but "
disagree+="\"$work/a.tar.gz\" in the environment\. Unset the environment's BELCADE_OPENSSL_SOURCE, "
disagree+="or give the same value in both places\."
changed="BELCADE_OPENSSL_SOURCE from the environment: $work/b\.tar\.gz \(was $work/a\.tar\.gz\)"
own_choice="The Windows OpenSSL is $work/a\.tar\.gz, not the release that cmake/windows-openssl-release\.txt names "
own_choice+="\(openssl-[0-9.]+\.tar\.gz\); configure with -UBELCADE_OPENSSL_SOURCE -UBELCADE_OPENSSL_SHA256 "
own_choice+="to take that one"
unchecked="has the SHA-256 $(sha b), not the expected $(sha a)\. Set BELCADE_OPENSSL_SHA256 to the checksum"
case_row environment_on_first_configure    env:a  -            0 "Generating done" a
case_row environment_change_takes_effect   cli:a  env:b        0 "$changed" b
case_row command_line_change_takes_effect  env:a  cli:b        0 "Generating done" b
case_row same_environment_again            env:a  env:a        0 "Generating done" a
case_row cache_kept_when_neither_is_given  cli:a  -            0 "$own_choice" a
case_row command_line_and_environment_disagree cli:a "cli:b env:a" 1 "$disagree" -
case_row disagreement_on_first_configure   none   "cli:b env:a" 1 "$disagree" -
case_row tarball_changed_without_checksum  env:a  env-source:b 1 "$unchecked" -
exit $status
