"""The gateway without a browser: many standard runs at once over WebSockets, what it refuses,
what it keeps and for how long, and how it starts as root. Traffic to 127.0.0.1 only.

Run one case: python3 load_test.py LoadTest.test_fifty_concurrent_runs"""

import asyncio
import json
import os
import secrets
import shutil
import signal
import socket
import stat
import subprocess
import tempfile
import time
import unittest

import harness

CONCURRENT_RUNS = 50


def fetch(gateway, path, headers=None):
    return harness.http_get(gateway.host, path, headers)


class LoadTest(harness.AsyncTest):
    async def test_fifty_concurrent_runs(self):
        expected = harness.plain_report()
        with harness.Gateway("--max-sessions", str(CONCURRENT_RUNS)) as gateway:
            idle = harness.memory_kib(gateway.process.pid)
            descriptors = f"/proc/{gateway.process.pid}/fd"
            idle_descriptors = len(os.listdir(descriptors))
            hold = harness.Hold(CONCURRENT_RUNS)
            # The page sends its keys in binary frames; text frames serve as well.
            runs = [asyncio.create_task(harness.run_to_end(gateway, hold, text_frames=i % 2 == 1))
                    for i in range(CONCURRENT_RUNS)]
            try:
                await asyncio.wait_for(hold.all_here.wait(), 120)
                busy = harness.memory_kib(gateway.process.pid)
                children = gateway.children()
                self.assertEqual(len(children), CONCURRENT_RUNS)
                cvrisk = harness.cvrisk_memory_kib(children)

                # Full: the next connection and the page get the refusal page at once.
                for path, headers in (("/ws", harness.upgrade_headers(gateway.origin)), ("/", {})):
                    status, response_headers, body = await asyncio.to_thread(
                        fetch, gateway, path, headers)
                    self.assertEqual(status, 503, path)
                    self.assertTrue(response_headers["content-type"].startswith("text/html"), path)
                    self.assertIn(f"All {CONCURRENT_RUNS} sessions are in use", body.decode(), path)
                hold.set()
                results = await asyncio.wait_for(asyncio.gather(*runs), 240)
            finally:
                for run in runs:
                    run.cancel()
            for session, code, reason in results:
                self.assertEqual((code, reason), (4000, "exit 0"), session)
                self.assertEqual(gateway.session_ended(session)[1], "exit 0", session)
            for session, _, _ in results:
                status, headers, body = await asyncio.to_thread(
                    fetch, gateway, f"/report/{session}")
                self.assertEqual(status, 200, session)
                self.assertTrue(headers["content-type"].startswith("text/plain"), headers)
                self.assertEqual(headers["content-disposition"],
                                 'attachment; filename="cvrisk-report.txt"')
                self.assertEqual(body, expected, session)
            harness.wait_until(lambda: not gateway.children(), "every cvrisk ended", 10)
            # Each run's pty and socket are closed with it (keep-alive connections a moment later).
            harness.wait_until(lambda: len(os.listdir(descriptors)) <= idle_descriptors,
                               "the runs' descriptors closed", 10)
            self.assertEqual(fetch(gateway, "/")[0], 200, "the page once the sessions are free")
            figures = (
                f"gateway idle: PSS {idle['Pss']} KiB, RSS {idle['Rss']} KiB\n"
                f"gateway with {CONCURRENT_RUNS} sessions: PSS {busy['Pss']} KiB, "
                f"RSS {busy['Rss']} KiB, "
                f"{(busy['Pss'] - idle['Pss']) / CONCURRENT_RUNS:.1f} KiB PSS a session\n"
                f"cvrisk, {CONCURRENT_RUNS} runs: PSS {cvrisk['Pss']} KiB "
                f"({cvrisk['Pss'] / CONCURRENT_RUNS:.0f} a run), RSS {cvrisk['Rss']} KiB\n")
            print(figures)
            os.makedirs(harness.ARTEFACTS, exist_ok=True)
            with open(os.path.join(harness.ARTEFACTS, "load-memory.txt"), "w") as f:
                f.write(figures)


