#!/usr/bin/env python3
"""The page channel in the real window: F11 and the page's full-screen address toggle full screen
without leaving the page; a subdomain page loads in place; outside addresses, a redirect to an
outside host and the site domain's own pages go to the system's browser while the page stays;
mailto:, data:, about: and blob: addresses open nothing."""

import urllib.parse

from harness import (SITE_DOMAIN, Harness, PageDriver, REDIRECT_PORT, client_version, run_checks,
                     wait_until)

# The recording browser also answers for these, so that a wrong hand-over would be seen.
NON_WEB = ("mailto", "tel", "about", "data", "blob")

h = Harness.from_command_line()
with h:
    h.start_display()
    h.start_redirect_server()
    page = PageDriver(h)
    h.start_server(pages=page.pages)
    client = h.start_client(schemes=("http", "https", *NON_WEB))
    window = h.wait_for_window(client)
    first = page.ready()
    doc = first["doc"]

    def full_screen():
        return "FULLSCREEN" in h.window_state(window)

    def wait_full_screen(on, how):
        wait_until(lambda: full_screen() == on,
                   what=f"full screen {'on' if on else 'off'} after {how}")

    def same_page():
        """The document that started is still the one shown, and no other started since."""
        assert page.doc() == doc, "the page was replaced"
        starts = [r for r in h.reports() if isinstance(r, dict) and r.get("type") == "ready"]
        assert len(starts) == 1, starts

    def opened_after(count, url):
        wait_until(lambda: len(h.opened_urls()) > count,
                   what=f"the browser to be asked for {url}")
        assert h.opened_urls()[count:] == [url], h.opened_urls()

    def f11_toggles_full_screen():
        wait_until(lambda: h.window_state(window) >= {"MAXIMIZED_VERT", "MAXIMIZED_HORZ"},
                   what="the maximized window")
        assert not full_screen()
        for keys in ("F11", "ctrl+F11"):
            h.key(window, keys)
            wait_full_screen(True, keys)
            h.key(window, keys)
            wait_full_screen(False, keys + " again")
        same_page()

    def full_screen_address_toggles_it():
        address = f"https://{SITE_DOMAIN}/zezir/fullscreen"
        page.do(go=address)
        wait_full_screen(True, "the full-screen address")
        # With a query, the same command.
        page.do(go=address + "?from=page")
        wait_full_screen(False, "the full-screen address again")
        # A server redirect to it is the same command.
        page.do(go=f"https://redirect.{SITE_DOMAIN}:{REDIRECT_PORT}/to?" +
                urllib.parse.quote(address, safe=""))
        wait_full_screen(True, "a redirect to the full-screen address")
        h.key(window, "F11")
        wait_full_screen(False, "F11 after the redirect")
        same_page()
        assert h.opened_urls() == [], h.opened_urls()

    def outside_link_goes_to_browser():
        url = "https://example.org/e2e/link?q=%D0%BA%D0%B0%D1%81%D1%81%D0%B0#part"
        page.do(link=url)
        opened_after(0, url)
        same_page()

    def outside_redirect_goes_to_browser():
        target = "https://example.org/e2e/redirected?from=kassa"
        count = len(h.opened_urls())
        page.do(go=f"https://redirect.{SITE_DOMAIN}:{REDIRECT_PORT}/to?" +
                urllib.parse.quote(target, safe=""))
        opened_after(count, target)
        same_page()

    def site_domain_pages_go_to_browser():
        for url in (f"https://{SITE_DOMAIN}/", f"https://{SITE_DOMAIN}/download",
                    f"https://{SITE_DOMAIN}/download/", f"https://{SITE_DOMAIN}/zezir/fullscreen/",
                    f"http://help.{SITE_DOMAIN}/"):
            count = len(h.opened_urls())
            page.do(go=url)
            opened_after(count, url)
        same_page()
        assert not full_screen()

    def non_web_addresses_open_nothing():
        count = len(h.opened_urls())
        page.do(go="mailto:support@brenvelt.test?subject=%D0%9A%D0%B0%D1%81%D1%81%D0%B0")
        page.do(go="tel:+78005553535")
        page.do(go="data:text/html,<p>data page</p>")
        page.do(go="about:blank")
        page.do(blob=True)
        # A web address after them: once the browser has it, the ones before were decided.
        sentinel = "https://example.org/e2e/after-non-web"
        page.do(go=sentinel)
        opened_after(count, sentinel)
        same_page()

    def subdomain_page_loads_in_place():
        count = len(h.opened_urls())
        url = f"https://help.{SITE_DOMAIN}/"
        page.do(go=url)
        loaded = h.wait_for_report(lambda r: r.get("type") == "load" and
                                   r.get("location") == url, what="the help page")
        assert loaded["app"] == {"platform": "windows-kassa", "version": client_version()}, loaded
        assert h.opened_urls()[count:] == [], h.opened_urls()
        # Its F11 goes to the site domain's full-screen address too.
        h.key(window, "F11")
        wait_full_screen(True, "F11 in the subdomain page")

    run_checks([
        ("F11 and Ctrl+F11 toggle full screen and back", f11_toggles_full_screen),
        ("the full-screen address toggles full screen, also behind a redirect",
         full_screen_address_toggles_it),
        ("an outside link opens in the browser; the page stays", outside_link_goes_to_browser),
        ("a redirect to an outside host opens in the browser; the page stays",
         outside_redirect_goes_to_browser),
        ("the site domain's own pages open in the browser", site_domain_pages_go_to_browser),
        ("mailto:, tel:, data:, about: and blob: open nothing; the page stays",
         non_web_addresses_open_nothing),
        ("a subdomain page loads in place and its F11 works", subdomain_page_loads_in_place),
    ])
