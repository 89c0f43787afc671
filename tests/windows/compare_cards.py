#!/usr/bin/env python3
"""Runs the same commands with the Linux brindlewick-cli and with
brindlewick-cli.exe under Wine, each on its own copy of one card, and
compares what each prints (exit status, output, JSON) and what each leaves on
its card, byte for byte.

The cards: the build's demo card (its program image and test images) with the
corpus games in /roms/corpus, as an SD card given by a relative path, as an
SD card given to the Windows build in Windows spelling (Z:\\...\\card, its
games too), and as a flashcard in DS mode.

A game code an installation draws (for a game of code "####", or with
--randomize) comes from each C library's rand(), which differs: the titles of
drawn codes are paired by the game each starts (list --json), the Windows
card's title IDs and codes are read as the Linux card's in paths and output,
and their two files may differ only in the identity fields (the header's
game code, CRC, title ID and digest; the metadata's title ID and content
SHA-1), which check on each card finds consistent. Every other byte, name and
file must be equal, and so must the free space the cards report, but for the
PC disk's free space, which other programs change meanwhile.

    python3 -m tests.windows.compare_cards --linux build/default/brindlewick-cli \\
        --windows build/windows/brindlewick-cli.exe [--demo-card build/default/democard]

Without the corpus the test images alone are used, with one line saying so;
under CI=true a missing corpus fails."""

import argparse
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

SOURCE_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
IMAGE_SUFFIXES = (".nds", ".dsi", ".ids", ".srl", ".app")

# Where a drawn identity stands: (offset, size) in the content image's header
# and in the title metadata.
APP_IDENTITY = [(0x0C, 4), (0x15E, 2), (0x230, 4), (0xFEC, 20)]
TMD_IDENTITY = [(0x190, 4), (0x1F4, 20)]


def corpus_dir():
    """The corpus folder as tests/support/corpus.sh finds it, or None (its
    skip line printed); exits under CI=true when it is missing."""
    found = subprocess.run(
        ["bash", "-c", '. tests/support/corpus.sh; find_corpus . && echo "$corpus_dir"'],
        cwd=SOURCE_ROOT, stdout=subprocess.PIPE, text=True)
    if found.returncode == 2:
        sys.exit(1)
    lines = found.stdout.strip().splitlines()
    if found.returncode != 0:
        print(lines[-1] if lines else "skipped: no corpus")
        return None
    return lines[-1]


def own_icon_png(width=64, height=64):
    """An RGBA PNG with gradients, a transparent corner and more colours than
    an icon holds: something to scale and quantize."""
    rows = b""
    for y in range(height):
        row = bytearray([0])
        for x in range(width):
            alpha = 0 if x + y < 12 else 255
            row += bytes([x * 4 % 256, y * 4 % 256, (x * y) % 256, alpha])
        rows += bytes(row)

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


class Build:
    """One build's program and how it is started."""

    def __init__(self, name, command, env):
        self.name, self.command, self.env = name, command, env

    def run(self, args, cwd):
        done = subprocess.run(self.command + args, cwd=cwd, env=self.env,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=300)
        return done.returncode, done.stdout, done.stderr


class Side:
    """One build's run of a case: its directory (card/ and pc/ in it) and how
    it spells paths."""

    def __init__(self, build, root, windows_spelling):
        self.build, self.root, self.windows_spelling = build, root, windows_spelling
        self.tids = {}  # title ID (8 hex digits) -> game it starts, from list --json

    def path(self, relative):
        """A path below the side's directory as this side is given it."""
        if not self.windows_spelling:
            return relative
        if self.build.name == "windows":
            return "Z:" + os.path.join(self.root, relative).replace("/", "\\")
        return os.path.join(self.root, relative)


class Case:
    def __init__(self, name, flashcard, windows_spelling):
        self.name, self.flashcard, self.windows_spelling = name, flashcard, windows_spelling


CASES = [
    Case("SD card", False, False),
    Case("SD card, Windows paths (Z:\\...\\card)", False, True),
    Case("flashcard (DS mode)", True, False),
]


