// Power lost mid-install: the system's flashcard install, a replace and a
// removal run on our FAT layer over a medium that stops writing after its
// N-th sector, for every N (or a sample of them, see below). After each cut
// the card must hold every other file as it was, fsck.fat may find no more
// than lost clusters, a file shorter than its chain or a stale free count,
// and a remount and a clean rerun must succeed.
//
// BRINDLEWICK_POWERCUT_FULL=1 sweeps every write; otherwise the sweep takes
// every cut next to a write of the volume's tables or directories, and every
// k-th among the file data, so that a run stays short.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include "console_frontend.h"
#include "fat_devoptab.h"
#include "fat_internal.h"
#include "install.h"
#include "storage.h"
#include "test_fat_images.h"
#include "test_install_fixture.h"

using namespace fat_images;
using install_fixture::Bytes;

namespace {

const char* const TARGET = "/roms/game.nds";
const char* const FORWARDER = "/forwarders/game.nds";
const char* const WORKING_COPY = "/_nds/template.nds";

// A medium that keeps the first `left` sector writes and loses the rest, as
// a card does when the power goes: later writes fail and change nothing.
struct CutMedium {
    MemoryMedium* medium;
    uint32_t left;
    std::vector<uint32_t>* log;  // every sector written, in order (null: none)
};

bool cutRead(void* context, uint32_t sector, uint32_t count, void* buffer) {
    CutMedium* cut = static_cast<CutMedium*>(context);
    BlockDevice inner = memoryBlockDevice(cut->medium);
    return inner.readSectors(inner.context, sector, count, buffer);
}

bool cutWrite(void* context, uint32_t sector, uint32_t count, const void* buffer) {
    CutMedium* cut = static_cast<CutMedium*>(context);
    BlockDevice inner = memoryBlockDevice(cut->medium);
    const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
    for (uint32_t i = 0; i < count; i++) {
        if (cut->left == 0) return false;
        if (!inner.writeSectors(inner.context, sector + i, 1, bytes + i * SECTOR)) return false;
        cut->left--;
        if (cut->log) cut->log->push_back(sector + i);
    }
    return true;
}

enum class Flow { Install, Replace, Removal };

const char* flowName(Flow flow) {
    switch (flow) {
        case Flow::Install:
            return "install";
        case Flow::Replace:
            return "replace";
        case Flow::Removal:
            return "removal";
    }
    return "";
}

// What fsck.fat -n said, sorted into the kinds a cut may leave and the kinds
// it must never leave.
struct Verdict {
    std::set<std::string> allowed;
    std::set<std::string> faults;
};

Verdict classify(const std::string& report) {
    Verdict verdict;
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < report.size()) {
        size_t end = report.find('\n', start);
        if (end == std::string::npos) end = report.size();
        lines.push_back(report.substr(start, end - start));
        start = end + 1;
    }
    for (size_t i = 0; i < lines.size(); i++) {
        const std::string& line = lines[i];
        auto has = [&](const char* text) { return line.find(text) != std::string::npos; };
        if (line.empty() || has("fsck.fat ") || has("Checking ") || has("Leaving filesystem") ||
            has("files, ") || has("Performing changes") || has("Using first FAT") ||
            has("Reclaiming unconnected") || has("Truncating file to") || has("Correct") ||
            has("Don't correct") || has("Answer") || has("Auto-correcting"))
            continue;
        if (has("unused clusters") || has("Reclaimed")) {
            verdict.allowed.insert("lost clusters");
        } else if (has("Free cluster summary")) {
            verdict.allowed.insert("stale free count");
        } else if (has("FATs differ but appear to be intact")) {
            verdict.allowed.insert("FAT copies differ");
        } else if (has("File size is") && has("cluster chain length is")) {
            // "File size is A bytes, cluster chain length is B bytes.": a
            // chain longer than the size is a file cut short; a size the chain
            // cannot hold is damage.
            unsigned long long size = 0, chain = 0;
            std::string rest = line.substr(line.find("File size is"));
            bool parsed =
                sscanf(rest.c_str(), "File size is %llu bytes, cluster chain length is %llu", &size,
                       &chain) == 2 ||
                sscanf(rest.c_str(), "File size is %llu bytes, cluster chain length is > %llu",
                       &size, &chain) == 2;
            if (parsed && size <= chain)
                verdict.allowed.insert("file shorter than its chain");
            else
                verdict.faults.insert(line);
        } else if (line[0] == '/' || (i + 1 < lines.size() && lines[i + 1].rfind("  ", 0) == 0 &&
                                      line.find("Free cluster") == std::string::npos)) {
            continue;  // the path a following message is about
        } else {
            verdict.faults.insert(line);
        }
    }
    return verdict;
}

