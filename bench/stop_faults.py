#!/usr/bin/env python3
"""How soon the program ends when it is told to stop where nothing blocks, and
when its terminal goes away without a SIGHUP reaching it.

    bench/stop_faults.py BINARY [RUNS]

- SIGTERM while redirected input never runs out: `--fast </dev/zero`, headless
  with standard output to a file, in the terminal front end on a
  pseudo-terminal, and in the window (SDL's offscreen driver) from an endless
  pipe; the time from the signal to the exit.
- A hang-up that sends no signal: the terminal front end started by a shell
  that ignores HUP, waiting at the first question (and reading /dev/zero);
  the terminal's far side is closed, and the time to the exit and the CPU
  used after the hang-up are measured.
- SIGTERM where the output is never taken: the terminal front end drawing the
  title as sixels to a pseudo-terminal that nobody reads (also left
  non-blocking, as an earlier program may leave a terminal), and the window
  on an Xvfb that is stopped (kill -STOP) under it, when Xvfb is installed."""

import fcntl
import os
import pty
import select
import shutil
import signal
import statistics
import subprocess
import struct
import sys
import tempfile
import termios
import time


def wait_exit(pid, start, master=None, limit=10.0):
    """(seconds from `start` to the exit, CPU seconds of the whole run, exit
    status), or None after `limit`; what the program writes to `master`
    meanwhile is read, so that it never blocks on its terminal."""
    while time.monotonic() - start < limit:
        done, status, usage = os.wait4(pid, os.WNOHANG)
        if done == pid:
            return time.monotonic() - start, usage.ru_utime + usage.ru_stime, status
        if master is not None and select.select([master], [], [], 0.0005)[0]:
            try:
                os.read(master, 65536)
            except OSError:
                master = None
        else:
            time.sleep(0.0005)
    os.kill(pid, signal.SIGKILL)
    os.waitpid(pid, 0)
    return None


def cpu_so_far(pid):
    """CPU seconds of every thread of the process so far, to the nanosecond."""
    total = 0
    for tid in os.listdir(f"/proc/{pid}/task"):
        with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
            total += int(f.read().split()[0])
    return total / 1e9


def on_pty(argv):
    """Starts argv on a pseudo-terminal of 80x25; (pid, master fd)."""
    pid, master = pty.fork()
    if pid == 0:
        os.environ.update(TERM="xterm-256color", LC_ALL="C.UTF-8")
        os.environ.pop("TMUX", None)
        os.execv(argv[0], argv)
    fcntl.ioctl(master, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
    return pid, master


def read_until(master, text, limit=20.0):
    seen = b""
    deadline = time.monotonic() + limit
    while text not in seen and time.monotonic() < deadline:
        ready, _, _ = select.select([master], [], [], 0.1)
        if ready:
            try:
                seen += os.read(master, 65536)
            except OSError:
                break
    return text in seen


def sigterm_headless(binary, scratch):
    out = os.path.join(scratch, "out")
    if os.path.exists(out):
        os.remove(out)
    pid = os.fork()
    if pid == 0:
        os.dup2(os.open("/dev/zero", os.O_RDONLY), 0)
        os.dup2(os.open(out, os.O_WRONLY | os.O_CREAT | os.O_TRUNC), 1)
        os.dup2(os.open("/dev/null", os.O_WRONLY), 2)
        os.execv(binary, [binary, "--fast"])
    while not os.path.exists(out) or os.path.getsize(out) < 100000:
        time.sleep(0.005)
    start = time.monotonic()
    os.kill(pid, signal.SIGTERM)
    return wait_exit(pid, start)


def sigterm_window(binary):
    """The window under SDL's offscreen driver, its input an endless pipe."""
    zeros = subprocess.Popen(["cat", "/dev/zero"], stdout=subprocess.PIPE)
    environment = dict(os.environ, SDL_VIDEODRIVER="offscreen", SDL_AUDIODRIVER="dummy",
                       SDL_RENDER_DRIVER="software")
    program = subprocess.Popen([binary, "--window", "--fast", "--mute"], stdin=zeros.stdout,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               env=environment)
    zeros.stdout.close()
    time.sleep(1)  # the window is up and reading
    start = time.monotonic()
    program.send_signal(signal.SIGTERM)
    result = wait_exit(program.pid, start)
    program.returncode = 0  # reaped above
    zeros.wait()
    return result


def sigterm_terminal(binary):
    pid, master = on_pty(["/bin/sh", "-c", f"exec {binary} --terminal --fast --mute </dev/zero"])
    read_until(master, b"old")
    keep_reading(master, 0.2)  # well into the endless line
    start = time.monotonic()
    os.kill(pid, signal.SIGTERM)
    result = wait_exit(pid, start, master)
    os.close(master)
    return result


def sigterm_unread_terminal(binary, non_blocking):
    """The title as sixels to a pseudo-terminal that is never read."""
    pid, master = pty.fork()
    if pid == 0:
        os.environ.update(TERM="xterm-256color", LC_ALL="C.UTF-8", TERM_PROGRAM="WezTerm")
        os.environ.pop("TMUX", None)
        if non_blocking:
            fcntl.fcntl(1, fcntl.F_SETFL, fcntl.fcntl(1, fcntl.F_GETFL) | os.O_NONBLOCK)
        os.execv(binary, [binary, "--terminal", "--mute"])
    fcntl.ioctl(master, termios.TIOCSWINSZ, struct.pack("HHHH", 30, 80, 800, 600))
    time.sleep(1.5)  # the terminal is full by now
    start = time.monotonic()
    os.kill(pid, signal.SIGTERM)
    result = wait_exit(pid, start)
    os.close(master)
    return result


def sigterm_frozen_display(binary, scratch):
    """The window on an X server that is stopped under it."""
    number_read, number_write = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(number_write), "-nolisten", "tcp"],
                              pass_fds=[number_write], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    os.close(number_write)
    display = ":" + os.read(number_read, 16).decode().strip()
    os.close(number_read)
    environment = dict(os.environ, DISPLAY=display, SDL_RENDER_DRIVER="software")
    environment.pop("WAYLAND_DISPLAY", None)
    environment.pop("SDL_VIDEODRIVER", None)
    program = subprocess.Popen([binary, "--window", "--mute", "--capture",
                                os.path.join(scratch, "frozen")],
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, env=environment)
    time.sleep(1.5)
    server.send_signal(signal.SIGSTOP)
    time.sleep(0.5)
    start = time.monotonic()
    program.send_signal(signal.SIGTERM)
    result = wait_exit(program.pid, start)
    program.returncode = 0  # reaped above
    server.send_signal(signal.SIGCONT)
    server.terminate()
    server.wait()
    return result


