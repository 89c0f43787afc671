// Runs a DS image in the melonDS libretro core (RetroArch compiled to
// WebAssembly) in plain node, one frame per step, driven by commands on
// standard input, one a line, each answered by one line on standard output:
//   frames N            run N frames                      -> ok FRAME
//   hold KEYS N         hold KEYS (A+B...) for N frames, then release for one
//   shot FILE           both screens as raw RGB bytes (256x384, top above bottom)
//   png FILE            both screens as the core's PNG
//   reset               restart the console (flushes the card image)
//   card FILE           copy the card image out to FILE
//   log TEXT            whether the start of the core's output holds TEXT,
//                       and how many writes it made -> ok 0|1 WRITES
//   quit
// Usage: node run.js CORE_DIR ROM [--card IMAGE] [--keep-driver-size] [--verbose]
// --verbose passes the core's own output on to standard error.
"use strict";
const fs = require("fs");
const path = require("path");
const readline = require("readline");
const crypto = require("crypto");
const zlib = require("zlib");

// The build this harness knows. The addresses below were read in it and mean
// nothing in any other.
const CORE_WASM_SHA256 = "944049ac4beb60dd304c1596dfa56ba0fd8fb7aa817031ec291e47fc5c3a0856";
const DLDI_ENABLE = 2689600;   // Config::DLDIEnable, an int32
const DLDI_SD_PATH = 2689616;  // Config::DLDISDPath, a NUL-terminated file name
const DLDI_SD_PATH_ROOM = 1024;
const DLDI_DRIVER = 378256;    // melonDS's own DLDI driver, copied into images
const DLDI_DRIVER_NAME = "melonDS DLDI driver";
// Its header says 2^1 bytes (melonDS since says 2^10): a launcher that moves
// drivers rightly refuses that, so the emulator's copy is corrected.
const DLDI_SIZE_BYTE = 0x0D, DLDI_SIZE_LOG2 = 10;

const KEYS = {B: 0, Y: 1, SELECT: 2, START: 3, UP: 4, DOWN: 5, LEFT: 6, RIGHT: 7,
              A: 8, X: 9, L: 10, R: 11};

// The RGB bytes of the core's screenshot: 8-bit RGB or RGBA, not interlaced.
function pngPixels(data) {
  let at = 8, width = 0, height = 0, kind = 0;
  const parts = [];
  while (at < data.length) {
    const length = data.readUInt32BE(at), tag = data.toString("latin1", at + 4, at + 8);
    const body = data.subarray(at + 8, at + 8 + length);
    if (tag === "IHDR") {
      width = body.readUInt32BE(0); height = body.readUInt32BE(4); kind = body[9];
      if (body[8] !== 8 || (kind !== 2 && kind !== 6) || body[12] !== 0)
        throw new Error("a screenshot of a kind this reader does not know");
    } else if (tag === "IDAT") {
      parts.push(body);
    }
    at += 12 + length;
  }
  const channels = kind === 2 ? 3 : 4, stride = width * channels;
  const raw = zlib.inflateSync(Buffer.concat(parts));
  const out = Buffer.alloc(width * height * 3);
  let previous = Buffer.alloc(stride);
  for (let row = 0; row < height; row++) {
    const filter = raw[row * (stride + 1)];
    const line = Buffer.from(raw.subarray(row * (stride + 1) + 1, (row + 1) * (stride + 1)));
    for (let i = 0; i < stride; i++) {
      const left = i >= channels ? line[i - channels] : 0, up = previous[i];
      const corner = i >= channels ? previous[i - channels] : 0;
      let add = 0;
      if (filter === 1) add = left;
      else if (filter === 2) add = up;
      else if (filter === 3) add = (left + up) >> 1;
      else if (filter === 4) {
        const p = left + up - corner, pa = Math.abs(p - left), pb = Math.abs(p - up), pc = Math.abs(p - corner);
        add = pa <= pb && pa <= pc ? left : pb <= pc ? up : corner;
      }
      line[i] = (line[i] + add) & 0xFF;
    }
    for (let x = 0; x < width; x++)
      line.copy(out, (row * width + x) * 3, x * channels, x * channels + 3);
    previous = line;
  }
  return out;
}

