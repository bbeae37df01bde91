#!/usr/bin/env bash
# Start-up benchmark: the client against bare_webview, a plain WebKitGTK program that loads the
# same start page. Both run in the same namespace, X server and demo server, interleaved, several
# times each. A run lasts from the program's start to the moment the server receives the page's
# load report (the cashier page posts it from its load event), so both are timed by the same
# clock and the same page. Prints the medians and their ratio; the target is 1.15 or less.
#
#   bash bench/startup_bench.sh [--runs N] [--build DIR]
#
# DIR is a configured and built tree with the targets brenvelt-kassa and bare_webview
# (default build/default). Needs root for port 443 and the mounts; uses sudo otherwise.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
runs=7
build="$root/build/default"
address=127.0.0.20  # our own loopback address: the e2e tests and the demo use others

while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --build) build=$(realpath "$2"); shift 2 ;;
    --inside) shift; break ;;
    -h|--help) sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "startup_bench: unknown option $1" >&2; exit 2 ;;
  esac
done

if [ -z "${BRENVELT_BENCH_INSIDE:-}" ]; then
  client="$build/brenvelt-kassa"
  bare="$build/bench/bare_webview"
  for program in "$client" "$bare"; do
    [ -x "$program" ] || { echo "startup_bench: $program is not built" >&2; exit 1; }
  done
  key="$build/demo-signing/update.key"
  [ -f "$key" ] || { echo "startup_bench: no demo signing key in $build/demo-signing" >&2; exit 1; }
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  site_domain=$(sed -n 's/^BRENVELT_SITE_DOMAIN:[A-Z]*=//p' "$build/CMakeCache.txt")
  app_host=$(sed -n 's/^BRENVELT_APP_HOST:[A-Z]*=//p' "$build/CMakeCache.txt")
  exec $sudo env BRENVELT_BENCH_INSIDE=1 BENCH_RUNS="$runs" BENCH_CLIENT="$client" \
    BENCH_BARE="$bare" BENCH_KEY="$key" BENCH_SITE="$site_domain" BENCH_APP="$app_host" \
    PATH="$PATH" HOME="$HOME" \
    "$root/tests/support/with-test-trust" \
    --host "$address" "$site_domain" --host "$address" "$app_host" \
    --host "$address" "help.$site_domain" -- bash "$0" --inside
fi

# Inside the namespace, with BRENVELT_TEST_TLS_DIR from with-test-trust.
runs=$BENCH_RUNS
work=$(mktemp -d "${TMPDIR:-/tmp}/brenvelt-bench.XXXXXX")
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

python3 "$root/demo/server.py" --address "$address" --port 443 --tls-dir "$BRENVELT_TEST_TLS_DIR" \
  --state-dir "$work/state" --site-domain "$BENCH_SITE" --app-host "$BENCH_APP" \
  --signing-key "$BENCH_KEY" > "$work/server.out" 2> "$work/server.log" &
pids+=($!)
Xvfb -displayfd 5 -screen 0 1920x1080x24 -nolisten tcp 5> "$work/display" 2> "$work/xvfb.log" &
pids+=($!)
for _ in $(seq 100); do
  [ -s "$work/display" ] && grep -qx ready "$work/server.out" 2>/dev/null && break
  sleep 0.1
done
grep -qx ready "$work/server.out" || { cat "$work/server.log" >&2; echo "startup_bench: no server" >&2; exit 1; }
[ -s "$work/display" ] || { echo "startup_bench: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(cat "$work/display")"
openbox > /dev/null 2>&1 &
pids+=($!)
sleep 0.5

# One profile folder for both programs, kept across runs: every timed run starts warm.
export XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config"
reports="$work/state/reports-received.log"
start_url="https://$BENCH_APP/pos"

count_reports() {
  if [ -f "$reports" ]; then wc -l < "$reports"; else echo 0; fi
}

# Prints seconds from start to the server's receipt of the next load report.
time_one() {
  local before after t0 pid i
  before=$(count_reports)
  t0=$(date +%s.%N)
  "$@" > /dev/null 2>> "$work/programs.log" &
  pid=$!
  for i in $(seq 3000); do
    after=$(count_reports)
    [ "$after" -gt "$before" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.01
  done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  after=$(count_reports)
  if [ "$after" -le "$before" ]; then
    echo "startup_bench: $1 did not load the page; see $work/programs.log" >&2
    tail -n 20 "$work/programs.log" >&2
    return 1
  fi
  sed -n "$((before + 1))p" "$reports" | python3 -c \
    'import sys; print("%.4f" % (float(sys.stdin.read().split("\t")[0]) - float(sys.argv[1])))' "$t0"
  sleep 0.3
}

echo "warming up (one run each, not counted)" >&2
time_one "$BENCH_CLIENT" > /dev/null
time_one "$BENCH_BARE" "$start_url" > /dev/null

client_times=()
bare_times=()
for i in $(seq "$runs"); do
  # Alternate the order so that a slow moment of the machine hits both alike.
  if [ $((i % 2)) -eq 1 ]; then
    client_times+=("$(time_one "$BENCH_CLIENT")")
    bare_times+=("$(time_one "$BENCH_BARE" "$start_url")")
  else
    bare_times+=("$(time_one "$BENCH_BARE" "$start_url")")
    client_times+=("$(time_one "$BENCH_CLIENT")")
  fi
  echo "run $i: client ${client_times[-1]} s, bare_webview ${bare_times[-1]} s" >&2
done

python3 - "${client_times[*]}" "${bare_times[*]}" <<'EOF'
import statistics, sys
client = [float(x) for x in sys.argv[1].split()]
bare = [float(x) for x in sys.argv[2].split()]
mc, mb = statistics.median(client), statistics.median(bare)
ratio = mc / mb
print(f"start to load event, {len(client)} runs each")
print(f"  client        median {mc:.3f} s  (min {min(client):.3f}, max {max(client):.3f})")
print(f"  bare_webview  median {mb:.3f} s  (min {min(bare):.3f}, max {max(bare):.3f})")
print(f"  ratio client / bare_webview: {ratio:.3f}  (target 1.15 or less: {'met' if ratio <= 1.15 else 'NOT met'})")
EOF
