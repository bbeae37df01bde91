#!/usr/bin/env bash
# Download and verification of a 256 MiB package, each against a reference in the same run:
#   download: update_bench vs `curl -o /dev/null`, same URL, loopback HTTPS (test CA); and, as
#             a second reference that also keeps the bytes, curl writing into a tmpfs file;
#   verify:   update_bench vs `minisign -V`, same files, prehashed and plain signatures; the
#             check comes after a load that hashes as the download does, as in the update;
#   whole update: update_bench from the request to the installer file written into tmpfs vs
#             `curl -o FILE` into tmpfs followed by `minisign -Vm FILE` (prehashed signature).
# The commands of one run go in rotating order, so none always follows another's freed memory.
# With --idle the machine rests that long before every command, as a real update comes after
# hours of other work; without it the commands run back to back.
# Prints per-run times and the medians; peak memory of the download from /usr/bin/time, plus
# what the process holds in memory files, which its RSS does not count.
#
#   bench/update_bench.sh BUILD_DIR [RUNS] [--idle SECONDS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
usage="usage: update_bench.sh BUILD_DIR [RUNS] [--idle SECONDS]"
positional=()
idle=0
while [ $# -gt 0 ]; do
  case "$1" in
    --idle) idle=${2:?$usage}; shift 2 ;;
    *) positional+=("$1"); shift ;;
  esac
done
[ "${#positional[@]}" -ge 1 ] && [ "${#positional[@]}" -le 2 ] || { echo "$usage" >&2; exit 2; }
build=$(cd "${positional[0]}" && pwd)
runs=${positional[1]:-5}
[[ "$runs" =~ ^[1-9][0-9]*$ ]] || { echo "$usage" >&2; exit 2; }
[[ "$idle" =~ ^[0-9]+([.][0-9]+)?$ ]] || { echo "$usage" >&2; exit 2; }
if [ -z "${BRENVELT_IN_TEST_NAMESPACE:-}" ]; then
  exec "$here/../tests/support/with-test-trust" -- "$0" "$build" "$runs" --idle "$idle"
fi
bench="$build/bench/update_bench"
[ -x "$bench" ] || { echo "update_bench.sh: build $bench first (a build folder with BRENVELT_BENCHMARKS=ON)" >&2; exit 1; }
python=/usr/bin/python3
[ -x "$python" ] || python=python3
work=$(mktemp -d "${TMPDIR:-/tmp}/brenvelt-update-bench.XXXXXX")
server_pid=
cleanup() { [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

size_mib=256
# A setup executable to the installer step: it begins with "MZ".
{ printf MZ; head -c "$(((size_mib << 20) - 2))" /dev/urandom; } > "$work/package.exe"
minisign -G -W -p "$work/key.pub" -s "$work/key.sec" >/dev/null
minisign -S -s "$work/key.sec" -m "$work/package.exe" -x "$work/prehashed.minisig" >/dev/null
minisign -S -l -s "$work/key.sec" -m "$work/package.exe" -x "$work/plain.minisig" >/dev/null

# A plain HTTPS file server: the package from memory in 1 MiB writes, with Content-Length.
cat > "$work/serve.py" <<'PY'
import http.server, os, ssl, sys
data = open(sys.argv[1], "rb").read()
class H(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *a): pass
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        view = memoryview(data)
        for i in range(0, len(data), 1 << 20):
            self.wfile.write(view[i:i + (1 << 20)])
tls = os.environ["BRENVELT_TEST_TLS_DIR"]
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(tls + "/server.crt", tls + "/server.key")
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), H)
server.socket = ctx.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
PY
"$python" "$work/serve.py" "$work/package.exe" > "$work/port" &
server_pid=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
url="https://127.0.0.1:$(cat "$work/port")/package.exe"

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# Wall seconds and max RSS (KiB) of one command, after the rest asked for.
measure() {
  [ "$idle" = 0 ] || sleep "$idle"
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" > "$work/out"
  cat "$work/time"
}

shm=$(mktemp -d /dev/shm/brenvelt-update-bench.XXXXXX)
trap 'cleanup; rm -rf "$shm"' EXIT
download() {
  case "$1" in
    # Memory held in a memory file is outside the RSS: the bench prints it, and it is added.
    ours) local took; took=$(measure "$bench" download "$url")
          echo "${took% *} $((${took#* } + $(awk '{ print $2 + 0 }' "$work/out")))" ;;
    curl) measure curl -sS -o /dev/null "$url" ;;
    curl_shm) measure curl -sS -o "$shm/package.exe" "$url"; rm -f "$shm/package.exe" ;;
  esac
}
echo "download: $runs runs, ${idle} s idle before every command"
kinds=(ours curl curl_shm)
: > "$work/ours"; : > "$work/curl"; : > "$work/curl_shm"
for i in $(seq "$runs"); do
  declare -A took=()
  for k in 0 1 2; do
    kind=${kinds[$(((i - 1 + k) % 3))]}
    took[$kind]=$(download "$kind")
    echo "${took[$kind]}" >> "$work/$kind"
  done
  ours=${took[ours]}; theirs=${took[curl]}; kept=${took[curl_shm]}
  echo "download run $i (first ${kinds[$(((i - 1) % 3))]}): update_bench ${ours% *} s (max RSS + memory file ${ours#* } KiB), curl -o /dev/null ${theirs% *} s, curl -o tmpfs ${kept% *} s"
  unset took
