"""The DS build in melonDS, as built: its start-up, main menu and file browser
on a FAT32 card in melonDS's homebrew SD slot, each screen cell by cell the
host build's after the same presses; then a whole flashcard install through
the program's screens, checked on the card read back (fsck.fat -n clean,
/forwarders/<game> byte for byte the host build's and what `brindlewick-cli
install --fat` writes), and the replace question
answered No and Yes. Prints the frames each screen took."""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

from tests.emulator import check_screens as screens
from tests.emulator import flashcard_install as install
from tests.emulator.melonds import MelonDS

BOOT_FRAMES = 600   # frames until the first screen must be right
STEP_FRAMES = 1200  # frames after a press: an install copies through the card
POLL = 1            # frames between looks at the screens (a look takes one more)

# The DeSmuME journey through the main menu and the browser, from its first
# press (the boot screen is every journey's first) and but for its last:
# melonDS does not say that the console powered off.
MENU_JOURNEY = [p for p in screens.JOURNEYS[1].presses[1:] if p[1] != screens.POWER_OFF]


def waitForScreens(emulator, snapshot, font, limit):
    """Runs until both screens match the host's snapshot; gives the frames it
    took (None if they never did), the last screens and their differences."""
    start = emulator.frame
    shown, found = None, None
    while emulator.frame - start < limit:
        emulator.frames(POLL)
        shown = screens.Screens(emulator.shot())
        found = screens.differences(snapshot, shown, font)
        if not found:
            return emulator.frame - start, shown, []
    return None, shown, found


class Run(install.Run):
    """The flashcard install's runs, in melonDS and counted in frames."""

    def __init__(self, args, font, work, card):
        super().__init__(args, font, None, work, card)
        self.frames = []

    def journey(self, name, presses):
        before = os.path.join(self.work, "before")
        self.card.hostCopy(before)
        hostCard = os.path.join(self.work, "host")
        with open(os.path.join(self.work, "melonds.log"), "w") as log:
            emulator = MelonDS(self.args.image, self.work, card=self.card.image, log=log)
            try:
                buttons = []
                for number, (button, what) in enumerate([(None, "the main menu")] + presses):
                    if button:
                        buttons.append(button)
                        emulator.press(button)
                    shutil.rmtree(hostCard, ignore_errors=True)
                    shutil.copytree(before, hostCard)
                    _, snapshot = screens.hostRun(self.args.host, hostCard, buttons)
                    took, shown, found = waitForScreens(
                        emulator, snapshot, self.font, BOOT_FRAMES if number == 0 else STEP_FRAMES)
                    label = "%s %d: %s" % (name, number, what)
                    if not self.check(took is not None, label + ("" if took is None else
                                                                 " (%d frames)" % took)):
                        if shown is not None:
                            screens.report(snapshot, shown, self.font, found)
                        return None
                    self.frames.append((label, took))
                # The card as the console left it, after a reset so that the
                # core's buffer holds nothing back.
                emulator.saveCard(self.card.image)
                self.before = before
            finally:
                emulator.close()
        self.card.unpack()
        clean, report = self.card.fsck()
        self.check(clean, "%s: fsck.fat -n calls the card clean" % name, report)
        return hostCard


    def sameForwarder(self, name, hostCard):
        """Byte for byte the host build's, and what `brindlewick-cli install
        --fat` writes on a copy of the card as it was before."""
        super().sameForwarder(name, hostCard)
        cliCard = os.path.join(self.work, "cli")
        shutil.rmtree(cliCard, ignore_errors=True)
        shutil.copytree(self.before, cliCard)
        done = subprocess.run([self.args.cli, "install", "--fat", cliCard, "--ds", "--yes",
                               "/roms/" + install.GAME], capture_output=True, text=True)
        written = os.path.join(cliCard, "forwarders", install.GAME)
        same = False
        if done.returncode == 0 and os.path.exists(written):
            with open(written, "rb") as f:
                same = f.read() == self.card.read("/forwarders/" + install.GAME)
        self.check(same, "%s: /forwarders/%s is what brindlewick-cli install --fat writes" % (
            name, install.GAME), done.stdout + done.stderr)


def menuJourney(args, font, tools, work):
    """Start-up, the main menu and the browser on a card that holds the host
    build's program image."""
    os.makedirs(work)
    card = install.Card(work, "fat32", tools)
    card.make(args.host_image, args.corpus, megabytes=40)
    run = Run(args, font, work, card)
    run.journey("melonDS main menu", MENU_JOURNEY)
    return run


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--image", required=True, help="the DS build's Brindlewick.nds")
    parser.add_argument("--font", required=True, help="the DS build's font.txt")
    parser.add_argument("--host", required=True, help="the host build's brindlewick launcher")
    parser.add_argument("--host-image", required=True, help="the host build's Brindlewick.nds")
    parser.add_argument("--cli", required=True, help="the host build's brindlewick-cli")
    parser.add_argument("--corpus", required=True, help="the folder of game images")
    parser.add_argument("--layout", action="append", choices=["fat16", "fat32", "fat32-mbr"],
                        help="card layouts of the install (default: fat32)")
    args = parser.parse_args()
    tools = install.findTools()
    font = screens.loadFont(args.font)
    passed = failed = 0
    runs = []
    work = tempfile.mkdtemp(prefix="brindlewick-melonds-")
    try:
        run = menuJourney(args, font, tools, os.path.join(work, "menu"))
        runs.append(run)
        for layout in args.layout or ["fat32"]:
            folder = os.path.join(work, layout)
            os.makedirs(folder)
            card = install.Card(folder, layout, tools)
            card.make(args.image, args.corpus)
            run = Run(args, font, folder, card)
            install.install(run, "melonDS " + layout)
            runs.append(run)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for run in runs:
        passed += run.passed
        failed += run.failed
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
