"""The page's first view in headless Chromium (Debian's chromium and
chromedriver through python3-selenium, as scripts/browser-test drives it):
from the start of a visit until the folder's first piece is drawn and every
icon in the window has loaded.

usage: /usr/bin/python3 bench/first_view.py URL [VISITS]
prints one JSON list, a visit an entry: [seconds, icons in the window,
entries drawn, {route: {count, ms, last}}]; or "skipped: why"."""

import json
import os
import sys

WINDOW = (1280, 900)

# Polled once a frame: the time since the navigation started, once the
# games' list has entries and each icon inside the window is decoded.
SHOWN = """
const done = arguments[arguments.length - 1];
function shown() {
  const grid = document.getElementById("game-grid");
  if (!grid || grid.children.length === 0) return false;
  for (const img of document.querySelectorAll("img.icon")) {
    const box = img.getBoundingClientRect();
    if (box.bottom <= 0 || box.top >= innerHeight || box.width === 0) continue;
    if (!img.complete || img.naturalWidth === 0) return false;
  }
  return true;
}
(function poll() {
  if (shown()) {
    const icons = [...document.querySelectorAll("img.icon")].filter((img) => {
      const box = img.getBoundingClientRect();
      return box.bottom > 0 && box.top < innerHeight && box.width > 0;
    }).length;
    done([performance.now(), icons, document.querySelectorAll("#game-grid > li").length]);
  } else {
    requestAnimationFrame(poll);
  }
})();
"""

# What the visit's requests cost, from the browser's resource timing.
REQUESTS = """
const by = {};
for (const entry of performance.getEntriesByType("resource")) {
  const route = new URL(entry.name).pathname;
  const kind = by[route] || (by[route] = { count: 0, ms: 0, last: 0 });
  kind.count += 1;
  kind.ms += entry.duration;
  kind.last = Math.max(kind.last, entry.responseEnd);
}
return by;
"""


def skipped():
    """Why the browser cannot run here, or None."""
    try:
        import selenium  # noqa: F401
    except ImportError:
        return "python3-selenium is not installed (scripts/install-deps --browser)"
    for tool in ("chromium", "chromedriver"):
        if not any(os.access(os.path.join(d, tool), os.X_OK)
                   for d in os.environ.get("PATH", "").split(os.pathsep)):
            return "%s is not installed (scripts/install-deps --browser)" % tool
    return None


def first_views(url, visits=3):
    """[(seconds, icons in the window, entries drawn, {route: timing})] for
    each visit of `url` in one headless Chromium."""
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    options = webdriver.ChromeOptions()
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu",
                     "--disable-dev-shm-usage", "--window-size=%d,%d" % WINDOW):
        options.add_argument(argument)
    driver = webdriver.Chrome(service=Service("chromedriver"), options=options)
    views = []
    try:
        driver.set_script_timeout(120)
        for _ in range(visits):
            driver.get("about:blank")
            driver.get(url)
            ms, icons, entries = driver.execute_async_script(SHOWN)
            views.append((ms / 1e3, icons, entries, driver.execute_script(REQUESTS)))
    finally:
        driver.quit()
    return views


if __name__ == "__main__":
    why = skipped()
    if why:
        print("skipped: " + why)
        sys.exit(0)
    print(json.dumps(first_views(sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 3)))
