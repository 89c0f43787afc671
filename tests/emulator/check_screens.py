#!/usr/bin/env python3
"""Boots the DS build of Brindlewick in DeSmuME, presses the same buttons as a
host run's key script, and checks after each press that both emulated screens
show the characters and colours of the host build's snapshot, cell by cell."""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

DESMUME = "/usr/games/desmume-cli"
COLUMNS, ROWS, CELL = 32, 24, 8
WIDTH, HEIGHT = COLUMNS * CELL, 2 * ROWS * CELL  # the window: upper screen above lower
BOOT_TIMEOUT = 30.0   # seconds until the first screen must be right
STEP_TIMEOUT = 10.0   # seconds after a press until the screens must be right
HOLD = 0.3            # seconds a button is held: many frames, still one press
INK_LEVEL = 60        # a channel this bright is ink; the backdrop is black

# DeSmuME's keyboard defaults.
EMULATOR_KEYS = {
    "A": "x", "B": "z", "X": "s", "Y": "a", "L": "q", "R": "w",
    "START": "Return", "UP": "Up", "DOWN": "Down", "LEFT": "Left", "RIGHT": "Right",
}

# The colour letters of a snapshot, by which of red, green and blue are lit.
COLOUR_OF_CHANNELS = {(1, 1, 1): "w", (1, 0, 0): "r", (1, 1, 0): "y", (0, 1, 0): "g"}


# What a press ends with when it is not a screen: the program's main returned
# (on the host, the launcher exits with 0) and the ARM7 switched the console
# off, which the emulator reports on its standard output.
POWER_OFF = "Shut Down: main returns and the console powers off"
EMULATOR_POWER_OFF = b"POWERED OFF"


class Journey:
    """Buttons pressed one after another from boot; the screens are checked
    at boot and after every press."""

    def __init__(self, name, image, card, presses):
        self.name = name
        self.image = image      # "images" or "images-ramdisk" in the DS build
        self.card = card        # the host's card holds the program image
        self.presses = presses  # (button or None at boot, what the screens show)


JOURNEYS = [
    Journey("no storage", "images", False, [
        (None, "the storage failure box"),
    ]),
    Journey("main menu", "images-ramdisk", True, [
        (None, "the main menu, cursor on Install"),
        ("DOWN", "cursor on Test"),
        ("DOWN", "cursor on Shut Down"),
        ("DOWN", "DOWN on the last item leaves it there"),
        ("UP", "cursor back on Test"),
        ("LEFT", "LEFT jumps to Install"),
        ("UP", "UP on the first item leaves it there"),
        ("RIGHT", "RIGHT jumps to Shut Down"),
        ("LEFT", "and LEFT back to Install"),
        ("B", "B does nothing in the main menu"),
        ("A", "the file browser with the image's details on the upper screen"),
        ("A", "the action menu"),
        ("B", "back in the browser"),
        ("X", "X (read by the ARM7) leaves the browser"),
        ("DOWN", "cursor on Test again"),
        ("DOWN", "cursor on Shut Down again"),
        ("A", POWER_OFF),
    ]),
]


# The screens the README's picture shows side by side: the main menu and the
# file browser.
PICTURES = [("main menu", 0), ("main menu", 10)]


def savePicture(work, path):
    shots = [os.path.join(work, "picture%d.png" % number) for _, number in PICTURES]
    if not all(os.path.exists(shot) for shot in shots):
        print("no picture: a journey did not reach its screens")
        return
    gap = ["(", "-size", "8x%d" % HEIGHT, "xc:#303030", ")"]
    subprocess.run(["convert", shots[0]] + gap + [shots[1], "+append", "-strip", "-define",
                    "png:exclude-chunks=date,time", path], check=True)


def loadFont(path):
    """The 64-pixel bitmap of each byte value, from the build's font table."""
    glyphs = []
    with open(path, encoding="ascii") as f:
        for line in f:
            line = line.strip()
            if line:
                glyphs.append(int(line, 16))
    if len(glyphs) != 256:
        raise SystemExit("font: %d glyphs in %s, expected 256" % (len(glyphs), path))
    return glyphs


def cellBits(pixels, x0, y0):
    """The cell's ink as a 64-bit number (row 0 in the top byte, bit 7 the
    leftmost pixel) and the channels lit in its ink."""
    bits, lit = 0, [0, 0, 0]
    for y in range(CELL):
        for x in range(CELL):
            at = ((y0 + y) * WIDTH + x0 + x) * 3
            rgb = pixels[at:at + 3]
            ink = max(rgb) >= INK_LEVEL
            bits = bits << 1 | ink
            if ink:
                for channel in range(3):
                    lit[channel] |= rgb[channel] >= INK_LEVEL
    return bits, tuple(lit)