def seed_card(demo_card, corpus, target):
    shutil.copytree(demo_card, target, symlinks=True)
    if corpus:
        os.makedirs(os.path.join(target, "roms", "corpus"))
        for name in sorted(os.listdir(corpus)):
            if name.lower().endswith(IMAGE_SUFFIXES):
                shutil.copyfile(os.path.join(corpus, name),
                                os.path.join(target, "roms", "corpus", name))
    for top, dirs, files in os.walk(target):
        for name in dirs + files:
            os.chmod(os.path.join(top, name), 0o755 if name in dirs else 0o644)


def images_below(card):
    """Every game image on the card, relative to the card's parent, sorted."""
    found = []
    for top, dirs, files in os.walk(card):
        dirs.sort()
        for name in sorted(files):
            if name.lower().endswith(IMAGE_SUFFIXES) and not name.startswith("Brindlewick."):
                found.append(os.path.relpath(os.path.join(top, name), os.path.dirname(card)))
    return found


def sd_steps(games, randomized, pc_game, icon_game):
    def card(side):
        return ["--sd", side.path("card")]

    def spelled(side, paths):
        return [side.path(p) for p in paths]

    def kept_tid(side):
        # The first title both sides have under one ID for one game (not
        # drawn).
        for tid in sorted(side.tids):
            if side.other.tids.get(tid, "") == side.tids[tid]:
                return "00030004/" + tid
        return "00030004/00000000"

    def drawn_tid(side):
        for tid, target in side.tids.items():
            if target == "/" + randomized.split("/", 1)[1]:
                return "00030004/" + tid
        return "00030004/00000000"

    return [
        ("version", lambda s: ["--version"]),
        ("info --json (every image)", lambda s: ["info", "--json"] + spelled(s, games + [pc_game])),
        ("info --icon PNG", lambda s: ["info", "--icon", s.path("pc/icon.png"), s.path(icon_game)]),
        ("make --for sd", lambda s: ["make", s.path(icon_game), "--for", "sd", "--path",
                                     "/" + icon_game.split("/", 1)[1], "-o", s.path("pc/made-sd.nds")]),
        ("make --for flashcard", lambda s: ["make", s.path(icon_game), "--for", "flashcard", "--path",
                                            "/" + icon_game.split("/", 1)[1], "-o",
                                            s.path("pc/made-fat.nds")]),
        ("make own title and icon", lambda s: ["make", s.path(icon_game), "--for", "sd", "--path",
                                               "/roms/own.nds", "--title", "Own\\nforwarder",
                                               "--icon", s.path("pc/own.png"), "-o",
                                               s.path("pc/made-own.nds")]),
        ("install (every image)", lambda s: ["install"] + card(s) + ["--yes"] + spelled(s, games)),
        ("install --randomize", lambda s: ["install"] + card(s) + ["--yes", "--randomize",
                                                                    s.path(randomized)]),
        ("install from the PC, own title and icon",
         lambda s: ["install"] + card(s) + ["--yes", "--copy-to", "/roms/pc", "--title",
                                            "Brought\\nfrom the PC", "--title-for", "fr=Apporté",
                                            "--icon", s.path("pc/own.png"), s.path(pc_game)]),
        ("install again (skipped)", lambda s: ["install"] + card(s) + ["--yes"] + spelled(s, games[:3])),
        ("list", lambda s: ["list"] + card(s)),
        ("list --json", lambda s: ["list"] + card(s) + ["--json"]),
        ("check", lambda s: ["check"] + card(s)),
        ("check --json", lambda s: ["check"] + card(s) + ["--json"]),
        ("slots", lambda s: ["slots"] + card(s)),
        ("slots --json", lambda s: ["slots"] + card(s) + ["--json"]),
        ("remove a title", lambda s: ["remove"] + card(s) + [kept_tid(s), "--yes"]),
        ("remove a drawn title", lambda s: ["remove"] + card(s) + [drawn_tid(s), "--yes"]),
        ("list --json after removing", lambda s: ["list"] + card(s) + ["--json"]),
        ("check after removing", lambda s: ["check"] + card(s)),
    ]


