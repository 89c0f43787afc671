#!/usr/bin/env python3
"""Frame counts of the DS build on emulated hardware: builds the benchmark
image (bench/ds/frames.cpp), makes a FAT32 card with mkfs.vfat behind a
partition table (the program at its root, a corpus game as /roms/game.nds,
folders of 100, 1,000 and 5,000 images with long names for the browser,
and the image again with a 16 MiB embedded template as /bench16.nds),
boots it in DeSmuME, waits for the console to switch off, and reads the
counts back from the card with mtools. Vertical blanks, 60 a second, do not
depend on the host's load.

usage: python3 -m bench.ds_frames [HOST_BUILD_DIR] [--json]   (from the source root)

Prints the table, or with --json the figures; exits 0 with a line starting
"skipped:" when the emulator or its tools are not there."""

import json
import os
import shutil
import subprocess
import sys
import tempfile

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
GAME = "DSCord.nds"
RUN_TIMEOUT = 900.0  # wall seconds for the whole run in the emulator
FOLDERS = (100, 1000, 5000)
LARGE_TEMPLATE = 16 * 1024 * 1024
CARD_MEGABYTES = 96  # the large template three times over: source, working copy, forwarder


def growTemplate(image, size):
    """The image with its embedded flashcard.nds made `size` bytes: the
    template's bytes moved to the image's end and padded with zeros (the file
    table entry points there; the old bytes stay, unused)."""
    data = bytearray(image)
    word = lambda at: int.from_bytes(data[at:at + 4], "little")
    fnt, fat = word(0x40), word(0x48)
    # The root's entries: a length byte (bit 7 for a folder), the name, and
    # a folder's id; files count up from the root's first file id.
    at = fnt + word(fnt)
    fileId = int.from_bytes(data[fnt + 4:fnt + 6], "little")
    while data[at]:
        length = data[at] & 0x7F
        folder = data[at] & 0x80
        name = bytes(data[at + 1:at + 1 + length])
        at += 1 + length + (2 if folder else 0)
        if folder:
            continue
        if name == b"flashcard.nds":
            entry = fat + 8 * fileId
            start, end = word(entry), word(entry + 4)
            template = bytes(data[start:end])
            data += bytes(-len(data) % 512)
            data[entry:entry + 8] = (len(data).to_bytes(4, "little") +
                                     (len(data) + size).to_bytes(4, "little"))
            return bytes(data) + template + bytes(size - len(template))
        fileId += 1
    sys.exit("bench/ds_frames: no flashcard.nds at the root of the image's filesystem")


def skip(why):
    print("skipped: " + why)
    sys.exit(0)


def build(host):
    for tool in ["arm-none-eabi-gcc", "Xvfb", "xdotool", "import", "stdbuf"]:
        if not shutil.which(tool):
            skip(tool + " is not installed")
    if not os.path.exists("/usr/games/desmume-cli"):
        skip("DeSmuME is not installed")
    quiet = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}
    if subprocess.run([os.path.join(SOURCE, "scripts", "ds-build"), host], **quiet).returncode:
        skip("the DS build failed (scripts/ds-build %s)" % host)
    done = subprocess.run(["cmake", "--build", os.path.join(host, "ds"), "--target", "images-bench"],
                          **quiet)
    if done.returncode:
        sys.exit("bench/ds_frames: the benchmark image did not build")
    return os.path.join(host, "ds", "images-bench", "Brindlewick.nds")


