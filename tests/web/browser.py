"""Headless Chromium driven through chromedriver's W3C WebDriver protocol,
with the page served from a folder on a free port of 127.0.0.1, and what the
tests need around it: the native program's captures and PNG files."""

import base64
import functools
import hashlib
import http.server
import json
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request
import zlib

# The handler of `make serve`'s server, so that the tests serve the page as it does.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
from serve import QuietHandler  # noqa: E402

TAB = "\ue004"
ENTER = "\ue007"
CONTROL = "\ue009"
PAUSE = "\ue00b"
F6 = "\ue036"
F8 = "\ue038"
F11 = "\ue03b"

# Exit status that CTest reads as a skipped test.
SKIP = 77


def browser_missing():
    """Why the browser tests cannot run here, or None."""
    for program in ("chromium", "chromedriver"):
        if shutil.which(program) is None:
            return f"{program} is not installed (scripts/setup.sh installs it)"
    return None


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Site:
    """A plain static server of `folder`, as any host would serve it."""

    def __init__(self, folder):
        handler = functools.partial(QuietHandler, directory=folder)
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}/"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class WebDriverError(Exception):
    pass


class Browser:
    def __init__(self, width=1280, height=1024):
        self.profile = tempfile.mkdtemp(prefix="jibester-chromium-")
        port = free_port()
        self.driver = subprocess.Popen(
            ["chromedriver", f"--port={port}"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.base = f"http://127.0.0.1:{port}"
        deadline = time.monotonic() + 20
        while True:
            try:
                self._call("GET", "/status")
                break
            except (OSError, WebDriverError):
                if time.monotonic() > deadline:
                    self.close()
                    raise
                time.sleep(0.05)
        args = [
            "--headless=new", "--disable-gpu", "--no-first-run",
            "--disable-background-networking", "--disable-component-update",
            "--disable-sync", f"--user-data-dir={self.profile}",
            "--autoplay-policy=no-user-gesture-required",
            f"--window-size={width},{height}",
        ]
        if os.geteuid() == 0:
            args.append("--no-sandbox")  # Chromium refuses to run as root otherwise
        capabilities = {"alwaysMatch": {
            "browserName": "chrome",
            "goog:chromeOptions": {"binary": shutil.which("chromium"), "args": args},
        }}
        try:
            session = self._call("POST", "/session", {"capabilities": capabilities})
        except Exception:
            self.close()
            raise
        self.session = f"/session/{session['sessionId']}"

    def close(self):
        try:
            if hasattr(self, "session"):
                self._call("DELETE", self.session)
        finally:
            self.driver.terminate()
            try:
                self.driver.wait(10)
            except subprocess.TimeoutExpired:
                self.driver.kill()
            shutil.rmtree(self.profile, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _call(self, method, path, body=None):
        data = json.dumps(body).encode() if body is not None else None
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=120) as reply:
                return json.loads(reply.read())["value"]
        except urllib.error.HTTPError as error:
            raise WebDriverError(error.read().decode(errors="replace")[:2000]) from None

    def command(self, method, path, body=None):
        return self._call(method, self.session + path, body)

    def go(self, url):
        self.command("POST", "/url", {"url": url})

    def js(self, script, *args):
        return self.command("POST", "/execute/sync", {"script": script, "args": list(args)})

    def element(self, css):
        found = self.command("POST", "/element", {"using": "css selector", "value": css})
        return next(iter(found.values()))

    def click(self, css):
        self.command("POST", f"/element/{self.element(css)}/click", {})

    def keys(self, text):
        """Types `text` as key presses (ENTER, CONTROL and the like included)."""
        actions = []
        for ch in text:
            actions += [{"type": "keyDown", "value": ch}, {"type": "keyUp", "value": ch}]
        self.command("POST", "/actions",
                     {"actions": [{"type": "key", "id": "keyboard", "actions": actions}]})

    def chord(self, *keys):
        """Presses `keys` together, as Ctrl+Pause."""
        actions = [{"type": "keyDown", "value": k} for k in keys]
        actions += [{"type": "keyUp", "value": k} for k in reversed(keys)]
        self.command("POST", "/actions",
                     {"actions": [{"type": "key", "id": "keyboard", "actions": actions}]})
        self.command("DELETE", "/actions")

    def cdp(self, command, **params):
        """A command of the DevTools protocol, through chromedriver."""
        return self.command("POST", "/goog/cdp/execute", {"cmd": command, "params": params})

    def tap(self, css):
        """A finger's tap in the middle of the element."""
        x, y = self.js("""const r = document.querySelector(arguments[0]).getBoundingClientRect();
                          return [r.left + r.width / 2, r.top + r.height / 2];""", css)
        self.cdp("Emulation.setTouchEmulationEnabled", enabled=True, maxTouchPoints=1)
        self.cdp("Input.dispatchTouchEvent", type="touchStart", touchPoints=[{"x": x, "y": y}])
        self.cdp("Input.dispatchTouchEvent", type="touchEnd", touchPoints=[])

    def emulate(self, width, height, scale=1, mobile=False):
        """A viewport of `width` by `height` CSS pixels at `scale` device pixels each."""
        self.cdp("Emulation.setDeviceMetricsOverride", width=width, height=height,
                 deviceScaleFactor=scale, mobile=mobile)

    def screenshot(self, box):
        """What the screen shows in `box` (x, y, width, height in CSS pixels):
        (width, height, RGB bytes) in device pixels."""
        x, y, width, height = box
        shot = self.cdp("Page.captureScreenshot", format="png", captureBeyondViewport=False,
                        clip={"x": x, "y": y, "width": width, "height": height, "scale": 1})
        return read_png_bytes(base64.b64decode(shot["data"]))

    def minimize(self):
        self.command("POST", "/window/minimize", {})

    def set_window(self, width, height):
        self.command("POST", "/window/rect", {"width": width, "height": height})

    def wait_for(self, script, timeout=30, what=None):
        """Polls `script` until it returns something true, and returns that."""
        deadline = time.monotonic() + timeout
        while True:
            value = self.js(script)
            if value:
                return value
            if time.monotonic() > deadline:
                raise AssertionError(f"timed out waiting for {what or script}")
            time.sleep(0.05)

    def canvas(self):
        """The program's own pixels, which the canvas shows enlarged:
        (width, height, RGBA bytes)."""
        width, height, data = self.js("""
            const canvas = window.jibester.picture;
            const rgba = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height).data;
            let text = "";
            for (let i = 0; i < rgba.length; i += 0x8000)
              text += String.fromCharCode.apply(null, rgba.subarray(i, i + 0x8000));
            return [canvas.width, canvas.height, btoa(text)];""")
        return width, height, base64.b64decode(data)

    def canvas_digest(self):
        """The program's pixels as (width, height, SHA-256 of their RGB bytes),
        worked out in the page. Fetching them whole takes the page's thread for
        tens of milliseconds, long enough for its sound to run dry, so a test
        that polls the picture while sound plays polls this."""
        return tuple(self.js("""
            const canvas = window.jibester.picture;
            const rgba = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height).data;
            const rgb = new Uint8Array(rgba.length / 4 * 3);
            for (let i = 0, j = 0; i < rgba.length; i += 4, j += 3) {
              rgb[j] = rgba[i]; rgb[j + 1] = rgba[i + 1]; rgb[j + 2] = rgba[i + 2];
            }
            return crypto.subtle.digest("SHA-256", rgb).then((digest) => [
              canvas.width, canvas.height,
              [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, "0")).join("")]);
            """))


# --- the page ---

# Records what the page plays, just before the speakers: the AudioWorklet is
# given by the test, the page only offers the hook.
AUDIO_TAP = r"""
window.tappedSound = [];
window.jibesterAudioTap = async (context, output) => {
  const code = `class Tap extends AudioWorkletProcessor {
    constructor() { super(); this.blocks = []; }
    process(inputs, outputs) {
      const input = inputs[0];
      const block = input.length ? input[0] : new Float32Array(outputs[0][0].length);
      outputs[0][0].set(block);
      this.blocks.push(block.slice());
      if (this.blocks.length === 64) {
        const all = new Float32Array(64 * block.length);
        this.blocks.forEach((b, i) => all.set(b, i * block.length));
        this.port.postMessage(all);
        this.blocks = [];
      }
      return true;
    }
  }
  registerProcessor("tap", Tap);`;
  const url = URL.createObjectURL(new Blob([code], { type: "application/javascript" }));
  await context.audioWorklet.addModule(url);
  const tap = new AudioWorkletNode(context, "tap", {
    numberOfInputs: 1, numberOfOutputs: 1, outputChannelCount: [1],
    channelCount: 1, channelCountMode: "explicit" });
  tap.port.onmessage = (event) => window.tappedSound.push(event.data);
  output.disconnect();
  output.connect(tap);
  tap.connect(context.destination);
};
"""


def ffprobe(path, entries):
    """What ffprobe gives for `entries` of the file, one value a line."""
    return subprocess.run(["ffprobe", "-v", "quiet", "-show_entries", entries, "-of", "csv=p=0",
                           path], capture_output=True, text=True).stdout


def open_page(browser, site, tap_sound=False):
    browser.go(site.url)
    browser.wait_for("return window.jibester && window.jibester.state === 'ready'",
                     what="the page to load")
    if tap_sound:
        browser.js(AUDIO_TAP)
    browser.click("#start")
    browser.wait_for("return window.jibester.state === 'running'", what="the program to start")


def answer(browser, text):
    """Waits for the program to want a key, then types `text` and Enter."""
    browser.wait_for("return window.jibester.waitingForKey", timeout=60,
                     what=f"a question before typing {text!r}")
    browser.keys(text + ENTER)


def tapped_sound(browser):
    """What the page played since the tap went in, as floats."""
    data = browser.js("""
        const blocks = window.tappedSound;
        const floats = new Float32Array(blocks.reduce((n, b) => n + b.length, 0));
        let at = 0;
        for (const b of blocks) { floats.set(b, at); at += b.length; }
        const bytes = new Uint8Array(floats.buffer);
        let text = "";
        for (let i = 0; i < bytes.length; i += 0x8000)
          text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
        return btoa(text);""")
    raw = base64.b64decode(data)
    return struct.unpack(f"<{len(raw) // 4}f", raw)


# --- the native program ---

def native_capture(binary, answers, folder):
    """Runs the native program in --fast with `answers` on standard input and
    standard output on a pseudo-terminal, capturing into `folder`."""
    primary, secondary = os.openpty()
    try:
        child = subprocess.Popen([binary, "--headless", "--fast", "--capture", folder],
                                 stdin=subprocess.PIPE, stdout=secondary, stderr=subprocess.PIPE)
    finally:
        os.close(secondary)
    drained = threading.Thread(target=_drain, args=(primary,), daemon=True)
    drained.start()
    _, err = child.communicate(answers.encode("latin-1"), timeout=120)
    os.close(primary)
    if child.returncode != 0:
        raise AssertionError(f"native run ended with {child.returncode}: {err!r}")


def _drain(fd):
    try:
        while os.read(fd, 4096):
            pass
    except OSError:
        pass


def read_png(path):
    """An 8-bit RGB or RGBA PNG without interlace: (width, height, RGB bytes)."""
    with open(path, "rb") as f:
        return read_png_bytes(f.read(), path)


def read_png_bytes(data, path="the picture"):
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(f"{path} is no PNG file")
    at, idat, header = 8, b"", None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace:
        raise ValueError(f"{path}: only 8-bit RGB(A) without interlace is read here")
    channels = 3 if colour == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        line = raw[y * (stride + 1):(y + 1) * (stride + 1)]
        row = _unfilter(line[0], bytearray(line[1:]), previous, channels)
        rows.append(row)
        previous = row
    pixels = b"".join(rows)
    if channels == 4:
        pixels = bytes(b for i, b in enumerate(pixels) if i % 4 != 3)
    return width, height, pixels


def _unfilter(kind, row, previous, bpp):
    if kind == 0:
        return row
    for i in range(len(row)):
        left = row[i - bpp] if i >= bpp else 0
        up = previous[i]
        if kind == 1:
            row[i] = (row[i] + left) & 0xFF
        elif kind == 2:
            row[i] = (row[i] + up) & 0xFF
        elif kind == 3:
            row[i] = (row[i] + (left + up) // 2) & 0xFF
        elif kind == 4:
            corner = previous[i - bpp] if i >= bpp else 0
            p = left + up - corner
            pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
            predictor = left if pa <= pb and pa <= pc else up if pb <= pc else corner
            row[i] = (row[i] + predictor) & 0xFF
    return row


def rgb_of(rgba):
    rgb = bytearray(len(rgba) // 4 * 3)
    for c in range(3):
        rgb[c::3] = rgba[c::4]
    return bytes(rgb)


def picture_digest(png):
    """A PNG's pixels as Browser.canvas_digest gives the canvas's."""
    width, height, rgb = png
    return width, height, hashlib.sha256(rgb).hexdigest()


def differing_pixels(canvas, png):
    """How many pixels of the canvas (RGBA) differ from the PNG (RGB)."""
    width, height, rgba = canvas
    png_width, png_height, rgb = png
    if (width, height) != (png_width, png_height):
        return max(width * height, png_width * png_height, 1)
    shown = rgb_of(rgba)
    if shown == rgb:
        return 0
    return sum(shown[i:i + 3] != rgb[i:i + 3] for i in range(0, len(rgb), 3))
