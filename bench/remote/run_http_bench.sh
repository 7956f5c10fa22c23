#!/bin/sh
# The remote-control server against cpp-httplib, both driven by ApacheBench
# in the same run on 127.0.0.1, both with the editor's request handler and a
# consumer that prints every queued command: "GET /" and a POST of a
# 3-command "/process" array, each with a new connection per request (ab
# without -k), 10000 requests at concurrency 1 and 16, and a 4 KiB "/web/"
# file at 16. Each case runs five times, ours and the peer in turn (a busy
# machine's noise falls on both); prints the median requests per second of
# each and the ratio ours / peer, and the processor time each server spent
# per request (user + system, from /proc; steadier than the rate on a
# machine that other work keeps busy).
#   bench/remote/run_http_bench.sh TOOL PEER [REQUESTS [REPEATS]]
#     TOOL: glimmerdock-tool, PEER: bench_http_peer (of a release tree)
set -eu
tool=$1
peer=$2
requests=${3:-10000}
repeats=${4:-5}
dir=$(mktemp -d)
ours=
theirs=
trap 'kill $ours $theirs 2>/dev/null; rm -rf "$dir"' EXIT
mkdir -p "$dir/web"
head -c 4096 /dev/urandom > "$dir/web/file.bin"
echo '{}' > "$dir/p.vlq"
printf '[{"command":"play"},{"command":"seek","parameters":{"time":1}},{"command":"stop"}]' > "$dir/body.json"
"$tool" http-serve "$dir/p.vlq" --port 0 > "$dir/ours.out" &
ours=$!
"$peer" "$dir/p.vlq" "$dir/peer.port" > /dev/null &
theirs=$!
while ! grep -q listening "$dir/ours.out" 2>/dev/null || [ ! -s "$dir/peer.port" ]; do sleep 0.1; done
our_port=$(sed -n 's/.*:\([0-9]*\)"}/\1/p' "$dir/ours.out" | head -1)
peer_port=$(cat "$dir/peer.port")
rate() { ab -q "$@" 2>/dev/null | sed -n 's/^Requests per second: *\([0-9.]*\).*/\1/p'; }
ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
# Warm both up (first allocations, page faults) before anything is timed.
ab -q -c 4 -n 2000 "http://127.0.0.1:$our_port/" > /dev/null 2>&1
ab -q -c 4 -n 2000 "http://127.0.0.1:$peer_port/" > /dev/null 2>&1
for case in get-root-c1 get-root-c16 process-c1 process-c16 file-c16; do
  post=""
  case $case in
    get-root-*) path=/ ;;
    process-*) path=/process; post="-p $dir/body.json -T application/json" ;;
    file-*) path=/web/file.bin ;;
  esac
  concurrency=${case##*-c}
  a=""
  b=""
  ours_ticks=0
  peer_ticks=0
  i=0
  while [ $i -lt "$repeats" ]; do
    start=$(ticks $ours)
    # shellcheck disable=SC2086
    a="$a $(rate -c "$concurrency" -n "$requests" $post "http://127.0.0.1:$our_port$path")"
    ours_ticks=$((ours_ticks + $(ticks $ours) - start))
    start=$(ticks $theirs)
    # shellcheck disable=SC2086
    b="$b $(rate -c "$concurrency" -n "$requests" $post "http://127.0.0.1:$peer_port$path")"
    peer_ticks=$((peer_ticks + $(ticks $theirs) - start))
    i=$((i + 1))
  done
  python3 - "$case" "$a" "$b" "$ours_ticks" "$peer_ticks" "$((requests * repeats))" "$(getconf CLK_TCK)" <<'PY'
import statistics
import sys
a = statistics.median(float(x) for x in sys.argv[2].split())
b = statistics.median(float(x) for x in sys.argv[3].split())
n, tick = int(sys.argv[6]), 1e6 / int(sys.argv[7])
ca, cb = int(sys.argv[4]) * tick / n, int(sys.argv[5]) * tick / n
print(f"{sys.argv[1]:14s} ours {a:9.0f} req/s  cpp-httplib {b:9.0f} req/s  ratio {a / b:.2f}"
      f"   processor per request: ours {ca:5.1f} us  cpp-httplib {cb:5.1f} us")
PY
done
