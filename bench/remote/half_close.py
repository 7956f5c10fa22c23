#!/usr/bin/env python3
"""Clients that half-close after their request, against the remote-control
server.

Starts `glimmerdock-tool http-serve` and runs two cases with a client that
sends its request and then shuts down its sending side (shutdown(SHUT_WR),
as many HTTP clients and proxies do), then reads the answer and waits for
the server's close:
- 20 connections one after another with `GET / HTTP/1.1` and a Host
  header: how many were closed within 2 s of the answer (the server's
  watchdog cuts a connection after 10 s);
- REQUESTS `POST /process` (a 3-command array) from 16 threads at once, a
  new connection each, closed by the client once the answer is read: how
  many got each status.

    bench/remote/half_close.py TOOL [REQUESTS]
"""
import collections
import re
import socket
import sys
import threading
import time

from served_project import start_server

BODY = b'[{"command":"play"},{"command":"seek","parameters":{"time":1}},{"command":"stop"}]'


def exchange(port, request, wait_close=True):
    """Sends, half-closes, reads the answer and (wait_close) on to the
    server's close; returns (status, seconds from the answer's first byte to
    the server's close)."""
    s = socket.create_connection(("127.0.0.1", port))
    s.settimeout(30)
    s.sendall(request)
    s.shutdown(socket.SHUT_WR)
    data, answered = b"", None
    try:
        while True:
            chunk = s.recv(65536)
            if answered is None and chunk:
                answered = time.monotonic()
            if not chunk:
                break
            data += chunk
            head = data.find(b"\r\n\r\n")
            length = re.search(rb"(?i)\r\ncontent-length: *(\d+)", data[:head]) if head >= 0 else None
            if not wait_close and length and len(data) >= head + 4 + int(length.group(1)):
                break
    except OSError:
        pass
    closed = time.monotonic()
    s.close()
    m = re.match(rb"HTTP/1\.\d (\d+)", data)
    return (int(m.group(1)) if m else 0), (closed - answered if answered else float("inf"))


def main():
    tool = sys.argv[1]
    requests = int(sys.argv[2]) if len(sys.argv) > 2 else 2000
    server, port = start_server(tool)
    threading.Thread(target=lambda: server.stdout.read(), daemon=True).start()  # the printed commands

    get = b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
    waits = [exchange(port, get) for _ in range(20)]
    prompt = sum(1 for status, wait in waits if status == 200 and wait < 2)
    print(f"GET / then SHUT_WR, 20 connections: {prompt} closed within 2 s of the answer, "
          f"longest wait {max(w for _, w in waits):.2f} s")

    post = (b"POST /process HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
            b"Content-Length: %d\r\n\r\n" % len(BODY)) + BODY
    statuses = collections.Counter()
    lock = threading.Lock()
    left = [requests]

    def worker():
        while True:
            with lock:
                if left[0] == 0:
                    return
                left[0] -= 1
            status, _ = exchange(port, post, wait_close=False)
            with lock:
                statuses[status] += 1

    threads = [threading.Thread(target=worker) for _ in range(16)]
    start = time.monotonic()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    print(f"POST /process then SHUT_WR, {requests} at concurrency 16: "
          f"{dict(sorted(statuses.items()))} in {time.monotonic() - start:.1f} s")
    server.terminate()
    server.wait()


if __name__ == "__main__":
    main()
