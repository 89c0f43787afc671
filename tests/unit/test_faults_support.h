// A bench for running the installation flows on cards that fail: fresh
// cards per run, the flow driven by a key script that answers Yes, and the
// checks every run must pass whatever went wrong.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "console_frontend.h"
#include "host_crypto.h"
#include "install.h"
#include "maketmd.h"
#include "nitrofs.h"
#include "test_install_fixture.h"
#include "test_support.h"

namespace faults {

using install_fixture::Bytes;
using romwriter::read16;
using romwriter::read32;
using testing_support::TempCard;

enum Flow {
    FLOW_TITLE,         // system memory, the target's own game code
    FLOW_TITLE_RANDOM,  // system memory, "Randomize TID and install"
    FLOW_FLASHCARD,     // DS mode: a forwarder under /forwarders
};

inline const char* flowName(Flow flow) {
    switch (flow) {
        case FLOW_TITLE:
            return "title";
        case FLOW_TITLE_RANDOM:
            return "title-random";
        case FLOW_FLASHCARD:
            return "flashcard";
    }
    return "?";
}

inline const char* const TARGET = "/roms/game.nds";
inline const std::string OTHER_TITLE = "/title/00030004/4b4b4b4b";  // installed before
inline const std::string NEW_TITLE_KIND = "/title/00030004";
// Enough presses for every question and the last key wait; the rest stay
// unused.
inline const std::string YES_TO_EVERYTHING = "wait A A A A A A A A A A A A";

inline Bytes sha1(const uint8_t* data, size_t size) {
    Bytes digest(HOST_SHA1_SIZE);
    hostSha1(digest.data(), data, size);
    return digest;
}

inline Bytes slice(const Bytes& b, size_t offset, size_t size) {
    if (offset >= b.size()) return {};
    size = std::min(size, b.size() - offset);
    return Bytes(b.begin() + offset, b.begin() + offset + size);
}

// Every entry below a host directory: "d" for a directory, "l:" and the
// target for a link (never followed), "f:" and the content for a file.
using Tree = std::map<std::string, std::string>;

inline Tree snapshot(const std::string& root) {
    namespace fs = std::filesystem;
    Tree tree;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        const std::string path = it->path().generic_string().substr(root.size());
        if (it->is_symlink(ec)) {
            tree[path] = "l:" + fs::read_symlink(it->path(), ec).string();
        } else if (it->is_directory(ec)) {
            tree[path] = "d";
        } else {
            const Bytes data = romwriter::readFile(it->path().string());
            tree[path] = "f:" + std::string(data.begin(), data.end());
        }
    }
    return tree;
}

// Paths that differ between two trees.
inline std::vector<std::string> changes(const Tree& before, const Tree& after) {
    std::vector<std::string> changed;
    for (const auto& [path, what] : before) {
        auto it = after.find(path);
        if (it == after.end() || it->second != what) changed.push_back(path);
    }
    for (const auto& [path, what] : after)
        if (!before.count(path)) changed.push_back(path);
    return changed;
}

inline bool under(const std::string& path, const std::string& root) {
    return path == root || path.rfind(root + "/", 0) == 0;
}

// What one run left.
struct RunOutcome {
    bool ended = false;   // the flow returned before the key script ran out
    bool result = false;  // what install gave
    bool complete = false;
    bool failed = false;
    std::string screen;
    std::string errorText;  // the text after "Error: " when it failed
};

// One set of cards: the home card (sd in DSi mode, fat in DS mode) with the
// program image, the target and what was installed before; the other card
// and a directory beside the cards that nothing may touch.
class Bench {
  public:
    explicit Bench(Flow flow) : flow_(flow) {
        home().write(program(),
                     install_fixture::programImage(install_fixture::sdcardTemplate(),
                                                   install_fixture::flashcardTemplate()));
        home().write(TARGET, romwriter::buildRom(install_fixture::targetSpec("ABCD")));
        home().write("/notes.txt", std::string("kept"));
        home().write(OTHER_TITLE + "/content/00000000.app", std::string("another title"));
        home().write(OTHER_TITLE + "/content/title.tmd", std::string(520, 'T'));
        home().write("/forwarders/other.nds", std::string("another forwarder"));
        other().write("/saves/game.sav", std::string("other card"));
        outside_.write("/outside.txt", std::string("beside the cards"));
        before_[0] = snapshot(sd_.path());
        before_[1] = snapshot(fat_.path());
        before_[2] = snapshot(outside_.path());
    }

