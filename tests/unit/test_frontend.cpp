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

    static std::string text(const char* path) { return path ? path : "(none)"; }

    Recorder() {
        record.context = this;
        record.begin = [](void* c, const FlowStart& start) {
            of(c).events.push_back("begin " + std::to_string(start.kind) + " " +
                                   std::to_string(start.card) + " " + text(start.game) + " " +
                                   text(start.output));
            return true;
        };
        record.stepBegun = [](void* c, StepKind step, CardKind card) {
            of(c).events.push_back("step " + std::to_string(step) + " " + std::to_string(card));
        };
        record.stepEnded = [](void* c, StepKind step, StepResult result) {
            static const char* const NAMES[] = {"Done", "Yes", "No", "Failed"};
            of(c).events.push_back("ended " + std::to_string(step) + " " + NAMES[result]);
        };
        record.event = [](void* c, const Event& event) {
            std::string line = "event " + std::to_string(event.kind) + " " +
                               std::to_string(event.card) + " " + text(event.path);
            if (event.kind == EVENT_INSTALL_SIZE) line += " " + std::to_string(event.bytes);
            if (event.kind == EVENT_METADATA_FAILED)
                line += " cause " + std::to_string(event.cause);
            of(c).events.push_back(line);
        };
        record.removed = [](void* c, const char* parent, const char* name, bool done) {
            of(c).events.push_back(std::string("removed ") + parent + (name ? "/" : "") +
                                   (name ? name : "") + (done ? " done" : " fail"));
        };
        record.ask = [](void* c, const Question& question) {
            Recorder& r = of(c);
            r.events.push_back("ask " + std::to_string(question.kind) + " " + text(question.path));
            return r.answered < r.answers.size() && r.answers[r.answered++];
        };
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
        record.end = [](void* c, const Outcome& outcome) {
            of(c).events.push_back("end " + std::to_string(outcome.kind) + " cause " +
                                   std::to_string(outcome.cause) + " " + text(outcome.path));
        };
        record.acknowledge = [](void* c, const Outcome& outcome) {
            of(c).events.push_back("ack " + std::to_string(outcome.kind));
        };
    }
    Recorder(const Recorder&) = delete;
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

TEST_F(FrontendTest, AnInstallationReportsEveryStepAsFactsAndNothingReachesTheConsole) {
    start(true);
    putTarget(romwriter::buildRom(targetSpec("ABCD")));
    Recorder r;
    ASSERT_TRUE(installConfirmed(r.record, TARGET, false));
    EXPECT_TRUE(consoleUntouched());
    const unsigned long long size = sd.read(WORKING_COPY).size();
    const std::string app = "/title/00030004/41424344/content/00000000.app";
    const std::vector<std::string> expected = {
        "begin " + n(FLOW_INSTALL_TITLE) + " " + n(CARD_SD) + " /roms/game.nds (none)",
        "progress " + std::to_string(sdTemplate.size()) + "/" + std::to_string(sdTemplate.size()),
        "event " + n(EVENT_TEMPLATE_COPIED) + " " + n(CARD_SD) + " sd:/_nds/template.dsi",
        "event " + n(EVENT_FORWARDER_BUILT) + " " + n(CARD_SD) + " sd:/_nds/template.dsi",
        "event " + n(EVENT_INSTALL_SIZE) + " " + n(CARD_SD) + " sd:/_nds/template.dsi " +
            std::to_string(size),
        "step " + n(STEP_CHECK_SPACE) + " " + n(CARD_SD),
        "ended " + n(STEP_CHECK_SPACE) + " Yes",
        "step " + n(STEP_CHECK_MENU_SLOT) + " " + n(CARD_SD),
        "ended " + n(STEP_CHECK_MENU_SLOT) + " Yes",
        "step " + n(STEP_CREATE_CONTENT) + " " + n(CARD_SD),
        "progress " + std::to_string(size) + "/" + std::to_string(size),
        "ended " + n(STEP_CREATE_CONTENT) + " Done",
        "event " + n(EVENT_METADATA_BEGUN) + " " + n(CARD_SD) + " " + app,
        "progress " + std::to_string(size) + "/" + std::to_string(size),
        "end " + n(OUTCOME_INSTALLED) + " cause " + n(CAUSE_NONE) + " (none)",
        "ack " + n(OUTCOME_INSTALLED),
    };
    EXPECT_EQ(r.events, expected);
    EXPECT_GT(r.progressCalls, 3);
}

