# Shared by the shell-driven package tests: report steps and failures, and run commands whose
# output is shown only when they fail. Source it; the caller sets failures=0.

step() { printf -- '-- %s\n' "$*"; }
fail() { printf 'FAIL: %s\n' "$*" >&2; failures=$((failures + 1)); }
die() { printf 'FAIL: %s\n' "$*" >&2; exit 1; }

# Runs a command with its output in a log, shown only if the command fails.
logged() {
  local log=$1
  shift
  if ! "$@" >"$log" 2>&1; then
    tail -n 60 "$log" >&2
    die "$* (full log: $log)"
  fi
}
