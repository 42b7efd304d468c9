"""The gateway in a real browser: Debian's chromium, headless, driven through DevTools, with
the real cvrisk behind the real gateway. Screens are held against tmux's for the same run.

Run one case: python3 browser_test.py BrowserTest.test_standard_run"""

import asyncio
import base64
import html
import json
import os
import shutil
import time
import unittest
from collections import Counter

import devtools
import harness
from png import read_png

# How many cells of each look there are, for cells with text and blank cells apart.
CELL_COLOURS = """(() => {
  const t = window.cvriskTerminal, b = t.buffer.active, looks = {};
  const colour = (palette, rgb, value) => palette ? "palette " + value : rgb ? "#" +
      value.toString(16).padStart(6, "0") : "default";
  for (let y = 0; y < t.rows; y++) {
    const line = b.getLine(b.baseY + y);
    for (let x = 0; x < t.cols; x++) {
      const c = line.getCell(x);
      const look = (c.getChars().trim() ? "text " : "blank ") +
          colour(c.isFgPalette(), c.isFgRGB(), c.getFgColor()) + " on " +
          colour(c.isBgPalette(), c.isBgRGB(), c.getBgColor());
      looks[look] = (looks[look] || 0) + 1;
    }
  }
  return looks;
})()"""

ENDED = """(() => {
  const ended = document.querySelector("#ended"), status = document.querySelector("#status");
  return ended && ended.offsetParent !== null && status && status.textContent.trim();
})()"""


def artefact(name):
    return os.path.join(harness.ARTEFACTS, name)