    Flow flow() const { return flow_; }
    bool dsi() const { return flow_ != FLOW_FLASHCARD; }
    const TempCard& home() const { return dsi() ? sd_ : fat_; }
    const TempCard& other() const { return dsi() ? fat_ : sd_; }
    const TempCard& outside() const { return outside_; }
    std::string program() const { return dsi() ? "/Brindlewick.dsi" : "/Brindlewick.nds"; }
    std::string workingCopy() const {
        return dsi() ? install_fixture::WORKING_COPY : install_fixture::FC_WORKING_COPY;
    }
    std::string device() const { return dsi() ? "sd" : "fat"; }

    // Starts the host as start-up leaves it, sets `hook` (null: none) and
    // runs the flow. The program image is opened while a hook is set, so
    // its reads are watched too.
    bool start(HostOperationHook hook) {
        testing_support::HostSetup setup;
        setup.dsi = dsi();
        setup.sd = &sd_;
        setup.fat = &fat_;
        setup.argv0 = device() + ":" + program();
        runBefore_ = snapshot(home().path());
        if (!testing_support::setUpHost(setup)) return false;
        hostSetOperationHook([](const HostOperation&) { return 0; });
        if (nitroFSInit(setup.argv0.c_str()) != 1) return false;
        hostSetOperationHook(std::move(hook));
        return true;
    }

    RunOutcome run(HostOperationHook hook) {
        RunOutcome outcome;
        if (!start(std::move(hook))) return outcome;
        srand(1234);
        outcome.ended = testing_support::runWithKeys(YES_TO_EVERYTHING, [&] {
            outcome.result =
                install(consoleFrontend(), target_.c_str(), flow_ == FLOW_TITLE_RANDOM);
        });
        hostSetOperationHook(nullptr);
        hostSetWriteLimit("sd", -1);
        hostSetWriteLimit("fat", -1);
        hostSetReadOnly("sd", false);
        hostSetReadOnly("fat", false);
        _read(&outcome);
        return outcome;
    }

    // The game image the flow installs (TARGET unless set).
    void setTarget(const std::string& cardPath) { target_ = cardPath; }

    // A home-card path the test itself changes.
    void ignore(const std::string& cardPath) { ignored_.push_back(cardPath); }

    // What the test added to the cards counts as there from the start.
    void rebase() {
        before_[0] = snapshot(sd_.path());
        before_[1] = snapshot(fat_.path());
        before_[2] = snapshot(outside_.path());
    }

    // Paths on the home card that a run may change.
    bool allowed(const std::string& path) const {
        for (const std::string& p : ignored_)
            if (path == p) return true;
        if (under(path, "/_nds") && (path == "/_nds" || path == workingCopy())) return true;
        if (!dsi()) return path == "/forwarders" || path == "/forwarders/game.nds";
        if (path == "/title" || path == NEW_TITLE_KIND) return true;
        return under(path, NEW_TITLE_KIND) && !under(path, OTHER_TITLE);
    }

    // Everything that changed where no run may change anything.
    std::vector<std::string> strayChanges() const {
        std::vector<std::string> stray;
        const Tree after[3] = {snapshot(sd_.path()), snapshot(fat_.path()),
                               snapshot(outside_.path())};
        const std::string names[3] = {"sd:", "fat:", "outside:"};
        for (int i = 0; i < 3; i++) {
            const bool isHome = (i == 0) == dsi();
            for (const std::string& path : changes(before_[i], after[i]))
                if (!(isHome && i < 2 && allowed(path))) stray.push_back(names[i] + path);
        }
        return stray;
    }

    // Title directories of the user title kind that the last run made or
    // changed.
    std::vector<std::string> newTitles() const {
        std::vector<std::string> titles;
        for (const std::string& path : changes(runBefore_, snapshot(home().path()))) {
            if (path.rfind(NEW_TITLE_KIND + "/", 0) != 0 || under(path, OTHER_TITLE)) continue;
            const std::string rest = path.substr(NEW_TITLE_KIND.size() + 1);
            const std::string title = NEW_TITLE_KIND + "/" + rest.substr(0, rest.find('/'));
            if (std::find(titles.begin(), titles.end(), title) == titles.end())
                titles.push_back(title);
        }
        return titles;
    }

  private:
    void _read(RunOutcome* outcome) const {
        std::string all;
        for (const std::string& row : testing_support::screenText(false)) {
            outcome->screen += "|" + row + "|\n";
            all += row;
        }
        outcome->complete = all.find("Installation complete.") != std::string::npos;
        outcome->failed = all.find("Installation failed.") != std::string::npos;
        const size_t error = all.find("Error: ");
        if (error != std::string::npos) {
            const size_t end = all.find("Installation failed.", error);
            std::string text =
                all.substr(error + 7, end == std::string::npos ? 64 : end - error - 7);
            while (!text.empty() && text.back() == ' ') text.pop_back();
            // Rows joined: collapse the padding of wrapped lines.
            std::string collapsed;
            for (char c : text)
                if (!(c == ' ' && !collapsed.empty() && collapsed.back() == ' ')) collapsed += c;
            outcome->errorText = collapsed;
        }
    }

