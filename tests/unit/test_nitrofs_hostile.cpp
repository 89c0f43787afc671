// The nitro: device over damaged images and hostile paths: errors, never a
// crash, a hang or bytes that were not read. Also the tables the image writer
// lays down, read back independently.
#include <gtest/gtest.h>

#include <stdexcept>

#include "test_nitrofs_helpers.h"

using namespace nitro_test;
using romwriter::read16;
using romwriter::read32;
using romwriter::write16;
using romwriter::write32;

namespace {

// The fixture's directories by index: root, dir, sub, empty.
constexpr int DIR_ROOT = 0, DIR_DIR = 1, DIR_SUB = 2, DIR_EMPTY = 3;
constexpr size_t DIRECTORY_COUNT = 4;

uint32_t fntOf(const Bytes& image) {
    return read32(image, 0x40);
}
uint32_t fatOf(const Bytes& image) {
    return read32(image, 0x48);
}
uint32_t recordOf(const Bytes& image, int dir) {
    return fntOf(image) + dir * 8;
}
uint32_t entriesOf(const Bytes& image, int dir) {
    return fntOf(image) + read32(image, recordOf(image, dir));
}

// Offset of the type byte of entry `name` in directory `dir`.
uint32_t entryOffset(const Bytes& image, int dir, const std::string& name) {
    uint32_t at = entriesOf(image, dir);
    // A zero type byte ends the list. The walk has no other stop, so the damage functions look up
    // their offsets while the image is still whole.
    while (image[at] != 0) {
        // The low seven bits hold the name's length, and bit 7 marks a sub-directory, whose name
        // is followed by a two-byte id. "sdcard.nds" therefore takes 1 + 10 = 11 bytes and "dir"
        // takes 1 + 3 + 2 = 6.
        uint8_t length = image[at] & 0x7F;
        if (std::string(image.begin() + at + 1, image.begin() + at + 1 + length) == name) return at;
        at += 1 + length + ((image[at] & 0x80) ? 2 : 0);
    }
    // A misspelt name stops the test here instead of letting a case damage some unrelated byte.
    throw std::runtime_error("no entry " + name);
}

// Where a sub-directory entry keeps the id of the directory it names.
uint32_t childIdOffset(const Bytes& image, int dir, const std::string& name) {
    uint32_t at = entryOffset(image, dir, name);
    // Meaningful for sub-directories only, as a file's entry has no id after its name. For "dir"
    // the type byte is 0x83, so the id starts 4 bytes after it.
    return at + 1 + (image[at] & 0x7F);
}

enum Operation { OP_OPEN, OP_STAT, OP_DIROPEN, OP_CHDIR, OP_LIST_END };

struct Expectation {
    Operation operation;
    const char* path;
    int error;  // 0: the operation succeeds
};

// `damage` edits a fresh fixture image in place before it is mounted, and may also shorten it. The
// same cases serve the file and the slot-2 test, so an edit must not depend on where the image is
// mounted.
struct HostileCase {
    const char* what;
    std::function<void(Bytes&)> damage;
    std::vector<Expectation> expect;
};

int errorOf(Operation operation, const char* path) {
    switch (operation) {
        case OP_OPEN:
            return readWhole(path).error;
        case OP_STAT:
            return statPath(path).error;
        case OP_DIROPEN:
            return listDirectory(path).openError;
        case OP_CHDIR:
            return changeDirectory(path);
        case OP_LIST_END:
            return listDirectory(path).endError;
    }
    return -1;
}

const std::vector<HostileCase> HOSTILE_CASES = {
    {"the image ends inside a name",
     [](Bytes& b) { b.resize(entryOffset(b, DIR_ROOT, "sdcard.nds") + 5); },
     {{OP_OPEN, "nitro:/sdcard.nds", EIO},
      {OP_STAT, "nitro:/dir", EIO},
      {OP_LIST_END, "nitro:/", EIO}}},
    {"the image ends inside the allocation table",
     [](Bytes& b) { b.resize(fatOf(b) + 4); },
     {{OP_OPEN, "nitro:/sdcard.nds", EIO}, {OP_STAT, "nitro:/sdcard.nds", EIO}}},
    {"the image ends inside the directory table",
     [](Bytes& b) { b.resize(recordOf(b, DIR_SUB) + 3); },
     {{OP_STAT, "nitro:/", 0},
      {OP_STAT, "nitro:/.", 0},
      {OP_OPEN, "nitro:/sdcard.nds", EIO},
      {OP_STAT, "nitro:/dir", EIO}}},
    {"the name table lies past the end of the image",
     [](Bytes& b) { write32(b, 0x40, 0xFFFFFF00); },
     {{OP_STAT, "nitro:/", EIO},
      {OP_OPEN, "nitro:/sdcard.nds", EIO},
      {OP_DIROPEN, "nitro:/", EIO},
      {OP_CHDIR, "nitro:/", EIO}}},
    {"a directory id past the directory table",
     [](Bytes& b) { write16(b, childIdOffset(b, DIR_ROOT, "dir"), 0xF000 + DIRECTORY_COUNT); },
     {{OP_OPEN, "nitro:/sdcard.nds", 0},
      {OP_STAT, "nitro:/dir", EIO},
      {OP_OPEN, "nitro:/dir/inner.bin", EIO},
      {OP_LIST_END, "nitro:/", EIO}}},
    {"a directory id far out of range",
     [](Bytes& b) { write16(b, childIdOffset(b, DIR_ROOT, "dir"), 0xFFFF); },
     {{OP_CHDIR, "nitro:/dir", EIO}, {OP_STAT, "nitro:/dir/sub", EIO}}},
    {"a directory that names itself as child",
     [](Bytes& b) { write16(b, childIdOffset(b, DIR_DIR, "sub"), 0xF000 + DIR_DIR); },
     {{OP_OPEN, "nitro:/dir/inner.bin", 0},
      {OP_STAT, "nitro:/dir/sub", EIO},
      {OP_DIROPEN, "nitro:/dir/sub/sub/sub", EIO}}},
    {"a directory that names the root as child",
     [](Bytes& b) { write16(b, childIdOffset(b, DIR_DIR, "sub"), 0xF000); },
     {{OP_STAT, "nitro:/dir/sub", EIO}, {OP_OPEN, "nitro:/dir/sub/sdcard.nds", EIO}}},
    {"a parent id out of range",
     [](Bytes& b) { write16(b, recordOf(b, DIR_DIR) + 6, 0xF0FF); },
     {{OP_DIROPEN, "nitro:/dir", 0},
      {OP_STAT, "nitro:/dir/..", EIO},
      {OP_OPEN, "nitro:/dir/../sdcard.nds", EIO}}},
    {"a name running past the end of the image",
     [](Bytes& b) { b[entriesOf(b, DIR_EMPTY)] = 0x7F; },
     {{OP_OPEN, "nitro:/empty/x", EIO}, {OP_OPEN, "nitro:/sdcard.nds", 0}}},
    {"a file id past the allocation table",
     [](Bytes& b) { write16(b, recordOf(b, DIR_ROOT) + 4, 0x7000); },
     {{OP_OPEN, "nitro:/sdcard.nds", EIO}, {OP_LIST_END, "nitro:/", EIO}}},
    {"a file id among the directory ids",
     [](Bytes& b) { write16(b, recordOf(b, DIR_SUB) + 4, 0xF000); },
     {{OP_OPEN, "nitro:/dir/sub/deep.txt", EIO}, {OP_OPEN, "nitro:/dir/inner.bin", 0}}},
    {"a file that ends before it starts",
     [](Bytes& b) { write32(b, fatOf(b) + 4, read32(b, fatOf(b)) - 1); },
     {{OP_OPEN, "nitro:/sdcard.nds", EIO}, {OP_STAT, "nitro:/sdcard.nds", EIO}}},
};

void checkExpectations(const std::vector<Expectation>& expectations) {
    for (const Expectation& e : expectations) {
        // The operation appears as its number in the enum, from 0 for OP_OPEN to 4 for
        // OP_LIST_END.
        SCOPED_TRACE(std::string("operation ") + std::to_string(e.operation) + " on " + e.path);
        EXPECT_EQ(errorOf(e.operation, e.path), e.error);
        // An OP_CHDIR that succeeded would otherwise leave its directory current for the next
        // expectation. The result is ignored because with the name table out of reach even the
        // root gives EIO.
        changeDirectory("nitro:/");
    }
}

}  // namespace

