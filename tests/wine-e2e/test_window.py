#!/usr/bin/env python3
"""The Windows program's window under wine with the test engine: maximized with its title and
icon, what it asks of the engine before and at the first navigation, its sizes, and the end of
the process when the window closes. Without a runtime (the engine refuses to start) it shows
the missing-runtime dialog and ends as a failed setup."""

from wine_harness import APP_HOST, SITE_DOMAIN, WineHarness, wait_until
from harness import SCREEN, client_version, run_checks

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
        state = wait_until(lambda: h.window_state(window) >= {"MAXIMIZED_VERT",
                                                               "MAXIMIZED_HORZ"} and
                           h.window_state(window), what="the maximized state")
        assert "FULLSCREEN" not in state, state
        name = h.x(["xdotool", "getwindowname", str(window)]).strip()
        assert name == "Brenvelt Касса", name
        width, height = h.window_size(window)
        assert width > 1366 and height > 768, (width, height)
        # The main icon of the program's resources, at the system's sizes.
        icon = h.x(["xprop", "-id", str(window), "_NET_WM_ICON"])
        assert "Icon (32 x 32)" in icon and "Icon (16 x 16)" in icon, icon[:200]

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

    def restored_size_is_1366_by_768():
        h.set_maximized(window, False)
        wait_until(lambda: not h.window_state(window) & {"MAXIMIZED_VERT", "MAXIMIZED_HORZ"},
                   what="the window to be restored")
        wait_until(lambda: h.window_size(window) == (1366, 768),
                   what=f"the restored size 1366x768 (is {h.window_size(window)})")
        wait_until(lambda: view_size() == (1366, 768), what=f"the view at 1366x768 (is {view_size()})")

    def moving_the_window_tells_the_engine():
        # So that the page's pop-ups (drop-down lists) open where the page now is.
        before = len(h.engine.calls("parent-moved"))
        h.x(["xdotool", "windowmove", str(window), "40", "30"])
        wait_until(lambda: len(h.engine.calls("parent-moved")) > before,
                   what="NotifyParentWindowPositionChanged after the move")

    def cannot_be_made_smaller_than_1024_by_640():
        # Wine 8 gives the window manager no minimum size, so the X window itself may shrink;
        # the program's window (and so the view it gives the page) stops at the minimum.
        h.resize(window, 800, 500)
        wait_until(lambda: view_size() == (1024, 640),
                   what=f"the view at the minimum 1024x640 (is {view_size()})")
        h.resize(window, SCREEN[0] - 100, SCREEN[1] - 100)
        wait_until(lambda: view_size() == (SCREEN[0] - 100, SCREEN[1] - 100),
                   what=f"a large size (is {view_size()})")

    def closing_the_window_ends_with_status_0():
        h.close_window(window)
        status = client.wait(timeout=30)
        assert status == 0, (status, client.stderr())
        assert not h.windows(), "a window is left"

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
        ("restored, the window's inner size is 1366x768", restored_size_is_1366_by_768),
        ("moving the window tells the engine", moving_the_window_tells_the_engine),
        ("the window cannot be made smaller than 1024x640",
         cannot_be_made_smaller_than_1024_by_640),
        ("closing the window ends the program with status 0",
         closing_the_window_ends_with_status_0),
        ("without a runtime the dialog shows and the setup fails",
         no_runtime_shows_the_dialog_and_fails_setup),
    ])
