#!/usr/bin/env python3
"""--video's cost: a whole dialogue with the fast clock, without a video and
as .mp4 and .mkv, on one core and on all of them (wall time, the run's own
length beside it, and peak memory); then the same dialogue in real time,
muted, with and without an .mp4, for the CPU the recording adds.

One core is processor CPU (2 unless given), through taskset.

Usage: bench/video.py BINARY [RUNS] [CPU]"""

import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ANSWERS = os.path.join(HERE, "..", "tests", "data", "transcripts", "rock.in")


def run(binary, arguments, cpu=None):
    """(wall seconds, CPU seconds, peak resident MB) of one run, on processor
    `cpu` alone when one is given."""
    command = (["taskset", "-c", str(cpu)] if cpu is not None else []) + [binary, "--headless"] + arguments
    with open(ANSWERS, "rb") as answers:
        start = time.monotonic()
        child = subprocess.Popen(command, stdin=answers, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(child.pid, 0)
        wall = time.monotonic() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{' '.join(command)} failed")
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024


def seconds_of(video):
    out = subprocess.run(["ffprobe", "-v", "quiet", "-show_entries", "format=duration",
                          "-of", "csv=p=0", video], capture_output=True, text=True).stdout
    return float(out)


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    binary, runs = sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 5
    cpu = int(sys.argv[3]) if len(sys.argv) > 3 else 2
    os.environ["SDL_AUDIODRIVER"] = "dummy"
    with tempfile.TemporaryDirectory(prefix="jibester-video-bench-") as folder:
        print("| run (--fast) | cores | wall, median | faster than the run's time | CPU | peak memory |")
        print("|---|---|---|---|---|---|")
        for name in (None, "run.mp4", "run.mkv"):
            for one_core in (True, False):
                arguments = ["--fast"] + (["--video", os.path.join(folder, name)] if name else [])
                results = [run(binary, arguments, cpu if one_core else None)
                           for _ in range(runs)]
                wall = statistics.median(r[0] for r in results)
                cpu_time = statistics.median(r[1] for r in results)
                memory = max(r[2] for r in results)
                length = seconds_of(os.path.join(folder, name)) if name else None
                speed = f"{length / wall:.1f}x ({length:.1f} s)" if length else "-"
                print(f"| {name or 'no video'} | {'one' if one_core else 'all'} | "
                      f"{wall * 1000:.0f} ms | {speed} | {cpu_time * 1000:.0f} ms | {memory:.0f} MB |")
        print()
        print("| run (real time, --mute) | wall | CPU | of which the recording | peak memory |")
        print("|---|---|---|---|---|")
        plain_wall, plain_cpu, plain_memory = run(binary, ["--mute"])
        print(f"| no video | {plain_wall:.2f} s | {plain_cpu * 1000:.0f} ms | - | "
              f"{plain_memory:.0f} MB |")
        for name in ("run.mp4", "run.mkv"):
            wall, cpu, memory = run(binary, ["--mute", "--video", os.path.join(folder, name)])
            share = (cpu - plain_cpu) / wall * 100
            print(f"| {name} | {wall:.2f} s | {cpu * 1000:.0f} ms | "
                  f"{(cpu - plain_cpu) * 1000:.0f} ms, {share:.0f} % of a core | {memory:.0f} MB |")


if __name__ == "__main__":
    main()