def flashcard_steps(games, again, pc_game):
    def card(side):
        return ["--fat", side.path("card")]

    def spelled(side, paths):
        return [side.path(p) for p in paths]

    return [
        ("install --ds (every image)", lambda s: ["install"] + card(s) + ["--ds", "--yes"] + spelled(s, games)),
        ("install --again (replace)", lambda s: ["install"] + card(s) + ["--ds", "--yes", "--again",
                                                                          s.path(again)]),
        ("install from the PC, own title and icon",
         lambda s: ["install"] + card(s) + ["--ds", "--yes", "--title", "Brought\\nfrom the PC",
                                            "--icon", s.path("pc/own.png"), s.path(pc_game)]),
        ("list", lambda s: ["list"] + card(s)),
        ("list --json", lambda s: ["list"] + card(s) + ["--json"]),
        ("check", lambda s: ["check"] + card(s)),
        ("check --json", lambda s: ["check"] + card(s) + ["--json"]),
        ("slots --json", lambda s: ["slots"] + card(s) + ["--json"]),
        ("remove a forwarder", lambda s: ["remove"] + card(s) + [os.path.basename(again), "--yes"]),
        ("list --json after removing", lambda s: ["list"] + card(s) + ["--json"]),
    ]


def titles_of(listing):
    """Title ID (8 hex digits) -> the game it starts, from list --json."""
    try:
        document = json.loads(listing)
    except ValueError:
        return {}
    return {t["titleId"][8:]: t.get("target") for t in document.get("titles", [])
            if len(t.get("titleId", "")) == 16}


def pair_titles(linux, windows):
    """Windows title ID -> Linux title ID for titles of the same game whose IDs
    differ (drawn), and the same for their game codes."""
    by_target = {}
    for tid, target in linux.items():
        by_target.setdefault(target, []).append(tid)
    tids = {}
    for tid, target in windows.items():
        if tid in linux and linux[tid] == target:
            continue
        mates = [t for t in by_target.get(target, []) if t not in windows]
        if len(mates) == 1:
            tids[tid] = mates[0]
    codes = {bytes.fromhex(w).decode("latin-1"): bytes.fromhex(l).decode("latin-1")
             for w, l in tids.items()}
    return tids, codes


def substitute(text, table):
    """Every key of the table replaced by its value at once (so that swapped
    pairs stay swapped)."""
    if not table:
        return text
    pattern = re.compile("|".join(re.escape(k) for k in sorted(table, key=len, reverse=True)))
    return pattern.sub(lambda m: table[m.group(0)], text)


class Normalizer:
    """Reads the Windows side's output as the Linux side's: its path
    spellings, drawn title IDs and codes."""

    def __init__(self):
        self.paths = {}
        self.tids = {}
        self.codes = {}

    def text(self, text):
        text = substitute(text, self.paths)
        text = substitute(text, self.tids)
        if self.codes:
            words = re.compile(r"\b(" + "|".join(map(re.escape, self.codes)) + r")\b")
            text = words.sub(lambda m: self.codes[m.group(1)], text)
        return text

    def json(self, value):
        if isinstance(value, dict):
            return {self.text(k): self.json(v) for k, v in value.items()}
        if isinstance(value, list):
            return [self.json(v) for v in value]
        if isinstance(value, str):
            return self.text(value)
        return value


def mask_free_space(step, text):
    """The PC disk's free space changes under the run; everything else of
    slots is compared."""
    if not step.startswith("slots"):
        return text
    if step.endswith("--json"):
        try:
            document = json.loads(text)
        except ValueError:
            return text
        for key in ("free", "freeBlocks"):
            if key in document.get("card", {}):
                document["card"][key] = "(the PC disk's, not compared)"
        return json.dumps(document, indent=2)
    lines = text.split("\n")
    for i, line in enumerate(lines):
        if line.startswith("Free SD Space") and i + 2 < len(lines):
            lines[i + 1] = re.sub(r"[\d.]+(GB|MB|KB)? /", "(free) /", lines[i + 1])
            lines[i + 2] = re.sub(r"^\s*\d+ /", "   (free) /", lines[i + 2])
    return "\n".join(lines)