def keep_reading(master, seconds):
    """Reads what the program writes for a while, so that it never blocks on the terminal."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if select.select([master], [], [], 0.01)[0]:
            try:
                os.read(master, 65536)
            except OSError:
                return


def hang_up(binary, input_redirect):
    pid, master = on_pty(["/bin/sh", "-c",
                          f"trap '' HUP; exec {binary} --terminal --fast --mute {input_redirect}"])
    read_until(master, b"old")
    keep_reading(master, 0.2)
    before = cpu_so_far(pid)
    start = time.monotonic()
    os.close(master)
    result = wait_exit(pid, start)
    if result is None:
        return None
    seconds, cpu, status = result
    return seconds, cpu - before, status


def row(name, results, show_cpu=False):
    done = [r for r in results if r is not None]
    if len(done) < len(results):
        print(f"| {name} | still running after 10 s in {len(results) - len(done)} of {len(results)} runs | | |")
        return
    times = sorted(r[0] * 1000 for r in done)
    statuses = sorted({os.waitstatus_to_exitcode(r[2]) for r in done})
    cpu = f"{max(r[1] for r in done) * 1000:.0f} ms" if show_cpu else ""
    print(f"| {name} | {times[0]:.1f} / {statistics.median(times):.1f} / {times[-1]:.1f} "
          f"| {cpu} | {', '.join(map(str, statuses))} |")


def main():
    binary = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/jibester")
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 10
    with tempfile.TemporaryDirectory() as scratch:
        print(f"| {runs} runs each | min / median / max ms to the exit | CPU after the hang-up, worst | exit status |")
        print("|---|---|---|---|")
        row("SIGTERM, headless, `--fast </dev/zero >file`", [sigterm_headless(binary, scratch) for _ in range(runs)])
        row("SIGTERM, terminal, `--fast </dev/zero`", [sigterm_terminal(binary) for _ in range(runs)])
        row("SIGTERM, window (offscreen), `cat /dev/zero |`", [sigterm_window(binary) for _ in range(runs)])
        row("hang-up, terminal, at a question", [hang_up(binary, "") for _ in range(runs)], True)
        row("hang-up, terminal, reading /dev/zero", [hang_up(binary, "</dev/zero") for _ in range(runs)], True)
        row("SIGTERM, terminal, sixels never read", [sigterm_unread_terminal(binary, False) for _ in range(runs)])
        row("SIGTERM, the same left non-blocking", [sigterm_unread_terminal(binary, True) for _ in range(runs)])
        if shutil.which("Xvfb"):
            row("SIGTERM, window, X server stopped", [sigterm_frozen_display(binary, scratch) for _ in range(runs)])


if __name__ == "__main__":
    main()
