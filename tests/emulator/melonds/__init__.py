"""melonDS in node: the npm registry's libretro core, pinned by version and
by the SHA-256 of its WebAssembly, driven frame by frame by run.js. A
test-time download (GPL-3), never shipped or linked."""

import hashlib
import os
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))
RUNNER = os.path.join(HERE, "run.js")
PACKAGE = "@emulatorjs/core-melonds@4.2.3"
WASM_SHA256 = "944049ac4beb60dd304c1596dfa56ba0fd8fb7aa817031ec291e47fc5c3a0856"
WIDTH, HEIGHT = 256, 384  # both screens, the upper one first


def coreDir():
    """Where scripts/install-cross-deps --melonds unpacks the core."""
    cache = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return os.environ.get("BRINDLEWICK_MELONDS_CORE") or os.path.join(
        cache, "brindlewick", "melonds-core-4.2.3")


def checkCore(directory):
    """Empty when `directory` holds the pinned core; otherwise why not."""
    wasm = os.path.join(directory, "melonds_libretro.wasm")
    if not os.path.exists(wasm):
        return "%s is missing" % wasm
    with open(wasm, "rb") as f:
        digest = hashlib.sha256(f.read()).hexdigest()
    if digest != WASM_SHA256:
        return "%s has SHA-256 %s, not the pinned %s" % (wasm, digest, WASM_SHA256)
    return ""


class MelonDS:
    """One core running one image; each call runs whole frames."""

    def __init__(self, image, work, card=None, keepDriverSize=False, log=None):
        command = ["node", RUNNER, coreDir(), image]
        if card:
            command += ["--card", card]
        if keepDriverSize:
            command.append("--keep-driver-size")
        self.work = work
        self.shots = 0
        self.frame = 0
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=log or subprocess.DEVNULL, text=True)

    def _ask(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        answer = self.process.stdout.readline().split()
        if not answer or answer[0] != "ok":
            raise RuntimeError("melonDS: %r answered %r" % (line, " ".join(answer) or "nothing"))
        if len(answer) > 1 and line.split()[0] != "log":
            self.frame = int(answer[1])
        return answer[1:]

    def frames(self, n):
        self._ask("frames %d" % n)

    def press(self, buttons, frames=6):
        """One press: held for a few frames (the programs read keys once a
        frame), then released."""
        self._ask("hold %s %d" % (buttons, frames))

    def shot(self):
        """Both screens as RGB bytes, WIDTH by HEIGHT; the core takes it one
        frame later."""
        self.shots += 1
        path = os.path.join(self.work, "shot%d.rgb" % self.shots)
        self._ask("shot " + path)
        with open(path, "rb") as f:
            pixels = f.read()
        os.remove(path)
        if len(pixels) != WIDTH * HEIGHT * 3:
            raise RuntimeError("melonDS: a screenshot of %d bytes" % len(pixels))
        return pixels

    def png(self, path):
        self._ask("png " + path)

    def logged(self, text):
        return self._ask("log " + text)[0] == "1"

    def reset(self):
        self._ask("reset")

    def saveCard(self, path):
        """The card image as the emulated console left it. The core keeps the
        last written sector in its stdio buffer until a reset, hence one first."""
        self._ask("reset")
        self._ask("frames 1")
        self._ask("card " + path)

    def close(self):
        if self.process.poll() is None:
            try:
                self.process.stdin.write("quit\n")
                self.process.stdin.close()
                self.process.wait(timeout=10)
            except (BrokenPipeError, subprocess.TimeoutExpired):
                self.process.kill()
                self.process.wait()
