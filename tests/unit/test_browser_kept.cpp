// The browser reads each page on from where it kept the page's start; every
// page must still be the one a read from the directory's first entry shows,
// also when the folder changes between page turns. A model of the menu
// widget, fed by such fresh reads, says what each step must show.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "fat_devoptab.h"
#include "host_calls.h"
#include "test_browser_journeys.h"
#include "test_fat_images.h"

using namespace browser_journeys;
using namespace testing_support;

namespace {

bool isRomName(const std::string& name) {
    for (const char* ext : {".nds", ".ids", ".app", ".dsi", ".NDS", ".APP", ".DSI", ".IDS"})
        if (name.find(ext) != std::string::npos) return true;
    return false;
}

// The listed entries of `dir` as a fresh read yields them, labels as drawn.
std::vector<std::string> freshListing(const std::string& dir) {
    std::vector<std::string> labels;
    hostDIR* d = hostOpendir(dir.c_str());
    if (!d) return labels;
    while (struct dirent* e = hostReaddir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        if (e->d_type == DT_DIR)
            labels.push_back("[" + name + "]");
        else if (isRomName(name))
            labels.push_back(name);
    }
    hostClosedir(d);
    return labels;
}

// The menu widget and the browser's paging, over fresh reads.
struct Model {
    std::string dir;
    int page = 0, cursor = 0;
    std::vector<std::string> items;
    bool nextPage = false;

    void read() {
        std::vector<std::string> all = freshListing(dir);
        size_t from = std::min(all.size(), size_t(page) * 20);
        size_t to = std::min(all.size(), from + 20);
        items.assign(all.begin() + from, all.begin() + to);
        nextPage = all.size() > to;
        if (cursor >= int(items.size())) cursor = int(items.size()) - 1;
    }
    // One step of the cursor; the page change it asks for, if any.
    int step(int by) {
        cursor += by;
        if (cursor < 0) {
            if (page <= 0) {
                cursor = 0;
            } else {
                cursor = 19;
                return -1;
            }
        } else if (cursor >= int(items.size())) {
            if (nextPage && cursor > 19) {
                cursor = 0;
                return +1;
            }
            cursor = int(items.size()) - 1;
        }
        return 0;
    }
    void press(const std::string& key) {
        int change = 0;
        if (key == "DOWN") change = step(+1);
        if (key == "UP") change = step(-1);
        for (int i = 0; i < 10 && (key == "RIGHT" || key == "LEFT"); i++)
            if (!change) change = step(key == "RIGHT" ? +1 : -1);
        if (change) {
            page = std::max(0, page + change);
            read();
        }
    }
};

std::vector<std::string> tokens(const std::string& keys) {
    std::vector<std::string> out;
    std::string word;
    for (char c : keys + " ") {
        if (c != ' ') {
            word += c;
        } else if (!word.empty()) {
            out.push_back(word);
            word.clear();
        }
    }
    return out;
}

// One step of a journey: keys, then what changes in the folder before the
// next keys (nothing when empty).
struct Step {
    std::string keys;
    std::function<void()> change;
};

struct Journey {
    std::vector<Step> steps;
    size_t next = 0;
    Model model;
    std::vector<std::string> failures;
};
Journey* journey = nullptr;

void checkShown() {
    lastDump() = hostSnapshotBody();
    const Page shown = readPage();
    const Model& m = journey->model;
    std::string where =
        "after step " + std::to_string(journey->next) + " (page " + std::to_string(m.page) + ")";
    if (shown.labels != m.items) journey->failures.push_back(where + ": other entries");
    if (shown.down != m.nextPage) journey->failures.push_back(where + ": other next-page marker");
    if (shown.cursor != (m.items.empty() ? -1 : m.cursor))
        journey->failures.push_back(where + ": cursor " + std::to_string(shown.cursor));
}

void onScriptEnd() {
    if (journey->next > 0) {
        checkShown();
        const Step& done = journey->steps[journey->next - 1];
        if (done.change) done.change();
    }
    if (journey->next == journey->steps.size()) {
        journey->next++;
        std::string error;
        hostLoadKeyScript("X", &error);
        return;
    }
    const Step& step = journey->steps[journey->next++];
    for (const std::string& key : tokens(step.keys)) journey->model.press(key);
    std::string error;
    hostLoadKeyScript("wait " + step.keys + " wait", &error);
}

// Runs the browser over `dir` (already its current directory) through the steps.
std::vector<std::string> walk(const std::string& dir, std::vector<Step> steps) {
    Journey j;
    j.steps = std::move(steps);
    j.model.dir = dir;
    j.model.read();
    journey = &j;
    std::string error;
    EXPECT_TRUE(hostLoadKeyScript("wait", &error)) << error;
    hostSetScriptEndHandler(onScriptEnd);
    installMenu();
    hostSetScriptEndHandler(nullptr);
    journey = nullptr;
    EXPECT_GT(j.next, j.steps.size()) << "the browser left early";
    return j.failures;
}

// Names in the order a FAT directory keeps them are the order they were
// made in; the host lists by name. Both get entries of every kind, mixed.
struct Filler {
    std::function<void(const std::string&)> file;
    std::function<void(const std::string&)> folder;
    std::function<void(const std::string&)> erase;
};

void fill(const Filler& f, int images) {
    for (int i = 0; i < images; i++) {
        const std::string n = std::to_string(1000 + i);
        if (i % 7 == 3) {
            f.folder("dir" + n);
        } else {
            f.file("game" + n + (i % 2 ? ".nds" : ".DSI"));
        }
        if (i % 5 == 0) f.file("note" + n + ".txt");
    }
}

std::string pages(int n) {
    return repeat("RIGHT RIGHT", n);
}

// The key sequences, each run on a fresh visit of every folder size.
std::vector<std::vector<Step>> journeys(const Filler& f, const std::function<void()>& settle) {
    auto add = [f, settle](const std::string& name) {
        return [f, settle, name] {
            f.file(name);
            settle();
        };
    };
    auto addRecent = [f](const std::string& name) { return [f, name] { f.file(name); }; };
    auto erase = [f, settle](const std::string& name) {
        return [f, settle, name] {
            f.erase(name);
            settle();
        };
    };
    return {
        {{"", {}}, {pages(3), {}}, {"LEFT LEFT", {}}, {"UP", {}}, {"DOWN DOWN", {}}},
        {{repeat("DOWN", 45), {}}, {repeat("UP", 45), {}}, {pages(60), {}}, {"LEFT", {}}},
        // Changes ahead of the page shown, behind it and on it, between turns.
        {{pages(2), add("a0000.nds")},
         {"RIGHT RIGHT", {}},
         {"LEFT LEFT", add("a0001.txt")},
         {"RIGHT RIGHT", erase("game1001.nds")},
         {"LEFT LEFT LEFT", addRecent("a0002.nds")},
         {"RIGHT RIGHT RIGHT RIGHT", {}},
         {"LEFT LEFT", {}}},
        {{pages(40), erase("game1000.DSI")}, {"LEFT LEFT", add("zzzz.ids")}, {pages(20), {}}},
    };
}

const int SIZES[] = {0, 19, 20, 21, 1000};

// An hour ago: the host keeps a listing only of a directory that has settled.
void settleHost(const std::string& hostDir) {
    struct timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= 3600;
    times[1] = times[0];
    ASSERT_EQ(utimensat(AT_FDCWD, hostDir.c_str(), times, 0), 0);
}

}  // namespace

