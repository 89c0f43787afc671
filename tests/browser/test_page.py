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
import struct
import unittest
import zlib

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

    def __init__(self, kind="sd", installs=(), slots_taken=0, extra=()):
        self.kind = kind
        self.installs = installs
        self.slots_taken = slots_taken
        self.extra = extra  # (file of the PC's, card path) pairs copied first

    def __enter__(self):
        self.scratch = tempfile.mkdtemp(prefix="brindlewick-page-")
        self.card = os.path.join(self.scratch, "card")
        shutil.copytree(OPTIONS.card, self.card, symlinks=True)
        option = "--sd" if self.kind == "sd" else "--fat"
        for source, card_path in self.extra:
            shutil.copyfile(source, os.path.join(self.card, card_path.lstrip("/")))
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


def write_png(path, width, height, pixel):
    """An RGBA PNG of pixel(x, y) -> (r, g, b, a)."""
    rows = b"".join(b"\0" + bytes(c for x in range(width) for c in pixel(x, y))
                    for y in range(height))

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" +
                chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def quadrants(x, y):
    """Three colours the DS's 5 bits hold exactly, and a transparent corner."""
    if y < 32:
        return (248, 0, 0, 255) if x < 32 else (0, 0, 248, 255)
    return (0, 248, 0, 255) if x < 32 else (0, 0, 0, 0)


