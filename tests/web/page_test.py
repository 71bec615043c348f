#!/usr/bin/env python3
"""The web page in headless Chromium: it is served from a plain local server,
started with a click and answered by typing, as a person uses it.

Environment: JIBESTER_WEB_SITE (the built page's folder) and JIBESTER_NATIVE
(the native program, whose captures the canvas must equal)."""

import math
import os
import shutil
import socket
import subprocess
import struct
import sys
import tempfile
import time
import unittest
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import browser as web  # noqa: E402

SITE = os.environ.get("JIBESTER_WEB_SITE", "build-web")
NATIVE = os.environ.get("JIBESTER_NATIVE", "build/jibester")

# One whole dialogue: a refused age, then every question answered.
ANSWERS = ["twenty", "25", "8", "3", "3", "he", "Bob", "good", "rock"]

# --- the title's sound as the program queues it ---

TIMER_HZ = 1193182
SAMPLE_RATE = 48000
SAMPLES_PER_TICK = 2048 / TIMER_HZ * SAMPLE_RATE
TONES = [(2982, 72), (2651, 72), (2386, 72)]  # 400, 450 and 500 Hz
# The tune's 33 notes: divisor, sounding ticks, gap ticks.
TUNE = [
    (1207, 97, 13), (1139, 64, 9), (1015, 97, 13), (1075, 64, 9), (1015, 97, 13),
    (1075, 64, 9), (1015, 97, 13), (1075, 64, 9), (1015, 262, 37), (904, 97, 13),
    (1207, 64, 9), (1139, 262, 37), (1015, 97, 13), (1355, 64, 9), (1207, 262, 37),
    (1521, 97, 13), (1355, 64, 9), (1207, 97, 13), (1280, 64, 9), (1207, 97, 13),
    (1280, 64, 9), (1207, 97, 13), (1280, 64, 9), (1207, 262, 37), (1355, 97, 13),
    (1521, 64, 9), (1521, 97, 13), (1612, 64, 9), (1612, 97, 13), (1355, 64, 9),
    (1521, 97, 13), (1810, 64, 9), (2032, 262, 37),
]


def title_records():
    """(divisor or None for a gap, ticks), back to back from the first tone."""
    records = list(TONES)
    for divisor, sounding, gap in TUNE:
        records += [(divisor, sounding), (None, gap)]
    return records


def frequency(samples):
    """From the rising zero crossings, placed between samples."""
    crossings = [i - 1 + samples[i - 1] / (samples[i - 1] - samples[i])
                 for i in range(1, len(samples)) if samples[i - 1] < 0 <= samples[i]]
    if len(crossings) < 2:
        return 0.0
    return (len(crossings) - 1) * SAMPLE_RATE / (crossings[-1] - crossings[0])


def rms(samples):
    return math.sqrt(sum(x * x for x in samples) / max(1, len(samples)))


def longest_silence(samples, start):
    """(first, end) of the longest run of exact zeros from `start` on."""
    best = (start, start)
    first = None
    for i in range(start, len(samples) + 1):
        if i < len(samples) and samples[i] == 0.0:
            if first is None:
                first = i
        elif first is not None:
            if i - first > best[1] - best[0]:
                best = (first, i)
            first = None
    return best


def onset_from(samples, start):
    return next((i for i in range(start, len(samples)) if abs(samples[i]) > 0.02), None)


def title_sound_problems(samples, pause_allowed=False):
    """What is wrong with the title's three tones and 33 notes in `samples`.
    With `pause_allowed`, one stretch of silence longer than any of the tune's
    gaps may lie anywhere in it: the page went quiet there and went on."""
    onset = onset_from(samples, 0)
    if onset is None:
        return ["the page played nothing"]
    pause = (0, 0)
    if pause_allowed:
        pause = longest_silence(samples, onset)
        if pause[1] - pause[0] < 0.1 * SAMPLE_RATE:  # the longest gap is 64 ms
            pause = (0, 0)
    problems = []
    at = float(onset)
    for number, (divisor, ticks) in enumerate(title_records()):
        end = at + ticks * SAMPLES_PER_TICK
        if at <= pause[0] < end:
            if divisor is None:
                # The gap's rest merges with the pause: the next note starts anew.
                next_onset = onset_from(samples, pause[1])
                if next_onset is None:
                    problems.append(f"record {number}: nothing after the pause")
                    break
                at = float(next_onset)
                pause = (0, 0)
                continue
            samples = samples[:pause[0]] + samples[pause[1]:]  # the note goes on
            pause = (0, 0)
        # Away from the edges' band-limited steps.
        window = samples[int(at) + 40:int(end) - 40]
        if len(window) < ticks * SAMPLES_PER_TICK - 100:
            problems.append(f"record {number}: the sound stops early")
            break
        level = rms(window)
        if divisor is None:
            if level > 0.03:
                problems.append(f"record {number}: a gap with a level of {level:.3f}")
        else:
            expected = TIMER_HZ / divisor
            heard = frequency(window)
            if abs(heard - expected) > 1.0 or level < 0.05:
                problems.append(f"record {number}: {heard:.2f} Hz at level {level:.3f}, "
                                f"not {expected:.2f} Hz")
        at = end
    return problems


