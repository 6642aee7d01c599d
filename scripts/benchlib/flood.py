"""A flood beside a steady client: one client writes queries to the platform
as fast as TCP takes them and reads none of the answers; another asks one
query every 100 ms meanwhile. The steady client's slowest answer is the
figure held against the 1 s target (the fault suite only bounds it loosely,
so that a loaded test machine does not fail it)."""
import socket
import threading
import time

from .children import BenchError
from .probe import compact, frame

TARGET_MS = 1000


def _connect(address, name):
    host, port = address[len("tcp://"):].rsplit(":", 1)
    sock = socket.create_connection((host, int(port)), timeout=5)
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    sock.sendall(frame(compact({"MsgType": "Request", "Receiver": "Platform",
                                "ReqType": "RegTrace", "Sender": name,
                                "SessionId": name + "1", "Sequence": "SEQ100001",
                                "Timeout": 5})))
    return sock


def _query(name, receiver, n):
    return frame(compact({"MsgType": "Request", "NeedResponse": True,
                          "Parameter": {"CurrentApp": ""}, "ReqType": "Query",
                          "Receiver": receiver, "Sender": name, "SessionId": name + str(n),
                          "Sequence": "SEQ%06d" % (100000 + n % 900000), "Timeout": 5}))


class _Flooder(threading.Thread):
    def __init__(self, address, receiver, seconds):
        super().__init__(daemon=True)
        self.sock = _connect(address, "Business_BenchFlood")
        self.receiver = receiver
        self.seconds = seconds
        self.sent = 0
        self.ended = ""

    def run(self):
        name = "Business_BenchFlood"
        deadline = time.monotonic() + self.seconds
        self.sock.settimeout(1.0)
        try:
            while time.monotonic() < deadline:
                batch = b"".join(_query(name, self.receiver, self.sent + i) for i in range(200))
                try:
                    self.sock.sendall(batch)
                except socket.timeout:
                    continue  # held back by TCP: write on
                self.sent += 200
            self.ended = "time"
        except OSError as e:
            self.ended = "closed by the router (%s)" % e.__class__.__name__
        finally:
            self.sock.close()


def _ask(sock, name, receiver, n, buf, timeout):
    """One query; the time its answer took (ms) and the bytes left over."""
    sequence = ('"Sequence":"SEQ%06d"' % (100000 + n % 900000)).encode()
    begun = time.monotonic()
    sock.sendall(_query(name, receiver, n))
    deadline = begun + timeout
    while sequence not in buf:
        left = deadline - time.monotonic()
        if left <= 0:
            raise BenchError("the steady client's query %d got no answer within %.0f s" %
                             (n, timeout))
        sock.settimeout(left)
        try:
            chunk = sock.recv(65536)
        except socket.timeout:
            continue
        if not chunk:
            raise BenchError("the router closed the steady client")
        buf += chunk
    return (time.monotonic() - begun) * 1000.0, buf[buf.index(sequence) + len(sequence):]


def steady_under_flood(address, receiver="Business_Platform", seconds=10.0):
    """Runs the flood (at most `seconds`) and the steady client beside it;
    returns the figures for the host's table."""
    steady = _connect(address, "Business_BenchSteady")
    buf = b""
    n = 1
    ms, buf = _ask(steady, "Business_BenchSteady", receiver, n, buf, 10.0)  # registered, answering
    flooder = _Flooder(address, receiver, seconds)
    flooder.start()
    answers = []
    try:
        while flooder.is_alive() or len(answers) < 10:
            n += 1
            ms, buf = _ask(steady, "Business_BenchSteady", receiver, n, buf, 10.0)
            answers.append(ms)
            time.sleep(0.1)
    finally:
        steady.close()
        flooder.join(15)
    return {"flood_queries_written": flooder.sent, "flood_end": flooder.ended,
            "flood_steady_asked": len(answers),
            "flood_steady_slowest_ms": round(max(answers)),
            "flood_steady_over_target": sum(1 for a in answers if a > TARGET_MS)}