class Screens:
    """What the window shows, per cell: bitmap and colour letter."""

    def __init__(self, pixels):
        self.cells = []
        for screen in range(2):
            rows = []
            for row in range(ROWS):
                rows.append([cellBits(pixels, column * CELL, (screen * ROWS + row) * CELL)
                             for column in range(COLUMNS)])
            self.cells.append(rows)


class Snapshot:
    """A host snapshot: text and colour letters of both screens."""

    def __init__(self, text):
        lines = text.splitlines()

        def section(title):
            at = lines.index("-- %s --" % title) + 1
            return [line[1:-1] for line in lines[at:at + ROWS]]

        self.text = [section("top"), section("bottom")]
        self.colours = [section("top colours"), section("bottom colours")]


def lastSnapshot(output):
    start = output.rfind("== snapshot ")
    if start < 0:
        raise RuntimeError("the host run wrote no snapshot:\n" + output)
    return Snapshot(output[start:])


def byteOf(char):
    """The byte a snapshot character stands for; '?' stands for itself and
    for every byte the console cannot show."""
    code = ord(char)
    return code if code <= 0xFF else ord("?")


def differences(snapshot, screens, font):
    """(screen, row, column, why) of every cell that does not match."""
    found = []
    for screen in range(2):
        for row in range(ROWS):
            for column in range(COLUMNS):
                letter = snapshot.colours[screen][row][column]
                char = snapshot.text[screen][row][column]
                want = 0 if letter == "." else font[byteOf(char)]
                bits, lit = screens.cells[screen][row][column]
                if bits != want:
                    found.append((screen, row, column, "glyph"))
                elif want and COLOUR_OF_CHANNELS.get(lit) != letter:
                    found.append((screen, row, column, "colour"))
    return found


def decodeRow(screens, screen, row, reverse):
    text = ""
    for bits, lit in screens.cells[screen][row]:
        text += reverse.get(bits, "\u00bf") if bits else " "
    return text


def report(snapshot, screens, font, found):
    reverse = {}
    for byte in list(range(0x20, 0x7F)) + list(range(0xA0, 0x100)):
        reverse.setdefault(font[byte], chr(byte))
    bad = {(s, r) for s, r, _, _ in found}
    for screen, title in enumerate(("upper", "lower")):
        print("  %s screen:" % title)
        for row in range(ROWS):
            want = snapshot.text[screen][row]
            if (screen, row) in bad:
                print("  !! host |%s|" % want)
                print("  !! DS   |%s|" % decodeRow(screens, screen, row, reverse))
            else:
                print("     both |%s|" % want)
    colours = [f for f in found if f[3] == "colour"]
    for screen, row, column, _ in colours[:5]:
        print("  colour differs at %s row %d column %d" % (("upper", "lower")[screen], row, column))


class Display:
    """A private X server for the emulator's window."""

    def __init__(self):
        read, write = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", "640x480x24", "-noreset",
             "-nolisten", "tcp"],
            pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        number = b""
        with os.fdopen(read, "rb") as pipe:
            while not number.endswith(b"\n"):
                chunk = pipe.read(1)
                if not chunk:
                    raise SystemExit("Xvfb did not start")
                number += chunk
        self.name = ":" + number.decode().strip()
        self.env = dict(os.environ, DISPLAY=self.name)

    def close(self):
        self.process.terminate()
        self.process.wait()


