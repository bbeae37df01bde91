#!/usr/bin/env bash
# bench_url of two builds in one run, for a change to the URL parser: both run the same
# benchmarks alternately (the order turns each run), RUNS times each; then per benchmark the
# median time per URL of each and how many times faster the second is.
#
#   bench/url_compare.sh BEFORE_BENCH_URL AFTER_BENCH_URL [RUNS]
#
# BEFORE_BENCH_URL is bench_url built from the commit before the change, e.g. in a second
# worktree: git worktree add /tmp/url-before COMMIT && cd /tmp/url-before &&
# cmake --preset default && cmake --build --preset default --target bench_url
set -euo pipefail
before=$(realpath "${1:?usage: url_compare.sh BEFORE_BENCH_URL AFTER_BENCH_URL [RUNS]}")
after=$(realpath "${2:?usage: url_compare.sh BEFORE_BENCH_URL AFTER_BENCH_URL [RUNS]}")
runs=${3:-7}
work=$(mktemp -d "${TMPDIR:-/tmp}/brenvelt-url-compare.XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "bench_url: $runs runs each, alternating; load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for i in $(seq "$runs"); do
  if [ $((i % 2)) -eq 1 ]; then order="before after"; else order="after before"; fi
  for which in $order; do
    binary=$before
    [ "$which" = after ] && binary=$after
    "$binary" --benchmark_format=json --benchmark_out_format=json \
      --benchmark_out="$work/$which.$i.json" > /dev/null 2>&1
  done
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"

python3 - "$work" "$runs" <<'PY'
import json, statistics, sys
work, runs = sys.argv[1], int(sys.argv[2])
times = {"before": {}, "after": {}}
order = []
for which in times:
    for i in range(1, runs + 1):
        with open(f"{work}/{which}.{i}.json") as f:
            for b in json.load(f)["benchmarks"]:
                name = b["name"]
                per = b.get("per_url", b.get("per_query"))
                if per is None:
                    continue
                if name not in order:
                    order.append(name)
                times[which].setdefault(name, []).append(per * 1e9)
print(f"{'benchmark':<20} {'before ns':>10} {'after ns':>10} {'faster':>7}")
for name in order:
    b = statistics.median(times["before"].get(name, [float("nan")]))
    a = statistics.median(times["after"].get(name, [float("nan")]))
    print(f"{name:<20} {b:>10.1f} {a:>10.1f} {b / a:>6.2f}x")
PY
