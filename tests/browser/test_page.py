#!/usr/bin/env python3
"""The page of brindlewick-cli serve in headless Chromium: what it shows of a
card, its keyboard use and labels, and the card operations done from it,
checked on the card itself."""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

from selenium import webdriver
from selenium.common.exceptions import StaleElementReferenceException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

WAIT = 20  # seconds for the page to show what it should
OPTIONS = None  # the command line's, set in main

LANTERN_ID = "00030004/5a504c41"
LANTERN_PATH = "/title/00030004/5a504c41"


class Served:
    """A copy of the demo card, prepared with the command line, and serve on it."""

    def __init__(self, kind="sd", installs=()):
        self.kind = kind
        self.installs = installs

    def __enter__(self):
        self.scratch = tempfile.mkdtemp(prefix="brindlewick-page-")
        self.card = os.path.join(self.scratch, "card")
        shutil.copytree(OPTIONS.card, self.card, symlinks=True)
        option = "--sd" if self.kind == "sd" else "--fat"
        for game in self.installs:
            subprocess.run([OPTIONS.cli, "install", option, self.card, "--yes", game],
                           check=True, stdout=subprocess.DEVNULL, timeout=60)
        self.process = subprocess.Popen([OPTIONS.cli, "serve", option, self.card],
                                        stdout=subprocess.PIPE, text=True)
        self.url = None
        for line in self.process.stdout:
            if line.startswith("http://"):
                self.url = line.strip()
                break
        if not self.url:
            raise AssertionError("serve printed no address")
        return self

    def __exit__(self, *exc):
        self.process.send_signal(signal.SIGINT)
        try:
            status = self.process.wait(timeout=15)
        finally:
            if self.process.poll() is None:
                self.process.kill()
            shutil.rmtree(self.scratch, ignore_errors=True)
        if exc[0] is None and status != 0:
            raise AssertionError("serve ended with status %d after Ctrl-C" % status)

    def exists(self, card_path):
        return os.path.lexists(os.path.join(self.card, card_path.lstrip("/")))


def browser():
    options = webdriver.ChromeOptions()
    options.binary_location = OPTIONS.chromium
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--window-size=1280,1100",
                 "--user-data-dir=" + tempfile.mkdtemp(prefix="brindlewick-chromium-")):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    driver = webdriver.Chrome(service=Service(shutil.which("chromedriver")), options=options)
    driver.set_page_load_timeout(WAIT)
    return driver


