// Screen tests: one folder per scenario under tests/screens/, each run through
// the launcher headless and compared with its expected dump.
//
// A scenario folder holds:
//   keys          the key script
//   args          launcher arguments, one per line (blank lines skipped);
//                 @CARD is a fresh temporary card, @IMAGES the build's images
//   generator     optional: the name of a card generator below
//   card/         optional: files copied onto the card (after the generator)
//   expected.txt  the whole dump
//   status        optional: the expected exit status
// With BRINDLEWICK_REBASELINE=1 the run rewrites expected.txt and status.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

const fs::path screensDirectory = fs::path(BRINDLEWICK_SOURCE_DIR) / "tests" / "screens";

void copyInto(const fs::path& from, const TempCard& card) {
    fs::copy(from, card.path(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

// Cards built from what the build wrote.
const std::map<std::string, std::function<void(const TempCard&)>> generators = {
    // The demo card: program images at the root, game images under /roms.
    {"democard",
     [](const TempCard& card) { copyInto(fs::path(BRINDLEWICK_BINARY_DIR) / "democard", card); }},
    // Nothing but the two program images at the root.
    {"program-images",
     [](const TempCard& card) {
         for (const char* name : {"Brindlewick.dsi", "Brindlewick.nds"}) {
             fs::copy_file(builtImage(name), card.hostPath(std::string("/") + name));
         }
     }},
};

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeText(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string trimmed(const std::string& text) {
    size_t start = text.find_first_not_of(" \t\r\n");
    size_t end = text.find_last_not_of(" \t\r\n");
    return start == std::string::npos ? "" : text.substr(start, end - start + 1);
}

void replaceAll(std::string* text, const std::string& from, const std::string& to) {
    for (size_t at = text->find(from); at != std::string::npos;
         at = text->find(from, at + to.size())) {
        text->replace(at, from.size(), to);
    }
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
}

std::vector<std::string> launcherArguments(const fs::path& scenario, const TempCard& card) {
    std::vector<std::string> args = {"--keys-file", (scenario / "keys").string()};
    for (std::string line : lines(readText(scenario / "args"))) {
        if (trimmed(line).empty()) continue;
        replaceAll(&line, "@CARD", card.path());
        replaceAll(&line, "@IMAGES", (fs::path(BRINDLEWICK_BINARY_DIR) / "images").string());
        args.push_back(line);
    }
    return args;
}

void prepareCard(const fs::path& scenario, const TempCard& card) {
    if (fs::exists(scenario / "generator")) {
        std::string name = trimmed(readText(scenario / "generator"));
        auto generator = generators.find(name);
        ASSERT_NE(generator, generators.end()) << "no card generator named '" << name << "'";
        generator->second(card);
    }
    if (fs::is_directory(scenario / "card")) copyInto(scenario / "card", card);
}

// The differing lines, numbered, at most `limit` of them.
std::string difference(const std::string& expected, const std::string& actual, size_t limit = 12) {
    std::vector<std::string> want = lines(expected), got = lines(actual);
    std::ostringstream report;
    size_t shown = 0;
    for (size_t i = 0; i < std::max(want.size(), got.size()) && shown < limit; i++) {
        std::string w = i < want.size() ? want[i] : "(none)";
        std::string g = i < got.size() ? got[i] : "(none)";
        if (w == g) continue;
        report << "line " << i + 1 << ":\n  expected " << w << "\n  actual   " << g << "\n";
        shown++;
    }
    return report.str();
}

std::vector<std::string> scenarioNames() {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(screensDirectory, ec)) {
        if (fs::exists(entry.path() / "keys")) names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string testName(const testing::TestParamInfo<std::string>& info) {
    std::string name = info.param;
    for (char& c : name) {
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
}

class Screens : public testing::TestWithParam<std::string> {};

}  // namespace

TEST_P(Screens, MatchesExpectedDump) {
    const fs::path scenario = screensDirectory / GetParam();
    TempCard card;
    prepareCard(scenario, card);
    if (HasFatalFailure()) return;
    LauncherResult r = runLauncher(launcherArguments(scenario, card));
    EXPECT_EQ(r.err, "");
    const char* rebaseline = getenv("BRINDLEWICK_REBASELINE");
    if (rebaseline && std::string(rebaseline) == "1") {
        writeText(scenario / "expected.txt", r.out);
        writeText(scenario / "status", std::to_string(r.status) + "\n");
        GTEST_SKIP() << "rewrote " << (scenario / "expected.txt").string();
    }
    ASSERT_TRUE(fs::exists(scenario / "expected.txt"))
        << "no expected.txt: run with BRINDLEWICK_REBASELINE=1 to write one, then read it";
    std::string expected = readText(scenario / "expected.txt");
    EXPECT_TRUE(r.out == expected) << difference(expected, r.out);
    if (fs::exists(scenario / "status")) {
        EXPECT_EQ(std::to_string(r.status), trimmed(readText(scenario / "status")));
    }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, Screens, testing::ValuesIn(scenarioNames()), testName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Screens);