struct Tally {
    int cuts = 0;
    std::map<std::string, int> kinds;  // outcome kind -> cuts that showed it
    std::vector<std::string> failures;
};

class PowerCut : public ::testing::TestWithParam<Layout> {
  protected:
    void SetUp() override {
        SKIP_WITHOUT_FAT_TOOLS();
        image = std::make_unique<Image>(GetParam());
        // Files that are not the install's to touch, some with long names, in
        // the folders it writes to.
        others = {{"/notes.txt", pattern(3000, 1)},
                  {"/roms/Another Game (Europe).nds", pattern(70000, 2)},
                  {"/roms/small.bin", pattern(5, 3)},
                  {"/forwarders/Older Forwarder.nds", pattern(40000, 4)},
                  {"/_nds/settings with a long name.ini", pattern(700, 5)},
                  {"/Photos/2026 holiday/IMG_0001.JPG", pattern(130000, 6)}};
        for (const char* dir : {"/roms", "/forwarders", "/_nds", "/Photos", "/Photos/2026 holiday"})
            image->mmd(dir);
        for (const auto& [path, data] : others) image->mcopyIn(data, path);
        image->mcopyIn(install_fixture::programImage(install_fixture::sdcardTemplate(),
                                                     install_fixture::flashcardTemplate()),
                       "/Brindlewick.nds");
        image->mcopyIn(romwriter::buildRom(install_fixture::targetSpec()), TARGET);
        fresh = image->bytes;
    }

    void TearDown() override { hostReset(); }

    // Runs a flow on `bytes` with `left` sector writes to go. Gives false when
    // the volume would not mount or the flow did not end as a success.
    bool runFlow(Flow flow, std::vector<uint8_t>& bytes, uint32_t left,
                 std::vector<uint32_t>* log = nullptr) {
        MemoryMedium medium = memoryMedium(bytes.data(), bytes.size());
        CutMedium cut = {&medium, left, log};
        BlockDevice device = {&cut, cutRead, cutWrite,
                              static_cast<uint32_t>(bytes.size() / SECTOR)};
        int error = 0;
        FatVolume* volume = fatMount(&device, &error);
        if (!volume) return false;
        testing_support::TempCard empty;
        testing_support::HostSetup setup;
        setup.dsi = false;
        setup.fat = &empty;
        setup.argv0 = "fat:/Brindlewick.nds";
        testing_support::setUpHost(setup);
        fatForgetDevices();
        AddDevice(fatDevice("fat", volume));
        bool done = false;
        if (flow == Flow::Removal) {
            // A rerun after the whole folder went has nothing left to do.
            done = !dirExists("/forwarders") || deleteDir(consoleFrontend(), "/forwarders");
        } else if (nitroFSInit(setup.argv0.c_str()) == 1) {
            // A to start, A to replace a forwarder that is there, then back.
            testing_support::runWithKeys(
                "wait A A B B B", [&] { done = ::install(consoleFrontend(), TARGET, false); });
            nitroFSInit(nullptr);  // lets go of the program image
        }
        hostReset();
        fatForgetDevices();
        int unmounted = fatUnmount(volume);
        return done && (left == 0xFFFFFFFF ? unmounted == 0 : true);
    }

