#!/usr/bin/env python3
"""Starts each corpus game in DeSmuME twice: booted directly, as a flashcard's
loader starts it (its driver area patched with the forwarder's card driver),
and through the flashcard forwarder that `brindlewick-cli make` builds for
it, from FAT16, FAT32 and partitioned FAT32 cards. The forwarder passes when
its screens come to equal one of those the game showed booted directly."""

import argparse
import concurrent.futures
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time

from tests.emulator.check_screens import Display  # noqa: E402
from tests.emulator import check_forwarders  # noqa: E402
from tests.emulator.check_forwarders import DESMUME, behindPartitionTable, volumeImage, windowOf  # noqa: E402

WIDTH, HEIGHT = 256, 384  # both screens, the upper one first
SETTLED_FROM, SETTLED_UNTIL = 6.0, 10.0  # seconds: the directly booted game's screens kept
FORWARDER_TIMEOUT = 40.0                 # seconds until the forwarder's game must match


class Part:
    """What of the screens is compared: a rectangle of the two screens."""

    def __init__(self, name, x, y, width, height):
        self.name, self.x, self.y, self.width, self.height = name, x, y, width, height

    def of(self, frame):
        if (self.x, self.y, self.width, self.height) == (0, 0, WIDTH, HEIGHT):
            return frame
        rows = [frame[((self.y + row) * WIDTH + self.x) * 3:][:self.width * 3]
                for row in range(self.height)]
        return b"".join(rows)

    def telling(self, crop):
        """Whether a crop shows anything: one of one colour only, in a part
        that is not the whole, says nothing of the game."""
        whole = self.width == WIDTH and self.height == HEIGHT
        return whole or crop != crop[:3] * (len(crop) // 3)


BOTH = Part("both screens", 0, 0, WIDTH, HEIGHT)
LOWER = Part("lower screen", 0, HEIGHT // 2, WIDTH, HEIGHT // 2)
# b9sTool's first line, "Initializing FAT...": what it prints first.
FIRST_LINE = Part("its first line", 0, 0, 19 * 8, 8)

# The games that start when booted directly, and what of their screens is
# compared. "/game.nds" at the card's root: booted directly, DeSmuME hands the
# game the argument "fat:/<its file name>", so the forwarder names that path.
GAMES = [
    ("armwrestler.nds", BOTH),
    ("b9sTool-boot.nds", FIRST_LINE),              # from a folder only, see ROOT_BANDS
    ("DSCord.nds", BOTH),                          # its fonts from its own image
    ("dsorganize-3-1129.nds", BOTH),
    ("Konotsu-Gunner.nds", BOTH),
    ("micrecord.nds", BOTH),
    ("moonshell.nds", BOTH),
    ("NDS_Music_Player.nds", BOTH),
    ("nesDS.nds", BOTH),
    ("nflib-animation.nds", LOWER),                # files from its own image; the upper screen moves
    ("periph_slot2.nds", BOTH),
    ("rockwrestler.nds", BOTH),
    ("ToolchainGenericDS-argvtest.nds", BOTH),     # shows its argument count and path
    ("ToolchainGenericDS-argvtest.srl", BOTH),
    ("totp-nds.dsi", BOTH),
    ("totp-nds.nds", BOTH),
]
CARD_PATH = "/game.nds"
# Games that read their own files also from a folder, where a user keeps them.
IN_FOLDER = {"nflib-animation.nds", "DSCord.nds"}
FOLDER_PATH = "/roms/game.nds"
# b9sTool breaks off its start with white bands on black screens whenever its
# directory is the card's root, booted directly too; from a folder it goes on
# ("Initializing FAT... good"). Its forwarder is tried from a folder only.
ROOT_BANDS = {"b9sTool-boot.nds"}

# Images of the corpus whose header is not a DS game's (header CRC wrong):
# the program makes no forwarder for them, and a forwarder that names one says so.
NOT_GAMES = ["dsi-language-compiler_rom.nds", "totp-test.dsi"]

LAYOUTS = [("FAT16", 16, False), ("FAT32", 32, False), ("FAT32, partitioned", 32, True)]

DRIVER_MAGIC = b"\xed\xa5\x8d\xbf Chishm\0"


def patchDriver(image, driver):
    """`image` with the card driver `driver` (a DLDI file) moved into the
    driver area of its ARM9 binary, as a flashcard's loader does; unchanged
    when it has none."""
    image = bytearray(image)
    romOffset, _, address, size = struct.unpack_from("<4I", image, 0x20)
    at = image.find(DRIVER_MAGIC, romOffset, romOffset + size)
    if at < 0:
        return bytes(image)
    base, dataEnd = struct.unpack_from("<2I", driver, 0x40)
    length, room = 1 << driver[0x0D], image[at + 0x0F]
    if room < driver[0x0D]:
        raise SystemExit("the driver area of the image is too small for the driver")
    distance = address + (at - romOffset) - base
    moved = bytearray(driver[:dataEnd - base])
    moved[0x0F] = room

    def fix(offset, limit):
        word = struct.unpack_from("<I", moved, offset)[0]
        if base <= word < base + limit:
            struct.pack_into("<I", moved, offset, word + distance)

    if driver[0x0E] & 0x01:  # every word that holds one of its addresses
        for offset in range(0x80, len(moved) - 3, 4):
            fix(offset, length)
    # The header's section bounds and entry points, its end included.
    for offset in list(range(0x40, 0x60, 4)) + list(range(0x68, 0x80, 4)):
        fix(offset, length + 1)
    image[at:at + len(moved)] = moved
    return bytes(image)


class Cards:
    """Card images made from one empty volume of each FAT type."""

    def __init__(self, work):
        self.work = work
        self.volumes = {}
        self.lock = threading.Lock()
        self.count = 0

    def make(self, folder, fat, partitioned, files):
        """A card image in `folder` holding `files` ({card path: host path})."""
        with self.lock:
            if fat not in self.volumes:
                path = os.path.join(self.work, "fat%d.volume" % fat)
                self.volumes[fat] = volumeImage(path, fat, False, {})
            self.count += 1
            path = os.path.join(folder, "card%03d.img" % self.count)
        shutil.copyfile(self.volumes[fat], path)
        env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
        for cardPath, hostPath in files.items():
            folder = os.path.dirname(cardPath)
            if folder != "/":
                subprocess.run(["mmd", "-i", path, "::" + folder], env=env,
                               capture_output=True)
            subprocess.run(["mcopy", "-i", path, hostPath, "::" + cardPath], env=env, check=True,
                           capture_output=True)
        if partitioned:
            with open(path, "rb") as f:
                data = behindPartitionTable(f.read(), fat)
            with open(path, "wb") as f:
                f.write(data)
        return path


def capture(window, display):
    shot = subprocess.run(["import", "-window", window, "-crop", "%dx%d+0+0" % (WIDTH, HEIGHT),
                           "-depth", "8", "rgb:-"], env=display.env, capture_output=True)
    return shot.stdout if shot.returncode == 0 and len(shot.stdout) == WIDTH * HEIGHT * 3 else None


def run(image, card, display, home, until, settledFrom=None, wanted=None, part=BOTH):
    """Boots `image` with `card` as the CompactFlash card. Gives the distinct
    frames seen from `settledFrom` on until `until` seconds, or, with `wanted`,
    the first frame whose compared part is among them (None if none came)."""
    emulator = subprocess.Popen([DESMUME, "--disable-sound", "--load-type=1", "--cflash-image=" + card,
                                 image], env=dict(display.env, HOME=home),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    frames, last = [], None
    try:
        start = time.monotonic()
        window = None
        while time.monotonic() - start < until and emulator.poll() is None:
            time.sleep(0.1)
            window = window or windowOf(emulator.pid, display.name)
            frame = capture(window, display) if window else None
            if frame is None:
                continue
            last = frame
            if wanted is not None:
                if part.of(frame) in wanted:
                    return frame, last
            elif time.monotonic() - start >= settledFrom and frame not in frames:
                frames.append(frame)
    finally:
        emulator.send_signal(signal.SIGTERM)
        try:
            emulator.wait(timeout=5)
        except subprocess.TimeoutExpired:
            emulator.kill()
            emulator.wait()
    return (frames, last) if wanted is None else (None, last)


def savePicture(frame, path):
    subprocess.run(["convert", "-size", "%dx%d" % (WIDTH, HEIGHT), "-depth", "8", "rgb:-", path],
                   input=frame, check=True)


class Check:
    def __init__(self, args, work):
        self.args, self.work = args, work
        self.cards = Cards(work)
        with open(args.driver, "rb") as f:
            self.driver = f.read()
        self.displays = threading.local()
        self.allDisplays = []
        self.lock = threading.Lock()

    def display(self):
        if not hasattr(self.displays, "one"):
            self.displays.one = Display()
            with self.lock:
                self.allDisplays.append(self.displays.one)
        return self.displays.one

    def game(self, name, part):
        """The lines that report on one game: direct boot, then forwarders."""
        folder = tempfile.mkdtemp(dir=self.work)
        game = os.path.join(self.args.corpus, name)
        direct = os.path.join(folder, "game.nds")  # the name the emulator passes on
        with open(game, "rb") as f:
            patched = patchDriver(f.read(), self.driver)
        with open(direct, "wb") as f:
            f.write(patched)
        lines, failed = [], 0
        card = self.cards.make(folder, 32, False, {CARD_PATH: game})
        settled, last = run(direct, card, self.display(), folder, SETTLED_UNTIL, SETTLED_FROM)
        os.remove(card)
        if not settled:
            return ["FAIL: %s booted directly: no screen" % name], 1
        wanted = {part.of(frame) for frame in settled if part.telling(part.of(frame))}
        if not wanted:
            return ["FAIL: %s booted directly shows nothing in %s" % (name, part.name)], 1
        paths = ([] if name in ROOT_BANDS else [CARD_PATH]) + \
            ([FOLDER_PATH] if name in IN_FOLDER | ROOT_BANDS else [])
        for path in paths:
            forwarder = os.path.join(folder, "forwarder%d.nds" % len(lines))
            made = subprocess.run([self.args.cli, "make", game, "--for", "flashcard", "--path", path,
                                   "-o", forwarder], capture_output=True, text=True)
            if made.returncode != 0:
                lines.append("FAIL: %s: brindlewick-cli make: %s" % (name, made.stdout + made.stderr))
                failed += 1
                continue
            layouts = LAYOUTS if path == CARD_PATH or name in ROOT_BANDS else LAYOUTS[-1:]
            for layout, fat, partitioned in layouts:
                what = "%s through its forwarder (%s) on %s (%s)" % (name, path, layout, part.name)
                card = self.cards.make(folder, fat, partitioned, {path: game})
                seen, last = run(forwarder, card, self.display(), folder, FORWARDER_TIMEOUT,
                                 wanted=wanted, part=part)
                os.remove(card)
                if seen is not None:
                    lines.append("ok: " + what)
                    continue
                failed += 1
                lines.append("FAIL: %s: never showed what it shows booted directly" % what)
                if self.args.failures and last is not None:
                    os.makedirs(self.args.failures, exist_ok=True)
                    where = "root" if path == CARD_PATH else "folder"
                    stem = os.path.join(self.args.failures,
                                        "%s-%s-%s" % (name, where, layout.replace(", ", "-")))
                    savePicture(settled[-1], stem + "-direct.png")
                    savePicture(last, stem + "-forwarder.png")
                    lines.append("  pictures: %s-direct.png, %s-forwarder.png" % (stem, stem))
        shutil.rmtree(folder, ignore_errors=True)
        return lines, failed

    def notGames(self):
        """A flashcard forwarder naming each image that is not a game."""
        for template in check_forwarders.TEMPLATES:
            with open(os.path.join(self.args.images, template), "rb") as f:
                check_forwarders.template_bytes[template] = f.read()
        font = check_forwarders.loadFont(self.args.font)
        failed = passed = 0
        for number, name in enumerate(NOT_GAMES):
            if self.args.only and name not in self.args.only:
                continue
            path = b"/roms/" + name.encode()
            with open(os.path.join(self.args.corpus, name), "rb") as f:
                card = check_forwarders.writeCard(os.path.join(self.work, "not-a-game%d" % number),
                                                  {path: f.read()})
            run = check_forwarders.Run("%s, named by a flashcard forwarder: not a DS game image" % name,
                                       "flashcard.nds",
                                       check_forwarders.patched("flashcard.nds", path + b"\0"),
                                       cflash=card, failure="not a game")
            if check_forwarders.check(run, number, self.work, self.display(), font, None):
                passed += 1
            else:
                failed += 1
        return passed, failed

    def close(self):
        for display in self.allDisplays:
            display.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("corpus", help="the folder of the corpus's game images")
    parser.add_argument("--cli", required=True, help="the built brindlewick-cli")
    parser.add_argument("--driver", required=True, help="the forwarder's card driver (mpcf.dldi)")
    parser.add_argument("--images", required=True, help="the folder with the built flashcard.nds")
    parser.add_argument("--font", required=True, help="the forwarder's font.c")
    parser.add_argument("--failures", help="a folder for the screens of failed runs")
    parser.add_argument("--jobs", type=int, default=3, help="emulators run at once")
    parser.add_argument("--only", action="append", default=[], metavar="GAME",
                        help="only this game of the corpus (repeatable)")
    args = parser.parse_args()

    games = [(name, part) for name, part in GAMES if not args.only or name in args.only]
    work = tempfile.mkdtemp(prefix="brindlewick-corpus-")
    check = Check(args, work)
    failed = passed = 0
    try:
        with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
            for lines, failures in pool.map(lambda g: check.game(*g), games):
                for line in lines:
                    print(line, flush=True)
                failed += failures
                passed += sum(line.startswith("ok:") for line in lines)
        more, failures = check.notGames()
        passed, failed = passed + more, failed + failures
    finally:
        check.close()
        shutil.rmtree(work, ignore_errors=True)
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
