// brindlewick-cli info: the real corpus against an independent reading of
// its bytes, images that are damaged or not images at all, the language
// slots and the icon.
#include <stb/stb_image.h>

#include <filesystem>

#include "test_cli_fixture.h"

using namespace cli_fixture;

namespace {

// Read off the corpus images by the corpus's own inspection script (its
// --json output), not by this project's code.
struct CorpusFacts {
    // Looked up with testing_support::corpusPath, and used as the trace label when an expectation
    // about the image fails.
    const char* file;
    long long size;
    const char* gameTitle;
    const char* gameCode;
    const char* makerCode;
    int unitCode;
    bool headerCrcHolds;
    // Zero for the images without a DSi header; expectCorpusFacts does not compare them there.
    uint32_t tidHigh, tidLow;  // for a DSi header (unit code bit 1)
    // Compared only when bannerVersion is not 0. The entries without a banner carry 0 here as
    // well.
    long long bannerOffset;
    int bannerVersion;  // 0: no banner
    // One character per CRC, in the order of the document's crcs array. "1111" for the 0x0103
    // banner of NDS_Music_Player.nds stands for four CRCs that hold, so comparing the strings
    // checks their number as well as their results.
    const char* crcs;   // per CRC the version defines: 1 holds, 0 does not
    // The lines of title slot 1 as they stand. A last line that is blank or empty still counts as
    // a line, as in the two ToolchainGenericDS-argvtest entries.
    std::vector<std::string> english;
};

// clang-format off
const std::vector<CorpusFacts> CORPUS = {
    {"DSCord.nds", 339968, "HOMEBREW", "####", "", 0x02, true, 0x00030000, 0x23232323, 265728, 0x0001, "1", {"DSCord", "Discord on the DS.", "By Meow"}},
    {"Konotsu-Gunner.nds", 2528768, "KONOGUNNER", "WKGA", "00", 0x03, true, 0x00030004, 0x574B4741, 2519552, 0x0001, "1", {"Konotsu Gunner", "Yellow Locker, RocketRobz"}},
    {"NDS_Music_Player.nds", 145408, "HOMEBREW", "####", "", 0x02, true, 0x00030004, 0x23232323, 128512, 0x0103, "1111", {"SSEQPlayer", "CaitSith2, Rocket Robz"}},
    {"ToolchainGenericDS-argvtest.nds", 990784, "", "####", "", 0x00, true, 0, 0, 988672, 0x0001, "1", {"ToolchainGenericDS SDK", "ToolchainGenericDS-argvtest NDS Binary", " "}},
    {"armwrestler.nds", 35849, "", "####", "", 0x00, true, 0, 0, 0, 0, "", {}},
    {"b9sTool-boot.nds", 316416, "HOMEBREW", "####", "", 0x02, true, 0x00030000, 0x23232323, 307200, 0x0001, "1", {"b9sTool_11.4-11.7", "built with devkitARM", "http://devkitpro.org"}},
    {"dsi-language-compiler_rom.nds", 38464, "COMPILEDTEST", "0000", "00", 0x03, false, 0, 0, 0, 0, "", {}},
    {"dsorganize-3-1129.nds", 2894400, ".", "####", "", 0x00, true, 0, 0, 2892288, 0x0001, "1", {"DSOrganize", "Shaun Taylor", "Version 3.1129"}},
    {"micrecord.nds", 135744, ".", "####", "", 0x00, true, 0, 0, 133632, 0x0001, "1", {"micrecord", "www.devkitpro.org", "www.drunkencoders.com"}},
    {"moonshell.nds", 1585737, ".", "####", "", 0x00, true, 0, 0, 1583616, 0x0001, "1", {"DSOrganize", "Shaun Taylor", "Version 3.1129"}},
    {"nesDS.nds", 463872, "HOMEBREW", "####", "", 0x02, true, 0x00030000, 0x23232323, 454656, 0x0001, "1", {"nesDS", "Version 1.3c", "Enjoy yourself!"}},
    {"nflib-animation.nds", 337920, "HOMEBREW", "####", "", 0x02, true, 0x00030000, 0x23232323, 247808, 0x0001, "1", {"Text 1", "Text 2", "Text 3"}},
    {"periph_slot2.nds", 103424, "HOMEBREW", "####", "", 0x02, true, 0x00030000, 0x23232323, 91648, 0x0001, "1", {"Slot-2 peripheral example", "Peripherals", "github.com/blocksds/sdk"}},
    {"rockwrestler.nds", 39433, ".", "####", "", 0x00, true, 0, 0, 0, 0, "", {}},
    {"totp-nds.nds", 247808, "HOMEBREW", "####", "", 0x02, true, 0x00030000, 0x23232323, 214016, 0x0001, "1", {"totp-nds", "TOTP authenticator (RFC 6238)", "built with devkitARM + libnds"}},
    {"totp-nds.dsi", 278528, "HOMEBREW", "####", "", 0x03, true, 0x00030004, 0x23232323, 245248, 0x0001, "1", {"totp-nds (DSi)", "TOTP authenticator (RFC 6238)", "built with devkitARM + libnds"}},
    {"totp-test.dsi", 167436, "", "", "", 0x00, false, 0, 0, 0, 0, "", {}},
    {"ToolchainGenericDS-argvtest.srl", 1015808, "NDS.TinyFB", "TGDS", "NN", 0x02, true, 0x00030004, 0x54474453, 1006592, 0x0001, "1", {"ToolchainGenericDS-argvtest", "ToolchainGenericDS-argvtest TWL Binary", ""}},
};
// clang-format on

std::vector<std::string> jsonLines(const Json& array) {
    // Keeps the order of the array, so a whole title can be compared in one expectation and both
    // sides are printed when they differ.
    std::vector<std::string> out;
    for (const Json& line : array.items) out.push_back(line.text);
    return out;
}

// Compares one image of the document with its table entry. It returns void because the ASSERT
// macros below return from the function they stand in; a fatal failure ends the checks of this
// image and the caller's loop goes on to the next.
void expectCorpusFacts(const CorpusFacts& c, const Json& image) {
    // Expected even where the header CRC fails: "read" is about getting at the file, "gameImage"
    // further down about what it holds.
    EXPECT_TRUE(image["read"].boolean);
    EXPECT_EQ(image["size"].number, c.size);
    EXPECT_EQ(image["gameTitle"].text, c.gameTitle);
    EXPECT_EQ(image["gameCode"].text, c.gameCode);
    EXPECT_EQ(image["makerCode"].text, c.makerCode);
    EXPECT_EQ(image["unitCode"].number, c.unitCode);
    EXPECT_EQ(image["headerCrc"]["holds"].boolean, c.headerCrcHolds);
    // Unit codes 0x02 and 0x03 both have the bit set and 0x00 has not. Only the DSi header carries
    // a title ID, so the ID fields are compared under this condition.
    const bool dsi = c.unitCode & 0x02;
    EXPECT_EQ(image["dsiHeader"].boolean, dsi);
    if (dsi) {
        EXPECT_EQ(image["tidHigh"].number, c.tidHigh);
        EXPECT_EQ(image["tidLow"].number, c.tidLow);
        // Sixteen hex digits and the closing zero. Both halves are padded to eight digits:
        // 0x00030004 and 0x574B4741 give "00030004574b4741".
        char id[17];
        snprintf(id, sizeof id, "%08x%08x", c.tidHigh, c.tidLow);
        EXPECT_EQ(image["titleId"].text, id);  // as list --json gives it
    }
    // The header CRC alone decides this. armwrestler.nds has no banner and still is a game image;
    // dsi-language-compiler_rom.nds has a game title but no valid CRC and is none.
    EXPECT_EQ(image["gameImage"].boolean, c.headerCrcHolds);
    const Json& banner = image["banner"];
    // Without a banner the document must say null, and there is nothing left to compare.
    if (c.bannerVersion == 0) {
        EXPECT_EQ(banner.kind, Json::NUL);
        return;
    }
    ASSERT_EQ(banner.kind, Json::OBJECT);
    EXPECT_EQ(banner["offset"].number, c.bannerOffset);
    EXPECT_EQ(banner["version"].number, c.bannerVersion);
    // Builds the same string of ones and zeros as the table, so a CRC too many or too few fails
    // along with one of the wrong result.
    std::string holds;
    for (const Json& crc : banner["crcs"].items) holds += crc["holds"].boolean ? '1' : '0';
    EXPECT_EQ(holds, c.crcs);
    // Slot 1 is read next, so at least two titles have to be there.
    ASSERT_GE(banner["titles"].size(), 2u);
    EXPECT_EQ(banner["titles"][1]["language"].text, "English");
    EXPECT_EQ(jsonLines(banner["titles"][1]["lines"]), c.english);
    EXPECT_EQ(jsonLines(banner["shownTitle"]), c.english);  // English is the default
}

// One PNG read back into RGBA rows (by stb's reader, a module apart from
// its writer).
std::vector<std::vector<uint8_t>> readPng(const std::string& path, int* width, int* height) {
    std::vector<std::vector<uint8_t>> rows;
    const Bytes file = romwriter::readFile(path);
    if (file.size() < 8 || memcmp(file.data(), "\x89PNG\r\n\x1a\n", 8) != 0) return rows;
    int channels = 0;
    uint8_t* pixels =
        stbi_load_from_memory(file.data(), (int)file.size(), width, height, &channels, 4);
    if (!pixels) return rows;
    for (int y = 0; y < *height; y++)
        rows.emplace_back(pixels + y * *width * 4, pixels + (y + 1) * *width * 4);
    stbi_image_free(pixels);
    return rows;
}

}  // namespace

