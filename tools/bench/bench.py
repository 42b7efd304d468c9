#!/usr/bin/env python3
"""Runs cvrisk and the ncurses reference in an 80x25 pty with the same keys and prints tables.

    python3 tools/bench/bench.py [--term NAME] [--runs N] CVRISK REFERENCE RENDERER_BENCH

The run: a key at the title, a key at the introduction, the ratings 4 2 1 4 3 3 3 5 each with
Enter, NO and Enter at the typed-report question, NO and Enter at the another-individual
question. Each key is typed once the output has been quiet for 50 ms. A screen's bytes are what
arrives from the key that leads to it up to the key that leaves it (its echoes included).

Both programs run under TERM=NAME (xterm-256color by default), started with posix_spawn in a
session of their own, so that their CPU time and memory are their own and not this script's:
the CPU of a run is the median over several runs of each, taken in turn, and so are its parts:
the start up to the title, the typed characters that are only echoed, the keys that bring a new
screen, and the last key with the program's end (each from the scheduler's count in /proc, from
the key until the output is quiet); the peak memory is the largest VmHWM that /proc shows while
they run. RENDERER_BENCH times cvrisk's renderer alone on the frames of the same run and counts
its heap allocations a frame. A last table gives the bytes of the run under each terminal type
that cvrisk is tested on.

Each figure stands beside the reference's, with the ratio; a figure that has a goal says whether
it is met (CPU, the start and peak memory at most the reference's; bytes at most 0.95 times the
reference's under xterm-256color and at most the reference's under the other types; a typed
character one byte; no heap allocation in a frame after the first), and the last line counts
the goals met and names those that are not.
"""
import argparse
import fcntl
import os
import pty
import re
import select
import signal
import statistics
import struct
import sys
import termios
import subprocess
import time

ROWS, COLUMNS = 25, 80
QUIET = 0.05
TITLE_WAIT = 3.0
EXIT_WAIT = 10.0
BAUD = 9600
CPU_RUNS = 21
TESTED_TERMS = ["xterm-256color", "linux", "vt220", "vt100", "screen", "tmux-256color",
                "xterm-mono", "ansi"]

# (typed, the screen shown while it is typed); each character is one key.
RUN = [(" ", "title"), (" ", "introduction"), ("4\r", "age"), ("2\r", "heredity"),
       ("1\r", "weight"), ("4\r", "smoking"), ("3\r", "exercise"), ("3\r", "cholesterol"),
       ("3\r", "blood pressure"), ("5\r", "sex"), ("NO\r", "result, typed report?"),
       ("NO\r", "another individual?")]
LAST_SCREEN = "farewell"
# The keys that bring a new screen; every other one is echoed.
NEW_SCREEN_KEYS = " \r"


def spawn(command, term):
    """The program on the slave side of a new 80x25 pty, as the leader of its own session."""
    env = dict(os.environ, TERM=term)
    # ACCESSIBLE would turn on plain lines: the full screen is what is measured.
    for name in ("LINES", "COLUMNS", "CVRISK_PRINTER", "ACCESSIBLE"):
        env.pop(name, None)
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLUMNS, 0, 0))
    name = os.ttyname(slave)
    started = time.monotonic()
    # Opened after setsid, the terminal becomes the program's controlling terminal.
    pid = os.posix_spawn(command, [command], env, setsid=True, file_actions=[
        (os.POSIX_SPAWN_CLOSE, master), (os.POSIX_SPAWN_CLOSE, slave),
        (os.POSIX_SPAWN_OPEN, 0, name, os.O_RDWR, 0),
        (os.POSIX_SPAWN_DUP2, 0, 1), (os.POSIX_SPAWN_DUP2, 0, 2)])
    os.close(slave)
    return pid, master, started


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


def cpu_nanoseconds(pid):
    """The time the process has run so far, from the scheduler."""
    with open("/proc/%d/schedstat" % pid) as stat:
        return int(stat.read().split()[0])


