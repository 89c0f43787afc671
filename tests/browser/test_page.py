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

    def __init__(self, kind="sd", installs=(), slots_taken=0):
        self.kind = kind
        self.installs = installs
        self.slots_taken = slots_taken

    def __enter__(self):
        self.scratch = tempfile.mkdtemp(prefix="brindlewick-page-")
        self.card = os.path.join(self.scratch, "card")
        shutil.copytree(OPTIONS.card, self.card, symlinks=True)
        option = "--sd" if self.kind == "sd" else "--fat"
        for i in range(self.slots_taken):
            os.makedirs(os.path.join(self.card, "title", "00030004", "%08x" % (0x10000000 + i)))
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
            self.process.stdout.close()
            shutil.rmtree(self.scratch, ignore_errors=True)
        if exc[0] is None and status != 0:
            raise AssertionError("serve ended with status %d after Ctrl-C" % status)

    def exists(self, card_path):
        return os.path.lexists(os.path.join(self.card, card_path.lstrip("/")))

    def titles(self):
        base = os.path.join(self.card, "title", "00030004")
        return sorted(os.listdir(base)) if os.path.isdir(base) else []


def read(path):
    with open(path, "rb") as f:
        return f.read()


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

    # ---- installing

    def game(self, path):
        return self.driver.find_element(By.CSS_SELECTOR, "#game-grid > li[data-path='%s']" % path)

    def log(self):
        return self.driver.find_element(By.ID, "log").text

    def question(self):
        """The question dialog once it shows: its kind and text."""
        dialog = self.driver.find_element(By.ID, "question")
        self.wait(lambda: dialog.is_displayed(), "a question")
        return dialog.get_attribute("data-kind"), dialog.text

    def answer(self, yes):
        button = self.driver.find_element(By.ID, "question-yes" if yes else "question-no")
        self.assertEqual(self.focused().get_attribute("id"), "question-no", "No has the focus")
        button.send_keys(Keys.ENTER)

    def finished(self, summary):
        self.wait(lambda: self.driver.find_element(By.ID, "install-summary").text == summary,
                  "the run to end with " + summary)

    def test_install_by_click_answer_and_remove(self):
        with Served() as served:
            self.open(served)
            self.game("/roms/Inkwell.dsi").find_element(By.CSS_SELECTOR, "button.install").click()
            kind, text = self.question()
            self.assertEqual(kind, "dsiware")
            self.assertIn("This is a DSiWare title!", text)
            self.answer(True)
            self.wait(lambda: "Installation complete." in self.log(), "the installation to complete")
            self.finished("1 installed, 0 skipped, 0 declined, 0 failed")
            self.assertIn("Creating 00000000.app...Done", self.log())
            self.wait(lambda: any("Inkwell" in t.text for t in self.titles()), "the new title")
            self.wait(lambda: self.icons_loaded(self.titles()), "its icon")
            [title] = self.titles()
            self.assertIn("Title ID 00030004/5a495741", title.text)
            self.assertTrue(served.exists("/title/00030004/5a495741/content/title.tmd"))
            title.find_element(By.CSS_SELECTOR, "button.danger").click()
            self.driver.find_element(By.ID, "confirm-yes").click()
            self.wait(lambda: not self.titles(), "the title to leave the grid")
            self.assertEqual(served.titles(), [])

    def test_install_a_selection_randomized_by_keyboard(self):
        with Served() as served:
            self.open(served)
            for path in ("/roms/Pocket Lantern.nds", "/roms/tidepool.nds"):
                self.game(path).find_element(By.CSS_SELECTOR, "input[type=checkbox]").send_keys(
                    Keys.SPACE)
            self.driver.find_element(By.ID, "randomize").send_keys(Keys.SPACE)
            button = self.driver.find_element(By.ID, "install-selected")
            self.assertEqual(button.text, "Install selected (2)")
            button.send_keys(Keys.ENTER)
            self.finished("2 installed, 0 skipped, 0 declined, 0 failed")
            self.assertEqual(self.log().count("Installation complete."), 2)
            self.assertEqual(self.log().count("Fixing Game Code...Done"), 2)
            self.wait(lambda: len(self.titles()) == 2, "both titles")
            ids = served.titles()
            self.assertEqual(len(ids), 2)
            self.assertNotIn("5a504c41", ids, "a random title ID, not the game's own")
            self.assertEqual(self.driver.find_element(By.ID, "install-selected").text,
                             "Install selected")

    def test_questions_answered_no_and_yes(self):
        # Title in use, answered No: nothing changes.
        with Served(installs=["/roms/Pocket Lantern.nds"]) as served:
            self.open(served)
            content = os.path.join(served.card, LANTERN_PATH.lstrip("/"), "content/00000000.app")
            before = read(content)
            self.game("/roms/Pocket Lantern.nds").find_element(By.CSS_SELECTOR,
                                                                "button.install").click()
            kind, text = self.question()
            self.assertEqual(kind, "titleInUse")
            self.assertIn("Title 00030004/5a504c41 is already used. Install anyway, in its place?", text)
            self.answer(False)
            self.finished("0 installed, 0 skipped, 1 declined, 0 failed")
            self.assertIn("Declined.", self.log())
            self.assertNotIn("Installation failed.", self.log())
            self.assertEqual(read(content), before)
        # No free home-menu slot, answered Yes.
        with Served(slots_taken=39) as served:
            self.open(served)
            self.game("/roms/mossy-tiles.nds").find_element(By.CSS_SELECTOR, "button.install").click()
            kind, text = self.question()
            self.assertEqual(kind, "noMenuSlot")
            self.assertIn("No home-menu slot is free. Install anyway?", text)
            self.answer(True)
            self.finished("1 installed, 0 skipped, 0 declined, 0 failed")
            self.assertIn("Open home-menu slot?...No", self.log())
        # A flashcard forwarder that exists, replaced.
        with Served(kind="fat", installs=["/roms/tidepool.nds"]) as served:
            self.open(served)
            self.game("/roms/tidepool.nds").find_element(By.CSS_SELECTOR, "button.install").click()
            kind, text = self.question()
            self.assertEqual(kind, "replace")
            self.assertIn("Forwarder /forwarders/tidepool.nds already exists. Replace it?", text)
            self.answer(True)
            self.finished("1 installed, 0 skipped, 0 declined, 0 failed")
            self.assertIn("Installation complete.", self.log())
            self.wait(lambda: len(self.titles()) == 1, "the forwarder")

    def test_a_failure_is_shown(self):
        with Served() as served:
            self.open(served)
            self.game("/roms/broken-header.nds").find_element(By.CSS_SELECTOR,
                                                               "button.install").click()
            self.finished("0 installed, 0 skipped, 0 declined, 1 failed")
            self.assertIn("Error: Header CRC check failed. This ROM may be corrupt.", self.log())
            self.assertIn("Installation failed.", self.log())
            self.assertEqual(served.titles(), [])

    def test_picture(self):
        if not OPTIONS.picture:
            self.skipTest("no --picture")
        games = ["/roms/cafe-pajaro.nds", "/roms/tidepool.nds"]
        with Served(installs=games) as served:
            self.open(served)
            # One more installed from the page, so that its log shows.
            self.game("/roms/Pocket Lantern.nds").find_element(By.CSS_SELECTOR,
                                                                "button.install").click()
            self.finished("1 installed, 0 skipped, 0 declined, 0 failed")
            self.wait(lambda: len(self.titles()) == 3, "the installed titles to show")
            self.wait(lambda: self.icons_loaded(self.titles() + self.games()), "every icon")
            self.driver.execute_script("document.getElementById('card-name').textContent ="
                                       " 'SD card /media/me/SDCARD'")
            self.driver.set_window_size(1280, 1700)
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