def compare_output(step, linux, windows, normalizer):
    """The differences of one command's two runs, as lines."""
    problems = []
    if linux[0] != windows[0]:
        problems.append("exit status %d (Linux) and %d (Windows)" % (linux[0], windows[0]))
    for stream, index in (("output", 1), ("error output", 2)):
        ours = linux[index].decode("utf-8", "replace")
        theirs = windows[index].decode("utf-8", "replace")
        # Windows' C runtime writes text with CR LF, as Windows programs do:
        # every line alike, else it is a difference.
        if re.search(r"(?<!\r)\n", theirs) or re.search(r"\r(?!\n)", theirs):
            problems.append("%s has lines not ended by CR LF" % stream)
        theirs = normalizer.text(theirs.replace("\r\n", "\n"))
        if "--json" in step or step.startswith("info --json"):
            try:
                ours = json.dumps(json.loads(ours), indent=2, sort_keys=True)
                theirs = json.dumps(normalizer.json(json.loads(windows[index].decode("utf-8"))),
                                    indent=2, sort_keys=True)
            except ValueError:
                pass
        ours, theirs = mask_free_space(step, ours), mask_free_space(step, theirs)
        if step.startswith("list"):
            ours, theirs = in_title_order(ours), in_title_order(theirs)
        if ours != theirs:
            problems.append("%s differs:\n%s" % (stream, first_difference(ours, theirs)))
    return problems


def in_title_order(text):
    """A listing's entries sorted: their order follows the title IDs, which
    drawn ones change."""
    try:
        document = json.loads(text)
        document["titles"] = sorted(document.get("titles", []), key=lambda t: json.dumps(t))
        return json.dumps(document, indent=2, sort_keys=True)
    except (ValueError, AttributeError):
        pass
    entries = []
    for line in text.split("\n"):
        if line.startswith(" ") and entries:
            entries[-1] += "\n" + line
        else:
            entries.append(line)
    return "\n".join(sorted(entries))


def first_difference(ours, theirs):
    a, b = ours.split("\n"), theirs.split("\n")
    for i in range(max(len(a), len(b))):
        left = a[i] if i < len(a) else "(nothing)"
        right = b[i] if i < len(b) else "(nothing)"
        if left != right:
            return "    line %d, Linux:   %r\n    line %d, Windows: %r" % (i + 1, left, i + 1, right)
    return "    (line endings)"


def tree(root):
    """Relative path -> None for a directory, the bytes for a file; a link
    as 'link TARGET'."""
    entries = {}
    for top, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(top, name)
            relative = os.path.relpath(path, root)
            if os.path.islink(path):
                entries[relative] = "link " + os.readlink(path)
            elif os.path.isdir(path):
                entries[relative] = None
            else:
                with open(path, "rb") as f:
                    entries[relative] = f.read()
    return entries


def differing_ranges(a, b):
    """The offsets where two byte strings of one length differ, as ranges."""
    ranges, start = [], None
    for i in range(len(a)):
        if a[i] != b[i]:
            if start is None:
                start = i
        elif start is not None:
            ranges.append((start, i))
            start = None
    if start is not None:
        ranges.append((start, len(a)))
    return ranges


def inside(ranges, fields):
    return all(any(f <= s and e <= f + n for f, n in fields) for s, e in ranges)


def compare_trees(linux_root, windows_root, tids):
    """Problems, files equal byte for byte, and files of drawn titles equal
    outside their identity fields."""
    ours, theirs = tree(linux_root), tree(windows_root)
    renamed = {}
    for path, value in theirs.items():
        parts = path.split(os.sep)
        renamed[os.sep.join(tids.get(p, p) for p in parts)] = (value, parts)
    problems, same, identity = [], 0, 0
    for path in sorted(set(ours) | set(renamed)):
        if path not in renamed:
            problems.append("only on the Linux card: " + path)
            continue
        if path not in ours:
            problems.append("only on the Windows card: " + path)
            continue
        left, (right, parts) = ours[path], renamed[path]
        if left == right:
            same += left is not None
            continue
        drawn = any(p in tids for p in parts)
        if drawn and isinstance(left, bytes) and isinstance(right, bytes) and len(left) == len(right):
            fields = TMD_IDENTITY if path.endswith("title.tmd") else APP_IDENTITY
            ranges = differing_ranges(left, right)
            if inside(ranges, fields):
                identity += 1
                continue
            problems.append("%s differs outside its identity fields at %s" % (
                path, ", ".join("0x%x-0x%x" % r for r in ranges[:8])))
            continue
        if isinstance(left, bytes) and isinstance(right, bytes):
            ranges = differing_ranges(left, right) if len(left) == len(right) else []
            problems.append("%s differs (%d and %d bytes%s)" % (
                path, len(left), len(right),
                ", at " + ", ".join("0x%x-0x%x" % r for r in ranges[:8]) if ranges else ""))
        else:
            problems.append("%s: %r and %r" % (path, str(left)[:40], str(right)[:40]))
    return problems, same, identity