# Where the page's parts are, in CSS pixels.
BOXES = """
    const box = (id) => {
      const r = document.getElementById(id).getBoundingClientRect();
      return { x: r.left, y: r.top, width: r.width, height: r.height,
               text: document.getElementById(id).textContent };
    };
    return { screen: box("screen"), stage: box("stage"), bar: box("bar"),
             status: box("status"), again: box("again"),
             introHidden: document.getElementById("intro").hidden,
             rendering: [window.devicePixelRatio, document.getElementById("screen").width,
                         document.getElementById("screen").height] };"""


def apart(a, b):
    """Whether two boxes do not overlap."""
    return (a["x"] + a["width"] <= b["x"] or b["x"] + b["width"] <= a["x"] or
            a["y"] + a["height"] <= b["y"] or b["y"] + b["height"] <= a["y"])


def largest_43(width, height):
    if width * 3 > height * 4:
        return height * 4 / 3, height
    return width, width * 3 / 4


def enlarged(png, factor):
    """A picture (width, height, RGB) enlarged `factor` times with sharp pixels."""
    width, height, rgb = png
    rows = []
    for y in range(height):
        row = b"".join(rgb[i:i + 3] * factor for i in range(y * width * 3, (y + 1) * width * 3, 3))
        rows += [row] * factor
    return width * factor, height * factor, b"".join(rows)


def all_texts(tree):
    """Every name, description and value in an accessibility tree."""
    texts = []
    for node in tree["nodes"]:
        for field in ("name", "description", "value"):
            value = node.get(field, {}).get("value")
            if isinstance(value, str) and value:
                texts.append(value)
    return texts


class PageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.path.isfile(os.path.join(SITE, "index.html")):
            raise AssertionError(f"no page in {SITE}: build it first (make web)")
        if not os.access(NATIVE, os.X_OK):
            raise AssertionError(f"no native program at {NATIVE!r}: build it first (make build)")
        cls.site = web.Site(SITE)
        cls.captures = tempfile.mkdtemp(prefix="jibester-native-")
        web.native_capture(NATIVE, "".join(a + "\r" for a in ANSWERS), cls.captures)

    @classmethod
    def tearDownClass(cls):
        cls.site.close()
        shutil.rmtree(cls.captures, ignore_errors=True)

    def capture(self, number):
        return web.read_png(os.path.join(self.captures, f"screen-{number:03d}.png"))

    def wait_for_screen(self, browser, png, timeout=20):
        """Polls the canvas until it shows `png`; returns how many pixels differed last.
        The title's sound plays meanwhile, so the page compares by digest."""
        deadline = time.monotonic() + timeout
        want = web.picture_digest(png)
        while browser.canvas_digest() != want:
            if time.monotonic() > deadline:
                return web.differing_pixels(browser.canvas(), png)
            time.sleep(0.1)
        return 0

    def type_dialogue(self, browser, answers=ANSWERS):
        for text in answers:
            web.answer(browser, text)

    def test_whole_dialogue_shows_the_native_screens_and_plays_the_title(self):
        with web.Browser() as browser:
            web.open_page(browser, self.site, tap_sound=True)
            self.assertEqual(self.wait_for_screen(browser, self.capture(2)), 0,
                             "pixels of the tunnel unlike the native capture's")
            self.type_dialogue(browser)
            browser.wait_for("return window.jibester.state === 'ended'", what="the end")
            self.assertEqual(web.differing_pixels(browser.canvas(), self.capture(3)), 0,
                             "pixels of the last screen unlike the native capture's")
            self.assertEqual(browser.js("return window.jibester.status"), 0)
            problems = title_sound_problems(web.tapped_sound(browser))
            self.assertEqual(problems, [], "the page's sound")

            # The last screen stays in full view: the end is told beside it.
            time.sleep(2)
            self.assertEqual(web.differing_pixels(browser.canvas(), self.capture(3)), 0)
            shown = browser.js(BOXES)
            self.assertTrue(shown["introHidden"])
            self.assertIn("ended", shown["status"]["text"])
            for part in ("status", "again"):
                self.assertTrue(apart(shown[part], shown["screen"]), f"{part} over the picture")

            # It runs again from the start, on the same page.
            browser.click("#again")
            browser.wait_for("return window.jibester.state === 'running' && "
                             "window.jibester.picture.width === 640",
                             what="the second run's title")

    def test_a_hidden_tab_holds_the_clock_and_the_sound_stays_in_order(self):
        with web.Browser() as browser:
            web.open_page(browser, self.site, tap_sound=True)
            time.sleep(1.5)  # into the tune
            browser.minimize()
            browser.wait_for("return document.hidden && "
                             "window.jibester.audio.context.state === 'suspended'",
                             what="the hidden tab's audio to stop")
            clock = browser.js("return window.jibester.audio.context.currentTime")
            pictures = browser.js("return window.jibester.stats.pictures")
            time.sleep(1.5)
            self.assertEqual(browser.js("return window.jibester.audio.context.currentTime"),
                             clock, "the audio clock ran on in a hidden tab")
            self.assertEqual(browser.js("return window.jibester.stats.pictures"), pictures)
            browser.set_window(1280, 1024)
            browser.wait_for("return !document.hidden", what="the tab to show again")
            self.assertEqual(self.wait_for_screen(browser, self.capture(2)), 0)
            self.type_dialogue(browser)
            browser.wait_for("return window.jibester.state === 'ended'", what="the end")
            self.assertEqual(web.differing_pixels(browser.canvas(), self.capture(3)), 0)
            self.assertEqual(title_sound_problems(web.tapped_sound(browser), pause_allowed=True), [])

    def test_the_picture_fills_the_largest_43_box_above_the_bar_at_any_size(self):
        with web.Browser() as browser:
            web.open_page(browser, self.site)
            self.assertEqual(self.wait_for_screen(browser, self.capture(2)), 0)
            for width, height, scale in ((1920, 1080, 1), (1280, 720, 1), (390, 844, 2)):
                with self.subTest(size=f"{width}x{height} at {scale}"):
                    browser.emulate(width, height, scale, mobile=scale > 1)
                    browser.wait_for(f"return window.innerWidth === {width}")
                    time.sleep(0.3)  # the layout follows the resize
                    shown = browser.js(BOXES)
                    stage, screen = shown["stage"], shown["screen"]
                    self.assertLessEqual(stage["y"] + stage["height"], shown["bar"]["y"] + 0.5)
                    want_width, want_height = largest_43(stage["width"], stage["height"])
                    self.assertAlmostEqual(screen["width"], want_width, delta=1)
                    self.assertAlmostEqual(screen["height"], want_height, delta=1)
                    self.assertAlmostEqual(screen["x"] - stage["x"],
                                           (stage["width"] - screen["width"]) / 2, delta=1)
                    self.assertAlmostEqual(screen["y"] - stage["y"],
                                           (stage["height"] - screen["height"]) / 2, delta=1)
                    # The canvas has a pixel for each of the screen's.
                    ratio, canvas_width, canvas_height = shown["rendering"]
                    self.assertAlmostEqual(canvas_width, screen["width"] * ratio, delta=1)
                    self.assertAlmostEqual(canvas_height, screen["height"] * ratio, delta=1)

            # 1280x960 of room: the title exactly twice its size, every pixel sharp.
            bar_height = browser.js(BOXES)["bar"]["height"]
            browser.emulate(1280, 960 + round(bar_height))
            browser.wait_for("return window.innerWidth === 1280")
            time.sleep(0.3)
            screen = browser.js(BOXES)["screen"]
            self.assertEqual((screen["width"], screen["height"]), (1280, 960))
            shot = browser.screenshot((screen["x"], screen["y"], 1280, 960))
            want = enlarged(self.capture(2), 2)
            self.assertEqual(shot[:2], want[:2])
            self.assertTrue(shot[2] == want[2], "the shown pixels are not the capture's, doubled")

    def test_on_screen_keyboard_types_a_whole_dialogue(self):
        with web.Browser() as browser:
            web.open_page(browser, self.site)
            browser.wait_for("return window.jibester.waitingForKey", timeout=60)
            browser.tap("#screen")
            browser.wait_for("return document.activeElement.id === 'typing'",
                             what="the text box of the on-screen keyboard to take the focus")
            for text in ANSWERS:
                browser.wait_for("return window.jibester.waitingForKey", timeout=60)
                # As an on-screen keyboard types: text into the focused box, no key events.
                browser.cdp("Input.insertText", text=text)
                browser.cdp("Input.insertText", text="\n")
            browser.wait_for("return window.jibester.state === 'ended'", what="the end")
            self.assertEqual(web.differing_pixels(browser.canvas(), self.capture(3)), 0)

    def test_a_long_insertion_is_typed_whole(self):
        name = "Bartholomew Maximilian Fitzgerald-Wolfenstein the Magnific"
        self.assertEqual(len(name), 58)
        answers = ANSWERS[:6] + [name] + ANSWERS[7:]
        captures = tempfile.mkdtemp(prefix="jibester-native-")
        self.addCleanup(shutil.rmtree, captures, True)
        web.native_capture(NATIVE, "".join(a + "\r" for a in answers), captures)
        with web.Browser() as browser:
            web.open_page(browser, self.site)
            browser.wait_for("return window.jibester.waitingForKey", timeout=60)
            browser.tap("#screen")
            browser.wait_for("return document.activeElement.id === 'typing'")
            for text in answers:
                browser.wait_for("return window.jibester.waitingForKey", timeout=60)
                # In one piece, as a suggestion, dictation or an input method's commit comes.
                browser.cdp("Input.insertText", text=text)
                browser.cdp("Input.insertText", text="\n")
            browser.wait_for("return window.jibester.state === 'ended'", what="the end")
            last = web.read_png(os.path.join(captures, "screen-003.png"))
            self.assertEqual(web.differing_pixels(browser.canvas(), last), 0)

    def test_a_screen_reader_hears_the_question_and_the_insult(self):
        with web.Browser() as browser:
            web.open_page(browser, self.site)
            title = browser.cdp("Accessibility.getFullAXTree")
            self.assertTrue(any("tunnel" in text for text in all_texts(title)),
                            "no text for the title's graphics")
            self.type_dialogue(browser, ["25"])
            browser.wait_for("return window.jibester.waitingForKey", timeout=60)
            texts = all_texts(browser.cdp("Accessibility.getFullAXTree"))
            told = browser.js("return document.getElementById('said').innerText")
            for line in ("so, you mindless hot dog, how old are you?", "? 25",
                         "I read that that's when your I.Q raises, guess they were wrong"):
                self.assertTrue(any(line in text for text in texts), f"{line!r} not in the tree")
                self.assertEqual(told.count(line), 1, f"{line!r} not told once: {told!r}")
            # The whole screen on demand: the canvas's description.
            description = browser.js(
                "return document.getElementById('screen-text').textContent")
            self.assertIn("JIBESTER V7.0", description)
            self.assertIn("what's 4 + 4?", description)

    def test_from_the_keyboard_alone(self):
        gain = "return window.jibester.audio.output.gain.value"
        focused = "return document.activeElement && document.activeElement.id"
        with web.Browser() as browser:
            browser.go(self.site.url)
            browser.wait_for("return window.jibester && window.jibester.state === 'ready'")
            # Tab moves the focus and starts nothing; F6 goes to the buttons and back.
            browser.keys(web.TAB)
            self.assertEqual(browser.js("return window.jibester.state"), "ready")
            browser.keys(web.F6)
            self.assertEqual(browser.js(focused), "start")
            # Browser keys stay the browser's.
            browser.chord(web.CONTROL, "+")
            self.assertEqual(browser.js("return window.jibester.state"), "ready")
            browser.keys(web.ENTER)
            browser.wait_for("return window.jibester.state === 'running'")
            self.type_dialogue(browser, ANSWERS[:3])

            browser.chord(web.CONTROL, web.F8)
            # While sound plays the gain fades over 5 ms of the audio's clock.
            browser.wait_for(gain + " === 0", timeout=5, what="silence")
            self.assertIn("Sound on", browser.js("return document.getElementById('mute').textContent"))
            browser.keys(web.F6)
            self.assertEqual(browser.js(focused), "fullscreen")
            browser.keys(web.ENTER)  # presses the button, and types nothing into the program
            browser.wait_for("return !!document.fullscreenElement", what="full screen")
            browser.keys(web.TAB)
            self.assertEqual(browser.js(focused), "mute")
            browser.keys(web.ENTER)
            browser.wait_for(gain + " === 1", timeout=5, what="the sound back")
            browser.keys(web.F6)
            self.assertEqual(browser.js(focused), "screen")
            browser.keys(web.F11)
            browser.wait_for("return !document.fullscreenElement", what="full screen to end")
            self.type_dialogue(browser, ANSWERS[3:])
            browser.wait_for("return window.jibester.state === 'ended'", what="the end")
            self.assertEqual(web.differing_pixels(browser.canvas(), self.capture(3)), 0)
            self.assertEqual(browser.js(focused), "again")

    def test_mute_and_a_screenshot_of_the_screen(self):
        downloads = tempfile.mkdtemp(prefix="jibester-downloads-")
        self.addCleanup(shutil.rmtree, downloads, True)
        gain = "return window.jibester.audio.output.gain.value"
        pressed = "return document.getElementById('mute').getAttribute('aria-pressed')"
        with web.Browser() as browser:
            browser.cdp("Browser.setDownloadBehavior", behavior="allow", downloadPath=downloads)
            web.open_page(browser, self.site)
            self.assertEqual(self.wait_for_screen(browser, self.capture(2)), 0)
            # The gain fades to its new value over 5 ms.
            browser.click("#mute")
            self.assertEqual(browser.js(pressed), "true")
            browser.wait_for(gain + " === 0", timeout=5, what="silence")
            browser.click("#mute")
            self.assertEqual(browser.js(pressed), "false")
            browser.wait_for(gain + " === 1", timeout=5, what="the sound back")

            browser.click("#screenshot")
            shot = os.path.join(downloads, "jibester-001.png")
            deadline = time.monotonic() + 10
            while not os.path.exists(shot) and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertTrue(os.path.exists(shot), os.listdir(downloads))
            self.assertEqual(web.read_png(shot), self.capture(2))

    def test_the_record_button_gives_a_webm_of_the_run_with_its_sound(self):
        downloads = tempfile.mkdtemp(prefix="jibester-downloads-")
        self.addCleanup(shutil.rmtree, downloads, True)
        pressed = "return document.getElementById('record').getAttribute('aria-pressed')"
        with web.Browser() as browser:
            browser.cdp("Browser.setDownloadBehavior", behavior="allow", downloadPath=downloads)
            web.open_page(browser, self.site)
            browser.click("#record")
            started = time.monotonic()
            self.assertEqual(browser.js(pressed), "true")
            self.type_dialogue(browser)
            browser.wait_for("return window.jibester.state === 'ended'", timeout=60,
                             what="the end")
            length = time.monotonic() - started
            # The program's end stops the recording and gives the file.
            video = os.path.join(downloads, "jibester-001.webm")
            browser.wait_for(pressed + " === 'false'",
                             what="the recording to stop")
            deadline = time.monotonic() + 20
            while not os.path.exists(video) and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertTrue(os.path.exists(video), os.listdir(downloads))
        streams = web.ffprobe(video, "stream=codec_type").split()
        self.assertEqual(sorted(streams), ["audio", "video"])
        # MediaRecorder states no length; its last frame tells it.
        times = [float(t) for t in web.ffprobe(video, "packet=pts_time").split()
                 if t not in ("", "N/A")]
        self.assertTrue(times, "no packets")
        self.assertLess(abs(max(times) - length), 2.0,
                        f"{max(times):.2f} s of video for a run of {length:.2f} s")

    def test_a_silent_key_wait_rests_and_ctrl_break_stops_the_program(self):
        with web.Browser() as browser:
            web.open_page(browser, self.site)
            browser.wait_for("return window.jibester.waitingForKey", timeout=60)
            # Waiting for a key, once the tune's last sound has died out,
            # nothing draws and the program sleeps: the browser's compositor
            # blinks the cursor, at the "? " prompt.
            browser.wait_for("return window.jibester.audio.context.state === 'suspended'",
                             what="the audio to rest")
            time.sleep(0.5)
            counts = "return [window.jibester.stats.pictures, window.jibester.stats.wakeups]"
            before = browser.js(counts)
            time.sleep(2)
            self.assertEqual(browser.js(counts), before)
            x, y, width, height, animated = browser.js("""
                const s = document.getElementById("screen").getBoundingClientRect();
                const c = document.getElementById("cursor");
                const r = c.getBoundingClientRect();
                const f = 720 / s.width, g = 400 / s.height;
                return [(r.left - s.left) * f, (r.top - s.top) * g, r.width * f, r.height * g,
                        getComputedStyle(c).visibility === "visible" &&
                        c.getAnimations().length === 1];""")
            self.assertAlmostEqual(x, 2 * 9, delta=0.5)
            self.assertAlmostEqual(width, 9, delta=0.5)
            self.assertGreaterEqual(y % 16, 12 - 0.5)  # the cell's lowest lines
            self.assertTrue(0 < height <= 4 and animated)
            # The tune has played out: the audio rests until the next sound.
            self.assertEqual(browser.js("return window.jibester.audio.context.state"),
                             "suspended")
            browser.chord(web.CONTROL, web.PAUSE)
            # The key pause takes one more key.
            browser.wait_for("return window.jibester.waitingForKey")
            browser.keys(" ")
            browser.wait_for("return window.jibester.state === 'ended'", what="the end")
            self.assertEqual(browser.js("return window.jibester.status"), 0)


