#!/usr/bin/env python3
"""The web gateway's figures on this machine, all on 127.0.0.1: a typed key's echo (over the
WebSocket, and in the page in chromium), the gateway's memory idle and per session beside
cvrisk's, and many sessions at once with every report exact. A table, not a pass or fail.

Usage: web_bench.py [--sessions N] [--runs N] CVRISK_WEB CVRISK
Needs Debian's python3 with python3-websockets, libvterm, tmux and chromium (make test-deps)."""

import argparse
import asyncio
import os
import resource
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "..", "tests", "web"))

import harness  # noqa: E402

# In the page: when a key went down, and when its echo was parsed and when it was drawn.
ECHO_PROBE = """(() => {
  const t = window.cvriskTerminal, probe = {down: 0, parsed: 0, drawn: 0, column: -1};
  window.echoProbe = probe;
  const moved = () => t.buffer.active.cursorX === probe.column + 1;
  document.addEventListener("keydown", () => {
    probe.down = performance.now(); probe.parsed = 0; probe.drawn = 0;
    probe.column = t.buffer.active.cursorX;
  }, true);
  t.onWriteParsed(() => {
    if (probe.down && !probe.parsed && moved()) probe.parsed = performance.now();
  });
  t.onRender(() => { if (probe.parsed && !probe.drawn) probe.drawn = performance.now(); });
  return true;
})()"""


def median_ms(seconds):
    return f"{statistics.median(seconds) * 1000:.2f} ms"


def spread_ms(seconds):
    ordered = sorted(seconds)
    p90 = ordered[min(len(ordered) - 1, int(len(ordered) * 0.9))]
    return f"{ordered[0] * 1000:.2f} / {p90 * 1000:.2f} / {ordered[-1] * 1000:.2f} ms"


async def websocket_echo(gateway, runs):
    echoes = []
    for _ in range(runs):
        async with harness.WebSocketRun(gateway) as run:
            await run.run_steps(harness.standard_run_steps(), timed_echo=True)
            await run.wait_for_end()
            echoes += run.echo_seconds
    return echoes


async def browser_echo(gateway, runs, *browser_args):
    import devtools
    browser = await devtools.Browser().start(*browser_args)
    parsed, drawn = [], []
    try:
        for _ in range(runs):
            tab = await browser.new_tab(gateway.url)
            await tab.wait_for("!!window.cvriskTerminal", "the terminal")
            await tab.evaluate(ECHO_PROBE)
            for step in harness.standard_run_steps():
                await harness.wait_for_page_screen(tab, step.ready, step.what)
                for key in step.answer:
                    await tab.press(key)
                    probe = await tab.wait_for("window.echoProbe.drawn && window.echoProbe",
                                               f"the echo of {key!r}")
                    parsed.append((probe["parsed"] - probe["down"]) / 1000)
                    drawn.append((probe["drawn"] - probe["down"]) / 1000)
                if step.end:
                    await tab.press(step.end)
            await tab.close()
    finally:
        await browser.close()
    return parsed, drawn


async def many_sessions(gateway, count, expected):
    before = harness.memory_kib(gateway.process.pid)
    hold = harness.Hold(count)
    started = time.monotonic()
    runs = [asyncio.create_task(harness.run_to_end(gateway, hold)) for _ in range(count)]
    try:
        await asyncio.wait_for(hold.all_here.wait(), 600)
        held = time.monotonic() - started
        busy = harness.memory_kib(gateway.process.pid)
        children = gateway.children()
        cvrisk = harness.cvrisk_memory_kib(children)
        hold.set()
        results = await asyncio.wait_for(asyncio.gather(*runs), 600)
    finally:
        for run in runs:
            run.cancel()
    finished = time.monotonic() - started
    exact = 0
    for session, code, reason in results:
        status, _, body = await asyncio.to_thread(harness.http_get, gateway.host,
                                                  f"/report/{session}")
        exact += (code, reason, status, body) == (4000, "exit 0", 200, expected)
    harness.wait_until(lambda: not gateway.children(), "every cvrisk ended", 60)
    return {"held": held, "finished": finished, "before": before, "busy": busy, "cvrisk": cvrisk,
            "children": len(children), "exact": exact}


