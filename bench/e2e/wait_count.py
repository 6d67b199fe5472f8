#!/usr/bin/python3
"""Polls a router's route count until it equals a target; prints the wall
clock time (seconds since the epoch, float) at which it first did.

Started before the step being timed, so that its own start-up cost falls
outside the measurement. Exits 1 (printing nothing) when the deadline passes.

  wait_count.py bird SOCKET TABLE PROTOCOL|- TARGET TIMEOUT_S [INTERVAL_S]
  wait_count.py frr  VTY_DIR  unicast|flowspec PEER TARGET TIMEOUT_S [INTERVAL_S]

For BIRD it keeps one connection to the control socket open (no process per
poll); PROTOCOL "-" counts every route of the table. SOCKET may be a comma-
separated list of several BIRDs' sockets: their counts are summed. For FRR it
keeps one connection to bgpd's own vty socket (VTY_DIR/bgpd.vty, the one
vtysh uses): a poll costs about a millisecond, where a vtysh run costs a
hundred.
"""
import json
import re
import socket
import sys
import time


class Bird:
    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(path)
        self.buf = b""
        self._reply()  # greeting

    def _reply(self):
        lines = []
        while True:
            while b"\n" not in self.buf:
                chunk = self.sock.recv(65536)
                if not chunk:
                    raise EOFError("bird closed the control socket")
                self.buf += chunk
            line, self.buf = self.buf.split(b"\n", 1)
            text = line.decode(errors="replace")
            lines.append(text)
            # Reply lines: 4-digit code then '-' (more follow) or ' ' (last);
            # continuation lines start with a blank.
            if len(text) >= 5 and text[:4].isdigit() and text[4] == " ":
                return lines

    def count(self, table, protocol):
        cmd = f"show route table {table}"
        if protocol != "-":
            cmd += f" protocol {protocol}"
        self.sock.sendall((cmd + " count\n").encode())
        for line in self._reply():
            m = re.search(r"(\d+) of \d+ routes", line)
            if m:
                return int(m.group(1))
        return -1


class Frr:
    """bgpd's vty socket: a command goes out NUL-terminated; the answer is the
    command's output followed by three NULs and a status octet."""

    def __init__(self, vty_dir):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(f"{vty_dir}/bgpd.vty")

    def command(self, text):
        self.sock.sendall(text.encode() + b"\0")
        buf = b""
        while len(buf) < 4 or buf[-4:-1] != b"\0\0\0":
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError("bgpd closed the vty socket")
            buf += chunk
        return buf[:-4].decode(errors="replace")

    def count(self, family, peer):
        out = self.command(f"show bgp ipv4 {family} summary json")
        try:
            return int(json.loads(out).get("peers", {}).get(peer, {}).get("pfxRcd", 0))
        except (ValueError, AttributeError):
            return -1


def main():
    router, where, table, who, target, timeout = sys.argv[1:7]
    # A poll costs bgpd about a millisecond of its main thread: poll FRR less
    # often than BIRD, so that the poll does not slow down what it measures.
    interval = float(sys.argv[7]) if len(sys.argv) > 7 else (0.002 if router == "bird" else 0.005)
    target, deadline = int(target), time.monotonic() + float(timeout)
    if router == "bird":
        birds = [Bird(path) for path in where.split(",")]
        poll = lambda: sum(b.count(table, who) for b in birds)
    else:
        frr = Frr(where)
        poll = lambda: frr.count(table, who)
    print("polling", flush=True)
    while time.monotonic() < deadline:
        if poll() == target:
            print(f"{time.time():.6f}", flush=True)
            return 0
        time.sleep(interval)
    return 1


if __name__ == "__main__":
    sys.exit(main())
