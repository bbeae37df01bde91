#!/usr/bin/env python3
"""The page channel from a page that holds a frame (a payment widget), each time with a request
of the page in flight: F11 and the full-screen address toggle full screen, about:blank is
cancelled, an outside link goes to the system's browser and the install command starts an update
run, all decided before the navigation starts, so the page stays, its request ends normally and
no beforeunload fires. Navigations of the frame itself never reach the navigation hook. A
server redirect of the page to a plain http address, and a link in the frame that targets the
page, are judged too: their outside addresses go to the browser and the page stays."""

import urllib.parse

from harness import (PAGES, REDIRECT_PORT, SITE_DOMAIN, Harness, PageDriver, run_checks,
                     wait_until)

HELD = f"https://redirect.{SITE_DOMAIN}:{REDIRECT_PORT}/slow?"
FULL_SCREEN = f"https://{SITE_DOMAIN}/zezir/fullscreen"

h = Harness.from_command_line()
with h:
    h.start_display()
    h.start_redirect_server()
    page = PageDriver(h, PAGES / "frame_channel")
    h.start_server(pages=page.pages)
    client = h.start_client()
    window = h.wait_for_window(client)
    doc = page.ready()["doc"]

    def of_type(kind, **fields):
        return lambda r: r.get("type") == kind and all(r.get(k) == v for k, v in fields.items())

    def full_screen():
        return "FULLSCREEN" in h.window_state(window)

    def wait_full_screen(on, how):
        wait_until(lambda: full_screen() == on,
                   what=f"full screen {'on' if on else 'off'} after {how}")

    def hold(seconds=4):
        """Starts a request that the server answers after `seconds`; returns the command id."""
        return page.do(fetch=HELD + str(seconds))["id"]

    def held_request_ended_well(number):
        outcome = h.wait_for_report(of_type("fetched", id=number),
                                    what=f"the request of command {number} to end")
        assert outcome.get("ok") and outcome.get("text") == "held", outcome
        assert outcome["doc"] == doc, outcome

    def page_stayed(unloads=0):
        """The page is the one that started, and it saw `unloads` beforeunload events."""
        assert page.doc() == doc, "the page was replaced"
        reports = [r for r in h.reports() if isinstance(r, dict)]
        assert len([r for r in reports if r.get("type") == "ready"]) == 1, "the page started again"
        assert len([r for r in reports if r.get("type") == "beforeunload"]) == unloads, reports
        assert not [r for r in reports if r.get("type") == "away-loaded"], "an outside page loaded"

    def opened_after(count, url):
        wait_until(lambda: len(h.opened_urls()) > count,
                   what=f"the browser to be asked for {url}")
        assert h.opened_urls()[count:] == [url], h.opened_urls()

    def page_and_frame_load():
        widget = h.wait_for_report(of_type("widget"), what="the frame")
        assert widget["location"] == "https://outside.test/e2e/widget.html" and not widget["top"]
        assert not full_screen()

    def f11_toggles_full_screen():
        request = hold()
        h.key(window, "F11")
        wait_full_screen(True, "F11")
        held_request_ended_well(request)
        request = hold()
        h.key(window, "F11")
        wait_full_screen(False, "F11 again")
        held_request_ended_well(request)
        page_stayed()

    def full_screen_address_toggles_it():
        request = hold()
        page.do(go=FULL_SCREEN)
        wait_full_screen(True, "the full-screen address")
        held_request_ended_well(request)
        request = hold()
        page.do(go=FULL_SCREEN + "?again")
        wait_full_screen(False, "the full-screen address again")
        held_request_ended_well(request)
        page_stayed()
        assert h.opened_urls() == [], h.opened_urls()

    def about_blank_is_cancelled():
        request = hold()
        page.do(go="about:blank")
        held_request_ended_well(request)
        page_stayed()
        assert h.opened_urls() == [], h.opened_urls()

    def outside_link_goes_to_browser():
        url = "https://example.org/e2e/from-a-page-with-a-frame"
        request = hold()
        page.do(link=url)
        opened_after(0, url)
        held_request_ended_well(request)
        page_stayed()

    def install_command_starts_an_update_run():
        request = hold()
        page.do(go=f"https://{SITE_DOMAIN}/download/?install")
        # The server has no newer release: the run starts and ends with an error event.
        events = wait_until(lambda: len(page.events()) >= 2 and page.events(),
                            what="the update run's events")
        details = [e["detail"] for e in events]
        assert details[0] == {"progress": None, "stage": "downloading"}, details
        assert details[1]["stage"] == "error", details
        assert all(e["doc"] == doc for e in events), events
        held_request_ended_well(request)
        page_stayed()

    def frame_navigations_never_reach_the_hook():
        count = len(h.opened_urls())
        moved = "https://www.outside.test/e2e/widget.html?moved"
        page.do(frame=moved)
        h.wait_for_report(of_type("widget", location=moved), what="the frame to move")
        page.do(frame=FULL_SCREEN)
        page.do(frame="about:blank")
        # A top-level link after them: once the browser has it, the ones before were decided.
        sentinel = "https://example.org/e2e/after-the-frame"
        page.do(link=sentinel)
        opened_after(count, sentinel)
        assert not full_screen(), "a frame's navigation toggled full screen"
        page_stayed()

    def redirect_to_plain_http_goes_to_browser():
        # The subdomain page behind the first address loads in place, so the page's beforeunload
        # fires; the redirect to an outside address is cancelled.
        count = len(h.opened_urls())
        target = "http://outside.test/e2e/away.html?plain"
        page.do(go=f"https://redirect.{SITE_DOMAIN}:{REDIRECT_PORT}/to?" +
                urllib.parse.quote(target, safe=""))
        opened_after(count, target)
        page_stayed(unloads=1)

    def frame_link_to_the_page_is_judged():
        # The frame is of another origin, so the page cannot vouch for this navigation: it is
        # judged as its load starts, after the page's beforeunload.
        widget = "https://outside.test/e2e/widget.html?again"
        page.do(frame=widget)
        h.wait_for_report(of_type("widget", location=widget), what="the widget again")
        count = len(h.opened_urls())
        h.x(["xdotool", "mousemove", "--window", str(window), "150", "75", "click", "1"],
            check=True)
        opened_after(count, "https://outside.test/e2e/away.html?from=widget")
        page_stayed(unloads=2)

    run_checks([
        ("the page and its frame load", page_and_frame_load),
        ("F11 toggles full screen; the page's request goes on, no beforeunload",
         f11_toggles_full_screen),
        ("the full-screen address toggles full screen; the request goes on",
         full_screen_address_toggles_it),
        ("about:blank is cancelled; the page and its request stay", about_blank_is_cancelled),
        ("an outside link opens in the browser; the page and its request stay",
         outside_link_goes_to_browser),
        ("the install command starts an update run; the request goes on",
         install_command_starts_an_update_run),
        ("the frame's own navigations never reach the hook",
         frame_navigations_never_reach_the_hook),
        ("a redirect to a plain http address opens in the browser; the page stays",
         redirect_to_plain_http_goes_to_browser),
        ("a link in the frame that targets the page opens in the browser; the page stays",
         frame_link_to_the_page_is_judged),
    ])
