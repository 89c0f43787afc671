// The installation flows as a front end receives them: the reports in their
// order, the questions by kind, the outcome with its reason, and no console
// touched while another front end is in place.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend.h"
#include "install.h"
#include "main.h"
#include "storage.h"
#include "test_install_fixture.h"

using namespace install_fixture;

namespace {

// Puts a recording Frontend in place of the console, runs an installation and compares the
// recorded lines with the expected ones. Each callback finds its Recorder through the context
// pointer and appends text to events, while questions are answered from a prepared list. The front
// end is shared global state: a Recorder takes it over when constructed and gives it back when
// destroyed, so the tests use blocks to end one before the next begins.
const char* const TARGET = "/roms/game.nds";

// Every report as one line of text; progress as a count of calls, with the
// last figures of each run.
struct Recorder {
    std::vector<std::string> events;
    std::vector<bool> answers;  // given in order; No when they run out
    size_t answered = 0;
    int progressCalls = 0;
    unsigned long long lastDone = 0, lastTotal = 0;
    Frontend record = {};

    Recorder() {
        // The callbacks come back to this address, so a Recorder must stay where it was built; in
        // a copy, context would still point to the first object.
        record.context = this;
        // The lambda captures nothing, as it has to convert to a plain function pointer. NAMES is
        // indexed by the kind's value, so its order must follow LogKind and a new kind needs an
        // entry here.
        record.log = [](void* c, LogKind kind, const char* text) {
            static const char* const NAMES[] = {"heading", "text", "step", "failure", "hint"};
            of(c).events.push_back(std::string(NAMES[kind]) + " " + text);
        };
        record.stepResult = [](void* c, StepResult result) {
            static const char* const NAMES[] = {"Done", "Yes", "No", "Failed"};
            of(c).events.push_back(std::string("result ") + NAMES[result]);
        };
        record.size = [](void* c, const char* label, unsigned long long bytes) {
            of(c).events.push_back(std::string("size ") + label + std::to_string(bytes));
        };
        // name may be null, and then parent is the whole path: "/a" with "b" gives "removed /a/b
        // done", "/a" alone gives "removed /a done".
        record.removed = [](void* c, const char* parent, const char* name, bool done) {
            of(c).events.push_back(std::string("removed ") + parent + (name ? "/" : "") +
                                   (name ? name : "") + (done ? " done" : " fail"));
        };
        // The question's text is ignored. The bound is tested before the list is read, so with
        // answers = {true} the first question gets Yes and the second No.
        record.ask = [](void* c, QuestionKind kind, const char*) {
            Recorder& r = of(c);
            r.events.push_back("ask " + std::to_string(kind));
            return r.answered < r.answers.size() && r.answers[r.answered++];
        };
        // Kept out of events, so that the expected lists don't depend on how often progress is
        // reported; progressEnd adds a single line with the last figures.
        record.progress = [](void* c, unsigned long long done, unsigned long long total) {
            Recorder& r = of(c);
            r.progressCalls++;
            r.lastDone = done;
            r.lastTotal = total;
        };
        record.progressEnd = [](void* c) {
            Recorder& r = of(c);
            r.events.push_back("progress " + std::to_string(r.lastDone) + "/" +
                               std::to_string(r.lastTotal));
        };
        record.outcome = [](void* c, InstallOutcome outcome, const char* reason) {
            of(c).events.push_back("outcome " + std::to_string(outcome) + " " +
                                   (reason ? reason : "(none)"));
        };
        record.acknowledge = [](void* c, InstallOutcome outcome) {
            of(c).events.push_back("ack " + std::to_string(outcome));
        };
        setFrontend(&record);
    }
    // A null front end brings the console back, whatever was set before, so an inner Recorder's
    // end would also cut off an outer one.
    ~Recorder() { setFrontend(nullptr); }
    static Recorder& of(void* c) { return *(Recorder*)c; }

    bool has(const std::string& event) const {
        for (const std::string& e : events)
            if (e == event) return true;
        return false;
    }
    // The events from the first that starts with `prefix` on.
    std::vector<std::string> from(const std::string& prefix) const {
        // rfind with position 0 can match only at the start, which makes it a prefix test. Without
        // a match the result is empty.
        for (size_t i = 0; i < events.size(); i++)
            if (events[i].rfind(prefix, 0) == 0) return {events.begin() + i, events.end()};
        return {};
    }
};

std::string n(int kind) {
    return std::to_string(kind);
}

struct FrontendTest : CardTest {
    // The bottom screen is blank until something draws on it.
    bool consoleUntouched() {
        for (const std::string& row : log())
            if (!row.empty()) return false;
        return true;
    }
};

}  // namespace

TEST_F(FrontendTest, AnInstallationReportsEveryStepAndNothingReachesTheConsole) {
    start(true);
    putTarget(romwriter::buildRom(targetSpec("ABCD")));
    Recorder r;
    ASSERT_TRUE(installConfirmed(TARGET, false));
    EXPECT_TRUE(consoleUntouched());
    // Read after the installation, as the size line and the last two progress runs are expected to
    // carry the finished working copy's size.
    const unsigned long long size = sd.read(WORKING_COPY).size();
    const std::vector<std::string> expected = {
        "heading Installing /roms/game.nds\n\n",
        "progress " + std::to_string(sdTemplate.size()) + "/" + std::to_string(sdTemplate.size()),
        "text Template copied to SD.\n",
        "text Forwarder created.\n\n",
        "size Install Size: " + std::to_string(size),
        "step Enough room on SD card?...",
        "result Yes",
        "step Open DSi menu slot?...",
        "result Yes",
        "step Creating 00000000.app...",
        "progress " + std::to_string(size) + "/" + std::to_string(size),
        "result Done",
        "text MakeTMD for DSiWare Homebrew\n",
        "text by the Brindlewick team\n",
        "progress " + std::to_string(size) + "/" + std::to_string(size),
        "outcome " + n(OUTCOME_INSTALLED) + " (none)",
        "ack " + n(OUTCOME_INSTALLED),
    };
    EXPECT_EQ(r.events, expected);
    // The list holds three progress runs, so more than three calls mean that at least one run
    // reported more than once.
    EXPECT_GT(r.progressCalls, 3);
}