TEST(NitroHostile, DamagedTablesGiveErrors) {
    for (const HostileCase& c : HOSTILE_CASES) {
        SCOPED_TRACE(c.what);
        // Built anew for each case, so that damage does not add up from one to the next.
        Bytes image = fixtureImage();
        c.damage(image);
        TempCard card;
        // Nothing is validated at mount time.
        ASSERT_EQ(mountFile(card, image, true), 1);
        checkExpectations(c.expect);
    }
}

// Slot-2 reads stop at the end of the memory the platform maps.
TEST(NitroHostile, DamagedTablesInSlot2Memory) {
    for (const HostileCase& c : HOSTILE_CASES) {
        SCOPED_TRACE(c.what);
        Bytes image = fixtureImage();
        c.damage(image);
        // The signature is needed although the image is plain: without the emulator, slot-2 memory
        // is ignored in DSi mode.
        ASSERT_EQ(mountSlot2(image, true, "no$gba"), 1);
        for (const Expectation& e : c.expect) {
            SCOPED_TRACE(e.path);
            // Memory past a cut image may read as zeros, which ends a list
            // normally; either way the damaged part gives an error.
            int error = errorOf(e.operation, e.path);
            // Intact paths must still work exactly, while for damaged ones any errno will do.
            if (e.error == 0) {
                EXPECT_EQ(error, 0);
            } else {
                EXPECT_NE(error, 0);
            }
            changeDirectory("nitro:/");
        }
    }
}

