// The images the build writes, and the forwarders made from them, survive a
// DS boot: an ARM9 binary loaded from ROM offset 0x4000-0x7FFF has its first
// 2 KiB (the card's secure area) overwritten when it does not decrypt, so
// those bytes hold nothing and the entry point lies past them. A template of
// the user's own keeps its layout, whatever it is.
#include <dirent.h>

#include "test_cli_fixture.h"

using namespace cli_fixture;
using romwriter::read32;

namespace {

constexpr uint32_t SECURE_AREA_START = 0x4000, SECURE_AREA_END = 0x8000;
constexpr uint32_t SECURE_AREA_SIZE = 0x800;

// Empty when the image's ARM9 binary keeps clear of the secure area;
// otherwise what is wrong.
std::string secureAreaProblem(const Bytes& image) {
    if (image.size() < 0x30) return "no header";
    const uint32_t offset = read32(image, 0x020), entry = read32(image, 0x024);
    const uint32_t load = read32(image, 0x028), size = read32(image, 0x02C);
    if (offset < SECURE_AREA_START || offset >= SECURE_AREA_END) return {};
    if (size < SECURE_AREA_SIZE || offset + size > image.size())
        return "the ARM9 binary ends inside the secure area or past the image";
    for (uint32_t i = 0; i < SECURE_AREA_SIZE; i++)
        if (image[offset + i] != 0)
            return "byte " + std::to_string(i) + " of the secure area is set";
    if (entry < load + SECURE_AREA_SIZE || entry - load >= size)
        return "the entry point is not past the secure area";
    return {};
}

// The build's images, and the DS build's where scripts/ds-build wrote them.
std::vector<std::string> builtImages() {
    std::vector<std::string> paths;
    for (const char* name : {"sdcard.nds", "flashcard.nds", "Brindlewick.dsi", "Brindlewick.nds"})
        paths.push_back(testing_support::builtImage(name));
    const std::string ds = std::string(BRINDLEWICK_BINARY_DIR) + "/ds";
    if (DIR* dir = opendir(ds.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            const std::string image = ds + "/" + name + "/Brindlewick.nds";
            if (name.rfind("images", 0) == 0 && access(image.c_str(), R_OK) == 0)
                paths.push_back(image);
        }
        closedir(dir);
    }
    return paths;
}

}  // namespace

TEST(SecureArea, TheCheckSeesWhatTheBootOverwrites) {
    romwriter::RomSpec spec;
    spec.arm9 = Bytes(SECURE_AREA_SIZE + 4, 0);
    spec.arm9Entry = spec.arm9Load + SECURE_AREA_SIZE;
    EXPECT_EQ(secureAreaProblem(romwriter::buildRom(spec)), "");
    struct Case {
        const char* what;
        uint32_t romOffset, entryOffset, setByte;
        bool fine;
    };
    const std::vector<Case> cases = {
        {"entered 8 bytes in", 0x4000, 8, 8, false},
        {"a byte set at the area's end", 0x4000, 0x800, 0x7FF, false},
        {"entered past the area but code in it", 0x7E00, 0x800, 0x100, false},
        {"loaded from 0x8000", 0x8000, 8, 8, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        spec.arm9RomOffset = c.romOffset;
        spec.arm9 = Bytes(SECURE_AREA_SIZE + 4, 0);
        spec.arm9[c.setByte] = 0xEA;
        spec.arm9Entry = spec.arm9Load + c.entryOffset;
        EXPECT_EQ(secureAreaProblem(romwriter::buildRom(spec)).empty(), c.fine);
    }
}

TEST(SecureArea, EveryImageTheBuildWritesKeepsClearOfIt) {
    for (const std::string& path : builtImages()) {
        SCOPED_TRACE(path);
        EXPECT_EQ(secureAreaProblem(romwriter::readFile(path)), "");
    }
}

TEST(SecureArea, ForwardersFromTheBuiltTemplatesKeepClearOfIt) {
    testing_support::TempCard work;
    work.write("/game.nds", romwriter::buildRom(gameSpec("ABCD", "Alpha")));
    for (const char* kind : {"sd", "flashcard"}) {
        SCOPED_TRACE(kind);
        const std::string out = work.path() + "/" + kind + ".nds";
        const CliRun run = runCli({"make", work.path() + "/game.nds", "--for", kind, "--path",
                                   "/roms/game.nds", "-o", out, "--program", programImage()});
        ASSERT_EQ(run.status, CLI_OK) << run.err;
        EXPECT_EQ(secureAreaProblem(romwriter::readFile(out)), "");
    }
}

// A user's template laid out as older homebrew is (entered 8 bytes in, code
// from there) gives forwarders with that same layout: the builder moves no code.
TEST(SecureArea, ATemplateOfTheUsersOwnKeepsItsLayout) {
    Bytes own = romwriter::readFile(testing_support::builtImage("flashcard.nds"));
    const uint32_t arm9 = read32(own, 0x020), load = read32(own, 0x028);
    romwriter::write32(own, 0x024, load + 8);
    for (uint32_t i = 8; i < 16; i++) own[arm9 + i] = uint8_t(0xA0 + i);
    romwriter::fixHeaderCrc(own);
    testing_support::TempCard work;
    work.write("/own.nds", own);
    work.write("/game.nds", romwriter::buildRom(gameSpec("ABCD", "Alpha")));
    const std::string out = work.path() + "/forwarder.nds";
    const CliRun run =
        runCli({"make", work.path() + "/game.nds", "--for", "flashcard", "--path", "/roms/game.nds",
                "-o", out, "--template", work.path() + "/own.nds"});
    ASSERT_EQ(run.status, CLI_OK) << run.err;
    const Bytes forwarder = romwriter::readFile(out);
    for (uint32_t field = 0x020; field < 0x040; field += 4)
        EXPECT_EQ(read32(forwarder, field), read32(own, field)) << "header field " << field;
    EXPECT_EQ(Bytes(forwarder.begin() + arm9, forwarder.begin() + arm9 + SECURE_AREA_SIZE),
              Bytes(own.begin() + arm9, own.begin() + arm9 + SECURE_AREA_SIZE));
    EXPECT_NE(secureAreaProblem(forwarder), "");
}
