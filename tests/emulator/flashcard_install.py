#!/usr/bin/env python3
"""A whole flashcard install on emulated DS hardware: a card image made by
mkfs.vfat and mcopy, the DS build booted in DeSmuME with --cflash-image, the
program's own screens driven by key presses (each screen checked against the
host build's after the same presses), the emulator ended cleanly, and the card
checked on the host: fsck.fat -n clean, /forwarders/<game> byte for byte the
host build's. Further runs answer the replace question with No and with Yes."""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

from tests.emulator import check_screens as screens  # noqa: E402  (the DS screen test's helpers)

GAMES = ["DSCord.nds", "NDS_Music_Player.nds", "nesDS.nds"]
GAME = "DSCord.nds"  # the first entry of /roms in byte order
SECTOR = 512
PARTITION_START = 2048
STEP_TIMEOUT = 30.0   # seconds a screen may take: an install copies through the card
EXIT_TIMEOUT = 20.0
MARKER = b"not a forwarder: the No answer keeps me\n"

# From boot: Install, down the root's listing to [roms], into it, the first
# game, Install, and the question whether to install it. The main menu's
# cursor starts on Install.
def toQuestion(downs):
    return ([("A", "the browser at the card's root")] +
            [("DOWN", "down the listing")] * downs +
            [("A", "the browser in /roms"),
             ("A", "the action menu for the first game"),
             ("A", "are you sure you want to install")])


CONFIRM = [("A", "Yes: the install's log on the lower screen")]
LEAVE = [("B", "back in the browser"),
         ("X", "the main menu"),
         ("DOWN", "cursor on Test"),
         ("DOWN", "cursor on Shut Down")]


