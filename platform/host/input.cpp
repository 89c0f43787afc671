// Host buttons, frames, key scripts and snapshots.
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "console_text.h"
#include "host_internal.h"

static constexpr int64_t NANOSECONDS_PER_SECOND = 1000000000;
static constexpr int64_t FRAMES_PER_SECOND = 60;
static constexpr long MAX_COUNT = 1000000;  // samples in one `wait:N` or `NAME*N`
static constexpr size_t MAX_QUOTED = 40;    // bytes of a bad token quoted back
static constexpr int SCRIPT_END_STATUS = 2;
// Terminal presses kept while the system is busy; a held-down key's repeats
// beyond these are dropped rather than acted on long after.
static constexpr size_t MAX_TERMINAL_PRESSES = 16;

// One step of a key script: `count` samples with `keys` held, or a dump.
struct ScriptStep {
    u32 keys;
    long count;
    bool dump;
};

struct ButtonName {
    const char* name;
    u32 key;
};

static const ButtonName buttonNames[] = {
    {"a", KEY_A},   {"b", KEY_B},       {"x", KEY_X},         {"y", KEY_Y},
    {"l", KEY_L},   {"r", KEY_R},       {"start", KEY_START}, {"select", KEY_SELECT},
    {"up", KEY_UP}, {"down", KEY_DOWN}, {"left", KEY_LEFT},   {"right", KEY_RIGHT},
};

static u32 held = 0;
static u32 previous = 0;
// Terminal presses not yet sampled, oldest first, and whether the last
// sample held one (the next sample then releases it).
static std::deque<u32> terminalPresses;
static bool terminalPressHeld = false;
// The first sample after a reset counts as following a vertical blank.
static bool vblankSinceSample = true;

static std::vector<ScriptStep> script;
static bool scriptLoaded = false;
static size_t stepIndex = 0;
static long samplesTaken = 0;  // of script[stepIndex]
static void (*scriptEndHandler)() = nullptr;

static HostFrameMode frameMode = HOST_FRAMES_HEADLESS;
static void (*frameHook)() = nullptr;
static HostKeySource keySource;
static bool ticking = false;
static int64_t tickOrigin = 0;
static int64_t tickNumber = 0;

static FILE* snapshotOutput = nullptr;  // null: standard output
static int snapshotCount = 0;
static int snapshotError = 0;  // the first failure to write one

// ---------------------------------------------------------------------------
// Buttons

static void _scriptEnded() {
    if (scriptEndHandler) {
        scriptEndHandler();
        return;
    }
    hostWriteSnapshot();
    fflush(nullptr);
    if (snapshotError)
        fprintf(stderr, "brindlewick: the snapshots cannot be written: %s\n",
                strerror(snapshotError));
    exit(SCRIPT_END_STATUS);
}

// Dumps the script has reached, then the keys of its next sample.
static u32 _nextScriptKeys() {
    while (stepIndex < script.size() && script[stepIndex].dump) {
        stepIndex++;
        hostWriteSnapshot();
    }
    if (stepIndex == script.size()) {
        _scriptEnded();
        return 0;
    }
    const ScriptStep& step = script[stepIndex];
    if (++samplesTaken == step.count) {
        stepIndex++;
        samplesTaken = 0;
    }
    return step.keys;
}

void scanKeys(void) {
    previous = held;
    if (!vblankSinceSample) return;  // same frame: the held set stays, nothing is new
    vblankSinceSample = false;
    held = 0;
    // A press is held for one sample and released at the next, so that two
    // presses of one key are two presses.
    if (terminalPressHeld) {
        terminalPressHeld = false;
    } else if (!terminalPresses.empty()) {
        held = terminalPresses.front();
        terminalPresses.pop_front();
        terminalPressHeld = true;
    }
    if (keySource) {
        held = keySource();
        return;
    }
    if (scriptLoaded) held |= _nextScriptKeys();
}

void hostSetKeySource(HostKeySource source) {
    keySource = std::move(source);
}

u32 keysDown(void) {
    return held & ~previous;
}
u32 keysHeld(void) {
    return held;
}
void hostPressKeys(u32 keys) {
    if (keys && terminalPresses.size() < MAX_TERMINAL_PRESSES) terminalPresses.push_back(keys);
}
void hostDropKeyPresses() {
    terminalPresses.clear();
}