TEST_F(FrontendTest, AFlashcardInstallationSaysFlashcard) {
    start(false);
    putTarget(romwriter::buildRom(targetSpec("ABCD")));
    Recorder r;
    ASSERT_TRUE(installConfirmed(r.record, TARGET, false));
    EXPECT_EQ(r.events.front(), "begin " + n(FLOW_INSTALL_FORWARDER) + " " + n(CARD_FLASHCARD) +
                                    " /roms/game.nds (none)");
    EXPECT_TRUE(r.has("event " + n(EVENT_TEMPLATE_COPIED) + " " + n(CARD_FLASHCARD) +
                      " fat:/_nds/template.nds"));
    EXPECT_TRUE(r.has("step " + n(STEP_CHECK_SPACE) + " " + n(CARD_FLASHCARD)));
    EXPECT_TRUE(r.has("step " + n(STEP_CREATE_FORWARDER) + " " + n(CARD_FLASHCARD)));
}

TEST_F(FrontendTest, QuestionsComeWithTheirKindAndSubjectAndANoEndsTheFlowAsDeclined) {
    struct Case {
        const char* name;
        bool dsi;
        bool installTwice;  // the second run meets what the first left
        romwriter::RomSpec spec;
        QuestionKind question;
        const char* subject;
    };
    romwriter::RomSpec dsiware = targetSpec("WXYZ");
    dsiware.dsi = true;
    const Case cases[] = {
        {"DSiWare", true, false, dsiware, QUESTION_DSIWARE, TARGET},
        {"title in use", true, true, targetSpec("ABCD"), QUESTION_TITLE_IN_USE,
         "/title/00030004/41424344"},
        {"forwarder exists", false, true, targetSpec("ABCD"), QUESTION_REPLACE_FORWARDER,
         "/forwarders/game.nds"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.dsi);
        putTarget(romwriter::buildRom(c.spec));
        if (c.installTwice) {
            Recorder first;
            ASSERT_TRUE(installConfirmed(first.record, TARGET, false));
        }
        Recorder r;
        EXPECT_FALSE(installConfirmed(r.record, TARGET, false));
        EXPECT_EQ(r.from("ask "),
                  (std::vector<std::string>{
                      "ask " + n(c.question) + " " + c.subject,
                      "end " + n(OUTCOME_DECLINED) + " cause " + n(CAUSE_ANSWERED_NO) + " (none)",
                      "ack " + n(OUTCOME_DECLINED),
                  }));
        EXPECT_TRUE(consoleUntouched());
    }
}

TEST_F(FrontendTest, AFailureIsTheOutcomeWithItsCauseAndTheFirstQuestionIsAsked) {
    start(true);
    romwriter::RomSpec damaged = targetSpec("ABCD");
    damaged.wrongHeaderCrc = true;
    putTarget(romwriter::buildRom(damaged));
    {
        Recorder r;
        EXPECT_FALSE(installConfirmed(r.record, TARGET, false));
        EXPECT_EQ(r.from("end"), (std::vector<std::string>{"end " + n(OUTCOME_FAILED) + " cause " +
                                                               n(CAUSE_HEADER_CRC) + " (none)",
                                                           "ack " + n(OUTCOME_FAILED)}));
    }
    Recorder declined;  // No to the confirmation: nothing more happens
    EXPECT_FALSE(install(declined.record, TARGET, false));
    EXPECT_EQ(declined.events,
              (std::vector<std::string>{"ask " + n(QUESTION_CONFIRM_INSTALL) + " " + TARGET}));
    EXPECT_FALSE(sd.exists("/title"));
}

TEST_F(FrontendTest, TheNoSlotQuestionAndTheDeletionOfAnOldTitle) {
    start(true);
    putTarget(romwriter::buildRom(targetSpec("ABCD")));
    for (int i = 0; i < MENU_SLOTS; i++) sd.makeDirectory("/title/00030005/" + std::to_string(i));
    {
        Recorder r;
        r.answers = {true};  // install anyway
        ASSERT_TRUE(installConfirmed(r.record, TARGET, false));
        EXPECT_TRUE(r.has("ask " + n(QUESTION_NO_MENU_SLOT) + " (none)"));
        EXPECT_EQ(r.from("step " + n(STEP_CHECK_MENU_SLOT))[1],
                  "ended " + n(STEP_CHECK_MENU_SLOT) + " No");
    }
    Recorder again;
    again.answers = {true, true};  // title in use: delete it; no slot: install anyway
    ASSERT_TRUE(installConfirmed(again.record, TARGET, false));
    const std::vector<std::string> deletion = again.from("event " + n(EVENT_DELETING));
    ASSERT_FALSE(deletion.empty());
    EXPECT_EQ(deletion[0],
              "event " + n(EVENT_DELETING) + " " + n(CARD_SD) + " /title/00030004/41424344");
    EXPECT_TRUE(again.has("removed /title/00030004/41424344/content/00000000.app done"));
    EXPECT_TRUE(again.has("removed /title/00030004/41424344 done"));
    EXPECT_TRUE(
        again.has("event " + n(EVENT_DELETED) + " " + n(CARD_SD) + " /title/00030004/41424344"));
    // A No to the slot question is its own cause.
    for (int i = MENU_SLOTS; i < MENU_SLOTS + 2; i++)
        sd.makeDirectory("/title/00030005/" + std::to_string(i));
    Recorder no;
    no.answers = {true, false};  // delete the old title; no slot: No
    EXPECT_FALSE(installConfirmed(no.record, TARGET, false));
    EXPECT_EQ(no.from("end ")[0],
              "end " + n(OUTCOME_DECLINED) + " cause " + n(CAUSE_NO_MENU_SLOT) + " (none)");
}