class GatewayTest(harness.AsyncTest):
    async def asyncSetUp(self):
        await super().asyncSetUp()
        self.gateway = harness.Gateway()
        self.addCleanup(lambda: self.gateway.stop())  # the gateway of the moment

    def test_wrong_origin_is_refused_before_the_upgrade(self):
        host = self.gateway.host
        other_port = f"127.0.0.1:{self.gateway.port + 1 if self.gateway.port < 65535 else 1}"
        for origin in (f"http://{other_port}", "http://example.invalid", "null", f"ftp://{host}",
                       f"http://{host}.example.invalid", None):
            headers = harness.upgrade_headers(origin or "")
            if origin is None:
                del headers["Origin"]
            status, _, _ = fetch(self.gateway, "/ws", headers)
            self.assertEqual(status, 403, origin)
        self.assertFalse(self.gateway.children())

    async def test_page_of_its_own_host_behind_tls_is_let_in(self):
        import websockets
        async with websockets.connect(self.gateway.ws_url, origin=f"https://{self.gateway.host}",
                                      open_timeout=10) as ws:
            first = json.loads(await asyncio.wait_for(ws.recv(), 10))
            self.assertTrue(harness.SESSION_ID.match(first["session"]), first)

    async def test_unknown_reports_and_other_paths_are_not_found(self):
        session, code, _ = await harness.run_to_end(self.gateway)
        self.assertEqual(code, 4000)
        self.assertEqual(fetch(self.gateway, f"/report/{session}")[0], 200)
        self.assertEqual(fetch(self.gateway, f"/print/{session}")[0], 200)
        unknown = secrets.token_hex(16)
        for path in (f"/report/{unknown}", f"/print/{unknown}", f"/report/{session[:-1]}",
                     f"/report/{session.upper()}", f"/report/{session}x", f"/report/{session}/",
                     f"/report/{session}/../{session}", f"/report/../{session}", "/report/",
                     "/print/", "/report/../../../../etc/passwd", "/report/..%2f..%2fetc%2fpasswd",
                     "/report/%2e%2e/%2e%2e/etc/passwd", "/../../../../etc/passwd",
                     "/%2e%2e/%2e%2e/etc/passwd", "/..%2f..%2f..%2fetc%2fpasswd",
                     f"/report/{session}%00", "/report.txt", f"/{session}/report.txt",
                     "/etc/passwd", "//etc/passwd"):
            status, _, body = fetch(self.gateway, path)
            self.assertEqual(status, 404, path)
            self.assertNotIn(b"root:", body, path)

    async def test_session_folder_is_private_and_removed_when_the_gateway_ends(self):
        steps = harness.standard_run_steps()
        async with harness.WebSocketRun(self.gateway) as run:
            await run.wait_for(steps[0].ready, steps[0].what)
            (child,) = self.gateway.children()
            folder = os.readlink(f"/proc/{child}/cwd")
            info = os.stat(folder)
            self.assertEqual(stat.S_IMODE(info.st_mode), 0o700, folder)
            with open(f"/proc/{child}/environ", "rb") as f:
                environment = f.read().split(b"\0")
            self.assertIn(b"CVRISK_PRINTER=report.txt", environment)
            self.assertIn(b"TERM=xterm-256color", environment)
            await run.run_steps(steps)
            self.assertEqual(await run.wait_for_end(), (4000, "exit 0"))
        self.assertTrue(os.path.exists(os.path.join(folder, "report.txt")))
        self.gateway.process.send_signal(signal.SIGTERM)
        self.assertEqual(self.gateway.process.wait(timeout=10), 0)
        self.assertFalse(os.path.exists(folder), folder)

    async def test_run_killed_by_a_signal_closes_with_its_number(self):
        steps = harness.standard_run_steps()
        async with harness.WebSocketRun(self.gateway) as run:
            await run.wait_for(steps[0].ready, steps[0].what)
            (child,) = self.gateway.children()
            os.kill(child, signal.SIGKILL)
            self.assertEqual(await run.wait_for_end(),
                             (4256 + signal.SIGKILL, f"signal {signal.SIGKILL}"))
        self.assertEqual(self.gateway.session_ended(run.session)[1], f"signal {signal.SIGKILL}")
        self.assertEqual(fetch(self.gateway, f"/report/{run.session}")[0], 404)

    def test_silent_peer_is_dropped_after_the_ping_time_out(self):
        self.gateway.stop()
        self.gateway = harness.Gateway("--ping-timeout", "1")
        peer = socket.create_connection(("127.0.0.1", self.gateway.port), timeout=10)
        try:
            headers = {"Host": self.gateway.host, **harness.upgrade_headers(self.gateway.origin)}
            request = "GET /ws HTTP/1.1\r\n" + "".join(f"{k}: {v}\r\n" for k, v in headers.items())
            peer.sendall((request + "\r\n").encode())
            self.assertTrue(peer.recv(4096).startswith(b"HTTP/1.1 101"))
            started = time.monotonic()
            # The peer reads nothing more and answers no ping.
            _, status, ended = self.gateway.session_ended(None, timeout=15)
            self.assertEqual(status, "exit 0")
            self.assertLess(ended - started, 1 + 3, "the silent peer's run ended late")
        finally:
            peer.close()


