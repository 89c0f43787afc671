"""Starts each corpus game in melonDS twice: booted directly from melonDS's
homebrew SD card (melonDS patching its own card driver into the game, as a
flashcard's loader does), and through the flashcard forwarder that
`brindlewick-cli make` builds for it, from FAT16 and FAT32 cards. The
forwarder passes when its screens come to equal one of those the game showed
booted directly; the frames it took are printed. The games and what of their
screens is compared are DeSmuME's (tests.emulator.check_corpus)."""

import argparse
import concurrent.futures
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile

from tests.emulator import check_corpus as desmume
from tests.emulator.melonds import MelonDS

SETTLED_FROM, SETTLED_UNTIL = 360, 600  # frames: the directly booted game's screens kept
SETTLED_EVERY = 10
FORWARDER_FRAMES = 2400                 # frames until the forwarder's game must match
POLL = 10
LAYOUTS = [("FAT16", 16), ("FAT32", 32)]

# melonDS hands a directly booted game no argument, so argvtest says "No
# arguments passed!" there. Through its forwarder for /game.nds it must show
# one argument, the path: the digest of its lower screen then ("Arguments
# received:[1]", "[0] 0:/game.nds"; it shows fat: as 0:), valid for the
# pinned core.
ARGUMENT_SCREENS = {
    "ToolchainGenericDS-argvtest.nds": "3e379db082ad1904229c3f3ca60b0d774bc1cc01dd0daa391362feab7150bf86",
}

# Games that do not start in melonDS, booted directly either.
NOT_STARTING = {
    "ToolchainGenericDS-argvtest.srl": "its DSi-mode payload stops with \"TGDS boot fail\" in DS mode",
}

# The frames a directly booted game's screens are kept from and until, where
# not SETTLED_FROM and SETTLED_UNTIL: totp floods melonDS's log with
# unemulated I/O and runs at a few frames a second; its screen stands from
# about frame 50.
SETTLED = {"totp-nds.nds": (60, 120), "totp-nds.dsi": (60, 120)}


# Games that find their own files through their argument: booted directly in
# melonDS, without one, they stay on their start screen ("NitroFS init.
# Please wait."). Through the forwarder they must get past it.
NEED_THEIR_ARGUMENT = {"nflib-animation.nds"}


def lowerDigest(frame):
    return hashlib.sha256(desmume.LOWER.of(frame)).hexdigest()


def makeCard(path, fat, files):
    """A FAT card image made by mkfs.fat and mcopy, holding `files` ({card path: host path})."""
    megabytes = 32 if fat == 16 else 40
    subprocess.run(["mkfs.fat", "-C", "-F", str(fat), "-s", "1" if fat == 32 else "2", path,
                    str(megabytes * 1024)], check=True, capture_output=True)
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
    for cardPath, hostPath in files.items():
        folder = os.path.dirname(cardPath)
        if folder != "/":
            subprocess.run(["mmd", "-i", path, "::" + folder], env=env, capture_output=True)
        subprocess.run(["mcopy", "-i", path, hostPath, "::" + cardPath], env=env, check=True,
                       capture_output=True)
    return path


def settle(image, card, work, window):
    """The distinct frames a directly booted image shows in the window
    (first and last frame)."""
    emulator = MelonDS(image, work, card=card)
    frames = []
    try:
        emulator.frames(window[0])
        while emulator.frame < window[1]:
            frame = emulator.shot()
            if frame not in frames:
                frames.append(frame)
            emulator.frames(SETTLED_EVERY)
    finally:
        emulator.close()
    return frames


def until(image, card, work, matches):
    """Runs until a frame matches; gives the frames it took (None if none
    did) and the last frame."""
    emulator = MelonDS(image, work, card=card)
    last = None
    try:
        while emulator.frame < FORWARDER_FRAMES:
            emulator.frames(POLL)
            last = emulator.shot()
            if matches(last):
                return emulator.frame, last
    finally:
        emulator.close()
    return None, last


def savePicture(frame, path):
    subprocess.run(["convert", "-size", "256x384", "-depth", "8", "rgb:-", path], input=frame,
                   check=False, capture_output=True)