def peak_memory_kib(pid):
    try:
        with open("/proc/%d/status" % pid) as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def measure(command, term, wait_at_title):
    pid, fd, started = spawn(command, term)
    screens = {}
    order = []

    def add(screen, count):
        if screen not in screens:
            screens[screen] = 0
            order.append(screen)
        screens[screen] += count

    data, last = read_until_quiet(fd)
    first_frame = (last - started) if last else float("nan")
    start_cpu = cpu_nanoseconds(pid)
    add(RUN[0][1], len(data))
    idle_cpu = float("nan")
    if wait_at_title:
        cpu_before = cpu_nanoseconds(pid)
        waited = bytearray()
        deadline = time.monotonic() + TITLE_WAIT
        while time.monotonic() < deadline:
            ready, _, _ = select.select([fd], [], [], deadline - time.monotonic())
            if ready:
                waited += os.read(fd, 65536)
        idle_cpu = (cpu_nanoseconds(pid) - cpu_before) / 1e9
        add(RUN[0][1], len(waited))
    peak = 0
    keys = [(key, screen) for typed, screen in RUN for key in typed]
    # The CPU of each kind of key, from the key until the output is quiet: the last one, which
    # ends the program, is counted from the whole run's figure below.
    key_cpu = {"echo": 0, "screen": 0}
    last_key_from = 0
    echo_bytes = []
    for index, (key, _) in enumerate(keys):
        peak = max(peak, peak_memory_kib(pid))
        cpu_before = cpu_nanoseconds(pid)
        os.write(fd, key.encode())
        data, _ = read_until_quiet(fd)
        if index + 1 < len(keys):
            key_cpu["screen" if key in NEW_SCREEN_KEYS else "echo"] += (
                cpu_nanoseconds(pid) - cpu_before)
        else:
            last_key_from = cpu_before
        # What a key brings belongs to the screen it leads to (its own for an echo).
        add(keys[index + 1][1] if index + 1 < len(keys) else LAST_SCREEN, len(data))
        if key not in NEW_SCREEN_KEYS:
            echo_bytes.append(len(data))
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
    cpu = usage.ru_utime + usage.ru_stime
    key_cpu["last"] = cpu * 1e9 - last_key_from
    return dict(screens=screens, order=order, first_frame=first_frame, idle_cpu=idle_cpu,
                echo_bytes=max(echo_bytes) if echo_bytes else 0,
                peak_kib=peak, cpu=cpu, status=status, total=sum(screens.values()),
                start_cpu=start_cpu / 1e9, key_cpu={k: v / 1e9 for k, v in key_cpu.items()})


def renderer_figures(renderer_bench, term):
    """The renderer's time warm and cold, an echo frame's, and its allocations a frame."""
    out = subprocess.run([renderer_bench, term], capture_output=True, text=True).stdout
    found = re.search(r"renderer ([0-9.]+) us a standard run, ([0-9.]+) us an echo frame, "
                      r"([0-9.]+) us a standard run cold; ([0-9]+) heap allocations at most a "
                      r"frame after the first, ([0-9]+) in all", out)
    if not found:
        sys.exit("bench.py: %s printed no figures: %s" % (renderer_bench, out))
    return dict(warm_us=float(found.group(1)), echo_us=float(found.group(2)),
                cold_us=float(found.group(3)), most_allocations=int(found.group(4)),
                allocations=int(found.group(5)))


def row(label, ours, reference, unit="", digits=2, goal=None):
    """A table row: cvrisk's figure, the reference's, the ratio, and the goal for the ratio
    (at most `goal` times the reference's) with whether it is met."""
    def shown(value):
        return "%.*f%s" % (digits, value, unit) if isinstance(value, float) else "%s%s" % (
            value, unit)
    ratio = "%.3f" % (ours / reference) if reference else ""
    met = ""
    if goal is not None:
        met = "at most %s: %s" % ("%g x" % goal, "met" if reference and ours / reference <= goal
                                  else "NOT MET")
        GOALS.append((label, reference and ours / reference <= goal))
    return "| %s | %s | %s | %s | %s |" % (label, shown(ours), shown(reference), ratio, met)


# Each goal's label and whether it was met, in the order printed.
GOALS = []


