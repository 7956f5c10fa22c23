#!/usr/bin/python3
"""One request to a running remote-control server.

Usage: http_client.py PORT METHOD PATH BODY EXPECTED_STATUS
Prints the answer's body; exits 1 (with the answer on stderr) when the
status differs.
"""
import http.client
import sys

port, method, path, body, expected = sys.argv[1:6]
conn = http.client.HTTPConnection("127.0.0.1", int(port), timeout=30)
conn.request(method, path, body=body.encode() if body else None,
             headers={"Content-Type": "application/json"} if body else {})
answer = conn.getresponse()
data = answer.read()
sys.stdout.buffer.write(data)
if answer.status != int(expected):
    sys.stderr.write(f"{method} {path}: status {answer.status}, expected {expected}: {data[:200]!r}\n")
    sys.exit(1)