def measure(image, corpus):
    from tests.emulator import flashcard_install as fc
    from tests.emulator import check_screens as screens
    tools = fc.findTools()
    work = tempfile.mkdtemp(prefix="brindlewick-frames-")
    display = screens.Display()
    try:
        card = fc.Card(work, "fat32-mbr", tools)
        card.make(image, corpus, CARD_MEGABYTES)
        with open(os.path.join(corpus, GAME), "rb") as f:
            game = f.read()
        # Folders of many images with long names for the browser: each file
        # the game's header, which is all the browser reads of it.
        for count in FOLDERS:
            folder = os.path.join(work, "list%d" % count)
            os.makedirs(folder)
            for i in range(count):
                name = "%04d Game - A Long Title (Europe).nds" % i  # short aliases differ from the start
                with open(os.path.join(folder, name), "wb") as f:
                    f.write(game[:512])
            card._mtools("mcopy", "-s", folder, "::/")
        card.write("/roms/game.nds", game)
        with open(image, "rb") as f:
            card.write("/bench16.nds", growTemplate(f.read(), LARGE_TEMPLATE))
        home = os.path.join(work, "home")
        os.makedirs(home)
        emulator = fc.CardEmulator(image, card.image, display, home)
        try:
            if not emulator.poweredOff(RUN_TIMEOUT):
                sys.exit("bench/ds_frames: the benchmark did not finish in DeSmuME")
            emulator.capture()  # finds the window, which the clean end needs
            if not emulator.endCleanly():
                sys.exit("bench/ds_frames: DeSmuME did not end cleanly")
        finally:
            emulator.close()
        card.unpack()
        text = card.read("/bench.txt")
        if not text or not text.decode().rstrip().endswith("end"):
            sys.exit("bench/ds_frames: no counts on the card")
        figures = {}
        for line in text.decode().splitlines()[:-1]:
            name, frames, size, status, commands, sectors = line.split()
            if status != "ok":
                sys.exit("bench/ds_frames: %s failed on the console" % name)
            # A figure taken in several runs: their sums.
            f = figures.setdefault(name, {"frames": 0, "bytes": 0, "commands": 0, "sectors": 0,
                                          "runs": 0})
            for key, value in (("frames", frames), ("bytes", size), ("commands", commands),
                               ("sectors", sectors)):
                f[key] += int(value)
            f["runs"] += 1
        return figures
    finally:
        display.close()
        shutil.rmtree(work, ignore_errors=True)


def speed(figure):
    return figure["bytes"] / 1024.0 / max(figure["frames"], 1)


def goal_of(name, figures, ratio):
    """(goal, met, the measured reason when it is not) for the rows that have one."""
    f = figures[name]
    if name == "install":
        runs = f["runs"]
        per_copy = lambda row: figures[row]["frames"] / (2.0 * figures[row]["runs"])
        return ("1.3x", ratio <= 1.3,
                "%.1f frames a run over its floor: each copy in the flow's 128-byte pieces "
                "with the bar after each takes %.1f frames against %.1f straight, and each of "
                "the flow's waits rounds what came before it up to a frame's end"
                % ((f["frames"] - figures["install-floor"]["frames"]) / float(runs),
                   per_copy("copy-pieces-bar"), per_copy("copy-floor")))
    if name in ("page-deep-1000", "page-deep-5000"):
        return "3 frames", f["frames"] <= 3, "the page's own work"
    if name == "journey-1000":
        pages = 48
        presses = 2 * 2 * pages
        return ("120 frames", f["frames"] <= 120,
                "a page takes two RIGHT presses and a button counts again only after a "
                "sample without it (keysDown, no repeat): %d frames of presses for %d pages, "
                "%d of the pages' own work" % (presses, pages, f["frames"] - presses))
    if name == "copy-floor-16m":
        read, write = speed(figures["raw-read"]), speed(figures["raw-write"])
        return (">= 35 KiB a frame", speed(f) >= 35,
                "raw reads %.1f and writes %.1f KiB a frame allow %.1f for a copy, which reads "
                "and writes each byte" % (read, write, 1 / (1 / read + 1 / write)))
    return "", None, ""