class Card:
    """A FAT volume image made by mkfs.vfat, optionally behind a partition
    table. One sector more than the volume follows it: DeSmuME cannot write
    an image's last sector."""

    def __init__(self, work, layout, tools):
        self.work = work
        self.partitioned = layout.endswith("-mbr")
        self.fat = 32 if layout.startswith("fat32") else 16
        self.tools = tools
        self.volume = os.path.join(work, "volume.img")
        self.image = os.path.join(work, "card.img")

    def make(self, program, corpus, megabytes=None):
        megabytes = megabytes or (48 if self.fat == 32 else 24)
        with open(self.volume, "wb") as f:
            f.truncate(megabytes * 1024 * 1024)
        options = ["-F", str(self.fat), "-n", "FLASHCARD"]
        if self.fat == 32:
            options += ["-s", "1"]
        if self.partitioned:
            options += ["-h", str(PARTITION_START)]
        self._run([self.tools["mkfs.vfat"]] + options + [self.volume])
        # The host lists a folder in byte order of the names, the DS in the
        # order of the entries on the card: made in byte order, they agree.
        # The folders an install makes are made beforehand for that reason.
        self._mtools("mcopy", program, "::/Brindlewick.nds")
        for folder in ["_nds", "forwarders", "roms"]:
            self._mtools("mmd", "::/" + folder)
        for game in GAMES:
            self._mtools("mcopy", os.path.join(corpus, game), "::/roms/" + game)
        self.pack()

    def _run(self, command):
        done = subprocess.run(command, capture_output=True, text=True,
                              env=dict(os.environ, MTOOLS_SKIP_CHECK="1"))
        if done.returncode != 0:
            raise SystemExit("%s failed:\n%s%s" % (" ".join(command), done.stdout, done.stderr))
        return done.stdout

    def _mtools(self, tool, *args):
        return self._run([self.tools[tool], "-i", self.volume] + list(args))

    def pack(self):
        """The card image from the volume: partition table first when asked for."""
        with open(self.volume, "rb") as f:
            volume = f.read()
        head = b""
        if self.partitioned:
            table = bytearray(PARTITION_START * SECTOR)
            entry = 446
            table[entry + 4] = 0x0C if self.fat == 32 else 0x06
            table[entry + 8:entry + 12] = PARTITION_START.to_bytes(4, "little")
            table[entry + 12:entry + 16] = (len(volume) // SECTOR).to_bytes(4, "little")
            table[510:512] = b"\x55\xaa"
            head = bytes(table)
        with open(self.image, "wb") as f:
            f.write(head + volume + bytes(SECTOR))

    def unpack(self):
        """The volume back out of the card image the emulator wrote."""
        with open(self.image, "rb") as f:
            data = f.read()
        start = PARTITION_START * SECTOR if self.partitioned else 0
        size = os.path.getsize(self.volume)
        with open(self.volume, "wb") as f:
            f.write(data[start:start + size])

    def fsck(self):
        done = subprocess.run([self.tools["fsck.fat"], "-n", self.volume], capture_output=True, text=True)
        report = done.stdout + done.stderr
        clean = done.returncode == 0 and "Leaving filesystem unchanged" not in report
        return clean, report

    def read(self, path):
        out = os.path.join(self.work, "extracted")
        if os.path.exists(out):
            os.remove(out)
        done = subprocess.run([self.tools["mcopy"], "-n", "-i", self.volume, "::" + path, out],
                              capture_output=True, env=dict(os.environ, MTOOLS_SKIP_CHECK="1"))
        if done.returncode != 0:
            return None
        with open(out, "rb") as f:
            return f.read()

    def write(self, path, data):
        source = os.path.join(self.work, "incoming")
        with open(source, "wb") as f:
            f.write(data)
        self._mtools("mcopy", "-o", source, "::" + path)
        self.pack()

    def hostCopy(self, directory):
        """The card's files as a host directory, for the host build's run."""
        shutil.rmtree(directory, ignore_errors=True)
        os.makedirs(directory)
        self._run([self.tools["mcopy"], "-s", "-n", "-i", self.volume, "::/*", directory])


class CardEmulator(screens.Emulator):
    """DeSmuME booting the DS image with the card image in the GBA slot."""

    def __init__(self, image, card, display, home):
        self.display = display
        self.log = os.path.join(home, "emulator.log")
        with open(self.log, "wb") as log:
            self.process = subprocess.Popen(
                ["stdbuf", "-oL", screens.DESMUME, "--disable-sound", "--load-type=1",
                 "--cflash-image", card, image],
                env=dict(display.env, HOME=home), stdout=log, stderr=subprocess.STDOUT)
        self.window = None

    def endCleanly(self):
        """Asks the emulator to quit as its window's close does, so that it
        writes the card image out; gives whether it ended by itself."""
        if self.window:
            self._xdotool("windowfocus", self.window)
            self._xdotool("key", "Escape")
        try:
            self.process.wait(timeout=EXIT_TIMEOUT)
            return True
        except subprocess.TimeoutExpired:
            self.close()
            return False


class Run:
    def __init__(self, args, font, display, work, card):
        self.args, self.font, self.display, self.work, self.card = args, font, display, work, card
        self.passed = self.failed = 0

    def check(self, ok, name, detail=""):
        print("%s: %s" % ("ok" if ok else "FAIL", name))
        if not ok and detail:
            print("  " + detail.replace("\n", "\n  "))
        self.passed += bool(ok)
        self.failed += not ok
        return ok

    def downsToRoms(self):
        """How far [roms] is from the cursor in the root's listing, which
        grows with the folders an install makes."""
        hostCard = os.path.join(self.work, "listing")
        self.card.hostCopy(hostCard)
        _, snapshot = screens.hostRun(self.args.host, hostCard, ["A"])
        rows = [row.strip() for row in snapshot.text[1]]
        return rows.index("[roms]") - rows.index(">Brindlewick.nds")

    def journey(self, name, presses):
        """Boots the DS image on the card and presses; each screen must be the
        host build's. Gives the host card of the whole journey."""
        before = os.path.join(self.work, "before")
        self.card.hostCopy(before)
        hostCard = os.path.join(self.work, "host")
        emulator = CardEmulator(self.args.image, self.card.image, self.display, self.work)
        buttons = []
        try:
            for number, (button, what) in enumerate([(None, "the main menu")] + presses):
                if button:
                    buttons.append(button)
                    emulator.press(button)
                shutil.rmtree(hostCard, ignore_errors=True)
                shutil.copytree(before, hostCard)
                _, snapshot = screens.hostRun(self.args.host, hostCard, buttons)
                shown, found = screens.waitForScreens(
                    emulator, snapshot, self.font, screens.BOOT_TIMEOUT if number == 0 else STEP_TIMEOUT)
                if not self.check(shown is not None and not found, "%s %d: %s" % (name, number, what)):
                    if shown is not None:
                        screens.report(snapshot, shown, self.font, found)
                    return None
            self.check(emulator.endCleanly(), "%s: the emulator quits when asked" % name)
        finally:
            if emulator.process.poll() is None:
                emulator.close()
        self.card.unpack()
        clean, report = self.card.fsck()
        self.check(clean, "%s: fsck.fat -n calls the card clean" % name, report)
        return hostCard

    def sameForwarder(self, name, hostCard):
        mine = self.card.read("/forwarders/" + GAME)
        with open(os.path.join(hostCard, "forwarders", GAME), "rb") as f:
            host = f.read()
        detail = "missing on the card" if mine is None else "%d bytes on the card, %d from the host" % (
            len(mine), len(host))
        self.check(mine == host, "%s: /forwarders/%s is byte for byte the host build's" % (name, GAME), detail)


def findTools():
    tools = {}
    for name in ["mkfs.vfat", "fsck.fat", "mcopy", "mmd"]:
        path = shutil.which(name) or shutil.which(name, path="/usr/sbin:/sbin")
        if not path:
            raise SystemExit("skipped: %s is not installed" % name)
        tools[name] = path
    return tools


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--image", required=True, help="the DS build's Brindlewick.nds with storage")
    parser.add_argument("--font", required=True, help="the DS build's font.txt")
    parser.add_argument("--host", required=True, help="the host build's brindlewick launcher")
    parser.add_argument("--corpus", required=True, help="the folder of game images")
    parser.add_argument("--layout", action="append", choices=["fat16", "fat32", "fat32-mbr"],
                        help="card layouts to run (default: fat16 and fat32-mbr)")
    args = parser.parse_args()
    tools = findTools()
    font = screens.loadFont(args.font)
    display = screens.Display()
    passed = failed = 0
    try:
        for layout in args.layout or ["fat16", "fat32-mbr"]:
            work = tempfile.mkdtemp(prefix="brindlewick-flashcard-")
            try:
                card = Card(work, layout, tools)
                card.make(args.image, args.corpus)
                run = Run(args, font, display, work, card)
                install(run, layout)
                passed += run.passed
                failed += run.failed
            finally:
                shutil.rmtree(work, ignore_errors=True)
    finally:
        display.close()
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


def install(run, layout):
    """First install, then the replace question answered No, then Yes."""
    name = layout + " install"
    hostCard = run.journey(name, toQuestion(run.downsToRoms()) + CONFIRM + LEAVE)
    if hostCard is None:
        return
    run.sameForwarder(name, hostCard)

    # A forwarder that is not the real one shows which answer was taken.
    run.card.write("/forwarders/" + GAME, MARKER)
    name = layout + " replace, No"
    question = toQuestion(run.downsToRoms()) + CONFIRM
    if run.journey(name, question + [("B", "No: the install stops")] + LEAVE) is None:
        return
    run.check(run.card.read("/forwarders/" + GAME) == MARKER,
              "%s: the existing forwarder is left as it was" % name)

    name = layout + " replace, Yes"
    hostCard = run.journey(name, question + [("A", "Yes: written anew")] + LEAVE)
    if hostCard is not None:
        run.sameForwarder(name, hostCard)


if __name__ == "__main__":
    sys.exit(main())
