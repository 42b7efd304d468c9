#!/usr/bin/env python3
"""Runs cvrisk and the ncurses reference in an 80x25 pty with the same keys and prints a table.

    python3 tools/bench/bench.py CVRISK REFERENCE

The run: a key at the title, a key at the introduction, the ratings 4 2 1 4 3 3 3 5 each with
Enter, NO and Enter at the typed-report question, NO and Enter at the another-individual
question. Each key is typed once the output has been quiet for 50 ms. A screen's bytes are what
arrives from the key that leads to it up to the key that leaves it (its echoes included).
"""
import os
import pty
import select
import signal
import struct
import sys
import time
import fcntl
import termios

ROWS, COLUMNS = 25, 80
QUIET = 0.05
TITLE_WAIT = 3.0
EXIT_WAIT = 10.0
BAUD = 9600

# (typed, the screen shown while it is typed); each character is one key.
RUN = [(" ", "title"), (" ", "introduction"), ("4\r", "age"), ("2\r", "heredity"),
       ("1\r", "weight"), ("4\r", "smoking"), ("3\r", "exercise"), ("3\r", "cholesterol"),
       ("3\r", "blood pressure"), ("5\r", "sex"), ("NO\r", "result, typed report?"),
       ("NO\r", "another individual?")]
LAST_SCREEN = "farewell"


def spawn(command):
    env = dict(os.environ, TERM="xterm-256color")
    env.pop("LINES", None)
    env.pop("COLUMNS", None)
    env.pop("CVRISK_PRINTER", None)
    env.pop("ACCESSIBLE", None)  # the full screen is what is measured
    started = time.monotonic()
    pid, fd = pty.fork()
    if pid == 0:
        fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLUMNS, 0, 0))
        try:
            os.execve(command, [command], env)
        finally:
            os._exit(127)
    return pid, fd, started


def read_until_quiet(fd, first_timeout=5.0):
    """The bytes until QUIET seconds pass without output, and when the last of them came."""
    data = bytearray()
    last = None
    start = time.monotonic()
    while True:
        wait = QUIET - (time.monotonic() - last) if data else first_timeout - (
            time.monotonic() - start)
        if wait <= 0:
            return bytes(data), last
        ready, _, _ = select.select([fd], [], [], wait)
        if not ready:
            continue
        try:
            chunk = os.read(fd, 65536)
        except OSError:
            chunk = b""
        if not chunk:
            return bytes(data), last
        data += chunk
        last = time.monotonic()


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def measure(command):
    pid, fd, started = spawn(command)
    screens = {}
    order = []

    def add(screen, count):
        if screen not in screens:
            screens[screen] = 0
            order.append(screen)
        screens[screen] += count

    data, last = read_until_quiet(fd)
    first_frame = (last - started) if last else float("nan")
    add(RUN[0][1], len(data))
    cpu_before = cpu_seconds(pid)
    waited = bytearray()
    deadline = time.monotonic() + TITLE_WAIT
    while time.monotonic() < deadline:
        ready, _, _ = select.select([fd], [], [], deadline - time.monotonic())
        if ready:
            waited += os.read(fd, 65536)
    idle_cpu = cpu_seconds(pid) - cpu_before
    add(RUN[0][1], len(waited))

    keys = [(key, screen) for typed, screen in RUN for key in typed]
    for index, (key, _) in enumerate(keys):
        os.write(fd, key.encode())
        data, _ = read_until_quiet(fd)
        # What a key brings belongs to the screen it leads to (its own for an echo).
        add(keys[index + 1][1] if index + 1 < len(keys) else LAST_SCREEN, len(data))
    # The program ends by itself after the last answer; one that does not is stopped.
    deadline = time.monotonic() + EXIT_WAIT
    while time.monotonic() < deadline:
        ready, _, _ = select.select([fd], [], [], deadline - time.monotonic())
        try:
            rest = os.read(fd, 65536) if ready else b"?"
        except OSError:
            rest = b""
        if not rest:
            break
        if ready:
            add(LAST_SCREEN, len(rest))
    else:
        os.kill(pid, signal.SIGKILL)
    _, status, usage = os.wait4(pid, 0)
    os.close(fd)
    return dict(screens=screens, order=order, first_frame=first_frame, idle_cpu=idle_cpu,
                peak_rss_kib=usage.ru_maxrss, status=status)


def main(argv):
    if len(argv) != 2:
        sys.exit(__doc__)
    ours = measure(argv[0])
    reference = measure(argv[1])
    print("80x25 pty, TERM=xterm-256color, the standard run\n")
    print("| screen | cvrisk bytes | ncurses bytes |")
    print("|---|---:|---:|")
    for screen in ours["order"]:
        print("| %s | %d | %d |" % (screen, ours["screens"][screen],
                                    reference["screens"].get(screen, 0)))
    ours_total = sum(ours["screens"].values())
    reference_total = sum(reference["screens"].values())
    print("| **total** | **%d** | **%d** |" % (ours_total, reference_total))
    print()
    print("| | cvrisk | ncurses |")
    print("|---|---:|---:|")
    print("| bytes, ratio to ncurses | %d, %.3f | %d, 1 |" % (
        ours_total, ours_total / reference_total, reference_total))
    print("| seconds at %d baud (10 bits a byte) | %.2f | %.2f |" % (
        BAUD, ours_total * 10 / BAUD, reference_total * 10 / BAUD))
    print("| start to first complete frame | %.1f ms | %.1f ms |" % (
        ours["first_frame"] * 1000, reference["first_frame"] * 1000))
    print("| peak RSS | %d KiB | %d KiB |" % (ours["peak_rss_kib"], reference["peak_rss_kib"]))
    print("| CPU while waiting %.0f s at the title | %.2f s | %.2f s |" % (
        TITLE_WAIT, ours["idle_cpu"], reference["idle_cpu"]))
    worse = [s for s in ours["order"]
             if ours["screens"][s] > reference["screens"].get(s, 0)]
    if worse:
        print("\nscreens where cvrisk sends more than ncurses: " + ", ".join(worse))
    return 0 if ours["status"] == 0 and reference["status"] == 0 else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
