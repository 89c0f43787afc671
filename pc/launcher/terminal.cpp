// The interactive front end: plain escape sequences over a raw terminal.
#include "terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "console_text.h"
#include "host.h"

static constexpr int BOX_WIDTH = CONSOLE_COLUMNS + 2;  // a screen and its frame
static constexpr int BOX_HEIGHT = CONSOLE_ROWS + 2;
static constexpr int GAP = 2;  // between two screens side by side
static constexpr int CLOSED_STATUS = 1;
static constexpr u8 ESCAPE = 0x1B;

static const char ENTER_SEQUENCE[] = "\x1b[?1049h\x1b[?25l\x1b[0m\x1b[2J";
static const char LEAVE_SEQUENCE[] = "\x1b[0m\x1b[?25h\x1b[?1049l";
static const char* const legendEntries[] = {
    "arrows D-pad",     "x A",         "z B", "s X", "a Y", "q L", "w R", "Enter START",
    "Backspace SELECT", "Ctrl-C quit",
};
// Every signal whose default action ends the program (SIGKILL apart, which
// cannot be caught): the terminal is given back, then the signal does what it
// would have done.
static const int fatalSignals[] = {
    SIGINT,    SIGTERM, SIGHUP, SIGQUIT, SIGSEGV, SIGABRT, SIGALRM, SIGUSR1,   SIGUSR2,
    SIGBUS,    SIGFPE,  SIGILL, SIGTRAP, SIGSYS,  SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};
// Room for the handlers when the fault is a stack that ran out.
static constexpr size_t SIGNAL_STACK_SIZE = 64 * 1024;

enum Layout {
    LAYOUT_TOO_SMALL,
    LAYOUT_STACKED,       // upper screen above the lower one
    LAYOUT_SIDE_BY_SIDE,  // upper screen left of the lower one
};

struct ScreenState {
    const PrintConsole* shown;
    u32 generation;
    bool drawn;
};

static struct termios savedTermios;
static volatile sig_atomic_t active = 0;
static volatile sig_atomic_t resized = 0;
static volatile sig_atomic_t suspended = 0;  // given back for a stop
static volatile sig_atomic_t continued = 0;  // to be taken again
static bool useColour = true;                // off when NO_COLOR is set and not empty
static Layout layout = LAYOUT_TOO_SMALL;
static ScreenState screens[2];  // 0 upper, 1 lower
static std::string pendingInput;
static bool escapeWaited = false;  // a lone escape byte has waited one frame

// ---------------------------------------------------------------------------
// Taking the terminal and giving it back

void terminalRestore() {
    if (!active) return;
    active = 0;
    // Only async-signal-safe calls: this also runs from signal handlers.
    ssize_t ignored = write(STDOUT_FILENO, LEAVE_SEQUENCE, sizeof LEAVE_SEQUENCE - 1);
    (void)ignored;
    tcsetattr(STDIN_FILENO, TCSADRAIN, &savedTermios);
}