def run_case(case, builds, seed, games, extras, work):
    sides = []
    for build in builds:
        root = os.path.join(work, case.name.split(" ")[0] + ("-win" if case.windows_spelling else "") +
                            ("-fat" if case.flashcard else ""), build.name)
        os.makedirs(root)
        shutil.copytree(seed, os.path.join(root, "card"), symlinks=True)
        pc = os.path.join(root, "pc")
        os.makedirs(pc)
        with open(os.path.join(pc, "own.png"), "wb") as f:
            f.write(own_icon_png())
        shutil.copyfile(os.path.join(root, extras["pc_source"]), os.path.join(pc, "game.nds"))
        sides.append(Side(build, root, case.windows_spelling))
    linux, windows = sides
    linux.other, windows.other = windows, linux
    normalizer = Normalizer()
    if case.windows_spelling:
        # Longest first: a game's path before the card's.
        for relative in ["card"] + games + ["pc/game.nds", "pc/own.png", "pc/icon.png",
                                              "pc/made-sd.nds", "pc/made-fat.nds", "pc/made-own.nds"]:
            normalizer.paths[windows.path(relative)] = linux.path(relative)
            normalizer.paths[json.dumps(windows.path(relative))[1:-1]] = json.dumps(
                linux.path(relative))[1:-1]
    if case.flashcard:
        steps = flashcard_steps(games, extras["again"], "pc/game.nds")
    else:
        steps = sd_steps([g for g in games if g != extras["randomized"]], extras["randomized"],
                         "pc/game.nds", extras["icon_game"])
    runs = []
    for step, arguments in steps:
        runs.append((step, [side.build.run(arguments(side), side.root) for side in sides]))
        if step.startswith("install") and not case.flashcard:
            # Each side's titles, and the drawn ones paired by their games.
            listed = [side.build.run(["list", "--sd", side.path("card"), "--json"], side.root)
                      for side in sides]
            linux.tids, windows.tids = titles_of(listed[0][1]), titles_of(listed[1][1])
            found, codes = pair_titles(linux.tids, windows.tids)
            normalizer.tids.update(found)
            normalizer.codes.update(codes)
    problems = []
    for step, results in runs:
        found = compare_output(step, results[0], results[1], normalizer)
        problems += ["%s: %s" % (step, p) for p in found]
        print("  %-44s %s" % (step, "same" if not found else "DIFFERENT"))
    reverse = dict(normalizer.tids)
    tree_problems, same, identity = compare_trees(os.path.join(linux.root, "card"),
                                                  os.path.join(windows.root, "card"), reverse)
    pc_problems, pc_same, _ = compare_trees(os.path.join(linux.root, "pc"),
                                            os.path.join(windows.root, "pc"), {})
    problems += ["card: " + p for p in tree_problems] + ["PC files: " + p for p in pc_problems]
    for side in sides:
        icon = os.path.join(side.root, "pc", "icon.png")
        if os.path.exists(icon):
            with open(icon, "rb") as f:
                wrong = png_problem(f.read())
            if wrong:
                problems.append("the %s build's icon PNG: %s" % (side.build.name, wrong))
    print("  card: %d files byte for byte the same, %d of drawn titles the same outside their "
          "identity fields (%d drawn titles); PC files: %d the same" % (
              same, identity, len(reverse), pc_same))
    return len(steps), problems


def png_problem(data, width=32, height=32):
    """What is wrong with an RGBA PNG of the icon's size, read by Python's
    zlib rather than by stb, which wrote it (and skips chunk CRCs): '' when
    nothing."""
    if not data.startswith(b"\x89PNG\r\n\x1a\n"):
        return "no PNG signature"
    at, idat, header = 8, b"", None
    while at < len(data):
        if at + 12 > len(data):
            return "a chunk cut short at %d" % at
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        (crc,) = struct.unpack(">I", data[at + 8 + length:at + 12 + length])
        if zlib.crc32(kind + body) & 0xFFFFFFFF != crc:
            return "chunk %r has a wrong CRC" % kind
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    if header != (width, height, 8, 6, 0, 0, 0):
        return "not a %dx%d RGBA image: %r" % (width, height, header)
    try:
        raw = zlib.decompress(idat)
    except zlib.error as e:
        return "its pixels do not inflate: %s" % e
    if len(raw) != height * (1 + width * 4):
        return "%d bytes of pixels" % len(raw)
    return ""


