#!/usr/bin/env bash
# Runs the demo in a build tree beside what already listens on port 1111, in the network the script is started in (the
# test starts it in one of its own). Each case: the listener, and what the demo must end with.
#   free: nothing listens; the exchange runs and succeeds.
#   ipv4, ipv6: openssl s_server listens on 0.0.0.0:1111 or [::]:1111; the demo refuses before it starts belcade.
# Usage: check-demo.sh OPENSSL BUILD CASE
set -euo pipefail
usage='usage: check-demo.sh OPENSSL BUILD CASE'
openssl=${1:?$usage}
build=${2:?$usage}
case=${3:?$usage}
source=$(cd "$(dirname "$0")/../.." && pwd)

refusal=$'demo: something already listens on port 1111; stop it first'
case $case in
  free) family='' expected_status=0 expected_err='' ;;
  ipv4) family=-4 expected_status=1 expected_err=$refusal ;;
  ipv6) family=-6 expected_status=1 expected_err=$refusal ;;
  *) echo "$usage"; exit 2 ;;
esac

scratch=$(mktemp -d)
listener=
cleanup() {
  [ -z "$listener" ] || kill "$listener" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

if [ -n "$family" ]; then
  "$openssl" s_server "$family" -accept 1111 -cert "$build/certs/server.pem" -naccept 1 \
    >"$scratch/listener.out" 2>&1 </dev/null &
  listener=$!
  # s_server says ACCEPT once it listens.
  for _ in $(seq 200); do
    grep -q '^ACCEPT' "$scratch/listener.out" && break
    kill -0 "$listener" 2>/dev/null || break
    sleep 0.05
  done
  if ! grep -q '^ACCEPT' "$scratch/listener.out"; then
    echo "openssl s_server $family did not listen on port 1111:"
    cat "$scratch/listener.out"
    exit 1
  fi
fi

status=0
bash "$source/demo/run-demo.sh" "$build" >"$scratch/out" 2>"$scratch/err" || status=$?
err=$(cat "$scratch/err")
result=0
if [ "$status" -ne "$expected_status" ] || [ "$err" != "$expected_err" ]; then
  printf 'demo ended with status %s (expected %s); its standard error:\n%s\nexpected:\n%s\n' \
    "$status" "$expected_status" "$err" "$expected_err"
  result=1
fi
if [ "$case" = free ] && [ "$(tail -n 1 "$scratch/out")" != "demo: the exchange succeeded" ]; then
  printf 'demo did not end with its success line:\n%s\n' "$(cat "$scratch/out")"
  result=1
fi
if [ "$case" != free ] && [ -s "$scratch/out" ]; then
  printf 'demo printed on standard output although it refused:\n%s\n' "$(cat "$scratch/out")"
  result=1
fi
exit $result
