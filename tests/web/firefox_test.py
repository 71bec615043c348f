#!/usr/bin/env python3
"""The web page in a real Firefox, driven over WebDriver BiDi: without any
sound server it starts at once, silent, and says so; with a sound server of
the test's own the same run is heard.

Environment: JIBESTER_WEB_SITE (the built page's folder) and JIBESTER_NATIVE
(the native program, whose last screen the page must show)."""

import os
import shutil
import struct
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import browser as web  # noqa: E402
import firefox  # noqa: E402

SITE = os.environ.get("JIBESTER_WEB_SITE", "build-web")
NATIVE = os.environ.get("JIBESTER_NATIVE", "build/jibester")
ANSWERS = ["twenty", "25", "8", "3", "3", "he", "Bob", "good", "rock"]
# The click to the first picture, with room for a loaded machine; the page
# itself gives its sound 0.6 s to start (docs/performance.md has the figure).
START_BOUND_MS = 3000


class FirefoxTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.path.isfile(os.path.join(SITE, "index.html")):
            raise AssertionError(f"no page in {SITE}: build it first (make web)")
        cls.site = web.Site(SITE)
        cls.captures = tempfile.mkdtemp(prefix="jibester-native-")
        web.native_capture(NATIVE, "".join(a + "\r" for a in ANSWERS), cls.captures)
        cls.last_screen = web.read_png(os.path.join(cls.captures, "screen-003.png"))

    @classmethod
    def tearDownClass(cls):
        cls.site.close()
        shutil.rmtree(cls.captures, ignore_errors=True)

    def run_dialogue(self, browser):
        """Starts the page with a click and types the whole dialogue; returns
        the milliseconds from the click to the first picture."""
        browser.go(self.site.url)
        browser.wait_for("window.jibester && window.jibester.state === 'ready'",
                         what="the page to load")
        browser.click("#start")
        browser.wait_for("window.jibester.stats.firstPicture !== null", what="the first picture")
        started = browser.js("window.jibester.stats.firstPicture - window.jibester.stats.started")
        for text in ANSWERS:
            browser.wait_for("window.jibester.waitingForKey", timeout=60,
                             what=f"a question before typing {text!r}")
            browser.keys(text + firefox.ENTER)
        browser.wait_for("window.jibester.state === 'ended'", what="the end")
        self.assertEqual(browser.js("window.jibester.status"), 0)
        self.assertEqual(web.differing_pixels(browser.picture(), self.last_screen), 0)
        return started

    def test_without_a_sound_server_it_starts_at_once_and_says_there_is_no_sound(self):
        home = tempfile.mkdtemp(prefix="jibester-home-")
        self.addCleanup(shutil.rmtree, home, True)
        with firefox.Firefox(env=firefox.without_sound_server(home)) as browser:
            started = self.run_dialogue(browser)
            self.assertLess(started, START_BOUND_MS)
            status = browser.js("document.getElementById('status').textContent")
            self.assertIn("No sound", status)
            self.assertFalse(browser.js("document.getElementById('sound-again').hidden"))

    def test_with_a_sound_server_the_same_run_is_heard(self):
        home = tempfile.mkdtemp(prefix="jibester-home-")
        self.addCleanup(shutil.rmtree, home, True)
        with firefox.SoundServer() as server:
            env = server.client_env(firefox.without_sound_server(home))
            with firefox.Firefox(env=env) as browser:
                recorder, recording = server.record()
                try:
                    self.run_dialogue(browser)
                    self.assertNotIn("No sound",
                                     browser.js("document.getElementById('status').textContent"))
                finally:
                    recorder.terminate()
                    recorder.wait(10)
                with open(recording, "rb") as f:
                    data = f.read()
                samples = struct.unpack(f"<{len(data) // 2}h", data[:len(data) // 2 * 2])
                loud = sum(1 for x in samples if abs(x) > 1000)
                # The title's tones and tune last about 10 s.
                self.assertGreater(loud, 48000, "the sound server heard (almost) nothing")


if __name__ == "__main__":
    missing = firefox.firefox_missing()
    if missing:
        print(f"skipped: {missing}")
        sys.exit(web.SKIP)
    unittest.main()
