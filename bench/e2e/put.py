#!/usr/bin/python3
"""Timed PUTs for the end-to-end benchmark, one per command line on stdin.

  put.py HOST:PORT TOKEN

For each line "put FILE" it reads FILE (the request body) before anything is
timed, connects, takes the wall clock time, sends the request and reads the
whole answer, then prints one line:

  answer STATUS SENT_EPOCH_S ANSWER_MS BODY

so that the driving script measures from the moment the request left, not
from the start of an HTTP client process. Prints "ready" first.
"""
import socket
import sys
import time


def put(host, port, token, body):
    head = (f"PUT /v0/announcements HTTP/1.1\r\nHost: {host}:{port}\r\n"
            f"Authorization: Bearer {token}\r\nContent-Type: application/json\r\n"
            f"Content-Length: {len(body)}\r\nConnection: close\r\n\r\n").encode()
    s = socket.create_connection((host, port), timeout=300)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    sent = time.time()
    # Head and body as they are: joining them would copy the body (10 MB
    # for 100,000 rules, 2 to 13 ms) after the clock started.
    s.sendall(head)
    s.sendall(body)
    answer = b""
    while True:
        chunk = s.recv(65536)
        if not chunk:
            break
        answer += chunk
    done = time.time()
    s.close()
    status_line, _, rest = answer.partition(b"\r\n")
    parts = status_line.split()
    status = parts[1].decode() if len(parts) > 1 else "000"
    reply = rest.partition(b"\r\n\r\n")[2].decode(errors="replace").strip().replace("\n", " ")
    return status, sent, (done - sent) * 1000, reply


def main():
    host, port = sys.argv[1].rsplit(":", 1)
    token = sys.argv[2]
    print("ready", flush=True)
    for line in sys.stdin:
        words = line.split()
        if len(words) == 2 and words[0] == "put":
            with open(words[1], "rb") as f:
                body = f.read()
            status, sent, ms, reply = put(host, int(port), token, body)
            print(f"answer {status} {sent:.6f} {ms:.1f} {reply[:300]}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
