#!/usr/bin/env python3
"""The main window: maximized with its title, its sizes, the bootstrap script in every top-level
page, a navigation the policy cancels, and the end of the process when the window closes."""

from harness import APP_HOST, Harness, PAGES, client_version, run_checks, wait_until
import scenarios

h = Harness.from_command_line()
with h:
    h.start_display()
    h.start_server(pages=PAGES / "window")
    client = h.start_client()
    window = h.wait_for_window(client)

    def maximized_with_title_and_icon():
        # The icon compiled into the program (icons/32x32.png).
        scenarios.maximized_with_title_and_icon(h, window, ["32 x 32"])

    def view_size():
        return h.window_size(window)

    def app_info(report):
        app = report["app"]
        assert app["present"], report
        assert app["json"] == ('{"platform":"windows-kassa","version":"%s"}' %
                               client_version()), app
        assert app["keys"] == ["platform", "version"], app
        assert app["frozen"] and app["strictAssignThrows"], app
        assert app["platform"] == "windows-kassa" and app["version"] == client_version(), app
        assert app["writableGlobal"], app

    def start_page_sees_frozen_app_info():
        report = h.wait_for_report(lambda r: r["type"] == "start", what="the start page")
        assert report["location"] == f"https://{APP_HOST}/pos", report
        assert report["top"], report
        app_info(report)

    def outside_address_goes_to_browser_and_page_stays():
        h.wait_for_report(lambda r: r["type"] == "still-here", what="the start page to stay")
        wait_until(lambda: "https://outside.test/e2e/away.html?from=start" in h.opened_urls(),
                   what="the system browser to get the address")
        assert not any(isinstance(r, dict) and r.get("type") == "away-loaded"
                       for r in h.reports()), h.reports()

    def next_page_of_app_host_sees_it_too():
        report = h.wait_for_report(lambda r: r["type"] == "second", what="the second page")
        assert report["location"] == f"https://{APP_HOST}/e2e/second.html", report
        app_info(report)
        assert report["replaced"], report
        assert h.opened_urls() == ["https://outside.test/e2e/away.html?from=start"], \
            h.opened_urls()

    run_checks([
        ("the window is maximized with the product's title and icon",
         maximized_with_title_and_icon),
        ("the start page sees a frozen __BRENVELT_APP__", start_page_sees_frozen_app_info),
        ("an outside address opens in the browser and the page stays",
         outside_address_goes_to_browser_and_page_stays),
        ("another page of the application host sees it too", next_page_of_app_host_sees_it_too),
        ("restored, the window's inner size is 1366x768",
         lambda: scenarios.restored_size_is_1366_by_768(h, window, view_size)),
        ("the window cannot be made smaller than 1024x640",
         lambda: scenarios.cannot_be_made_smaller_than_1024_by_640(h, window, view_size)),
        ("closing the window ends the client with status 0",
         lambda: scenarios.closing_the_window_ends_with_status_0(h, window, client)),
    ])
