#!/usr/bin/env python3
"""The web page in headless Chromium: it is served from a plain local server,
started with a click and answered by typing, as a person uses it.

Environment: JIBESTER_WEB_SITE (the built page's folder) and JIBESTER_NATIVE
(the native program, whose captures the canvas must equal)."""

import math
import os
import shutil
import sys
import tempfile
import time
import unittest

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


def title_sound_problems(samples):
    """What is wrong with the title's three tones and 33 notes in `samples`."""
    onset = next((i for i, x in enumerate(samples) if abs(x) > 0.02), None)
    if onset is None:
        return ["the page played nothing"]
    problems = []
    at = float(onset)
    for number, (divisor, ticks) in enumerate(title_records()):
        end = at + ticks * SAMPLES_PER_TICK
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
        """Polls the canvas until it shows `png`; returns how many pixels differed last."""
        deadline = time.monotonic() + timeout
        while True:
            differing = web.differing_pixels(browser.canvas(), png)
            if differing == 0 or time.monotonic() > deadline:
                return differing
            time.sleep(0.1)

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
            self.assertTrue(browser.js("""
                return !document.getElementById("overlay").hidden &&
                       /ended/.test(document.getElementById("message").textContent) &&
                       !document.getElementById("start").hidden"""))
            problems = title_sound_problems(web.tapped_sound(browser))
            self.assertEqual(problems, [], "the page's sound")

            # It runs again from the start, on the same page.
            browser.click("#start")
            browser.wait_for("return window.jibester.state === 'running' && "
                             "document.getElementById('screen').width === 640",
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
            self.assertEqual(title_sound_problems(web.tapped_sound(browser)), [])

    def test_resized_and_in_full_screen_the_picture_stays_43_in_a_black_border(self):
        shown = """
            const r = document.getElementById("screen").getBoundingClientRect();
            const s = document.getElementById("stage").getBoundingClientRect();
            return [r.left - s.left, r.top - s.top, r.width, r.height, s.width, s.height,
                    getComputedStyle(document.getElementById("stage")).backgroundColor,
                    getComputedStyle(document.getElementById("screen")).imageRendering];"""
        with web.Browser() as browser:
            web.open_page(browser, self.site)
            browser.set_window(900, 800)
            browser.wait_for("return window.innerWidth === 900")
            # The title's 640x480 in the largest whole multiple, centred, with sharp pixels.
            self.assertEqual(self.wait_for_screen(browser, self.capture(2)), 0)
            x, y, width, height, stage_width, stage_height, colour, rendering = browser.js(shown)
            self.assertEqual((width, height, rendering), (640, 480, "pixelated"))
            self.assertAlmostEqual(x, (stage_width - width) / 2, delta=1)
            self.assertAlmostEqual(y, (stage_height - height) / 2, delta=1)
            self.assertEqual(colour, "rgb(0, 0, 0)")
            # The text mode's 720 columns shrink into 640 smoothly, losing none.
            self.type_dialogue(browser, ANSWERS[:2])
            self.assertEqual(browser.js(shown)[2:4] + [browser.js(shown)[7]], [640, 480, "auto"])
            self.type_dialogue(browser, ANSWERS[2:4])

            browser.click("#fullscreen")
            browser.wait_for("return document.fullscreenElement && "
                             "document.fullscreenElement.id === 'stage'", what="full screen")
            x, y, width, height, stage_width, stage_height, _, _ = browser.js(shown)
            self.assertAlmostEqual(width * 3, height * 4, delta=4)
            self.assertTrue(width <= stage_width and height <= stage_height)
            self.type_dialogue(browser, ANSWERS[4:])
            browser.wait_for("return window.jibester.state === 'ended'", what="the end")
            self.assertEqual(web.differing_pixels(browser.canvas(), self.capture(3)), 0)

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

    def test_a_silent_key_wait_rests_and_ctrl_break_stops_the_program(self):
        with web.Browser() as browser:
            web.open_page(browser, self.site)
            browser.wait_for("return window.jibester.waitingForKey", timeout=60)
            # Waiting for a key, only the blink draws: the cursor every 229 ms.
            pictures = browser.js("return window.jibester.stats.pictures")
            time.sleep(2)
            drawn = browser.js("return window.jibester.stats.pictures") - pictures
            self.assertLessEqual(drawn, 2000 // 229 + 1)
            # The tune has played out: the audio rests until the next sound.
            self.assertEqual(browser.js("return window.jibester.audio.context.state"),
                             "suspended")
            browser.chord(web.CONTROL, web.PAUSE)
            # The key pause takes one more key.
            browser.wait_for("return window.jibester.waitingForKey")
            browser.keys(" ")
            browser.wait_for("return window.jibester.state === 'ended'", what="the end")
            self.assertEqual(browser.js("return window.jibester.status"), 0)


if __name__ == "__main__":
    missing = web.browser_missing()
    if missing:
        print(f"skipped: {missing}")
        sys.exit(web.SKIP)
    unittest.main()