static void _onFatalSignal(int signalNumber) {
    terminalRestore();
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

static void _installStopHandler();

// A stop: the terminal is given back, the program stops as it would have,
// and once continued the next frame takes the terminal again.
static void _onStop(int signalNumber) {
    const int savedErrno = errno;
    if (active) {
        terminalRestore();
        suspended = 1;
    }
    signal(signalNumber, SIG_DFL);
    sigset_t stop, before;
    sigemptyset(&stop);
    sigaddset(&stop, signalNumber);
    sigprocmask(SIG_UNBLOCK, &stop, &before);
    raise(signalNumber);  // stopped here until continued
    sigprocmask(SIG_SETMASK, &before, nullptr);
    _installStopHandler();
    continued = 1;
    errno = savedErrno;
}

// Also after a stop that could not be caught (SIGSTOP): the terminal may have
// been changed meanwhile.
static void _onContinue(int) {
    continued = 1;
}

static void _onResize(int) {
    resized = 1;
}

static void _installStopHandler() {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    sigemptyset(&action.sa_mask);
    action.sa_handler = _onStop;
    action.sa_flags = SA_RESTART;
    sigaction(SIGTSTP, &action, nullptr);
}

static void _installHandlers() {
    static char signalStack[SIGNAL_STACK_SIZE];
    stack_t stack;
    memset(&stack, 0, sizeof stack);
    stack.ss_sp = signalStack;
    stack.ss_size = sizeof signalStack;
    sigaltstack(&stack, nullptr);
    struct sigaction action;
    memset(&action, 0, sizeof action);
    sigemptyset(&action.sa_mask);
    action.sa_handler = _onFatalSignal;
    action.sa_flags = SA_ONSTACK;
    for (int s : fatalSignals) sigaction(s, &action, nullptr);
    // A resize or a continue must not fail the system's own reads and writes
    // with EINTR.
    action.sa_flags = SA_RESTART;
    action.sa_handler = _onResize;
    sigaction(SIGWINCH, &action, nullptr);
    action.sa_handler = _onContinue;
    sigaction(SIGCONT, &action, nullptr);
    _installStopHandler();
    signal(SIGPIPE, SIG_IGN);
    atexit(terminalRestore);
}

// No echo, no line editing, no flow control, keys as typed; Ctrl-C still
// raises SIGINT and Ctrl-Z suspends (the terminal is given back meanwhile).
static void _makeRaw(struct termios* t) {
    t->c_iflag &= ~(IXON | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT);
    t->c_lflag &= ~(ICANON | ECHO | IEXTEN);
    t->c_cc[VMIN] = 0;
    t->c_cc[VTIME] = 0;
}

// The terminal went away: leave at once.
static void _closed() {
    terminalRestore();
    _exit(CLOSED_STATUS);
}

static void _writeAll(const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(STDOUT_FILENO, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) _closed();
        done += static_cast<size_t>(n);
    }
}

// Raw input, the alternate screen, and everything drawn anew.
static void _take() {
    struct termios raw = savedTermios;
    _makeRaw(&raw);
    active = 1;
    tcsetattr(STDIN_FILENO, TCSADRAIN, &raw);
    _writeAll(ENTER_SEQUENCE);
    resized = 1;
}

// After a continue: what the terminal holds now is what it is given back
// as next time (the shell may have set it up while the program was stopped).
static void _takeAgain() {
    continued = 0;
    if (suspended) {
        suspended = 0;
        tcgetattr(STDIN_FILENO, &savedTermios);
    } else if (!active) {
        return;
    }
    pendingInput.clear();
    hostDropKeyPresses();
    layout = LAYOUT_TOO_SMALL;  // nothing of ours is on the terminal until redrawn
    _take();
}

bool terminalStart(std::string* error) {
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO) ||
        tcgetattr(STDIN_FILENO, &savedTermios) != 0) {
        *error = "standard input and output are not a terminal";
        return false;
    }
    const char* noColour = getenv("NO_COLOR");
    useColour = !(noColour && noColour[0]);
    _installHandlers();
    _take();
    return true;
}

// ---------------------------------------------------------------------------
// Keys

static u32 _plainKey(u8 byte) {
    switch (byte) {
        case 'x':
        case 'X':
            return KEY_A;
        case 'z':
        case 'Z':
            return KEY_B;
        case 's':
        case 'S':
            return KEY_X;
        case 'a':
        case 'A':
            return KEY_Y;
        case 'q':
        case 'Q':
            return KEY_L;
        case 'w':
        case 'W':
            return KEY_R;
        case '\r':
        case '\n':
            return KEY_START;
        case 0x7F:
        case '\b':
            return KEY_SELECT;
        default:
            return 0;
    }
}

static u32 _arrowKey(char final) {
    switch (final) {
        case 'A':
            return KEY_UP;
        case 'B':
            return KEY_DOWN;
        case 'C':
            return KEY_RIGHT;
        case 'D':
            return KEY_LEFT;
        default:
            return 0;
    }
}

// An escape sequence at `at`: its length and its key, or 0 when it is not
// complete yet. "\e[A" and "\e[1;2A" are arrows, as is "\eOA" in the
// terminal's application mode; other sequences are skipped.
static size_t _escapeSequence(const std::string& in, size_t at, u32* key) {
    *key = 0;
    if (at + 1 >= in.size()) return 0;
    char kind = in[at + 1];
    if (kind == 'O') {
        if (at + 2 >= in.size()) return 0;
        *key = _arrowKey(in[at + 2]);
        return 3;
    }
    if (kind != '[') return 1;  // a lone escape before an ordinary key
    for (size_t i = at + 2; i < in.size(); i++) {
        u8 byte = static_cast<u8>(in[i]);
        if (byte >= 0x40 && byte <= 0x7E) {
            *key = _arrowKey(static_cast<char>(byte));
            return i + 1 - at;
        }
    }
    return 0;
}

