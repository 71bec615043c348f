#!/usr/bin/env python3
"""What the program costs while it waits for an answer from a pipe that stays
empty, in every front end, with and without an audio device: whether the
device is still open, CPU and wake-ups of each thread over a stretch of wall
time, and how soon a SIGTERM ends the wait. Then the window with the fast
clock fed a 10 MB line that is refused byte by byte, beside a one-byte line:
peak memory, and SIGTERM to exit.

    bench/pipe_wait.py BINARY [SECONDS]

Each run holds the pipe open with nothing in it, waits until the title's
tune has played out and the program has settled, measures, and sends SIGTERM.
The window is measured at the first question, where the makers' line blinks,
and again at the name question, given the answers before it, where nothing
blinks."""

import os
import pty
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from key_wait import start_xvfb, thread_counters  # noqa: E402


def thread_names(pid):
    names = []
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                names.append(f.read().strip())
        except OSError:
            pass
    return names


def device_open(pid):
    # SDL runs an open playback device on a thread of its own.
    return any(name.startswith("SDLAudioP") for name in thread_names(pid))


def peak_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def start(binary, front_end, options, display, stdin):
    env = dict(os.environ, TERM="xterm-256color", SDL_AUDIODRIVER="dummy")
    env.pop("SDL_VIDEODRIVER", None)
    if display:
        env["DISPLAY"] = display
    leader = None
    if front_end == "terminal":
        leader, follower = pty.openpty()
        out = follower
    else:
        out = subprocess.DEVNULL
    program = subprocess.Popen([binary, f"--{front_end}"] + options, stdin=stdin, stdout=out,
                               stderr=subprocess.DEVNULL, env=env, start_new_session=True)
    if leader is not None:
        os.close(follower)
        os.set_blocking(leader, False)
    return program, leader


def drain(leader):
    if leader is None:
        return
    try:
        while os.read(leader, 65536):
            pass
    except OSError:
        pass


def stop(program, leader):
    stopped_at = time.monotonic()
    program.send_signal(signal.SIGTERM)
    program.wait()
    stop_ms = (time.monotonic() - stopped_at) * 1000
    if leader is not None:
        os.close(leader)
    return stop_ms


# The answers that bring the dialogue to the name question, past the blinking line.
TO_THE_NAME = b"25\r8\r3\r3\rhe\r"


def waiting_run(binary, front_end, device, seconds, display, answers=b""):
    read_end, write_end = os.pipe()
    program, leader = start(binary, front_end, [] if device else ["--mute"], display, read_end)
    os.close(read_end)
    os.write(write_end, answers)
    # The title, its tune and the device's play-out, then a settled main thread.
    deadline = time.monotonic() + 60
    time.sleep(8)
    while time.monotonic() < deadline:
        drain(leader)
        first = thread_counters(program.pid)[str(program.pid)][1]
        time.sleep(1.5)
        if thread_counters(program.pid)[str(program.pid)][1] - first <= 2:
            break
    before = thread_counters(program.pid)
    t0 = time.monotonic()
    time.sleep(seconds)
    after = thread_counters(program.pid)
    wall = time.monotonic() - t0
    still_open = device_open(program.pid)
    drain(leader)
    stop_ms = stop(program, leader)
    os.close(write_end)
    threads = []
    for tid, (cpu, switches) in after.items():
        cpu0, switches0 = before.get(tid, (0.0, 0))
        threads.append(((cpu - cpu0) / wall * 100, (switches - switches0) / wall))
    return threads, still_open, stop_ms


def refused_line_run(binary, line_bytes, display, scratch):
    # The line, then a pipe that stays open: the program waits at the next
    # question once it has refused all of it.
    path = os.path.join(scratch, f"line-{line_bytes}")
    with open(path, "wb") as f:
        f.write(b"a" * line_bytes + b"\r")
    read_end, write_end = os.pipe()
    feeder = subprocess.Popen(["cat", path], stdout=write_end)
    program, leader = start(binary, "window", ["--fast"], display, read_end)
    os.close(read_end)
    feeder.wait()
    # Settled once it has stopped growing and stopped using the processor.
    last = None
    for _ in range(300):
        time.sleep(0.1)
        now = thread_counters(program.pid)[str(program.pid)][0]
        if last is not None and now - last < 0.002:
            break
        last = now
    peak = peak_kib(program.pid)
    stop_ms = stop(program, leader)
    os.close(write_end)
    return peak, stop_ms


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    binary = os.path.abspath(sys.argv[1])
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 6.0
    server, display = start_xvfb() if shutil.which("Xvfb") else (None, None)
    configurations = [("headless", False, b""), ("headless", True, b""), ("terminal", False, b""),
                      ("terminal", True, b"")]
    if display:
        configurations += [("window", False, b""), ("window", True, b""),
                           ("window", False, TO_THE_NAME), ("window", True, TO_THE_NAME)]
    print(f"Waiting for an answer from an empty pipe, {seconds:.0f} s a run (targets: the device "
          f"closed, <= 1 wake-up/s for every thread, SIGTERM to exit within 20 ms)\n")
    print("| front end | question | sound        | device open | threads | CPU, all    | wake-ups/s, all | busiest thread | SIGTERM to exit |")
    print("|-----------|----------|--------------|-------------|---------|-------------|-----------------|----------------|-----------------|")
    try:
        for front_end, device, answers in configurations:
            threads, still_open, stop_ms = waiting_run(binary, front_end, device, seconds, display,
                                                       answers)
            print(f"| {front_end:<9} | {'name' if answers else 'first':<8} "
                  f"| {'audio device' if device else '--mute':<12} "
                  f"| {'yes' if still_open else 'no':<11} | {len(threads):>7} "
                  f"| {sum(t[0] for t in threads):>9.3f} % | {sum(t[1] for t in threads):>15.1f} "
                  f"| {max(t[1] for t in threads):>14.1f} | {stop_ms:>12.1f} ms |")
        if display:
            print("\n`--window --fast`, a refused line, then an empty pipe (targets: within 5 MB "
                  "of the one-byte line, SIGTERM to exit within 20 ms)\n")
            print("| line     | peak memory | SIGTERM to exit |")
            print("|----------|-------------|-----------------|")
            with tempfile.TemporaryDirectory() as scratch:
                for size, name in ((1, "1 byte"), (10_000_000, "10 MB")):
                    peak, stop_ms = refused_line_run(binary, size, display, scratch)
                    print(f"| {name:<8} | {peak / 1024:>8.1f} MB | {stop_ms:>12.1f} ms |")
    finally:
        if server:
            server.terminate()
            server.wait()
    return 0


if __name__ == "__main__":
    sys.exit(main())
