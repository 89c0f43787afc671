// The console's character rules: a 32x24 grid fed byte by byte.
//
// '\n' starts the next row (scrolling from the last one), '\t' goes to the
// next multiple of 3, '\r' to column 0; a character in column 31 leaves the
// cursor waiting past the row's end until the next byte. Escape sequences:
// "\e[<row>;<col>H" (and 'f'), 0-based and clamped to the grid, and
// "\e[<code>m" with 31, 33, 42 and 47 as text colours; other sequences are
// dropped whole, and a byte that cannot belong to a sequence ends it and is
// then handled as usual.
#include "console_text.h"

#include <string.h>

static const u8 ESCAPE = 0x1B;
static const int TAB_WIDTH = 3;
static const int MAX_PARAMETERS = 4;
static const long PARAMETER_LIMIT = 100000;

static const int CODE_RED = 31;
static const int CODE_YELLOW = 33;
static const int CODE_GREEN = 42;
static const int CODE_WHITE = 47;

enum TextEscape {
    TEXT_ESCAPE_NONE = 0,
    TEXT_ESCAPE_STARTED,  // the escape character came
    TEXT_ESCAPE_CSI,      // "\e[" came: collecting parameters
};

int consoleCellUtf8(u8 cell, char out[2]) {
    if (cell >= 0x20 && cell < 0x7F) {
        out[0] = (char)cell;
        return 1;
    }
    if (cell >= 0xA0) {
        out[0] = (char)(0xC0 | (cell >> 6));
        out[1] = (char)(0x80 | (cell & 0x3F));
        return 2;
    }
    out[0] = '?';
    return 1;
}

static PrintConsole* selected = nullptr;

PrintConsole* consoleSelect(PrintConsole* console) {
    PrintConsole* previous = selected;
    selected = console;
    return previous;
}

PrintConsole* consoleSelected(void) {
    return selected;
}

static void _blankGrid(PrintConsole* c) {
    memset(c->cell, 0, sizeof c->cell);
    memset(c->colour, CONSOLE_COLOUR_NONE, sizeof c->colour);
    c->cursorX = 0;
    c->cursorY = 0;
    c->wrapPending = false;
    c->escState = TEXT_ESCAPE_NONE;
    c->escLength = 0;
    c->generation++;
}

void consoleTextReset(PrintConsole* c, bool mainDisplay) {
    u32 generation = c->generation;
    memset(c, 0, sizeof *c);
    c->generation = generation;
    c->currentColour = CONSOLE_COLOUR_WHITE;
    c->mainDisplay = mainDisplay;
    c->initialised = true;
    _blankGrid(c);
}

void consoleTextClear(PrintConsole* c) {
    _blankGrid(c);
}

static void _scroll(PrintConsole* c) {
    const size_t kept = sizeof c->cell - sizeof c->cell[0];
    memmove(c->cell[0], c->cell[1], kept);
    memmove(c->colour[0], c->colour[1], kept);
    memset(c->cell[CONSOLE_ROWS - 1], 0, sizeof c->cell[0]);
    memset(c->colour[CONSOLE_ROWS - 1], CONSOLE_COLOUR_NONE, sizeof c->colour[0]);
}

static void _newRow(PrintConsole* c) {
    c->cursorX = 0;
    c->wrapPending = false;
    if (c->cursorY < CONSOLE_ROWS - 1)
        c->cursorY++;
    else
        _scroll(c);
    c->generation++;
}

static void _settleWrap(PrintConsole* c) {
    if (c->wrapPending) _newRow(c);
}

static void _putCell(PrintConsole* c, u8 byte) {
    _settleWrap(c);
    c->cell[c->cursorY][c->cursorX] = byte;
    c->colour[c->cursorY][c->cursorX] = c->currentColour;
    if (c->cursorX == CONSOLE_COLUMNS - 1)
        c->wrapPending = true;
    else
        c->cursorX++;
    c->generation++;
}

// Past the last tab stop the cursor waits at the row's end, as after a
// character in column 31.
static void _tab(PrintConsole* c) {
    _settleWrap(c);
    int next = (c->cursorX / TAB_WIDTH + 1) * TAB_WIDTH;
    if (next >= CONSOLE_COLUMNS) {
        c->cursorX = CONSOLE_COLUMNS - 1;
        c->wrapPending = true;
    } else {
        c->cursorX = next;
    }
}

