// Peer tools read a card's capacity from header byte 0x014 (128 KiB << n) and
// refuse an image larger than it says. Every image the build writes, and every
// forwarder made from them, must be covered by its own byte.
#include <filesystem>

#include "crc16.h"
#include "test_cli_fixture.h"

using namespace cli_fixture;

namespace {

// The rule as the peers apply it, kept apart from the writer's.
int smallestCapacity(uint64_t size) {
    for (int n = 0; n < 32; n++)
        if (size <= (uint64_t(128) * 1024 << n)) return n;
    return -1;
}

uint16_t crc16(const Bytes& b, size_t length) {
    return ::crc16(0xFFFF, b.data(), uint32_t(length));
}

void expectCovered(const Bytes& image) {
    ASSERT_GE(image.size(), 0x160u);
    EXPECT_EQ(int(image[0x014]), smallestCapacity(image.size())) << image.size() << " bytes";
    EXPECT_EQ(romwriter::read16(image, 0x15E), crc16(image, 0x15E)) << "the header CRC";
}

}  // namespace

TEST(DeviceCapacity, TheRuleAtItsEdges) {
    const std::vector<std::pair<uint64_t, int>> cases = {
        {0x4000, 0},     {128 * 1024, 0},     {128 * 1024 + 1, 1},       {256 * 1024, 1},
        {420 * 1024, 2}, {512 * 1024 + 1, 3}, {uint64_t(512) << 20, 12},
    };
    for (const auto& [size, n] : cases) {
        SCOPED_TRACE(size);
        EXPECT_EQ(smallestCapacity(size), n);
        EXPECT_EQ(int(romwriter::deviceCapacityFor(size)), n);
    }
    // A fixture may still ask for a capacity of its own.
    romwriter::RomSpec spec;
    spec.deviceCapacity = 7;
    EXPECT_EQ(romwriter::buildRom(spec)[0x014], 7);
}

TEST(DeviceCapacity, EveryImageTheBuildWrites) {
    std::vector<std::string> images;
    for (const char* name : {"sdcard.nds", "flashcard.nds", "Brindlewick.dsi", "Brindlewick.nds"})
        images.push_back(testing_support::builtImage(name));
    // The DS build's, where scripts/ds-build made them beside this build.
    std::error_code ec;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(
             std::string(BRINDLEWICK_BINARY_DIR) + "/ds", ec))
        if (entry.path().filename() == "Brindlewick.nds" && entry.is_regular_file())
            images.push_back(entry.path().string());
    for (const std::string& path : images) {
        SCOPED_TRACE(path);
        expectCovered(romwriter::readFile(path));
    }
}

TEST(DeviceCapacity, ForwardersMadeFromTheTemplates) {
    testing_support::TempCard dir;
    // A small game and one far larger than either template.
    romwriter::RomSpec large = gameSpec("EFGH", "Large");
    large.minimumSize = 3 * 1024 * 1024;
    dir.write("/small.nds", romwriter::buildRom(gameSpec("ABCD", "Small")));
    dir.write("/large.nds", romwriter::buildRom(large));
    for (const char* game : {"small", "large"}) {
        for (const char* target : {"sd", "flashcard"}) {
            SCOPED_TRACE(std::string(game) + " for " + target);
            const std::string out = dir.path() + "/forwarder-" + game + "-" + target + ".nds";
            const CliRun run =
                runCli({"make", dir.path() + "/" + game + ".nds", "--for", target, "--path",
                        "/roms/game.nds", "-o", out, "--program", programImage()});
            ASSERT_EQ(run.status, CLI_OK) << run.err;
            expectCovered(romwriter::readFile(out));
        }
    }
}
