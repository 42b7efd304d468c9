"""What the gateway's tests share: the gateway started for a test, a screen read through
libvterm, the standard run's steps, the same run under tmux, and plain HTTP requests.

Every wait has a time-out; traffic goes to 127.0.0.1 only."""

import asyncio
import ctypes
import ctypes.util
import http.client
import json
import os
import re
import shlex
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import unittest

CVRISK_WEB = os.environ.get("CVRISK_WEB", "")
CVRISK = os.environ.get("CVRISK", "")
ARTEFACTS = os.environ.get("CVRISK_WEB_ARTEFACTS",
                           os.path.join(tempfile.gettempdir(), "cvrisk-web-artefacts"))
COLUMNS, ROWS = 80, 25
# Whom the gateway becomes when the tests run as root, as it refuses to stay root.
TEST_USER = "nobody"
SESSION_ID = re.compile(r"^[0-9a-f]{32}$")


def running_as_root():
    return os.geteuid() == 0


def wait_until(condition, what, timeout):
    """Polls `condition` until it returns something true, which it returns; fails after
    `timeout` seconds naming `what`."""
    deadline = time.monotonic() + timeout
    delay = 0.005
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout} s waiting for {what}")
        time.sleep(delay)
        delay = min(delay * 2, 0.05)


class AsyncTest(unittest.IsolatedAsyncioTestCase):
    """The tests wait on the gateway's log and on tmux in blocking calls, which is fine for
    them: asyncio's debug mode is not to call those slow."""

    async def asyncSetUp(self):
        asyncio.get_running_loop().slow_callback_duration = 60


class Screen:
    """80x25 rows of text and the cursor, rows and columns counting from 1."""

    def __init__(self, rows, cursor_row, cursor_column):
        self.rows = [row.ljust(COLUMNS)[:COLUMNS] for row in rows]
        self.cursor = (cursor_row, cursor_column)

    def text_at(self, row, column, text):
        return self.rows[row - 1][column - 1:column - 1 + len(text)] == text

    def __str__(self):
        rows = "\n".join(f"{i + 1:2}|{row}|" for i, row in enumerate(self.rows))
        return f"{rows}\ncursor {self.cursor}"


def screen_difference(expected, actual):
    """The rows that differ, or "" when the screens are the same cell by cell."""
    lines = []
    for i, (a, b) in enumerate(zip(expected.rows, actual.rows)):
        if a != b:
            lines.append(f"row {i + 1}:\n  expected |{a}|\n  actual   |{b}|")
    if expected.cursor != actual.cursor:
        lines.append(f"cursor: expected {expected.cursor}, actual {actual.cursor}")
    return "\n".join(lines)


class _Rect(ctypes.Structure):
    _fields_ = [("start_row", ctypes.c_int), ("end_row", ctypes.c_int),
                ("start_col", ctypes.c_int), ("end_col", ctypes.c_int)]


class _Pos(ctypes.Structure):
    _fields_ = [("row", ctypes.c_int), ("col", ctypes.c_int)]


_vterm = None


def _libvterm():
    global _vterm
    if _vterm is None:
        lib = ctypes.CDLL(ctypes.util.find_library("vterm") or "libvterm.so.0")
        lib.vterm_new.restype = ctypes.c_void_p
        lib.vterm_new.argtypes = [ctypes.c_int, ctypes.c_int]
        lib.vterm_free.argtypes = [ctypes.c_void_p]
        lib.vterm_set_utf8.argtypes = [ctypes.c_void_p, ctypes.c_int]
        lib.vterm_input_write.restype = ctypes.c_size_t
        lib.vterm_input_write.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t]
        lib.vterm_obtain_screen.restype = ctypes.c_void_p
        lib.vterm_obtain_screen.argtypes = [ctypes.c_void_p]
        lib.vterm_obtain_state.restype = ctypes.c_void_p
        lib.vterm_obtain_state.argtypes = [ctypes.c_void_p]
        lib.vterm_screen_reset.argtypes = [ctypes.c_void_p, ctypes.c_int]
        lib.vterm_screen_get_text.restype = ctypes.c_size_t
        lib.vterm_screen_get_text.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t,
                                              _Rect]
        lib.vterm_state_get_cursorpos.argtypes = [ctypes.c_void_p, ctypes.POINTER(_Pos)]
        _vterm = lib
    return _vterm


