#!/usr/bin/env python3
"""Boots the forwarder templates and forwarders made from them in DeSmuME and
reads back what the launcher drew on the upper screen; flashcard forwarders
also with a CompactFlash card to start their game from."""

import argparse
import glob
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from tests.emulator.check_screens import Display  # noqa: E402  (the private X server both tests use)

DESMUME = "/usr/games/desmume-cli"
SCREEN_COLUMNS, SCREEN_ROWS, CELL = 32, 24, 8
TOP_WIDTH, TOP_HEIGHT = 256, 192
BOOT_TIMEOUT = 20.0  # seconds from start until the screen must be right
INK_LEVEL = 128      # a pixel with any channel this bright is ink; paper is dark

# The templates' path fields: file offset and size.
TEMPLATES = {
    "sdcard.nds": (0x1DD74, 252),
    "flashcard.nds": (0x19655, 251),
}

PLACEHOLDER = "\ufffd"  # what the decoder calls the glyph for bytes without one
UNKNOWN = "\u00bf"      # a cell that matches no glyph


def loadFont(fontSource):
    """Maps each glyph's 64 pixels ('#' or '.') to its character."""
    rows = []
    with open(fontSource, encoding="ascii") as source:
        for line in source:
            line = line.strip()
            if len(line) == 11 and line.startswith('"') and line.endswith('",'):
                rows.append(line[1:9])
    glyphs = [rows[i:i + CELL] for i in range(0, len(rows), CELL)]
    chars = [chr(c) for c in range(0x20, 0x7F)] + [PLACEHOLDER]
    if len(glyphs) != len(chars):
        raise SystemExit("font: %d glyphs in %s, expected %d" % (len(glyphs), fontSource, len(chars)))
    return {"".join(g): c for g, c in zip(glyphs, chars)}


# The launcher's layout of the upper screen.
TEXT_COLUMN, TEXT_COLUMNS = 1, SCREEN_COLUMNS - 2
TITLE_ROW, LABEL_ROW, PATH_ROW, DRIVER_ROW, FOOTER_ROW = 1, 4, 5, 19, 22
DRIVER_NAME = "Brindlewick MPCF (GBA slot CF)"


def shownChar(byte):
    return chr(byte) if 0x20 <= byte <= 0x7E else PLACEHOLDER


# What the flashcard forwarder says when it cannot start the game.
BOOT_FAILURES = {
    "no card": ("No GBA-slot CompactFlash card", "to read the game from."),
    "not found": ("The game image is not on the", "card."),
    "too short": ("The game image is too short", "to be a DS game."),
    "not a game": ("The file named above is not a", "DS game image."),
    "does not fit": ("The game loads where this", "launcher cannot put it."),
    "no room": ("The game has too little room", "for the card driver."),
    "patched-in driver smaller than its code": (
        "The patched-in card driver is", "unusable: its header says it", "is smaller than its code."),
}
BOOTS_FROM_CFLASH = {"sdcard.nds": False, "flashcard.nds": True}


def expectedScreen(template, field, failure, started, driver=DRIVER_NAME):
    """The 24 rows the launcher draws for a path field's bytes; `failure`
    names why a launcher that starts games could not start this one, and
    `started` tells whether another launcher started it (and so handed it
    its card driver, named `driver`)."""
    grid = [[" "] * SCREEN_COLUMNS for _ in range(SCREEN_ROWS)]

    def put(row, text):
        for i, ch in enumerate(text[:SCREEN_COLUMNS - TEXT_COLUMN]):
            grid[row][TEXT_COLUMN + i] = ch

    put(TITLE_ROW, "Brindlewick forwarder")
    put(LABEL_ROW, "Game image:")
    end = field.find(b"\0")
    if end < 0:
        put(PATH_ROW, "Unreadable: the path field has")
        put(PATH_ROW + 1, "no terminating NUL byte.")
    elif end == 0:
        put(PATH_ROW, "None: the path field is empty.")
    else:
        text = "".join(shownChar(b) for b in field[:end])
        row = PATH_ROW
        for start in range(0, len(text), TEXT_COLUMNS):
            put(row, text[start:start + TEXT_COLUMNS])
            row += 1
        if BOOTS_FROM_CFLASH[template]:
            put(row + 1, "Starting the game...")
            for number, line in enumerate(BOOT_FAILURES[failure]):
                put(row + 2 + number, line)
            put(DRIVER_ROW, "Card driver (patched in):" if started else "Card driver (built in):")
            put(DRIVER_ROW + 1, driver)
        else:
            put(row + 1, "Starting the game is not part")
            put(row + 2, "of this launcher yet.")
    put(FOOTER_ROW, "Template: " + template)
    return ["".join(r) for r in grid]