def compare_images(linux_cli, windows_cli):
    """The program image and templates each build made beside its program
    (images/): a difference as text, or ''."""
    ours = os.path.join(os.path.dirname(linux_cli), "images")
    theirs = os.path.join(os.path.dirname(windows_cli), "images")
    if not (os.path.isdir(ours) and os.path.isdir(theirs)):
        return ""
    problems, same, _ = compare_trees(ours, theirs, {})
    print("images the builds made: %d the same byte for byte" % same)
    return "; ".join(problems)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--linux", required=True, help="the Linux build's brindlewick-cli")
    parser.add_argument("--windows", required=True, help="the Windows build's brindlewick-cli.exe")
    parser.add_argument("--demo-card", help="the demo card the Linux build made "
                        "(default: democard beside --linux)")
    parser.add_argument("--wine", default="wine", help="the Wine to run it with")
    parser.add_argument("--wineprefix", help="the Wine prefix to use (default: a new one for the run)")
    parser.add_argument("--keep", action="store_true", help="keep the run's cards and print where")
    options = parser.parse_args()

    linux_cli = os.path.abspath(options.linux)
    windows_cli = os.path.abspath(options.windows)
    demo = os.path.abspath(options.demo_card or os.path.join(os.path.dirname(linux_cli), "democard"))
    for path in (linux_cli, windows_cli, demo):
        if not os.path.exists(path):
            print("error: %s is missing" % path, file=sys.stderr)
            return 1
    corpus = corpus_dir()
    if corpus is None and os.environ.get("CI") == "true":
        return 1

    work = tempfile.mkdtemp(prefix="brindlewick-compare-")
    env = dict(os.environ)
    env.pop("NO_COLOR", None)
    prefix = options.wineprefix or os.path.join(work, "wineprefix")
    os.makedirs(prefix, exist_ok=True)
    wine_env = dict(env, WINEDEBUG="-all", WINEPREFIX=os.path.abspath(prefix))
    for name in ("DISPLAY", "WAYLAND_DISPLAY"):
        wine_env.pop(name, None)
    wineserver = shutil.which("wineserver") or "/usr/lib/wine/wineserver"
    builds = [Build("linux", [linux_cli], env), Build("windows", [options.wine, windows_cli], wine_env)]
    status = 0
    # One wineserver for the whole run; stopped at the end when this run
    # started it (it acts on this prefix only).
    started = subprocess.run([wineserver, "-p"], env=wine_env).returncode == 0
    try:
        subprocess.run([options.wine, "cmd", "/c", "exit"], env=wine_env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=False)
        seed = os.path.join(work, "seed")
        seed_card(demo, corpus, seed)
        games = images_below(seed)
        games = ["card/" + g.split("/", 1)[1] for g in games]
        corpus_games = [g for g in games if g.startswith("card/roms/corpus/")]
        extras = {
            "pc_source": os.path.join("card", "roms", "tidepool.nds"),
            "randomized": next(g for g in games if "/homebrew/" in g),
            "again": next(g for g in games if "/homebrew/" in g),
            "icon_game": next((g for g in corpus_games if g.endswith("DSCord.nds")),
                              next(g for g in games if "/homebrew/" in g)),
        }
        print("%d images (%d of the corpus, %d test images), on %d cards" % (
            len(games), len(corpus_games), len(games) - len(corpus_games), len(CASES)))
        commands = 0
        for case in CASES:
            print(case.name + ":")
            count, problems = run_case(case, builds, seed, games, extras, work)
            commands += count
            for p in problems:
                print("    " + p.replace("\n", "\n    "))
            if problems:
                status = 1
        differences = compare_images(linux_cli, windows_cli)
        if differences:
            print("images the builds made: " + differences)
            status = 1
        print("%d commands run by both builds: %s" % (
            commands, "the same output and cards" if status == 0 else "DIFFERENCES above"))
    finally:
        if started:
            subprocess.run([wineserver, "-k"], env=wine_env, check=False)
        if options.keep:
            print("kept: " + work)
        else:
            shutil.rmtree(work, ignore_errors=True)
    return status


if __name__ == "__main__":
    sys.exit(main())
