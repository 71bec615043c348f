#!/usr/bin/env python3
"""What a run costs beside the floors it is held to, in one table:

- a headless `--fast` pipe run of a whole dialogue, exec to exit, beside a C++
  program that prints one line (target: at most 2x);
- the window's peak memory at a key wait, the title played in real time with
  SDL's dummy audio on a 1920x1080 Xvfb (the picture at 2x), beside a bare
  SDL2 window opened the same way (target: under 25 MB).

    bench/lean_run.py BUILD_DIR [RUNS]"""

import os
import statistics
import subprocess
import sys
import time

DIALOGUE = b"twenty\r25\r8\r3\r3\rhe\rBob\rgood\rrock\r"


def exec_to_exit_ms(command, stdin_bytes):
    start = time.perf_counter_ns()
    subprocess.run(command, input=stdin_bytes, stdout=subprocess.DEVNULL, check=True)
    return (time.perf_counter_ns() - start) / 1e6


def start_xvfb():
    read_end, write_end = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1920x1080x24",
                               "-nolisten", "tcp"], pass_fds=[write_end],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = os.read(read_end, 16).decode().strip()
    os.close(read_end)
    return server, f":{number}"


def status_kb(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def main_thread_wakes(pid):
    return status_kb(pid, "voluntary_ctxt_switches") + status_kb(pid, "nonvoluntary_ctxt_switches")


def peak_mb_at_key_wait(command, display, settled_rate):
    """Peak resident memory once the program waits for a key: its main thread
    wakes no more than `settled_rate` times a second (the cursor's blink)."""
    env = dict(os.environ, DISPLAY=display, SDL_AUDIODRIVER="dummy")
    env.pop("SDL_VIDEODRIVER", None)
    program = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, env=env)
    try:
        time.sleep(2)
        deadline = time.monotonic() + 90
        while time.monotonic() < deadline:
            first = main_thread_wakes(program.pid)
            time.sleep(1.5)
            if (main_thread_wakes(program.pid) - first) / 1.5 <= settled_rate:
                break
        return status_kb(program.pid, "VmHWM") / 1024
    finally:
        program.terminate()
        program.wait()


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    build = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    program = os.path.join(build, "jibester")
    one_line = os.path.join(build, "bench", "print_one_line")
    times = {"one line": [], "dialogue": []}
    for _ in range(runs):
        times["one line"].append(exec_to_exit_ms([one_line], b""))
        times["dialogue"].append(exec_to_exit_ms([program, "--fast"], DIALOGUE))
    one = statistics.median(times["one line"])
    dialogue = statistics.median(times["dialogue"])

    server, display = start_xvfb()
    try:
        window_mb = peak_mb_at_key_wait([program, "--window"], display, 12)
        bare_mb = peak_mb_at_key_wait([os.path.join(build, "bench", "bare_window")], display, 12)
    finally:
        server.terminate()
        server.wait()

    print(f"| {'what (' + str(runs) + ' runs each, in turn)':<58} | {'median':>9} | {'min':>9} |")
    print(f"|{'-' * 60}|{'-' * 11}|{'-' * 11}|")
    print(f"| {'C++ program printing one line, exec to exit':<58} | {one:6.2f} ms | "
          f"{min(times['one line']):6.2f} ms |")
    print(f"| {'headless --fast pipe run of a whole dialogue':<58} | {dialogue:6.2f} ms | "
          f"{min(times['dialogue']):6.2f} ms |")
    print(f"| {'bare SDL2 window, peak memory':<58} | {bare_mb:6.1f} MB | {'':>9} |")
    print(f"| {'jibester --window at a key wait, peak memory':<58} | {window_mb:6.1f} MB | {'':>9} |")
    print(f"\ndialogue / one line (medians): {dialogue / one:.2f} (target at most 2)")
    print(f"window's peak at a key wait: {window_mb:.1f} MB (target under 25 MB)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