class PageTest(unittest.TestCase):
    def setUp(self):
        self.driver = browser()
        self.addCleanup(self.driver.quit)

    def wait(self, condition, what):
        # The page redraws its lists whole: an element read may have just gone.
        return WebDriverWait(self.driver, WAIT, ignored_exceptions=(
            StaleElementReferenceException,)).until(lambda d: condition(), message=what)

    def titles(self):
        return self.driver.find_elements(By.CSS_SELECTOR, "#title-grid > li")

    def games(self):
        return self.driver.find_elements(By.CSS_SELECTOR, "#game-grid > li")

    def status(self):
        return self.driver.find_element(By.ID, "status").text

    def focused(self):
        return self.driver.switch_to.active_element

    def icons_loaded(self, items):
        return all(self.driver.execute_script(
            "return arguments[0].complete && arguments[0].naturalWidth === 32", image)
            for item in items for image in item.find_elements(By.CSS_SELECTOR, "img.icon"))

    def open(self, served):
        self.driver.get(served.url)
        self.wait(lambda: self.games(), "the game images to show")

    def assertLabelled(self):
        """Every image, button and field has a name that a screen reader reads."""
        unnamed = self.driver.execute_script("""
            const bad = [];
            for (const img of document.querySelectorAll('img'))
              if (!img.getAttribute('alt')) bad.push('img ' + img.src);
            for (const b of document.querySelectorAll('button'))
              if (!(b.getAttribute('aria-label') || b.textContent.trim())) bad.push(b.outerHTML);
            for (const f of document.querySelectorAll('select, input'))
              if (!(f.labels && f.labels.length) && !f.getAttribute('aria-label'))
                bad.push(f.outerHTML);
            return bad;""")
        self.assertEqual(unnamed, [])

    def test_titles_with_icons_and_their_games(self):
        with Served(installs=["/roms/Pocket Lantern.nds"]) as served:
            self.open(served)
            self.wait(lambda: self.titles(), "the installed title to show")
            [title] = self.titles()
            self.assertIn("Pocket Lantern", title.text)
            self.assertIn("Title ID " + LANTERN_ID, title.text)
            self.assertIn("Starts /roms/Pocket Lantern.nds", title.text)
            self.assertIn("No problems found.", title.text)
            self.wait(lambda: self.icons_loaded(self.titles() + self.games()), "every icon")
            figures = self.driver.find_element(By.ID, "figures").text
            self.assertIn("Free home menu slots\n38 / 39", figures)
            self.assertIn("Free DSi space", figures)
            # What is wrong with each game image.
            by_name = {g.get_attribute("data-path"): g.text for g in self.games()}
            self.assertIn("header CRC does not hold", by_name["/roms/broken-header.nds"])
            self.assertIn("DSiWare title", by_name["/roms/Inkwell.dsi"])
            self.assertIn("Nothing wrong found.", by_name["/roms/tidepool.nds"])
            self.assertIn("Café Pájaro", by_name["/roms/cafe-pajaro.nds"])
            self.assertLabelled()

    def test_folders_by_keyboard(self):
        with Served() as served:
            self.open(served)
            folder = self.driver.find_element(By.CSS_SELECTOR,
                                              "#folders button[aria-label='Open folder homebrew']")
            folder.send_keys(Keys.ENTER)
            self.wait(lambda: "homebrew" in self.driver.find_element(By.ID, "crumbs").text,
                      "the homebrew folder to open")
            self.wait(lambda: any("Beetle Race" in g.text for g in self.games()),
                      "the homebrew games to show")
            self.driver.find_element(By.CSS_SELECTOR,
                                     "#crumbs button[aria-label='Go to /roms']").send_keys(Keys.ENTER)
            self.wait(lambda: any(g.get_attribute("data-path") == "/roms/tidepool.nds"
                                  for g in self.games()), "/roms to show again")

    def test_remove_asks_first_and_escape_keeps_the_title(self):
        with Served(installs=["/roms/Pocket Lantern.nds"]) as served:
            self.open(served)
            self.wait(lambda: self.titles(), "the installed title to show")
            remove = self.titles()[0].find_element(By.CSS_SELECTOR, "button.danger")
            self.assertEqual(remove.get_attribute("aria-label"),
                             "Remove Pocket Lantern (%s)" % LANTERN_PATH)
            remove.send_keys(Keys.ENTER)
            dialog = self.driver.find_element(By.ID, "confirm")
            self.wait(lambda: dialog.is_displayed(), "the confirmation")
            self.assertIn(LANTERN_PATH, dialog.text)
            # The safe answer has the focus; Escape is no.
            self.assertEqual(self.focused().get_attribute("id"), "confirm-no")
            self.focused().send_keys(Keys.ESCAPE)
            self.wait(lambda: not dialog.is_displayed(), "the confirmation to close")
            self.assertTrue(served.exists(LANTERN_PATH + "/content/00000000.app"))
            # Yes, by the keyboard: back from Cancel to Remove.
            remove.send_keys(Keys.ENTER)
            self.wait(lambda: dialog.is_displayed(), "the confirmation")
            self.focused().send_keys(Keys.SHIFT, Keys.TAB)
            self.assertEqual(self.focused().get_attribute("id"), "confirm-yes")
            self.focused().send_keys(Keys.ENTER)
            self.wait(lambda: self.status() == "Removed %s." % LANTERN_PATH, "the removal")
            self.wait(lambda: not self.titles(), "the title to leave the grid")
            self.assertEqual(self.driver.find_element(By.ID, "titles-empty").text,
                             "No titles installed.")
            self.assertFalse(served.exists(LANTERN_PATH))
            self.assertTrue(served.exists("/roms/Pocket Lantern.nds"))

    def test_flashcard_forwarders(self):
        with Served(kind="fat", installs=["/roms/tidepool.nds"]) as served:
            self.open(served)
            self.wait(lambda: self.titles(), "the forwarder to show")
            self.assertEqual(self.driver.find_element(By.ID, "titles-heading").text, "Forwarders")
            [forwarder] = self.titles()
            self.assertIn("Tidepool", forwarder.text)
            self.assertIn("Starts /roms/tidepool.nds", forwarder.text)
            self.assertNotIn("Free home menu slots", self.driver.find_element(By.ID, "figures").text)
            # DS mode asks no DSiWare question.
            by_name = {g.get_attribute("data-path"): g.text for g in self.games()}
            self.assertNotIn("DSiWare", by_name["/roms/Inkwell.dsi"])
            forwarder.find_element(By.CSS_SELECTOR, "button.danger").click()
            self.driver.find_element(By.ID, "confirm-yes").click()
            self.wait(lambda: not self.titles(), "the forwarder to leave the grid")
            self.assertFalse(served.exists("/forwarders/tidepool.nds"))

    def test_picture(self):
        if not OPTIONS.picture:
            self.skipTest("no --picture")
        games = ["/roms/Pocket Lantern.nds", "/roms/cafe-pajaro.nds", "/roms/tidepool.nds"]
        with Served(installs=games) as served:
            self.open(served)
            self.wait(lambda: len(self.titles()) == 3, "the installed titles to show")
            self.wait(lambda: self.icons_loaded(self.titles() + self.games()), "every icon")
            height = self.driver.execute_script("return document.documentElement.scrollHeight")
            self.driver.set_window_size(1280, min(max(height + 40, 900), 2400))
            self.driver.save_screenshot(OPTIONS.picture)


def main():
    global OPTIONS
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    parser.add_argument("--card", required=True, help="the demo card to copy")
    parser.add_argument("--chromium", required=True)
    parser.add_argument("--picture", help="save a picture of the page here")
    OPTIONS, rest = parser.parse_known_args()
    OPTIONS.cli = os.path.abspath(OPTIONS.cli)
    if OPTIONS.picture:
        OPTIONS.picture = os.path.abspath(OPTIONS.picture)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
