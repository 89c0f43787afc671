// The system-memory installation end to end, driven by key scripts: the
// title's files, the log, identity changes, the questions and the refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "console_frontend.h"
#include "host_crypto.h"
#include "install.h"
#include "main.h"
#include "maketmd.h"
#include "storage.h"
#include "test_install_fixture.h"

using namespace install_fixture;

namespace {

const char* const TARGET = "/roms/game.nds";
const std::string TITLE = "/title/00030004/41424344";  // game code ABCD
const std::string APP = TITLE + "/content/00000000.app";
const std::string TMD = TITLE + "/content/title.tmd";

Bytes sha1(const uint8_t* data, size_t size) {
    Bytes digest(HOST_SHA1_SIZE);
    hostSha1(digest.data(), data, size);
    return digest;
}

// There is no range check: offset + size must not go past the end of `b`. Callers therefore check
// the length first or use offsets within a fixed header.
Bytes slice(const Bytes& b, size_t offset, size_t size) {
    return Bytes(b.begin() + offset, b.begin() + offset + size);
}

std::string titleDir(uint32_t low) {
    char path[64];
    snprintf(path, sizeof(path), "/title/00030004/%08x", low);
    return path;
}

// The card paths of every file and directory below `root`.
std::vector<std::string> tree(const testing_support::TempCard& card, const std::string& root) {
    std::vector<std::string> paths;
    const std::string base = card.path();
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(base + root, ec);
         !ec && it != std::filesystem::end(it); it.increment(ec))
        paths.push_back(it->path().generic_string().substr(base.size()));
    std::sort(paths.begin(), paths.end());
    return paths;
}

struct InstallTest : CardTest {
    // Runs install with `keys`; false when the script ran out first.
    bool install(const std::string& keys, bool* result, bool randomize = false,
                 const char* path = TARGET) {
        return testing_support::runWithKeys(
            "wait " + keys, [&] { *result = ::install(consoleFrontend(), path, randomize); });
    }

    // The metadata the title must carry for its content file.
    void expectMetadataFor(const Bytes& app, const Bytes& tmd) {
        // The slices below reach up to 0x1F4 + 20 = 0x208, so the size has to be right before they
        // are taken.
        ASSERT_EQ(tmd.size(), size_t(TMD_SIZE));
        // The header stores this word with its low byte first, the metadata with its high byte
        // first. 0x00030004 is 04 00 03 00 in the app and must be 00 03 00 04 in the metadata.
        const Bytes tidHigh = {app[0x237], app[0x236], app[0x235], app[0x234]};
        EXPECT_EQ(slice(tmd, 0x18C, 4), tidHigh);
        // No reversal here: the low title ID with its high byte first is the game code as text, so
        // "ABCD" is 41 42 43 44 in both files.
        EXPECT_EQ(slice(tmd, 0x190, 4), slice(app, 0x00C, 4));
        EXPECT_EQ(slice(tmd, 0x198, 2), slice(app, 0x010, 2));
        const uint32_t size = uint32_t(app.size());
        // The content size takes eight bytes, high byte first, and its upper four are zero. A file
        // of 0x1DE70 bytes would end in 00 01 DE 70.
        EXPECT_EQ(slice(tmd, 0x1EC, 8), (Bytes{0, 0, 0, 0, uint8_t(size >> 24), uint8_t(size >> 16),
                                               uint8_t(size >> 8), uint8_t(size)}));
        // The hash covers the whole content file. The metadata must therefore be made after the
        // last change to the app's header, or this check fails.
        EXPECT_EQ(slice(tmd, 0x1F4, 20), sha1(app.data(), app.size()));
    }

    // The search runs over the joined text of the log, so an error that wraps at the edge of the
    // screen is still found. A message with a full title path is longer than one row.
    void expectFailure(const std::string& text) {
        EXPECT_NE(logText().find("Error: " + text), std::string::npos) << screen();
        expectLine({{"Installation failed.", 'r'}});
        EXPECT_FALSE(logHas("Installation complete."));
    }
};

}  // namespace

