#!/usr/bin/env python3
"""Starting: a second start is a second process with its own window; a start without a display
fails with the start-failure line and shows nothing."""

from harness import Harness, run_checks, wait_until

START_FAILURE = "Brenvelt Касса: не удалось открыть окно: "

h = Harness.from_command_line()
with h:
    h.start_display()
    h.start_server()

    def second_start_gives_second_window():
        first = h.start_client(name="first")
        first_window = h.wait_for_window(first)
        second = h.start_client(name="second")
        second_window = h.wait_for_window(second)
        assert first_window != second_window, (first_window, second_window)
        assert first.running() and second.running(), (first.stderr(), second.stderr())
        assert sorted(h.windows()) == sorted([first_window, second_window]), h.windows()
        # Each is independent: closing one leaves the other.
        h.close_window(first_window)
        assert first.wait(timeout=30) == 0, first.stderr()
        assert second.running() and h.windows() == [second_window], h.windows()
        h.close_window(second_window)
        assert second.wait(timeout=30) == 0, second.stderr()

    def start_without_display_fails_with_its_line():
        client = h.start_client(display=False, name="headless")
        status = client.wait(timeout=30)
        assert status != 0, status
        lines = client.stderr().splitlines()
        assert len(lines) == 1 and lines[0].startswith(START_FAILURE), lines
        assert len(lines[0]) > len(START_FAILURE), lines
        assert h.windows() == [], h.windows()

    def start_with_unreachable_display_fails_too():
        client = h.start_client(env={"DISPLAY": ":9999"}, name="nodisplay")
        assert client.wait(timeout=30) != 0
        lines = client.stderr().splitlines()
        assert len(lines) == 1 and lines[0].startswith(START_FAILURE) and ":9999" in lines[0], \
            lines

    run_checks([
        ("a second start gives a second, independent window", second_start_gives_second_window),
        ("a start without a display fails with the start-failure line",
         start_without_display_fails_with_its_line),
        ("a start with a display that cannot be opened fails the same way",
         start_with_unreachable_display_fails_too),
    ])
