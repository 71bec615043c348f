#!/usr/bin/env python3
"""Figures of the web page in headless Chromium on localhost: page load to the
first picture, the size of what is sent, the main thread's CPU and wake-ups
while the program waits for a key (beside the same browser on a blank page),
and key to echoed picture.

    bench/web_page.py [SITE] [SECONDS]     (defaults: build-web 5)"""

import gzip
import os
import shutil
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "web"))
import browser as web  # noqa: E402
import firefox  # noqa: E402


def gzipped(folder, names):
    total = 0
    for name in names:
        with open(os.path.join(folder, name), "rb") as f:
            total += len(gzip.compress(f.read(), 9))
    return total


def task_seconds(browser):
    metrics = browser.command("POST", "/goog/cdp/execute",
                              {"cmd": "Performance.getMetrics", "params": {}})["metrics"]
    return next(m["value"] for m in metrics if m["name"] == "TaskDuration")


def browser_cpu_seconds(profile):
    """User and system time of every Chromium process of this profile."""
    total = 0
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                if profile.encode() not in f.read():
                    continue
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])
        except OSError:
            pass
    return total / os.sysconf("SC_CLK_TCK")


def renderers(profile):
    """The renderer processes of this profile: {pid: CPU ticks}."""
    found = {}
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                command = f.read()
            if profile.encode() not in command or b"--type=renderer" not in command:
                continue
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            found[int(pid)] = int(fields[11]) + int(fields[12])
        except OSError:
            pass
    return found


def page_renderer(browser):
    """The renderer that shows the browser's page: the one that gets busy
    when the page's script keeps its main thread busy for a moment."""
    before = renderers(browser.profile)
    browser.js("const end = performance.now() + 400; while (performance.now() < end) {}")
    after = renderers(browser.profile)
    return max(after, key=lambda pid: after[pid] - before.get(pid, after[pid]))


def wakeups(pid):
    """Context switches of a process's main thread: each is the thread going
    to sleep and being woken again."""
    total = 0
    with open(f"/proc/{pid}/task/{pid}/status") as f:
        for line in f:
            if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                total += int(line.split()[1])
    return total


def at_rest(browser, seconds):
    """Main-thread CPU (%) and wake-ups a second of the page's renderer over
    `seconds`, the wall time, and the CPU (%) of every process of the browser."""
    renderer = page_renderer(browser)
    time.sleep(1)  # the busy moment is over
    before, woken = task_seconds(browser), wakeups(renderer)
    everything = browser_cpu_seconds(browser.profile)
    start = time.monotonic()
    time.sleep(seconds)
    used = task_seconds(browser) - before
    woken = wakeups(renderer) - woken
    everything = browser_cpu_seconds(browser.profile) - everything
    wall = time.monotonic() - start
    return 100 * used / wall, woken / wall, wall, 100 * everything / wall


def main():
    site_dir = sys.argv[1] if len(sys.argv) > 1 else "build-web"
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 5.0
    missing = web.browser_missing()
    if missing:
        print(f"skipped: {missing}")
        return
    code = gzipped(site_dir, ["jibester.wasm", "jibester.js", "page.js"])
    page = gzipped(site_dir, ["index.html", "page.css"])
    print(f"wasm + JS gzipped: {code / 1024:.1f} KB (with the HTML and CSS: "
          f"{(code + page) / 1024:.1f} KB)")

    site = web.Site(site_dir)
    loads, starts = [], []
    try:
        with web.Browser() as browser:
            # The blank page first, for comparison, in a browser that has shown nothing else.
            time.sleep(2)
            browser.command("POST", "/goog/cdp/execute", {"cmd": "Performance.enable", "params": {}})
            blank = at_rest(browser, seconds)
            for _ in range(5):
                browser.go("about:blank")
                web.open_page(browser, site)
                browser.wait_for("return window.jibester.stats.firstPicture !== null")
                ready, started, first = browser.js(
                    "const s = window.jibester.stats; return [s.ready, s.started, s.firstPicture];")
                loads.append(ready)
                starts.append(first - started)
            print(f"navigation to the page ready to start: {statistics.median(loads):.0f} ms "
                  f"median of 5 (the first, uncached: {loads[0]:.0f} ms); click to the first "
                  f"picture: {statistics.median(starts):.0f} ms; together "
                  f"{statistics.median(loads) + statistics.median(starts):.0f} ms")

            # At the first question: the cursor blinks, nothing sounds.
            browser.wait_for("return window.jibester.waitingForKey", timeout=60)
            time.sleep(1)
            browser.command("POST", "/goog/cdp/execute", {"cmd": "Performance.enable", "params": {}})
            pictures, waits = browser.js(
                "return [window.jibester.stats.pictures, window.jibester.stats.wakeups]")
            cpu, woken, wall, everything = at_rest(browser, seconds)
            now_pictures, now_waits = browser.js(
                "return [window.jibester.stats.pictures, window.jibester.stats.wakeups]")
            audio = browser.js("return window.jibester.audio && window.jibester.audio.context.state")
            print(f"main thread while waiting for a key: {cpu:.2f} % of a core and "
                  f"{woken:.1f} wake-ups a second over {wall:.1f} s; the program woke "
                  f"{(now_waits - waits) / wall:.1f} times a second and drew "
                  f"{(now_pictures - pictures) / wall:.1f} pictures a second; "
                  f"every Chromium process: {everything:.1f} %, audio {audio}")

            browser.js("window.jibester.stats.keyToPicture.length = 0")
            for ch in "1234567890" * 2:
                browser.keys(ch)
                time.sleep(0.05)
            delays = browser.js("return window.jibester.stats.keyToPicture")
            print(f"key to echoed picture: {statistics.median(delays):.1f} ms median, "
                  f"{max(delays):.1f} ms at most, {len(delays)} keys")

            print(f"the same browser on a blank page, before the page was opened: "
                  f"{blank[0]:.2f} % of a core and {blank[1]:.1f} wake-ups a second over "
                  f"{blank[2]:.1f} s; every Chromium process: {blank[3]:.1f} %")
        firefox_start(site)
    finally:
        site.close()


def firefox_start(site):
    """Firefox with no sound server: the click to the first picture, which
    includes the time the page gives the sound to start."""
    if firefox.firefox_missing():
        return
    home = tempfile.mkdtemp(prefix="jibester-home-")
    try:
        starts = []
        with firefox.Firefox(env=firefox.without_sound_server(home)) as browser:
            for _ in range(3):
                browser.go("about:blank")
                browser.go(site.url)
                browser.wait_for("window.jibester && window.jibester.state === 'ready'")
                browser.click("#start")
                browser.wait_for("window.jibester.stats.firstPicture !== null")
                starts.append(browser.js(
                    "window.jibester.stats.firstPicture - window.jibester.stats.started"))
        print(f"Firefox without a sound server, click to the first picture: "
              f"{statistics.median(starts):.0f} ms median of 3 ({min(starts):.0f} to "
              f"{max(starts):.0f} ms)")
    finally:
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