class VTerm:
    """libvterm at 80x25: the WebSocket client's view of what the page would show."""

    def __init__(self):
        self._lib = _libvterm()
        self._vt = self._lib.vterm_new(ROWS, COLUMNS)
        self._lib.vterm_set_utf8(self._vt, 1)
        self._screen = self._lib.vterm_obtain_screen(self._vt)
        self._state = self._lib.vterm_obtain_state(self._vt)
        self._lib.vterm_screen_reset(self._screen, 1)
        self._buffer = ctypes.create_string_buffer(COLUMNS * 4 + 1)

    def __del__(self):
        if getattr(self, "_vt", None):
            self._lib.vterm_free(self._vt)

    def feed(self, data):
        self._lib.vterm_input_write(self._vt, data, len(data))

    def screen(self):
        rows = []
        for row in range(ROWS):
            n = self._lib.vterm_screen_get_text(self._screen, self._buffer, len(self._buffer) - 1,
                                                _Rect(row, row + 1, 0, COLUMNS))
            rows.append(self._buffer.raw[:n].decode("utf-8", "replace"))
        pos = _Pos()
        self._lib.vterm_state_get_cursorpos(self._state, ctypes.byref(pos))
        return Screen(rows, pos.row + 1, pos.col + 1)


# The standard run: a key at the title and at the introduction, the ratings of a moderate
# profile, a typed report for NAME, no other copy, no other individual.
RATING_SCREENS = [  # heading, its row and column, the row of the answer's "? " (typing at 42)
    ("ENTER AGE RATING", 6, 34, 21),
    ("ENTER HEREDITY RATING", 6, 32, 21),
    ("ENTER WEIGHT RATING", 7, 33, 22),
    ("ENTER TOBACCO SMOKING RATING", 7, 27, 22),
    ("ENTER EXERCISE RATING", 7, 34, 22),
    ("ENTER CHOLESTEROL RATING", 7, 31, 22),
    ("ENTER BLOOD PRESSURE RATING", 7, 29, 22),
    ("ENTER SEX RATING", 7, 34, 22),
]
MODERATE_RATINGS = ["4", "2", "1", "4", "3", "3", "3", "5"]
RESULT_LINE = "YOUR CARDIOVASCULAR RISK IS < 25 > WHICH IS MODERATE"
NAME = "JOHN DOE"


class Step:
    """Wait for `ready`, then type `answer` (each character echoed) and `end` ("" for none)."""

    def __init__(self, name, what, ready, answer, end="\r"):
        self.name, self.what, self.ready, self.answer, self.end = name, what, ready, answer, end


def _input_at(row, column, *texts):
    return lambda s: s.cursor == (row, column) and all(s.text_at(*t) for t in texts)


