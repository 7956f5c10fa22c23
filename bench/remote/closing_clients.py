#!/usr/bin/env python3
"""Clients that go away, against the remote-control server.

Starts `glimmerdock-tool http-serve` (connection limit 32, watchdog 10 s)
and runs two cases:
- abandoned uploads: 48 connections one after another, each a
  `POST /process` declaring 1 MiB that sends 64 KiB and closes, its last
  bytes and its end of stream in one segment (TCP_CORK); then, at
  once, 5 `GET /` one after another: their statuses, and how many server
  sockets are left in CLOSE-WAIT (client gone, server side still open) at
  that moment, and how long until none is (at most 15 s);
- clients closing after each answer: HTTP/1.1 `GET /` (no "Connection"
  header, so the server keeps the connection open), a new connection per
  request, the client closing once it has read the answer; REQUESTS of them
  at each of the concurrencies given (threads): how many got each status.

    bench/remote/closing_clients.py TOOL [REQUESTS [CONCURRENCY,...]]
"""
import collections
import re
import socket
import sys
import threading
import time

from served_project import start_server


def get(port):
    """One HTTP/1.1 GET / on a new connection, closed once the answer is
    read; returns its status, or -1."""
    s = socket.create_connection(("127.0.0.1", port))
    s.settimeout(30)
    s.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
    data = b""
    try:
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
            head = data.find(b"\r\n\r\n")
            length = re.search(rb"(?i)\r\ncontent-length: *(\d+)", data[:head]) if head >= 0 else None
            if length and len(data) >= head + 4 + int(length.group(1)):
                break
    except OSError:
        pass
    s.close()
    match = re.match(rb"HTTP/1\.\d (\d{3})", data)
    return int(match.group(1)) if match else -1


def close_wait(port):
    """Server sockets on `port` in CLOSE-WAIT (IPv4, /proc/net/tcp)."""
    count = 0
    with open("/proc/net/tcp") as f:
        next(f)
        for line in f:
            local, state = line.split()[1], line.split()[3]
            if int(local.split(":")[1], 16) == port and state == "08":
                count += 1
    return count


def main():
    tool = sys.argv[1]
    requests = int(sys.argv[2]) if len(sys.argv) > 2 else 5000
    concurrencies = [int(c) for c in sys.argv[3].split(",")] if len(sys.argv) > 3 else [16, 24]
    server, port = start_server(tool)
    threading.Thread(target=lambda: server.stdout.read(), daemon=True).start()  # the printed commands

    upload = (b"POST /process HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: %d\r\n\r\n" % (1 << 20)
              + b"x" * (64 << 10))
    for _ in range(48):
        s = socket.create_connection(("127.0.0.1", port))
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_CORK, 1)
        try:
            s.sendall(upload)
        except OSError:
            pass  # refused (503) and closed while it was sending
        s.close()
    statuses = [get(port) for _ in range(5)]
    waiting = close_wait(port)
    start = time.monotonic()
    while close_wait(port) and time.monotonic() - start < 15:
        time.sleep(0.01)
    print(f"48 uploads given up: GET / then {statuses}; server sockets in CLOSE-WAIT {waiting}, "
          f"none after {time.monotonic() - start:.2f} s")

    for concurrency in concurrencies:
        counts = collections.Counter()
        lock = threading.Lock()
        left = [requests]

        def worker():
            while True:
                with lock:
                    if left[0] == 0:
                        return
                    left[0] -= 1
                status = get(port)
                with lock:
                    counts[status] += 1

        threads = [threading.Thread(target=worker) for _ in range(concurrency)]
        start = time.monotonic()
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        print(f"HTTP/1.1 GET /, closed after each answer, {requests} at concurrency {concurrency}: "
              f"{dict(sorted(counts.items()))} in {time.monotonic() - start:.1f} s")
    server.terminate()
    server.wait()


if __name__ == "__main__":
    main()
