// The forwarder's DS code in the templates: what the build packs, and the image
// tool's option that takes it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "test_support.h"

using romwriter::Bytes;
using romwriter::read32;
using testing_support::builtImage;
using testing_support::TempCard;

namespace {

constexpr uint32_t ARM9_ROM_OFFSET = 0x4000;

struct Template {
    const char* name;
    uint32_t pathOffset;
    uint32_t pathLength;
    // The shortest ARM9 binary that still holds the whole path field.
    uint32_t arm9Size() const { return pathOffset + pathLength - ARM9_ROM_OFFSET; }
};

const Template SDCARD = {"sdcard.nds", 0x1DD74, 252};
const Template FLASHCARD = {"flashcard.nds", 0x19655, 251};

Bytes arm9Of(const Bytes& image) {
    const uint32_t offset = read32(image, 0x020), size = read32(image, 0x02C);
    return Bytes(image.begin() + offset, image.begin() + offset + size);
}

Bytes arm7Of(const Bytes& image) {
    const uint32_t offset = read32(image, 0x030), size = read32(image, 0x03C);
    return Bytes(image.begin() + offset, image.begin() + offset + size);
}

constexpr uint32_t SECURE_AREA = 0x800;

// A binary of `size` bytes that starts with its zero secure area and is
// otherwise told apart by `seed`.
Bytes code(uint32_t size, uint8_t seed) {
    Bytes b(size, 0);
    for (uint32_t i = SECURE_AREA; i < size; i++) b[i] = uint8_t(seed + i * 7);
    return b;
}

struct ToolRun {
    int status;
    std::string err;
};

std::string quoted(const std::string& s) {
    return "'" + s + "'";
}

ToolRun runImageTool(const TempCard& work, const std::string& arguments) {
    const std::string errFile = work.hostPath("/stderr.txt");
    const std::string command = quoted(std::string(BRINDLEWICK_BINARY_DIR) + "/tools/mkimages") +
                                " " + arguments + " 2>" + quoted(errFile) + " </dev/null";
    const int status = std::system(command.c_str());
    std::ifstream in(errFile);
    std::stringstream err;
    err << in.rdbuf();
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, err.str()};
}

bool fileExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

}  // namespace

TEST(ForwarderCode, BuiltTemplatesCarryTheirOwnVariant) {
    const std::string dir = std::string(BRINDLEWICK_BINARY_DIR) + "/forwarder/";
    if (!fileExists(dir + "arm7.bin")) GTEST_SKIP() << "built without the ARM cross toolchain";
    // The two ARM9 variants differ only in where they read the field, so a
    // swap would show the wrong bytes on the console.
    const Bytes arm7 = romwriter::readFile(dir + "arm7.bin");
    for (const Template& t : {SDCARD, FLASHCARD}) {
        SCOPED_TRACE(t.name);
        const std::string kind = std::string(t.name).substr(0, std::string(t.name).find('.'));
        const Bytes image = romwriter::readFile(builtImage(t.name));
        EXPECT_EQ(arm9Of(image), romwriter::readFile(dir + kind + "-arm9.bin"));
        EXPECT_EQ(arm9Of(image).size(), t.arm9Size());
        EXPECT_EQ(arm7Of(image), arm7);
        EXPECT_EQ(Bytes(image.begin() + t.pathOffset, image.begin() + t.pathOffset + t.pathLength),
                  Bytes(t.pathLength, 0));
    }
}

TEST(ForwarderCode, ImageToolTakesCodeThatHoldsThePathField) {
    TempCard work;
    const Bytes sdcard = code(SDCARD.arm9Size(), 1), flashcard = code(FLASHCARD.arm9Size(), 2);
    const Bytes arm7 = code(64, 3);
    work.write("/code/sdcard-arm9.bin", sdcard);
    work.write("/code/flashcard-arm9.bin", flashcard);
    work.write("/code/arm7.bin", arm7);
    ToolRun run = runImageTool(work, quoted(work.hostPath("/out")) + " --forwarder-code " +
                                         quoted(work.hostPath("/code")));
    ASSERT_EQ(run.status, 0) << run.err;
    for (const auto& [name, arm9] : {std::pair{SDCARD.name, sdcard}, {FLASHCARD.name, flashcard}}) {
        SCOPED_TRACE(name);
        const Bytes image = work.read(std::string("/out/") + name);
        EXPECT_EQ(read32(image, 0x020), ARM9_ROM_OFFSET);
        EXPECT_EQ(read32(image, 0x024), read32(image, 0x028) + SECURE_AREA);
        EXPECT_EQ(read32(image, 0x038), 0x037F8000u);
        EXPECT_EQ(arm9Of(image), arm9);
        EXPECT_EQ(arm7Of(image), arm7);
    }
}

TEST(ForwarderCode, ImageToolRefusesCodeItCannotUse) {
    struct Case {
        const char* what;
        uint32_t sdcardSize, flashcardSize;
        bool withArm7;
        const char* message;  // part of what the tool says
    };
    const std::vector<Case> cases = {
        {"system-memory binary one byte short of the field's end", SDCARD.arm9Size() - 1,
         FLASHCARD.arm9Size(), true, "sdcard.nds ends before its path field at 0x1DD74"},
        {"flashcard binary one byte short of the field's end", SDCARD.arm9Size(),
         FLASHCARD.arm9Size() - 1, true, "flashcard.nds ends before its path field at 0x19655"},
        {"no ARM7 binary", SDCARD.arm9Size(), FLASHCARD.arm9Size(), false, "arm7.bin"},
        {"code in the secure area", SDCARD.arm9Size(), FLASHCARD.arm9Size(), true,
         "flashcard.nds must start with 2048 zero bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempCard work;
        work.write("/code/sdcard-arm9.bin", code(c.sdcardSize, 1));
        Bytes flashcard = code(c.flashcardSize, 2);
        if (&c == &cases.back()) flashcard[SECURE_AREA - 1] = 1;
        work.write("/code/flashcard-arm9.bin", flashcard);
        if (c.withArm7) work.write("/code/arm7.bin", code(64, 3));
        ToolRun run = runImageTool(work, quoted(work.hostPath("/out")) + " --forwarder-code " +
                                             quoted(work.hostPath("/code")));
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_FALSE(work.exists("/out/sdcard.nds"));
        EXPECT_FALSE(work.exists("/out/Brindlewick.dsi"));
    }
    TempCard work;
    ToolRun run = runImageTool(work, quoted(work.hostPath("/out")) + " --forwarder-code");
    EXPECT_EQ(run.status, 64);
    EXPECT_NE(run.err.find("usage"), std::string::npos) << run.err;
}