def rows(figures):
    """(what, figure, ratio to the floor) for the table."""
    named = [("start-up: from the program's start to the main menu drawn", "startup")]
    for count in FOLDERS:
        named += [("browser, %d images: into the folder from the root, on to page 1" % count,
                   "open-%d" % count),
                  ("browser, %d images: paging to the deepest page, two RIGHT presses a page" % count,
                   "journey-%d" % count),
                  ("browser, %d images: page change near the start" % count, "page-first-%d" % count),
                  ("browser, %d images: page change at the deepest page" % count,
                   "page-deep-%d" % count),
                  ("browser, %d images: highlight onto a file" % count, "highlight-%d" % count)]
    named += [("browser, 1,000 images: the folder read to its end by the FAT layer", "list-fat-1000"),
              ("  the same through the device table's readdir", "list-readdir-1000"),
              ("  the same with the browser's tests of each entry", "list-browser-1000")]
    named += [("  a page change's parts deep in 1,000 images, in scanlines (263 a frame): "
               "21 entries read from a kept place", "part-list"),
              ("  the same: an image's details on the upper screen (printItem)", "part-item"),
              ("  the same: the menu of 20 long names drawn (printMenu)", "part-menu"),
              ("  a copy's progress bar, its 30 marks drawn one at a time, in scanlines",
               "part-bar")]
    named += [("card: the free-cluster count, a sweep of the FAT (once a mount)", "free-count"),
             ("card: raw sector reads, 1 MiB in 32-sector commands", "raw-read"),
             ("card: raw sector writes, 512 KiB in 32-sector commands", "raw-write"),
             ("floor: an install's bytes copied straight, 32 KiB buffers", "copy-floor"),
             ("  the same copy in the install's 128-byte pieces", "copy-pieces"),
             ("  the same, with the progress bar after each piece", "copy-pieces-bar"),
             ("floor of an install: its writes straight (working copy; its header, banner, "
              "path; the forwarder), its flow's frame waits", "install-floor"),
             ("whole flashcard install, bundled template", "install"),
             ("floor: a 16 MiB template install's bytes copied straight, 32 KiB buffers "
              "(the FAT layer's straight copy)", "copy-floor-16m"),
             ("floor of the install with a 16 MiB template, as above", "install-floor-16m"),
             ("whole flashcard install, 16 MiB template", "install-16m")]
    out = []
    for what, name in named:
        f = figures[name]
        if f["runs"] > 1:
            what += " (%d runs)" % f["runs"]
        ratio = None
        if name.startswith(("copy", "install")):
            floor = "copy-floor" if name.startswith("copy") else "install-floor"
            floor += "-16m" if name.endswith("-16m") else ""
            ratio = f["frames"] / max(figures[floor]["frames"], 1)
        goal, holds, reason = goal_of(name, figures, ratio)
        out.append((what, f["frames"], f["bytes"], ratio, goal, holds, reason, f["commands"],
                    f["sectors"]))
    return out


def table(figures):
    all_rows = rows(figures)
    width = max(len(r[0]) for r in all_rows)
    lines = ["%-*s %7s %10s %9s %7s %15s" % (width, "DS build in DeSmuME", "frames", "bytes",
                                             "KiB/frame", "/floor", "card commands")]
    for what, frames, size, ratio, goal, holds, reason, commands, sectors in all_rows:
        verdict = "met" if holds else "NOT met: " + reason
        lines.append("%-*s %7d %10d %9.1f %7s %15s%s" % (
            width, what, frames, size, size / 1024.0 / max(frames, 1),
            "" if ratio is None else "%.2fx" % ratio,
            "%d x %.1f" % (commands, sectors / commands) if commands else "",
            "  (goal %s: %s)" % (goal, verdict) if goal else ""))
    return "\n".join(lines)


def main():
    args = [a for a in sys.argv[1:] if a != "--json"]
    if any(a.startswith("-") for a in args) or len(args) > 1:
        sys.exit(__doc__)
    host = os.path.abspath(args[0] if args else os.path.join(SOURCE, "build", "default"))
    # The corpus as the tests find it: BRINDLEWICK_CORPUS (or its roms/).
    corpus = os.environ.get("BRINDLEWICK_CORPUS") or os.path.join(SOURCE, "..", "shared", "corpus")
    if os.path.isdir(os.path.join(corpus, "roms")):
        corpus = os.path.join(corpus, "roms")
    if not os.path.exists(os.path.join(corpus, GAME)):
        skip("the shared corpus is not there (%s)" % corpus)
    figures = measure(build(host), corpus)
    if "--json" in sys.argv:
        # Each row as (what, frames, bytes, ratio, goal, met); the reasons
        # of the goals not met, and the card commands, beside them.
        all_rows = rows(figures)
        print(json.dumps({"figures": figures, "rows": [r[:6] for r in all_rows],
                          "reasons": {r[0]: r[6] for r in all_rows if r[4] and not r[5]}}))
    else:
        print(table(figures))


if __name__ == "__main__":
    main()