static void _readInput() {
    struct pollfd p = {STDIN_FILENO, POLLIN, 0};
    while (poll(&p, 1, 0) > 0) {
        if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) _closed();
        char buffer[256];
        ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) _closed();
        pendingInput.append(buffer, static_cast<size_t>(n));
    }
}

// Every key typed is one press of its button, in the order typed. Keys
// typed while the screens cannot be shown are dropped: nothing may be
// chosen unseen.
static void _takeKeys(bool shown) {
    if (!shown) hostDropKeyPresses();
    size_t i = 0;
    while (i < pendingInput.size()) {
        u8 byte = static_cast<u8>(pendingInput[i]);
        u32 key = 0;
        if (byte != ESCAPE) {
            key = _plainKey(byte);
            i++;
        } else {
            size_t length = _escapeSequence(pendingInput, i, &key);
            if (length == 0 && !escapeWaited) break;  // the rest may come next frame
            i += length ? length : pendingInput.size() - i;
        }
        if (key && shown) hostPressKeys(key);
    }
    pendingInput.erase(0, i);
    escapeWaited = !pendingInput.empty();
}

// ---------------------------------------------------------------------------
// Drawing

static void _moveTo(std::string* out, int row, int column) {
    *out += "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(column + 1) + "H";
}

// Where the frame of a screen starts (0-based row and column).
static void _origin(bool top, int* row, int* column) {
    *row = 0;
    *column = 0;
    if (top) return;
    if (layout == LAYOUT_STACKED) *row = BOX_HEIGHT;
    if (layout == LAYOUT_SIDE_BY_SIDE) *column = BOX_WIDTH + GAP;
}

static const char* _colourSequence(u8 cellColour) {
    if (!useColour) return "\x1b[0m";
    return consoleColourEscape(cellColour);
}

// A cell as the terminal shows it: control bytes never reach the terminal.
static void _appendCell(std::string* out, u8 cell, u8 colour) {
    if (colour == CONSOLE_COLOUR_NONE) {
        *out += ' ';
        return;
    }
    char text[2];
    out->append(text, consoleCellUtf8(cell, text));
}

static void _drawFrame(std::string* out, bool top) {
    int row, column;
    _origin(top, &row, &column);
    std::string label = top ? " top " : " bottom ";
    _moveTo(out, row, column);
    *out += "\u250c\u2500" + label;
    for (int i = 0; i < CONSOLE_COLUMNS - 1 - static_cast<int>(label.size()); i++) *out += "\u2500";
    *out += "\u2510";
    for (int y = 1; y <= CONSOLE_ROWS; y++) {
        _moveTo(out, row + y, column);
        *out += "\u2502";
        _moveTo(out, row + y, column + BOX_WIDTH - 1);
        *out += "\u2502";
    }
    _moveTo(out, row + BOX_HEIGHT - 1, column);
    *out += "\u2514";
    for (int i = 0; i < CONSOLE_COLUMNS; i++) *out += "\u2500";
    *out += "\u2518";
}

static void _drawCells(std::string* out, bool top, const PrintConsole* shown) {
    static const PrintConsole blankConsole = {};
    const PrintConsole* c = shown ? shown : &blankConsole;
    int row, column;
    _origin(top, &row, &column);
    for (int y = 0; y < CONSOLE_ROWS; y++) {
        _moveTo(out, row + 1 + y, column + 1);
        int current = -1;
        for (int x = 0; x < CONSOLE_COLUMNS; x++) {
            u8 colour = c->colour[y][x];
            if (colour != current) *out += _colourSequence(colour);
            current = colour;
            _appendCell(out, c->cell[y][x], colour);
        }
        *out += "\x1b[0m";
    }
}