// ---------------------------------------------------------------------------
// Frames

static int64_t _now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * NANOSECONDS_PER_SECOND + t.tv_nsec;
}

// Sleeps to the next tick of a fixed 60 Hz grid; a caller that fell more than
// a frame behind (a long copy) starts a new grid instead of catching up.
static void _sleepToNextTick() {
    int64_t now = _now();
    int64_t deadline = tickOrigin + (tickNumber + 1) * NANOSECONDS_PER_SECOND / FRAMES_PER_SECOND;
    if (!ticking || now > deadline + NANOSECONDS_PER_SECOND / FRAMES_PER_SECOND) {
        ticking = true;
        tickOrigin = now;
        tickNumber = 0;
        deadline = now + NANOSECONDS_PER_SECOND / FRAMES_PER_SECOND;
    }
    tickNumber++;
    timespec until;
    until.tv_sec = static_cast<time_t>(deadline / NANOSECONDS_PER_SECOND);
    until.tv_nsec = static_cast<long>(deadline % NANOSECONDS_PER_SECOND);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

void swiWaitForVBlank(void) {
    if (frameMode == HOST_FRAMES_INTERACTIVE) _sleepToNextTick();
    if (frameHook) frameHook();
    vblankSinceSample = true;
}

void hostSetFrameMode(HostFrameMode mode) {
    frameMode = mode;
    ticking = false;
}

void hostSetFrameHook(void (*hook)()) {
    frameHook = hook;
}

// ---------------------------------------------------------------------------
// Key scripts

// The token as it may be quoted in a one-line message.
static std::string _quoted(const std::string& token) {
    std::string text = "'";
    for (size_t i = 0; i < token.size() && i < MAX_QUOTED; i++) {
        unsigned char byte = static_cast<unsigned char>(token[i]);
        if (byte >= 0x20 && byte < 0x7F) {
            text += static_cast<char>(byte);
        } else {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            text += escaped;
        }
    }
    if (token.size() > MAX_QUOTED) text += "...";
    return text + "'";
}

static std::string _lower(std::string text) {
    for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return text;
}

// A count of 1 to MAX_COUNT, digits only; 0 when it is anything else.
static long _count(const std::string& text) {
    if (text.empty() || text.size() > 9) return 0;
    long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
        value = value * 10 + (c - '0');
    }
    return value <= MAX_COUNT ? value : 0;
}

// "A", "down+a": the buttons joined by '+'; 0 when a name is unknown.
static u32 _buttons(const std::string& names) {
    u32 keys = 0;
    size_t start = 0;
    while (true) {
        size_t plus = names.find('+', start);
        std::string name = names.substr(start, plus == std::string::npos ? plus : plus - start);
        u32 key = 0;
        for (const ButtonName& b : buttonNames) {
            if (name == b.name) key = b.key;
        }
        if (!key) return 0;
        keys |= key;
        if (plus == std::string::npos) return keys;
        start = plus + 1;
    }
}

static bool _parseToken(const std::string& token, std::vector<ScriptStep>* steps,
                        std::string* error) {
    std::string word = _lower(token);
    if (word == "dump") {
        steps->push_back({0, 1, true});
        return true;
    }
    if (word == "wait" || word.rfind("wait:", 0) == 0) {
        long count = word == "wait" ? 1 : _count(word.substr(5));
        if (count) steps->push_back({0, count, false});
        if (!count) *error = "bad count in key-script token " + _quoted(token);
        return count != 0;
    }
    size_t star = word.find('*');
    u32 keys = _buttons(word.substr(0, star));
    if (!keys) {
        *error = "unknown key-script token " + _quoted(token);
        return false;
    }
    long count = star == std::string::npos ? 1 : _count(word.substr(star + 1));
    if (!count) {
        *error = "bad count in key-script token " + _quoted(token);
        return false;
    }
    steps->push_back({keys, count, false});
    steps->push_back({0, 1, false});
    return true;
}

static bool _isSeparator(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',';
}