TEST_F(FrontendTest, QuestionsComeWithTheirKindAndANoEndsTheFlowAsDeclined) {
    struct Case {
        const char* name;
        bool dsi;
        bool installTwice;  // the second run meets what the first left
        romwriter::RomSpec spec;
        QuestionKind question;
    };
    romwriter::RomSpec dsiware = targetSpec("WXYZ");
    dsiware.dsi = true;
    const Case cases[] = {
        {"DSiWare", true, false, dsiware, QUESTION_DSIWARE},
        {"title in use", true, true, targetSpec("ABCD"), QUESTION_TITLE_IN_USE},
        {"forwarder exists", false, true, targetSpec("ABCD"), QUESTION_REPLACE_FORWARDER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.dsi);
        putTarget(romwriter::buildRom(c.spec));
        if (c.installTwice) {
            // Without answers each question would get No, so the first installation must succeed
            // without asking. The block ends this Recorder before the next one is set.
            Recorder first;
            ASSERT_TRUE(installConfirmed(TARGET, false));
        }
        Recorder r;
        EXPECT_FALSE(installConfirmed(TARGET, false));
        // Compares everything from the first question on, so any step taken after the No would
        // show up as an extra line.
        EXPECT_EQ(r.from("ask "),
                  (std::vector<std::string>{
                      "ask " + n(c.question),
                      "outcome " + n(OUTCOME_DECLINED) + " User cancelled install.\n",
                      "ack " + n(OUTCOME_DECLINED),
                  }));
        EXPECT_TRUE(consoleUntouched());
    }
}

TEST_F(FrontendTest, AFailureIsTheOutcomeWithItsReasonAndTheFirstQuestionIsAsked) {
    start(true);
    romwriter::RomSpec damaged = targetSpec("ABCD");
    damaged.wrongHeaderCrc = true;
    putTarget(romwriter::buildRom(damaged));
    {
        Recorder r;
        EXPECT_FALSE(installConfirmed(TARGET, false));
        EXPECT_EQ(r.from("outcome"), (std::vector<std::string>{
                                         "outcome " + n(OUTCOME_FAILED) +
                                             " Header CRC check failed. This ROM may be corrupt.\n",
                                         "ack " + n(OUTCOME_FAILED)}));
    }
    Recorder declined;  // No to the confirmation: nothing more happens
    // install asks for confirmation first, which installConfirmed leaves out. A No here ends
    // without an outcome or acknowledgement, unlike a No to a later question, which is reported as
    // declined.
    EXPECT_FALSE(install(TARGET, false));
    EXPECT_EQ(declined.events, (std::vector<std::string>{"ask " + n(QUESTION_CONFIRM_INSTALL)}));
    EXPECT_FALSE(sd.exists("/title"));
}

TEST_F(FrontendTest, TheNoSlotQuestionAndTheDeletionOfAnOldTitle) {
    start(true);
    putTarget(romwriter::buildRom(targetSpec("ABCD")));
    for (int i = 0; i < MENU_SLOTS; i++) sd.makeDirectory("/title/00030005/" + std::to_string(i));
    {
        Recorder r;
        r.answers = {true};  // install anyway
        ASSERT_TRUE(installConfirmed(TARGET, false));
        EXPECT_TRUE(r.has("ask " + n(QUESTION_NO_MENU_SLOT)));
        // Element 0 is the step itself, so element 1 must be its result with no other report in
        // between.
        EXPECT_EQ(r.from("step Open DSi menu slot?...")[1], "result No");
    }
    Recorder again;
    // Deleting the old title doesn't help with the slots, as the MENU_SLOTS directories made above
    // still fill the menu; hence the second Yes.
    again.answers = {true, true};  // title in use: delete it; no slot: install anyway
    ASSERT_TRUE(installConfirmed(TARGET, false));
    // The folder name is the game code in hexadecimal: A, B, C and D are 41, 42, 43 and 44.
    EXPECT_TRUE(again.has("removed /title/00030004/41424344/content/00000000.app done"));
    EXPECT_TRUE(again.has("removed /title/00030004/41424344 done"));
}

TEST_F(FrontendTest, AnEmptyRecordBuildsAForwarderWithoutAnyDialog) {
    start(true);
    putTarget(romwriter::buildRom(targetSpec("ABCD")));
    // Every callback is null here, so the build must check each one before calling it.
    const Frontend silent = {};
    setFrontend(&silent);
    const bool built = buildForwarder(TARGET, TARGET, SDCARD_TEMPLATE, "sd:/forwarder.nds", false);
    setFrontend(nullptr);
    EXPECT_TRUE(built);
    EXPECT_TRUE(consoleUntouched());
    EXPECT_EQ(currentFrontend(), consoleFrontend());
}
