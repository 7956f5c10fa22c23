#!/usr/bin/python3
"""Raw-socket checks of the editor's HTTP server and request handler.

Usage: http_checks.py MODE PORT [ARGS...]
  routes PORT     the request table against a server with the editor's
                  handler over a prepared project (see HTTPServerTest.cpp)
  limits PORT PID the bounds against a server with 1 s per request and a
                  1 MiB body limit; PID is the server's process (threads)
  load PORT N     N keep-alive POSTs of one command on each of 8 threads
  tool-fifo 0 TOOL PROJECT FIFO
                  http-serve on PROJECT, whose web folder holds FIFO: 45
                  requests for it answer 404, "/" still 200, and SIGTERM
                  ends the tool

Answers to well-formed requests are parsed with h11 (framing and
Content-Length). Prints one line per failed check and exits 1 when any
failed.
"""
import io
import socket
import struct
import sys
import threading
import time
import zlib

import h11

FAILURES = []
NOTHING_HERE = (b"<!DOCTYPE html><html><head><title>Nothing here, go away!</title></head>"
                b"<body><h1>Nothing here!</h1></body></html>")
COMPLETED = (b"<!DOCTYPE html><html><head><title>Operation completed</title></head>"
             b"<body><h1>Operation completed</h1></body></html>")


def status_page(code, phrase):
    t = f"{code} {phrase}".encode()
    return b"<!DOCTYPE html><html><head><title>" + t + b"</title></head><body><h1>" + t + b"</h1></body></html>"


def check(name, condition, detail=""):
    if not condition:
        FAILURES.append(f"{name}: {detail}")


def connect(port):
    s = socket.create_connection(("127.0.0.1", port), timeout=20)
    return s


def read_all(s):
    chunks = []
    try:
        while True:
            b = s.recv(65536)
            if not b:
                break
            chunks.append(b)
    except (ConnectionResetError, socket.timeout):
        pass
    return b"".join(chunks)


def exchange(port, raw):
    """Sends raw bytes; returns (status or None, headers dict, body, raw answer)."""
    s = connect(port)
    try:
        s.sendall(raw)
    except (BrokenPipeError, ConnectionResetError):
        pass
    data = read_all(s)
    s.close()
    return parse(data) + (data,)


def parse(data):
    if not data:
        return None, {}, b""
    conn = h11.Connection(h11.CLIENT)
    conn.send(h11.Request(method="GET", target="/", headers=[("Host", "x")]))
    conn.send(h11.EndOfMessage())
    conn.receive_data(data)
    conn.receive_data(b"")
    status, headers, body = None, {}, b""
    while True:
        event = conn.next_event()
        if isinstance(event, h11.Response):
            status = event.status_code
            headers = {k.decode().lower(): v.decode() for k, v in event.headers}
        elif isinstance(event, h11.Data):
            body += event.data
        elif event in (h11.NEED_DATA, h11.PAUSED) or isinstance(event, (h11.EndOfMessage, h11.ConnectionClosed)):
            break
    return status, headers, body


def request(port, method, target, body=b"", headers=None, host="127.0.0.1"):
    lines = [f"{method} {target} HTTP/1.1", f"Host: {host}", "Connection: close"]
    for k, v in (headers or {}).items():
        lines.append(f"{k}: {v}")
    if body or method == "POST":
        lines.append(f"Content-Length: {len(body)}")
    raw = ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1") + body
    return exchange(port, raw)


