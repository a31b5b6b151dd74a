#!/usr/bin/env bash
# Runs the exchange recipe of docs/troubleshooting.md ("Port 1111 is busy") as the page writes it, taken from the page,
# 20 times in a row with sh, the built programs on the PATH and the build's credentials in mydir/certs, in the network
# the script is started in (the test starts it in one of its own). Every run must show the ready line, ostrum's report,
# then belcade's, and end with belcade's status 0, nothing on standard error.
# Usage: check-recipe.sh BUILD
set -euo pipefail
build=${1:?usage: check-recipe.sh BUILD}
source=$(cd "$(dirname "$0")/../.." && pwd)
page=$source/docs/troubleshooting.md

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/mydir/server" "$scratch/mydir/client" "$scratch/mydir/certs"
cp "$build/certs/server.pem" "$build/certs/ca.pem" "$scratch/mydir/certs/"

# The section's code block that makes the FIFO, without its indent.
awk '/^## / { in_section = ($0 == "## Port 1111 is busy") }
     in_section && /^    mkfifo / { in_block = 1 }
     in_block && /^    / { print substr($0, 5); next }
     in_block { exit }' "$page" >"$scratch/recipe.sh"
if ! grep -q 'belcade --ready --port 0' "$scratch/recipe.sh"; then
  printf 'no recipe with belcade --ready --port 0 in %s:\n%s\n' "$page" "$(cat "$scratch/recipe.sh")"
  exit 1
fi

expected_after_ready=$'SSL connection using [A-Z0-9_]+
Server certificate:
\t subject: /O=Belcade Test/CN=belcade test server
\t issuer: /O=Belcade Test/CN=Belcade Test CA
Got 11 chars:\'I hear you\\.\'
Hello World!
Connection from 100007f, port [1-9a-f][0-9a-f]{0,3}
SSL connection using [A-Z0-9_]+
Client does not have certificate\\.
Got 12 chars:\'Hello World!\''

for round in $(seq 20); do
  status=0
  (cd "$scratch" && PATH=$build/server:$build/client:$PATH sh recipe.sh) >"$scratch/out" 2>"$scratch/err" || status=$?
  first=$(head -n 1 "$scratch/out")
  rest=$(tail -n +2 "$scratch/out")
  if [ "$status" -ne 0 ] || [ -s "$scratch/err" ] || ! [[ $first =~ ^Listening\ on\ port\ [1-9][0-9]*$ ]] ||
    ! [[ $rest =~ ^$expected_after_ready$ ]] || [ -e "$scratch/ready" ]; then
    printf 'round %s: status %s\nstandard output:\n%s\nstandard error:\n%s\n' "$round" "$status" \
      "$(cat "$scratch/out")" "$(cat "$scratch/err")"
    exit 1
  fi
done
echo "the recipe ran 20 times in a row"