TEST(CliInfo, CorpusAgreesWithAnIndependentReading) {
    REQUIRE_CORPUS();
    // One run for all images, so the document must keep the order of the arguments: entry i
    // belongs to CORPUS[i].
    std::vector<std::string> args = {"info", "--json"};
    for (const CorpusFacts& c : CORPUS) args.push_back(testing_support::corpusPath(c.file));
    const CliRun run = runCli(args);
    // The corpus's two images without a usable header are no game images.
    EXPECT_EQ(run.status, CLI_FAILED) << run.err;
    const Json doc = parseJson(run.out);
    // Fatal, because the loop below uses the table's index on the document.
    ASSERT_EQ(doc["images"].size(), CORPUS.size());
    for (size_t i = 0; i < CORPUS.size(); i++) {
        // The expectations sit in a shared helper, so without the file name a failure would not
        // tell which image it is about.
        SCOPED_TRACE(CORPUS[i].file);
        expectCorpusFacts(CORPUS[i], doc["images"][i]);
    }
}

TEST(CliInfo, CorpusAsText) {
    REQUIRE_CORPUS();
    // A good image before a bad one: the first is still described in full although the second
    // decides the exit status.
    const CliRun run = runCli({"info", testing_support::corpusPath("Konotsu-Gunner.nds"),
                               testing_support::corpusPath("totp-test.dsi")});
    EXPECT_EQ(run.status, CLI_FAILED);  // the second is no game image
    EXPECT_TRUE(hasLine(run.out, "  Game code:    WKGA")) << run.out;
    // The text form puts a slash between the two halves of the title ID, where the JSON document
    // has sixteen digits in a row.
    EXPECT_TRUE(hasLine(run.out, "  Title ID:     00030004/574b4741")) << run.out;
    // 0x267200 is 2519552, the banner offset the table gives for this image.
    EXPECT_TRUE(hasLine(run.out, "  Banner:       version 0x0001 at 0x267200; CRC 0 holds"))
        << run.out;
    EXPECT_TRUE(hasLine(run.out, "    Yellow Locker, RocketRobz")) << run.out;
    // The zeroed header of the test image is described, not shown as a game.
    EXPECT_NE(run.out.find("Problem:      the header CRC does not hold"), std::string::npos);
    EXPECT_NE(run.out.find("Problem:      no banner (its offset is 0)"), std::string::npos);
    // No terminal: no icon, no colours.
    EXPECT_EQ(run.out.find('\x1b'), std::string::npos);
}