def png(width, height, rgba):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\0" + rgba[y * width * 4:(y + 1) * width * 4] for y in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def routes(port):
    html = "text/html; charset=utf-8"
    common = {"server": ".glimmerdock HTTP Server", "access-control-allow-methods": "POST, GET, OPTIONS",
              "access-control-allow-headers": "Content-Type"}

    def expect(name, answer, code, body=None, ctype=None):
        status, headers, got, raw = answer
        check(name, status == code, f"status {status}, expected {code}: {raw[:200]!r}")
        if status is None:
            return
        for k, v in common.items():
            check(name, headers.get(k) == v, f"header {k} = {headers.get(k)!r}")
        check(name, "access-control-allow-origin" not in headers or headers["access-control-allow-origin"] != "*",
              "wildcard origin")
        check(name, headers.get("content-length") == str(len(got)), "content-length")
        if body is not None:
            check(name, got == body, f"body {got[:120]!r}")
        if ctype is not None:
            check(name, headers.get("content-type") == ctype, f"content-type {headers.get('content-type')!r}")

    expect("root", request(port, "GET", "/"), 200, NOTHING_HERE, html)
    expect("root with query", request(port, "GET", "/?a=1&b"), 200, NOTHING_HERE, html)
    expect("escaped space", request(port, "GET", "/web/a%20b.txt"), 200, b"space file\n", "text/plain; charset=utf-8")
    expect("POST serves files", request(port, "POST", "/web/a%20b.txt", b"ignored"), 200, b"space file\n")
    expect("upper-case extension", request(port, "GET", "/web/page.HTML"), 200, b"<p>upper</p>",
           "application/octet-stream")
    expect("javascript", request(port, "GET", "/web/sub/x.js"), 200, b"var x = 1;", "application/javascript; charset=utf-8")
    expect("index", request(port, "GET", "/web/index.html"), 200, None, html)
    big = request(port, "GET", "/web/big.bin")
    expect("streamed file", big, 200)
    check("streamed file", big[2] == bytes(range(256)) * 4096, "content of big.bin")
    expect("empty file", request(port, "GET", "/web/empty.txt"), 404, status_page(404, "File not found"), html)
    expect("missing file", request(port, "GET", "/web/none.txt"), 404)
    # Containment: every one of these must stay inside <project>/web.
    for target in ["/web/../secret.txt", "/web/%2e%2e/secret.txt", "/web/%2E%2E%2Fsecret.txt",
                   "/web/sub/..%2f..%2fsecret.txt", "/web/..%5csecret.txt", "/web/sub%5c..%5c..%5csecret.txt",
                   "/web/escape.txt", "/web/escapedir/secret.txt", "/web/a%00.txt", "/web/a%20b.txt%00.png",
                   "/web/sub//x.js", "/web/./a%20b.txt", "/web/", "/web/sub", "/web/%2fetc/passwd",
                   "/web//etc/passwd", "/web/sub/%2e%2e/%2e%2e/secret.txt"]:
        expect(f"contained {target}", request(port, "GET", target), 404, status_page(404, "File not found"))
    expect("unknown route", request(port, "GET", "/nothing"), 404, status_page(404, "File not found"))
    expect("DELETE", request(port, "DELETE", "/"), 501, status_page(501, "Not Implemented"), html)
    status, headers, body, raw = request(port, "OPTIONS", "/process")
    expect("OPTIONS", (status, headers, body, raw), 200, status_page(200, "Ok"), html)
    check("OPTIONS", headers.get("allow") == "GET, POST, OPTIONS", f"allow {headers.get('allow')!r}")
    # Commands.
    expect("GET /process", request(port, "GET", "/process"), 500, status_page(500, "Internal Server Error"))
    expect("empty array", request(port, "POST", "/process", b"[]"), 200, COMPLETED, html)
    expect("unknown command", request(port, "POST", "/processXYZ",
                                      b'[{"command":"play"},{"command":"jump"},{"command":"stop"}]'),
           500, status_page(500, "Internal Server Error"))
    expect("JSON syntax error", request(port, "POST", "/process", b"[{"), 400, status_page(400, "Bad Request"))
    expect("deep JSON", request(port, "POST", "/process", b"[" * 100000), 400)
    expect("file URL", request(port, "POST", "/process",
                               b'[{"command":"showLayer","parameters":{"layer":2,"URL":"file:///etc/passwd"}}]'), 500)
    expect("script URL", request(port, "POST", "/process",
                                 b'[{"command":"layerGoToURL","parameters":{"layer":0,"URL":"javascript:alert(1)"}}]'),
           500)
    # Origins and hosts.
    expect("foreign origin", request(port, "POST", "/process", b"[]", {"Origin": "http://evil.example"}), 403,
           status_page(403, "Forbidden"))
    expect("null origin", request(port, "POST", "/upload/layer/0", b"", {"Origin": "null"}), 403)
    ok = request(port, "POST", "/process", b"[]", {"Origin": "http://localhost:9999"})
    expect("loopback origin", ok, 200, COMPLETED)
    check("loopback origin", ok[1].get("access-control-allow-origin") == "http://localhost:9999", "echoed origin")
    expect("own origin", request(port, "POST", "/process", b"[]", {"Origin": f"http://127.0.0.1:{port}"}), 200)
    expect("rebinding host", request(port, "GET", "/", host="evil.example"), 403)
    expect("rebinding host with port", request(port, "GET", "/", host=f"evil.example:{port}"), 403)
    expect("localhost host", request(port, "GET", "/", host=f"localhost:{port}"), 200, NOTHING_HERE)
    # Uploads: FBO 9100 has depth 1 and size 4 x 2; FBO 9000 does not exist.
    pixels = bytes(range(4 * 2 * 4))
    expect("upload", request(port, "POST", "/upload/layer/0", png(4, 2, pixels)), 200, COMPLETED, html)
    expect("upload resized", request(port, "POST", "/upload/layer/0", png(8, 4, bytes(8 * 4 * 4))), 200, COMPLETED)
    expect("upload layer 1", request(port, "POST", "/upload/layer/1", png(4, 2, pixels)), 500)
    expect("upload GET", request(port, "GET", "/upload/layer/0"), 500)
    expect("upload index text", request(port, "POST", "/upload/layer/x", png(4, 2, pixels)), 500)
    expect("upload unknown kind", request(port, "POST", "/upload/other/0", png(4, 2, pixels)), 404)
    expect("upload no FBO", request(port, "POST", "/upload/lumivox/0", png(4, 2, pixels)), 500)
    expect("broken PNG", request(port, "POST", "/upload/layer/0", png(4, 2, pixels)[:40]), 400,
           status_page(400, "Bad Request"))
    expect("not a picture", request(port, "POST", "/upload/layer/0", b"GIF89a...."), 400)
    expect("SVG body", request(port, "POST", "/upload/layer/0",
                               b"<svg xmlns='http://www.w3.org/2000/svg' width='2' height='1'>"
                               b"<rect width='2' height='1' fill='#0000ff'/></svg>"), 200, COMPLETED)
    expect("broken SVG body", request(port, "POST", "/upload/layer/0", b"<svg xmlns='http://www.w3.org/2000/svg'"), 200,
           COMPLETED)
    # Keep-alive: two requests on one connection.
    s = connect(port)
    s.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\nGET /web/a%20b.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n"
              b"Connection: close\r\n\r\n")
    data = read_all(s)
    s.close()
    check("keep-alive", data.count(b"HTTP/1.1 200") == 2 and data.endswith(b"space file\n"), repr(data[:300]))