def banner_of(image_path):
    """The banner record of a game image, as long as its version says."""
    data = read(image_path)
    offset = struct.unpack_from("<I", data, 0x68)[0]
    version = struct.unpack_from("<H", data, offset)[0]
    length = {1: 0x840, 2: 0x940, 3: 0xA40, 0x103: 0x23C0}[version]
    return data[offset:offset + length]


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

    def test_a_large_folder_comes_in_pieces_as_it_is_scrolled(self):
        count = 10000
        with Served() as served:
            many = os.path.join(served.card, "roms", "many")
            os.makedirs(many)
            game = os.path.join(served.card, "roms", "tidepool.nds")
            for i in range(count):
                os.link(game, os.path.join(many, "game%05d.nds" % i))
            self.open(served)
            self.driver.find_element(By.CSS_SELECTOR,
                                     "#folders button[aria-label='Open folder many']").click()
            self.wait(lambda: "many" in self.driver.find_element(By.ID, "crumbs").text,
                      "the large folder to open")
            self.wait(lambda: self.games() and
                      self.games()[0].get_attribute("data-path") == "/roms/many/game00000.nds",
                      "its first images to show")
            self.assertLess(len(self.games()), count, "the whole folder came at once")
            shown = 0
            while shown < count:
                before = shown
                self.driver.execute_script("window.scrollTo(0, document.body.scrollHeight)")
                self.wait(lambda: len(self.games()) > before, "more images as the page scrolls")
                shown = len(self.games())
            self.assertEqual(shown, count)
            last = self.games()[-1]
            self.assertEqual(last.get_attribute("data-path"), "/roms/many/game%05d.nds" % (count - 1))
            self.wait(lambda: self.driver.find_element(By.ID, "games-more").get_attribute("hidden")
                      is not None, "the end of the folder")
            self.driver.execute_script("arguments[0].scrollIntoView()", last)
            self.wait(lambda: self.icons_loaded(self.games()[-4:]), "the icons in view")
            asked = self.driver.execute_script(
                "return performance.getEntriesByType('resource')"
                ".filter((e) => e.name.includes('/api/icon')).length")
            self.assertLess(asked, count / 2, "icons out of view were fetched")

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
                                                                "button.again").click()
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
            self.game("/roms/tidepool.nds").find_element(By.CSS_SELECTOR, "button.again").click()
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
            # Gone from the card after the page showed it.
            os.remove(os.path.join(served.card, "roms", "tidepool.nds"))
            self.game("/roms/tidepool.nds").find_element(By.CSS_SELECTOR, "button.install").click()
            self.finished("0 installed, 0 skipped, 0 declined, 1 failed")
            self.assertIn("/roms/tidepool.nds: not on the card", self.log())
            self.assertEqual(served.titles(), [])
            # The result line shows once.
            self.assertNotIn("0 installed, 0 skipped, 0 declined, 1 failed", self.log())
            self.assertEqual(self.status(), "")

    # ---- one verdict per game

    def test_a_game_with_a_forwarder_is_marked_and_skipped(self):
        with Served(installs=["/roms/Pocket Lantern.nds"]) as served:
            self.open(served)
            content = os.path.join(served.card, LANTERN_PATH.lstrip("/"), "content/00000000.app")
            before = read(content)
            lantern = self.game("/roms/Pocket Lantern.nds")
            self.assertIn("Has a forwarder: %s starts it." % LANTERN_ID, lantern.text)
            self.assertNotIn("Has a forwarder", self.game("/roms/tidepool.nds").text)
            lantern.find_element(By.CSS_SELECTOR, "button.install:not(.again)").click()
            self.finished("0 installed, 1 skipped, 0 declined, 0 failed")
            self.assertIn("Skipped /roms/Pocket Lantern.nds: %s already starts it" % LANTERN_ID,
                          self.log())
            self.assertEqual(served.titles(), ["5a504c41"])
            self.assertEqual(read(content), before)
            # Selected with another game: the other is installed, the duplicate skipped.
            self.driver.find_element(By.ID, "select-all").click()
            button = self.driver.find_element(By.ID, "install-selected")
            self.wait(lambda: button.text.startswith("Install selected ("), "a selection")
            self.assertNotIn("/roms/broken-header.nds", self.driver.execute_script(
                "return [...document.querySelectorAll('#game-grid input:checked')]"
                ".map(b => b.closest('li').dataset.path)"))

    def test_refused_images_have_no_install(self):
        with Served() as served:
            self.open(served)
            broken = self.game("/roms/broken-header.nds")
            self.assertIn("An installation refuses it: Header CRC check failed.", broken.text)
            button = broken.find_element(By.CSS_SELECTOR, "button.install")
            self.assertFalse(button.is_enabled())
            self.assertEqual(broken.find_elements(By.CSS_SELECTOR, "input[type=checkbox]"), [])
            self.assertTrue(self.game("/roms/tidepool.nds").find_element(
                By.CSS_SELECTOR, "button.install").is_enabled())
            # The card's own program images are never offered.
            self.driver.find_element(By.CSS_SELECTOR,
                                     "#crumbs button[aria-label='Go to /']").click()
            self.wait(lambda: self.driver.find_element(
                By.CSS_SELECTOR, "#crumbs [aria-current]").text == "Card", "the card's root")
            self.wait(lambda: not self.games(), "no game images at the root")
            self.assertTrue(self.driver.find_element(By.ID, "games-empty").is_displayed())

    def test_plain_ds_images_have_no_dsiware_mark(self):
        if not OPTIONS.corpus:
            self.skipTest("no corpus")
        names = ["micrecord.nds", "moonshell.nds", "dsorganize-3-1129.nds"]
        extra = [(os.path.join(OPTIONS.corpus, n), "/roms/" + n) for n in names]
        with Served(extra=extra) as served:
            self.open(served)
            for name in names:
                self.assertNotIn("DSiWare", self.game("/roms/" + name).text, name)
            self.assertIn("DSiWare title", self.game("/roms/Inkwell.dsi").text)
            self.game("/roms/micrecord.nds").find_element(By.CSS_SELECTOR, "button.install").click()
            self.finished("1 installed, 0 skipped, 0 declined, 0 failed")
            self.assertNotIn("This is a DSiWare title!", self.log(), "no question asked")

    # ---- games from this computer

    def test_games_copied_onto_the_card_and_installed(self):
        with Served() as served:
            pc = os.path.join(served.scratch, "pc")
            os.makedirs(pc)
            shutil.copyfile(os.path.join(served.card, "roms", "mossy-tiles.nds"),
                            os.path.join(pc, "dropped.nds"))
            shutil.copyfile(os.path.join(served.card, "roms", "broken-header.nds"),
                            os.path.join(pc, "bad.nds"))
            shutil.copyfile(os.path.join(served.card, "roms", "tidepool.nds"),
                            os.path.join(pc, "tidepool.nds"))
            os.remove(os.path.join(served.card, "roms", "mossy-tiles.nds"))
            self.open(served)
            self.driver.find_element(By.ID, "upload").send_keys(
                "\n".join(os.path.join(pc, n) for n in ("dropped.nds", "bad.nds", "tidepool.nds")))
            self.finished("1 installed, 0 skipped, 0 declined, 0 failed")
            self.assertTrue(served.exists("/roms/dropped.nds"))
            self.assertEqual(read(os.path.join(served.card, "roms", "dropped.nds")),
                             read(os.path.join(pc, "dropped.nds")))
            self.wait(lambda: any("Mossy" in t.text for t in self.titles()), "the new title")
            self.assertIn("Starts /roms/dropped.nds", self.titles()[0].text)
            self.assertIn("Has a forwarder", self.game("/roms/dropped.nds").text)
            # The refused game and the name already there: nothing left behind.
            self.assertFalse(served.exists("/roms/bad.nds"))
            self.assertEqual(read(os.path.join(served.card, "roms", "tidepool.nds")),
                             read(os.path.join(pc, "tidepool.nds")))
            leftovers = [n for n in os.listdir(os.path.join(served.card, "roms"))
                         if "brindlewick-part" in n]
            self.assertEqual(leftovers, [])

    def test_a_failed_copy_leaves_nothing(self):
        with Served() as served:
            pc = os.path.join(served.scratch, "pc")
            os.makedirs(pc)
            shutil.copyfile(os.path.join(served.card, "roms", "broken-header.nds"),
                            os.path.join(pc, "bad.nds"))
            shutil.copyfile(os.path.join(served.card, "roms", "tidepool.nds"),
                            os.path.join(pc, "tidepool.nds"))
            before = sorted(os.listdir(os.path.join(served.card, "roms")))
            self.open(served)
            self.driver.find_element(By.ID, "upload").send_keys(
                os.path.join(pc, "bad.nds") + "\n" + os.path.join(pc, "tidepool.nds"))
            self.wait(lambda: "It was not copied" in self.status(), "the refusal")
            status = self.status()
            self.assertIn("An installation refuses it: Header CRC check failed.", status)
            self.assertIn("/roms/tidepool.nds is already on the card; nothing was copied", status)
            self.assertEqual(sorted(os.listdir(os.path.join(served.card, "roms"))), before)
            self.assertEqual(served.titles(), [])

    # ---- a forwarder of one's own

    def own(self):
        details = self.driver.find_element(By.ID, "own")
        if not details.get_attribute("open"):
            details.find_element(By.TAG_NAME, "summary").click()
        return details

    def test_own_title_and_icon(self):
        with Served() as served:
            icon = os.path.join(served.scratch, "icon.png")
            write_png(icon, 64, 64, quadrants)
            self.open(served)
            self.own()
            self.driver.find_element(By.ID, "own-title").send_keys("Lantern Mine\\nby me")
            self.driver.find_element(By.ID, "own-icon").send_keys(icon)
            preview = self.driver.find_element(By.ID, "own-icon-preview")
            self.wait(lambda: preview.is_displayed(), "the icon as the console draws it")
            self.game("/roms/tidepool.nds").find_element(By.CSS_SELECTOR, "button.install").click()
            self.finished("1 installed, 0 skipped, 0 declined, 0 failed")
            self.wait(lambda: any("Lantern Mine" in t.text for t in self.titles()), "the new title")
            [title] = self.titles()
            self.assertIn("by me", title.text)
            self.assertIn("Starts /roms/tidepool.nds", title.text)
            self.wait(lambda: self.icons_loaded(self.titles()), "its icon")
            # The installed icon is the preview, pixel for pixel: the image's
            # colours, its transparent corner kept.
            pixels = self.driver.execute_script("""
                function read(img) {
                  if (img.tagName === 'CANVAS')
                    return Array.from(img.getContext('2d').getImageData(0, 0, 32, 32).data);
                  const c = document.createElement('canvas');
                  c.width = 32; c.height = 32;
                  const g = c.getContext('2d');
                  g.drawImage(img, 0, 0);
                  return Array.from(g.getImageData(0, 0, 32, 32).data);
                }
                return [read(arguments[0]), read(arguments[1])];""",
                preview, title.find_element(By.CSS_SELECTOR, "img.icon"))
            self.assertEqual(pixels[0], pixels[1])
            at = lambda x, y: tuple(pixels[1][(y * 32 + x) * 4:(y * 32 + x) * 4 + 4])
            self.assertEqual(at(0, 0), (255, 0, 0, 255))
            self.assertEqual(at(31, 0), (0, 0, 255, 255))
            self.assertEqual(at(0, 31), (0, 255, 0, 255))
            self.assertEqual(at(31, 31)[3], 0)

    def test_own_banner_file(self):
        with Served() as served:
            banner = os.path.join(served.scratch, "banner.bin")
            with open(banner, "wb") as f:
                f.write(banner_of(os.path.join(served.card, "roms", "cafe-pajaro.nds")))
            self.open(served)
            self.own()
            self.driver.find_element(By.ID, "own-banner").send_keys(banner)
            self.wait(lambda: self.driver.find_element(By.ID, "own-banner-name").text ==
                      "Banner banner.bin chosen.", "the banner file read")
            self.game("/roms/tidepool.nds").find_element(By.CSS_SELECTOR, "button.install").click()
            self.finished("1 installed, 0 skipped, 0 declined, 0 failed")
            self.wait(lambda: any("Café Pájaro" in t.text for t in self.titles()), "the banner's title")
            self.assertIn("Starts /roms/tidepool.nds", self.titles()[0].text)
            # A damaged banner file is refused before anything is installed.
            damaged = os.path.join(served.scratch, "damaged.bin")
            with open(damaged, "wb") as f:
                data = bytearray(read(banner))
                data[0x40] ^= 0xFF
                f.write(data)
            self.driver.find_element(By.ID, "own-banner").send_keys(damaged)
            self.wait(lambda: self.driver.find_element(By.ID, "own-banner-name").text ==
                      "Banner damaged.bin chosen.", "the damaged banner file read")
            self.game("/roms/mossy-tiles.nds").find_element(By.CSS_SELECTOR, "button.install").click()
            self.wait(lambda: "CRCs do not hold" in self.status(), "the refusal")
            self.assertEqual(len(served.titles()), 1)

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
        # A forwarder of one's own, chosen: a title typed, an icon picked and
        # drawn as the console draws it; a game already there, one refused.
        with Served(installs=["/roms/tidepool.nds"]) as served:
            icon = os.path.join(served.scratch, "icon.png")
            write_png(icon, 64, 64, quadrants)
            self.open(served)
            self.own()
            self.driver.find_element(By.ID, "own-title").send_keys("Tidepool\\nmy own title")
            self.driver.find_element(By.ID, "own-icon").send_keys(icon)
            self.wait(lambda: self.driver.find_element(By.ID, "own-icon-preview").is_displayed(),
                      "the icon preview")
            self.wait(lambda: self.icons_loaded(self.titles() + self.games()), "every icon")
            self.driver.execute_script("document.getElementById('card-name').textContent ="
                                       " 'SD card /media/me/SDCARD'")
            self.driver.set_window_size(1280, 1500)
            base = os.path.splitext(OPTIONS.picture)[0]
            games = self.driver.find_element(By.ID, "games")
            self.driver.execute_script("arguments[0].scrollIntoView()", games)
            self.driver.save_screenshot(base + "-own-forwarder.png")
            # The page at 400 px wide.
            self.driver.set_window_size(400, 1400)
            self.driver.execute_script("arguments[0].scrollIntoView()", games)
            self.driver.save_screenshot(base + "-narrow.png")


def main():
    global OPTIONS
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    parser.add_argument("--card", required=True, help="the demo card to copy")
    parser.add_argument("--chromium", required=True)
    parser.add_argument("--picture", help="save a picture of the page here")
    parser.add_argument("--corpus", help="a folder of real game images")
    OPTIONS, rest = parser.parse_known_args()
    OPTIONS.cli = os.path.abspath(OPTIONS.cli)
    if OPTIONS.picture:
        OPTIONS.picture = os.path.abspath(OPTIONS.picture)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
