"""The forwarder templates in melonDS, as built: both show "Brindlewick
forwarder" and their path, as made by `brindlewick-cli make` and as patched;
the flashcard forwarder without a homebrew card (its built-in driver finds no
GBA-slot card) and with one (melonDS's driver patched in, and named so); and
with melonDS's driver as that core carries it, whose header says 2 bytes,
which the forwarder must refuse by name and reason. The upper screen is read
cell by cell with the forwarder's font (tests.emulator.check_forwarders)."""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

from tests.emulator import check_forwarders as screens
from tests.emulator.melonds import MelonDS
from tests.emulator.melonds.check_corpus import makeCard

BOOT_FRAMES = 600
POLL = 5
MELONDS_DRIVER = "melonDS DLDI driver"
PATH = b"/roms/game.nds"


class Case:
    def __init__(self, name, template, image, failure=None, card=None, keepDriverSize=False,
                 patchedIn=False):
        self.name, self.template, self.image = name, template, image
        self.failure, self.card, self.keepDriverSize = failure, card, keepDriverSize
        self.patchedIn = patchedIn


def upper(frame):
    return frame[:screens.TOP_WIDTH * screens.TOP_HEIGHT * 3]


def check(case, work, font):
    """Gives the frames the screen took to read as it must, or None."""
    offset, size = screens.TEMPLATES[case.template]
    field = case.image[offset:offset + size]
    driver = MELONDS_DRIVER if case.patchedIn else screens.DRIVER_NAME
    expected = screens.expectedScreen(case.template, field, case.failure, case.patchedIn, driver)
    path = os.path.join(work, "case.nds")
    with open(path, "wb") as f:
        f.write(case.image)
    emulator = MelonDS(path, work, card=case.card, keepDriverSize=case.keepDriverSize)
    seen = []
    try:
        while emulator.frame < BOOT_FRAMES:
            emulator.frames(POLL)
            seen = screens.decodeScreen(upper(emulator.shot()), screens.TOP_WIDTH, font)
            if seen == expected:
                print("ok: %s (%d frames)" % (case.name, emulator.frame))
                return emulator.frame
    finally:
        emulator.close()
    screens.report(case.name, expected, seen)
    return None


def cases(args, work):
    for template in screens.TEMPLATES:
        with open(os.path.join(args.images, template), "rb") as f:
            screens.template_bytes[template] = f.read()
    found = []
    for template in screens.TEMPLATES:
        found.append(Case(template + " as built", template, screens.template_bytes[template]))
        kind = "sd" if template == "sdcard.nds" else "flashcard"
        game = os.path.join(work, "game.nds")
        with open(game, "wb") as f:
            f.write(screens.codelessImage())
        made = os.path.join(work, template + ".made")
        subprocess.run([args.cli, "make", game, "--for", kind, "--path", PATH.decode(), "-o", made],
                       check=True, capture_output=True)
        with open(made, "rb") as f:
            image = f.read()
        failure = "no card" if kind == "flashcard" else None
        found.append(Case(template + ", made by brindlewick-cli: its path", template, image, failure))
        field = screens.pathOf(screens.TEMPLATES[template][1] - 1) + b"\0"
        found.append(Case(template + ", patched: the longest path", template,
                          screens.patched(template, field), failure))
    flashcard = screens.patched("flashcard.nds", PATH + b"\0")
    empty = makeCard(os.path.join(work, "empty.img"), 32, {})
    found.append(Case("flashcard.nds on melonDS's card: its driver patched in, the game not there",
                      "flashcard.nds", flashcard, "not found", card=empty, patchedIn=True))
    found.append(Case("flashcard.nds with melonDS's driver saying 2 bytes: refused, and why",
                      "flashcard.nds", flashcard, "patched-in driver smaller than its code",
                      card=empty, keepDriverSize=True, patchedIn=True))
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("images", help="directory with sdcard.nds and flashcard.nds")
    parser.add_argument("font", help="the forwarder's font.c")
    parser.add_argument("--cli", required=True, help="the built brindlewick-cli")
    args = parser.parse_args()
    font = screens.loadFont(args.font)
    work = tempfile.mkdtemp(prefix="brindlewick-melonds-forwarders-")
    passed = failed = 0
    try:
        for case in cases(args, work):
            if check(case, work, font) is None:
                failed += 1
            else:
                passed += 1
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