class BrowserTest(harness.AsyncTest):
    async def asyncSetUp(self):
        await super().asyncSetUp()
        self.gateway = harness.Gateway()
        self.addCleanup(self.gateway.stop)
        self.browser = await devtools.Browser().start()
        self.addAsyncCleanup(self.browser.close)

    async def type_keys(self, tab, step):
        for key in step.answer:
            before = await harness.page_screen(tab)
            await tab.press(key)
            await harness.wait_for_page_screen(tab, lambda s: harness.echoed(before, s, key),
                                       f"the echo of {key!r} at {step.name}")
        if step.end:
            await tab.press(step.end)

    async def assert_same_screen(self, tab, expected, name):
        """The page comes to show `expected` cell by cell (it may be a moment behind)."""
        try:
            await harness.wait_for_page_screen(
                tab, lambda s: not harness.screen_difference(expected, s), f"tmux's {name} screen",
                timeout=5)
        except AssertionError:
            actual = await harness.page_screen(tab)
            self.fail(f"the {name} screen differs from tmux's:\n"
                      f"{harness.screen_difference(expected, actual)}")
        finally:
            await tab.screenshot(artefact(f"standard-run-{name}.png"))

    async def assert_light_grey_on_black(self, tab, name):
        looks = await tab.evaluate(CELL_COLOURS)
        text = {k: v for k, v in looks.items() if k.startswith("text ")}
        self.assertEqual(list(text), ["text palette 7 on palette 0"], f"{name}: {looks}")
        blank = {k for k in looks if k.startswith("blank ")}
        self.assertTrue(blank <= {"blank palette 7 on palette 0", "blank default on palette 0"},
                        f"{name}: {looks}")
        # As drawn: the terminal's pixels are black and greys, the text light grey, nothing of
        # the stock palette's black (#2E3436).
        box = await tab.evaluate("""(() => {
            const r = document.querySelector("#terminal .xterm-screen").getBoundingClientRect();
            return {x: r.x, y: r.y, width: r.width, height: r.height}; })()""")
        shot = await tab.send("Page.captureScreenshot",
                              {"format": "png", "clip": {**box, "scale": 1}})
        data = base64.b64decode(shot["data"])
        with open(artefact(f"standard-run-{name}-terminal.png"), "wb") as f:
            f.write(data)
        _, _, rows = read_png(data)
        pixels = Counter(p for row in rows for p in row)
        self.assertEqual(pixels.most_common(1)[0][0], (0, 0, 0), pixels.most_common(5))
        coloured = [p for p in pixels if max(p) - min(p) > 24]
        self.assertEqual(coloured, [], "pixels that are not grey")
        brightest = max(pixels, key=sum)
        self.assertGreaterEqual(min(brightest), 0xA0, f"the brightest pixel {brightest}")
        self.assertNotIn((0x2E, 0x34, 0x36), pixels)
        self.assertEqual(await tab.evaluate("window.cvriskTerminal.options.theme.black"), "#000000")

    async def test_standard_run(self):
        tmux_screens, terminal_report = harness.tmux_standard_run()
        tab = await self.browser.new_tab(self.gateway.url)
        # The focus is on the terminal: typing needs no click first.
        await tab.wait_for("document.querySelector('#terminal').contains(document.activeElement)",
                           "the focus on the terminal")
        reader_link = await tab.evaluate("document.querySelector('a#reader').getAttribute('href')")
        self.assertIn("reader=1", reader_link)
        started = self.gateway.wait_for_line(r"session ([0-9a-f]{32})\b.*started", 10)
        session = started.group(1)
        for step in harness.standard_run_steps():
            if step.name == "farewell":
                break
            await harness.wait_for_page_screen(tab, step.ready, step.what)
            if step.name in tmux_screens:
                await self.assert_same_screen(tab, tmux_screens[step.name], step.name)
                await self.assert_light_grey_on_black(tab, step.name)
            await self.type_keys(tab, step)
        self.assertEqual(await tab.wait_for(ENDED, "the links after the run"), "exit 0")
        await self.assert_same_screen(tab, tmux_screens["farewell"], "farewell")
        await self.assert_light_grey_on_black(tab, "farewell")
        self.assertEqual(self.gateway.session_ended(session)[1], "exit 0")

        # The report through the page's link, as the browser downloads it.
        links = json.loads(await tab.evaluate("""JSON.stringify({
            download: document.querySelector('a#download').getAttribute('href'),
            named: document.querySelector('a#download').hasAttribute('download'),
            print: document.querySelector('a#print').getAttribute('href')})"""))
        self.assertEqual(links["download"], f"/report/{session}")
        self.assertTrue(links["named"])
        self.assertEqual(links["print"], f"/print/{session}")
        folder = artefact("downloads")
        shutil.rmtree(folder, ignore_errors=True)  # this run's download alone
        os.makedirs(folder)
        await self.browser.send("Browser.setDownloadBehavior", {
            "behavior": "allowAndName", "downloadPath": folder, "eventsEnabled": True})
        since = self.browser.event_count()
        await tab.click("a#download")
        begun = await self.browser.wait_for_event("Browser.downloadWillBegin", since=since)
        self.assertEqual(begun["suggestedFilename"], "cvrisk-report.txt")
        await self.browser.wait_for_event(
            "Browser.downloadProgress",
            lambda p: p["guid"] == begun["guid"] and p["state"] in ("completed", "canceled"),
            since=since)
        with open(os.path.join(folder, begun["guid"]), "rb") as f:
            downloaded = f.read()
        self.assertEqual(downloaded, terminal_report)
        self.assertEqual(downloaded, harness.plain_report())
        self.assertEqual(downloaded.count(b"\r\n"), 40)

        # The print page holds the report's lines, one copy, and asks the browser to print.
        status, headers, body = harness.http_get(self.gateway.host, links["print"])
        self.assertEqual(status, 200)
        self.assertTrue(headers["content-type"].startswith("text/html"), headers)
        page = html.unescape(body.decode())
        for line in downloaded.decode().split("\r\n"):
            if line.strip():
                self.assertIn(line.rstrip(), page)
        self.assertIn("print()", page)

        # Start again: a new run in the same tab.
        await tab.click("button#restart")
        await harness.wait_for_page_screen(tab, harness.standard_run_steps()[0].ready,
                                           "the title again")
        await tab.screenshot(artefact("standard-run-start-again.png"))

    async def test_run_without_a_report(self):
        tab = await self.browser.new_tab(self.gateway.url)
        session = self.gateway.wait_for_line(r"session ([0-9a-f]{32})\b.*started", 10).group(1)
        for step in harness.standard_run_steps(report=False):
            await harness.wait_for_page_screen(tab, step.ready, step.what)
            await self.type_keys(tab, step)
        self.assertEqual(await tab.wait_for(ENDED, "the end of the run"), "exit 0")
        shown = json.loads(await tab.evaluate("""JSON.stringify({
            notice: document.querySelector('#no-report').offsetParent !== null,
            download: !!document.querySelector('a#download') &&
                document.querySelector('a#download').offsetParent !== null,
            print: !!document.querySelector('a#print') &&
                document.querySelector('a#print').offsetParent !== null})"""))
        await tab.screenshot(artefact("run-without-report.png"))
        self.assertEqual(shown, {"notice": True, "download": False, "print": False})
        self.assertEqual(harness.http_get(self.gateway.host, f"/report/{session}")[0], 404)

    async def test_reader_mode(self):
        tmux_age = harness.tmux_standard_run(keep=("age",))[0]["age"]
        tab = await self.browser.new_tab(self.gateway.url)
        await tab.wait_for("!!window.cvriskTerminal", "the terminal")
        since = self.browser.event_count()
        await tab.click("a#reader")
        await self.browser.wait_for_event("Page.loadEventFired", since=since)
        self.assertTrue((await tab.evaluate("location.search")).endswith("reader=1"))
        steps = harness.standard_run_steps()
        for step in steps[:2]:
            await harness.wait_for_page_screen(tab, step.ready, step.what)
            await self.type_keys(tab, step)
        await harness.wait_for_page_screen(tab, steps[2].ready, steps[2].what)
        await tab.send("Accessibility.enable")
        expected = [" ".join(row.split()) for row in tmux_age.rows if row.strip()]

        async def spoken():
            nodes = (await tab.send("Accessibility.getFullAXTree"))["nodes"]
            texts = set()
            for node in nodes:
                for field in ("name", "value"):
                    value = node.get(field, {}).get("value")
                    if isinstance(value, str):
                        texts.add(" ".join(value.split()))
            return texts

        deadline = time.monotonic() + 10
        while True:
            texts = await spoken()
            missing = [row for row in expected if not any(row in t for t in texts)]
            if not missing or time.monotonic() > deadline:
                break
            await asyncio.sleep(0.05)
        await tab.screenshot(artefact("reader-mode-age.png"))
        self.assertEqual(missing, [], "rows of the Age screen missing from the accessibility tree")

    async def test_reload_and_closed_tab_end_the_run(self):
        title = harness.standard_run_steps()[0]
        tab = await self.browser.new_tab(self.gateway.url)
        first = self.gateway.wait_for_line(r"session ([0-9a-f]{32})\b.*started", 10).group(1)
        await harness.wait_for_page_screen(tab, title.ready, title.what)
        for how in ("reload", "closed tab"):
            session = first if how == "reload" else second
            started = time.monotonic()
            if how == "reload":
                await tab.reload()
            else:
                await tab.close()
            _, status, ended = self.gateway.session_ended(session, timeout=10)
            self.assertEqual(status, "exit 0", how)
            self.assertLess(ended - started, 1.0, f"cvrisk's end after the {how}")
            print(f"cvrisk ended {(ended - started) * 1000:.0f} ms after the {how}")
            if how == "reload":
                second = self.gateway.wait_for_line(
                    r"session ([0-9a-f]{32})\b.*started", 10, since=started).group(1)
                self.assertNotEqual(second, first)
                await harness.wait_for_page_screen(tab, title.ready, "the title after the reload")
        harness.wait_until(lambda: not self.gateway.children(), "no cvrisk left running", 5)


if __name__ == "__main__":
    unittest.main()
