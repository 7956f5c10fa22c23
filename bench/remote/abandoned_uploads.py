#!/usr/bin/env python3
"""Uploads given up half-way while the slots are nearly full, against the
remote-control server.

Starts `glimmerdock-tool http-serve` (connection limit 32, watchdog 10 s) on
127.0.0.1 and, for SECONDS (20 by default), runs at once:
- 30 live keep-alive clients: each holds one connection and sends
  `GET /` on it every half second (a new connection when the server closes
  it);
- a loop of uploads: a new connection, `POST /process` declaring 1,000,000
  body bytes, SENT of them (200,000 by default) sent, then closed;
- a loop of new `GET /` connections (`Connection: close`), one after another.
Prints how many GETs of the loop got each status (503: refused, the slots
being full), the uploads made and the keep-alive clients' answers.

    bench/remote/abandoned_uploads.py TOOL [SECONDS [SENT]]

Loopback only; every loop ends after SECONDS, every socket wait after 5 s.
"""
import collections
import re
import socket
import sys
import threading
import time

from served_project import start_server

KEEP_ALIVE_CLIENTS = 30


def read_answer(s, data=b""):
    """Reads one whole answer (framed by Content-Length) from `s`; returns
    (status or -1, the bytes after it)."""
    while True:
        head = data.find(b"\r\n\r\n")
        if head >= 0:
            length = re.search(rb"(?i)\r\ncontent-length: *(\d+)", data[:head])
            end = head + 4 + (int(length.group(1)) if length else 0)
            if len(data) >= end:
                match = re.match(rb"HTTP/1\.\d (\d{3})", data)
                return (int(match.group(1)) if match else -1), data[end:]
        try:
            chunk = s.recv(65536)
        except OSError:
            return -1, b""
        if not chunk:
            return -1, b""
        data += chunk


def main():
    tool = sys.argv[1]
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 20.0
    sent = int(sys.argv[3]) if len(sys.argv) > 3 else 200_000
    server, port = start_server(tool)
    threading.Thread(target=lambda: server.stdout.read(), daemon=True).start()  # the printed commands
    lock = threading.Lock()
    gets = collections.Counter()
    kept = collections.Counter()
    uploads = [0]
    # A second for the keep-alive clients to take their slots, then SECONDS
    # of load.
    deadline = time.monotonic() + 1 + seconds

    def connect():
        s = socket.create_connection(("127.0.0.1", port))
        s.settimeout(5)
        return s

    def keep_alive():
        s, rest = None, b""
        while time.monotonic() < deadline:
            try:
                if s is None:
                    s, rest = connect(), b""
                s.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
                status, rest = read_answer(s, rest)
            except OSError:
                status = -1
            with lock:
                kept[status] += 1
            if status != 200 and s is not None:
                s.close()
                s = None
            time.sleep(0.5)
        if s is not None:
            s.close()

    def upload_loop():
        body = b"x" * sent
        while time.monotonic() < deadline:
            s = connect()
            try:
                s.sendall(b"POST /process HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000000\r\n\r\n" + body)
            except OSError:
                pass  # refused (503) and closed while it was sending
            s.close()
            with lock:
                uploads[0] += 1

    def get_loop():
        while time.monotonic() < deadline:
            s = connect()
            try:
                s.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
                status, _ = read_answer(s)
            except OSError:
                status = -1
            s.close()
            with lock:
                gets[status] += 1

    clients = [threading.Thread(target=keep_alive) for _ in range(KEEP_ALIVE_CLIENTS)]
    for t in clients:
        t.start()
    time.sleep(1)
    loops = [threading.Thread(target=upload_loop), threading.Thread(target=get_loop)]
    for t in loops:
        t.start()
    for t in loops + clients:
        t.join()
    print(f"{seconds:.0f} s, {KEEP_ALIVE_CLIENTS} keep-alive clients, {uploads[0]} uploads given up after "
          f"{sent:,} of 1,000,000 bytes: {sum(gets.values())} GETs {dict(sorted(gets.items()))}; "
          f"keep-alive answers {dict(sorted(kept.items()))}")
    server.terminate()
    server.wait()


if __name__ == "__main__":
    main()
