#!/usr/bin/env bash
# Runs one exchange in a build tree: belcade from BUILD/server, ostrum from BUILD/client, credentials in BUILD/certs.
# Shows both programs' output, labelled, and fails if either program fails.
set -uo pipefail

build=$(cd "${1:?usage: run-demo.sh BUILD}" && pwd)
logs=$build/demo
mkdir -p "$logs"

# Any listener on port 1111, IPv4 or IPv6: one on [::] that is not IPv6-only takes IPv4 connections too, and belcade's
# bind would fail.
listening() { grep -qs '^ *[0-9]*: [0-9A-F]*:0457 [0-9A-F]*:0000 0A ' /proc/net/tcp /proc/net/tcp6; }

if listening; then
  echo "demo: something already listens on port 1111; stop it first" >&2
  exit 1
fi

# belcade says on its first line when it listens: ostrum starts on that line, and a reader keeps the rest of the
# report, which belcade writes as each fact arrives.
ready_fifo=$logs/belcade.ready
rm -f "$ready_fifo"
mkfifo "$ready_fifo"
(cd "$build/server" && exec ./belcade --ready) >"$ready_fifo" 2>"$logs/belcade.err" </dev/null &
server=$!
exec 3<"$ready_fifo"
rm -f "$ready_fifo"
if ! IFS= read -r ready <&3 || [ "$ready" != "Listening on port 1111" ]; then
  exec 3<&-
  kill "$server" 2>/dev/null
  wait "$server"
  server_status=$?
  echo "demo: belcade did not start listening (status $server_status)" >&2
  cat "$logs/belcade.err" >&2
  exit 1
fi
printf '%s\n' "$ready" >"$logs/belcade.out"
cat <&3 >>"$logs/belcade.out" &
reader=$!
exec 3<&-

(cd "$build/client" && exec ./ostrum) >"$logs/ostrum.out" 2>"$logs/ostrum.err" </dev/null
client_status=$?
for _ in $(seq 200); do
  kill -0 "$server" 2>/dev/null || break
  sleep 0.05
done
if kill -0 "$server" 2>/dev/null; then
  echo "demo: belcade was still waiting after ostrum ended; stopped it" >&2
  kill "$server"
fi
wait "$server"
server_status=$?
wait "$reader"

show() {
  echo "== $1: standard output =="
  cat "$logs/$1.out"
  echo "== $1: standard error =="
  cat "$logs/$1.err"
  echo "== $1: exit status $2 =="
}
show belcade "$server_status"
show ostrum "$client_status"

if [ "$server_status" -ne 0 ] || [ "$client_status" -ne 0 ]; then
  echo "demo: the exchange failed" >&2
  exit 1
fi
echo "demo: the exchange succeeded"
