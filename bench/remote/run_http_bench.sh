#!/bin/sh
# The remote-control server against cpp-httplib, both driven by ApacheBench
# in the same run: a 4 KiB "/web/" file with keep-alive (20000 requests, 8
# at a time), a POST of a 3-command "/process" array with keep-alive, and
# the file without keep-alive (5000 requests). Prints requests per second of
# each and the ratio ours / peer.
#   bench/remote/run_http_bench.sh TOOL PEER   (glimmerdock-tool and bench_http_peer of a release tree)
set -eu
tool=$1
peer=$2
dir=$(mktemp -d)
trap 'kill $ours $theirs 2>/dev/null; rm -rf "$dir"' EXIT
mkdir -p "$dir/web"
head -c 4096 /dev/urandom > "$dir/web/file.bin"
echo '{}' > "$dir/p.vlq"
printf '[{"command":"play"},{"command":"seek","parameters":{"time":1}},{"command":"stop"}]' > "$dir/body.json"
"$tool" http-serve "$dir/p.vlq" --port 0 > "$dir/ours.out" &
ours=$!
"$peer" "$dir" "$dir/peer.port" &
theirs=$!
while ! grep -q listening "$dir/ours.out" 2>/dev/null || [ ! -s "$dir/peer.port" ]; do sleep 0.1; done
our_port=$(sed -n 's/.*:\([0-9]*\)"}/\1/p' "$dir/ours.out" | head -1)
peer_port=$(cat "$dir/peer.port")
rate() { ab "$@" 2>/dev/null | sed -n 's/^Requests per second: *\([0-9.]*\).*/\1/p'; }
for case in "file-keepalive" "process-keepalive" "file-close"; do
  case $case in
    file-keepalive) args="-k -c 8 -n 20000"; path=/web/file.bin; post="" ;;
    process-keepalive) args="-k -c 8 -n 20000"; path=/process; post="-p $dir/body.json -T application/json" ;;
    file-close) args="-c 8 -n 5000"; path=/web/file.bin; post="" ;;
  esac
  a=$(rate $args $post "http://127.0.0.1:$our_port$path")
  b=$(rate $args $post "http://127.0.0.1:$peer_port$path")
  python3 -c "import sys; a, b = float(sys.argv[2]), float(sys.argv[3]); print(f'{sys.argv[1]:18s} ours {a:10.0f} req/s  cpp-httplib {b:10.0f} req/s  ratio {a / b:.2f}')" "$case" "$a" "$b"
done