TEST_F(InstallTest, DSiInstall) {
    start();
    putTarget(romwriter::buildRom(targetSpec("ABCD")));
    bool installed = false;
    // A confirms the installation and B leaves through the "Back - [B]" prompt at the end.
    ASSERT_TRUE(install("A B", &installed));
    EXPECT_TRUE(installed);

    const Bytes copy = sd.read(WORKING_COPY);
    const Bytes app = sd.read(APP);
    EXPECT_TRUE(app == copy);  // no redraw, no iQue mark: the builder's header as it is
    expectMetadataFor(app, sd.read(TMD));
    // The full list is compared, so a stray temporary file in the title would fail as surely as a
    // missing one.
    EXPECT_EQ(tree(sd, "/title"),
              (std::vector<std::string>{"/title/00030004", TITLE, TITLE + "/content", APP, TMD}));

    EXPECT_EQ(log()[0], "Installing /roms/game.nds");
    EXPECT_EQ(log()[1], "");
    expectLine({{"Template copied to SD.", 'w'}});
    expectLine({{"Forwarder created.", 'w'}});
    bool sizeShown = false;
    // The prefix has 14 characters and "KB" two more, so a row longer than 16 must have something
    // between them. The number itself is left open.
    for (const std::string& row : log())
        sizeShown |= row.rfind("Install Size: ", 0) == 0 && row.size() > 16 &&
                     row.substr(row.size() - 2) == "KB";
    EXPECT_TRUE(sizeShown) << screen();
    expectLine({{"Enough room on SD card?...", 'w'}, {"Yes", 'g'}});
    expectLine({{"Open DSi menu slot?...", 'w'}, {"Yes", 'g'}});
    expectLine({{"Creating 00000000.app...", 'w'}, {"Done", 'g'}});
    expectLine({{"MakeTMD for DSiWare Homebrew", 'w'}});
    expectLine({{"Installation complete.", 'g'}});
    expectLine({{"Back - [B]", 'w'}});
    // With neither a new code nor a cleared mark the header is unchanged, so it must not be
    // rewritten.
    EXPECT_FALSE(logHas("Fixing header..."));
    EXPECT_EQ(testing_support::screenRow(true, 23), std::string(CONSOLE_COLUMNS, ' '));
}

TEST_F(InstallTest, DecliningTheConfirmationTouchesNothing) {
    start();
    putTarget(romwriter::buildRom(targetSpec()));
    const std::vector<std::string> before = tree(sd, "");
    // Starts as true, so the false below can only come from install itself.
    bool installed = true;
    ASSERT_TRUE(install("B", &installed));
    EXPECT_FALSE(installed);
    EXPECT_EQ(tree(sd, ""), before);
    EXPECT_EQ(log()[0], "Are you sure you want to install");
    // The question's first line fills its row, so the newline leaves one empty.
    EXPECT_EQ(log()[2], "/roms/game.nds");
    EXPECT_FALSE(logHas("Installing /roms/game.nds"));
}

TEST_F(InstallTest, SameTitleTwice) {
    start();
    putTarget(romwriter::buildRom(targetSpec("ABCD")));
    bool installed = false;
    ASSERT_TRUE(install("A B", &installed));
    ASSERT_TRUE(installed);
    // This file is not part of an installation. It marks the old title: still there after a no,
    // gone after a yes.
    sd.write(TITLE + "/content/extra.bin", std::string("left by the first"));

    // No: the old title stays as it was.
    const Bytes firstApp = sd.read(APP);
    // A confirms, B refuses to replace the title, and the last A is for the failure message.
    ASSERT_TRUE(install("A B A", &installed));
    EXPECT_FALSE(installed);
    expectLine({{"Title 41424344 is already used.", 'y'}});
    expectFailure("User cancelled install.");
    EXPECT_TRUE(sd.exists(TITLE + "/content/extra.bin"));
    EXPECT_TRUE(sd.read(APP) == firstApp);

    // Yes: it is deleted, with a line per entry, and written anew.
    ASSERT_TRUE(install("A A B", &installed));
    EXPECT_TRUE(installed);
    EXPECT_TRUE(logHas("Deleting:"));
    expectLine({{TITLE + "/content/extra.bin...", 'w'}, {"Done", 'g'}});
    expectLine({{TITLE + "...", 'w'}, {"Done", 'g'}});
    EXPECT_FALSE(sd.exists(TITLE + "/content/extra.bin"));
    expectMetadataFor(sd.read(APP), sd.read(TMD));
    expectLine({{"Installation complete.", 'g'}});
}

