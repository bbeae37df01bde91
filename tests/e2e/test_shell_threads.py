#!/usr/bin/env python3
"""The shell driven from a background task (tests/shell/shell_threads_probe.cpp): calls from
another thread reach the window in order, full-screen queries wait for the answer, and after
the clean-up before exit the shell still works, for a process that is not ended after all."""

import sys

from harness import APP_HOST, Harness, PAGES, run_checks, wait_until

h = Harness.from_command_line()
probe = sys.argv[sys.argv.index("--probe") + 1]
with h:
    h.start_display()
    h.start_server(pages=PAGES / "threads")
    go = h.work / "go"
    client = h.start_client(program=probe, env={
        "BRENVELT_PROBE_GO": str(go),
        "BRENVELT_PROBE_URL": f"https://{APP_HOST}/e2e/threads.html"})
    window = h.wait_for_window(client, title="Shell probe")
    h.wait_for_report(lambda r: r["type"] == "ready", what="the page")
    go.touch()
    wait_until(lambda: "done" in client.stdout().splitlines() or not client.running(),
               what="the background task")
    lines = client.stdout().splitlines()

    def windows_found_by_label():
        assert "find main: found" in lines and "find other: none" in lines, lines

    def scripts_arrive_in_order():
        report = h.wait_for_report(lambda r: r["type"] == "seq", what="the scripts' result")
        assert report["seq"] == list(range(1, 201)), report["seq"]
        assert "evaluate: refused" not in lines, lines

    def full_screen_queries_wait_for_answers():
        assert "full screen at start: off" in lines, lines
        assert "full screen on: yes" in lines, lines
        assert "full screen off: yes" in lines, lines
        assert "FULLSCREEN" not in h.window_state(window)

    def the_shell_still_works_after_clean_up():
        assert "evaluate after clean-up: accepted" in lines, lines
        assert "find after clean-up: found" in lines, lines
        h.wait_for_report(lambda r: r["type"] == "late", what="the script sent after the clean-up")

    def closing_ends_with_status_0():
        h.close_window(window)
        assert client.wait(timeout=30) == 0, client.stderr()

    run_checks([
        ("windows are found by label from another thread", windows_found_by_label),
        ("scripts from another thread arrive in order", scripts_arrive_in_order),
        ("full-screen calls from another thread", full_screen_queries_wait_for_answers),
        ("the shell still works after the clean-up", the_shell_still_works_after_clean_up),
        ("closing the window ends the process with status 0", closing_ends_with_status_0),
    ])
