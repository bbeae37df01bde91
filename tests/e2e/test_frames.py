#!/usr/bin/env python3
"""Frames never reach the navigation hook: frames load outside addresses, navigate themselves
and follow redirects, and nothing goes to the system's browser. The top-level document of the
same page is still checked, directly and through a server redirect."""

from harness import APP_HOST, Harness, PAGES, run_checks, wait_until

h = Harness.from_command_line()
with h:
    h.start_display()
    h.start_redirect_server()
    h.start_server(pages=PAGES / "frames")
    client = h.start_client()
    h.wait_for_window(client)

    def of_type(kind, **fields):
        return lambda r: r["type"] == kind and all(r.get(k) == v for k, v in fields.items())

    def start_page_loads_with_its_frames():
        report = h.wait_for_report(of_type("start"), what="the page with frames")
        assert report["location"] == f"https://{APP_HOST}/pos" and report["app"]["present"]

    def outside_frame_loads_and_navigates_itself():
        inner = h.wait_for_report(
            of_type("inner", location="https://outside.test/e2e/inner.html"),
            what="the outside frame")
        assert not inner["top"] and not inner["app"]["present"], inner
        inner2 = h.wait_for_report(
            of_type("inner2", location="https://www.outside.test/e2e/inner2.html"),
            what="the frame's own navigation")
        assert not inner2["app"]["present"], inner2

    def redirected_frame_loads():
        inner = h.wait_for_report(
            of_type("inner", location="https://www.outside.test/e2e/inner.html?redirected"),
            what="the frame behind a redirect")
        assert not inner["top"], inner
        h.wait_for_report(
            of_type("inner2", location="https://www.outside.test/e2e/inner2.html?redirected"),
            what="the redirected frame's own navigation")

    def no_frame_navigation_reached_the_browser():
        opened = h.opened_urls()
        assert not any("inner" in url for url in opened), opened

    def top_level_navigation_still_checked():
        h.wait_for_report(of_type("still-here", after="direct"), what="the page to stay")
        wait_until(lambda: "https://outside.test/e2e/away.html?from=frames" in h.opened_urls(),
                   what="the browser to get the top-level address")

    def top_level_redirect_checked_at_the_redirect():
        h.wait_for_report(of_type("still-here", after="redirect"),
                          what="the page to stay after the redirect")
        wait_until(lambda: "https://outside.test/e2e/away.html?via=redirect" in h.opened_urls(),
                   what="the browser to get the redirect's target")
        assert not any(isinstance(r, dict) and r.get("type") == "away-loaded"
                       for r in h.reports()), "an outside page loaded in the window"
        assert h.opened_urls() == ["https://outside.test/e2e/away.html?from=frames",
                                   "https://outside.test/e2e/away.html?via=redirect"], \
            h.opened_urls()

    run_checks([
        ("the page with frames loads", start_page_loads_with_its_frames),
        ("a frame loads an outside address and navigates itself",
         outside_frame_loads_and_navigates_itself),
        ("a frame follows a redirect to an outside address", redirected_frame_loads),
        ("no frame navigation reaches the browser", no_frame_navigation_reached_the_browser),
        ("a top-level navigation of the page is still checked",
         top_level_navigation_still_checked),
        ("a top-level server redirect is checked at the redirect",
         top_level_redirect_checked_at_the_redirect),
    ])
