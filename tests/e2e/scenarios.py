"""Scenarios that the Linux client (tests/e2e) and the Windows program under wine
(tests/wine-e2e) go through alike: the main window's state and sizes, and the update run's
page events, the leftover folders of earlier update runs, and the update run behind a proxy.
Each harness supplies what differs: how the view's size is read, how the install command is
raised, where the page events and the installer's runs are seen."""

import base64
import hashlib
import os
import subprocess
import time

from harness import SCREEN, SITE_DOMAIN, wait_until

MAXIMIZED = {"MAXIMIZED_VERT", "MAXIMIZED_HORZ"}

# The main window.


def maximized_with_title_and_icon(h, window, icon_sizes):
    """Maximized (not full screen), titled with the product's name, with the program's icon at
    each of `icon_sizes` ("32 x 32", …)."""
    state = wait_until(lambda: h.window_state(window) >= MAXIMIZED and h.window_state(window),
                       what="the maximized state")
    assert "FULLSCREEN" not in state, state
    name = h.x(["xdotool", "getwindowname", str(window)]).strip()
    assert name == "Brenvelt Касса", name
    width, height = h.window_size(window)
    assert width > 1366 and height > 768, (width, height)
    icon = h.x(["xprop", "-id", str(window), "_NET_WM_ICON"])
    assert all(f"Icon ({size})" in icon for size in icon_sizes), icon[:200]


def restored_size_is_1366_by_768(h, window, view_size):
    h.set_maximized(window, False)
    wait_until(lambda: not h.window_state(window) & MAXIMIZED, what="the window to be restored")
    wait_until(lambda: h.window_size(window) == (1366, 768),
               what=f"the restored size 1366x768 (is {h.window_size(window)})")
    wait_until(lambda: view_size() == (1366, 768), what=f"the view at 1366x768 (is {view_size()})")


def cannot_be_made_smaller_than_1024_by_640(h, window, view_size):
    """`view_size` is what the page gets: under wine the X window itself may shrink further, as
    wine 8 gives the window manager no minimum size, but the program's window stops."""
    h.resize(window, 800, 500)
    wait_until(lambda: view_size() == (1024, 640),
               what=f"the minimum size 1024x640 (is {view_size()})")
    h.resize(window, SCREEN[0] - 100, SCREEN[1] - 100)
    wait_until(lambda: view_size() == (SCREEN[0] - 100, SCREEN[1] - 100),
               what=f"a large size (is {view_size()})")


def closing_the_window_ends_with_status_0(h, window, client):
    h.close_window(window)
    status = client.wait(timeout=30)
    assert status == 0, (status, client.stderr())
    assert not h.windows(), "a window is left"


# The leftover folders of earlier update runs.

APP = "Brenvelt Касса"
WEEK = 7 * 24 * 3600


def make_run_folder(path, age):
    """A folder shaped like an update run's, with a file and a subfolder, last changed `age`
    seconds ago."""
    (path / "sub").mkdir(parents=True)
    (path / "setup.exe").write_text("installer")
    (path / "sub" / "payload.bin").write_text("payload")
    stamp = time.time() - age
    os.utime(path, (stamp, stamp))
    return path


def plant_leftovers(temp, other_names=()):
    """In the temporary folder `temp`: a week-old folder of an earlier run, which the program
    removes at start; a folder of a run that may still be going on (two minutes old), week-old
    folders of other names (two near misses and `other_names`) and a week-old file of the
    pattern's name, which stay. Returns (the folder to go, the folders that stay, the file)."""
    old = make_run_folder(temp / f"{APP}-0.2.2-updater-Ab3dE6", WEEK)
    fresh = make_run_folder(temp / f"{APP}-0.2.3-updater-Fr35h0", 120)
    others = [make_run_folder(temp / name, WEEK) for name in
              (f"{APP}-0.2.2-updater-Ab3dE", "Other-0.2.2-updater-Ab3dE6", *other_names)]
    plain_file = temp / f"{APP}-0.2.2-updater-F1le00"
    plain_file.write_text("a file")
    os.utime(plain_file, (time.time() - WEEK,) * 2)
    return old, [fresh, *others], plain_file


def folders_stay(client, folders, plain_file):
    for path in folders:
        assert (path / "sub" / "payload.bin").is_file(), path
    assert plain_file.is_file()
    assert client.running()


# The update run.

INSTALL = f"https://{SITE_DOMAIN}/download/?install"
START = {"progress": None, "stage": "downloading"}
INSTALLING = {"stage": "installing"}
BAD_SIGNATURE = "The signature verification failed"
# Arguments that the installer must get back exactly: a space, a leading slash, an empty one,
# quotes, and a trailing backslash inside quotes.
CLIENT_ARGS = ["--mode=full screen", "/kiosk", "", 'say "hi"', "C:\\Program Files\\Brenvelt\\"]
INSTALLER_ARGS = ["/P", "/UPDATE", "/R", "/ARGS", *CLIENT_ARGS]


