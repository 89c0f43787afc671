// The installation flows with a fault at every card operation they make: the
// operations are counted on a run without faults, then each one fails in
// turn on fresh cards. Every run must end, report a failure or leave a whole
// and consistent install, change nothing outside what the flow names, and
// leave the card fit for the next run.
#include <gtest/gtest.h>

#include <iostream>
#include <map>

#include "main.h"
#include "test_faults_support.h"

using namespace faults;

namespace {

// A run without faults: its operations and the forwarder it builds.
struct Baseline {
    std::vector<HostOperation> operations;
    Bytes workingCopy;
};

Baseline baselineOf(Flow flow) {
    Bench bench(flow);
    Baseline baseline;
    RunOutcome outcome = bench.run([&](const HostOperation& op) {
        baseline.operations.push_back(op);
        return 0;
    });
    EXPECT_TRUE(outcome.complete) << outcome.screen;
    expectSound(bench, outcome, bench.home().read(bench.workingCopy()));
    baseline.workingCopy = bench.home().read(bench.workingCopy());
    return baseline;
}

std::string describe(const HostOperation& op) {
    return std::to_string(op.number) + " " + testing_support::operationName(op.kind) + " " +
           op.device + ":" + op.path;
}

// Outcomes counted by what they were, printed as the table of a sweep.
struct Tally {
    std::map<std::string, int> counts;
    int runs = 0;
    void add(const std::string& what) {
        counts[what]++;
        runs++;
    }
    void print(const std::string& title) const {
        std::cout << "[faults] " << title << ": " << runs << " runs\n";
        for (const auto& [what, count] : counts)
            std::cout << "[faults]   " << count << " x " << what << "\n";
    }
};

// One faulted run on fresh cards, then a run without faults on the same
// cards, which must install soundly.
std::string runFaulted(Flow flow, const Baseline& baseline, HostOperationHook hook) {
    Bench bench(flow);
    RunOutcome outcome = bench.run(std::move(hook));
    expectSound(bench, outcome, baseline.workingCopy);
    {
        SCOPED_TRACE("the run after");
        RunOutcome again = bench.run(nullptr);
        EXPECT_TRUE(again.complete) << again.screen;
        expectSound(bench, again, baseline.workingCopy);
    }
    return summary(outcome);
}

struct FaultSweep : testing::TestWithParam<Flow> {};

// Every operation of the run fails once with EIO.
TEST_P(FaultSweep, EveryOperationFailsInTurn) {
    const Flow flow = GetParam();
    const Baseline baseline = baselineOf(flow);
    ASSERT_FALSE(baseline.operations.empty());
    Tally tally;
    for (const HostOperation& op : baseline.operations) {
        SCOPED_TRACE(describe(op));
        const long long n = op.number;
        tally.add(std::string(testing_support::operationName(op.kind)) + " -> " +
                  runFaulted(flow, baseline,
                             [n](const HostOperation& o) { return o.number == n ? EIO : 0; }));
    }
    tally.print(std::string(flowName(flow)) + ", EIO at each operation");
}

// From the n-th operation on the card refuses every change, also through
// files already open.
TEST_P(FaultSweep, CardBecomesReadOnly) {
    const Flow flow = GetParam();
    const Baseline baseline = baselineOf(flow);
    Tally tally;
    for (const HostOperation& op : baseline.operations) {
        SCOPED_TRACE(describe(op));
        const long long n = op.number;
        const std::string device = op.device;
        tally.add(runFaulted(flow, baseline, [n, device](const HostOperation& o) {
            if (o.number < n) return 0;
            hostSetReadOnly(device.c_str(), true);
            return o.kind == HOST_OP_WRITE ? EROFS : 0;
        }));
    }
    tally.print(std::string(flowName(flow)) + ", read-only from each operation");
}

// Each read of the run ends early once, as at an end of file.
TEST_P(FaultSweep, EveryReadEndsEarlyInTurn) {
    const Flow flow = GetParam();
    const Baseline baseline = baselineOf(flow);
    Tally tally;
    for (const HostOperation& op : baseline.operations) {
        if (op.kind != HOST_OP_READ) continue;
        SCOPED_TRACE(describe(op));
        const long long n = op.number;
        tally.add(runFaulted(flow, baseline, [n](const HostOperation& o) {
            return o.number == n ? HOST_OP_SHORT : 0;
        }));
    }
    tally.print(std::string(flowName(flow)) + ", a short read at each read");
}

// The card fills up after N more bytes, at and around the sizes the flow
// writes.
TEST_P(FaultSweep, CardFillsUp) {
    const Flow flow = GetParam();
    const Baseline baseline = baselineOf(flow);
    const long long copy = (long long)baseline.workingCopy.size();
    const long long limits[] = {0,
                                1,
                                4095,
                                4096,
                                4097,
                                copy - 1,
                                copy,
                                copy + 1,
                                copy + 4096,
                                2 * copy - 1,
                                2 * copy,
                                2 * copy + 519,
                                2 * copy + 520,
                                2 * copy + 4096,
                                3 * copy + 65536};  // room for everything
    Tally tally;
    for (long long limit : limits) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        Bench bench(flow);
        const std::string device = bench.device();
        // The limit is set once the host is up, before the first operation.
        bool set = false;
        RunOutcome outcome = bench.run([&](const HostOperation&) {
            if (!set) hostSetWriteLimit(device.c_str(), limit);
            set = true;
            return 0;
        });
        expectSound(bench, outcome, baseline.workingCopy);
        RunOutcome again = bench.run(nullptr);
        EXPECT_TRUE(again.complete) << again.screen;
        expectSound(bench, again, baseline.workingCopy);
        tally.add(std::to_string(limit) + " bytes -> " + summary(outcome));
    }
    tally.print(std::string(flowName(flow)) + ", card full after N bytes");
}