// The key legend, its entries wrapped into lines of at most `width`.
static std::vector<std::string> _legend(int width) {
    std::vector<std::string> lines(1);
    for (const char* entry : legendEntries) {
        std::string& line = lines.back();
        size_t needed = line.empty() ? strlen(entry) : line.size() + 2 + strlen(entry);
        if (needed <= static_cast<size_t>(width) || line.empty()) {
            line += (line.empty() ? "" : "  ") + std::string(entry);
        } else {
            lines.push_back(entry);
        }
    }
    return lines;
}

static int _stackedRows(int width) {
    return 2 * BOX_HEIGHT + static_cast<int>(_legend(width).size());
}
static int _sideBySideRows(int width) {
    return BOX_HEIGHT + static_cast<int>(_legend(width).size());
}
static constexpr int SIDE_BY_SIDE_WIDTH = 2 * BOX_WIDTH + GAP;

static Layout _chooseLayout(int rows, int columns) {
    if (columns >= BOX_WIDTH && rows >= _stackedRows(columns)) return LAYOUT_STACKED;
    if (columns >= SIDE_BY_SIDE_WIDTH && rows >= _sideBySideRows(columns)) {
        return LAYOUT_SIDE_BY_SIDE;
    }
    return LAYOUT_TOO_SMALL;
}

static std::string _enlargeNotice(int rows, int columns) {
    return "Please enlarge the terminal: Brindlewick needs " + std::to_string(BOX_WIDTH) + "x" +
           std::to_string(_stackedRows(BOX_WIDTH)) + " or " + std::to_string(SIDE_BY_SIDE_WIDTH) +
           "x" + std::to_string(_sideBySideRows(SIDE_BY_SIDE_WIDTH)) + " (now " +
           std::to_string(columns) + "x" + std::to_string(rows) + ").";
}

// Words of `text` in lines of at most `width` (a longer word stands alone).
static std::vector<std::string> _wrapped(const std::string& text, int width) {
    std::vector<std::string> lines(1);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(' ', start);
        std::string word = text.substr(start, end == std::string::npos ? end : end - start);
        start = end == std::string::npos ? text.size() : end + 1;
        std::string& line = lines.back();
        if (!line.empty() && line.size() + 1 + word.size() > static_cast<size_t>(width)) {
            lines.push_back(word);
        } else {
            line += (line.empty() ? "" : " ") + word;
        }
    }
    return lines;
}

// After a resize: everything is drawn anew.
static void _relayout(std::string* out) {
    struct winsize size;
    int rows = 24, columns = 80;
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row && size.ws_col) {
        rows = size.ws_row;
        columns = size.ws_col;
    }
    layout = _chooseLayout(rows, columns);
    *out += "\x1b[0m\x1b[2J";
    screens[0].drawn = screens[1].drawn = false;
    if (layout == LAYOUT_TOO_SMALL) {
        std::vector<std::string> notice = _wrapped(_enlargeNotice(rows, columns), columns);
        for (int row = 0; row < static_cast<int>(notice.size()) && row < rows; row++) {
            _moveTo(out, row, 0);
            *out += notice[row].substr(0, static_cast<size_t>(columns));
        }
        return;
    }
    _drawFrame(out, true);
    _drawFrame(out, false);
    int legendRow = layout == LAYOUT_STACKED ? 2 * BOX_HEIGHT : BOX_HEIGHT;
    for (const std::string& line : _legend(columns)) {
        _moveTo(out, legendRow++, 0);
        *out += line.substr(0, static_cast<size_t>(columns));
    }
}

static void _drawChanged(std::string* out) {
    for (int i = 0; i < 2; i++) {
        const PrintConsole* c = hostScreen(i == 0);
        u32 generation = c ? c->generation : 0;
        ScreenState& s = screens[i];
        if (s.drawn && s.shown == c && s.generation == generation) continue;
        _drawCells(out, i == 0, c);
        s = {c, generation, true};
    }
}

void terminalFrame() {
    if (continued) _takeAgain();
    if (!active) return;
    _readInput();
    // Keys count only when the screens were there to see as they were typed
    // and are there to show what they do.
    const bool wasShown = layout != LAYOUT_TOO_SMALL;
    std::string out;
    if (resized) {
        resized = 0;
        _relayout(&out);
    }
    _takeKeys(wasShown && layout != LAYOUT_TOO_SMALL);
    if (layout != LAYOUT_TOO_SMALL) _drawChanged(&out);
    if (!out.empty()) _writeAll(out);
}