static bool _parseScript(const std::string& text, std::vector<ScriptStep>* steps,
                         std::string* error) {
    std::string token;
    for (size_t i = 0; i <= text.size(); i++) {
        char c = i < text.size() ? text[i] : '\n';
        if (c == '#') {
            size_t end = text.find('\n', i);
            i = (end == std::string::npos ? text.size() : end) - 1;
            continue;
        }
        if (!_isSeparator(c)) {
            token += c;
            continue;
        }
        if (!token.empty() && !_parseToken(token, steps, error)) return false;
        token.clear();
    }
    return true;
}

bool hostLoadKeyScript(const std::string& text, std::string* error) {
    std::vector<ScriptStep> steps;
    std::string message;
    if (!_parseScript(text, &steps, &message)) {
        if (error) *error = message;
        return false;
    }
    script = std::move(steps);
    scriptLoaded = true;
    stepIndex = 0;
    samplesTaken = 0;
    return true;
}

void hostSetScriptEndHandler(void (*handler)()) {
    scriptEndHandler = handler;
}

int hostScriptStepsLeft() {
    long long left = 0;
    for (size_t i = stepIndex; i < script.size(); i++) {
        if (!script[i].dump) left += script[i].count;
    }
    if (stepIndex < script.size()) left -= samplesTaken;
    return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

// ---------------------------------------------------------------------------
// Snapshots

static char _colourLetter(u8 colour) {
    switch (colour) {
        case CONSOLE_COLOUR_NONE:
            return '.';
        case CONSOLE_COLOUR_WHITE:
            return 'w';
        case CONSOLE_COLOUR_RED:
            return 'r';
        case CONSOLE_COLOUR_YELLOW:
            return 'y';
        case CONSOLE_COLOUR_GREEN:
            return 'g';
        default:
            return '?';
    }
}

// Printable ASCII as itself, 0xA0-0xFF as its Latin-1 character in UTF-8,
// any other byte as '?'.
static void _appendCell(std::string* out, u8 cell, u8 colour) {
    if (colour == CONSOLE_COLOUR_NONE) {
        *out += ' ';
        return;
    }
    char text[2];
    out->append(text, consoleCellUtf8(cell, text));
}

static void _appendScreen(std::string* out, bool top) {
    static const PrintConsole blankConsole = {};
    const PrintConsole* c = hostScreen(top) ? hostScreen(top) : &blankConsole;
    const char* name = top ? "top" : "bottom";
    *out += std::string("-- ") + name + " --\n";
    for (int y = 0; y < CONSOLE_ROWS; y++) {
        *out += '|';
        for (int x = 0; x < CONSOLE_COLUMNS; x++) {
            _appendCell(out, c->cell[y][x], c->colour[y][x]);
        }
        *out += "|\n";
    }
    *out += std::string("-- ") + name + " colours --\n";
    for (int y = 0; y < CONSOLE_ROWS; y++) {
        *out += '|';
        for (int x = 0; x < CONSOLE_COLUMNS; x++) {
            *out += _colourLetter(c->colour[y][x]);
        }
        *out += "|\n";
    }
}

std::string hostSnapshotBody() {
    std::string body;
    _appendScreen(&body, true);
    _appendScreen(&body, false);
    return body;
}

void hostWriteSnapshot() {
    FILE* out = snapshotOutput ? snapshotOutput : stdout;
    fprintf(out, "== snapshot %d ==\n", ++snapshotCount);
    std::string body = hostSnapshotBody();
    fwrite(body.data(), 1, body.size(), out);
    if ((fflush(out) != 0 || ferror(out)) && !snapshotError) snapshotError = errno ? errno : EIO;
}

int hostSnapshotError() {
    return snapshotError;
}

void hostSetSnapshotOutput(FILE* out) {
    snapshotOutput = out;
    snapshotError = 0;
}

void hostResetInputState() {
    held = previous = 0;
    terminalPresses.clear();
    terminalPressHeld = false;
    vblankSinceSample = true;
    script.clear();
    scriptLoaded = false;
    stepIndex = 0;
    samplesTaken = 0;
    scriptEndHandler = nullptr;
    frameMode = HOST_FRAMES_HEADLESS;
    frameHook = nullptr;
    keySource = nullptr;
    ticking = false;
    snapshotOutput = nullptr;
    snapshotError = 0;
    snapshotCount = 0;
}