function fail(message) {
  process.stderr.write("melonds: " + message + "\n");
  process.exit(2);
}

const args = process.argv.slice(2);
if (args.length < 2) fail("usage: node run.js CORE_DIR ROM [--card IMAGE] [--keep-driver-size]");
const coreDir = args[0], romFile = args[1];
let cardFile = null, keepDriverSize = false;
for (let i = 2; i < args.length; i++) {
  if (args[i] === "--card") cardFile = args[++i];
  else if (args[i] === "--keep-driver-size") keepDriverSize = true;
  else if (args[i] === "--verbose") verbose = true;
  else fail("unknown option " + args[i]);
}

const wasmFile = path.join(coreDir, "melonds_libretro.wasm");
const wasm = fs.readFileSync(wasmFile);
const digest = crypto.createHash("sha256").update(wasm).digest("hex");
if (digest !== CORE_WASM_SHA256)
  fail(wasmFile + " has SHA-256 " + digest + ", not the pinned " + CORE_WASM_SHA256 +
       ": its memory settings are unknown");

// What the core needs of a browser, and a frame loop of our own.
let pendingFrame = null;
globalThis.window = globalThis;
globalThis.addEventListener = () => {};
globalThis.removeEventListener = () => {};
globalThis.devicePixelRatio = 1;
globalThis.resizeTo = () => {};
globalThis.requestAnimationFrame = (callback) => { pendingFrame = callback; return 1; };
globalThis.cancelAnimationFrame = () => { pendingFrame = null; };
const canvas = {
  width: 256, height: 384, style: {}, addEventListener() {}, removeEventListener() {},
  getContext() { return null; }, getBoundingClientRect() { return {left: 0, top: 0, width: 256, height: 384}; },
  setAttribute() {}, focus() {},
};
globalThis.document = {
  createElement: () => canvas, getElementById: () => canvas, querySelector: () => canvas,
  addEventListener() {}, removeEventListener() {}, body: {appendChild() {}},
  documentElement: {}, visibilityState: "visible", hidden: false,
};
globalThis.ResizeObserver = class { observe() {} disconnect() {} };
if (!globalThis.navigator) globalThis.navigator = {};
try { Object.assign(globalThis.navigator, {userAgent: "node", getGamepads: () => []}); } catch (e) {}
globalThis.screen = {width: 256, height: 384};
globalThis.alert = () => {};

// The core's output: some homebrew makes it log millions of lines about
// unemulated I/O, so only its start is kept (and its writes counted); all of
// it goes to standard error with --verbose.
const LOG_KEPT = 1 << 16;
let logStart = "", logWrites = 0, verbose = false;
function coreBytes(bytes) {
  logWrites++;
  if (verbose) process.stderr.write(Buffer.from(bytes));
  if (logStart.length < LOG_KEPT)
    logStart += Buffer.from(bytes.subarray(0, LOG_KEPT - logStart.length)).toString("latin1");
}
function coreText(text) { coreBytes(Buffer.from(text, "latin1")); }
function coreLine(text) { coreText(text + "\n"); }

const factory = require(path.join(path.resolve(coreDir), "melonds_libretro.js"));
factory({
  canvas, noInitialRun: true, wasmBinary: wasm,
  locateFile: (name) => path.join(coreDir, name),
  print: coreLine, printErr: coreLine,
}).then(start, (e) => fail("the core did not load: " + e));