TEST(CliInfo, ImagesThatAreDamagedOrNoImagesAtAll) {
    testing_support::TempCard dir;
    romwriter::RomSpec good = gameSpec("ABCD", "Good");
    // A fixed place for the banner, so that the cuts and the version patch below can be worked out
    // from 0x8000.
    good.bannerOffset = 0x8000;
    // Each variant starts as a copy of the good image and changes as little as it can, so the
    // problems listed for it come from that change.
    romwriter::RomSpec wrongCrc = good;
    wrongCrc.wrongHeaderCrc = true;
    romwriter::RomSpec wrongBanner = good;
    wrongBanner.banner->wrongCrc = 0;
    romwriter::RomSpec zhWrong = good;
    // The version goes up together with the CRC's number: CRC 1 comes with the Chinese title and
    // is not in a version 1 banner.
    zhWrong.banner->version = NDS_BANNER_VER_ZH;
    zhWrong.banner->wrongCrc = 1;
    romwriter::RomSpec dsiIconWrong = good;
    dsiIconWrong.banner->version = NDS_BANNER_VER_DSi;
    // CRC 3 is the one over the animated icon, which only the DSi banner has.
    dsiIconWrong.banner->wrongCrc = 3;
    romwriter::RomSpec cutBanner = good;
    // Leaves 0x400 bytes of the banner, the "1024 of its 2112 bytes" expected below. CRC 0 covers
    // bytes that are now gone, so it is reported too.
    cutBanner.truncateTo = 0x8000 + 0x400;
    romwriter::RomSpec pastEnd = good;
    // Ends before the banner at 0x8000 but well after the header, whose CRC therefore still holds.
    pastEnd.truncateTo = 0x7000;
    Bytes unknownVersion = romwriter::buildRom(good);
    // The version is the first field of the banner. The header CRC does not cover it, so the
    // unknown version is the one problem expected.
    romwriter::write16(unknownVersion, 0x8000, 0x0042);
    Bytes shortHeader = romwriter::buildRom(good);
    // Stops short of the header's banner offset at 0x068 (byte 104) and of its CRC at 0x15E, hence
    // "no banner" and the failed CRC beside "cut short".
    shortHeader.resize(100);

    dir.write("/good.nds", romwriter::buildRom(good));
    dir.write("/crc.nds", romwriter::buildRom(wrongCrc));
    dir.write("/banner.nds", romwriter::buildRom(wrongBanner));
    dir.write("/zh.nds", romwriter::buildRom(zhWrong));
    dir.write("/dsiicon.nds", romwriter::buildRom(dsiIconWrong));
    dir.write("/cut.nds", romwriter::buildRom(cutBanner));
    dir.write("/pastend.nds", romwriter::buildRom(pastEnd));
    dir.write("/version.nds", unknownVersion);
    dir.write("/short.nds", shortHeader);
    // 46 bytes with the line end, the number the expected problem names.
    dir.write("/notes.txt", std::string("These are not the droids you are looking for.\n"));
    dir.write("/empty.nds", std::string());
    dir.makeDirectory("/folder.nds");

    struct Case {
        const char* file;
        // False for the directory and the missing file. Those two only have to carry some error
        // text; their problems are not looked at.
        bool read;
        std::vector<std::string> problems;  // the beginnings of all of them, in order
    };
    const std::vector<Case> cases = {
        {"/good.nds", true, {}},
        {"/crc.nds", true, {"the header CRC does not hold"}},
        {"/banner.nds", true, {"banner CRC 0 does not hold; an installation refuses it"}},
        {"/zh.nds", true, {"banner CRC 1 does not hold; an installation refuses it"}},
        {"/dsiicon.nds", true, {"banner CRC 3 does not hold"}},
        {"/cut.nds", true, {"the banner is cut short: 1024 of its 2112 bytes", "banner CRC 0"}},
        {"/pastend.nds", true, {"the banner offset 0x8000 lies past the end of the file"}},
        {"/version.nds", true, {"unknown banner version 0x0042"}},
        {"/short.nds",
         true,
         {"cut short: 100 bytes, less than the 352-byte header", "the header CRC does not hold",
          "no banner"}},
        {"/notes.txt", true, {"cut short: 46 bytes", "the header CRC does not hold", "no banner"}},
        {"/empty.nds", true, {"cut short: 0 bytes", "the header CRC does not hold", "no banner"}},
        {"/folder.nds", false, {}},
        {"/missing.nds", false, {}},
    };
    std::vector<std::string> args = {"info", "--json"};
    for (const Case& c : cases) args.push_back(dir.path() + c.file);
    const CliRun run = runCli(args);
    EXPECT_EQ(run.status, CLI_FAILED);  // two were not read
    const Json doc = parseJson(run.out);
    ASSERT_EQ(doc["images"].size(), cases.size());
    for (size_t i = 0; i < cases.size(); i++) {
        SCOPED_TRACE(cases[i].file);
        const Json& image = doc["images"][i];
        EXPECT_EQ(image["read"].boolean, cases[i].read);
        if (!cases[i].read) {
            EXPECT_FALSE(image["error"].text.empty());
            continue;
        }
        const Json& problems = image["problems"];
        // The count is compared first: a problem too many must fail, and the loop below indexes
        // both lists.
        ASSERT_EQ(problems.size(), cases[i].problems.size()) << run.out;
        // rfind with position 0 can match only at the very start, so this tests how the problem
        // begins. "cut short: 46 bytes" passes whatever follows it.
        for (size_t p = 0; p < problems.size(); p++)
            EXPECT_EQ(problems[p].text.rfind(cases[i].problems[p], 0), 0u) << problems[p].text;
    }
    // The same images as text: every one named, none the end of the run.
    std::vector<std::string> textArgs = {"info"};
    for (const Case& c : cases) textArgs.push_back(dir.path() + c.file);
    const CliRun text = runCli(textArgs);
    for (const Case& c : cases) EXPECT_NE(text.out.find(dir.path() + c.file), std::string::npos);
    // The missing file comes last in the run, so its line also shows that the directory before it
    // did not stop the command.
    EXPECT_NE(text.out.find("  Not read:     No such file or directory"), std::string::npos);
}