TEST_F(InstallTest, NewIdentity) {
    struct Case {
        const char* name;
        const char* gameCode;
        bool randomize;
    };
    const std::vector<Case> cases = {
        {"randomize", "ABCD", true},
        {"placeholder code", "####", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start();
        // A fixed seed makes the drawn code the same on every run.
        srand(77);
        putTarget(romwriter::buildRom(targetSpec(c.gameCode)));
        bool installed = false;
        ASSERT_TRUE(install("A B", &installed, c.randomize));
        ASSERT_TRUE(installed);

        // The first entry is the title's own directory, since the list is sorted and its contents
        // have longer paths. This needs the card to hold no other title in this category, which is
        // why each case ends by deleting "/title".
        const std::vector<std::string> titles = tree(sd, "/title/00030004");
        ASSERT_FALSE(titles.empty());
        const std::string dir = titles[0];
        ASSERT_EQ(dir.size(), std::string("/title/00030004/12345678").size());
        const Bytes app = sd.read(dir + "/content/00000000.app");
        const std::string code(app.begin() + 0x0C, app.begin() + 0x10);
        const uint32_t tidLow = read32(app, 0x230);
        // Three things must agree after a redraw: the directory name, the title ID in the header
        // and the game code. The ID is read as a number here, so the code's first letter is its
        // top byte.
        EXPECT_EQ(dir, titleDir(tidLow));
        EXPECT_EQ(tidLow, uint32_t(uint8_t(code[0])) << 24 | uint32_t(uint8_t(code[1])) << 16 |
                              uint32_t(uint8_t(code[2])) << 8 | uint8_t(code[3]));
        EXPECT_NE(code[0], 'A');
        EXPECT_NE(code, c.gameCode);
        EXPECT_EQ(read32(app, 0x234), TID_HIGH_DSIWARE);
        // The new code lies in the range of the header checksum and in the first 0xE00 bytes,
        // whose SHA-1 is kept at 0xFEC. Both have to be computed again after the change. The hash
        // ends at 0xFEC + 20 = 0x1000, where the unchanged part begins.
        EXPECT_TRUE(headerCrcValid(app));
        EXPECT_EQ(slice(app, 0xFEC, 20), sha1(app.data(), 0xE00));
        // Only the installed copy changed; past its header it is the working copy.
        const Bytes copy = sd.read(WORKING_COPY);
        EXPECT_EQ(std::string(copy.begin() + 0x0C, copy.begin() + 0x10), c.gameCode);
        EXPECT_TRUE(slice(app, 0x1000, app.size() - 0x1000) ==
                    slice(copy, 0x1000, copy.size() - 0x1000));
        const Bytes tmd = sd.read(dir + "/content/title.tmd");
        EXPECT_EQ(std::string(tmd.begin() + 0x190, tmd.begin() + 0x194), code);
        expectMetadataFor(app, tmd);
        expectLine({{"Fixing Game Code...", 'w'}, {"Done", 'g'}});
        expectLine({{"Fixing header...", 'w'}, {"Done", 'g'}});
        EXPECT_FALSE(sd.exists(TITLE));
        std::filesystem::remove_all(sd.path() + "/title");
    }
}

TEST_F(InstallTest, IqueMarkIsCleared) {
    // The mark comes from the template, which the builder keeps in that byte.
    sdTemplate[0x1D] = 0x80;
    // Byte 0x1D is covered by the header checksum, so the altered template needs a new one to be
    // valid input.
    romwriter::fixHeaderCrc(sdTemplate);
    start();
    putTarget(romwriter::buildRom(targetSpec("ABCD")));
    bool installed = false;
    ASSERT_TRUE(install("A B", &installed));
    ASSERT_TRUE(installed);
    const Bytes app = sd.read(APP);
    EXPECT_EQ(app[0x1D], 0);
    // The mark is cleared in the installed file only, and the working copy keeps it.
    EXPECT_EQ(sd.read(WORKING_COPY)[0x1D], 0x80);
    EXPECT_TRUE(headerCrcValid(app));
    expectLine({{"iQue Hack...", 'w'}, {"Done", 'g'}});
    expectLine({{"Fixing header...", 'w'}, {"Done", 'g'}});
}

TEST_F(InstallTest, NoFreeSlot) {
    struct Case {
        const char* answer;
        bool installed;
    };
    for (const Case& c : std::vector<Case>{{"A B", true}, {"B A", false}}) {
        SCOPED_TRACE(c.answer);
        start();
        // The slots are filled with directories of another category, 00030005, so the count must
        // take in more than the category being installed to.
        for (int i = 0; i < MENU_SLOTS; i++)
            sd.makeDirectory("/title/00030005/" + std::to_string(i));
        putTarget(romwriter::buildRom(targetSpec("ABCD")));
        bool installed = !c.installed;
        // The first A confirms. Then "A B" goes on despite the full menu and leaves at the end,
        // while "B A" gives up and leaves the failure message.
        ASSERT_TRUE(install(std::string("A ") + c.answer, &installed));
        EXPECT_EQ(installed, c.installed);
        expectLine({{"Open DSi menu slot?...", 'w'}, {"No", 'r'}});
        expectLine({{"Try installing anyway?", 'y'}});
        // The category directory is there even after a refusal, but the title's own directory must
        // not be.
        EXPECT_TRUE(sd.exists("/title/00030004"));
        EXPECT_EQ(sd.exists(APP), c.installed);
        if (!c.installed) {
            expectFailure("Not enough icon slots available.");
            EXPECT_FALSE(sd.exists(TITLE));
        }
        std::filesystem::remove_all(sd.path() + "/title");  // a fresh card for the next case
    }
}

TEST_F(InstallTest, FreeSpace) {
    struct Case {
        const char* name;
        long long spare;  // free bytes beyond the image's size
        bool installed;
    };
    const std::vector<Case> cases = {{"one byte short", -1, false}, {"exactly enough", 0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start();
        putTarget(romwriter::buildRom(targetSpec("ABCD")));
        // The space needed is the size of the image, which equals the template's size. One byte
        // less is refused, and exactly that many is enough.
        const unsigned long long size = sdTemplate.size();
        hostSetStatvfs("sd", false, 64ull << 20, size + c.spare);
        bool installed = !c.installed;
        ASSERT_TRUE(install(c.installed ? "A B" : "A A", &installed));
        EXPECT_EQ(installed, c.installed);
        if (c.installed) {
            expectLine({{"Enough room on SD card?...", 'w'}, {"Yes", 'g'}});
        } else {
            expectLine({{"Enough room on SD card?...", 'w'}, {"No", 'r'}});
            expectFailure("Not enough space on SD.");
            // The space check comes before anything is made under "/title", so a refusal has
            // nothing to remove.
            EXPECT_FALSE(sd.exists("/title"));
        }
        // The pretended figures would otherwise still hold for whatever runs next.
        hostClearStatvfs();
        std::filesystem::remove_all(sd.path() + "/title");
    }
}

TEST_F(InstallTest, TemplateOfARefusedTitleKind) {
    sdTemplate = sdcardTemplate(0x00030000);
    struct Case {
        bool randomize;
        bool installed;
    };
    // The same template is refused with its own ID but installs with randomize, because drawing a
    // code also sets the high word to an accepted kind. The kind must therefore be judged after
    // the identity is settled.
    for (const Case& c : std::vector<Case>{{false, false}, {true, true}}) {
        SCOPED_TRACE(c.randomize);
        start();
        putTarget(romwriter::buildRom(targetSpec("ABCD")));
        bool installed = !c.installed;
        // The second A leaves the failure message as well as the finished installation, so one
        // script serves both cases.
        ASSERT_TRUE(install("A A", &installed, c.randomize));
        EXPECT_EQ(installed, c.installed);
        if (!c.installed) {
            expectFailure("This is not a DSi ROM.");
            EXPECT_FALSE(sd.exists("/title"));
        } else {
            expectLine({{"Installation complete.", 'g'}});
        }
    }
}

// What a failure leaves once this run has made the title's directory: the
// directory goes again, reported entry by entry, and the category stays.
TEST_F(InstallTest, HalfWrittenTitleIsRemoved) {
    struct Case {
        const char* name;
        bool randomize;
        long long afterWorkingCopy;  // bytes the card takes once the working copy is built
        const char* error;
    };
    // Each case stops at a later write: the content file, the header fix that only a changed
    // identity brings, and the metadata. A positive count is what the content copy may still
    // write, and a negative one is what the failing step lacks.
    const std::vector<Case> cases = {
        {"copy into the title cut short", false, 1000,
         "/title/00030004/41424344/content/00000000.app"},
        {"header fix cut short", true, -10, "Could not write the new header:"},
        {"metadata cut short", false, -100, "Failed to generate TMD."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start();
        srand(5);
        putTarget(romwriter::buildRom(targetSpec("ABCD")));
        const long long image = (long long)sdTemplate.size();
        // The limit counts bytes written, not the size of the file. The template is copied whole
        // and then its header, banner and path are written over it, so those bytes count a second
        // time.
        const long long workingCopy =
            image + DSI_HEADER_SIZE + NDS_BANNER_SIZE + SDCARD_PATH_LENGTH;
        // Negative: room for the content copy and that many bytes less than
        // the step after it needs.
        const long long later = c.afterWorkingCopy > 0 ? c.afterWorkingCopy
                                : c.randomize ? image + DSI_HEADER_SIZE + c.afterWorkingCopy
                                              : image + TMD_SIZE + c.afterWorkingCopy;
        // Set only after the card has been prepared, so that the template and the target are not
        // charged against it.
        hostSetWriteLimit("sd", workingCopy + later);
        bool installed = true;
        ASSERT_TRUE(install("A A", &installed, c.randomize));
        // Lifts the limit, or the next case could not prepare its card.
        hostSetWriteLimit("sd", -1);
        EXPECT_FALSE(installed);
        expectFailure(c.error);
        EXPECT_TRUE(logHas("Deleting:"));
        // Just the category directory is left. The title's directory, its content folder and the
        // partly written file must all be gone.
        EXPECT_EQ(tree(sd, "/title"), std::vector<std::string>{"/title/00030004"});
        if (c.randomize) expectLine({{"Fixing header...", 'w'}, {"Failed", 'r'}});
        std::filesystem::remove_all(sd.path() + "/title");
    }
}

TEST_F(InstallTest, CorpusImage) {
    REQUIRE_CORPUS();
    start();
    // A real program as the target instead of a built one, under its own path, which install must
    // then be given in place of the default.
    putTarget(romwriter::readFile(testing_support::corpusPath("Konotsu-Gunner.nds")),
              "/roms/Konotsu-Gunner.nds");
    bool installed = false;
    // Yes to the confirmation and to the DSiWare question, then Back.
    ASSERT_TRUE(install("A A B", &installed, false, "/roms/Konotsu-Gunner.nds"));
    EXPECT_TRUE(installed);
    const std::string dir = "/title/00030004/574b4741";  // WKGA
    const Bytes app = sd.read(dir + "/content/00000000.app");
    // The installed header carries the target's game code, and the directory name above is the
    // same four letters in hex: 57 4b 47 41.
    EXPECT_EQ(std::string(app.begin() + 0x0C, app.begin() + 0x10), "WKGA");
    expectMetadataFor(app, sd.read(dir + "/content/title.tmd"));
}