class ReportTest(harness.AsyncTest):
    async def test_print_command_gets_each_copy_too(self):
        folder = tempfile.mkdtemp(prefix="cvrisk-web-printed-")
        try:
            os.chmod(folder, 0o777)  # the gateway's user writes here, root or not
            printed = os.path.join(folder, "printed.txt")
            with harness.Gateway("--print-command", f"|cat >>{printed}") as gateway:
                session, code, _ = await harness.run_to_end(gateway)
                self.assertEqual(code, 4000)
                status, _, body = fetch(gateway, f"/report/{session}")
            self.assertEqual(status, 200)
            expected = harness.plain_report()
            self.assertEqual(body, expected)
            with open(printed, "rb") as f:
                self.assertEqual(f.read(), expected)
        finally:
            shutil.rmtree(folder, ignore_errors=True)

    async def test_report_is_gone_after_the_keep_time(self):
        with harness.Gateway("--keep-reports", "3") as gateway:
            session, code, _ = await harness.run_to_end(gateway)
            ended = time.monotonic()
            self.assertEqual(code, 4000)
            self.assertEqual(fetch(gateway, f"/report/{session}")[0], 200)
            await asyncio.to_thread(harness.wait_until,
                                    lambda: fetch(gateway, f"/report/{session}")[0] == 404,
                                    "the report's removal", 20)
            self.assertGreater(time.monotonic() - ended, 2.0, "the report went before its time")
            self.assertEqual(fetch(gateway, f"/print/{session}")[0], 404)


class RootTest(unittest.TestCase):
    def test_root_without_a_user_is_refused_with_one_line(self):
        command = [harness.CVRISK_WEB, "--port", "0", "--cvrisk", harness.CVRISK]
        if not harness.running_as_root():
            # Root in a user namespace of its own is root enough to be refused.
            namespace = ["unshare", "--user", "--map-root-user"]
            if not shutil.which("unshare") or subprocess.run(
                    [*namespace, "true"], capture_output=True, timeout=10).returncode:
                self.skipTest("neither root nor a user namespace to be root in")
            command = [*namespace, *command]
        result = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, timeout=10)
        self.assertEqual(result.returncode, 2)
        self.assertEqual(result.stdout, b"")
        lines = result.stderr.decode().splitlines()
        self.assertEqual(len(lines), 1, lines)
        self.assertTrue(lines[0].startswith("cvrisk-web: "), lines)
        self.assertIn("--user", lines[0])


if __name__ == "__main__":
    unittest.main()
