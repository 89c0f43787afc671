// A forwarder of one's own: a title, an icon and a banner file given on the
// command line, and games copied onto the card from elsewhere on the PC.
#include <string.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>

#include "copy_in.h"
#include "own_banner.h"
#include "test_cli_fixture.h"

using namespace cli_fixture;

namespace {

const u32 RED = 0xFF0000FF, GREEN = 0xFF00FF00, BLUE = 0xFFFF0000;  // as CliIcon holds them

// The banner of a forwarder image, as an installation wrote it.
sNDSBannerExt bannerOf(const Bytes& image) {
    sNDSBannerExt banner;
    memcpy(&banner, image.data() + romwriter::read32(image, 0x068), sizeof(banner));
    return banner;
}

std::u16string titleOf(const sNDSBannerExt& banner, int slot) {
    return std::u16string((const char16_t*)banner.titles[slot]);
}

// Pixels of 8 bits a channel that the DS's 5 bits hold exactly, in four
// quadrants, the last transparent: the reduction has nothing to choose.
std::vector<unsigned char> quadrants(int size) {
    std::vector<unsigned char> rgba(size * size * 4);
    for (int y = 0; y < size; y++)
        for (int x = 0; x < size; x++) {
            unsigned char* p = &rgba[(y * size + x) * 4];
            const bool left = x < size / 2, top = y < size / 2;
            p[0] = top && left ? 248 : 0;
            p[1] = !top && left ? 248 : 0;
            p[2] = top && !left ? 248 : 0;
            p[3] = top || left ? 255 : 0;
        }
    return rgba;
}

}  // namespace

TEST(CliOwnIcon, AnImageReducedToTheIconsColours) {
    for (int size : {32, 64, 96}) {
        SCOPED_TRACE(size);
        const std::vector<unsigned char> rgba = quadrants(size);
        u8 pixels[sizeof(sNDSBannerExt::icon)];
        u16 palette[16];
        std::string error;
        ASSERT_TRUE(cliIconFromPixels(rgba.data(), size, size, pixels, palette, &error)) << error;
        CliIcon icon;
        cliDecodeIcon(pixels, palette, &icon);
        EXPECT_EQ(icon.rgba[0][0], RED);
        EXPECT_EQ(icon.rgba[0][31], BLUE);
        EXPECT_EQ(icon.rgba[31][0], GREEN);
        EXPECT_EQ(icon.rgba[31][31], 0u) << "transparent stays colour 0";
        EXPECT_EQ(icon.rgba[8][8], RED);
        EXPECT_EQ(icon.rgba[24][24], 0u);
        // Unscaled, every pixel keeps its colour up to the edges.
        if (size == 32) {
            EXPECT_EQ(icon.rgba[15][15], RED);
            EXPECT_EQ(icon.rgba[16][16], 0u);
        }
    }
    // Many colours come down to 15 and transparency.
    std::vector<unsigned char> ramp(32 * 32 * 4);
    for (int i = 0; i < 32 * 32; i++) {
        ramp[i * 4] = (unsigned char)(i * 7);
        ramp[i * 4 + 1] = (unsigned char)(i / 4);
        ramp[i * 4 + 2] = (unsigned char)(255 - i / 4);
        ramp[i * 4 + 3] = 255;
    }
    u8 pixels[sizeof(sNDSBannerExt::icon)];
    u16 palette[16];
    std::string error;
    ASSERT_TRUE(cliIconFromPixels(ramp.data(), 32, 32, pixels, palette, &error)) << error;
    CliIcon icon;
    cliDecodeIcon(pixels, palette, &icon);
    std::set<u32> colours;
    for (auto& row : icon.rgba)
        for (u32 p : row) colours.insert(p);
    EXPECT_LE(colours.size(), 15u);
    EXPECT_EQ(colours.count(0u), 0u) << "an opaque image has no transparent pixel";

    // Through a file, as --icon reads it; a file that is no image is refused.
    testing_support::TempCard dir;
    CliIcon drawn = {};
    cliDecodeIcon(pixels, palette, &drawn);
    ASSERT_TRUE(cliWritePng(dir.path() + "/icon.png", drawn, &error)) << error;
    u8 again[sizeof(sNDSBannerExt::icon)];
    u16 againPalette[16];
    ASSERT_TRUE(cliIconFromImage(dir.path() + "/icon.png", again, againPalette, &error)) << error;
    CliIcon reread;
    cliDecodeIcon(again, againPalette, &reread);
    EXPECT_EQ(memcmp(&reread, &drawn, sizeof(drawn)), 0);
    dir.write("/not-an-image.png", std::string("hello"));
    EXPECT_FALSE(cliIconFromImage(dir.path() + "/not-an-image.png", again, againPalette, &error));
    EXPECT_NE(error.find("is no image"), std::string::npos) << error;
}