// A file the flow has seen goes before the flow opens it again: the target
// (listed by the browser), the working copy and the installed content.
TEST_P(FaultSweep, FilesVanishBeforeTheyAreOpened) {
    const Flow flow = GetParam();
    const Baseline baseline = baselineOf(flow);
    Tally tally;
    for (const HostOperation& op : baseline.operations) {
        if (op.kind != HOST_OP_OPEN) continue;
        if (op.path.find("Brindlewick") != std::string::npos) continue;
        SCOPED_TRACE(describe(op));
        const long long n = op.number;
        Bench bench(flow);
        bench.ignore(op.path);
        RunOutcome outcome = bench.run([n](const HostOperation& o) {
            if (o.number == n) {
                const std::string host = hostResolvePath((o.device + ":" + o.path).c_str());
                if (!host.empty()) std::filesystem::remove_all(host);
            }
            return 0;
        });
        expectSound(bench, outcome, baseline.workingCopy);
        tally.add(op.path + " -> " + summary(outcome));
    }
    tally.print(std::string(flowName(flow)) + ", a file vanishes before an open");
}

// The browser lists the image, which then goes before its details are read
// and before the installation opens it.
TEST(FaultBrowser, ImageVanishesBetweenListingAndOpening) {
    Bench bench(FLOW_TITLE);
    bench.ignore(TARGET);
    bool vanished = false;
    ASSERT_TRUE(bench.start([&](const HostOperation& op) {
        if (op.kind == HOST_OP_OPEN && op.path == TARGET && !vanished) {
            std::filesystem::remove(hostResolvePath((op.device + ":" + op.path).c_str()));
            vanished = true;
        }
        return 0;
    }));
    char* dump = nullptr;
    size_t dumpSize = 0;
    FILE* out = open_memstream(&dump, &dumpSize);
    hostSetSnapshotOutput(out);
    // Into /roms (listed in byte order after the program image and
    // /forwarders), the image's action menu, Install, Yes; the failure shown;
    // its key; then out of the browser.
    const bool ended = testing_support::runWithKeys(
        "wait DOWN DOWN A wait A wait A wait A wait dump A wait X", [] { installMenu(); });
    hostSetOperationHook(nullptr);
    hostSetSnapshotOutput(nullptr);
    fclose(out);
    const std::string shown(dump, dumpSize);
    free(dump);
    EXPECT_TRUE(ended);
    EXPECT_TRUE(vanished);
    EXPECT_NE(shown.find("Could not read banner."), std::string::npos) << shown;
    EXPECT_NE(shown.find("Error: Failed to read target hea"), std::string::npos) << shown;  // wraps
    EXPECT_NE(shown.find("Installation failed."), std::string::npos);
    EXPECT_EQ(bench.strayChanges(), std::vector<std::string>{});
    EXPECT_TRUE(bench.newTitles().empty());
}

INSTANTIATE_TEST_SUITE_P(Flows, FaultSweep,
                         testing::Values(FLOW_TITLE, FLOW_TITLE_RANDOM, FLOW_FLASHCARD),
                         [](const testing::TestParamInfo<Flow>& info) {
                             std::string name = flowName(info.param);
                             name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                             return name;
                         });

}  // namespace