def failure(reason):
    return (f"Не удалось обновить ({reason}). Проверьте интернет и нажмите «Обновить сейчас» ещё "
            f"раз; не выйдет — скачайте программу заново на {SITE_DOMAIN}/download")


def error_event(reason):
    return {"message": failure(reason), "stage": "error"}


def is_number(value):
    # The page's report writes 1.0 as 1.
    return isinstance(value, (int, float)) and not isinstance(value, bool)


def check_progress(details):
    """The events of a run up to its end: the start event, progress steps of at least five
    points (the last step, to 1.0, may be shorter), then "installing". The shell hands the page
    everything sent before the installer starts, so the order is complete even then."""
    assert details and details[0] == START, details[:1]
    rest = details[1:]
    installing = bool(rest) and rest[-1] == INSTALLING
    progress = rest[:-1] if installing else rest
    assert all(d.get("stage") == "downloading" and is_number(d.get("progress"))
               for d in progress), details
    values = [d["progress"] for d in progress]
    percents = [round(v * 100) for v in values]
    assert all(abs(v - p / 100) < 1e-12 for v, p in zip(values, percents)), values
    steps = [b - a for a, b in zip([0] + percents, percents)]
    assert all(s >= 5 for s in steps[:-1]), percents
    assert not steps or steps[-1] >= 5 or percents[-1] == 100, percents
    assert installing and percents and percents[-1] == 100, details


def forged_key(work, real_key):
    """A minisign secret key whose key id is that of `real_key` but whose Ed25519 key is new:
    its signatures name the client's key and do not verify against it."""
    fresh = work / "forged.key"
    subprocess.run(["minisign", "-G", "-W", "-f", "-p", str(work / "forged.pub"), "-s",
                    str(fresh)], check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    public = base64.b64decode(real_key.with_suffix(".pub").read_text().splitlines()[1])
    key_id = public[2:10]
    lines = fresh.read_text().splitlines()
    secret = bytearray(base64.b64decode(lines[1]))
    # algorithm 2, kdf 2, checksum algorithm 2, salt 32, limits 16; then id 8, key 64, check 32.
    assert len(secret) == 158 and secret[2:4] == b"\0\0", "not an unencrypted minisign key"
    secret[54:62] = key_id
    secret[126:158] = hashlib.blake2b(bytes(secret[0:2] + secret[54:126]), digest_size=32).digest()
    lines[1] = base64.b64encode(bytes(secret)).decode()
    fresh.write_text("\n".join(lines) + "\n")
    return fresh


def close_during_download(h, window, client, press, details, installer_runs):
    """With a download that has far more than 15 s to go: a second press starts nothing, and
    closing the window ends the program at once with status 0, before any installer."""
    press()
    wait_until(lambda: any(is_number(d.get("progress")) for d in details()), timeout=120,
               what="the first progress event")
    press()
    seen = len(details())
    wait_until(lambda: len(details()) > seen, what="the download to go on")
    assert details().count(START) == 1, details()
    closed = time.monotonic()
    h.close_window(window)
    status = client.wait(timeout=15)
    print(f"the program ended {time.monotonic() - closed:.2f} s after the close request",
          flush=True)
    assert status == 0, (status, client.stderr())
    events = details()
    assert all(d["stage"] == "downloading" for d in events), events
    assert events[-1]["progress"] < 0.5, events
    time.sleep(1)
    assert installer_runs() == [], installer_runs()
    assert not h.windows(), h.windows()


# The update run behind a proxy.

MANIFEST = f"https://{SITE_DOMAIN}/download/files/version.json"
UPDATER = "brenvelt-kassa-updater/"
PROXY_CASES = ["through", "bypass", "dead"]


def proxy_checks(case, proxy, whose, press, installs, wait_for_error, bypass_prefix):
    """The checks of one proxy case against the RecordingProxy `proxy`, which the program's
    proxy setting (`whose`: "session's", "user's") names. `press` asks for the update,
    `installs` sees it installed, `wait_for_error(message)` sees the error event with that
    message last. When the site is bypassed nothing whose User-Agent starts with
    `bypass_prefix` may pass the proxy."""
    def through_the_proxy():
        press()
        installs()
        passed = proxy.passed(UPDATER)
        # The manifest and the package: one tunnel each, to the site.
        assert [p["target"] for p in passed] == [f"{SITE_DOMAIN}:443"] * 2, passed

    def past_the_proxy():
        press()
        installs()
        assert proxy.passed(bypass_prefix) == [], proxy.passed()

    def dead_then_back():
        press()
        wait_for_error(failure(f"error sending request for url ({MANIFEST})"))
        proxy.start()
        press()
        installs()
        assert [p["target"] for p in proxy.passed(UPDATER)] == [f"{SITE_DOMAIN}:443"] * 2, \
            proxy.passed()

    return {
        "through": [(f"the manifest and the package go through the {whose} proxy",
                     through_the_proxy)],
        "bypass": [("a host in the proxy's exceptions is reached directly", past_the_proxy)],
        "dead": [("a dead proxy gives the error event; once it is back the next press installs",
                  dead_then_back)],
    }[case]
