// Fixtures of the installation tests: templates and a program image built in
// code, a card set up as start-up leaves it, and readers for the log.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "forwarder_templates.h"
#include "install.h"
#include "install_steps.h"
#include "nitrofs.h"
#include "romwriter.h"
#include "test_support.h"

namespace install_fixture {

using romwriter::Bytes;
using romwriter::read16;
using romwriter::read32;
using namespace forwarder_templates;

inline const std::string PROGRAM = "/Brindlewick.dsi";
inline const std::string WORKING_COPY = "/_nds/template.dsi";
inline const std::string FC_WORKING_COPY = "/_nds/template.nds";
constexpr uint32_t HEADER_BANNER_OFFSET = 0x068;

inline bool headerCrcValid(const Bytes& image) {
    return crc16(image.data(), 0x15E) == read16(image, 0x15E);
}

// A target game image: a plain DS image with a version 1 banner unless the
// caller changes the spec.
inline romwriter::RomSpec targetSpec(const std::string& gameCode = "ABCD") {
    romwriter::RomSpec spec;
    spec.gameTitle = "TARGETGAME";
    spec.gameCode = gameCode;
    spec.makerCode = "01";
    spec.banner = romwriter::BannerSpec{};
    spec.banner->titles[1] = romwriter::utf16("Target Game\nSubtitle\nMaker");
    spec.banner->iconSeed = 0x77;
    return spec;
}

// One piece of a log line and its colour letter (w r y g).
using Segments = std::vector<std::pair<std::string, char>>;

// A card in DSi mode (sd) or DS mode (fat), with the program image at its
// root and its embedded filesystem mounted.
struct CardTest : testing::Test {
    testing_support::TempCard sd;
    testing_support::TempCard fat;
    Bytes sdTemplate = sdcardTemplate();
    Bytes fcTemplate = flashcardTemplate();
    bool dsiMode = true;

    const testing_support::TempCard& home() const { return dsiMode ? sd : fat; }

    void start(bool dsi = true) {
        dsiMode = dsi;
        home().write(PROGRAM, programImage(sdTemplate, fcTemplate));
        testing_support::HostSetup setup;
        setup.dsi = dsi;
        setup.sd = &sd;
        setup.fat = &fat;
        setup.argv0 = std::string(dsi ? "sd:" : "fat:") + PROGRAM;
        ASSERT_TRUE(testing_support::setUpHost(setup));
        ASSERT_EQ(nitroFSInit(setup.argv0.c_str()), 1);
    }

    std::string putTarget(const Bytes& image, const std::string& path = "/roms/game.nds") {
        home().write(path, image);
        return path;
    }

    static std::string trimmed(std::string s) {
        while (!s.empty() && s.back() == ' ') s.pop_back();
        return s;
    }

    // The bottom screen as lines without trailing blanks.
    static std::vector<std::string> log() {
        std::vector<std::string> rows = testing_support::screenText(false);
        for (std::string& row : rows) row = trimmed(row);
        return rows;
    }

    // The bottom screen's text joined without line breaks, for messages that
    // wrap.
    static std::string logText() {
        std::string all;
        for (const std::string& row : testing_support::screenText(false)) all += row;
        return all;
    }

    static bool logHas(const std::string& line) {
        for (const std::string& row : log())
            if (row == line) return true;
        return false;
    }

    // A line that starts a row and reads `segments`, each piece in its
    // colour; a long line may wrap onto the rows below.
    static void expectLine(const Segments& segments) {
        std::string text, colours;
        for (const auto& [piece, colour] : segments) {
            text += piece;
            colours += std::string(piece.size(), colour);
        }
        SCOPED_TRACE(text);
        const std::string all = logText();
        std::string letters;
        for (const std::string& row : testing_support::screenColours(false)) letters += row;
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) {
            if (at % CONSOLE_COLUMNS != 0) continue;
            EXPECT_EQ(letters.substr(at, colours.size()), colours);
            return;
        }
        ADD_FAILURE() << "no such line on the bottom screen:\n" << screen();
    }

    // The bottom screen for failure messages.
    static std::string screen() {
        std::string all;
        for (const std::string& row : testing_support::screenText(false)) all += "|" + row + "|\n";
        return all;
    }
};

}  // namespace install_fixture