def standard_run_steps(name=NAME, report=True):
    """The standard run's steps; without `report`, NO at the typed-report question."""
    steps = [
        Step("title", "the title screen, cursor parked",
             _input_at(23, 1, (8, 25, "CARDIOVASCULAR RISK CALCULATION")), "", " "),
        Step("introduction", "the introduction screen",
             lambda s: s.text_at(23, 30, "Press any key to Continue")
             and s.text_at(5, 16, "This program"), "", " "),
    ]
    for (heading, row, column, answer_row), rating in zip(RATING_SCREENS, MODERATE_RATINGS):
        steps.append(Step(heading.split(" ", 1)[1].lower().replace(" rating", ""),
                          f"the {heading} screen's input",
                          _input_at(answer_row, 42, (row, column, heading)), rating))
    steps.append(Step("result", "the result and the typed-report question",
                      _input_at(16, 39, (10, 17, RESULT_LINE),
                                (13, 31, "DO YOU WISH A TYPED REPORT ?")),
                      "YES" if report else "NO"))
    if report:
        steps += [
            Step("name", "the name question",
                 _input_at(10, 37, (10, 14, "PLEASE ENTER <NAME>")), name),
            Step("copy", "the another-copy question",
                 _input_at(18, 35, (17, 14, "DO YOU WISH ANOTHER COPY OF THIS REPORT?")), "NO"),
        ]
    steps += [
        Step("another", "the another-individual question",
             _input_at(14, 53,
                       (11, 14, "DO YOU WISH TO ANALYZE ANOTHER INDIVIDUAL'S RISK PROFILE?")),
             "NO"),
        Step("farewell", "the farewell", lambda s: s.text_at(22, 34, "HAVE A GOOD DAY !"), "", ""),
    ]
    return steps


def echoed(screen_before, screen_after, key):
    """`key` has been echoed: it stands where the cursor stood, and the cursor moved one on."""
    row, column = screen_before.cursor
    return screen_after.cursor == (row, column + 1) and screen_after.text_at(row, column, key)


def plain_report(name=NAME):
    """The report a terminal run prints for the standard run, from a plain run with its keys
    on standard input (the same bytes as the full-screen run prints)."""
    with tempfile.TemporaryDirectory() as folder:
        keys = "\n\n" + "\n".join(MODERATE_RATINGS) + f"\nYES\n{name}\nNO\nNO\n"
        subprocess.run([CVRISK, "--plain"], input=keys.encode(), cwd=folder, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30,
                       env=dict(os.environ, CVRISK_PRINTER="report.txt"))
        with open(os.path.join(folder, "report.txt"), "rb") as f:
            return f.read()