async def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("cvrisk_web")
    parser.add_argument("cvrisk")
    parser.add_argument("--sessions", type=int, default=500)
    parser.add_argument("--runs", type=int, default=5, help="standard runs timed for the echo")
    parser.add_argument("--no-browser", action="store_true")
    args = parser.parse_args()
    harness.CVRISK_WEB = os.path.abspath(args.cvrisk_web)
    harness.CVRISK = os.path.abspath(args.cvrisk)
    # A session holds a socket and a pty here, and a socket in this client.
    _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    if hard < 4 * args.sessions + 100:
        sys.exit(f"web_bench: {args.sessions} sessions need more open files than the limit {hard}")

    expected = harness.plain_report()
    rows = []
    with harness.Gateway("--max-sessions", str(args.sessions), raise_files_limit=True) as gateway:
        idle = harness.memory_kib(gateway.process.pid)
        echoes = await websocket_echo(gateway, args.runs)
        rows.append((f"key to echo over the WebSocket, median of {len(echoes)}", median_ms(echoes)))
        rows.append(("  the same, least / 90th percentile / most", spread_ms(echoes)))
        if not args.no_browser:
            # Headless chromium draws at 60 Hz, as a display would; unpaced, what is left is
            # the page's own work.
            for paced, browser_args in ((" at 60 frames a second", ()),
                                        (", frames unpaced", ("--disable-frame-rate-limit",
                                                              "--disable-gpu-vsync"))):
                parsed, drawn = await browser_echo(gateway, args.runs, *browser_args)
                rows.append((f"key to echo in the page{paced}: written to the terminal, median of "
                             f"{len(parsed)}", median_ms(parsed)))
                rows.append((f"  drawn, median", median_ms(drawn)))
                rows.append(("  drawn, least / 90th percentile / most", spread_ms(drawn)))
        after_echo = harness.memory_kib(gateway.process.pid)
        for count in sorted({min(50, args.sessions), args.sessions}):
            figures = await many_sessions(gateway, count, expected)
            busy, cvrisk = figures["busy"], figures["cvrisk"]
            rows.append((f"{count} sessions at once: reports exact",
                         f"{figures['exact']} of {count}"))
            rows.append((f"  all {count} at the Age screen after / all ended after",
                         f"{figures['held']:.2f} s / {figures['finished']:.2f} s"))
            rows.append((f"  gateway PSS / RSS with {count} sessions",
                         f"{busy['Pss']} / {busy['Rss']} KiB"))
            before = figures["before"]
            rows.append((f"  gateway PSS / RSS a session, with {count}",
                         f"{(busy['Pss'] - before['Pss']) / count:.1f} / "
                         f"{(busy['Rss'] - before['Rss']) / count:.1f} KiB"))
            rows.append((f"  cvrisk PSS / RSS a run, with {count}",
                         f"{cvrisk['Pss'] / count:.0f} / {cvrisk['Rss'] / count:.0f} KiB"))
        ended = harness.memory_kib(gateway.process.pid)
    rows.insert(0, ("gateway PSS / RSS idle", f"{idle['Pss']} / {idle['Rss']} KiB"))
    rows.append(("gateway PSS / RSS after the echo runs / after every session",
                 f"{after_echo['Pss']} / {after_echo['Rss']} KiB, "
                 f"{ended['Pss']} / {ended['Rss']} KiB"))
    width = max(len(name) for name, _ in rows)
    print(f"| {'cvrisk-web on 127.0.0.1'.ljust(width)} | figure |")
    print(f"|{'-' * (width + 2)}|---:|")
    for name, value in rows:
        print(f"| {name.ljust(width)} | {value} |")


if __name__ == "__main__":
    asyncio.run(main())
