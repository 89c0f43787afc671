// The templates and the program image the build writes: their offsets and
// fields read back, the templates copied out of the program image, and the
// image tool's own templates option.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "console_frontend.h"
#include "crc16.h"
#include "storage.h"
#include "test_nitrofs_helpers.h"

using namespace nitro_test;
using romwriter::read16;
using romwriter::read32;
using testing_support::builtImage;

namespace {

uint16_t crc16(const Bytes& b, size_t offset, size_t length) {
    return ::crc16(0xFFFF, b.data() + offset, uint32_t(length));
}

// Banner titles are 128 UTF-16 units, 0x100 bytes each, from 0x240 on. English is the second,
// hence 0x340. Reading stops at the first zero unit, and each unit is cut to its low byte, which
// is enough for the ASCII title expected here.
std::string englishTitle(const Bytes& image, uint32_t banner) {
    std::string title;
    for (size_t i = 0; i < 128; i++) {
        uint16_t unit = read16(image, banner + 0x340 + i * 2);
        if (unit == 0) break;
        title.push_back(char(unit));
    }
    return title;
}

// What one template must look like. The path field runs from pathOffset for pathLength bytes, and
// bannerCrcs tells how many of the checksum words after the banner version are to be verified.
struct TemplateCase {
    const char* name;
    bool dsi;
    uint32_t pathOffset;
    uint32_t pathLength;
    uint32_t bannerArea;  // bytes the forwarder builders write at bannerOffset
    uint16_t bannerVersion;
    int bannerCrcs;
};

// The path fields end at 0x1DD74 + 252 = 0x1DE70 and at 0x19655 + 251 = 0x19750. The tool tests
// further down build their files from the same figures, so a change here must be made there too.
const std::vector<TemplateCase> TEMPLATES = {
    {"sdcard.nds", true, 0x1DD74, 252, 9216, 0x0103, 4},
    {"flashcard.nds", false, 0x19655, 251, 2112, 0x0001, 1},
};

// `header` is the offset of four consecutive words: position in the image, entry address, load
// address and size. The entry point must fall inside the loaded range, so an entry equal to load +
// size is already outside.
void checkCode(const Bytes& image, uint32_t header, const char* which) {
    SCOPED_TRACE(which);
    const uint32_t romOffset = read32(image, header), entry = read32(image, header + 4);
    const uint32_t load = read32(image, header + 8), size = read32(image, header + 12);
    EXPECT_GT(size, 0u);
    EXPECT_LE(romOffset + size, image.size());
    EXPECT_GE(entry, load);
    EXPECT_LT(entry, load + size);
}

void checkBanner(const TemplateCase& t, const Bytes& image, uint32_t banner) {
    ASSERT_LE(banner + t.bannerArea, image.size());
    EXPECT_EQ(read16(image, banner), t.bannerVersion);
    const uint32_t ranges[4][2] = {{0x20, 0x820}, {0x20, 0x920}, {0x20, 0xA20}, {0x1240, 0x1180}};
    for (int i = 0; i < t.bannerCrcs; i++)
        EXPECT_EQ(read16(image, banner + 2 + i * 2),
                  crc16(image, banner + ranges[i][0], ranges[i][1]))
            << "banner crc " << i;
    EXPECT_EQ(englishTitle(image, banner), "Brindlewick forwarder");
}

}  // namespace

TEST(Images, TemplatesHoldTheFieldsTheBuildersRelyOn) {
    for (const TemplateCase& t : TEMPLATES) {
        SCOPED_TRACE(t.name);
        Bytes image = romwriter::readFile(builtImage(t.name));
        ASSERT_GE(image.size(), size_t(t.pathOffset + t.pathLength));
        ASSERT_GE(image.size(), 0x1000u);
        EXPECT_EQ(read16(image, 0x15E), crc16(image, 0, 0x15E));
        EXPECT_EQ((image[0x012] & 0x02) != 0, t.dsi);
        if (t.dsi) {
            EXPECT_EQ(read32(image, 0x234), 0x00030004u);
        }
        // The path field lies inside the ARM9 binary, which starts at 0x4000
        // with its 2 KiB secure area zero.
        const uint32_t arm9 = read32(image, 0x020), arm9Size = read32(image, 0x02C);
        EXPECT_EQ(arm9, 0x4000u);
        EXPECT_LE(arm9, t.pathOffset);
        EXPECT_GE(arm9 + arm9Size, t.pathOffset + t.pathLength);
        EXPECT_EQ(Bytes(image.begin() + arm9, image.begin() + arm9 + 0x800), Bytes(0x800, 0));
        EXPECT_EQ(read32(image, 0x024), read32(image, 0x028) + 0x800);
        checkCode(image, 0x020, "ARM9");
        checkCode(image, 0x030, "ARM7");
        // The banner area stays clear of the code and of the path field.
        const uint32_t banner = read32(image, 0x068);
        EXPECT_GE(banner, arm9 + arm9Size);
        EXPECT_GE(banner, read32(image, 0x030) + read32(image, 0x03C));
        checkBanner(t, image, banner);
    }
}