class TmuxRun:
    """cvrisk under tmux in an 80x25 pane, TERM=xterm-256color, printing to report.txt in a
    folder of its own."""

    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="cvrisk-tmux-")
        self._socket = os.path.join(self.folder, "tmux.sock")
        conf = os.path.join(self.folder, "tmux.conf")
        with open(conf, "w") as f:
            f.write("set -g status off\n")
        # Standard error goes to a file, as the gateway sends it to its log; the pane then
        # stays as cvrisk left it, with nothing of tmux's own written on it.
        command = (f"env TERM=xterm-256color CVRISK_PRINTER=report.txt {shlex.quote(CVRISK)}"
                   " 2>stderr.txt; echo $? >status.txt; exec sleep 600")
        try:
            self._tmux("-f", conf, "new-session", "-d", "-x", str(COLUMNS), "-y", str(ROWS),
                       "-c", self.folder, command)
        except BaseException:
            self.close()
            raise

    def _tmux(self, *args):
        return subprocess.run(["tmux", "-S", self._socket, *args], check=True, timeout=10,
                              stdout=subprocess.PIPE, stdin=subprocess.DEVNULL).stdout.decode()

    def screen(self):
        rows = self._tmux("capture-pane", "-p", "-N", "-t", "0").split("\n")[:ROWS]
        x, y = self._tmux("display", "-p", "-t", "0", "#{cursor_x} #{cursor_y}").split()
        return Screen(rows + [""] * (ROWS - len(rows)), int(y) + 1, int(x) + 1)

    def exit_status(self):
        try:
            with open(os.path.join(self.folder, "status.txt")) as f:
                return int(f.read())
        except (OSError, ValueError):
            return None

    def send(self, keys):
        self._tmux("send-keys", "-t", "0", "-l", keys)

    def wait_for(self, ready, what, timeout=10):
        last = []

        def check():
            last[:] = [self.screen()]
            return last[0] if ready(last[0]) else None

        try:
            return wait_until(check, what, timeout)
        except AssertionError as e:
            raise AssertionError(f"{e}; the screen under tmux:\n{last[0]}") from None

    def report(self):
        with open(os.path.join(self.folder, "report.txt"), "rb") as f:
            return f.read()

    def close(self):
        subprocess.run(["tmux", "-S", self._socket, "kill-server"], timeout=10,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.rmtree(self.folder, ignore_errors=True)


def tmux_standard_run(name=NAME, keep=("age", "result", "farewell")):
    """The standard run under tmux: the screens named in `keep` as they stood when ready, and
    the printed report."""
    run = TmuxRun()
    try:
        screens = {}
        for step in standard_run_steps(name):
            screen = run.wait_for(step.ready, step.what)
            if step.name in keep:
                screens[step.name] = screen
            for key in step.answer:
                before = run.screen()
                run.send(key)
                run.wait_for(lambda s: echoed(before, s, key),
                             f"the echo of {key!r} at {step.name}")
            if step.end:
                run.send(step.end)
        wait_until(lambda: run.exit_status() is not None, "cvrisk's end under tmux", 10)
        if run.exit_status() != 0:
            raise AssertionError(f"cvrisk under tmux ended with status {run.exit_status()}")
        # The last screen as the run left it, once it has ended.
        if "farewell" in keep:
            screens["farewell"] = run.screen()
        return screens, run.report()
    finally:
        run.close()


def _staged_for_user(path):
    """As root the gateway runs as TEST_USER, who may not reach the build folder: a copy of
    the program in a folder anyone can read."""
    folder = tempfile.mkdtemp(prefix="cvrisk-web-bin-")
    os.chmod(folder, 0o755)
    copy = os.path.join(folder, os.path.basename(path))
    shutil.copy2(path, copy)
    os.chmod(copy, 0o755)
    return folder, copy


class LogLine:
    """A log line's match, and when the line arrived."""

    def __init__(self, match, arrived):
        self.match, self.arrived = match, arrived

    def group(self, *which):
        return self.match.group(*which)


class Gateway:
    """cvrisk-web on a free port of 127.0.0.1, its log (standard error) read line by line."""

    def __init__(self, *options, raise_files_limit=False):
        self._staged = None
        cvrisk = CVRISK
        if running_as_root():
            self._staged, cvrisk = _staged_for_user(CVRISK)
        args = [CVRISK_WEB, "--listen", "127.0.0.1", "--port", "0", "--cvrisk", cvrisk, *options]
        if running_as_root() and "--user" not in options:
            args += ["--user", TEST_USER]
        self.lines = []  # (time.monotonic() of arrival, line without its end)
        self._changed = threading.Condition()

        def raise_limit():
            if raise_files_limit:
                import resource
                _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
                resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

        self.process = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE, preexec_fn=raise_limit)
        self._reader = threading.Thread(target=self._read_log, daemon=True)
        self._reader.start()
        try:
            line = self.wait_for_line(r"^cvrisk-web: listening on http://([0-9.]+):(\d+)/$", 15)
        except BaseException:
            self.stop()
            raise
        self.host = f"{line.group(1)}:{line.group(2)}"
        self.port = int(line.group(2))
        self.url = f"http://{self.host}/"
        self.ws_url = f"ws://{self.host}/ws"
        self.origin = f"http://{self.host}"

    def _read_log(self):
        for raw in self.process.stderr:
            with self._changed:
                self.lines.append((time.monotonic(), raw.decode("utf-8", "replace").rstrip("\n")))
                self._changed.notify_all()
        with self._changed:
            self._changed.notify_all()

    def wait_for_line(self, pattern, timeout, since=0.0):
        """The first log line that arrived at or after `since` (a time.monotonic()) and matches
        `pattern`; its arrival time is in `.arrived`."""
        regex = re.compile(pattern)
        deadline = time.monotonic() + timeout
        with self._changed:
            while True:
                for arrived, line in self.lines:
                    if arrived >= since and (m := regex.search(line)):
                        return LogLine(m, arrived)
                left = deadline - time.monotonic()
                if left <= 0 or (self.process.poll() is not None and not self._reader.is_alive()):
                    raise AssertionError(f"no log line like {pattern!r} within {timeout} s; "
                                         f"the log:\n{self._log_text()}")
                self._changed.wait(left)

    def _log_text(self):
        return "\n".join(line for _, line in self.lines)

    def session_ended(self, session, timeout=10, since=0.0):
        """The exit status in the log's line for the end of `session` (any session for None),
        and when that line arrived."""
        which = session if session else "[0-9a-f]{32}"
        m = self.wait_for_line(
            rf"^cvrisk-web: session ({which})(?:: cvrisk)? ended[:,] (exit|signal) (\d+)$",
            timeout, since)
        return m.group(1), f"{m.group(2)} {m.group(3)}", m.arrived

    def children(self):
        """The gateway's children, its cvrisk runs: ended ones it has not yet reaped count too,
        so that a wait for none left also catches a child never reaped."""
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            if int(fields[1]) == self.process.pid:
                found.append(int(entry))
        return found

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(timeout=10)
        self._reader.join(timeout=5)
        self.process.stderr.close()
        if self._staged:
            shutil.rmtree(self._staged, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def memory_kib(pid):
    """Pss and Rss of a process in KiB, from /proc."""
    figures = {}
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            key, _, rest = line.partition(":")
            if key in ("Pss", "Rss"):
                figures[key] = int(rest.split()[0])
    return figures


def http_get(host, path, headers=None, timeout=10):
    """(status, headers as a dict with lower-case names, body) of a GET sent as it is."""
    name, port = host.split(":")
    conn = http.client.HTTPConnection(name, int(port), timeout=timeout)
    try:
        conn.putrequest("GET", path, skip_host=True, skip_accept_encoding=True)
        for key, value in {"Host": host, **(headers or {})}.items():
            conn.putheader(key, value)
        conn.endheaders()
        response = conn.getresponse()
        return response.status, {k.lower(): v for k, v in response.getheaders()}, response.read()
    finally:
        conn.close()


def upgrade_headers(origin):
    return {"Upgrade": "websocket", "Connection": "Upgrade", "Origin": origin,
            "Sec-WebSocket-Key": "dGhlIHNhbXBsZSBub25jZQ==", "Sec-WebSocket-Version": "13"}


class WebSocketRun:
    """One session driven through /ws as the page would drive it, read through libvterm."""

    def __init__(self, gateway, text_frames=False):
        self.gateway = gateway
        self.text_frames = text_frames  # keys in text frames rather than binary ones
        self.term = VTerm()
        self.session = None
        self.close_code = None
        self.close_reason = None
        self.echo_seconds = []  # each typed character's round trip to its echo

    async def __aenter__(self):
        import websockets
        self.ws = await websockets.connect(self.gateway.ws_url, origin=self.gateway.origin,
                                           max_size=None, ping_interval=None, open_timeout=30)
        first = await asyncio.wait_for(self.ws.recv(), 30)
        if not isinstance(first, str):
            raise AssertionError(f"the first message is not text: {first[:80]!r}")
        self.session = json.loads(first)["session"]
        if not SESSION_ID.match(self.session):
            raise AssertionError(
                f"a session ID that is not 32 lower-case hex digits: {self.session!r}")
        return self

    async def __aexit__(self, *exc):
        await self.ws.close()

    async def wait_for(self, ready, what, timeout=30):
        """Reads output until the screen is `ready`; returns the screen. At the end of the run
        the close code and reason are kept."""
        import websockets
        deadline = time.monotonic() + timeout
        while True:
            screen = self.term.screen()
            if ready(screen):
                return screen
            if self.close_code is not None:
                raise AssertionError(f"the run ended ({self.close_code} {self.close_reason}) "
                                     f"before {what}; the screen:\n{screen}")
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError(f"timed out waiting for {what}; the screen:\n{screen}")
            try:
                message = await asyncio.wait_for(self.ws.recv(), left)
            except asyncio.TimeoutError:
                continue
            except websockets.ConnectionClosed as closed:
                self.close_code = closed.rcvd.code if closed.rcvd else None
                self.close_reason = closed.rcvd.reason if closed.rcvd else None
                if self.close_code is None:
                    self.close_code = -1
                continue
            self.term.feed(message.encode() if isinstance(message, str) else message)

    async def send(self, keys):
        await self.ws.send(keys if self.text_frames else keys.encode())

    async def wait_for_end(self, timeout=30):
        await self.wait_for(lambda _: self.close_code is not None, "the end of the run", timeout)
        return self.close_code, self.close_reason

    async def run_steps(self, steps, timed_echo=False):
        for step in steps:
            await self.wait_for(step.ready, step.what)
            if timed_echo:
                for key in step.answer:
                    before = self.term.screen()
                    started = time.perf_counter()
                    await self.send(key)
                    await self.wait_for(lambda s: echoed(before, s, key), f"the echo of {key!r}")
                    self.echo_seconds.append(time.perf_counter() - started)
                if step.end:
                    await self.send(step.end)
            elif step.answer or step.end:
                await self.send(step.answer + step.end)


async def run_to_end(gateway, hold=None, text_frames=False):
    """One standard run over /ws; waits on `hold` (a Hold, after calling hold.arrived()) at
    the Age screen. Returns (session, close code, reason)."""
    steps = standard_run_steps()
    async with WebSocketRun(gateway, text_frames) as run:
        await run.run_steps(steps[:2])
        if hold:
            await run.wait_for(steps[2].ready, steps[2].what)
            hold.arrived()
            await hold.wait()
        await run.run_steps(steps[2:])
        code, reason = await run.wait_for_end()
        return run.session, code, reason


class Hold(asyncio.Event):
    """Released by hand once `count` runs have arrived."""

    def __init__(self, count):
        super().__init__()
        self.count, self.all_here = count, asyncio.Event()

    def arrived(self):
        self.count -= 1
        if self.count == 0:
            self.all_here.set()


def cvrisk_memory_kib(pids):
    total = {"Pss": 0, "Rss": 0}
    for pid in pids:
        for key, value in memory_kib(pid).items():
            total[key] += value
    return total


# The screen as xterm.js holds it: the active buffer's visible rows and its cursor.
READ_SCREEN = """(() => {
  const t = window.cvriskTerminal;
  if (!t) return null;
  const b = t.buffer.active, rows = [];
  for (let y = 0; y < t.rows; y++) {
    const line = b.getLine(b.baseY + y);
    rows.push(line ? line.translateToString(false) : "");
  }
  return {rows, row: b.cursorY + 1, column: b.cursorX + 1, size: [t.cols, t.rows]};
})()"""



async def page_screen(tab):
    """The screen the page's terminal shows, or None before it has one."""
    value = await tab.evaluate(READ_SCREEN)
    if not value:
        return None
    if value["size"] != [COLUMNS, ROWS]:
        raise AssertionError(f"the page's terminal is {value['size']}, not {COLUMNS}x{ROWS}")
    return Screen(value["rows"], value["row"], value["column"])


async def wait_for_page_screen(tab, ready, what, timeout=30):
    deadline = time.monotonic() + timeout
    screen, delay = None, 0.002
    while time.monotonic() < deadline:
        screen = await page_screen(tab)
        if screen and ready(screen):
            return screen
        await asyncio.sleep(delay)
        delay = min(delay * 2, 0.02)
    raise AssertionError(f"timed out waiting for {what} in the page; its screen:\n{screen}")
