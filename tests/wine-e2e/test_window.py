#!/usr/bin/env python3
"""The Windows program's window under wine with the test engine: maximized with its title and
icon, what it asks of the engine before and at the first navigation, its sizes, and the end of
the process when the window closes. Without a runtime (the engine refuses to start) it shows
the missing-runtime dialog and ends as a failed setup."""

from wine_harness import APP_HOST, SITE_DOMAIN, WineHarness, wait_until
from harness import client_version, run_checks
import scenarios

BROWSER_ARGUMENTS = "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection"
BOOTSTRAP = (
    "if (window === window.top) {\n"
    'window.__BRENVELT_APP__ = Object.freeze({"platform":"windows-kassa","version":"%s"});\n'
    % client_version() +
    "window.addEventListener('keydown', (e) => { if (e.key === 'F11') { e.preventDefault(); "
    f"window.location.href = 'https://{SITE_DOMAIN}/zezir/fullscreen'; }} }}, true);"
    "\n}")
SETUP_FAILURE = "Failed to setup app: the WebView2 runtime is not installed"

h = WineHarness.from_command_line()
with h:
    h.start_display()
    client = h.start_client()
    window = h.wait_for_window(client)

    def maximized_with_title_and_icon():
        # The main icon of the program's resources, at the system's sizes.
        scenarios.maximized_with_title_and_icon(h, window, ["32 x 32", "16 x 16"])

    def engine_started_with_the_programs_options():
        [created] = h.engine.calls("create-environment")
        assert created["arguments"] == BROWSER_ARGUMENTS, created
        assert created["browserFolder"] is None, created
        assert created["language"] is None and created["singleSignOn"] is False, created
        assert created["targetVersion"], created
        # The profile lives in the user's local application data, under the identifier.
        assert created["userDataFolder"].endswith("\\AppData\\Local\\test.brenvelt.kassa"), created
        assert h.engine.calls("create-controller")[0]["parentIsWindow"], h.engine.records()

    def bootstrap_before_the_first_navigate():
        h.engine.wait_for(lambda r: r.get("call") == "navigate", what="the first Navigate")
        calls = [r for r in h.engine.records() if "call" in r]
        names = [r["call"] for r in calls]
        first_navigate = names.index("navigate")
        scripts = [r for r in calls if r["call"] == "add-script"]
        assert [r["script"] for r in scripts] == [BOOTSTRAP], scripts
        assert names.index("add-script") < first_navigate, names
        assert calls[first_navigate]["uri"] == f"https://{APP_HOST}/pos", calls[first_navigate]
        assert names.count("navigate") == 1, names
        # The navigation hook is in place before the page can navigate.
        assert names.index("add-navigation-starting") < first_navigate, names

    def view_size():
        last = h.engine.calls("bounds")[-1]
        assert last["left"] == 0 and last["top"] == 0, last
        return (last["right"] - last["left"], last["bottom"] - last["top"])

    def view_fills_the_window():
        size = h.window_size(window)
        wait_until(lambda: view_size() == size, what=f"the view to fill {size} (is {view_size()})")

    def moving_the_window_tells_the_engine():
        # So that the page's pop-ups (drop-down lists) open where the page now is.
        before = len(h.engine.calls("parent-moved"))
        h.x(["xdotool", "windowmove", str(window), "40", "30"])
        wait_until(lambda: len(h.engine.calls("parent-moved")) > before,
                   what="NotifyParentWindowPositionChanged after the move")

    def no_runtime_shows_the_dialog_and_fails_setup():
        refused = h.start_client(name="refused", engine_start="missing-runtime")
        dialog = wait_until(lambda: h.windows("Error"), what="the missing-runtime dialog")[0]
        assert not h.windows(), "the main window is shown"
        # The dialog's OK button has the focus; wine's task dialog ignores Escape.
        h.key(dialog, "Return")
        status = refused.wait(timeout=30)
        assert status not in (0, None), status
        assert SETUP_FAILURE in refused.stderr().splitlines(), refused.stderr()
        assert [r["refused"] for r in h.engine.calls("create-environment")][-1], \
            h.engine.records()

    run_checks([
        ("the window is maximized with the product's title and icon",
         maximized_with_title_and_icon),
        ("the engine starts with the program's browser arguments and profile folder",
         engine_started_with_the_programs_options),
        ("the bootstrap script is registered before the first Navigate to the start page",
         bootstrap_before_the_first_navigate),
        ("the web view fills the window", view_fills_the_window),
        ("restored, the window's inner size is 1366x768",
         lambda: scenarios.restored_size_is_1366_by_768(h, window, view_size)),
        ("moving the window tells the engine", moving_the_window_tells_the_engine),
        ("the window cannot be made smaller than 1024x640",
         lambda: scenarios.cannot_be_made_smaller_than_1024_by_640(h, window, view_size)),
        ("closing the window ends the program with status 0",
         lambda: scenarios.closing_the_window_ends_with_status_0(h, window, client)),
        ("without a runtime the dialog shows and the setup fails",
         no_runtime_shows_the_dialog_and_fails_setup),
    ])
