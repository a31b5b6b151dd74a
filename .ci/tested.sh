# shellcheck shell=bash
# How CI runs a workflow: sourced by .ci/run, .ci/openssl4 and .ci/debian (in its Debian roots).

# tested COMMAND...: runs COMMAND, a workflow that ends its tests with ctest's summary, its standard output shown as it
# comes; fails, saying why, unless COMMAND exits 0 and its last summary says that every test passed. `cmake --workflow`
# exits 0 even when its test step is killed, and a killed ctest writes no summary.
tested() {
  local output status=0 summary
  output=$(mktemp)
  "$@" | tee "$output" || status=$?
  summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+$' "$output" | tail -n 1 || true)
  rm -f "$output"
  if [ "$status" -ne 0 ]; then
    echo "CI: $* exited with status $status" >&2
    return 1
  fi
  if [[ $summary != "100% tests passed, 0 tests failed out of "* ]]; then
    echo "CI: $* ended without ctest's summary of every test passed (its last summary: ${summary:-none})" >&2
    return 1
  fi
}
