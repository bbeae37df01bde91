#!/usr/bin/env python3
"""The navigation hook of the Windows program, through NavigationStarting events the test engine
raises: subdomain pages load in place; outside addresses and the site domain's own pages are
cancelled and handed to the system's opener (ShellExecuteW "open", which the test's prefix
points at a recording program); the full-screen address toggles the window's full screen, also
through a redirect; mailto, tel, data and about addresses are cancelled and opened nowhere; a
frame's navigation never reaches the hook."""

from wine_harness import SITE_DOMAIN, WineHarness, wait_until
from harness import run_checks

h = WineHarness.from_command_line()
with h:
    h.start_display()
    client = h.start_client()
    window = h.wait_for_window(client)
    h.engine.wait_for(lambda r: r.get("call") == "navigate", what="the first Navigate")

    def full_screen():
        return "FULLSCREEN" in h.window_state(window)

    def expect(raise_it, uri, cancelled, opened):
        # Counted before the event is raised: a quick opener may write before the event's record
        # is seen.
        opened_before = len(h.opened_urls())
        event = raise_it(uri)
        assert event["handlers"] == 1, event
        assert event["cancelled"] == cancelled, event
        if opened:
            wait_until(lambda: len(h.opened_urls()) > opened_before,
                       what=f"the opener to be given {opened}")
        assert h.opened_urls()[opened_before:] == ([opened] if opened else []), h.opened_urls()

    def subdomain_pages_load_in_place():
        for uri in (f"https://kassa.{SITE_DOMAIN}/e2e/second.html",
                    f"https://help.{SITE_DOMAIN}/guide?q=1#top"):
            for raise_it in (h.engine.navigate, h.engine.redirect):
                expect(raise_it, uri, False, None)

    def outside_and_site_domain_go_to_the_opener():
        cases = [
            (h.engine.navigate, "https://example.org/e2e/link?q=%D0%BA%D0%B0%D1%81%D1%81%D0%B0#part",
             "https://example.org/e2e/link?q=%D0%BA%D0%B0%D1%81%D1%81%D0%B0#part"),
            (h.engine.navigate, "http://outside.test/page", "http://outside.test/page"),
            (h.engine.navigate, f"https://{SITE_DOMAIN}/about", f"https://{SITE_DOMAIN}/about"),
            (h.engine.navigate, "https://EXAMPLE.org:443/a b", "https://example.org/a%20b"),
            (h.engine.redirect, "https://example.org/e2e/redirected?from=kassa",
             "https://example.org/e2e/redirected?from=kassa"),
            (h.engine.redirect, f"http://{SITE_DOMAIN}/plain", f"http://{SITE_DOMAIN}/plain"),
        ]
        for raise_it, uri, opened in cases:
            expect(raise_it, uri, True, opened)
        assert client.running(), client.stderr()
        # Under load wine may still be mapping the window again after the opener's start.
        wait_until(lambda: h.windows() == [window], what=f"the one window {window} alone")

    def full_screen_address_toggles_it():
        address = f"https://{SITE_DOMAIN}/zezir/fullscreen"
        wait_until(lambda: h.window_state(window) >= {"MAXIMIZED_VERT", "MAXIMIZED_HORZ"},
                   what="the maximized window")
        assert not full_screen()
        steps = [(h.engine.navigate, address, True), (h.engine.navigate, address + "?from=page", False),
                 (h.engine.redirect, address, True), (h.engine.redirect, address, False)]
        for raise_it, uri, on in steps:
            expect(raise_it, uri, True, None)
            wait_until(lambda: full_screen() == on,
                       what=f"full screen {'on' if on else 'off'} after {uri}")
        wait_until(lambda: h.window_state(window) >= {"MAXIMIZED_VERT", "MAXIMIZED_HORZ"},
                   what="the maximized window back")

    def non_web_addresses_open_nowhere():
        opened = len(h.opened_urls())
        for uri in ("mailto:kassa@brenvelt.test", "tel:+78001234567",
                    "data:text/html,<p>hi</p>", "about:blank"):
            for raise_it in (h.engine.navigate, h.engine.redirect):
                expect(raise_it, uri, True, None)
        # The opener would have written by now had it been started.
        h.engine.navigate(f"https://{SITE_DOMAIN}/after")
        wait_until(lambda: len(h.opened_urls()) > opened, what="the opener")
        assert h.opened_urls()[opened:] == [f"https://{SITE_DOMAIN}/after"], h.opened_urls()

    def frame_navigations_never_reach_the_hook():
        opened = len(h.opened_urls())
        for uri in ("https://example.org/framed", f"https://{SITE_DOMAIN}/zezir/fullscreen"):
            event = h.engine.frame(uri)
            assert event["handlers"] == 0 and not event["cancelled"], event
        h.engine.navigate(f"https://{SITE_DOMAIN}/after-frames")
        wait_until(lambda: len(h.opened_urls()) > opened, what="the opener")
        assert h.opened_urls()[opened:] == [f"https://{SITE_DOMAIN}/after-frames"], \
            h.opened_urls()
        assert not full_screen()

    def the_page_never_navigated_elsewhere():
        navigates = h.engine.calls("navigate")
        assert len(navigates) == 1, navigates
        h.close_window(window)
        assert client.wait(timeout=30) == 0, client.stderr()

    run_checks([
        ("subdomain pages load in place", subdomain_pages_load_in_place),
        ("outside addresses and the site domain's pages go to the opener",
         outside_and_site_domain_go_to_the_opener),
        ("the full-screen address toggles full screen, through a redirect too",
         full_screen_address_toggles_it),
        ("mailto, tel, data and about addresses are cancelled and opened nowhere",
         non_web_addresses_open_nowhere),
        ("a frame's navigation never reaches the hook", frame_navigations_never_reach_the_hook),
        ("the program navigated only to its start page, and ends with status 0",
         the_page_never_navigated_elsewhere),
    ])