TEST(BrowserKeptPlace, PagesAreWhatAFreshReadShowsOnACard) {
    for (int size : SIZES) {
        for (size_t which = 0; which < 4; which++) {
            SCOPED_TRACE("folder of " + std::to_string(size) + ", journey " +
                         std::to_string(which));
            TempCard card;
            card.makeDirectory("/roms");
            const std::string hostDir = card.hostPath("/roms");
            Filler f;
            f.file = [&card](const std::string& n) { card.write("/roms/" + n, std::string("x")); };
            f.folder = [&card](const std::string& n) { card.makeDirectory("/roms/" + n); };
            f.erase = [&card](const std::string& n) {
                ::unlink(card.hostPath("/roms/" + n).c_str());
            };
            fill(f, size);
            settleHost(hostDir);
            ASSERT_NO_FATAL_FAILURE(startOn(card, false));
            std::string rest = keysTo("[roms]");
            ASSERT_FALSE(browse(rest + " A"));
            std::vector<Step> steps = journeys(f, [hostDir] { settleHost(hostDir); })[which];
            std::vector<std::string> failures = walk("/roms", steps);
            EXPECT_TRUE(failures.empty()) << failures.front();
        }
    }
}

TEST(BrowserKeptPlace, PagesAreWhatAFreshReadShowsOnAFatVolume) {
    SKIP_WITHOUT_FAT_TOOLS();
    for (int size : SIZES) {
        for (size_t which = 0; which < 4; which++) {
            SCOPED_TRACE("folder of " + std::to_string(size) + ", journey " +
                         std::to_string(which));
            HostSetup setup;
            setup.dsi = false;
            setup.mount = false;
            ASSERT_TRUE(setUpHost(setup));
            fatForgetDevices();
            fat_images::Image image(fat_images::Layout{32, false, ""});
            FatVolume* volume = image.mount();
            ASSERT_NE(volume, nullptr);
            ASSERT_GE(AddDevice(fatDevice("fat", volume)), 0);
            ASSERT_TRUE(hostSetDefaultDevice("fat"));
            ASSERT_EQ(hostMkdir("fat:/roms", 0777), 0);
            Filler f;
            f.file = [](const std::string& n) {
                FILE* out = hostFopen(("fat:/roms/" + n).c_str(), "wb");
                ASSERT_NE(out, nullptr);
                fputs("x", out);
                fclose(out);
            };
            f.folder = [](const std::string& n) { hostMkdir(("fat:/roms/" + n).c_str(), 0777); };
            f.erase = [](const std::string& n) { hostRemove(("fat:/roms/" + n).c_str()); };
            fill(f, size);
            // The browser's directory is kept between tests: from the root into /roms.
            leaveToRoot();
            std::string rest = keysTo("[roms]");
            ASSERT_FALSE(browse(rest + " A"));
            std::vector<std::string> failures = walk("fat:/roms", journeys(f, [] {})[which]);
            EXPECT_TRUE(failures.empty()) << failures.front();
            hostReset();
            fatForgetDevices();
            EXPECT_EQ(fatUnmount(volume), 0);
        }
    }
}
