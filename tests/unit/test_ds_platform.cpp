// The DS platform's parts that need no DS hardware, built for the host: the
// console's character rules against the host console's, the font converter,
// CRC-16, the device table behind the C library's calls, and the test
// image's RAM disk.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "console_text.h"
#include "crc16.h"
#include "devices.h"
#include "host.h"
#include "ramdisk.h"
#include "test_support.h"

// Takes one byte for the host console. GridPair::write sends it the same bytes as
// consoleTextWrite, so that the two consoles can be compared.
int hostPutchar(int c);

// One record for the whole program: an error code left in its _errno stays there until something
// writes over it.
static _reent callRecord;
struct _reent* dsCallRecord(void) {
    return &callRecord;
}

namespace {

// ---------------------------------------------------------------------------
// Console rules: the DS grid must end exactly as the host console does.

struct GridPair {
    PrintConsole host = {};
    PrintConsole ds = {};

    // The two consoles start out equal here, the host's through hostReset and consoleInit, the DS
    // one through consoleTextReset. hostPutchar names no console, so the test relies on
    // consoleInit making `host` the one that receives the bytes.
    GridPair() {
        hostReset();
        consoleInit(&host, 3, BgType_Text4bpp, BgSize_T_256x256, 31, 0, true, true);
        consoleTextReset(&ds, true);
    }
    void write(const std::string& bytes) {
        // Through unsigned char, so that 0xE9 arrives as 233 and not as a negative number where
        // char is signed. The host gets single bytes while the DS side gets the whole string in
        // one call.
        for (char byte : bytes) hostPutchar(static_cast<unsigned char>(byte));
        consoleTextWrite(&ds, bytes.data(), bytes.size());
    }
};

// The cells alone are not enough: with wrapPending or the cursor different, two grids that look
// the same would put the next character in different places. The checks are EXPECTs, so one call
// reports the differences together.
void expectSameGrid(const PrintConsole& host, const PrintConsole& ds) {
    EXPECT_EQ(0, memcmp(host.cell, ds.cell, sizeof host.cell)) << "cells differ";
    EXPECT_EQ(0, memcmp(host.colour, ds.colour, sizeof host.colour)) << "colours differ";
    EXPECT_EQ(host.cursorX, ds.cursorX);
    EXPECT_EQ(host.cursorY, ds.cursorY);
    EXPECT_EQ(host.wrapPending, ds.wrapPending);
    EXPECT_EQ(host.currentColour, ds.currentColour);
}

std::string repeat(const std::string& text, int times) {
    std::string all;
    for (int i = 0; i < times; i++) all += text;
    return all;
}

TEST(DsConsole, FollowsTheHostConsoleRules) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    // No expected grid is written down here: what the host console makes of the bytes is the
    // expected result, and `name` just labels a failure.
    const std::vector<Case> cases = {
        {"plain text", "Brindlewick"},
        {"newlines", "a\nb\n\nc"},
        {"tabs to multiples of 3", "\tx\t\ty\tz"},
        {"a tab past the last stop waits at the row's end", repeat("x", 30) + "\ty"},
        {"32 characters then a newline leave an empty row", repeat("w", 32) + "\nnext"},
        {"the 33rd character starts the next row", repeat("w", 33)},
        {"a carriage return after column 31", repeat("w", 32) + "\rX"},
        {"scrolling from the last row", repeat("line\n", 30) + "end"},
        {"scrolling by the deferred wrap", "\e[23;0H" + repeat("z", 33)},
        {"cursor positions", "\e[21;0Hcredit\e[2;31H^\e[5;7Hx"},
        {"positions clamped to the grid", "\e[99;99Ha\e[-4;-9Hb\e[;5Hc"},
        {"'f' positions as 'H' does", "\e[4;4fq"},
        {"a row alone goes to column 0", "abc\e[3Hd"},
        {"colours, each restored", "\e[31mred\e[47m \e[33myellow\e[47m \e[42mgreen\e[47m"},
        {"several codes in one sequence", "\e[31;42mg"},
        {"unknown colour codes are ignored", "\e[31m\e[35m\e[0mstill red"},
        {"other sequences are dropped whole", "a\e[2Jb\e[?25lc\e[5Ad"},
        {"an escape broken by a letter", "a\ex b"},
        {"a sequence broken by a control byte", "a\e[3\nb"},
        {"a sequence too long for the buffer", "\e[" + repeat("1;", 12) + "Hx"},
        {"more than four parameters", "\e[1;2;3;4;5Hx"},
        {"bytes that are not characters are kept", std::string("\x01\x7f\x9f\xe9\xff", 5)},
        {"a clear keeps the colour", "\e[33mq\e[47m\e[31m"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new pair for each case, so that no colour, cursor position or half-read escape
        // sequence carries over from the case before.
        GridPair grids;
        grids.write(c.bytes);
        expectSameGrid(grids.host, grids.ds);
    }
}

TEST(DsConsole, ClearHomesTheCursorAndKeepsTheColour) {
    GridPair grids;
    // 40 characters fill the first row of 32 and reach into the second, so the cursor is away from
    // home before the clear.
    grids.write("\e[31m" + repeat("r", 40));
    // consoleClear takes no console and works on the selected one, so the host's is selected
    // first. consoleTextClear is told its grid.
    consoleSelect(&grids.host);
    consoleClear();
    consoleTextClear(&grids.ds);
    expectSameGrid(grids.host, grids.ds);
    EXPECT_EQ(CONSOLE_COLOUR_RED, grids.ds.currentColour);
    // Writing again shows that both consoles also carry on from the same place after the clear.
    grids.write("after");
    expectSameGrid(grids.host, grids.ds);
}

// Any mix of text, controls and escape sequences, split at random.
TEST(DsConsole, RandomOutputEndsTheSameAsOnTheHost) {
    const std::string alphabet = "ab \t\n\r\e[;0123-9Hfm?J\x01\xe9";
    std::mt19937 random(12);
    for (int run = 0; run < 300; run++) {
        SCOPED_TRACE("run " + std::to_string(run));
        GridPair grids;
        std::string all;
        int pieces = 1 + random() % 20;
        for (int p = 0; p < pieces; p++) {
            std::string piece;
            int length = random() % 40;
            for (int i = 0; i < length; i++) piece += alphabet[random() % alphabet.size()];
            if (random() % 4 == 0)
                piece += "\e[" + std::to_string(random() % 30) + ";" +
                         std::to_string(random() % 40) + "H";
            grids.write(piece);
            all += piece;
        }
        expectSameGrid(grids.host, grids.ds);
        if (HasFailure()) break;
    }
}

// ---------------------------------------------------------------------------
// The font converter, on Debian's console font

const char DEBIAN_FONT[] = "/usr/share/consolefonts/Lat15-VGA8.psf.gz";

// Runs the converter; the glyph table's lines, or nothing when it failed.
std::vector<std::string> convertFont(const testing_support::TempCard& dir,
                                     const std::string& font) {
    const std::string command = "cmake -DFONT='" + font + "' -DSOURCE='" + dir.path() +
                                "/font.cpp' -DTABLE='" + dir.path() + "/font.txt' -P '" +
                                BRINDLEWICK_SOURCE_DIR "/platform/ds/tools/psf2font.cmake' " +
                                ">/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return {};
    std::vector<std::string> lines;
    std::ifstream table(dir.path() + "/font.txt");
    for (std::string line; std::getline(table, line);) lines.push_back(line);
    return lines;
}

TEST(DsFont, EveryByteGetsAGlyphOfItsOwnOrTheQuestionMark) {
    // The font belongs to the host system, so a machine without it skips the test and does not
    // fail it.
    if (access(DEBIAN_FONT, R_OK) != 0) GTEST_SKIP() << DEBIAN_FONT << " (console-setup-linux)";
    testing_support::TempCard dir;
    std::vector<std::string> glyph = convertFont(dir, DEBIAN_FONT);
    // An ASSERT, because the checks below index the table by byte and a failed conversion gives an
    // empty one.
    ASSERT_EQ(256u, glyph.size());
    for (const std::string& line : glyph) ASSERT_EQ(16u, line.size()) << line;

    const std::string blank(16, '0');
    EXPECT_EQ(blank, glyph[' ']);
    EXPECT_EQ(blank, glyph[0xA0]) << "no-break space";
    // Control codes from both ranges, 0x00 to 0x1F and 0x80 to 0x9F, and 0x7F between them.
    for (int byte : {0x00, 0x01, 0x1B, 0x7F, 0x80, 0x9F}) {
        SCOPED_TRACE(byte);
        EXPECT_EQ(glyph['?'], glyph[byte]) << "shown as '?', as the host shows it";
    }
    std::set<std::string> printable;
    // A set keeps equal glyphs once, so two characters drawn alike would leave it with fewer than
    // the 94 entries of 0x21 to 0x7E.
    for (int byte = 0x21; byte <= 0x7E; byte++) printable.insert(glyph[byte]);
    EXPECT_EQ(size_t(0x7E - 0x21 + 1), printable.size()) << "every ASCII character looks different";
    // Being different from '?' is not enough: the lookup in `printable` also catches an accented
    // letter drawn as its bare one, such as 0xE9 drawn as 'e'.
    for (int byte : {0xE9, 0xE1, 0xF3, 0xFA, 0xC9, 0xFC}) {
        SCOPED_TRACE(byte);
        EXPECT_NE(glyph['?'], glyph[byte]) << "Latin-1 letters come from the font's Unicode table";
        EXPECT_EQ(0u, printable.count(glyph[byte]));
    }
    // The generated source is not compiled here, just searched for the array's declaration with
    // its name and dimensions.
    std::ifstream source(dir.path() + "/font.cpp");
    std::string text((std::istreambuf_iterator<char>(source)), std::istreambuf_iterator<char>());
    EXPECT_NE(std::string::npos, text.find("dsFontGlyphs[DS_FONT_GLYPHS][DS_FONT_HEIGHT]"));
}

TEST(DsFont, WhatIsNotAnEightPixelScreenFontIsRefused) {
    testing_support::TempCard dir;
    dir.write("/text.psf", std::string("not a font at all, but long enough to read"));
    // The two magic bytes and nothing else, so the header ends before the glyph height.
    dir.write("/short.psf", std::string("\x36\x04", 2));
    // The same magic bytes with a glyph height of 0x10, which is 16 rows and not 8. The 8192 bytes
    // after it are more than 256 such glyphs take (4096), so the file is not refused for being
    // short.
    dir.write("/tall.psf", std::string("\x36\x04\x02\x10") + std::string(8192, '\0'));
    for (const char* name : {"/text.psf", "/short.psf", "/tall.psf", "/missing.psf.gz"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(convertFont(dir, dir.hostPath(name)).empty());
    }
}

// ---------------------------------------------------------------------------
// CRC-16

TEST(Crc16, MatchesTheStandardBitByBit) {
    const char check[] = "123456789";
    EXPECT_EQ(0x4B37, crc16(0xFFFF, check, 9));  // CRC-16/MODBUS
    EXPECT_EQ(0xBB3D, crc16(0x0000, check, 9));  // CRC-16/ARC: the same polynomial from 0
    EXPECT_EQ(0x1234, crc16(0x1234, nullptr, 8));
    EXPECT_EQ(0x1234, crc16(0x1234, check, 0));

    // The definition, a bit at a time, against the nibble table.
    auto bitwise = [](u16 crc, const u8* bytes, u32 size) {
        for (u32 i = 0; i < size; i++) {
            crc ^= bytes[i];
            for (int bit = 0; bit < 8; bit++) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
        }
        return crc;
    };
    std::mt19937 random(7);
    std::vector<u8> bytes(4096);
    for (u8& byte : bytes) byte = random();
    for (u32 size : {1u, 2u, 0x15Eu, 0x820u, 4096u}) {
        SCOPED_TRACE(size);
        u16 start = random();
        EXPECT_EQ(bitwise(start, bytes.data(), size), crc16(start, bytes.data(), size));
        EXPECT_EQ(swiCRC16(start, bytes.data(), size), crc16(start, bytes.data(), size));
    }
}

// ---------------------------------------------------------------------------
// The device table

// A device whose operations record what they got and answer as told.
struct FakeDevice {
    // Shared by all the fakes, because the operations are plain functions that are not told which
    // FakeDevice they belong to. The path in the recorded text shows which device was meant.
    static inline std::vector<std::string> calls;
    static inline int result = 0;  // what the operations give
    static inline int error = 0;   // what they leave in the call record

    // The error goes into the record only for a negative result. A failure with `error` at 0
    // leaves 0 there, which is how a device that gives no reason is played.
    static int answer(_reent* r, const std::string& call) {
        calls.push_back(call);
        if (result < 0) r->_errno = error;
        return result;
    }
    // The stat record is left unfilled, so a test must not read it after a call to this device.
    static int stat(_reent* r, const char* path, struct stat*) {
        return answer(r, std::string("stat ") + path);
    }
    static int chdir(_reent* r, const char* path) {
        return answer(r, std::string("chdir ") + path);
    }
    static int mkdir(_reent* r, const char* path, int) {
        return answer(r, std::string("mkdir ") + path);
    }
    static int unlink(_reent* r, const char* path) {
        return answer(r, std::string("unlink ") + path);
    }

    // Operations not set below stay null. Opening files and statvfs are among them, and the ENOSYS
    // checks depend on that.
    devoptab_t table = {};
    // Just the pointer is kept, so the name must live as long as the table is in use.
    explicit FakeDevice(const char* name) {
        table.name = name;
        table.stat_r = stat;
        table.chdir_r = chdir;
        table.mkdir_r = mkdir;
        table.unlink_r = unlink;
    }
};

class DsDevices : public ::testing::Test {
  protected:
    void SetUp() override {
        dsResetDevices();
        FakeDevice::calls.clear();
        FakeDevice::result = 0;
        FakeDevice::error = 0;
    }
    // The device table holds pointers to this fixture's members, so it is emptied before they are
    // destroyed.
    void TearDown() override { dsResetDevices(); }
    FakeDevice fat{"fat"};
    FakeDevice sd{"sd"};
    FakeDevice nitro{"nitro"};
};

TEST_F(DsDevices, PathsGoToTheirDeviceOrTheDefault) {
    ASSERT_TRUE(dsMountStorage(&fat.table));
    ASSERT_TRUE(dsMountStorage(&sd.table));
    // Added and not mounted: paths can reach it by name, but it is not storage and does not become
    // the default. The return value is its slot, or negative on failure.
    ASSERT_GE(dsAddDevice(&nitro.table), 0);
    EXPECT_EQ(&fat.table, dsDeviceAt(dsDefaultSlot())) << "the first mounted is the default";

    struct Case {
        const char* path;
        int result;
        int error;
        const char* call;  // null: no device called
    };
    // The device gets the path whole, with its prefix. A path without a colon goes to the default,
    // here fat, while an unknown or empty device name is ENODEV and does not fall back to it.
    const std::vector<Case> cases = {
        {"sd:/title", 0, 0, "mkdir sd:/title"},
        {"nitro:/x", 0, 0, "mkdir nitro:/x"},
        {"/forwarders", 0, 0, "mkdir /forwarders"},
        {"relative/dir", 0, 0, "mkdir relative/dir"},
        {"usb:/x", -1, ENODEV, nullptr},
        {":/x", -1, ENODEV, nullptr},
        {nullptr, -1, EFAULT, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path ? c.path : "(null)");
        FakeDevice::calls.clear();
        // Cleared for each case, so that a 0 after a successful call means the call left errno
        // alone.
        errno = 0;
        EXPECT_EQ(c.result, dsMkdir(c.path, 0777));
        EXPECT_EQ(c.error, errno);
        if (c.call) {
            EXPECT_EQ(std::vector<std::string>{c.call}, FakeDevice::calls);
        } else {
            EXPECT_TRUE(FakeDevice::calls.empty());
        }
    }
}

TEST_F(DsDevices, ErrorsComeFromTheDeviceAndSuccessLeavesErrno) {
    ASSERT_TRUE(dsMountStorage(&fat.table));
    struct Case {
        const char* name;
        int result;
        int deviceError;
        int errnoBefore;
        int errnoAfter;
    };
    // A failing device that leaves 0 still has to give the caller a reason, so EIO stands in. On
    // success an ENOENT from earlier must survive.
    const std::vector<Case> cases = {
        {"the device's code", -1, EACCES, 0, EACCES},
        {"a failure without a code", -1, 0, 0, EIO},
        {"success keeps an old errno", 0, 0, ENOENT, ENOENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDevice::result = c.result;
        FakeDevice::error = c.deviceError;
        errno = c.errnoBefore;
        EXPECT_EQ(c.result, dsUnlink("fat:/x"));
        EXPECT_EQ(c.errnoAfter, errno);
    }
    errno = 0;
    // The argument is checked before the operation is looked up: this same device gives EFAULT for
    // a null record and ENOSYS for a real one.
    EXPECT_EQ(-1, dsStatvfs("fat:/", nullptr)) << "a null record is refused";
    EXPECT_EQ(EFAULT, errno);
    struct statvfs st;
    EXPECT_EQ(-1, dsStatvfs("fat:/", &st)) << "the device has no statvfs";
    EXPECT_EQ(ENOSYS, errno);
    EXPECT_EQ(-1, dsOpen("fat:/x", O_RDONLY, 0));
    EXPECT_EQ(ENOSYS, errno);
}

TEST_F(DsDevices, TheTableReplacesByNameAndFillsUp) {
    FakeDevice other("fat");
    int slot = dsAddDevice(&fat.table);
    ASSERT_GE(slot, 0);
    // The same name takes over the slot it already has and uses up no second one, which the count
    // below relies on.
    EXPECT_EQ(slot, dsAddDevice(&other.table));
    EXPECT_EQ(&other.table, dsDeviceAt(slot));

    std::vector<FakeDevice> many;
    many.reserve(DS_DEVICE_SLOTS);
    for (int i = 0; i < DS_DEVICE_SLOTS; i++) many.emplace_back("");
    std::vector<std::string> names;
    // The names are complete before the next loop takes their c_str(): a growing vector moves its
    // strings, and the pointers kept for short ones would no longer be valid.
    for (int i = 0; i < DS_DEVICE_SLOTS; i++) names.push_back("dev" + std::to_string(i));
    int added = 0;
    // One more device is offered than there is room for, since "fat" still holds a slot. The last
    // one is therefore refused.
    for (int i = 0; i < DS_DEVICE_SLOTS; i++) {
        many[i].table.name = names[i].c_str();
        if (dsAddDevice(&many[i].table) >= 0) added++;
    }
    EXPECT_EQ(DS_DEVICE_SLOTS - 1, added) << "one slot was already taken";
    EXPECT_EQ(-1, dsAddDevice(&nitro.table));
    FakeDevice unnamed("");
    EXPECT_EQ(-1, dsAddDevice(&unnamed.table));
    EXPECT_EQ(-1, dsAddDevice(nullptr));
}

// The host's FAT layer replaces its mounted card this way: device-less
// paths follow the device that took the default's place.
TEST_F(DsDevices, AReplacementTakesTheDefaultsPlace) {
    FakeDevice layer("fat");
    ASSERT_TRUE(dsMountStorage(&fat.table));
    const int slot = dsDefaultSlot();
    EXPECT_EQ(slot, dsAddDevice(&layer.table));
    EXPECT_EQ(slot, dsDefaultSlot());
    EXPECT_EQ(0, dsMkdir("/a", 0777));
    EXPECT_EQ(std::vector<std::string>{"mkdir /a"}, FakeDevice::calls);
    EXPECT_EQ(&layer.table, dsDeviceAt(dsDefaultSlot()));
}

TEST_F(DsDevices, TheProgramsDirectoryBecomesCurrent) {
    struct Case {
        const char* argv0;
        const char* chdir;  // null: none
        const devoptab_t* defaultDevice;
    };
    // The directory is what comes before the last slash, but a program in the root keeps that
    // slash: "fat:/Brindlewick.nds" gives "fat:/", not "fat:". Devices that are not mounted
    // storage, paths without a device and paths without a slash after the colon cause no chdir and
    // leave fat the default.
    const std::vector<Case> cases = {
        {"fat:/apps/Brindlewick.nds", "chdir fat:/apps", &fat.table},
        {"fat:/Brindlewick.nds", "chdir fat:/", &fat.table},
        {"sd:/a/b/Brindlewick.dsi", "chdir sd:/a/b", &sd.table},
        {"nitro:/x/y.nds", nullptr, &fat.table},
        {"usb:/x/y.nds", nullptr, &fat.table},
        {"fat:Brindlewick.nds", nullptr, &fat.table},
        {"/Brindlewick.nds", nullptr, &fat.table},
        {nullptr, nullptr, &fat.table},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argv0 ? c.argv0 : "(null)");
        // The devices are set up again for each case, because the sd case moves the default and
        // the next one expects fat.
        dsResetDevices();
        dsMountStorage(&fat.table);
        dsMountStorage(&sd.table);
        dsAddDevice(&nitro.table);
        FakeDevice::calls.clear();
        dsEnterProgramDirectory(c.argv0);
        if (c.chdir) {
            EXPECT_EQ(std::vector<std::string>{c.chdir}, FakeDevice::calls);
        } else {
            EXPECT_TRUE(FakeDevice::calls.empty());
        }
        EXPECT_EQ(c.defaultDevice, dsDeviceAt(dsDefaultSlot()));
    }

    // A directory the device refuses leaves the first device the default.
    dsResetDevices();
    dsMountStorage(&fat.table);
    dsMountStorage(&sd.table);
    FakeDevice::result = -1;
    FakeDevice::error = ENOENT;
    errno = 0;
    dsEnterProgramDirectory("sd:/gone/Brindlewick.dsi");
    EXPECT_EQ(&fat.table, dsDeviceAt(dsDefaultSlot()));
    // The device answered ENOENT, yet errno is still 0: a failed attempt to enter the directory is
    // not passed on to the program.
    EXPECT_EQ(0, errno);
}

TEST_F(DsDevices, OnlyStorageBecomesTheDefaultByChdir) {
    dsMountStorage(&fat.table);
    dsMountStorage(&sd.table);
    dsAddDevice(&nitro.table);
    // The chdir succeeds and reaches nitro, but the default stays fat because nitro was added and
    // not mounted.
    EXPECT_EQ(0, dsChdir("nitro:/dir"));
    EXPECT_EQ(&fat.table, dsDeviceAt(dsDefaultSlot()));
    EXPECT_EQ(0, dsChdir("sd:/title"));
    EXPECT_EQ(&sd.table, dsDeviceAt(dsDefaultSlot()));
    // With no device in the path it goes to the default, which is sd since the line before. The
    // recorded call shows the path unchanged.
    EXPECT_EQ(0, dsChdir("content"));
    EXPECT_EQ(&sd.table, dsDeviceAt(dsDefaultSlot()));
    EXPECT_EQ((std::vector<std::string>{"chdir nitro:/dir", "chdir sd:/title", "chdir content"}),
              FakeDevice::calls);
    FakeDevice::result = -1;
    FakeDevice::error = ENOENT;
    EXPECT_EQ(-1, dsChdir("fat:/gone"));
    EXPECT_EQ(&sd.table, dsDeviceAt(dsDefaultSlot())) << "a failed chdir changes nothing";
}

TEST_F(DsDevices, NothingMountedRefusesDevicelessPaths) {
    struct stat st;
    errno = 0;
    // With an empty table there is no default to fall back on, so a path without a device fails as
    // an unknown device would.
    EXPECT_EQ(-1, dsStat("/Brindlewick.nds", &st));
    EXPECT_EQ(ENODEV, errno);
    EXPECT_EQ(nullptr, dsOpenListing("/"));
    EXPECT_EQ(ENODEV, errno);
}

// ---------------------------------------------------------------------------
// Files and listings, over the RAM disk

class DsRamDisk : public ::testing::Test {
  protected:
    void SetUp() override {
        dsResetDevices();
        // Cut to eight bits, the values repeat only after 256 bytes and neighbours differ, so a
        // read from a slightly wrong offset shows. Byte 12 is 84.
        for (size_t i = 0; i < image.size(); i++) image[i] = static_cast<u8>(i * 7);
        // The entries point into `image` and the disk is given the address of `files`. Both are
        // members, so the memory stays valid during the test, but neither vector may grow after
        // this.
        files = {{"Brindlewick.nds", image.data(), static_cast<u32>(image.size())},
                 {"empty.nds", image.data(), 0}};
        ASSERT_TRUE(dsMountStorage(dsRamDisk("fat", files.data(), static_cast<int>(files.size()))));
    }
    void TearDown() override { dsResetDevices(); }
    std::vector<u8> image = std::vector<u8>(5000);
    std::vector<DsRamFile> files;
};

TEST_F(DsRamDisk, FilesReadSeekAndClose) {
    int fd = dsOpen("/Brindlewick.nds", O_RDONLY, 0);
    ASSERT_GE(fd, DS_FIRST_FILE);
    std::vector<u8> bytes(6000);
    EXPECT_EQ(4096, dsRead(fd, bytes.data(), 4096));
    // 2000 bytes are asked for but 5000 - 4096 = 904 are left, so the read is short and is not an
    // error.
    EXPECT_EQ(904, dsRead(fd, bytes.data() + 4096, 2000));
    EXPECT_EQ(0, dsRead(fd, bytes.data(), 10)) << "at the end";
    // Cut from 6000 to the file's size, so that the vectors can be compared whole.
    bytes.resize(5000);
    EXPECT_EQ(image, bytes);
    EXPECT_EQ(5000, dsSeek(fd, 0, SEEK_END));
    EXPECT_EQ(4990, dsSeek(fd, -10, SEEK_CUR));
    EXPECT_EQ(12, dsSeek(fd, 12, SEEK_SET));
    // 12 - 13 would be before the start. The refused seek must leave the position at 12, which the
    // one-byte read below confirms.
    EXPECT_EQ(-1, dsSeek(fd, -13, SEEK_CUR));
    EXPECT_EQ(EINVAL, errno);
    u8 byte = 0;
    EXPECT_EQ(1, dsRead(fd, &byte, 1));
    EXPECT_EQ(image[12], byte);
    struct stat st;
    EXPECT_EQ(0, dsFstat(fd, &st));
    EXPECT_EQ(5000, st.st_size);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(0, dsClose(fd));
    errno = 0;
    EXPECT_EQ(-1, dsRead(fd, &byte, 1)) << "closed";
    EXPECT_EQ(EBADF, errno);
    // 1 is a standard stream's number and not one of the table's files, so it is refused like a
    // closed one.
    EXPECT_EQ(-1, dsClose(1));
    EXPECT_EQ(EBADF, errno);
}

TEST_F(DsRamDisk, OpensThatCannotWorkAreRefused) {
    struct Case {
        const char* path;
        int flags;
        int error;
    };
    // Names are matched by case, so ".NDS" is missing. Asking to write gives EROFS whether or not
    // the file exists, and is not reported as ENOENT.
    const std::vector<Case> cases = {
        {"fat:/missing.nds", O_RDONLY, ENOENT},
        {"fat:/Brindlewick.NDS", O_RDONLY, ENOENT},
        {"fat:/", O_RDONLY, EISDIR},
        {"fat:/Brindlewick.nds", O_RDWR, EROFS},
        {"fat:/Brindlewick.nds", O_WRONLY | O_CREAT | O_TRUNC, EROFS},
        {"fat:/new.nds", O_WRONLY | O_CREAT | O_TRUNC, EROFS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        errno = 0;
        EXPECT_EQ(-1, dsOpen(c.path, c.flags, 0666));
        EXPECT_EQ(c.error, errno);
    }
    EXPECT_EQ(-1, dsMkdir("/_nds", 0777));
    EXPECT_EQ(EROFS, errno);
    EXPECT_EQ(-1, dsUnlink("/Brindlewick.nds"));
    EXPECT_EQ(EROFS, errno);
}

TEST_F(DsRamDisk, TheOpenFilesRunOut) {
    std::vector<int> open;
    for (int i = 0; i < DS_FILE_SLOTS; i++) open.push_back(dsOpen("fat:/empty.nds", O_RDONLY, 0));
    for (int fd : open) EXPECT_GE(fd, DS_FIRST_FILE);
    errno = 0;
    EXPECT_EQ(-1, dsOpen("fat:/empty.nds", O_RDONLY, 0));
    EXPECT_EQ(EMFILE, errno);
    EXPECT_EQ(0, dsClose(open[5]));
    EXPECT_EQ(open[5], dsOpen("fat:/empty.nds", O_RDONLY, 0))
        << "a closed file's number is free again";
}

TEST_F(DsRamDisk, TheRootListsItsFiles) {
    DsListing* listing = dsOpenListing("fat:/");
    ASSERT_NE(nullptr, listing);
    std::vector<std::pair<std::string, bool>> entries;
    char name[64];
    bool directory;
    errno = 0;
    while (dsNextEntry(listing, name, sizeof name, &directory))
        entries.push_back({name, directory});
    EXPECT_EQ(0, errno) << "the end of a listing is no error";
    const std::vector<std::pair<std::string, bool>> expected = {
        {".", true}, {"..", true}, {"Brindlewick.nds", false}, {"empty.nds", false}};
    EXPECT_EQ(expected, entries);

    dsRewindListing(listing);
    char short4[5];
    ASSERT_TRUE(dsNextEntry(listing, short4, sizeof short4, &directory));
    ASSERT_TRUE(dsNextEntry(listing, short4, sizeof short4, &directory));
    ASSERT_TRUE(dsNextEntry(listing, short4, sizeof short4, &directory));
    EXPECT_STREQ("Brin", short4) << "a name is cut to the buffer";
    EXPECT_EQ(0, dsCloseListing(listing));

    EXPECT_EQ(nullptr, dsOpenListing("fat:/Brindlewick.nds"));
    EXPECT_EQ(ENOTDIR, errno);
    EXPECT_EQ(nullptr, dsOpenListing("fat:/roms"));
    EXPECT_EQ(ENOENT, errno);
}

TEST_F(DsRamDisk, StatusOfPathsAndTheDisk) {
    struct stat st;
    ASSERT_EQ(0, dsStat("/", &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    ASSERT_EQ(0, dsStat("fat:/Brindlewick.nds", &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(5000, st.st_size);
    EXPECT_EQ(-1, dsStat("fat:/Brindlewick.dsi", &st));
    EXPECT_EQ(ENOENT, errno);

    struct statvfs fs;
    ASSERT_EQ(0, dsStatvfs("/", &fs));
    EXPECT_EQ(512u, fs.f_bsize);
    // 5000 / 512 is a little under 9.8 and is rounded up to 10. The empty file adds no block.
    EXPECT_EQ(10u, fs.f_blocks) << "5000 bytes in 512-byte blocks";
    EXPECT_EQ(0u, fs.f_bavail) << "nothing can be written";

    // The root is the one directory the RAM disk has shown so far, and a file is refused as a
    // directory, as it is for a listing.
    EXPECT_EQ(0, dsChdir("fat:/"));
    EXPECT_EQ(-1, dsChdir("fat:/Brindlewick.nds"));
    EXPECT_EQ(ENOTDIR, errno);
}

}  // namespace
