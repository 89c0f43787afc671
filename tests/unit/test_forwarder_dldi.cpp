// The forwarder's driver-area handling, built for the host: a driver
// taken in from the forwarder's area and put into a game's, its addresses
// fixed for each place as its flags ask, and areas whose header is wrong.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

extern "C" {
#include "dldi.h"
extern uint8_t dldiArea[1 << 14];
extern uint8_t dldiBuiltIn[1 << 14];
extern uint32_t dldiBuiltInSize;
DldiStart dldiHostTakeDriver(void);
}

namespace {

constexpr uint32_t BASE = 0xBF800000;
constexpr uint32_t DRIVER_LOG2 = 10;
constexpr uint32_t DATA_END = 0x300;

void put32(uint8_t* at, uint32_t v) {
    for (int i = 0; i < 4; i++) at[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t get32(const uint8_t* at) {
    return at[0] | at[1] << 8 | at[2] << 16 | static_cast<uint32_t>(at[3]) << 24;
}

struct Sections {
    uint32_t glueStart = BASE + 0x100, glueEnd = BASE + 0x140;
    uint32_t gotStart = BASE + 0x140, gotEnd = BASE + 0x180;
    uint8_t flags = 0x0E;  // glue, GOT and .bss; not every word
};

// A driver area header at `at`, with words that point into the driver at
// 0x100..0x200 and .bss at 0x200..0x300 full of 0xAA.
void writeArea(uint8_t* at, uint8_t room, const Sections& s, bool body) {
    put32(at, 0xBF8DA5ED);
    memcpy(at + 4, " Chishm", 8);
    at[12] = 1;
    at[13] = DRIVER_LOG2;
    at[14] = s.flags;
    at[15] = room;
    memcpy(at + 16, "Test driver", 12);
    const uint32_t fields[] = {BASE,       BASE + DATA_END, s.glueStart,  s.glueEnd,
                               s.gotStart, s.gotEnd,        BASE + 0x200, BASE + 0x300};
    for (int i = 0; i < 8; i++) put32(at + 0x40 + 4 * i, fields[i]);
    for (int i = 0; i < 6; i++) put32(at + 0x68 + 4 * i, BASE + 0x1C0 + 4 * i);
    if (!body) return;
    for (uint32_t w = 0x100; w < 0x200; w += 4) put32(at + w, BASE + w);
    memset(at + 0x200, 0xAA, 0x100);
}

uint32_t address(const uint8_t* p) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

}  // namespace

TEST(ForwarderDldi, ADriverTakenInAndPutIntoAGameMovesWithItsFixUps) {
    memset(dldiArea, 0, sizeof dldiArea);
    writeArea(dldiArea, 14, Sections{}, true);
    ASSERT_EQ(dldiHostTakeDriver(), DLDI_STARTED);
    EXPECT_STREQ(dldiName(), "Test driver");

    std::vector<uint8_t> game(0x8000, 0x55);
    const uint32_t at = 0x1000;
    writeArea(game.data() + at, 12, Sections{}, false);
    ASSERT_EQ(dldiPatch(game.data(), static_cast<uint32_t>(game.size())), DLDI_PATCH_DONE);
    const uint8_t* area = game.data() + at;
    const uint32_t moved = address(area);
    EXPECT_EQ(area[15], 12) << "the game's area keeps its room";
    EXPECT_EQ(get32(area + 0x40), moved) << "the data start is where the driver now is";
    EXPECT_EQ(get32(area + 0x68), moved + 0x1C0) << "entry points move too";
    for (uint32_t w = 0x100; w < 0x180; w += 4) EXPECT_EQ(get32(area + w), moved + w) << w;
    // Words outside glue and GOT stay as linked: the driver did not ask.
    for (uint32_t w = 0x180; w < 0x200; w += 4) EXPECT_EQ(get32(area + w), BASE + w) << w;
    for (uint32_t b = 0x200; b < 0x300; b++) ASSERT_EQ(area[b], 0) << ".bss is cleared";
    EXPECT_EQ(game[at + (1u << 12)], 0x55) << "nothing past the game's area changes";
    EXPECT_EQ(game[at - 1], 0x55);
}

TEST(ForwarderDldi, AreasThatCannotTakeTheDriver) {
    memset(dldiArea, 0, sizeof dldiArea);
    writeArea(dldiArea, 14, Sections{}, true);
    ASSERT_EQ(dldiHostTakeDriver(), DLDI_STARTED);
    std::vector<uint8_t> game(0x4000, 0);
    EXPECT_EQ(dldiPatch(game.data(), static_cast<uint32_t>(game.size())), DLDI_PATCH_NOT_NEEDED);
    writeArea(game.data() + 0x100, 9, Sections{}, false);
    EXPECT_EQ(dldiPatch(game.data(), static_cast<uint32_t>(game.size())), DLDI_PATCH_NO_ROOM)
        << "a room smaller than the driver";
    writeArea(game.data() + 0x100, 14, Sections{}, false);
    EXPECT_EQ(dldiPatch(game.data(), static_cast<uint32_t>(game.size())), DLDI_PATCH_NO_ROOM)
        << "a room that runs past the binary's end";

    memset(dldiArea, 0, sizeof dldiArea);
    EXPECT_EQ(dldiHostTakeDriver(), DLDI_NO_AREA);
}

// Each driver the forwarder cannot take in, with the reason it shows.
TEST(LauncherDldi, UnusableDriversSayWhy) {
    struct Case {
        const char* what;
        uint8_t sizeLog2;
        uint32_t dataEnd;
        DldiStart why;
    };
    const std::vector<Case> cases = {
        // melonDS 0.9.3's own driver says 2^1 bytes.
        {"a size of 2 bytes", 1, DATA_END, DLDI_SMALLER_THAN_CODE},
        {"one byte less than its code", 9, 0x201, DLDI_SMALLER_THAN_CODE},
        {"its code ending inside the header", DRIVER_LOG2, 0x7F, DLDI_NO_CODE},
        // Sizes no driver has, which once were shifts past 32 bits.
        {"2^15 bytes", 15, DATA_END, DLDI_TOO_LARGE},
        {"2^21 bytes", 21, DATA_END, DLDI_TOO_LARGE},
        {"2^32 bytes", 32, DATA_END, DLDI_TOO_LARGE},
        {"2^255 bytes", 255, DATA_END, DLDI_TOO_LARGE},
        {"just its code", 9, 0x200, DLDI_STARTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        memset(dldiArea, 0, sizeof dldiArea);
        writeArea(dldiArea, 14, Sections{}, true);
        dldiArea[13] = c.sizeLog2;
        put32(dldiArea + 0x44, BASE + c.dataEnd);
        EXPECT_EQ(dldiHostTakeDriver(), c.why);
    }
}

// "Patched in" is what the area holds: another driver than the built-in
// one, wherever its link address says it belongs. melonDS relocates its
// driver to the built-in driver's base.
TEST(LauncherDldi, PatchedInIsToldByWhatTheAreaHolds) {
    memset(dldiBuiltIn, 0, sizeof dldiBuiltIn);
    writeArea(dldiBuiltIn, DRIVER_LOG2, Sections{}, true);
    dldiBuiltInSize = DATA_END;
    const uint32_t areaBase = address(dldiArea);
    struct Case {
        const char* what;
        void (*change)(uint8_t* area, uint32_t areaBase);
        bool patchedIn;
    };
    const std::vector<Case> cases = {
        {"the built-in driver as built", [](uint8_t*, uint32_t) {}, false},
        {"the built-in driver, the area's room byte its own",
         [](uint8_t* area, uint32_t) { area[15] = 14; }, false},
        {"another driver at the built-in's base",
         [](uint8_t* area, uint32_t) { memcpy(area + 16, "melonDS DLDI driver", 20); }, true},
        {"another driver's code at the built-in's base, same name",
         [](uint8_t* area, uint32_t) { put32(area + 0x1FC, 0xE12FFF1E); }, true},
        {"another driver relocated to the area",
         [](uint8_t* area, uint32_t base) {
             memcpy(area + 16, "Other driver", 13);
             put32(area + 0x40, base);
             put32(area + 0x44, base + DATA_END);
         },
         true},
        {"the built-in driver relocated to the area by a loader",
         [](uint8_t* area, uint32_t base) {
             put32(area + 0x40, base);
             put32(area + 0x44, base + DATA_END);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        memcpy(dldiArea, dldiBuiltIn, sizeof dldiArea);
        c.change(dldiArea, areaBase);
        ASSERT_EQ(dldiHostTakeDriver(), DLDI_STARTED);
        EXPECT_EQ(dldiPatchedIn(), c.patchedIn);
    }
    dldiBuiltInSize = 0;
}

// A header whose glue or GOT section lies outside the driver's bytes once
// had the fix-ups write past the forwarder's copy of the driver.
TEST(ForwarderDldi, SectionsOutsideTheDriverAreNotFixed) {
    struct Case {
        const char* what;
        Sections sections;
    };
    Sections pastEnd, wrapped, belowBase;
    pastEnd.glueEnd = BASE + 0x100000;
    wrapped.gotStart = BASE + 0x180;
    wrapped.gotEnd = BASE + 0x140;
    belowBase.glueStart = BASE - 0x1000;
    const Case cases[] = {{"glue past the end", pastEnd},
                          {"GOT ending before it starts", wrapped},
                          {"glue starting below the base", belowBase}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        memset(dldiArea, 0, sizeof dldiArea);
        writeArea(dldiArea, 14, c.sections, true);
        ASSERT_EQ(dldiHostTakeDriver(), DLDI_STARTED);
        std::vector<uint8_t> game(0x4000, 0);
        writeArea(game.data(), 14, Sections{}, false);
        ASSERT_EQ(dldiPatch(game.data(), static_cast<uint32_t>(game.size())), DLDI_PATCH_DONE);
        const uint32_t moved = address(game.data());
        // The section that is sound is still fixed; the other is left.
        bool glueSound = &c == &cases[1];
        EXPECT_EQ(get32(game.data() + 0x100), glueSound ? moved + 0x100 : BASE + 0x100);
        EXPECT_EQ(get32(game.data() + 0x140), glueSound ? BASE + 0x140 : moved + 0x140);
    }
}