def game(args, name, part, work):
    """The lines that report on one game, and how many failed."""
    folder = tempfile.mkdtemp(dir=work)
    source = os.path.join(args.corpus, name)
    lines, failed = [], 0
    argumentScreen = name in ARGUMENT_SCREENS
    settled = []
    if not argumentScreen:
        card = makeCard(os.path.join(folder, "direct.img"), 32, {desmume.CARD_PATH: source})
        settled = settle(source, card, folder, SETTLED.get(name, (SETTLED_FROM, SETTLED_UNTIL)))
    wanted = {part.of(frame) for frame in settled if part.telling(part.of(frame))}
    if not wanted and not argumentScreen:
        shutil.rmtree(folder, ignore_errors=True)
        return ["FAIL: %s booted directly shows nothing in %s" % (name, part.name)], 1
    if argumentScreen:
        digest = ARGUMENT_SCREENS[name]

        def matches(frame):
            return lowerDigest(frame) == digest
        what = "the argument fat:/game.nds"
    elif name in NEED_THEIR_ARGUMENT:
        def matches(frame):
            return part.telling(part.of(frame)) and part.of(frame) not in wanted
        what = "past the screen it stays on booted directly, in %s" % part.name
    else:
        def matches(frame):
            return part.of(frame) in wanted
        what = part.name
    paths = ([] if name in desmume.ROOT_BANDS else [desmume.CARD_PATH]) + \
        ([desmume.FOLDER_PATH] if name in desmume.IN_FOLDER | desmume.ROOT_BANDS else [])
    for path in paths:
        if argumentScreen and path != desmume.CARD_PATH:
            continue
        forwarder = os.path.join(folder, "forwarder%d.nds" % len(lines))
        made = subprocess.run([args.cli, "make", source, "--for", "flashcard", "--path", path,
                               "-o", forwarder], capture_output=True, text=True)
        if made.returncode != 0:
            lines.append("FAIL: %s: brindlewick-cli make: %s" % (name, made.stdout + made.stderr))
            failed += 1
            continue
        layouts = LAYOUTS if path == desmume.CARD_PATH or name in desmume.ROOT_BANDS else LAYOUTS[-1:]
        for layout, fat in layouts:
            label = "%s through its forwarder (%s) on %s (%s)" % (name, path, layout, what)
            card = makeCard(os.path.join(folder, "card%d.img" % len(lines)), fat, {path: source})
            took, last = until(forwarder, card, folder, matches)
            os.remove(card)
            if took is not None:
                lines.append("ok: %s: %d frames" % (label, took))
                continue
            failed += 1
            lines.append("FAIL: %s: never showed what it shows booted directly" % label)
            if argumentScreen and last is not None:
                lines.append("  its lower screen's digest: %s" % lowerDigest(last))
            if args.failures and last is not None:
                os.makedirs(args.failures, exist_ok=True)
                stem = os.path.join(args.failures, "melonds-%s-%s-%s" % (
                    name, "root" if path == desmume.CARD_PATH else "folder", layout))
                if settled:
                    savePicture(settled[-1], stem + "-direct.png")
                savePicture(last, stem + "-forwarder.png")
                lines.append("  pictures: %s-direct.png, %s-forwarder.png" % (stem, stem))
    shutil.rmtree(folder, ignore_errors=True)
    return lines, failed


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("corpus", help="the folder of the corpus's game images")
    parser.add_argument("--cli", required=True, help="the built brindlewick-cli")
    parser.add_argument("--failures", help="a folder for the screens of failed runs")
    parser.add_argument("--jobs", type=int, default=min(4, len(os.sched_getaffinity(0))),
                        help="emulators run at once")
    parser.add_argument("--only", action="append", default=[], metavar="GAME",
                        help="check only this game (may be given more than once)")
    args = parser.parse_args()
    games = [(name, part) for name, part in desmume.GAMES if not args.only or name in args.only]
    for name, why in NOT_STARTING.items():
        if (name, desmume.BOTH) in games:
            print("not started in melonDS: %s: %s" % (name, why))
    games = [game for game in games if game[0] not in NOT_STARTING]
    work = tempfile.mkdtemp(prefix="brindlewick-melonds-corpus-")
    failed = passed = 0
    try:
        with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
            results = pool.map(lambda g: game(args, g[0], g[1], work), games)
            for lines, bad in results:
                for line in lines:
                    print(line, flush=True)
                failed += bad
                passed += sum(line.startswith("ok: ") for line in lines)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
