"""A raw bus client: frames written by hand, for the router's return."""
import json
import os
import socket
import time

from .children import BenchError


def frame(payload):
    """A frame of the bus: line feed, decimal length, line feed, the payload."""
    data = payload.encode()
    return b"\n%d\n" % len(data) + data


def compact(obj):
    return json.dumps(obj, separators=(",", ":"))


def first_answer(address, receiver, timeout):
    """Connects to the router as a probe, asks `receiver` every 20 ms; returns
    the time of the first answer (time.monotonic())."""
    host, port = address[len("tcp://"):].rsplit(":", 1)
    deadline = time.monotonic() + timeout
    name = "bench-probe-%d" % os.getpid()
    while time.monotonic() < deadline:
        try:
            sock = socket.create_connection((host, int(port)), timeout=1)
            break
        except OSError:
            time.sleep(0.01)
    else:
        raise BenchError("the restarted router does not accept connections")
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    sock.sendall(frame(compact({"MsgType": "Request", "Receiver": "Platform",
                                "ReqType": "RegTrace", "Sender": name,
                                "SessionId": name + "1", "Sequence": "SEQ100001",
                                "Timeout": 5})))
    sock.settimeout(0.02)
    buf = b""
    n = 0
    try:
        while time.monotonic() < deadline:
            n += 1
            sock.sendall(frame(compact(
                {"MsgType": "Request", "NeedResponse": True, "Parameter": {"Language": ""},
                 "ReqType": "Query", "Receiver": receiver, "Sender": name,
                 "SessionId": name + str(n), "Sequence": "SEQ%06d" % (100000 + n),
                 "Timeout": 5})))
            try:
                chunk = sock.recv(65536)
            except socket.timeout:
                continue
            if not chunk:
                raise BenchError("the restarted router closed the probe")
            buf += chunk
            if b'"MsgType":"Response"' in buf:
                return time.monotonic()
    finally:
        sock.close()
    raise BenchError("no answer from %s within %.0f s of the router's return" % (receiver, timeout))
