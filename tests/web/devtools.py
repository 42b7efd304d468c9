"""A small client of the browser's DevTools protocol: Debian's chromium started headless with a
profile of its own, a tab attached, commands sent and events awaited over one WebSocket."""

import asyncio
import base64
import json
import os
import re
import shutil
import tempfile
import time

import websockets


class DevToolsError(Exception):
    pass


class Browser:
    """chromium, found on PATH, listening for DevTools on a free port of 127.0.0.1."""

    async def start(self, *extra_args):
        executable = shutil.which("chromium")
        if not executable:
            raise DevToolsError("chromium is not on PATH (sudo make test-deps installs it)")
        self.profile = tempfile.mkdtemp(prefix="cvrisk-chromium-")
        args = [executable, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                f"--user-data-dir={self.profile}", "--remote-debugging-address=127.0.0.1",
                "--remote-debugging-port=0", "--window-size=1024,768", *extra_args, "about:blank"]
        if os.geteuid() == 0:
            args.insert(1, "--no-sandbox")  # chromium's sandbox refuses to start as root
        self.process = await asyncio.create_subprocess_exec(
            *args, stdin=asyncio.subprocess.DEVNULL, stdout=asyncio.subprocess.DEVNULL,
            stderr=asyncio.subprocess.PIPE)
        self.stderr = []
        try:
            url = await asyncio.wait_for(self._devtools_url(), 60)
            self.ws = await websockets.connect(url, max_size=None, ping_interval=None)
        except BaseException:
            self.process.kill()
            await self.process.wait()
            shutil.rmtree(self.profile, ignore_errors=True)
            raise
        self._drain = asyncio.create_task(self._read_stderr())
        self._next_id = 0
        self._pending = {}
        self._events = []  # (method, params, sessionId), kept for wait_for_event
        self._event_arrived = asyncio.Condition()
        self._reader = asyncio.create_task(self._read())
        return self

    async def _devtools_url(self):
        while True:
            line = await self.process.stderr.readline()
            if not line:
                raise DevToolsError("chromium ended before it listened:\n" + "".join(self.stderr))
            text = line.decode("utf-8", "replace")
            self.stderr.append(text)
            if m := re.search(r"DevTools listening on (ws://\S+)", text):
                return m.group(1)

    async def _read_stderr(self):
        while line := await self.process.stderr.readline():
            self.stderr.append(line.decode("utf-8", "replace"))

    async def _read(self):
        try:
            async for message in self.ws:
                data = json.loads(message)
                if "id" in data:
                    future = self._pending.pop(data["id"], None)
                    if future and not future.done():
                        future.set_result(data)
                else:
                    async with self._event_arrived:
                        self._events.append((data["method"], data.get("params", {}),
                                             data.get("sessionId")))
                        self._event_arrived.notify_all()
        except websockets.ConnectionClosed:
            pass
        for future in self._pending.values():
            if not future.done():
                future.set_exception(DevToolsError("the DevTools connection closed"))

    async def send(self, method, params=None, session=None, timeout=30):
        self._next_id += 1
        message = {"id": self._next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        future = asyncio.get_running_loop().create_future()
        self._pending[self._next_id] = future
        await self.ws.send(json.dumps(message))
        reply = await asyncio.wait_for(future, timeout)
        if "error" in reply:
            raise DevToolsError(f"{method}: {reply['error']}")
        return reply.get("result", {})

    async def wait_for_event(self, method, matches=lambda params: True, timeout=30, since=0):
        """The first event `method` at index `since` or later whose params `matches`."""
        async def found():
            async with self._event_arrived:
                while True:
                    for name, params, _ in self._events[since:]:
                        if name == method and matches(params):
                            return params
                    await self._event_arrived.wait()
        try:
            return await asyncio.wait_for(found(), timeout)
        except asyncio.TimeoutError:
            raise AssertionError(f"no {method} event within {timeout} s") from None

    def event_count(self):
        return len(self._events)

    async def new_tab(self, url):
        target = (await self.send("Target.createTarget", {"url": "about:blank"}))["targetId"]
        session = (await self.send("Target.attachToTarget",
                                   {"targetId": target, "flatten": True}))["sessionId"]
        tab = Tab(self, target, session)
        await tab.send("Page.enable")
        await tab.send("Runtime.enable")
        await tab.navigate(url)
        return tab

    async def close(self):
        try:
            await asyncio.wait_for(self.send("Browser.close"), 10)
        except (DevToolsError, asyncio.TimeoutError, websockets.ConnectionClosed):
            pass
        try:
            await asyncio.wait_for(self.process.wait(), 10)
        except asyncio.TimeoutError:
            self.process.kill()
            await self.process.wait()
        self._reader.cancel()
        self._drain.cancel()
        shutil.rmtree(self.profile, ignore_errors=True)


class Tab:
    def __init__(self, browser, target, session):
        self.browser, self.target, self.session = browser, target, session

    async def send(self, method, params=None, timeout=30):
        return await self.browser.send(method, params, self.session, timeout)

    async def navigate(self, url):
        since = self.browser.event_count()
        await self.send("Page.navigate", {"url": url})
        await self.browser.wait_for_event("Page.loadEventFired", since=since)

    async def reload(self):
        since = self.browser.event_count()
        await self.send("Page.reload")
        await self.browser.wait_for_event("Page.loadEventFired", since=since)

    async def evaluate(self, expression):
        reply = await self.send("Runtime.evaluate", {"expression": expression,
                                                     "returnByValue": True, "awaitPromise": True})
        if "exceptionDetails" in reply:
            raise DevToolsError(f"{expression[:80]}...: {reply['exceptionDetails']}")
        return reply["result"].get("value")

    async def wait_for(self, expression, what, timeout=30):
        """Evaluates `expression` until its value is true, and returns that value."""
        deadline = time.monotonic() + timeout
        delay = 0.005
        while True:
            value = await self.evaluate(expression)
            if value:
                return value
            if time.monotonic() > deadline:
                raise AssertionError(f"timed out after {timeout} s waiting for {what} in the page")
            await asyncio.sleep(delay)
            delay = min(delay * 2, 0.05)

    async def screenshot(self, path):
        data = (await self.send("Page.captureScreenshot", {"format": "png"}))["data"]
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(base64.b64decode(data))

    async def press(self, char):
        """One key as the keyboard sends it: down (with its text) and up."""
        if char == "\r":
            key, code, keycode = "Enter", "Enter", 13
        elif char == " ":
            key, code, keycode = " ", "Space", 32
        elif char.isdigit():
            key, code, keycode = char, f"Digit{char}", ord(char)
        elif char.isalpha():
            key, code, keycode = char, f"Key{char.upper()}", ord(char.upper())
        else:
            raise ValueError(f"no key for {char!r}")
        modifiers = 8 if char.isupper() else 0  # Shift
        await self.send("Input.dispatchKeyEvent", {
            "type": "keyDown", "key": key, "code": code, "text": char, "unmodifiedText": char,
            "windowsVirtualKeyCode": keycode, "nativeVirtualKeyCode": keycode,
            "modifiers": modifiers})
        await self.send("Input.dispatchKeyEvent", {
            "type": "keyUp", "key": key, "code": code, "windowsVirtualKeyCode": keycode,
            "nativeVirtualKeyCode": keycode, "modifiers": modifiers})

    async def click(self, selector):
        """A left click in the middle of the element, as the mouse makes it."""
        box = await self.evaluate(
            f"(() => {{ const r = document.querySelector({json.dumps(selector)})"
            ".getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]; })()")
        for kind in ("mousePressed", "mouseReleased"):
            await self.send("Input.dispatchMouseEvent", {"type": kind, "x": box[0], "y": box[1],
                                                         "button": "left", "clickCount": 1})

    async def close(self):
        await self.browser.send("Target.closeTarget", {"targetId": self.target})