def main(argv):
    parser = argparse.ArgumentParser(usage=__doc__.split("\n\n")[1].strip())
    parser.add_argument("--term", default="xterm-256color")
    parser.add_argument("--runs", type=int, default=CPU_RUNS,
                        help="runs of each program for the medians (%d)" % CPU_RUNS)
    parser.add_argument("cvrisk")
    parser.add_argument("reference")
    parser.add_argument("renderer_bench")
    args = parser.parse_args(argv)

    ours = measure(args.cvrisk, args.term, True)
    reference = measure(args.reference, args.term, True)
    ours_runs = [ours]
    reference_runs = [reference]
    for _ in range(args.runs - 1):
        ours_runs.append(measure(args.cvrisk, args.term, False))
        reference_runs.append(measure(args.reference, args.term, False))

    def median_ms(runs, figure):
        return statistics.median(figure(run) for run in runs) * 1000
    renderer = renderer_figures(args.renderer_bench, args.term)

    print("80x25 pty, TERM=%s, the standard run\n" % args.term)
    print("| screen | cvrisk bytes | ncurses bytes | ratio |")
    print("|---|---:|---:|---:|")
    for screen in ours["order"]:
        theirs = reference["screens"].get(screen, 0)
        print("| %s | %d | %d | %s |" % (screen, ours["screens"][screen], theirs,
                                         "%.3f" % (ours["screens"][screen] / theirs)
                                         if theirs else ""))
    print("| **total** | **%d** | **%d** | **%.3f** |" % (
        ours["total"], reference["total"], ours["total"] / reference["total"]))
    print()
    print("| | cvrisk | ncurses | ratio | goal |")
    print("|---|---:|---:|---:|---|")
    typed = "".join(keys for keys, _ in RUN)
    echoes = sum(1 for key in typed if key not in NEW_SCREEN_KEYS)
    print(row("CPU of the run, median of %d" % args.runs,
              median_ms(ours_runs, lambda run: run["cpu"]),
              median_ms(reference_runs, lambda run: run["cpu"]), " ms", 1, goal=1))
    for label, figure, goal in (
            ("of it from the start to the title", lambda run: run["start_cpu"], None),
            ("the %d typed characters echoed" % echoes, lambda run: run["key_cpu"]["echo"], None),
            ("the %d keys that bring a new screen" % (len(typed) - echoes - 1),
             lambda run: run["key_cpu"]["screen"], 1),
            ("the last key, to the end of the program", lambda run: run["key_cpu"]["last"],
             None)):
        print(row(label, median_ms(ours_runs, figure), median_ms(reference_runs, figure), " ms",
                  goal=goal))
    print(row("start to first complete frame, median",
              median_ms(ours_runs, lambda run: run["first_frame"]),
              median_ms(reference_runs, lambda run: run["first_frame"]), " ms", 1, goal=1))
    print(row("bytes (goals in the table of terminal types below)", ours["total"],
              reference["total"]))
    print(row("seconds at %d baud (10 bits a byte)" % BAUD, ours["total"] * 10 / BAUD,
              reference["total"] * 10 / BAUD, " s"))
    echo_met = ours["echo_bytes"] == 1
    GOALS.append(("a typed character one byte", echo_met))
    print("| bytes of a typed character, at most | %d | %d | | 1: %s |" % (
        ours["echo_bytes"], reference["echo_bytes"], "met" if echo_met else "NOT MET"))
    print(row("peak memory (VmHWM), median", int(statistics.median(
        run["peak_kib"] for run in ours_runs)), int(statistics.median(
            run["peak_kib"] for run in reference_runs)), " KiB", goal=1))
    print(row("CPU while waiting %.0f s at the title" % TITLE_WAIT, ours["idle_cpu"],
              reference["idle_cpu"], " s", 3))
    allocations_met = renderer["most_allocations"] == 0
    GOALS.append(("heap allocations a frame after the first", allocations_met))
    print("| heap allocations a frame after the first, at most (in all) | %d (%d) | | | "
          "0: %s |" % (renderer["most_allocations"], renderer["allocations"],
                       "met" if allocations_met else "NOT MET"))
    print("| the renderer alone on the run's frames, warm | %.0f us | | | |" % renderer["warm_us"])
    print("| the same, caches swept before each frame | %.0f us | | | |" % renderer["cold_us"])
    print("| an echo frame (a typed character) | %.1f us | | | |" % renderer["echo_us"])
    worse = [s for s in ours["order"]
             if ours["screens"][s] > reference["screens"].get(s, 0)]
    if worse:
        print("\nscreens where cvrisk sends more than ncurses: " + ", ".join(worse))

    print("\nThe run's bytes under each terminal type cvrisk is tested on\n")
    print("| TERM | cvrisk | ncurses | ratio | goal |")
    print("|---|---:|---:|---:|---|")
    for term in TESTED_TERMS:
        ours_total = ours["total"] if term == args.term else measure(
            args.cvrisk, term, False)["total"]
        reference_total = reference["total"] if term == args.term else measure(
            args.reference, term, False)["total"]
        print(row(term, ours_total, reference_total,
                  goal=0.95 if term == "xterm-256color" else 1))

    missed = [label for label, met in GOALS if not met]
    print("\nGoals: %d of %d met%s" % (len(GOALS) - len(missed), len(GOALS),
                                       "; not met: " + "; ".join(missed) if missed else ""))
    return 0 if ours["status"] == 0 and reference["status"] == 0 else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