    // The card a flow starts from.
    std::vector<uint8_t> startOf(Flow flow) {
        std::vector<uint8_t> bytes = fresh;
        if (flow != Flow::Install) {
            EXPECT_TRUE(runFlow(Flow::Install, bytes, 0xFFFFFFFF));
        }
        return bytes;
    }

    // Files the flow may change: the forwarder and working copy it writes, or
    // the folder it removes.
    static bool flowMayChange(Flow flow, const std::string& path) {
        if (flow == Flow::Removal) return path.rfind("/forwarders/", 0) == 0;
        return path == FORWARDER || path == WORKING_COPY;
    }

    // The check of one card after a cut: other files intact, fsck's findings
    // within bounds. Adds the kinds seen to the tally.
    void judge(Flow flow, std::vector<uint8_t>& bytes, const std::string& when, Tally& tally,
               std::set<std::string>& kinds, const std::vector<uint8_t>* forwarder = nullptr) {
        image->bytes = bytes;
        image->medium = memoryMedium(image->bytes.data(), image->bytes.size());
        image->device = memoryBlockDevice(&image->medium);
        int error = 0;
        FatVolume* volume = fatMount(&image->device, &error);
        if (!volume) {
            tally.failures.push_back(when + ": does not mount (" + std::to_string(error) + ")");
            return;
        }
        for (const auto& [path, data] : others) {
            int readError = 0;
            std::vector<uint8_t> now = readWhole(volume, path, &readError);
            bool gone = readError == ENOENT;
            if (flowMayChange(flow, path) && gone) continue;
            if (now != data) tally.failures.push_back(when + ": " + path + " is not as it was");
        }
        // The forwarder the user will start: missing, or what was written of
        // it, never a full-length file with stale bytes in it.
        if (forwarder && flow != Flow::Removal) {
            int readError = 0;
            std::vector<uint8_t> now = readWhole(volume, FORWARDER, &readError);
            if (readError == ENOENT) {
                kinds.insert("forwarder missing");
            } else if (now.size() > forwarder->size() ||
                       !std::equal(now.begin(), now.end(), forwarder->begin())) {
                tally.failures.push_back(when +
                                         ": the forwarder holds bytes that were never written");
            } else if (now.empty()) {
                kinds.insert("forwarder empty");
            } else if (now.size() < forwarder->size()) {
                kinds.insert("forwarder short");
            }
        }
        EXPECT_EQ(fatUnmount(volume), 0);
        std::string report = image->fsckProblems();
        Verdict verdict = classify(report);
        for (const std::string& fault : verdict.faults) {
            tally.failures.push_back(when + ": fsck.fat: " + fault);
            std::string kind;
            for (char c : fault) {
                if (!isdigit(static_cast<unsigned char>(c)))
                    kind += c;
                else if (kind.empty() || kind.back() != '#')
                    kind += '#';
            }
            kinds.insert("FAULT:" + kind);
        }
        if (!verdict.faults.empty()) tally.failures.push_back(report);
        kinds.insert(verdict.allowed.begin(), verdict.allowed.end());
    }

    void sweep(Flow flow);

    std::unique_ptr<Image> image;
    std::vector<std::pair<std::string, std::vector<uint8_t>>> others;
    std::vector<uint8_t> fresh;
};

// The cuts to try out of `writes` sector writes.
std::vector<uint32_t> cutsToTry(const std::vector<uint32_t>& log, uint32_t dataStart) {
    uint32_t writes = static_cast<uint32_t>(log.size());
    const char* full = getenv("BRINDLEWICK_POWERCUT_FULL");
    std::set<uint32_t> cuts;
    std::map<uint32_t, int> times;
    for (uint32_t sector : log) times[sector]++;
    // A sector of the tables, or one written more than once (a directory's,
    // the FSInfo's): the cuts on both sides of it.
    auto special = [&](uint32_t n) { return log[n] < dataStart || times[log[n]] > 1; };
    for (uint32_t n = 0; n <= writes; n++) {
        bool near = (n < writes && special(n)) || (n > 0 && special(n - 1));
        if ((full && *full && strcmp(full, "0") != 0) || near || n % 23 == 0 || n == writes)
            cuts.insert(n);
    }
    return std::vector<uint32_t>(cuts.begin(), cuts.end());
}