TEST(NitroHostile, PathLengthLimit) {
    TempCard card;
    ASSERT_EQ(mountFile(card, fixtureImage(), true), 1);
    // With the slash in front this makes 255 bytes after "nitro:", the longest path accepted; one
    // more "n" makes 256.
    const std::string longName(254, 'n');
    struct Case {
        const char* what;
        std::string path;
        int error;
    };
    // The limit applies to the whole path after the device name, not to its parts. 254 bytes are
    // more than a stored name can have, yet the answer is ENOENT, as for any missing name. The
    // long directory part fails because 1 + 254 + 11 = 266 bytes are too many.
    const std::vector<Case> cases = {
        {"255 bytes after the device", "nitro:/" + longName, ENOENT},
        {"256 bytes after the device", "nitro:/" + longName + "n", ENAMETOOLONG},
        {"255 slashes name the root", "nitro:" + std::string(255, '/'), 0},
        {"256 slashes", "nitro:" + std::string(256, '/'), ENAMETOOLONG},
        {"a long directory part", "nitro:/" + longName + "/sdcard.nds", ENAMETOOLONG},
        {"a 300-byte file name", "nitro:/" + std::string(300, 'f'), ENAMETOOLONG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const char* path = c.path.c_str();
        EXPECT_EQ(statPath(path).error, c.error);
        EXPECT_EQ(listDirectory(path).openError, c.error);
        EXPECT_EQ(changeDirectory(path), c.error);
        changeDirectory("nitro:/");
        // The one path here that resolves is the root, and opening a directory as a file gives
        // ENOENT.
        EXPECT_EQ(readWhole(path).error, c.error == 0 ? ENOENT : c.error);
    }
}

TEST(NitroWriter, TablesFollowTheStandardLayout) {
    Bytes image = fixtureImage();
    const uint32_t fnt = fntOf(image), fat = fatOf(image);
    EXPECT_EQ(read32(image, 0x4C), 5u * 8);  // five files
    // The name table must end before the allocation table starts, or the two would overlap.
    EXPECT_LE(fnt + read32(image, 0x44), fat);
    // The root's parent field holds the directory count; the others their parent.
    const uint16_t parents[DIRECTORY_COUNT] = {DIRECTORY_COUNT, 0xF000, 0xF001, 0xF000};
    for (size_t d = 0; d < DIRECTORY_COUNT; d++)
        EXPECT_EQ(read16(image, recordOf(image, int(d)) + 6), parents[d]) << "directory " << d;
    // File ids run through the directories in order: root 0-2, dir 3, sub 4.
    EXPECT_EQ(read16(image, recordOf(image, DIR_ROOT) + 4), 0);
    EXPECT_EQ(read16(image, recordOf(image, DIR_DIR) + 4), 3);
    EXPECT_EQ(read16(image, recordOf(image, DIR_SUB) + 4), 4);
    // Ordered by file id, not as in the fixture's list: the root's three files come first, so ZERO
    // stands before INNER.
    const std::vector<const Bytes*> byId = {&SDCARD, &FLASHCARD, &ZERO, &INNER, &DEEP};
    for (size_t id = 0; id < byId.size(); id++) {
        SCOPED_TRACE("file id " + std::to_string(id));
        // An allocation entry is 8 bytes, the file's start and then its end, which is exclusive.
        // ZERO has both equal and compares as an empty range; its start must still be a multiple
        // of 0x200.
        uint32_t top = read32(image, fat + id * 8), bottom = read32(image, fat + id * 8 + 4);
        EXPECT_EQ(top % 0x200, 0u);
        EXPECT_EQ(Bytes(image.begin() + top, image.begin() + bottom), *byId[id]);
    }
}

TEST(NitroWriter, RefusesPathsItCannotStore) {
    // A name's length has seven bits in its type byte, so 127 bytes is the most and 128 the first
    // length refused.
    const std::vector<std::pair<const char*, std::vector<romwriter::NitroFile>>> cases = {
        {"no leading slash", {{"sdcard.nds", {}}}},
        {"an empty directory name", {{"/a//b", {}}}},
        {"a name of 128 bytes", {{"/" + std::string(128, 'x'), {}}}},
        {"the same name twice", {{"/a", {}}, {"/a", {}}}},
        {"a file where a directory is wanted", {{"/a", {}}, {"/a/b", {}}}},
        {"a dot-dot name", {{"/../a", {}}}},
    };
    for (const auto& [what, files] : cases) {
        SCOPED_TRACE(what);
        // A new image for each case, so that nothing a refused call may have written reaches the
        // next.
        Bytes image(0x200);
        EXPECT_THROW(romwriter::addNitroFilesystem(image, files, 0x200), std::runtime_error);
    }
}