done
ours_s=$(cut -d' ' -f1 "$work/ours" | median)
curl_s=$(cut -d' ' -f1 "$work/curl" | median)
shm_s=$(cut -d' ' -f1 "$work/curl_shm" | median)
rss_kib=$(cut -d' ' -f2 "$work/ours" | median)
slowest_s=$(cut -d' ' -f1 "$work/ours" | sort -g | tail -1)
awk -v o="$ours_s" -v c="$curl_s" -v s="$shm_s" -v r="$rss_kib" -v m="$size_mib" -v w="$slowest_s" -v n="$runs" -v i="$idle" 'BEGIN {
  printf "download %d MiB: median update_bench %.3f s (%.0f MiB/s), curl -o /dev/null %.3f s (%.0f MiB/s), throughput ratio %.3f (target >= 0.95)\n", m, o, m / o, c, m / c, c / o
  printf "download %d MiB: curl -o tmpfs %.3f s (%.0f MiB/s), throughput ratio against it %.3f (target >= 1.0)\n", m, s, m / s, s / o
  printf "download peak memory: median max RSS + memory file %.1f MiB, limit 1.1 x %d + 40 = %.1f MiB\n", r / 1024, m, 1.1 * m + 40
  printf "download spread: slowest update_bench run %.3f s, %.2f x its median (target <= 2); %d runs, %s s idle\n", w, w / o, n, i }'

for kind in prehashed plain; do
  : > "$work/v_ours"; : > "$work/v_check"; : > "$work/v_minisign"
  for i in $(seq "$runs"); do
    ours=$(measure "$bench" verify "$work/package.exe" "$work/$kind.minisig" "$work/key.pub")
    check=$(cut -d' ' -f2 "$work/out")
    theirs=$(measure minisign -Vq -p "$work/key.pub" -m "$work/package.exe" -x "$work/$kind.minisig")
    echo "verify $kind run $i: update_bench ${ours% *} s (check alone $check s), minisign -V ${theirs% *} s"
    echo "${ours% *}" >> "$work/v_ours"; echo "$check" >> "$work/v_check"; echo "${theirs% *}" >> "$work/v_minisign"
  done
  o=$(median < "$work/v_ours"); c=$(median < "$work/v_check"); t=$(median < "$work/v_minisign")
  awk -v o="$o" -v c="$c" -v t="$t" -v k="$kind" -v m="$size_mib" 'BEGIN {
    printf "verify %s %d MiB: median check alone %.3f s, whole process (read file + check) %.3f s, minisign -V %.3f s; ratios %.3f and %.3f (target <= 1)\n", k, m, c, o, t, c / t, o / t }'
done

# The whole update as the user waits for it: ours from the request to the installer file
# written and ready to start (without the launch), against curl into tmpfs and then minisign.
whole() {
  case "$1" in
    ours) mkdir "$shm/ours"
          local took; took=$(measure "$bench" update "$url" "$work/prehashed.minisig" "$work/key.pub" "$shm/ours")
          rm -rf "$shm/ours"
          echo "${took% *} $((${took#* } + $(awk '{ print $2 + 0 }' "$work/out")))" ;;
    theirs) measure sh -c 'curl -sS -o "$1" "$2" && minisign -Vq -p "$3" -m "$1" -x "$4"' sh \
              "$shm/package.exe" "$url" "$work/key.pub" "$work/prehashed.minisig"
            rm -f "$shm/package.exe" ;;
  esac
}
echo "whole update: $runs runs, ${idle} s idle before every command"
: > "$work/w_ours"; : > "$work/w_theirs"
whole_kinds=(ours theirs)
for i in $(seq "$runs"); do
  declare -A took=()
  for k in 0 1; do
    kind=${whole_kinds[$(((i - 1 + k) % 2))]}
    took[$kind]=$(whole "$kind")
    echo "${took[$kind]}" >> "$work/w_$kind"
  done
  ours=${took[ours]}; theirs=${took[theirs]}
  echo "whole update run $i (first ${whole_kinds[$(((i - 1) % 2))]}): update_bench ${ours% *} s (max RSS + memory file ${ours#* } KiB), curl -o tmpfs then minisign -V ${theirs% *} s"
  unset took
done
o=$(cut -d' ' -f1 "$work/w_ours" | median)
t=$(cut -d' ' -f1 "$work/w_theirs" | median)
r=$(cut -d' ' -f2 "$work/w_ours" | median)
awk -v o="$o" -v t="$t" -v r="$r" -v m="$size_mib" 'BEGIN {
  printf "whole update %d MiB: median update_bench %.3f s (max RSS + memory file %.1f MiB), curl -o tmpfs then minisign -V %.3f s; ratio %.3f (target <= 0.8)\n", m, o, r / 1024, t, o / t }'