TEST(CliInfo, EveryLanguageSlotAndTheOneTheConsoleShows) {
    testing_support::TempCard dir;
    romwriter::RomSpec spec = gameSpec("ABCD", "unused");
    // The version with both the Chinese and the Korean title, so all eight slots exist in the
    // banner.
    spec.banner->version = NDS_BANNER_VER_ZH_KO;
    spec.banner->copyEnglish = false;
    // "Fran\xc3\xa7" is split from "ais" because a hex escape takes in every hex digit after it,
    // and "a" is one. The "o" after \xb1 is not, so the Spanish name needs no split.
    const char* const names[8] = {"Nihongo",
                                  "English\nLine two",
                                  "Fran\xc3\xa7"
                                  "ais",
                                  "Deutsch",
                                  "Italiano",
                                  "Espa\xc3\xb1ol",
                                  "Zhongwen",
                                  "Hangugeo"};
    // Every slot gets a text of its own, so a slot taken for another shows up.
    for (int slot = 0; slot < 8; slot++) spec.banner->titles[slot] = romwriter::utf16(names[slot]);
    dir.write("/slots.nds", romwriter::buildRom(spec));

    struct Case {
        const char* language;
        std::string shown;  // the first line the console shows
    };
    const std::vector<Case> cases = {
        {"0", "English"},  // Japanese shows the English slot
        {"1", "English"},
        {"2",
         "Fran\xc3\xa7"
         "ais"},
        {"3", "Deutsch"},
        {"6", "English"},  // so does Chinese
        {"7", "Hangugeo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        const CliRun run =
            runCli({"info", "--json", "--language", c.language, dir.path() + "/slots.nds"});
        ASSERT_EQ(run.status, CLI_OK) << run.err;
        // Held by value: the parsed document is a temporary that is gone at the end of the
        // statement.
        const Json banner = parseJson(run.out)["images"][0]["banner"];
        EXPECT_EQ(banner["shownTitle"][0].text, c.shown);
        // The language option picks only the shown title; the list of titles is the same in each
        // case.
        ASSERT_EQ(banner["titles"].size(), 8u);
        EXPECT_EQ(jsonLines(banner["titles"][1]["lines"]),
                  (std::vector<std::string>{"English", "Line two"}));
        EXPECT_EQ(banner["titles"][5]["lines"][0].text, "Espa\xc3\xb1ol");
        EXPECT_EQ(banner["titles"][7]["language"].text, "Korean");
    }
    // One past the last slot, which is 7.
    EXPECT_EQ(runCli({"info", "--language", "8", dir.path() + "/slots.nds"}).status, CLI_USAGE);
}

TEST(CliInfo, IconAsPngAndOnATerminal) {
    testing_support::TempCard dir;
    romwriter::RomSpec spec = gameSpec("ABCD", "Icon");
    const uint32_t banner = 0x8000;
    spec.bannerOffset = banner;
    // Tile 0 starts with pixels 1 and 2; tile 1 (pixels 8 to 15 of rows 0
    // to 7) with 3; the rest is colour 0, transparent.
    Bytes icon(512, 0);
    // Two pixels a byte, the left one in the low half: 0x21 is colour 1 and then colour 2.
    icon[0] = 0x21;
    // A tile of 8 by 8 pixels at four bits takes 32 bytes, so byte 32 opens tile 1. 0x03 makes
    // pixel 8 colour 3 and leaves pixel 9 at colour 0.
    icon[32] = 0x03;
    // Little-endian words with five bits a channel, red lowest: 0x001F is red, 0x7C00 blue and
    // 0x03E0 green.
    Bytes palette = {0x00, 0x00, 0x1F, 0x00, 0x00, 0x7C, 0xE0, 0x03};  // -, red, blue, green
    // The icon begins 0x20 bytes into the banner and takes 512 bytes, which puts the palette at
    // 0x220.
    spec.patches.push_back({banner + 0x20, icon});
    spec.patches.push_back({banner + 0x220, palette});
    dir.write("/icon.nds", romwriter::buildRom(spec));
    const std::string png = dir.path() + "/icon.png";

    const CliRun run = runCli({"info", "--icon", png, dir.path() + "/icon.nds"});
    ASSERT_EQ(run.status, CLI_OK) << run.err;
    int width = 0, height = 0;
    const auto rows = readPng(png, &width, &height);
    ASSERT_EQ(width, 32);
    ASSERT_EQ(height, 32);
    // Three pixels of four bytes: red and blue opaque, the third with alpha 0. A five-bit channel
    // at its full 31 has to come out as 255.
    EXPECT_EQ(Bytes(rows[0].begin(), rows[0].begin() + 12),
              (Bytes{255, 0, 0, 255, 0, 0, 255, 255, 0, 0, 0, 0}));
    // Pixel 8 of row 0, at byte 8 * 4 = 32. It is green only if tile 1 was placed to the right of
    // tile 0.
    EXPECT_EQ(Bytes(rows[0].begin() + 32, rows[0].begin() + 36), (Bytes{0, 255, 0, 255}));
    EXPECT_EQ(rows[1][3], 0);  // transparent

    // On a terminal: the upper pixel red, the lower one transparent.
    const CliRun shown = runCli({"info", dir.path() + "/icon.nds"}, "", true);
    // U+2580 is the upper half block, so one character carries two rows of the icon. The sequence
    // before it sets the foreground to the colour of the upper pixel.
    EXPECT_NE(shown.out.find("\x1b[38;2;255;0;0m\u2580"), std::string::npos);
    // One output file can take one icon, so two images with --icon are a usage error.
    EXPECT_EQ(
        runCli({"info", "--icon", png, dir.path() + "/icon.nds", dir.path() + "/icon.nds"}).status,
        CLI_USAGE);
    REQUIRE_CORPUS();
    // This image has no banner and so no icon to write: a failure of the run, not of its usage.
    EXPECT_EQ(
        runCli({"info", "--icon", png, testing_support::corpusPath("armwrestler.nds")}).status,
        CLI_FAILED);
}

TEST(CliInfo, ExitStatusSaysWhetherEveryFileIsAGameImage) {
    testing_support::TempCard dir;
    dir.write("/good.nds", romwriter::buildRom(gameSpec("ABCD", "Good")));
    romwriter::RomSpec badBanner = gameSpec("ABCD", "Good");
    badBanner.banner->wrongCrc = 0;
    dir.write("/banner.nds", romwriter::buildRom(badBanner));
    romwriter::RomSpec badHeader = gameSpec("ABCD", "Good");
    badHeader.wrongHeaderCrc = true;
    dir.write("/header.nds", romwriter::buildRom(badHeader));
    // A text file long enough to hold a header: only its CRC tells.
    std::string text;
    while (text.size() < 8192) text += "Not a game, only a text file renamed.\n";
    dir.write("/notes.nds", text);
    dir.write("/empty.nds", std::string());
    struct Case {
        std::vector<std::string> files;
        int status;
    };
    // In the last case the bad file stands between two good ones, so the failure has to outlive a
    // later success.
    const std::vector<Case> cases = {
        {{"/good.nds"}, CLI_OK},
        {{"/banner.nds"}, CLI_OK},  // a game image with a damaged banner
        {{"/header.nds"}, CLI_FAILED},
        {{"/notes.nds"}, CLI_FAILED},
        {{"/empty.nds"}, CLI_FAILED},
        {{"/good.nds", "/empty.nds", "/banner.nds"}, CLI_FAILED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.files.back());
        // Both forms of output have to give the same exit status.
        for (bool json : {false, true}) {
            std::vector<std::string> args = {"info"};
            if (json) args.push_back("--json");
            for (const std::string& file : c.files) args.push_back(dir.path() + file);
            const CliRun run = runCli(args);
            EXPECT_EQ(run.status, c.status) << run.out;
            // What is wrong is still listed, every file in turn.
            if (json) {
                EXPECT_EQ(parseJson(run.out)["images"].size(), c.files.size());
            } else if (c.status == CLI_FAILED) {
                // The failing cases, the empty file among them, all have a header whose CRC does
                // not hold, so one text serves for all.
                EXPECT_NE(run.out.find("Problem:      the header CRC does not hold"),
                          std::string::npos);
            }
        }
    }
}

TEST(CliInfo, SizesOfTwoGibibytesAndMore) {
    testing_support::TempCard dir;
    const Bytes game = romwriter::buildRom(gameSpec("ABCD", "Large"));
    struct Case {
        unsigned long long size;
        bool pastTheConsole;
    };
    // 0x7FFFFFFF is the last size the console can handle and 0x80000000 the first it cannot.
    // 0x100000200 would be 512 in 32 bits, enough for a header, so a wrapped size there would not
    // even look like an empty file.
    const std::vector<Case> cases = {
        {0x7FFFFFFFull, false}, {0x80000000ull, true},
        {0xFFFFFFFFull, true},  {0x100000000ull, true},  // four GiB: 0 in 32 bits
        {0x100000200ull, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        // Sparse: only the header and banner take room.
        dir.write("/large.nds", game);
        // The file is written small and then grown, anew for each size, so every case starts from
        // the same game.
        std::filesystem::resize_file(dir.path() + "/large.nds", c.size);
        const CliRun run = runCli({"info", "--json", dir.path() + "/large.nds"});
        const Json image = parseJson(run.out)["images"][0];
        EXPECT_EQ((unsigned long long)image["size"].number, c.size);
        // Too large for the console is a problem to list, not a reason to call the file no game
        // image; the exit status further down stays CLI_OK too.
        EXPECT_EQ(image["gameImage"].boolean, true);
        EXPECT_EQ(image["banner"].kind, Json::OBJECT);
        std::vector<std::string> problems;
        for (const Json& p : image["problems"].items) problems.push_back(p.text);
        const std::vector<std::string> expected = {
            "larger than the console can handle: it reads files of up to 2147483647 bytes "
            "(2 GiB less one)"};
        // The whole list is compared, so below the limit there must be no problem at all.
        EXPECT_EQ(problems, c.pastTheConsole ? expected : std::vector<std::string>{});
        const CliRun text = runCli({"info", dir.path() + "/large.nds"});
        EXPECT_TRUE(hasLine(text.out, "  Size:         " + std::to_string(c.size) + " bytes"))
            << text.out;
        // A size cut to 32 bits would show up as this complaint.
        EXPECT_EQ(text.out.find("cut short"), std::string::npos);
        EXPECT_EQ(text.status, CLI_OK);
    }
}

TEST(CliInfo, JsonIsValidUtf8WhateverTheNames) {
    testing_support::TempCard dir;
    const Bytes game = romwriter::buildRom(gameSpec("ABCD", "Names"));
    // The UTF-8 form of U+FFFD, the replacement character.
    const std::string FFFD = "\xEF\xBF\xBD";
    struct Case {
        const char* name;
        std::string shown;  // as the JSON document gives the name
    };
    // Each byte that cannot be taken becomes one replacement character, not each broken sequence:
    // the surrogate's three bytes give three, the four bytes past U+10FFFF give four.
    const std::vector<Case> cases = {
        {"caf\xc3\xa9.nds", "caf\xc3\xa9.nds"},  // UTF-8 as it is
        {"\xf0\x9f\x8e\xae.nds", "\xf0\x9f\x8e\xae.nds"},
        {"latin1-\xe9t\xe9.nds", "latin1-" + FFFD + "t" + FFFD + ".nds"},
        {"bytes-\xff\xfe.nds", "bytes-" + FFFD + FFFD + ".nds"},
        {"overlong-\xc0\xaf.nds", "overlong-" + FFFD + FFFD + ".nds"},
        {"surrogate-\xed\xa0\x80.nds", "surrogate-" + FFFD + FFFD + FFFD + ".nds"},
        {"cut-\xe2\x82.nds", "cut-" + FFFD + FFFD + ".nds"},
        {"past-\xf4\x90\x80\x80.nds", "past-" + FFFD + FFFD + FFFD + FFFD + ".nds"},
    };
    std::vector<std::string> args = {"info", "--json"};
    for (const Case& c : cases) {
        dir.write(std::string("/") + c.name, game);
        args.push_back(dir.path() + "/" + c.name);
    }
    args.push_back(dir.path() + "/missing-\xff.nds");  // and an error beside it
    const CliRun run = runCli(args);
    // Looks at the raw output before it is parsed, so it covers the error message as well as the
    // paths.
    EXPECT_TRUE(validUtf8(run.out)) << run.out;
    const Json doc = parseJson(run.out);
    ASSERT_EQ(doc["images"].size(), cases.size() + 1);
    for (size_t i = 0; i < cases.size(); i++)
        EXPECT_EQ(doc["images"][i]["path"].text, dir.path() + "/" + cases[i].shown);
    // The missing file was added after the cases, so its entry follows theirs.
    EXPECT_EQ(doc["images"][cases.size()]["path"].text, dir.path() + "/missing-" + FFFD + ".nds");
}

TEST(CliColour, TerminalNoColorAndTheOption) {
    testing_support::TempCard dir;
    dir.write("/game.nds", romwriter::buildRom(gameSpec("ABCD", "Colour")));
    const std::string game = dir.path() + "/game.nds";
    struct Case {
        bool terminal;
        const char* noColor;  // null: not set
        std::vector<std::string> option;
        bool colour;
    };
    // The option is asked first, then NO_COLOR, then whether the output is a terminal.
    // --color=auto leaves the decision to the last two, as if no option were given.
    const std::vector<Case> cases = {
        {true, nullptr, {}, true},
        {false, nullptr, {}, false},
        {true, "1", {}, false},
        {true, "", {}, true},  // set but empty: no effect
        {true, "1", {"--color=always"}, true},
        {false, nullptr, {"--color=always"}, true},
        {false, nullptr, {"--color", "always"}, true},
        {true, nullptr, {"--color=never"}, false},
        {true, nullptr, {"--color=auto"}, true},
        {true, "yes", {"--color=auto"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.terminal ? "terminal " : "") +
                     (c.noColor ? std::string("NO_COLOR=") + c.noColor + " " : "") +
                     (c.option.empty() ? "" : c.option.back()));
        // Set or cleared for every case, so none inherits the value of the one before.
        if (c.noColor)
            setenv("NO_COLOR", c.noColor, 1);
        else
            unsetenv("NO_COLOR");
        // Before the command and after it.
        std::vector<std::string> before = c.option, after = {"info", game};
        before.insert(before.end(), after.begin(), after.end());
        after.insert(after.end(), c.option.begin(), c.option.end());
        for (const auto& args : {before, after}) {
            const CliRun run = runCli(args, "", c.terminal);
            EXPECT_EQ(run.status, CLI_OK) << run.err;
            // Compared with the expected value, so an escape that is missing fails just like one
            // too many.
            EXPECT_EQ(run.out.find('\x1b') != std::string::npos, c.colour);
            EXPECT_TRUE(hasLine(run.out, "  Game code:    ABCD"));
        }
    }
    // Leaves the variable unset for the tests that run after this one.
    unsetenv("NO_COLOR");
    // An unknown value, no value at all and an empty value.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--color=sometimes", "info", game}, {"info", game, "--color"}, {"--color="}})
        EXPECT_EQ(runCli(args).status, CLI_USAGE);
    // After "--" it is a file name.
    EXPECT_EQ(runCli({"info", "--", "--color=never"}).status, CLI_FAILED);
}
