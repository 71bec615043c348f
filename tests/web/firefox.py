"""Headless Firefox driven over WebDriver BiDi, which it speaks itself (no
geckodriver), through a small WebSocket client; and a PulseAudio server of the
test's own with a null sink, to give it sound or to leave it without."""

import base64
import json
import os
import shutil
import socket
import struct
import subprocess
import tempfile
import time

from browser import free_port

ENTER = "\ue007"


def firefox_missing():
    """Why the Firefox tests cannot run here, or None."""
    if shutil.which("firefox-esr") is None:
        return "firefox-esr is not installed (scripts/setup.sh installs it)"
    return None


class WebSocket:
    """A client of one text WebSocket (RFC 6455): masked frames out, whole
    messages in."""

    def __init__(self, port, path, timeout=120):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall((f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
                           "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                           f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n")
                          .encode())
        reply = b""
        while b"\r\n\r\n" not in reply:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise ConnectionError("the WebSocket closed during its handshake")
            reply += chunk
        head, self.buffer = reply.split(b"\r\n\r\n", 1)
        if b" 101 " not in head.split(b"\r\n")[0]:
            raise ConnectionError(f"no WebSocket: {head[:200]!r}")

    def send(self, text):
        data = text.encode()
        header = bytes([0x81])
        if len(data) < 126:
            header += bytes([0x80 | len(data)])
        elif len(data) < 1 << 16:
            header += bytes([0x80 | 126]) + struct.pack(">H", len(data))
        else:
            header += bytes([0x80 | 127]) + struct.pack(">Q", len(data))
        mask = os.urandom(4)
        self.sock.sendall(header + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))

    def _read(self, n):
        while len(self.buffer) < n:
            chunk = self.sock.recv(1 << 16)
            if not chunk:
                raise ConnectionError("the WebSocket closed")
            self.buffer += chunk
        data, self.buffer = self.buffer[:n], self.buffer[n:]
        return data

    def receive(self):
        message = b""
        while True:
            first, second = self._read(2)
            length = second & 0x7F
            if length == 126:
                length = struct.unpack(">H", self._read(2))[0]
            elif length == 127:
                length = struct.unpack(">Q", self._read(8))[0]
            payload = self._read(length)  # a server's frames are not masked
            opcode = first & 0x0F
            if opcode == 8:
                raise ConnectionError("the WebSocket was closed")
            if opcode == 9:  # a ping wants its pong
                self.sock.sendall(bytes([0x8A, 0x80 | length]) + b"\0\0\0\0" + payload)
                continue
            message += payload
            if first & 0x80:
                return message.decode()

    def close(self):
        self.sock.close()


def _value(remote):
    """A BiDi remote value as Python."""
    kind = remote.get("type")
    if kind in ("undefined", "null"):
        return None
    if kind == "array":
        return [_value(v) for v in remote["value"]]
    if kind == "object":
        return {k if isinstance(k, str) else _value(k): _value(v) for k, v in remote["value"]}
    if kind == "number" and isinstance(remote["value"], str):
        return float(remote["value"].replace("Infinity", "inf"))
    return remote.get("value")


