#!/usr/bin/env python3
"""The web process dies (a renderer crash, the system's out-of-memory killer): the client loads
its start address again by itself, with the bootstrap script, and keeps running."""

import os
import signal
import time

from harness import APP_HOST, Harness, PAGES, client_version, run_checks, wait_until

APP_INFO = '{"platform":"windows-kassa","version":"%s"}' % client_version()


def web_processes(root):
    """The WebKit web processes started under `root`, at any depth."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", encoding="utf-8", errors="replace") as f:
                stat = f.read()
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        parent = int(stat[stat.rindex(")") + 2:].split()[1])
        children.setdefault(parent, []).append((int(entry), name))
    found, todo = [], [root]
    while todo:
        for pid, name in children.get(todo.pop(), []):
            todo.append(pid)
            if name.startswith("WebKitWebProces"):  # the kernel keeps 15 characters
                found.append(pid)
    return found


h = Harness.from_command_line()
with h:
    h.start_display()
    h.start_server(pages=PAGES / "webprocess")
    client = h.start_client()
    window = h.wait_for_window(client)

    def starts():
        return [r for r in h.reports() if isinstance(r, dict) and r.get("type") == "start"]

    def start_page_comes(count):
        found = wait_until(lambda: len(starts()) >= count and starts(),
                           what=f"start page load number {count}")
        report = found[count - 1]
        assert report["location"] == f"https://{APP_HOST}/pos" and report["top"], report
        assert report["app"]["present"] and report["app"]["json"] == APP_INFO, report

    def kill_web_process_and_see_the_page_back(count):
        def check():
            processes = wait_until(lambda: web_processes(client.pid), what="the web process")
            killed = time.monotonic()
            for pid in processes:
                os.kill(pid, signal.SIGKILL)
            start_page_comes(count)
            print(f"the start page was back {time.monotonic() - killed:.2f} s after the kill",
                  flush=True)
            assert client.running(), client.stderr()
            assert h.windows(pid=client.pid) == [window], h.windows()
        return check

    def closing_ends_with_status_0():
        h.close_window(window)
        status = client.wait(timeout=30)
        assert status == 0, (status, client.stderr())

    run_checks([
        ("the start page loads with __BRENVELT_APP__", lambda: start_page_comes(1)),
        ("a killed web process: the start page comes back with __BRENVELT_APP__",
         kill_web_process_and_see_the_page_back(2)),
        ("and again", kill_web_process_and_see_the_page_back(3)),
        ("closing the window ends the client with status 0", closing_ends_with_status_0),
    ])
