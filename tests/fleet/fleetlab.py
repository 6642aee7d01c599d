"""The real pieces of a fleet for dorrit-fleet's checks: Mosquitto brokers,
devices (dorrit-router, dorrit-host with the platform, dorrit-bridge),
dorrit-fleet itself, a headless Chromium driven over its DevTools pipe, and
Prometheus. Every process is started here, on loopback ports of its own, in
one temporary folder, and stopped by Lab.close().

Chromium: $DORRIT_CHROMIUM, else chromium / chromium-browser / google-chrome
on PATH. Waits are on events with generous bounds, never on bare sleeps.
"""
import json, os, shutil, signal, socket, subprocess, sys, tempfile, time, urllib.request

SKIP = 77


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def wait_for(pred, timeout, what, step=0.05):
    """pred() until it is true (returned) or `timeout` seconds pass (fails)."""
    end = time.monotonic() + timeout
    while True:
        got = pred()
        if got:
            return got
        if time.monotonic() > end:
            raise AssertionError(f"gave up waiting for {what} after {timeout} s")
        time.sleep(step)


def find_program(names, env=None):
    if env and os.environ.get(env):
        return os.environ[env]
    for n in names:
        p = shutil.which(n) or (f"/usr/sbin/{n}" if os.access(f"/usr/sbin/{n}", os.X_OK) else None)
        if p:
            return p
    return None


