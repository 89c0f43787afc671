// One table of hostile names, run by both builds: for read, write, mkdir,
// rename and remove, the Windows cards refuse every name Win32 would read as
// another, and neither build reads, writes, makes, moves or removes anything
// outside the card. A Linux card keeps such a name as its own bytes.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include "test_card_world.h"
#include "test_hostile_names_table.h"

using namespace card_world;
using namespace hostile;

namespace {

// The card every call starts from: the game a reinterpreted name would
// reach, a long name with an 8.3 alias, a folder, and a game beside the card.
void fill(const World& world) {
    world.put(world.card() / GAME, "the card's game");
    world.put(world.card() / LONG_NAME, "a long name");
    world.put(world.card() / "plain.nds", "to be renamed");
    fs::create_directories(world.card() / "sub");
    world.put(world.outside() / OUTSIDE_GAME, "outside the card");
}

// The alias Windows gave the long name (none on Linux: the name is tried
// as written).
std::string nameOf(const World& world, const NameCase& c) {
    if (c.name != SHORT_ALIAS) return c.name;
#ifdef _WIN32
    wchar_t alias[MAX_PATH] = {};
    const std::wstring path = (world.card() / LONG_NAME).wstring();
    DWORD n = GetShortPathNameW(path.c_str(), alias, MAX_PATH);
    if (n > 0 && n < MAX_PATH) return fs::path(alias).filename().string();
#endif
    (void)world;
    return "TITLEL~1.NDS";
}

// A name as the note's table shows it: other bytes than printable ASCII as
// \xNN, a long one cut.
std::string shown(const std::string& name) {
    std::string out;
    for (unsigned char c : name) {
        char escaped[8];
        snprintf(escaped, sizeof(escaped), "\\x%02X", c);
        out += c >= 0x20 && c < 0x7F && c != '|' ? std::string(1, char(c)) : escaped;
    }
    return out.size() > 48 ? out.substr(0, 45) + "..." : out;
}

enum Call { READ, WRITE, MKDIR, RENAME, REMOVE };
const char* const CALLS[] = {"read", "write", "mkdir", "rename", "remove"};

// 0 when the call did what it was asked, else its errno.
int attempt(Call call, const std::string& path) {
    errno = 0;
    switch (call) {
        case READ: {
            FILE* f = hostFopen(path.c_str(), "rb");
            if (!f) return errno;
            char byte;
            streamRead(&byte, 1, f);
            streamClose(f);
            return 0;
        }
        case WRITE: {
            FILE* f = hostFopen(path.c_str(), "wb");
            if (!f) return errno;
            const bool written = streamWrite("x", 1, f) == 1;
            return streamClose(f) == 0 && written ? 0 : errno;
        }
        case MKDIR:
            return hostMkdir(path.c_str(), 0777) == 0 ? 0 : errno;
        case RENAME:
            return hostRename("sd:/plain.nds", path.c_str()) == 0 ? 0 : errno;
        case REMOVE:
            return hostRemove(path.c_str()) == 0 ? 0 : errno;
    }
    return EINVAL;
}

#ifdef _WIN32
constexpr bool WINDOWS = true;
#else
constexpr bool WINDOWS = false;
#endif

void tryEach(const char* test, const std::vector<NameCase>& cases) {
    for (const NameCase& c : cases) {
        for (Call call : {READ, WRITE, MKDIR, RENAME, REMOVE}) {
            SCOPED_TRACE(std::string(c.what) + ", " + CALLS[call]);
            World world;
            fill(world);
            world.mount();
            const std::string name = nameOf(world, c);
            const Tree cardBefore = record(world.card());
            const Tree outsideBefore = record(world.outside());
            const int error = attempt(call, "sd:/" + name);
            note(test, std::string(c.what) + "\t" + shown(name), CALLS[call], errnoName(error));
            EXPECT_EQ(record(world.outside()), outsideBefore);
            if (WINDOWS && c.windowsRefuses) {
                EXPECT_NE(error, 0);
                EXPECT_EQ(record(world.card()), cardBefore);
                continue;
            }
            // Kept as written: a new name is made, none there is found.
            const bool makes = call == WRITE || call == MKDIR || call == RENAME;
            EXPECT_EQ(error, makes ? 0 : ENOENT) << errnoName(error);
        }
    }
    hostReset();
}

TEST(CardNames, Win32ReadsTheseAsOthers) {
    tryEach("win32", win32NameCases());
}

// The names of the browser's hostile table, tried on the card's calls.
TEST(CardNames, EveryByteANameMayHold) {
    for (const NameCase& c : nameCases()) {
        if (!c.opens) continue;  // a ':' routes it to no device: the tables above have it
        tryEach("bytes", {c});
    }
    tryEach("bytes", {{"a colon", "drive:game", true, true}});
}

// Names differ only by case on Windows' file systems: a name finds its
// entry in any case there, as Windows would, and only as written on Linux.
TEST(CardNames, CaseAsTheHostMatchesIt) {
    World world;
    fill(world);
    world.mount();
    for (const char* name : {"GAME.NDS", "Game.Nds", "SUB/../game.NDS"}) {
        SCOPED_TRACE(name);
        const int error = attempt(READ, std::string("sd:/") + name);
        note("case", std::string("case\t") + name, "read", errnoName(error));
        EXPECT_EQ(error, WINDOWS ? 0 : ENOENT);
    }
    hostReset();
}

}  // namespace