def decodeScreen(pixels, width, font):
    """Reads the upper screen (raw RGB rows of `width` pixels) cell by cell."""
    rows = []
    for row in range(SCREEN_ROWS):
        text = []
        for column in range(SCREEN_COLUMNS):
            cell = []
            for y in range(CELL):
                base = ((row * CELL + y) * width + column * CELL) * 3
                for x in range(CELL):
                    rgb = pixels[base + x * 3:base + x * 3 + 3]
                    cell.append("#" if max(rgb) >= INK_LEVEL else ".")
            text.append(font.get("".join(cell), UNKNOWN))
        rows.append("".join(text))
    return rows


def windowOf(pid, display):
    env = dict(os.environ, DISPLAY=display)
    found = subprocess.run(["xdotool", "search", "--pid", str(pid)], env=env,
                           capture_output=True, text=True)
    ids = found.stdout.split()
    return ids[0] if ids else None


def capture(window, display, height):
    """The upper screen of the emulator's window as raw RGB."""
    env = dict(os.environ, DISPLAY=display)
    shot = subprocess.run(["import", "-window", window, "-crop", "%dx%d+0+0" % (TOP_WIDTH, height),
                           "-depth", "8", "rgb:-"], env=env, capture_output=True)
    return shot.stdout if shot.returncode == 0 else b""


def savePicture(window, display, path):
    env = dict(os.environ, DISPLAY=display)
    subprocess.run(["import", "-window", window, "-strip", "-define", "png:exclude-chunks=date,time",
                    "-colors", "16", path], env=env, check=True)