class Lab:
    def __init__(self, bin_dir, src_dir, name):
        self.bin = os.path.abspath(bin_dir)
        self.src = os.path.abspath(src_dir)
        self.dir = tempfile.mkdtemp(prefix=f"dorrit-{name}.")
        self.procs = []  # (popen, name), stopped newest first

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def start(self, name, argv, cwd=None, env=None, **kw):
        log = open(self.path(name + ".log"), "ab")
        e = dict(os.environ)
        e.update(env or {})
        p = subprocess.Popen(argv, cwd=cwd or self.dir, stdout=log, stderr=subprocess.STDOUT,
                             stdin=subprocess.DEVNULL, env=e, **kw)
        self.procs.append((p, name))
        return p

    def log(self, name):
        try:
            with open(self.path(name + ".log"), errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def wait_log(self, name, text, timeout=30, after=0):
        return wait_for(lambda: text in self.log(name)[after:], timeout, f"'{text}' in {name}.log")

    def stop(self, p, sig=signal.SIGTERM):
        if p.poll() is None:
            p.send_signal(sig)
            try:
                p.wait(20)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()

    def close(self, keep=False):
        """Stops everything; the sanitizer reports our programs left in their
        logs (none in a good run), printed."""
        for p, _ in reversed(self.procs):
            self.stop(p)
        reports = []
        for _, name in self.procs:
            text = self.log(name)
            if name.startswith(("fleet", "bridge", "router", "host")) and "Sanitizer" in text:
                reports.append(name)
                print(f"--- sanitizer report in {name}.log\n{text[text.index('Sanitizer') - 20:][:4000]}")
        if not keep:
            shutil.rmtree(self.dir, ignore_errors=True)
        return reports

    def tail(self, name, n=15):
        return "\n".join(self.log(name).splitlines()[-n:])


class Broker:
    """One Mosquitto on a loopback port; `extra` lines go into its config
    (a bridge to another broker, for example). Persistence in its folder, so
    a restart keeps the sessions and retained messages."""

    def __init__(self, lab, name, extra=""):
        self.lab, self.name = lab, name
        self.port = free_port()
        self.dir = lab.path(name)
        os.makedirs(self.dir, exist_ok=True)
        self.conf = os.path.join(self.dir, "mosquitto.conf")
        with open(self.conf, "w") as f:
            f.write(f"listener {self.port} 127.0.0.1\nallow_anonymous true\n"
                    f"persistence true\npersistence_location {self.dir}/\nautosave_interval 1\n"
                    "max_queued_messages 100000\nuser root\nlog_dest stdout\n"
                    "log_type error\nlog_type warning\nlog_type notice\nlog_type information\n"
                    "connection_messages true\n" + extra)
        self.proc = None
        self.url = f"mqtt://127.0.0.1:{self.port}"

    def start(self):
        mosquitto = find_program(["mosquitto"])
        self.proc = self.lab.start(self.name, [mosquitto, "-c", self.conf])
        wait_for(self.listening, 20, f"{self.name} listening")

    def listening(self):
        try:
            socket.create_connection(("127.0.0.1", self.port), 0.2).close()
            return True
        except OSError:
            return False

    def stop(self):
        self.lab.stop(self.proc)

    def publish(self, topic, payload, retain=False, qos=1):
        subprocess.run(["mosquitto_pub", "-h", "127.0.0.1", "-p", str(self.port), "-q", str(qos),
                        "-t", topic, "-m", payload] + (["-r"] if retain else []), check=True, timeout=20)


class Device:
    """A meeting-room device: its router, the platform in dorrit-host (a copy
    of bin/ and conf/ of its own) and its dorrit-bridge to `broker`."""

    def __init__(self, lab, device, broker, bridge_args=()):
        self.lab, self.id, self.broker = lab, device, broker
        self.bridge_args = list(bridge_args)
        self.root = lab.path("device-" + device)
        os.makedirs(os.path.join(self.root, "bin"))
        for f in os.listdir(lab.bin):
            if f == "dorrit-host" or f.startswith("libDorrit.so") or f.startswith("libLogLibrary.so"):
                shutil.copy2(os.path.join(lab.bin, f), os.path.join(self.root, "bin"), follow_symlinks=False)
        shutil.copytree(os.path.join(lab.src, "conf"), os.path.join(self.root, "conf"))
        self.bridge = None

    def start(self):
        n = "router-" + self.id
        self.lab.start(n, [os.path.join(self.lab.bin, "dorrit-router"), "--listen", "tcp://127.0.0.1:0"])
        self.lab.wait_log(n, "listening on tcp://")
        line = [l for l in self.lab.log(n).splitlines() if l.startswith("listening on ")][0]
        self.router = line.split()[2]
        self.lab.start("host-" + self.id, ["./bin/dorrit-host", "--address", self.router, "--name",
                                           "Business_Platform"], cwd=self.root,
                       env={"DORRIT_LOG_CONSOLE": "error"})
        self.lab.wait_log(n, "registered as [Business_Platform]")
        self.start_bridge()

    def start_bridge(self):
        n = "bridge-" + self.id
        at = len(self.lab.log(n))
        self.bridge = self.lab.start(n, [os.path.join(self.lab.bin, "dorrit-bridge"), "--config",
                                         os.path.join(self.root, "conf", "Bridge.ini"),
                                         "--broker", self.broker.url, "--device", self.id,
                                         "--router", self.router] + self.bridge_args)
        self.lab.wait_log(n, "connected to the broker", after=at)
        self.lab.wait_log(n, "on the bus", after=at)

    def kill_bridge(self):
        self.bridge.kill()
        self.bridge.wait()

    def bus(self, *args):
        """dorrit-bus on this device's router; its output."""
        out = subprocess.run([os.path.join(self.lab.bin, "dorrit-bus"), "--router", self.router] + list(args),
                             capture_output=True, text=True, timeout=60)
        if out.returncode != 0:
            raise AssertionError(f"dorrit-bus {' '.join(args)}: {out.returncode} {out.stdout} {out.stderr}")
        return out.stdout


class Fleet:
    """dorrit-fleet on a broker, its page and /metrics on a free loopback port."""

    def __init__(self, lab, broker, name="fleet", args=()):
        self.lab, self.name = lab, name
        self.port = free_port()
        self.proc = lab.start(name, [os.path.join(lab.bin, "dorrit-fleet"), "--config", "/nonexistent",
                                     "--broker", broker.url, "--listen", f"127.0.0.1:{self.port}"] + list(args))
        lab.wait_log(name, "serving http://")
        lab.wait_log(name, "connected to")
        self.url = f"http://127.0.0.1:{self.port}/"

    def get(self, path, headers=None):
        req = urllib.request.Request(self.url + path.lstrip("/"), headers=headers or {})
        with urllib.request.urlopen(req, timeout=20) as r:
            return r.read().decode("utf-8")

    def rooms(self):
        return {r["id"]: r for r in json.loads(self.get("api/rooms"))["rooms"]}

    def metrics(self):
        return self.get("metrics")

    def run(self, *args, stdin=None):
        return subprocess.run([os.path.join(self.lab.bin, "dorrit-fleet"), "--config", "/nonexistent"] + list(args),
                              capture_output=True, text=True, timeout=60, input=stdin)


class Browser:
    """A headless Chromium on one page, driven over --remote-debugging-pipe
    (the DevTools protocol on file descriptors 3 and 4, messages ending in a
    NUL byte): no port, no extra package."""

    def __init__(self, lab, url, name="chromium"):
        chromium = find_program(["chromium", "chromium-browser", "google-chrome"], "DORRIT_CHROMIUM")
        if not chromium:
            print("SKIPPED: no Chromium found (install it with scripts/install-deps, or set DORRIT_CHROMIUM)")
            sys.exit(SKIP)
        to_child_r, self._w = os.pipe()
        self._r, from_child_w = os.pipe()
        flags = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--hide-scrollbars", "--window-size=1400,1000", "--remote-debugging-pipe",
                 "--user-data-dir=" + tempfile.mkdtemp(prefix="profile.", dir=lab.dir)]
        if os.geteuid() == 0:
            flags.append("--no-sandbox")

        def fds():
            # Through free numbers first: either end may itself be 3 or 4.
            r, w = os.dup(to_child_r), os.dup(from_child_w)
            r, w = os.dup2(r, 100), os.dup2(w, 101)
            os.dup2(r, 3)
            os.dup2(w, 4)

        self.proc = lab.start(name, [chromium] + flags + ["about:blank"], preexec_fn=fds,
                              pass_fds=(3, 4))
        os.close(to_child_r)
        os.close(from_child_w)
        self._buf = b""
        self._id = 0
        targets = self.call("Target.getTargets")["targetInfos"]
        page = [t for t in targets if t["type"] == "page"][0]
        self.session = self.call("Target.attachToTarget", targetId=page["targetId"], flatten=True)["sessionId"]
        self.call("Page.enable", session=True)
        self.call("Page.navigate", session=True, url=url)

    def _read(self):
        while b"\0" not in self._buf:
            chunk = os.read(self._r, 1 << 16)
            if not chunk:
                raise AssertionError("Chromium closed its DevTools pipe")
            self._buf += chunk
        msg, self._buf = self._buf.split(b"\0", 1)
        return json.loads(msg)

    def call(self, method, session=False, **params):
        self._id += 1
        msg = {"id": self._id, "method": method, "params": params}
        if session:
            msg["sessionId"] = self.session
        os.write(self._w, json.dumps(msg).encode() + b"\0")
        while True:
            m = self._read()
            if m.get("id") == self._id:
                if "error" in m:
                    raise AssertionError(f"{method}: {m['error']}")
                return m.get("result", {})

    def eval(self, expression):
        r = self.call("Runtime.evaluate", session=True, expression=expression, returnByValue=True)
        if "exceptionDetails" in r:
            raise AssertionError(f"the page's script failed: {r['exceptionDetails']}")
        return r["result"].get("value")

    def screenshot(self, path):
        import base64
        data = self.call("Page.captureScreenshot", session=True, format="png")["data"]
        with open(path, "wb") as f:
            f.write(base64.b64decode(data))
