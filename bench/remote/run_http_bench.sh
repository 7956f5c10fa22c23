#!/bin/sh
# The remote-control server against cpp-httplib, both driven by ApacheBench
# in the same run on 127.0.0.1, both with the editor's request handler and a
# consumer that prints every queued command: "GET /" and a POST of a
# 3-command "/process" array, each with a new connection per request (ab
# without -k), 10000 requests at concurrency 1 and 16, and a 4 KiB "/web/"
# file at 16. Each case runs three times, ours and the peer in turn (a busy
# machine's noise falls on both); prints the median requests per second of
# each and the ratio ours / peer.
#   bench/remote/run_http_bench.sh TOOL PEER [REQUESTS [REPEATS]]
#     TOOL: glimmerdock-tool, PEER: bench_http_peer (of a release tree)
set -eu
tool=$1
peer=$2
requests=${3:-10000}
repeats=${4:-3}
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
  i=0
  while [ $i -lt "$repeats" ]; do
    # shellcheck disable=SC2086
    a="$a $(rate -c "$concurrency" -n "$requests" $post "http://127.0.0.1:$our_port$path")"
    # shellcheck disable=SC2086
    b="$b $(rate -c "$concurrency" -n "$requests" $post "http://127.0.0.1:$peer_port$path")"
    i=$((i + 1))
  done
  python3 - "$case" "$a" "$b" <<'PY'
import statistics
import sys
a = statistics.median(float(x) for x in sys.argv[2].split())
b = statistics.median(float(x) for x in sys.argv[3].split())
print(f"{sys.argv[1]:14s} ours {a:9.0f} req/s  cpp-httplib {b:9.0f} req/s  ratio {a / b:.2f}")
PY
done