def boot(image, cflash, display, home, font, expected, picture=None):
    """Runs the emulator on `image`, with `cflash` (a directory, a volume image
    ending in .img, or None) as its CompactFlash card, until the screen reads
    as expected. Gives the rows last read (equal to `expected` on success)."""
    env = dict(os.environ, DISPLAY=display, HOME=home)
    card = []
    if cflash:
        card = ["--cflash-image=" + cflash] if cflash.endswith(".img") else ["--cflash-path=" + cflash]
    emulator = subprocess.Popen([DESMUME, "--disable-sound", "--load-type=1"] + card + [image], env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    seen = []
    try:
        deadline = time.monotonic() + BOOT_TIMEOUT
        window = None
        while time.monotonic() < deadline and emulator.poll() is None:
            time.sleep(0.25)
            window = window or windowOf(emulator.pid, display)
            if not window:
                continue
            pixels = capture(window, display, TOP_HEIGHT)
            if len(pixels) != TOP_WIDTH * TOP_HEIGHT * 3:
                continue
            seen = decodeScreen(pixels, TOP_WIDTH, font)
            if seen == expected:
                if picture:
                    savePicture(window, display, picture)
                break
    finally:
        emulator.send_signal(signal.SIGTERM)
        try:
            emulator.wait(timeout=5)
        except subprocess.TimeoutExpired:
            emulator.kill()
            emulator.wait()
    return seen


def pathOf(length, stem="/roms/"):
    """A path of exactly `length` characters: directories, then a name."""
    if length == 0:
        return b""
    if length == 1:
        return b"/"
    text = stem
    part = 0
    while len(text) + 12 < length:
        text += "dir%02d/" % part
        part += 1
    name = "game.nds"
    text += "g" * (length - len(text) - len(name)) + name
    assert len(text) == length, (length, len(text))
    return text.encode()


PATH_34 = b"/roms/nds/Brindle Quest (EU) 1.nds"
PATH_HIGH_BYTES = b"/roms/" + bytes(range(0x80, 0x100)) + b".nds"


def patchedCases(template):
    """(name, field bytes) for forwarders patched straight into `template`."""
    offset, size = TEMPLATES[template]
    longest = size - 1  # the longest path that leaves room for its NUL
    return [
        ("empty path", b"\0"),
        ("1 character", b"/\0"),
        ("34 characters, old bytes after the NUL", PATH_34 + b"\0" + b"Z" * (size - 35)),
        ("%d characters" % longest, pathOf(longest) + b"\0"),
        ("bytes 0x80-0xFF", PATH_HIGH_BYTES + b"\0"),
        ("unterminated", pathOf(size)),
    ]


def programCases(template):
    """(name, target path) for forwarders that the program itself makes."""
    offset, size = TEMPLATES[template]
    return [
        ("34 characters", PATH_34),
        ("%d characters" % (size - 1), pathOf(size - 1)),
        ("bytes 0x80-0xFF", PATH_HIGH_BYTES),
    ]


def crc16(data):
    crc = 0xFFFF
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def codelessImage():
    """A DS game image with a sound header and banner but no code."""
    banner_offset, banner_size = 0x4000, 0x840
    image = bytearray(banner_offset + banner_size)
    image[0x000:0x00C] = b"BRINDLEQUEST"
    image[0x00C:0x012] = b"BRQE01"
    image[0x068:0x06C] = banner_offset.to_bytes(4, "little")
    image[0x080:0x084] = len(image).to_bytes(4, "little")
    image[0x084:0x088] = (0x4000).to_bytes(4, "little")
    image[banner_offset:banner_offset + 2] = (1).to_bytes(2, "little")
    title = "Brindle Quest\nA test target".encode("utf-16-le")
    for slot in range(6):
        at = banner_offset + 0x240 + slot * 0x100
        image[at:at + len(title)] = title
    banner = image[banner_offset:banner_offset + banner_size]
    image[banner_offset + 2:banner_offset + 4] = crc16(banner[0x20:0x840]).to_bytes(2, "little")
    image[0x15E:0x160] = crc16(image[:0x15E]).to_bytes(2, "little")
    return bytes(image)


TEXT_FILE = b"Shopping list\n- bread\n- milk\n- a flashcard that starts my games\n" * 40


def withHeaderCrc(header):
    header = bytearray(header)
    header[0x15E:0x160] = crc16(header[:0x15E]).to_bytes(2, "little")
    return bytes(header)


def wrongCrc(image):
    """`image` with a changed title, its header CRC left as it was."""
    return b"X" + image[1:]


# Main RAM from here on is the launcher's own.
LOADER_AREA = 0x023A0000


def arm9Size(image):
    return int.from_bytes(image[0x2C:0x30], "little")


def movedArm9(image, address):
    """`image` with its ARM9 binary to be loaded and entered at `address`."""
    header = bytearray(image[:0x200])
    entry = int.from_bytes(header[0x24:0x28], "little") - int.from_bytes(header[0x28:0x2C], "little")
    header[0x24:0x28] = (address + entry).to_bytes(4, "little")
    header[0x28:0x2C] = address.to_bytes(4, "little")
    return withHeaderCrc(header) + image[0x200:]


# The game that boot cases start: a flashcard forwarder for a missing image,
# so that once started it shows a path of its own.
CHAINED_TARGET = b"/roms/end.nds"


def chainedGame():
    return patched("flashcard.nds", CHAINED_TARGET + b"\0")


def smallDriverArea(image):
    """`image` with its card driver area offering 512 bytes, too few for a driver."""
    at = image.find(b"\xed\xa5\x8d\xbf Chishm\0")
    assert at > 0, "no driver area"
    return image[:at + 15] + bytes([9]) + image[at + 16:]


def writeCard(card, files):
    """A card directory holding `files` ({card path: bytes})."""
    os.makedirs(os.path.join(card, "roms"), exist_ok=True)
    for path, data in files.items():
        host = os.path.join(os.fsencode(card), path.lstrip(b"/"))
        os.makedirs(os.path.dirname(host), exist_ok=True)
        with open(host, "wb") as f:
            f.write(data)
    return card


class Program:
    """Runs the built program headless to make forwarders, as a user would:
    Install, down the folders to the target, Install, Yes."""

    def __init__(self, launcher, images):
        self.launcher = launcher
        self.images = images

    def _bottomRows(self, dumpFile):
        with open(dumpFile, encoding="utf-8", errors="replace") as f:
            text = f.read()
        last = text.rsplit("-- bottom --\n", 1)[-1]
        return [line[1:-1] for line in last.splitlines()[:SCREEN_ROWS]]

    def _run(self, dsi, card, keys):
        dumpFile = card + ".snapshot.txt"
        mode = ["--sd", card] if dsi else ["--ds", "--fat", card]
        argv0 = "sd:/Brindlewick.dsi" if dsi else "fat:/Brindlewick.nds"
        subprocess.run([self.launcher] + mode + ["--keys", " ".join(keys + ["dump"]), "--dump", dumpFile,
                        "--", argv0], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        return self._bottomRows(dumpFile)

    def install(self, card, dsi, target, game):
        """Makes a forwarder of the image `game` at the card path `target` on a
        new card in the directory `card`, and gives the forwarder's bytes."""
        program = "Brindlewick.dsi" if dsi else "Brindlewick.nds"
        with open(os.path.join(self.images, program), "rb") as f:
            writeCard(card, {b"/" + program.encode(): f.read(), target: game})
        keys = ["A", "wait"]
        for _ in target.strip(b"/").split(b"/"):
            keys += self._towardsTarget(self._run(dsi, card, keys), program) + ["A", "wait"]
        keys += ["A", "wait", "A", "wait"]  # the action "Install", then Yes
        rows = self._run(dsi, card, keys)
        if not any("Installation complete." in row for row in rows):
            raise RuntimeError("the program did not install %r:\n%s" % (target, "\n".join(rows)))
        return self._forwarder(card, dsi, target)

    @staticmethod
    def _towardsTarget(rows, program):
        """Keys that move the browser's cursor onto the one entry on the way
        to the target (each folder on the way holds only that entry)."""
        entries = [i for i, row in enumerate(rows) if i > 0 and row[:1] in "> " and row[1:].strip()
                   and not row[1:].startswith(program)]
        cursor = [i for i, row in enumerate(rows) if row.startswith(">")]
        if len(entries) != 1 or len(cursor) != 1:
            raise RuntimeError("unexpected file browser:\n" + "\n".join(rows))
        steps = entries[0] - cursor[0]
        return ["DOWN"] * steps if steps >= 0 else ["UP"] * -steps

    @staticmethod
    def _forwarder(card, dsi, target):
        if dsi:
            found = glob.glob(os.path.join(card, "title", "*", "*", "content", "00000000.app"))
        else:
            name = os.fsdecode(target.rsplit(b"/", 1)[1])
            found = [os.path.join(card, "forwarders", name)]
        if len(found) != 1 or not os.path.exists(found[0]):
            raise RuntimeError("no forwarder found for %r" % target)
        with open(found[0], "rb") as f:
            return f.read()


def patched(template, field):
    offset, size = TEMPLATES[template]
    image = bytearray(template_bytes[template])
    assert len(field) <= size
    image[offset:offset + len(field)] = field
    return bytes(image)


template_bytes = {}


def report(name, expected, seen):
    print("FAIL: %s" % name)
    for row in range(SCREEN_ROWS):
        want = expected[row]
        got = seen[row] if row < len(seen) else ""
        mark = "  " if want == got else "!!"
        print("  %s want |%s|" % (mark, want))
        if want != got:
            print("  %s got  |%s|" % (mark, got))


class Run:
    """One boot: the image, the card it boots with, and what it must show."""

    def __init__(self, name, template, image, target=None, cflash=None, shows=None,
                 failure="no card"):
        self.name, self.template, self.image, self.target = name, template, image, target
        self.cflash = cflash
        offset, size = TEMPLATES[template]
        # The field on the screen: the image's own, or that of the game it started.
        self.started = shows is not None
        self.shows = shows if shows is not None else image[offset:offset + size]
        self.failure = failure


def bootCases(work):
    """Flashcard forwarders booted with a CompactFlash card."""
    def card(name, files):
        return writeCard(os.path.join(work, name), files)

    target = b"/roms/Chained Forwarder.nds"
    chained = chainedGame()
    shown = chained[TEMPLATES["flashcard.nds"][0]:][:TEMPLATES["flashcard.nds"][1]]
    return [
        Run("flashcard.nds, booted: starts the game it names", "flashcard.nds",
            patched("flashcard.nds", target + b"\0"), cflash=card("chain", {target: chained}),
            shows=shown, failure="not found"),
        Run("flashcard.nds, booted: a path that names its device", "flashcard.nds",
            patched("flashcard.nds", b"fat:" + target + b"\0"), cflash=card("device", {target: chained}),
            shows=shown, failure="not found"),
        Run("flashcard.nds, booted: the game is not on the card", "flashcard.nds",
            patched("flashcard.nds", target + b"\0"), cflash=card("empty", {}),
            failure="not found"),
        Run("flashcard.nds, booted: a file too short for a game", "flashcard.nds",
            patched("flashcard.nds", b"/roms/short.nds\0"),
            cflash=card("short", {b"/roms/short.nds": b"\0" * 100}), failure="too short"),
        Run("flashcard.nds, booted: a game with too small a driver area", "flashcard.nds",
            patched("flashcard.nds", b"/roms/small.nds\0"),
            cflash=card("small", {b"/roms/small.nds": smallDriverArea(chained)}), failure="no room"),
        Run("flashcard.nds, booted: a game with no code to load", "flashcard.nds",
            patched("flashcard.nds", b"/roms/codeless.nds\0"),
            cflash=card("codeless", {b"/roms/codeless.nds": codelessImage()}), failure="not a game"),
        Run("flashcard.nds, booted: a text file", "flashcard.nds",
            patched("flashcard.nds", b"/roms/notes.nds\0"),
            cflash=card("text", {b"/roms/notes.nds": TEXT_FILE}), failure="not a game"),
        Run("flashcard.nds, booted: a game whose header CRC is wrong", "flashcard.nds",
            patched("flashcard.nds", b"/roms/crc.nds\0"),
            cflash=card("crc", {b"/roms/crc.nds": wrongCrc(chained)}), failure="not a game"),
        Run("flashcard.nds, booted: a game whose ARM9 binary ends past the file", "flashcard.nds",
            patched("flashcard.nds", b"/roms/cut.nds\0"),
            cflash=card("cut", {b"/roms/cut.nds": chained[:len(chained) // 2]}), failure="not a game"),
        Run("flashcard.nds, booted: a game that loads over the launcher", "flashcard.nds",
            patched("flashcard.nds", b"/roms/high.nds\0"),
            cflash=card("high", {b"/roms/high.nds": movedArm9(chained, LOADER_AREA)}),
            failure="does not fit"),
        Run("flashcard.nds, booted: a game that leaves no room for its argument", "flashcard.nds",
            patched("flashcard.nds", b"/roms/full.nds\0"),
            cflash=card("full", {b"/roms/full.nds": movedArm9(chained, LOADER_AREA - arm9Size(chained))}),
            failure="does not fit"),
    ]


def behindPartitionTable(volume, fat):
    """A card whose one partition, at sector 2048, is the FAT volume `volume`."""
    start = 2048
    mbr = bytearray(512)
    mbr[0x1BE + 4] = 0x0C if fat == 32 else 0x06
    mbr[0x1BE + 8:0x1BE + 12] = start.to_bytes(4, "little")
    mbr[0x1BE + 12:0x1BE + 16] = (len(volume) // 512).to_bytes(4, "little")
    mbr[0x1FE:0x200] = b"\x55\xaa"
    return bytes(mbr) + bytes(512 * (start - 1)) + volume


def volumeImage(path, fat, partitioned, files):
    """A FAT volume image holding `files` ({card path: bytes}) after some
    clutter: long names, deleted entries, a directory over several sectors and
    a large file first, so that the last file's clusters lie past the first
    sector of the FAT. With `partitioned`, behind a partition table."""
    megabytes, sectorsPerCluster = {12: (4, 4), 16: (32, 2), 32: (40, 1)}[fat]
    volume = path + ".volume"
    subprocess.run(["mkfs.fat", "-C", "-F", str(fat), "-s", str(sectorsPerCluster), volume,
                    str(megabytes * 1024)], check=True, capture_output=True)
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1")

    def mtool(*args):
        subprocess.run(list(args), check=True, capture_output=True, env=env)

    filler = path + ".filler"
    with open(filler, "wb") as f:
        f.write(b"x" * 3000)
    mtool("mmd", "-i", volume, "::/roms")
    for i in range(20):
        mtool("mcopy", "-i", volume, filler, "::/roms/filler number %02d with a long name.txt" % i)
    for i in range(0, 20, 3):
        mtool("mdel", "-i", volume, "::/roms/filler number %02d with a long name.txt" % i)
    # FAT12 entries of clusters 682 and 683 straddle the FAT's second and third
    # sectors; this puts the files that follow across them.
    with open(filler, "wb") as f:
        f.write(b"x" * 1300 * 1024)
    mtool("mcopy", "-i", volume, filler, "::/big.bin")
    for cardPath, data in files.items():
        with open(filler, "wb") as f:
            f.write(data)
        mtool("mcopy", "-i", volume, filler, "::" + os.fsdecode(cardPath))
    with open(volume, "rb") as f:
        data = f.read()
    os.remove(volume)
    os.remove(filler)
    if partitioned:
        data = behindPartitionTable(data, fat)
    with open(path, "wb") as f:
        f.write(data)
    return path


def volumeCases(work):
    """The flashcard forwarder started from volume images of each FAT type."""
    if not (shutil.which("mkfs.fat") and shutil.which("mcopy")):
        print("note: mkfs.fat or mcopy missing; FAT12/16 and partitioned cards not tried")
        return []
    offset, size = TEMPLATES["flashcard.nds"]
    chained = chainedGame()
    forwarder = patched("flashcard.nds", b"/ROMS/chained forwarder.nds\0")
    runs = []
    for fat in (12, 16, 32):
        for partitioned in (False, True):
            name = "FAT%d%s" % (fat, ", partitioned" if partitioned else "")
            image = volumeImage(os.path.join(work, "fat%d%d.img" % (fat, partitioned)), fat, partitioned,
                                {b"/roms/Chained Forwarder.nds": chained})
            runs.append(Run("flashcard.nds, booted from %s: names matched in any case" % name,
                            "flashcard.nds", forwarder, cflash=image,
                            shows=chained[offset:offset + size], failure="not found"))
    return runs


def programRuns(args, work):
    """Forwarders the program made; without a card, and one booted with the
    card the program wrote it to."""
    program = Program(args.program, args.images)
    runs = []

    def make(name, template, target, game, cardName):
        card = os.path.join(work, cardName)
        try:
            return program.install(card, template == "sdcard.nds", target, game), card
        except (RuntimeError, OSError, subprocess.SubprocessError) as e:
            runs.append(Run(name, template, str(e)))  # reported as this case's failure
            return None, card

    for template in TEMPLATES:
        for name, target in programCases(template):
            full = "%s, made by the program: %s" % (template, name)
            image, _ = make(full, template, target, codelessImage(), "program%d" % len(runs))
            if image is not None:
                runs.append(Run(full, template, image, target))
    name = "flashcard.nds, made by the program, booted: starts the game it names"
    image, card = make(name, "flashcard.nds", PATH_34, chainedGame(), "program-boot")
    if image is not None:
        offset, size = TEMPLATES["flashcard.nds"]
        runs.append(Run(name, "flashcard.nds", image, PATH_34, cflash=card,
                        shows=chainedGame()[offset:offset + size], failure="not found"))
    return runs


def forwarders(args, work):
    runs = []
    for template in TEMPLATES:
        runs.append(Run(template + " as built", template, template_bytes[template]))
        for name, field in patchedCases(template):
            runs.append(Run("%s, patched: %s" % (template, name), template, patched(template, field)))
    runs += bootCases(work)
    runs += volumeCases(work)
    if args.program:
        runs += programRuns(args, work)
    return runs


PICTURE_CASE = "sdcard.nds, made by the program: 34 characters"


def check(run, number, work, display, font, picture):
    """True when the run's forwarder holds its target and the screen shows
    what it must."""
    if isinstance(run.image, str):
        print("FAIL: %s: %s" % (run.name, run.image))
        return False
    offset, size = TEMPLATES[run.template]
    field = run.image[offset:offset + size]
    if run.target is not None and field[:len(run.target) + 1] != run.target + b"\0":
        print("FAIL: %s: the path field holds %r" % (run.name, field))
        return False
    path = os.path.join(work, "case%02d.nds" % number)
    with open(path, "wb") as f:
        f.write(run.image)
    expected = expectedScreen(run.template, run.shows, run.failure, run.started)
    seen = boot(path, run.cflash, display.name, work, font, expected,
                picture if run.name == PICTURE_CASE else None)
    os.remove(path)
    if seen != expected:
        report(run.name, expected, seen)
        return False
    print("ok: %s" % run.name)
    return True


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("images", help="directory with sdcard.nds and flashcard.nds")
    parser.add_argument("font", help="the forwarder's font.c")
    parser.add_argument("--program", help="the built launcher, to make forwarders with the program too")
    parser.add_argument("--picture", help="save a PNG of a forwarder the program made, running")
    args = parser.parse_args()

    font = loadFont(args.font)
    for template in TEMPLATES:
        with open(os.path.join(args.images, template), "rb") as f:
            template_bytes[template] = f.read()

    work = tempfile.mkdtemp(prefix="brindlewick-emulator-")
    display = Display()
    passed = failed = 0
    try:
        for number, run in enumerate(forwarders(args, work)):
            if check(run, number, work, display, font, args.picture):
                passed += 1
            else:
                failed += 1
    finally:
        display.close()
        shutil.rmtree(work, ignore_errors=True)
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
