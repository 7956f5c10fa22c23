#!/usr/bin/env python3
"""Memory of the remote-control server under request bodies that do not end.

Starts `glimmerdock-tool http-serve` and opens N connections at once, each a
POST /process whose body never ends: a chunked body of SIZE bytes sent in
64 KiB chunks without the last chunk, or a declared Content-Length of SIZE
with SIZE - 1 bytes sent. The server answers 503 to those that pass the
bound on all bodies (256 MiB) and reads the rest. While the bodies arrive,
the server's resident size is sampled from /proc; then every connection is
closed and, a second later, the resident size is read again. Prints, per
case, the peak (VmHWM) and the resident size before, at the peak and after
(MB = 10^6 bytes), and how many connections got 503.

    bench/remote/body_memory.py TOOL [--connections 16,32,64] [--mib 60]
"""
import argparse
import re
import select
import socket
import sys
import threading
import time

from served_project import start_server


def status(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024
    return 0


def feed(port, size, chunked, results, index, go):
    s = socket.create_connection(("127.0.0.1", port))
    head = "POST /process HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
    head += "Transfer-Encoding: chunked\r\n\r\n" if chunked else f"Content-Length: {size}\r\n\r\n"
    go.wait()
    s.sendall(head.encode())
    piece = 65536
    chunk = (b"%x\r\n" % piece) + b" " * piece + b"\r\n" if chunked else b" " * piece
    sent, answer = 0, b""
    limit = size - 1
    try:
        while sent + piece <= limit:
            readable, _, _ = select.select([s], [], [], 0)
            if readable:
                answer = s.recv(4096)
                break
            s.sendall(chunk)
            sent += piece
    except OSError:
        pass
    if not answer:
        readable, _, _ = select.select([s], [], [], 0.2)
        if readable:
            try:
                answer = s.recv(4096)
            except OSError:
                pass
    m = re.match(rb"HTTP/1\.\d (\d+)", answer)
    results[index] = (int(m.group(1)) if m else 0, sent, s)


def run_case(tool, connections, size, chunked):
    server, port = start_server(tool)
    time.sleep(0.3)
    before = status(server.pid, "VmRSS")
    results = [None] * connections
    go = threading.Event()
    threads = [threading.Thread(target=feed, args=(port, size, chunked, results, i, go)) for i in range(connections)]
    for t in threads:
        t.start()
    go.set()
    peak_sampled = 0
    while any(t.is_alive() for t in threads):
        peak_sampled = max(peak_sampled, status(server.pid, "VmRSS"))
        time.sleep(0.02)
    time.sleep(0.5)
    peak_sampled = max(peak_sampled, status(server.pid, "VmRSS"))
    hwm = status(server.pid, "VmHWM")
    refused = sum(1 for r in results if r and r[0] == 503)
    for r in results:
        if r:
            r[2].close()
    time.sleep(1.5)
    after = status(server.pid, "VmRSS")
    server.terminate()
    server.wait()
    kind = "chunked " if chunked else "declared"
    mb = 1e6
    print(f"{kind} {connections:3d} x {size / 1048576:.0f} MiB: peak {hwm / mb:6.1f} MB "
          f"(rss before {before / mb:5.1f}, sampled max {peak_sampled / mb:6.1f}, after close {after / mb:6.1f})  "
          f"503: {refused}")
    sys.stdout.flush()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("tool")
    parser.add_argument("--connections", default="16,32,64")
    parser.add_argument("--mib", type=int, default=60)
    args = parser.parse_args()
    size = args.mib << 20
    for chunked in (True, False):
        for n in (int(x) for x in args.connections.split(",")):
            run_case(args.tool, n, size, chunked)


if __name__ == "__main__":
    main()