class Emulator:
    """DeSmuME on one image, ended by its pid."""

    def __init__(self, image, display, home):
        self.display = display
        self.log = os.path.join(home, "emulator.log")
        with open(self.log, "wb") as log:
            # Line-buffered, so that its messages reach the log as they come
            # (stdbuf execs the emulator: the pid stays the emulator's).
            self.process = subprocess.Popen(
                ["stdbuf", "-oL", DESMUME, "--disable-sound", "--load-type=1", image],
                env=dict(display.env, HOME=home), stdout=log, stderr=subprocess.STDOUT)
        self.window = None

    def poweredOff(self, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            with open(self.log, "rb") as log:
                if EMULATOR_POWER_OFF in log.read():
                    return True
            time.sleep(0.2)
        return False

    def _xdotool(self, *args):
        return subprocess.run(["xdotool"] + list(args), env=self.display.env,
                              capture_output=True, text=True)

    def capture(self):
        """The window's screens, or None while there is no window to read."""
        if self.process.poll() is not None:
            raise RuntimeError("the emulator ended")
        if not self.window:
            ids = self._xdotool("search", "--pid", str(self.process.pid)).stdout.split()
            self.window = ids[0] if ids else None
            if not self.window:
                return None
        shot = subprocess.run(["import", "-window", self.window, "-depth", "8", "rgb:-"],
                              env=self.display.env, capture_output=True)
        if shot.returncode != 0 or len(shot.stdout) != WIDTH * HEIGHT * 3:
            return None
        return Screens(shot.stdout)

    def press(self, button):
        key = EMULATOR_KEYS[button]
        self._xdotool("windowfocus", self.window)
        self._xdotool("keydown", key)
        time.sleep(HOLD)
        self._xdotool("keyup", key)

    def savePicture(self, path):
        subprocess.run(["import", "-window", self.window, path], env=self.display.env, check=True)

    def close(self):
        self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def hostRun(launcher, card, buttons):
    """A host run in DS mode with `buttons`, each pressed and released: its
    exit status (0 when main returned, 2 when it waits for more) and its last
    snapshot."""
    script = " ".join(button + " wait" for button in buttons)
    command = [launcher, "--ds"] + (["--fat", card] if card else []) + ["--keys", script]
    run = subprocess.run(command, capture_output=True, timeout=60)
    if run.returncode not in (0, 2):
        raise RuntimeError("%s failed (%d): %s" % (" ".join(command), run.returncode,
                                                   run.stderr.decode(errors="replace")))
    return run.returncode, lastSnapshot(run.stdout.decode("utf-8", errors="replace"))


def checkPowerOff(emulator, status):
    """Empty when both ended; otherwise what did not."""
    problems = []
    if status != 0:
        problems.append("the host program did not return from main (status %d)" % status)
    if not emulator.poweredOff(STEP_TIMEOUT):
        problems.append("the emulator did not report the console powered off")
    return problems


def waitForScreens(emulator, snapshot, font, timeout):
    """Polls the window until it matches; gives the last differences."""
    deadline = time.monotonic() + timeout
    screens, found = None, None
    while time.monotonic() < deadline:
        captured = emulator.capture()
        if captured:
            screens = captured
            found = differences(snapshot, screens, font)
            if not found:
                return screens, []
        time.sleep(0.2)
    return screens, found


def runJourney(journey, args, font, display, work):
    """Checks one journey; gives (passed, failed)."""
    card = None
    if journey.card:
        card = os.path.join(work, "card")
        shutil.rmtree(card, ignore_errors=True)
        os.makedirs(card)
        shutil.copy(args.host_image, os.path.join(card, "Brindlewick.nds"))
    image = os.path.join(args.ds_build, journey.image, "Brindlewick.nds")
    emulator = Emulator(image, display, work)
    passed = failed = 0
    try:
        buttons = []
        for number, (button, what) in enumerate(journey.presses):
            name = "%s %d: %s" % (journey.name, number, what)
            if button:
                buttons.append(button)
                emulator.press(button)
            status, snapshot = hostRun(args.host, card, buttons)
            if what == POWER_OFF:
                problems = checkPowerOff(emulator, status)
                print("%s: %s" % ("FAIL" if problems else "ok", name))
                for problem in problems:
                    print("  " + problem)
                passed += not problems
                failed += bool(problems)
                continue
            screens, found = waitForScreens(emulator, snapshot, font,
                                            BOOT_TIMEOUT if number == 0 else STEP_TIMEOUT)
            if screens is not None and not found:
                passed += 1
                print("ok: %s" % name)
                if args.picture and (journey.name, number) in PICTURES:
                    emulator.savePicture(os.path.join(work, "picture%d.png" % number))
                continue
            failed += 1
            print("FAIL: %s (after %s)" % (name, " ".join(buttons) or "boot"))
            if screens is None:
                print("  the emulator's window could not be read")
            else:
                report(snapshot, screens, font, found)
            break  # the rest of the journey starts from the wrong screen
        failed += len(journey.presses) - passed - failed
    finally:
        emulator.close()
    return passed, failed


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("ds_build", help="the DS build directory (images/, images-ramdisk/, font.txt)")
    parser.add_argument("--host", required=True, help="the host build's brindlewick launcher")
    parser.add_argument("--host-image", required=True,
                        help="the host build's Brindlewick.nds, which the test image's RAM disk holds")
    parser.add_argument("--picture", help="save a PNG of the file browser running in the emulator")
    args = parser.parse_args()

    font = loadFont(os.path.join(args.ds_build, "font.txt"))
    work = tempfile.mkdtemp(prefix="brindlewick-ds-")
    display = Display()
    passed = failed = 0
    try:
        for journey in JOURNEYS:
            p, f = runJourney(journey, args, font, display, work)
            passed += p
            failed += f
        if args.picture:
            savePicture(work, args.picture)
    finally:
        display.close()
        shutil.rmtree(work, ignore_errors=True)
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