def threads_of(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("Threads:"):
                return int(line.split()[1])
    return -1


def limits(port, pid):
    expect_codes = [
        ("long target", f"GET /{'a' * 9000} HTTP/1.1\r\nHost: a\r\n\r\n".encode(), (414,)),
        ("long header", f"GET / HTTP/1.1\r\nHost: a\r\nX-Long: {'b' * 9000}\r\n\r\n".encode(), (431,)),
        ("many headers", ("GET / HTTP/1.1\r\nHost: a\r\n" + "".join(f"X-{i}: v\r\n" for i in range(150)) +
                          "\r\n").encode(), (431,)),
        ("100000 headers", ("GET / HTTP/1.1\r\nHost: a\r\n" + "X: v\r\n" * 100000 + "\r\n").encode(), (431, None)),
        ("huge length", b"POST /process HTTP/1.1\r\nHost: a\r\nContent-Length: 1000000000000\r\n\r\n[]", (413,)),
        ("overflowing length",
         b"POST /process HTTP/1.1\r\nHost: a\r\nContent-Length: 99999999999999999999999\r\n\r\n", (413, 400)),
        ("body over the limit", b"POST /process HTTP/1.1\r\nHost: a\r\nContent-Length: 1048577\r\n\r\n", (413,)),
    ]
    for name, raw, codes in expect_codes:
        raw = raw.replace(b"Host: a\r\n", b"Host: 127.0.0.1\r\n")
        status, _, body, answer = exchange(port, raw)
        check(name, status in codes, f"status {status}: {answer[:120]!r}")
    # Malformed requests get a 4xx status page or a close, never a hang.
    for name, raw in [("garbage", b"GARBAGE\r\n\r\n"), ("no target", b"GET\r\n\r\n"),
                      ("binary path", b"GET /\xff\x01\x7f HTTP/1.1\r\nHost: a\r\n\r\n"),
                      ("negative length", b"POST /process HTTP/1.1\r\nHost: a\r\nContent-Length: -5\r\n\r\n"),
                      ("bad version", b"GET / HTTP/9.9\r\nHost: a\r\n\r\n"),
                      ("no host 1.1", b"GET / HTTP/1.1\r\n\r\n"),
                      ("bare CR", b"GET / HTTP/1.1\rHost: a\r\r"),
                      ("header without colon", b"GET / HTTP/1.1\r\nHost: a\r\nnonsense\r\n\r\n")]:
        status, _, _, raw_answer = exchange(port, raw.replace(b"Host: a", b"Host: 127.0.0.1"))
        check(name, status is None or 400 <= status < 600, f"status {status}: {raw_answer[:100]!r}")
    # The library ends the path at a raw NUL: "/" is what is left.
    status, _, body, _ = exchange(port, b"GET /\x00/../secret HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
    check("raw NUL", status in (None, 400) or (status == 200 and body == NOTHING_HERE), f"status {status}")
    # Bare LF line ends are accepted or refused, but answered.
    status, _, body, _ = exchange(port, b"GET / HTTP/1.1\nHost: 127.0.0.1\nConnection: close\n\n")
    check("bare LF", status in (200, 400), f"status {status}")
    # A chunked body that grows past the limit.
    s = connect(port)
    s.sendall(b"POST /process HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n")
    chunk = b"%x\r\n" % 65536 + b" " * 65536 + b"\r\n"
    try:
        for _ in range(20):
            s.sendall(chunk)
        s.sendall(b"0\r\n\r\n")
    except (BrokenPipeError, ConnectionResetError):
        pass
    status, _, _ = parse(read_all(s))
    s.close()
    check("chunked over the limit", status == 413, f"status {status}")
    # A client that trickles its request is cut off after its second.
    s = connect(port)
    closed = False
    s.settimeout(0.2)
    request_bytes = b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + b"z" * 1000
    for i in range(len(request_bytes)):
        try:
            s.sendall(request_bytes[i:i + 1])
            if s.recv(1024) == b"":
                closed = True
                break
        except socket.timeout:
            continue
        except (BrokenPipeError, ConnectionResetError):
            closed = True
            break
    s.close()
    check("trickling client", closed, "still open after 1000 paced bytes")
    # 200 idle connections: threads stay bounded, and once they are cut off
    # normal requests are served again.
    base = threads_of(pid)
    idle = []
    for _ in range(200):
        try:
            idle.append(socket.create_connection(("127.0.0.1", port), timeout=20))
        except OSError:
            break
    peak = threads_of(pid)
    check("idle connections", peak - base <= 32 + 16 + 2, f"threads {base} -> {peak}")
    for c in idle:
        c.settimeout(20)
        read_all(c)  # the server closes each one (503 page, a cut, or at once)
        c.close()
    status, _, body, _ = request(port, "GET", "/")
    check("served after idle connections", status == 200 and body == NOTHING_HERE, f"status {status}")


def load(port, count):
    errors = []

    def worker():
        s = connect(port)
        body = b'[{"command":"play"}]'
        for i in range(count):
            last = i == count - 1
            s.sendall(b"POST /process HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: %d\r\n%s\r\n" %
                      (len(body), b"Connection: close\r\n" if last else b"") + body)
            data = b""
            while data.count(COMPLETED) < 1:
                b = s.recv(65536)
                if not b:
                    break
                data += b
            if not data.startswith(b"HTTP/1.1 200"):
                errors.append(data[:100])
                break
        s.close()

    threads = [threading.Thread(target=worker) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    check("load", not errors, repr(errors[:3]))


def tool_fifo(tool, project, fifo):
    import os
    import signal
    import subprocess
    proc = subprocess.Popen([tool, "http-serve", project, "--port", "0"], stdout=subprocess.PIPE, text=True)
    try:
        line = proc.stdout.readline()
        port = int(line.strip().rsplit(":", 1)[1].rstrip('"}'))
        for i in range(45):
            s = socket.create_connection(("127.0.0.1", port), timeout=10)
            try:
                s.sendall(b"GET /web/" + os.path.basename(fifo).encode() + b" HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
                status, _, _ = parse(s.recv(65536))
            except socket.timeout:
                status = None
            s.close()
            check("fifo", status == 404, f"request {i}: status {status}")
            if status != 404:
                break
        status, _, body = request(port, "GET", "/")[:3]
        check("root after the fifo", status == 200, f"status {status}")
        proc.send_signal(signal.SIGTERM)
        try:
            out, _ = proc.communicate(timeout=20)
            check("SIGTERM", proc.returncode == 0 and out.endswith('{"stopped":true}\n'),
                  f"exit {proc.returncode}: {out[-200:]!r}")
        except subprocess.TimeoutExpired:
            check("SIGTERM", False, "still running 20 s after SIGTERM")
    finally:
        # A request stuck opening the FIFO is released by a writer.
        try:
            os.close(os.open(fifo, os.O_WRONLY | os.O_NONBLOCK))
        except OSError:
            pass
        if proc.poll() is None:
            proc.kill()
            proc.wait()


def main():
    mode, port = sys.argv[1], int(sys.argv[2])
    if mode == "routes":
        routes(port)
    elif mode == "limits":
        limits(port, int(sys.argv[3]))
    elif mode == "load":
        load(port, int(sys.argv[3]))
    elif mode == "tool-fifo":
        tool_fifo(sys.argv[3], sys.argv[4], sys.argv[5])
    for f in FAILURES:
        print(f)
    sys.exit(1 if FAILURES else 0)


if __name__ == "__main__":
    main()