    Flow flow_;
    TempCard sd_;
    TempCard fat_;
    TempCard outside_;
    Tree before_[3];
    Tree runBefore_;  // the home card as the last run found it
    std::string target_ = TARGET;
    std::vector<std::string> ignored_;
};

// The installed result is complete and consistent: for a title, one new
// title directory holding exactly the content and its metadata, the content
// equal to the working copy past its header, its header intact (with a
// fresh digest when it differs from the working copy's) and the metadata
// describing the content; for a flashcard, the forwarder equal to the
// working copy. The working copy itself must be `expectedCopy`, the
// forwarder a run without faults builds.
inline void expectInstalled(const Bench& bench, const Bytes& expectedCopy) {
    const TempCard& card = bench.home();
    const Bytes copy = card.read(bench.workingCopy());
    EXPECT_TRUE(copy == expectedCopy) << "the working copy is not the forwarder";
    if (!bench.dsi()) {
        EXPECT_TRUE(card.read("/forwarders/game.nds") == copy);
        return;
    }
    std::vector<std::string> titles = bench.newTitles();
    // A title written again byte for byte over a leftover shows no change.
    if (titles.empty() && bench.flow() == FLOW_TITLE) titles = {NEW_TITLE_KIND + "/41424344"};
    ASSERT_EQ(titles.size(), 1u);
    const std::string content = titles[0] + "/content";
    const Tree tree = snapshot(card.path() + titles[0]);
    EXPECT_EQ(tree.size(), 3u) << "the title holds more than its content and metadata";
    const Bytes app = card.read(content + "/00000000.app");
    const Bytes tmd = card.read(content + "/title.tmd");
    ASSERT_EQ(app.size(), copy.size());
    EXPECT_TRUE(slice(app, 0x1000, app.size()) == slice(copy, 0x1000, copy.size()));
    EXPECT_TRUE(install_fixture::headerCrcValid(app));
    if (slice(app, 0, 0x1000) != slice(copy, 0, 0x1000)) {
        EXPECT_EQ(slice(app, 0xFEC, 20), sha1(app.data(), 0xE00)) << "stale header digest";
    }
    char dir[64];
    snprintf(dir, sizeof dir, "/title/%08x/%08x", read32(app, 0x234), read32(app, 0x230));
    EXPECT_EQ(titles[0], dir);
    EXPECT_EQ(read32(app, 0x230), romGameCodeNumber((const char*)app.data() + 0x0C));
    ASSERT_EQ(tmd.size(), size_t(TMD_SIZE));
    const Bytes tidHigh = {app[0x237], app[0x236], app[0x235], app[0x234]};
    EXPECT_EQ(slice(tmd, 0x18C, 4), tidHigh);
    EXPECT_EQ(slice(tmd, 0x190, 4), slice(app, 0x00C, 4));
    EXPECT_EQ(slice(tmd, 0x198, 2), slice(app, 0x010, 2));
    const uint32_t size = uint32_t(app.size());
    EXPECT_EQ(slice(tmd, 0x1EC, 8), (Bytes{0, 0, 0, 0, uint8_t(size >> 24), uint8_t(size >> 16),
                                           uint8_t(size >> 8), uint8_t(size)}));
    EXPECT_EQ(slice(tmd, 0x1F4, 20), sha1(app.data(), app.size())) << "metadata digest";
}

// What every run must show, whatever was injected: it ended, said exactly
// one of complete or failed (and returned accordingly), left nothing
// changed outside what the flow names, and a completed install is whole.
inline void expectSound(const Bench& bench, const RunOutcome& outcome, const Bytes& expectedCopy) {
    ASSERT_TRUE(outcome.ended) << "the flow was still asking when the keys ran out\n"
                               << outcome.screen;
    EXPECT_NE(outcome.complete, outcome.failed) << outcome.screen;
    EXPECT_EQ(outcome.result, outcome.complete) << outcome.screen;
    EXPECT_EQ(bench.strayChanges(), std::vector<std::string>{});
    if (outcome.complete) expectInstalled(bench, expectedCopy);
}

// "complete" or "failed: <error text>", for the tables of outcomes.
inline std::string summary(const RunOutcome& outcome) {
    if (!outcome.ended) return "hung";
    if (outcome.complete) return "complete";
    if (outcome.failed) return "failed: " + outcome.errorText;
    return "neither";
}

}  // namespace faults
