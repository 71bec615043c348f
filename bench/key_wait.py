#!/usr/bin/env python3
"""What the program costs while it waits for a key in silence, in every front
end, with and without an audio device: CPU and wake-ups of each thread, read
from /proc over a stretch of wall time, and how soon a SIGTERM ends the wait.

    bench/key_wait.py BINARY [SECONDS]

Each run starts the real program on a pseudo-terminal (the window under Xvfb)
and waits until the title is over: the main thread, woken some 33 times a
second while sound plays, settles to the key wait's rate (the blink's, in the
window). Then it measures, and sends SIGTERM."""

import fcntl
import os
import pty
import shutil
import signal
import struct
import subprocess
import sys
import termios
import time

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def thread_counters(pid):
    """{tid: (cpu seconds, wake-ups)} for every thread of the process."""
    counters = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        base = f"/proc/{pid}/task/{tid}"
        try:
            with open(f"{base}/schedstat") as f:
                cpu = int(f.read().split()[0]) / 1e9
        except OSError:
            with open(f"{base}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
                cpu = (int(fields[11]) + int(fields[12])) / CLOCK_TICKS
        switches = 0
        with open(f"{base}/status") as f:
            for line in f:
                if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                    switches += int(line.split()[1])
        counters[tid] = (cpu, switches)
    return counters


def main_thread_wakes(pid):
    return thread_counters(pid)[str(pid)][1]


def start_xvfb():
    for number in range(90, 120):
        if os.path.exists(f"/tmp/.X11-unix/X{number}"):
            continue
        server = subprocess.Popen(["Xvfb", f":{number}", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(100):
            if os.path.exists(f"/tmp/.X11-unix/X{number}"):
                return server, f":{number}"
            time.sleep(0.05)
        server.kill()
    return None, None


def run(binary, front_end, device, seconds, display):
    env = dict(os.environ, TERM="xterm-256color")
    env.pop("SDL_VIDEODRIVER", None)
    if device:
        env.setdefault("SDL_AUDIODRIVER", "dummy")
    if front_end == "window":
        env["DISPLAY"] = display
    args = [binary, f"--{front_end}"] + ([] if device else ["--mute"])
    leader, follower = pty.openpty()
    fcntl.ioctl(follower, termios.TIOCSWINSZ, struct.pack("HHHH", 30, 100, 0, 0))
    program = subprocess.Popen(args, stdin=follower, stdout=follower, stderr=subprocess.DEVNULL,
                               env=env, start_new_session=True)
    os.close(follower)

    def drain():
        try:
            while True:
                os.read(leader, 65536)
        except OSError:
            pass

    os.set_blocking(leader, False)
    settled_rate = 12 if front_end == "window" else 1
    deadline = time.monotonic() + 60
    time.sleep(3)  # the title's first tones
    while time.monotonic() < deadline:
        first = main_thread_wakes(program.pid)
        time.sleep(1.5)
        drain()
        if (main_thread_wakes(program.pid) - first) / 1.5 <= settled_rate:
            break
    before = thread_counters(program.pid)
    t0 = time.monotonic()
    time.sleep(seconds)
    after = thread_counters(program.pid)
    wall = time.monotonic() - t0
    drain()

    stopped_at = time.monotonic()
    program.send_signal(signal.SIGTERM)
    os.waitpid(program.pid, 0)
    stop_ms = (time.monotonic() - stopped_at) * 1000
    program.returncode = 0
    os.close(leader)

    threads = []
    for tid, (cpu, switches) in after.items():
        cpu0, switches0 = before.get(tid, (0.0, 0))
        threads.append(((cpu - cpu0) / wall * 100, (switches - switches0) / wall))
    return threads, wall, stop_ms


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    binary = os.path.abspath(sys.argv[1])
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 6.0
    server, display = start_xvfb() if shutil.which("Xvfb") else (None, None)
    configurations = [("headless", False), ("headless", True), ("terminal", False),
                      ("terminal", True)]
    if display:
        configurations += [("window", False), ("window", True)]
    print(f"Waiting for a key in silence, {seconds:.0f} s a run (targets: headless and terminal "
          f"< 0.05 % and <= 1 wake-up/s; window < 0.1 % and only the cursor's blink)\n")
    print("| front end | sound        | threads | CPU, all    | busiest thread | wake-ups/s, all | busiest thread | SIGTERM to exit |")
    print("|-----------|--------------|---------|-------------|----------------|-----------------|----------------|-----------------|")
    try:
        for front_end, device in configurations:
            threads, wall, stop_ms = run(binary, front_end, device, seconds, display)
            cpu_all = sum(t[0] for t in threads)
            wakes_all = sum(t[1] for t in threads)
            print(f"| {front_end:<9} | {'audio device' if device else '--mute':<12} | {len(threads):>7} "
                  f"| {cpu_all:>9.3f} % | {max(t[0] for t in threads):>12.3f} % "
                  f"| {wakes_all:>15.1f} | {max(t[1] for t in threads):>14.1f} | {stop_ms:>12.1f} ms |")
    finally:
        if server:
            server.terminate()
            server.wait()
    return 0


if __name__ == "__main__":
    sys.exit(main())