class StartTest(unittest.TestCase):
    """What a new visitor meets first, and `make serve`'s server."""

    def test_the_start_view_explains_itself_and_a_file_says_it_must_be_served(self):
        site = web.Site(SITE)
        self.addCleanup(site.close)
        with web.Browser() as browser:
            browser.go(site.url)
            browser.wait_for("return window.jibester && window.jibester.state === 'ready'")
            intro, icon_width, button, icons = browser.js("""
                const links = [...document.querySelectorAll("link[rel~='icon']")];
                return [document.getElementById("intro").innerText,
                        document.querySelector("#intro img").naturalWidth,
                        document.getElementById("start").textContent,
                        links.map((link) => link.href)];""")
            self.assertIn("makes sound", intro)
            self.assertIn("insults", intro)
            self.assertGreater(icon_width, 0, "the tunnel icon did not load")
            self.assertEqual(button, "Click or press a key to start")
            for icon in icons:
                status = browser.js(f"return fetch({icon!r}).then((r) => r.status)")
                self.assertEqual(status, 200, icon)
            # On a touch screen it says "tap".
            browser.emulate(390, 844, 2, mobile=True)
            browser.cdp("Emulation.setTouchEmulationEnabled", enabled=True, maxTouchPoints=1)
            browser.go(site.url)
            browser.wait_for("return window.jibester && window.jibester.state === 'ready'")
            self.assertEqual(browser.js("return document.getElementById('start').textContent"),
                             "Tap or press a key to start")

            browser.go("file://" + os.path.abspath(os.path.join(SITE, "index.html")))
            message = browser.wait_for(
                "return window.jibester && window.jibester.state === 'failed' && "
                "document.getElementById('message').textContent")
            self.assertIn("must be served", message)
            self.assertIn("make serve", message)

    def test_serve_tells_a_taken_port_in_one_line_and_logs_no_requests(self):
        serve = os.path.join(SOURCE, "scripts", "serve.py")
        with socket.socket() as taken:
            taken.bind(("127.0.0.1", 0))
            taken.listen()
            port = taken.getsockname()[1]
            result = subprocess.run([sys.executable, serve, SITE, str(port)],
                                    capture_output=True, text=True, timeout=30)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout, "")
        self.assertEqual(result.stderr.count("\n"), 1, result.stderr)
        self.assertIn(f"port {port} is taken", result.stderr)
        self.assertIn("PORT=", result.stderr)

        port = web.free_port()
        server = subprocess.Popen([sys.executable, serve, SITE, str(port)],
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            self.assertIn(f"http://127.0.0.1:{port}/", server.stdout.readline())
            with urllib.request.urlopen(f"http://127.0.0.1:{port}/jibester.wasm") as reply:
                self.assertEqual(reply.headers["Content-Type"], "application/wasm")
            # A browser that drops a download halfway is no fault to tell.
            with socket.create_connection(("127.0.0.1", port)) as dropped:
                dropped.sendall(b"GET /jibester.wasm HTTP/1.1\r\nHost: x\r\n\r\n")
                dropped.recv(100)
                dropped.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            time.sleep(0.3)
        finally:
            server.terminate()
            out, err = server.communicate(timeout=30)
        self.assertEqual((out, err), ("", ""), "the server logged its requests")


SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
CONTROLLED = ("return navigator.serviceWorker.controller !== null && "
              "window.jibester && window.jibester.state === 'ready'")


class OfflineTest(unittest.TestCase):
    """The page as an installed web app: a copy of the site of each test's
    own, served until the test stops the server."""

    def setUp(self):
        if not os.path.isfile(os.path.join(SITE, "service-worker.js")):
            raise AssertionError(f"no service worker in {SITE}: build the page first (make web)")
        self.folder = tempfile.mkdtemp(prefix="jibester-site-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        shutil.copytree(SITE, self.folder, dirs_exist_ok=True)
        self.site = web.Site(self.folder)
        self.addCleanup(self.site.close)

    def first_visit(self, browser):
        browser.go(self.site.url)
        browser.wait_for("return window.jibester && window.jibester.state === 'ready'")
        # The worker keeps the files, then takes the page over.
        browser.wait_for(CONTROLLED, what="the service worker to control the page")

    def rebuild(self, old, new):
        """Changes index.html as a new build would, and writes the worker again."""
        path = os.path.join(self.folder, "index.html")
        with open(path, encoding="utf-8") as f:
            text = f.read()
        with open(path, "w", encoding="utf-8") as f:
            f.write(text.replace(old, new))
        subprocess.run(["cmake", f"-DSITE={self.folder}",
                        f"-DTEMPLATE={SOURCE}/web/service-worker.js.in",
                        "-P", f"{SOURCE}/cmake/ServiceWorker.cmake"], check=True)

    def test_after_one_visit_the_page_runs_without_its_server(self):
        with web.Browser() as browser:
            self.first_visit(browser)
            self.site.close()
            browser.go(self.site.url)
            browser.wait_for("return window.jibester && window.jibester.state === 'ready'",
                             what="the page to load from its stored files")
            browser.click("#start")
            for text in ANSWERS:
                web.answer(browser, text)
            browser.wait_for("return window.jibester.state === 'ended'", what="the end")
            self.assertEqual(browser.js("return window.jibester.status"), 0)

    def test_a_new_build_replaces_every_stored_file(self):
        # How many builds are stored, and whether the stored page is the new one.
        stored = """return (async () => {
            const names = await caches.keys();
            if (names.length === 0) return [0, false];
            const page = await (await caches.open(names[0])).match("index.html");
            return [names.length, !!page && (await page.text()).includes("JIBESTER 2")];
        })()"""
        with web.Browser() as browser:
            self.first_visit(browser)
            self.rebuild("<title>JIBESTER</title>", "<title>JIBESTER 2</title>")
            browser.go(self.site.url)
            self.assertEqual(browser.js("return document.title"), "JIBESTER 2")
            deadline = time.monotonic() + 30
            while browser.js(stored) != [1, True]:
                self.assertLess(time.monotonic(), deadline, "the new build was not stored alone")
                time.sleep(0.1)
            self.site.close()
            browser.go(self.site.url)
            browser.wait_for("return window.jibester && window.jibester.state === 'ready'")
            self.assertEqual(browser.js("return document.title"), "JIBESTER 2")
            self.assertEqual(browser.js(stored), [1, True])

    def test_chromium_sees_an_installable_app(self):
        with web.Browser() as browser:
            self.first_visit(browser)
            errors = browser.cdp("Page.getInstallabilityErrors")["installabilityErrors"]
            self.assertEqual(errors, [])


if __name__ == "__main__":
    missing = web.browser_missing()
    if missing:
        print(f"skipped: {missing}")
        sys.exit(web.SKIP)
    unittest.main()
