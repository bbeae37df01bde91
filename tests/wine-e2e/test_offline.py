#!/usr/bin/env python3
"""The offline page of the Windows program, through the navigation completions the test engine
raises: a start page that cannot reach its server is replaced by the client's own page (loaded
with NavigateToString, which the navigation hook lets through), the start address is loaded
again after a pause that grows, and the page's button, a link to the start address, is an
ordinary navigation that the hook allows; an HTTP error, a cancelled navigation and a failing
frame show nothing."""

import html
import time

from wine_harness import APP_HOST, WineHarness, wait_until
from harness import run_checks

START = f"https://{APP_HOST}/pos"
# COREWEBVIEW2_WEB_ERROR_STATUS values.
UNKNOWN, CONNECTION_RESET, CANNOT_CONNECT, HOST_NAME_NOT_RESOLVED, OPERATION_CANCELED = \
    0, 10, 12, 13, 14

h = WineHarness.from_command_line()
with h:
    h.start_display()
    client = h.start_client()
    h.wait_for_window(client)
    h.engine.wait_for(lambda r: r.get("call") == "navigate", what="the first Navigate")

    def pages():
        return h.engine.calls("navigate-to-string")

    def navigates():
        return h.engine.calls("navigate")

    def fail_and_expect_page(status, seconds):
        """Fails the current navigation; returns when the offline page has loaded."""
        shown = len(pages())
        event = h.engine.complete(status)
        assert event["handlers"] == 1, event
        assert len(pages()) == shown + 1, pages()
        page = pages()[-1]["html"]
        assert "Касса не может связаться с сервером." in page, page
        assert f"Следующая попытка через {seconds} с." in page, page
        assert f'<a id="retry" href="{html.escape(START)}">Повторить сейчас</a>' in page, page
        # The engine's own navigation for the page passes the hook.
        started = wait_until(
            lambda: [r for r in h.engine.records()
                     if r.get("event") == "string-navigation-starting"][shown:],
            what="the offline page's navigation")
        assert started[0]["handlers"] == 1 and not started[0]["cancelled"], started
        return time.monotonic()

    def errors_that_are_not_the_network_show_nothing():
        for status in (UNKNOWN, OPERATION_CANCELED):  # an HTTP error answer; a cancel
            event = h.engine.complete(status)
            assert event["handlers"] == 1, event
        event = h.engine.frame_complete(CANNOT_CONNECT)
        assert event["handlers"] == 0, event  # frames are not listened to
        assert pages() == [] and len(navigates()) == 1, h.engine.records()

    def back_within_the_pause_with_the_app_object():
        assert not h.engine.navigate(START)["cancelled"]
        shown = fail_and_expect_page(CANNOT_CONNECT, 5)
        before = len(navigates())
        wait_until(lambda: len(navigates()) > before, timeout=5 + 4,
                   what="the start address loaded again")
        waited = time.monotonic() - shown
        assert 4 <= waited <= 5 + 4, waited
        assert navigates()[-1]["uri"] == START, navigates()
        h.engine.complete("ok")
        # The same web view, with the bootstrap script still registered for every document.
        scripts = h.engine.calls("add-script")
        assert any("window.__BRENVELT_APP__ = Object.freeze(" in s["script"] for s in scripts)
        assert len(h.engine.calls("create-controller")) == 1, h.engine.calls("create-controller")

    def pause_grows_and_the_button_retries_at_once():
        fail_and_expect_page(HOST_NAME_NOT_RESOLVED, 5)
        before = len(navigates())
        wait_until(lambda: len(navigates()) > before, timeout=5 + 4,
                   what="the start address loaded again")
        shown = fail_and_expect_page(CONNECTION_RESET, 10)
        # The page's button: a navigation to the start address, which the hook allows.
        pressed = h.engine.navigate(START)
        assert pressed["handlers"] == 1 and not pressed["cancelled"], pressed
        h.engine.complete("ok")
        loads = len(navigates())
        # The attempt that was due is not made once the page is back.
        time.sleep(max(0.0, shown + 10 + 3 - time.monotonic()))
        assert len(navigates()) == loads, navigates()
        assert len(pages()) == 3, pages()
        assert client.running(), client.stderr()

    run_checks([
        ("an HTTP error, a cancel and a failing frame show no offline page",
         errors_that_are_not_the_network_show_nothing),
        ("an unreachable server shows the offline page; the start address loads again within "
         "the pause", back_within_the_pause_with_the_app_object),
        ("the pause grows; the button's navigation is allowed and the due attempt dropped",
         pause_grows_and_the_button_retries_at_once),
    ])
