"""A --fast --video .mp4 of a whole dialogue in headless Chromium's <video>:
it loads, it is as long as the lossless .mkv of the same run to within a
frame, it has the recording's size, and it plays to its end without an error.

Usage: video_browser_test.py JIBESTER_BINARY ANSWERS_FILE"""

import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "web"))
import browser  # noqa: E402

PAGE = """<!doctype html>
<meta charset="utf-8">
<video id="v" src="run.mp4" muted preload="auto"></video>
<script>
  const v = document.getElementById("v");
  window.seen = {errors: [], ended: false};
  v.addEventListener("error", () => seen.errors.push(v.error ? v.error.message || v.error.code : "?"));
  v.addEventListener("ended", () => { seen.ended = true; });
</script>
"""


class VideoInBrowser(unittest.TestCase):
    binary = None
    answers = None

    def test_the_mp4_loads_is_as_long_as_the_mkv_and_plays_to_its_end(self):
        with tempfile.TemporaryDirectory(prefix="jibester-video-browser-") as folder:
            with open(self.answers, "rb") as answers:
                text = answers.read()
            for name in ("run.mp4", "run.mkv"):
                run = subprocess.run([self.binary, "--headless", "--fast", "--video",
                                      os.path.join(folder, name)],
                                     input=text, capture_output=True, timeout=120)
                self.assertEqual(run.returncode, 0, run.stderr)
            lossless = float(subprocess.run(
                ["ffprobe", "-v", "quiet", "-show_entries", "format=duration", "-of", "csv=p=0",
                 os.path.join(folder, "run.mkv")], capture_output=True, text=True).stdout)
            with open(os.path.join(folder, "index.html"), "w") as page:
                page.write(PAGE)
            site = browser.Site(folder)
            try:
                with browser.Browser() as chromium:
                    chromium.go(site.url)
                    chromium.wait_for("return document.getElementById('v').readyState >= 1",
                                      what="the video's metadata")
                    duration, width, height = chromium.js(
                        "const v = document.getElementById('v');"
                        "return [v.duration, v.videoWidth, v.videoHeight];")
                    self.assertEqual((width, height), (1440, 1080))
                    self.assertLessEqual(abs(duration - lossless), 1 / 60 + 1e-6,
                                         f"{duration} s in the browser, {lossless} s lossless")
                    chromium.js("document.getElementById('v').playbackRate = 4;"
                                "document.getElementById('v').play();")
                    chromium.wait_for("return seen.ended || seen.errors.length", timeout=60,
                                      what="the end of the video")
                    self.assertEqual(chromium.js("return seen.errors"), [])
                    self.assertTrue(chromium.js("return seen.ended"))
            finally:
                site.close()


if __name__ == "__main__":
    if browser.browser_missing():
        print(browser.browser_missing())
        sys.exit(browser.SKIP)
    VideoInBrowser.binary, VideoInBrowser.answers = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1])