TEST(CliOwnTitle, TextsAsBannerTitles) {
    const struct {
        std::string text;
        std::u16string units;  // empty: refused
        const char* why;
    } cases[] = {
        {"Lantern", u"Lantern", ""},
        {"Lantern\\nMine\nby me", u"Lantern\nMine\nby me", ""},
        {"Caf\xC3\xA9 \xF0\x9F\x8E\xAE", u"Caf\u00E9 \U0001F3AE", ""},
        {std::string(127, 'x'), std::u16string(127, u'x'), ""},
        {std::string(128, 'x'), u"", "127 characters"},
        {"a\nb\nc\nd", u"", "at most 3 lines"},
        {"a\tb", u"", "control character"},
        {"caf\xE9", u"", "not UTF-8"},
        {"", u"", "empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        u16 units[NDS_BANNER_TITLE_UNITS];
        std::string error;
        const bool taken = cliTitleUnits(c.text, units, &error);
        EXPECT_EQ(taken, !c.units.empty()) << error;
        if (taken)
            EXPECT_EQ(std::u16string((const char16_t*)units), c.units);
        else
            EXPECT_NE(error.find(c.why), std::string::npos) << error;
    }
}

TEST(CliMake, OwnTitleIconAndBanner) {
    testing_support::TempCard dir;
    dir.write("/game.nds", romwriter::buildRom(gameSpec("ABCD", "Alpha")));
    romwriter::RomSpec animated = gameSpec("ANIM", "Animated");
    animated.banner->version = NDS_BANNER_VER_DSi;
    const Bytes animatedBanner = romwriter::buildBanner(*animated.banner);
    dir.write("/animated.bin",
              Bytes(animatedBanner.begin(), animatedBanner.begin() + NDS_BANNER_SIZE_DSi));
    romwriter::BannerSpec broken = *animated.banner;
    broken.wrongCrc = 3;
    const Bytes brokenBanner = romwriter::buildBanner(broken);
    dir.write("/broken.bin",
              Bytes(brokenBanner.begin(), brokenBanner.begin() + NDS_BANNER_SIZE_DSi));
    dir.write("/short.bin", Bytes(animatedBanner.begin(), animatedBanner.begin() + 0x1000));
    CliIcon drawn;
    std::vector<unsigned char> rgba = quadrants(32);
    u8 pixels[sizeof(sNDSBannerExt::icon)];
    u16 palette[16];
    std::string error;
    ASSERT_TRUE(cliIconFromPixels(rgba.data(), 32, 32, pixels, palette, &error));
    cliDecodeIcon(pixels, palette, &drawn);
    ASSERT_TRUE(cliWritePng(dir.path() + "/icon.png", drawn, &error)) << error;

    const std::string game = dir.path() + "/game.nds", out = dir.path() + "/out.nds";
    auto make = [&](const char* kind, std::vector<std::string> extra) {
        std::vector<std::string> args = {
            "make",           game, "--for", kind,        "--path",
            "/roms/game.nds", "-o", out,     "--program", programImage()};
        args.insert(args.end(), extra.begin(), extra.end());
        return runCli(args);
    };
    for (const char* kind : {"sd", "flashcard"}) {
        SCOPED_TRACE(kind);
        const bool sd = std::string(kind) == "sd";
        const int crcs = sd ? 3 : 1;
        CliRun run = make(kind, {"--title", "Mine\\nAll mine", "--title-for", "fr=Le mien",
                                 "--icon", dir.path() + "/icon.png"});
        ASSERT_EQ(run.status, CLI_OK) << run.err;
        EXPECT_EQ(run.out, "Wrote " + out + ": the " + (sd ? "system-memory" : "flashcard") +
                               " forwarder of " + game + ", which starts /roms/game.nds.\n");
        sNDSBannerExt b = bannerOf(romwriter::readFile(out));
        EXPECT_EQ(titleOf(b, 1), u"Mine\nAll mine");
        EXPECT_EQ(titleOf(b, 0), u"Mine\nAll mine");
        EXPECT_EQ(titleOf(b, 2), u"Le mien");
        for (int i = 0; i < crcs; i++) EXPECT_EQ(b.crc[i], romBannerCRC16(&b, i)) << i;
        CliIcon got;
        cliDecodeIcon(b.icon, b.palette, &got);
        EXPECT_EQ(memcmp(&got, &drawn, sizeof(got)), 0);

        // A whole banner file: the animated icon stays in system memory; the
        // flashcard forwarder takes its first part as version 1.
        run = make(kind, {"--banner", dir.path() + "/animated.bin"});
        ASSERT_EQ(run.status, CLI_OK) << run.err;
        b = bannerOf(romwriter::readFile(out));
        const sNDSBannerExt* given = (const sNDSBannerExt*)animatedBanner.data();
        EXPECT_EQ(b.version, sd ? NDS_BANNER_VER_DSi : NDS_BANNER_VER_ORIGINAL);
        EXPECT_EQ(titleOf(b, 1), titleOf(*given, 1));
        EXPECT_EQ(memcmp(b.icon, given->icon, sizeof(b.icon)), 0);
        for (int i = 0; i < crcs; i++) EXPECT_EQ(b.crc[i], romBannerCRC16(&b, i)) << i;
        if (sd) {
            EXPECT_EQ(b.crc[3], romBannerCRC16(&b, 3));
            EXPECT_EQ(memcmp(b.dsi_icon, given->dsi_icon, sizeof(b.dsi_icon)), 0);
        }
        // With a title over it.
        run = make(kind, {"--banner", dir.path() + "/animated.bin", "--title", "Over"});
        ASSERT_EQ(run.status, CLI_OK) << run.err;
        b = bannerOf(romwriter::readFile(out));
        EXPECT_EQ(titleOf(b, 1), u"Over");
        for (int i = 0; i < crcs; i++) EXPECT_EQ(b.crc[i], romBannerCRC16(&b, i)) << i;
        if (sd) {
            EXPECT_EQ(b.version, NDS_BANNER_VER_DSi);
        }
    }
    // Refusals: nothing written.
    const struct {
        std::vector<std::string> extra;
        std::string error;
    } refusals[] = {
        {{"--banner", dir.path() + "/broken.bin"}, "its CRCs do not hold"},
        {{"--banner", dir.path() + "/short.bin"}, "shorter than its version's banner"},
        {{"--banner", dir.path() + "/icon.png"}, "its version is none of"},
        {{"--icon", dir.path() + "/broken.bin"}, "is no image"},
        {{"--title", std::string(200, 'x')}, "127 characters"},
        {{"--title-for", "xx=Mine"}, "--title-for takes LANG=TEXT"},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.error);
        std::remove(out.c_str());
        const CliRun run = make("sd", r.extra);
        EXPECT_EQ(run.status, CLI_FAILED);
        EXPECT_NE(run.err.find(r.error), std::string::npos) << run.err;
        EXPECT_FALSE(dir.exists("/out.nds"));
    }
}