void PowerCut::sweep(Flow flow) {
    std::vector<uint8_t> start = startOf(flow);
    // The whole flow once, for its writes and the card it leaves.
    std::vector<uint32_t> log;
    std::vector<uint8_t> whole = start;
    ASSERT_TRUE(runFlow(flow, whole, 0xFFFFFFFF, &log)) << flowName(flow) << " fails uncut";
    image->bytes = whole;
    image->medium = memoryMedium(image->bytes.data(), image->bytes.size());
    image->device = memoryBlockDevice(&image->medium);
    FatVolume* probe = image->mount();
    ASSERT_NE(probe, nullptr);
    uint32_t dataStart = probe->dataStart;
    int error = 0;
    std::vector<uint8_t> forwarder = readWhole(probe, FORWARDER, &error);
    EXPECT_EQ(fatUnmount(probe), 0);
    EXPECT_EQ(image->fsckProblems(), "") << flowName(flow) << " uncut";
    if (flow != Flow::Removal) {
        EXPECT_GT(forwarder.size(), 100000u);
    }

    Tally tally;
    for (uint32_t n : cutsToTry(log, dataStart)) {
        tally.cuts++;
        std::set<std::string> kinds;
        std::vector<uint8_t> bytes = start;
        runFlow(flow, bytes, n);
        std::string when = std::string(flowName(flow)) + " cut after write " + std::to_string(n) +
                           " of " + std::to_string(log.size());
        judge(flow, bytes, when, tally, kinds, &forwarder);
        // Then the user runs it again on the same card.
        std::vector<uint8_t> again = bytes;
        if (!runFlow(flow, again, 0xFFFFFFFF)) {
            tally.failures.push_back(when + ": the rerun fails");
        } else {
            std::set<std::string> rerunKinds;
            judge(flow, again, when + ", rerun", tally, rerunKinds);
            image->bytes = again;
            image->medium = memoryMedium(image->bytes.data(), image->bytes.size());
            image->device = memoryBlockDevice(&image->medium);
            FatVolume* volume = image->mount();
            if (volume) {
                std::vector<uint8_t> now = readWhole(volume, FORWARDER, &error);
                if (flow == Flow::Removal ? error != ENOENT : now != forwarder)
                    tally.failures.push_back(when + ", rerun: the forwarder is not right");
                EXPECT_EQ(fatUnmount(volume), 0);
            }
        }
        if (kinds.empty()) kinds.insert("clean");
        for (const std::string& kind : kinds) tally.kinds[kind]++;
        if (tally.failures.size() > 12 && !getenv("BRINDLEWICK_POWERCUT_ALL_FAULTS")) break;
    }
    std::string table;
    for (const auto& [kind, count] : tally.kinds)
        table += "  " + kind + ": " + std::to_string(count) + "\n";
    std::cout << "[ power cut ] " << layoutName(GetParam()) << ", " << flowName(flow) << ": "
              << tally.cuts << " cuts of " << log.size() << " writes\n"
              << table;
    for (size_t i = 0; i < tally.failures.size() && i < 40; i++) ADD_FAILURE() << tally.failures[i];
}

}  // namespace

TEST_P(PowerCut, Install) {
    sweep(Flow::Install);
}
TEST_P(PowerCut, Replace) {
    sweep(Flow::Replace);
}
TEST_P(PowerCut, Removal) {
    sweep(Flow::Removal);
}

INSTANTIATE_TEST_SUITE_P(Volumes, PowerCut,
                         ::testing::Values(Layout{16, false, "FAT16 bare"},
                                           Layout{32, true, "FAT32 in a partition"}),
                         [](const testing::TestParamInfo<Layout>& info) {
                             return std::string(info.param.fatType == 16 ? "Fat16"
                                                                         : "Fat32Partitioned");
                         });