static int _clamp(int value, int low, int high) {
    return value < low ? low : value > high ? high : value;
}

// One optionally signed number from `*at`; a missing one is 0.
static int _number(const PrintConsole* c, int* at) {
    bool negative = *at < c->escLength && c->escBuffer[*at] == '-';
    if (negative) (*at)++;
    long value = 0;
    while (*at < c->escLength && c->escBuffer[*at] >= '0' && c->escBuffer[*at] <= '9') {
        if (value < PARAMETER_LIMIT) value = value * 10 + (c->escBuffer[*at] - '0');
        (*at)++;
    }
    return (int)(negative ? -value : value);
}

// The ';'-separated numbers of the sequence; false for anything else.
static bool _parameters(const PrintConsole* c, int* values, int* count) {
    int at = 0;
    for (*count = 0; *count < MAX_PARAMETERS;) {
        values[(*count)++] = _number(c, &at);
        if (at == c->escLength) return true;
        if (c->escBuffer[at] != ';') return false;
        at++;
    }
    return false;
}

static void _colour(PrintConsole* c, int code) {
    if (code == CODE_RED) c->currentColour = CONSOLE_COLOUR_RED;
    if (code == CODE_YELLOW) c->currentColour = CONSOLE_COLOUR_YELLOW;
    if (code == CODE_GREEN) c->currentColour = CONSOLE_COLOUR_GREEN;
    if (code == CODE_WHITE) c->currentColour = CONSOLE_COLOUR_WHITE;
}

static void _runSequence(PrintConsole* c, char final) {
    int values[MAX_PARAMETERS];
    int count;
    if (!_parameters(c, values, &count)) return;
    if (final == 'H' || final == 'f') {
        c->cursorY = _clamp(values[0], 0, CONSOLE_ROWS - 1);
        c->cursorX = count > 1 ? _clamp(values[1], 0, CONSOLE_COLUMNS - 1) : 0;
        c->wrapPending = false;
    } else if (final == 'm') {
        for (int i = 0; i < count; i++) _colour(c, values[i]);
    }
}

// Parameter and intermediate bytes are 0x20-0x3F, final bytes 0x40-0x7E.
// False when `byte` ends the sequence without belonging to it.
static bool _feedSequence(PrintConsole* c, u8 byte) {
    if (c->escState == TEXT_ESCAPE_STARTED) {
        c->escState = byte == '[' ? TEXT_ESCAPE_CSI : TEXT_ESCAPE_NONE;
        c->escLength = 0;
        return byte == '[';
    }
    const int capacity = (int)sizeof c->escBuffer;
    if (byte >= 0x20 && byte <= 0x3F) {
        if (c->escLength < capacity)
            c->escBuffer[c->escLength++] = (char)byte;
        else
            c->escLength = capacity + 1;  // too long: dropped when it ends
        return true;
    }
    c->escState = TEXT_ESCAPE_NONE;
    if (byte < 0x40 || byte > 0x7E) return false;
    if (c->escLength <= capacity) _runSequence(c, (char)byte);
    return true;
}

static void _put(PrintConsole* c, u8 byte) {
    if (c->escState != TEXT_ESCAPE_NONE && _feedSequence(c, byte)) return;
    switch (byte) {
        case ESCAPE:
            c->escState = TEXT_ESCAPE_STARTED;
            break;
        case '\n':
            _settleWrap(c);
            _newRow(c);
            break;
        case '\t':
            _tab(c);
            break;
        case '\r':
            c->cursorX = 0;
            c->wrapPending = false;
            break;
        default:
            _putCell(c, byte);
    }
}

void consoleTextWrite(PrintConsole* c, const char* bytes, size_t length) {
    for (size_t i = 0; i < length; i++) _put(c, (u8)bytes[i]);
}

const char* consoleColourEscape(u8 colour) {
    switch (colour) {
        case CONSOLE_COLOUR_RED:
            return "\x1b[0;31;40m";
        case CONSOLE_COLOUR_YELLOW:
            return "\x1b[0;33;40m";
        case CONSOLE_COLOUR_GREEN:
            return "\x1b[0;92;40m";
        case CONSOLE_COLOUR_WHITE:
            return "\x1b[0;97;40m";
        default:
            return "\x1b[0;37;40m";
    }
}