function start(Module) {
  const FS = Module.FS;
  // The core's standard output and error, through a device that takes whole
  // writes rather than the terminal's byte by byte.
  const logDevice = FS.makedev(64, 0);
  FS.registerDevice(logDevice, {
    open() {}, close() {}, read() { return 0; },
    write(stream, buffer, offset, length) {
      coreBytes(buffer.subarray(offset, offset + length));
      return length;
    },
  });
  FS.mkdev("/dev/corelog", logDevice);
  for (const fd of [1, 2]) {
    FS.close(FS.getStream(fd));
    if (FS.open("/dev/corelog", 1).fd !== fd) fail("the core's output could not be taken");
  }
  const config = "/home/web_user/.config/retroarch";
  FS.mkdirTree(config);
  FS.mkdirTree("/system");
  FS.writeFile(config + "/retroarch.cfg", [
    'video_driver = "null"', 'audio_driver = "null"',
    'system_directory = "/system"', 'savefile_directory = "/saves"',
    'savestate_directory = "/states"', 'screenshot_directory = "/"',
    'video_vsync = "false"', 'menu_driver = "null"', 'config_save_on_exit = "false"',
    'core_options_path = "' + config + '/core-options.cfg"', ""].join("\n"));
  FS.writeFile(config + "/core-options.cfg", [
    'melonds_touch_mode = "disabled"', 'melonds_console_mode = "DS"',
    'melonds_boot_directly = "enabled"', ""].join("\n"));
  FS.mkdirTree("/saves");
  FS.mkdirTree("/states");
  const rom = "/rom.nds";
  FS.writeFile(rom, fs.readFileSync(romFile));
  if (cardFile) {
    FS.writeFile("/system/sd.img", fs.readFileSync(cardFile));
    new DataView(Module.HEAPU8.buffer).setInt32(DLDI_ENABLE, 1, true);
    const name = Buffer.from("sd.img\0");
    if (name.length > DLDI_SD_PATH_ROOM) fail("card file name too long");
    Module.HEAPU8.set(name, DLDI_SD_PATH);
  }
  const driverName = Buffer.from(Module.HEAPU8.subarray(DLDI_DRIVER + 0x10, DLDI_DRIVER + 0x10 + DLDI_DRIVER_NAME.length));
  if (driverName.toString("latin1") !== DLDI_DRIVER_NAME)
    fail("the core's DLDI driver is not at " + DLDI_DRIVER);
  if (!keepDriverSize) Module.HEAPU8[DLDI_DRIVER + DLDI_SIZE_BYTE] = DLDI_SIZE_LOG2;

  Module.callMain([rom]);
  let frame = 0;
  function step() {
    const callback = pendingFrame;
    if (!callback) fail("the core stopped running at frame " + frame);
    pendingFrame = null;
    callback(frame * 1000 / 60);
    frame++;
  }
  function run(n) { for (let i = 0; i < n; i++) step(); }
  function keys(names, value) {
    for (const name of names.split("+")) {
      if (!(name in KEYS)) throw new Error("no button " + name);
      Module._simulate_input(0, KEYS[name], value);
    }
  }

  const input = readline.createInterface({input: process.stdin});
  input.on("line", (line) => {
    const words = line.trim().split(/\s+/);
    let answer = "ok";
    try {
      switch (words[0]) {
      case "frames": run(Number(words[1])); break;
      case "hold":
        keys(words[1], 1); run(Number(words[2] || 1)); keys(words[1], 0); run(1); break;
      case "shot":
      case "png": {
        try { FS.unlink("/screenshot.png"); } catch (e) {}
        Module._cmd_take_screenshot();
        for (let i = 0; i < 10 && !FS.analyzePath("/screenshot.png").exists; i++) step();
        const png = Buffer.from(FS.readFile("/screenshot.png"));
        fs.writeFileSync(words[1], words[0] === "png" ? png : pngPixels(png));
        break;
      }
      case "reset": Module._system_restart(); break;
      case "card": fs.writeFileSync(words[1], FS.readFile("/system/sd.img")); break;
      case "log": {
        const text = line.trim().slice(4);
        answer = "ok " + (logStart.includes(text) ? 1 : 0) + " " + logWrites;
        break;
      }
      case "quit": process.stdout.write("ok " + frame + "\n"); process.exit(0);
      case "": break;
      default: throw new Error("unknown command " + words[0]);
      }
    } catch (e) {
      answer = "error " + e.message;
    }
    process.stdout.write(answer + (answer === "ok" ? " " + frame : "") + "\n");
  });
  input.on("close", () => process.exit(0));
}
