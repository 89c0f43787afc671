// The template's working copy when the card will not replace it: an old or
// half-written copy that could be neither removed nor rewritten must not
// become the forwarder.
#include <gtest/gtest.h>

#include <memory>

#include "test_faults_support.h"

using namespace faults;

namespace {

TEST(StaleWorkingCopy, ACopyThatCannotBeRewrittenEndsTheBuild) {
    for (Flow flow : {FLOW_TITLE, FLOW_FLASHCARD}) {
        SCOPED_TRACE(flowName(flow));
        Bench bench(flow);
        RunOutcome first = bench.run(nullptr);
        ASSERT_TRUE(first.complete) << first.screen;
        const Bytes expected = bench.home().read(bench.workingCopy());
        // Half of it is left, as a copy cut short by a full card would be.
        const Bytes half(expected.begin(), expected.begin() + expected.size() / 2);
        romwriter::writeFile(bench.home().path() + bench.workingCopy(), half);

        // Its removal fails, and so does its creation for writing (the third
        // open of it: two existence tests come first).
        const std::string copy = bench.workingCopy();
        auto opens = std::make_shared<int>(0);
        RunOutcome second = bench.run([copy, opens](const HostOperation& op) {
            if (op.path != copy) return 0;
            if (op.kind == HOST_OP_REMOVE) return EACCES;
            if (op.kind == HOST_OP_OPEN && ++*opens == 3) return EACCES;
            return 0;
        });
        expectSound(bench, second, expected);
        EXPECT_TRUE(second.failed) << second.screen;
        EXPECT_NE(second.screen.find("Template copy failed."), std::string::npos) << second.screen;
    }
}

}  // namespace