TEST_F(FrontendTest, ABuildIsAFlowOfItsOwnAndNeverAnInstallation) {
    start(true);
    putTarget(romwriter::buildRom(targetSpec("ABCD")));
    Recorder r;
    ASSERT_TRUE(
        buildForwarder(r.record, TARGET, TARGET, SDCARD_TEMPLATE, "sd:/forwarder.nds", false));
    EXPECT_EQ(r.events.front(),
              "begin " + n(FLOW_BUILD) + " " + n(CARD_SD) + " /roms/game.nds sd:/forwarder.nds");
    EXPECT_EQ(r.events.back(), "ack " + n(OUTCOME_INSTALLED));
    EXPECT_FALSE(r.has("step " + n(STEP_CHECK_SPACE) + " " + n(CARD_SD)));
    EXPECT_TRUE(consoleUntouched());
}

// A flow run with the empty record asks nothing of anybody: every question
// is No, every report goes nowhere, and the answers follow from that.
TEST_F(FrontendTest, TheEmptyRecordAnswersNoToEveryQuestion) {
    start(true);
    romwriter::RomSpec dsiware = targetSpec("WXYZ");
    dsiware.dsi = true;
    putTarget(romwriter::buildRom(targetSpec("ABCD")));
    EXPECT_FALSE(install(NO_FRONTEND, TARGET, false)) << "the confirmation is No";
    EXPECT_FALSE(sd.exists("/title"));
    EXPECT_FALSE(sd.exists("/_nds"));
    ASSERT_TRUE(installConfirmed(NO_FRONTEND, TARGET, false)) << "no question is asked";
    const Bytes first = sd.read("/title/00030004/41424344/content/00000000.app");
    EXPECT_FALSE(installConfirmed(NO_FRONTEND, TARGET, false)) << "the title in use stays";
    EXPECT_TRUE(sd.read("/title/00030004/41424344/content/00000000.app") == first);
    putTarget(romwriter::buildRom(dsiware));
    EXPECT_FALSE(installConfirmed(NO_FRONTEND, TARGET, false)) << "DSiWare is No";
    EXPECT_FALSE(sd.exists("/title/00030004/5758595a"));
    EXPECT_TRUE(
        buildForwarder(NO_FRONTEND, TARGET, TARGET, SDCARD_TEMPLATE, "sd:/out.nds", false) == false)
        << "the build of DSiWare asks, and is refused";
    EXPECT_TRUE(consoleUntouched());
    start(false);
    putTarget(romwriter::buildRom(targetSpec("ABCD")));
    ASSERT_TRUE(installConfirmed(NO_FRONTEND, TARGET, false));
    EXPECT_FALSE(installConfirmed(NO_FRONTEND, TARGET, false)) << "the forwarder there stays";
    EXPECT_TRUE(consoleUntouched());
}

// A front end may refuse a flow as it begins: nothing is touched and
// nothing else is reported.
TEST_F(FrontendTest, ABeginThatRefusesEndsTheFlowUntouched) {
    start(true);
    putTarget(romwriter::buildRom(targetSpec("ABCD")));
    Recorder r;
    r.record.begin = [](void* c, const FlowStart&) {
        Recorder::of(c).events.push_back("refused");
        return false;
    };
    EXPECT_FALSE(installConfirmed(r.record, TARGET, false));
    EXPECT_EQ(r.events, std::vector<std::string>{"refused"});
    EXPECT_FALSE(sd.exists("/_nds"));
    EXPECT_FALSE(sd.exists("/title"));
}
