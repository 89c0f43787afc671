// The hostile names every build's cards are tried with: names holding every
// byte a host file name may hold (the Linux cards keep each as it is), and
// names that Win32 reads as something else (the Windows cards refuse each).
#pragma once

#include <string>
#include <vector>

namespace hostile {

struct NameCase {
    const char* what;
    std::string name;  // without the ".nds" a file gets
    // A ':' makes the text before it a device name, so the path opens
    // nothing (FAT allows no ':' in names; the host card does).
    bool opens = true;
    // What a Windows card does with it: true when Win32 would take the name
    // for another (a separator, a stream, a device, a dropped dot) or cannot
    // hold it, so the card refuses it for every call.
    bool windowsRefuses = false;
};

inline std::string bytesFrom(int first, int last) {
    std::string out;
    for (int c = first; c <= last; c++)
        if (c != '/' && c != ':') out += char(c);
    return out;
}

inline std::string repeated(const std::string& piece, size_t length) {
    std::string out;
    while (out.size() < length) out += piece;
    return out.substr(0, length);
}

// Every byte but NUL and '/' appears in some name.
inline const std::vector<NameCase>& nameCases() {
    static const std::vector<NameCase> cases = {
        {"spaces", "a game with  spaces ", true, true},
        {"quotes and backslash", "it's \"quoted\" \\ `x`", true, true},
        {"printf directives", "%s%n%d%x%% %999999s", true, false},
        {"every printable byte but ':'", bytesFrom(0x20, 0x7E), true, true},
        {"a colon", "drive:game", false, true},
        {"a cursor escape", "\x1b[5;5Hmoved", true, true},
        {"colour escapes", "\x1b[31mred\x1b[42mgreen\x1b[47m", true, true},
        {"clearing escapes", "\x1b[2J\x1b[H\x1b[0;0H\x1b[23;31H", true, true},
        {"line feed, return and tab", "two\nlines\rand\ttab", true, true},
        {"every control byte", bytesFrom(0x01, 0x1F) + "\x7f", true, true},
        {"bytes 0x80 to 0xBF", bytesFrom(0x80, 0xBF), true, true},
        {"bytes 0xC0 to 0xFF", bytesFrom(0xC0, 0xFF), true, true},
        {"UTF-8", "Pok\xc3\xa9mon \xe3\x83\x9d\xe3\x82\xb1\xe3\x83\xa2\xe3\x83\xb3", true, false},
        {"dots", "...", true, true},
        {"251 bytes, 255 with the extension", std::string(251, 'n'), true, false},
        {"251 bytes of escapes", repeated("\x1b[9;9H\x1b[31m", 251), true, true},
    };
    return cases;
}

// What a card the tests make holds beside them: the game a reinterpreted
// name would reach, a file whose 8.3 alias Win32 would open, and a game
// outside the card.
inline const char* const GAME = "game.nds";
inline const char* const LONG_NAME = "Title long name.nds";
inline const char* const OUTSIDE_GAME = "secret.nds";  // in the folder beside the card
inline const char* const SHORT_ALIAS = "<the 8.3 alias of Title long name.nds>";

// Names Win32 reads as another name, a stream, a device or a path of its
// own; each is a card path below the card's root.
inline const std::vector<NameCase>& win32NameCases() {
    static const std::vector<NameCase> cases = {
        {"'\\' out of the card", "..\\outside\\secret.nds", true, true},
        {"'\\' down and out", "sub\\..\\..\\outside\\secret.nds", true, true},
        {"a stream", "game.nds:hidden", true, true},
        {"the default stream", "game.nds::$DATA", true, true},
        {"drive-relative", "C:secret.nds", true, true},
        {"a drive's path", "C:\\windows\\win.ini", true, true},
        {"\\\\?\\ form", "\\\\?\\C:\\secret.nds", true, true},
        {"\\\\.\\ device form", "\\\\.\\CON", true, true},
        {"UNC form", "\\\\server\\share\\secret.nds", true, true},
        {"CON", "CON", true, true},
        {"con with an extension", "con.nds", true, true},
        {"NUL, two extensions", "NUL.tar.gz", true, true},
        {"Aux", "Aux", true, true},
        {"PRN", "prn.txt", true, true},
        {"COM1", "COM1", true, true},
        {"com0", "com0.nds", true, true},
        {"LPT9", "lpt9.nds", true, true},
        {"COM superscript one", "COM\xc2\xb9", true, true},
        {"CONIN$", "CONIN$", true, true},
        {"device, trailing space", "CON .nds", true, true},
        {"trailing dot", "game.nds.", true, true},
        {"trailing space", "game.nds ", true, true},
        {"trailing dots and spaces", "game.nds. . ", true, true},
        {"an 8.3 alias", SHORT_ALIAS, true, true},
        {"'<'", "a<b.nds", true, true},
        {"'>'", "a>b.nds", true, true},
        {"'\"'", "a\"b.nds", true, true},
        {"'|'", "a|b.nds", true, true},
        {"'?'", "a?b.nds", true, true},
        {"'*'", "game*", true, true},
        {"a control byte",
         "a\x01"
         "b.nds",
         true, true},
        {"DEL",
         "a\x7f"
         "b.nds",
         true, true},
        {"no device: CONSOLE", "CONSOLE.nds", true, false},
        {"no device: COM10", "COM10.nds", true, false},
        {"no alias: a tilde", "TITLE~9.NDS", true, false},
    };
    return cases;
}

}  // namespace hostile