class Firefox:
    def __init__(self, env=None, width=1280, height=1024):
        self.profile = tempfile.mkdtemp(prefix="jibester-firefox-")
        with open(os.path.join(self.profile, "user.js"), "w") as f:
            f.write('user_pref("browser.shell.checkDefaultBrowser", false);\n'
                    'user_pref("datareporting.policy.dataSubmissionEnabled", false);\n'
                    'user_pref("toolkit.telemetry.reportingpolicy.firstRun", false);\n')
        port = free_port()
        self.process = subprocess.Popen(
            ["firefox-esr", "--headless", "--no-remote", "--profile", self.profile,
             f"--remote-debugging-port={port}", f"--window-size={width},{height}",
             "about:blank"],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.next_id = 0
        try:
            self.socket = self._connect(port)
            self.command("session.new", capabilities={})
            tree = self.command("browsingContext.getTree")
            self.context = tree["contexts"][0]["context"]
            self.command("browsingContext.setViewport", context=self.context,
                         viewport={"width": width, "height": height})
        except Exception:
            self.close()
            raise

    def _connect(self, port):
        deadline = time.monotonic() + 60
        while True:
            try:
                return WebSocket(port, "/session")
            except OSError:
                if self.process.poll() is not None or time.monotonic() > deadline:
                    raise
                time.sleep(0.1)

    def close(self):
        try:
            if getattr(self, "socket", None):
                try:
                    self.command("session.end")
                except (OSError, AssertionError):
                    pass
                self.socket.close()
        finally:
            self.process.terminate()
            try:
                self.process.wait(20)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
            shutil.rmtree(self.profile, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def command(self, method, **params):
        self.next_id += 1
        self.socket.send(json.dumps({"id": self.next_id, "method": method, "params": params}))
        while True:
            reply = json.loads(self.socket.receive())
            if reply.get("id") != self.next_id:
                continue  # an event nobody subscribed to, or an earlier reply
            if reply.get("type") == "error":
                raise AssertionError(f"{method}: {reply.get('error')}: {reply.get('message')}")
            return reply["result"]

    def go(self, url):
        self.command("browsingContext.navigate", context=self.context, url=url, wait="complete")

    def js(self, expression):
        """The value of a JavaScript expression (promises awaited)."""
        result = self.command("script.evaluate", expression=expression,
                              target={"context": self.context}, awaitPromise=True,
                              resultOwnership="none")
        if result.get("type") == "exception":
            raise AssertionError(f"{expression}: {result['exceptionDetails'].get('text')}")
        return _value(result["result"])

    def wait_for(self, expression, timeout=30, what=None):
        deadline = time.monotonic() + timeout
        while True:
            value = self.js(expression)
            if value:
                return value
            if time.monotonic() > deadline:
                raise AssertionError(f"timed out waiting for {what or expression}")
            time.sleep(0.05)

    def click(self, css):
        """A real mouse click in the middle of the element."""
        x, y = self.js(f"""(() => {{ const r = document.querySelector({json.dumps(css)})
                              .getBoundingClientRect();
                              return [Math.round(r.left + r.width / 2),
                                      Math.round(r.top + r.height / 2)]; }})()""")
        self.command("input.performActions", context=self.context, actions=[{
            "type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
            "actions": [{"type": "pointerMove", "x": x, "y": y},
                        {"type": "pointerDown", "button": 0},
                        {"type": "pointerUp", "button": 0}]}])

    def keys(self, text):
        actions = []
        for ch in text:
            actions += [{"type": "keyDown", "value": ch}, {"type": "keyUp", "value": ch}]
        self.command("input.performActions", context=self.context,
                     actions=[{"type": "key", "id": "keyboard", "actions": actions}])

    def picture(self):
        """The program's own pixels: (width, height, RGBA bytes)."""
        width, height, data = self.js("""(() => {
            const p = window.jibester.picture;
            const rgba = p.getContext("2d").getImageData(0, 0, p.width, p.height).data;
            let text = "";
            for (let i = 0; i < rgba.length; i += 0x8000)
              text += String.fromCharCode.apply(null, rgba.subarray(i, i + 0x8000));
            return [p.width, p.height, btoa(text)]; })()""")
        return width, height, base64.b64decode(data)


class SoundServer:
    """A PulseAudio server of the test's own, on a socket in a folder of its
    own, with one null sink whose monitor can be recorded."""

    SINK = "jibester_test"

    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="jibester-pulse-")
        self.socket_path = os.path.join(self.folder, "native")
        self.address = f"unix:{self.socket_path}"
        env = dict(os.environ, HOME=self.folder, XDG_RUNTIME_DIR=self.folder,
                   PULSE_RUNTIME_PATH=self.folder, PULSE_STATE_PATH=self.folder)
        self.process = subprocess.Popen(
            ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
             "--disallow-exit", "--log-target=stderr",
             f"--load=module-native-protocol-unix socket={self.socket_path} auth-anonymous=1",
             f"--load=module-null-sink sink_name={self.SINK} rate=48000"],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 30
        while subprocess.run(["pactl", "-s", self.address, "info"], capture_output=True,
                             env=env).returncode != 0:
            if self.process.poll() is not None or time.monotonic() > deadline:
                self.close()
                raise AssertionError("the test's PulseAudio did not start")
            time.sleep(0.1)
        subprocess.run(["pactl", "-s", self.address, "set-default-sink", self.SINK],
                       capture_output=True, env=env)

    def client_env(self, base):
        """`base` with this server as the one a client reaches."""
        return dict(base, PULSE_SERVER=self.address)

    def record(self):
        """Starts recording the sink's monitor: 48 kHz mono 16-bit, to a file."""
        path = os.path.join(self.folder, "monitor.raw")
        out = open(path, "wb")
        recorder = subprocess.Popen(
            ["parec", "-s", self.address, "-d", f"{self.SINK}.monitor", "--raw",
             "--format=s16le", "--rate=48000", "--channels=1", "--latency-msec=20"],
            stdout=out, stderr=subprocess.DEVNULL)
        out.close()
        return recorder, path

    def close(self):
        self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        shutil.rmtree(self.folder, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def without_sound_server(folder):
    """The environment of a browser that can reach no sound server: none
    named, an empty runtime folder, and no home of the person's."""
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("PULSE") and k not in ("XDG_RUNTIME_DIR", "PIPEWIRE_RUNTIME_DIR")}
    env.update(HOME=folder, XDG_RUNTIME_DIR=folder, PULSE_SERVER=f"unix:{folder}/none")
    return env