TEST(CliInstall, GamesFromElsewhereOnThePc) {
    CardWithProgram sd;
    testing_support::TempCard pc;
    pc.write("/downloads/alpha.nds", romwriter::buildRom(gameSpec("ZALP", "Alpha")));
    pc.write("/other/alpha.nds", romwriter::buildRom(gameSpec("ZALQ", "Not Alpha")));
    romwriter::RomSpec damaged = gameSpec("ZDAM", "Damaged");
    damaged.wrongHeaderCrc = true;
    pc.write("/downloads/damaged.nds", romwriter::buildRom(damaged));
    const std::string alpha = pc.path() + "/downloads/alpha.nds";

    CliRun run = runCli({"install", "--sd", sd.dir(), "--yes", "--title", "My Alpha", alpha});
    ASSERT_EQ(run.status, CLI_OK) << run.err;
    EXPECT_TRUE(hasLine(run.out, "Copied " + alpha + " to /roms/alpha.nds")) << run.out;
    EXPECT_TRUE(sd.card.read("/roms/alpha.nds") == pc.read("/downloads/alpha.nds"));
    const std::string content = titleDir(tidLowOf("ZALP")) + "/content/00000000.app";
    ASSERT_TRUE(sd.card.exists(content));
    EXPECT_EQ(titleOf(bannerOf(sd.card.read(content)), 1), u"My Alpha");

    // The same file again: no copy, and its forwarder is there already.
    run = runCli({"install", "--sd", sd.dir(), "--yes", alpha});
    EXPECT_EQ(run.status, CLI_OK) << run.err;
    EXPECT_TRUE(hasLine(run.out, alpha + " is already on the card as /roms/alpha.nds")) << run.out;
    EXPECT_NE(run.out.find("Skipped /roms/alpha.nds: 00030004/5a414c50 already starts it"),
              std::string::npos)
        << run.out;
    // A different file of that name is never put over it; a refused game is
    // not copied; --copy-to names the folder, made when missing.
    const auto before = sd.card.read("/roms/alpha.nds");
    run = runCli({"install", "--sd", sd.dir(), "--yes", pc.path() + "/other/alpha.nds",
                  pc.path() + "/downloads/damaged.nds"});
    EXPECT_EQ(run.status, CLI_FAILED);
    EXPECT_NE(run.err.find("a different file /roms/alpha.nds is already on the card; nothing was "
                           "copied"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("Header CRC check failed. This ROM may be corrupt. Nothing was copied."),
              std::string::npos)
        << run.err;
    EXPECT_TRUE(sd.card.read("/roms/alpha.nds") == before);
    EXPECT_FALSE(sd.card.exists("/roms/damaged.nds"));
    run = runCli({"install", "--fat", sd.dir(), "--ds", "--yes", "--copy-to", "/games/new",
                  pc.path() + "/other/alpha.nds"});
    ASSERT_EQ(run.status, CLI_OK) << run.err;
    EXPECT_TRUE(sd.card.read("/games/new/alpha.nds") == pc.read("/other/alpha.nds"));
    EXPECT_TRUE(sd.card.exists("/forwarders/alpha.nds"));
    // Nothing half-copied is left behind.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(sd.dir()))
        EXPECT_EQ(entry.path().filename().string().find("brindlewick-part"), std::string::npos);
}

TEST(CliCopyIn, AFailedCopyLeavesNothing) {
    CardWithProgram sd;
    ASSERT_TRUE(cliStartHost(CliCard{true, sd.dir()}, 1));
    std::string path, error;
    // A folder that is a file, and names that are none.
    sd.card.write("/roms", std::string("a file"));
    EXPECT_FALSE(
        cliWriteOntoCard(CliCard{true, sd.dir()}, "game", "g.nds", "/roms", &path, &error));
    EXPECT_NE(error.find("/roms on the card is not a folder"), std::string::npos) << error;
    EXPECT_FALSE(
        cliWriteOntoCard(CliCard{true, sd.dir()}, "game", "../g.nds", "/x", &path, &error));
    EXPECT_FALSE(
        cliWriteOntoCard(CliCard{true, sd.dir()}, "game", "g.nds", "/../x", &path, &error));
    EXPECT_FALSE(std::filesystem::exists(sd.dir() + "/../x"));
    // A read-only folder: the copy fails and leaves no part behind.
    sd.card.makeDirectory("/locked");
    chmod((sd.dir() + "/locked").c_str(), 0555);
    if (access((sd.dir() + "/locked").c_str(), W_OK) != 0) {
        EXPECT_FALSE(
            cliWriteOntoCard(CliCard{true, sd.dir()}, "game", "g.nds", "/locked", &path, &error));
        EXPECT_TRUE(std::filesystem::is_empty(sd.dir() + "/locked"));
    }
    chmod((sd.dir() + "/locked").c_str(), 0755);
    EXPECT_TRUE(
        cliWriteOntoCard(CliCard{true, sd.dir()}, "game", "g.nds", "/locked", &path, &error))
        << error;
    EXPECT_EQ(path, "/locked/g.nds");
    cliStopHost();
}