TEST(Images, ProgramImageCarriesBothTemplates) {
    Bytes dsi = romwriter::readFile(builtImage("Brindlewick.dsi"));
    // Both names hold the same bytes, which is why the cases below can write `dsi` to the card
    // under either name.
    EXPECT_EQ(romwriter::readFile(builtImage("Brindlewick.nds")), dsi);
    EXPECT_EQ(read16(dsi, 0x15E), crc16(dsi, 0, 0x15E));
    struct Case {
        const char* what;
        bool dsiMode;
        const char* image;
    };
    const std::vector<Case> cases = {{"DSi mode", true, "Brindlewick.dsi"},
                                     {"DS mode", false, "Brindlewick.nds"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempCard card;
        card.write(std::string("/") + c.image, dsi);
        testing_support::HostSetup setup;
        setup.dsi = c.dsiMode;
        (c.dsiMode ? setup.sd : setup.fat) = &card;
        testing_support::setUpHost(setup);
        // The path names no device, unlike in the next test. DSi mode has only the SD card mounted
        // and DS mode only the flashcard, so the image must be found on whichever card there is.
        ASSERT_EQ(nitroFSInit((std::string("/") + c.image).c_str()), 1);
        // The list is compared in order, so the position of the entries matters as well as their
        // names.
        EXPECT_EQ(listDirectory("nitro:/").names,
                  (std::vector<std::string>{".", "..", "sdcard.nds", "flashcard.nds"}));
        for (const char* name : {"sdcard.nds", "flashcard.nds"}) {
            SCOPED_TRACE(name);
            ReadResult read = readWhole((std::string("nitro:/") + name).c_str());
            ASSERT_EQ(read.error, 0);
            EXPECT_EQ(read.data, romwriter::readFile(builtImage(name)));
        }
    }
}

TEST(Images, TemplatesCopiedOutOfTheProgramImage) {
    TempCard sd, fat;
    sd.write("/Brindlewick.dsi", romwriter::readFile(builtImage("Brindlewick.dsi")));
    testing_support::HostSetup setup;
    setup.sd = &sd;
    setup.fat = &fat;
    testing_support::setUpHost(setup);
    ASSERT_EQ(nitroFSInit("sd:/Brindlewick.dsi"), 1);
    sd.makeDirectory("/_nds");
    EXPECT_EQ(copyFile(consoleFrontend(), "nitro:/sdcard.nds", "sd:/_nds/template.dsi"), 0);
    EXPECT_EQ(sd.read("/_nds/template.dsi"), romwriter::readFile(builtImage("sdcard.nds")));
    fat.makeDirectory("/_nds");
    EXPECT_EQ(copyFile(consoleFrontend(), "nitro:/flashcard.nds", "fat:/_nds/template.nds"), 0);
    EXPECT_EQ(fat.read("/_nds/template.nds"), romwriter::readFile(builtImage("flashcard.nds")));
}

namespace {

// `status` is the tool's exit code, or -1 when there was no normal exit. `err` holds what it wrote
// to standard error.
struct ToolRun {
    int status;
    std::string err;
};

std::string quoted(const std::string& s) {
    return "'" + s + "'";
}

ToolRun runImageTool(const TempCard& work, const std::string& arguments) {
    // The file lies in the work directory and is overwritten by each run, so `err` belongs to the
    // latest run only. Input comes from /dev/null, so the tool cannot wait for a key.
    const std::string errFile = work.hostPath("/stderr.txt");
    std::string command = quoted(std::string(BRINDLEWICK_BINARY_DIR) + "/tools/mkimages") + " " +
                          arguments + " 2>" + quoted(errFile) + " </dev/null";
    int status = std::system(command.c_str());
    std::ifstream in(errFile);
    std::stringstream err;
    err << in.rdbuf();
    // std::system returns a wait status, not the exit code itself. The -1 for anything but a
    // normal exit also differs from 0, so the refusal test would count a crash as a failed run and
    // relies on the message check to tell them apart.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, err.str()};
}

}  // namespace

TEST(Images, ToolIsReproducible) {
    TempCard work;
    ASSERT_EQ(runImageTool(work, quoted(work.hostPath("/a"))).status, 0);
    ASSERT_EQ(runImageTool(work, quoted(work.hostPath("/b"))).status, 0);
    for (const char* name : {"sdcard.nds", "flashcard.nds", "Brindlewick.dsi", "Brindlewick.nds"}) {
        SCOPED_TRACE(name);
        Bytes a = work.read(std::string("/a/") + name);
        // Two empty results would compare equal, so the comparison below means something only
        // after this check.
        EXPECT_FALSE(a.empty());
        EXPECT_EQ(a, work.read(std::string("/b/") + name));
    }
}

TEST(Images, ToolPacksTemplatesOfTheUsersOwn) {
    TempCard work;
    // Any file long enough for the path field passes.
    Bytes own(0x1DD74 + 252, 0x5A);
    // The file ends exactly where the path field does, at 0x1DE70 or 122480 bytes, which is the
    // shortest length that can pass.
    work.write("/own-sdcard.nds", own);
    const std::string out = work.hostPath("/out");
    ToolRun run = runImageTool(
        work, quoted(out) + " --sdcard-template " + quoted(work.hostPath("/own-sdcard.nds")));
    ASSERT_EQ(run.status, 0) << run.err;
    // A run without options gives the built-in flashcard template to compare with. Replacing one
    // template must leave the other as it was.
    ASSERT_EQ(runImageTool(work, quoted(work.hostPath("/plain"))).status, 0);
    EXPECT_EQ(work.read("/out/sdcard.nds"), own);
    EXPECT_EQ(work.read("/out/flashcard.nds"), work.read("/plain/flashcard.nds"));

    TempCard sd;
    // Reading the template back through the file system of the packed image shows that it went
    // into the program too, not just next to it.
    sd.write("/Brindlewick.dsi", work.read("/out/Brindlewick.dsi"));
    testing_support::HostSetup setup;
    setup.sd = &sd;
    testing_support::setUpHost(setup);
    ASSERT_EQ(nitroFSInit("sd:/Brindlewick.dsi"), 1);
    EXPECT_EQ(readWhole("nitro:/sdcard.nds").data, own);
}

TEST(Images, ToolRefusesTemplatesThatCannotHoldThePath) {
    TempCard work;
    // Each file stops one byte before the end of its path field: 251 of 252 bytes, and 250 of 251.
    work.write("/short-sdcard.nds", Bytes(0x1DD74 + 251, 0));
    work.write("/short-flashcard.nds", Bytes(0x19655 + 250, 0));
    struct Case {
        const char* what;
        std::string arguments;
        const char* message;  // part of what the tool says
    };
    // The messages tell the refusals apart: one must name the file, another the offset of the path
    // field, and the last is a mistake on the command line itself.
    const std::vector<Case> cases = {
        {"system-memory template one byte short",
         "--sdcard-template " + quoted(work.hostPath("/short-sdcard.nds")), "short-sdcard.nds"},
        {"flashcard template one byte short",
         "--flashcard-template " + quoted(work.hostPath("/short-flashcard.nds")), "0x19655"},
        {"a template that does not exist",
         "--flashcard-template " + quoted(work.hostPath("/missing.nds")), "cannot read"},
        {"an option without its file", "--sdcard-template", "usage"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one output directory. Since none of them may produce a program image,
        // nothing from an earlier case can be mistaken for a result.
        const std::string out = work.hostPath("/out");
        ToolRun run = runImageTool(work, quoted(out) + " " + c.arguments);
        EXPECT_NE(run.status, 0);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_FALSE(work.exists("/out/Brindlewick.dsi"));
    }
}
