// Installations started from the page: the system's own flow for each game,
// driven through the front-end record on a worker thread, its reports kept
// for the page to follow and its questions answered from the page.
#include <condition_variable>
#include <thread>

#include "flow_sync.h"
#include "flow_text.h"
#include "frontend.h"
#include "host.h"
#include "install.h"
#include "repair.h"
#include "report_words.h"
#include "serve.h"
#include "storage.h"

namespace {

const char* _toneName(FlowTone tone) {
    switch (tone) {
        case TONE_HEADING:
            return "heading";
        case TONE_GOOD:
            return "good";
        case TONE_BAD:
            return "bad";
        case TONE_WARN:
            return "warn";
        case TONE_PLAIN:
            break;
    }
    return "";
}

const char* _questionName(QuestionKind kind) {
    switch (kind) {
        case QUESTION_CONFIRM_INSTALL:
            return "confirm";
        case QUESTION_DSIWARE:
            return "dsiware";
        case QUESTION_TITLE_IN_USE:
            return "titleInUse";
        case QUESTION_NO_MENU_SLOT:
            return "noMenuSlot";
        case QUESTION_REPLACE_FORWARDER:
            return "replace";
    }
    return "question";
}

const char* _outcomeName(InstallOutcome outcome) {
    switch (outcome) {
        case OUTCOME_INSTALLED:
            return "installed";
        case OUTCOME_DECLINED:
            return "declined";
        case OUTCOME_FAILED:
            break;
    }
    return "failed";
}

struct Piece {
    std::string text;
    const char* tone;
};
using Line = std::vector<Piece>;

ServeJson _lineJson(const Line& line) {
    ServeJson pieces = ServeJson::array();
    for (const Piece& piece : line) pieces.push_back({{"text", piece.text}, {"tone", piece.tone}});
    return pieces;
}

}  // namespace

struct ServeInstaller::Run {
    mutable std::mutex mutex;
    std::condition_variable changed;
    long version = 0;
    bool running = false;
    bool stopping = false;

    std::vector<Line> lines;
    Line open;
    std::string current;
    bool progressShown = false;
    unsigned long long progressDone = 0, progressTotal = 0;
    long questionId = 0;
    bool questionWaits = false;
    std::string questionKind, questionText;
    bool answerGiven = false, answerYes = false;
    InstallOutcome outcome = OUTCOME_FAILED;
    std::string reason;    // the last outcome's
    std::string syncPath;  // what did not reach the card, when that ended it
    FlowStart flow = {FLOW_INSTALL_TITLE, CARD_SD, ""};
    std::string flowGame;
    ServeJson results = ServeJson::array();
    std::string summary;

    std::thread worker;
    std::unique_ptr<CardLock> lock;

    // All of these with `mutex` held.
    void touch() {
        version++;
        changed.notify_all();
    }
    // A piece of the open line, printable as it is.
    void add(const std::string& text, FlowTone tone) {
        if (!text.empty()) open.push_back({text, _toneName(tone)});
        touch();
    }
    void endLine() {
        lines.push_back(open);
        open.clear();
        touch();
    }
    void line(const std::string& text, FlowTone tone) {
        add(text, tone);
        endLine();
    }
    void finishLine() {
        if (!open.empty()) endLine();
    }

    static Run& of(void* context) { return *(Run*)context; }
    static bool begin(void* context, const FlowStart& start) {
        Run& run = of(context);
        std::lock_guard<std::mutex> hold(run.mutex);
        run.flowGame = start.game ? start.game : "";
        run.flow = start;
        run.flow.game = run.flowGame.c_str();
        run.flow.output = nullptr;
        run.finishLine();
        run.line(flowHeading(run.flow), TONE_HEADING);
        flowHoldSyncs();
        return true;
    }
    static void stepBegun(void* context, StepKind step, CardKind card) {
        Run& run = of(context);
        std::lock_guard<std::mutex> hold(run.mutex);
        run.add(flowStepText(step, card), TONE_PLAIN);
    }
    static void stepEnded(void* context, StepKind, StepResult result) {
        Run& run = of(context);
        std::lock_guard<std::mutex> hold(run.mutex);
        run.line(stepResultWord(result), stepResultGood(result) ? TONE_GOOD : TONE_BAD);
    }
    static void event(void* context, const Event& event) {
        Run& run = of(context);
        std::lock_guard<std::mutex> hold(run.mutex);
        const std::string text = flowEventText(run.flow, event);
        if (text.empty()) return;
        run.finishLine();
        run.line(text, event.kind == EVENT_METADATA_FAILED ? TONE_BAD : TONE_PLAIN);
    }
    static void removed(void* context, const char* parent, const char* name, bool done) {
        Run& run = of(context);
        std::lock_guard<std::mutex> hold(run.mutex);
        run.add(cliPathText(parent) + (name ? "/" + cliPathText(name) : "") + "...", TONE_PLAIN);
        run.line(removalWord(done), done ? TONE_GOOD : TONE_BAD);
    }
    static bool ask(void* context, const Question& question) {
        Run& run = of(context);
        std::unique_lock<std::mutex> hold(run.mutex);
        const std::string text = flowQuestionText(question);
        run.finishLine();
        run.line(text, TONE_WARN);
        run.questionId++;
        run.questionWaits = true;
        run.questionKind = _questionName(question.kind);
        run.questionText = text;
        run.answerGiven = false;
        run.touch();
        run.changed.wait(hold, [&run] { return run.answerGiven || run.stopping; });
        const bool yes = run.answerGiven && run.answerYes;
        run.questionWaits = false;
        run.line(yes ? "> yes" : "> no", TONE_PLAIN);
        return yes;
    }
    static void progress(void* context, unsigned long long done, unsigned long long total) {
        Run& run = of(context);
        std::lock_guard<std::mutex> hold(run.mutex);
        run.progressShown = true;
        run.progressDone = done;
        run.progressTotal = total;
        run.touch();
    }
    static void progressEnd(void* context) {
        Run& run = of(context);
        std::lock_guard<std::mutex> hold(run.mutex);
        run.progressShown = false;
        run.touch();
    }
    // One verdict: a failure's cause and the closing line; a No is
    // "Declined." alone. What the flow wrote is on the card first.
    static void end(void* context, const Outcome& ended) {
        Run& run = of(context);
        const Outcome outcome = flowSynced(ended, &run.syncPath);
        std::lock_guard<std::mutex> hold(run.mutex);
        run.outcome = outcome.kind;
        run.reason = flowReasonText(run.flow, outcome);
        run.finishLine();
        const std::string closing = flowEndLine(run.flow, outcome);
        if (outcome.kind == OUTCOME_INSTALLED) return run.line(closing, TONE_GOOD);
        if (outcome.kind == OUTCOME_FAILED) {
            run.add(failureLead(), TONE_BAD);
            run.line(run.reason, TONE_WARN);
        }
        run.line(closing, TONE_BAD);
    }

    void result(const std::string& game, const char* outcome, const std::string& reason) {
        std::lock_guard<std::mutex> hold(mutex);
        results.push_back({{"game", cliPathText(game)}, {"outcome", outcome}, {"reason", reason}});
        touch();
    }

    ServeInstallChoices choices;

    bool installOne(const CliCard& card, const std::string& program, const std::string& game,
                    bool randomize, std::string* reason, std::string* skipped) {
        std::string used, error;
        if (!cliStartHost(card, 1)) {
            *reason = "cannot use " + cliPathText(card.directory);
            return false;
        }
        if (!cliMountProgram(program, card, &used, &error)) {
            *reason = cliPathText(error);
            return false;
        }
        if (!fileExists((card.device() + game).c_str())) {
            *reason = "not on the card";
            return false;
        }
        if (!choices.again) {
            *skipped = cliAlreadyStarts(
                cliStartedGames(
                    card, cliReadTitles(card, card.dsi ? SDCARD_TEMPLATE : FLASHCARD_TEMPLATE)),
                game);
            if (!skipped->empty()) return false;
        }
        Frontend record = {};
        record.context = this;
        record.begin = begin;
        record.end = end;
        record.stepBegun = stepBegun;
        record.stepEnded = stepEnded;
        record.event = event;
        record.removed = removed;
        record.ask = ask;
        record.progress = progress;
        record.progressEnd = progressEnd;
        outcome = OUTCOME_FAILED;
        this->reason.clear();
        // A broken title that starts the game (or that a killed run left) is
        // repaired in its place, as the command line repairs it.
        const std::vector<CliTitle> titles =
            cliReadTitles(card, card.dsi ? SDCARD_TEMPLATE : FLASHCARD_TEMPLATE);
        const std::vector<CliBroken> broken =
            cliBrokenTitles(titles, cliFindProblems(card, titles));
        std::string repaired;
        if (const CliBroken* repair = cliRepairFor(card, broken, game)) {
            repaired = repair->id;
            randomize = cliPrepareRepair(card, *repair, game);
        }
        bool installed = installConfirmed(record, game.c_str(), randomize, choices.banner.get());
        installWantIdentity(0);
        {
            std::lock_guard<std::mutex> hold(mutex);
            installed = installed && outcome == OUTCOME_INSTALLED;
        }
        if (installed && !repaired.empty()) {
            std::lock_guard<std::mutex> hold(mutex);
            line("Repaired " + cliPathText(repaired), TONE_GOOD);
        }
        return installed;
    }

    void work(CliCard card, std::string program, std::vector<std::string> games, bool randomize,
              std::mutex* platform) {
        int installed = 0, skipped = 0, declined = 0, failed = 0;
        {
            std::lock_guard<std::mutex> hold(*platform);
            for (size_t i = 0; i < games.size(); i++) {
                const std::string& game = games[i];
                {
                    std::lock_guard<std::mutex> hold(mutex);
                    current = cliPathText(game);
                    if (i) line("", TONE_PLAIN);
                    if (stopping) {
                        declined++;
                        results.push_back({{"game", current},
                                           {"outcome", "declined"},
                                           {"reason", "the server stopped"}});
                        continue;
                    }
                }
                std::string reason, skippedBy;
                const bool done = installOne(card, program, game, randomize, &reason, &skippedBy);
                cliStopHost();
                if (!skippedBy.empty()) {
                    {
                        std::lock_guard<std::mutex> hold(mutex);
                        line("Skipped " + cliPathText(game) + ": " + cliPathText(skippedBy),
                             TONE_WARN);
                    }
                    skipped++;
                    result(game, "skipped", cliPathText(skippedBy));
                    continue;
                }
                if (!reason.empty()) {
                    {
                        std::lock_guard<std::mutex> hold(mutex);
                        line(cliPathText(game) + ": " + reason, TONE_BAD);
                    }
                    failed++;
                    result(game, "failed", reason);
                    continue;
                }
                InstallOutcome ended;
                {
                    std::lock_guard<std::mutex> hold(mutex);
                    ended = done ? OUTCOME_INSTALLED : outcome;
                    reason = done ? "" : this->reason;
                }
                if (ended == OUTCOME_INSTALLED)
                    installed++;
                else if (ended == OUTCOME_DECLINED)
                    declined++;
                else
                    failed++;
                result(game, _outcomeName(ended), reason);
            }
        }
        std::lock_guard<std::mutex> hold(mutex);
        summary = std::to_string(installed) + " installed, " + std::to_string(skipped) +
                  " skipped, " + std::to_string(declined) + " declined, " + std::to_string(failed) +
                  " failed";
        line("", TONE_PLAIN);
        line(summary, TONE_PLAIN);
        current.clear();
        running = false;
        lock.reset();
        touch();
    }
};

ServeInstaller::ServeInstaller() : run_(new Run) {}

ServeInstaller::~ServeInstaller() {
    stop();
}

bool ServeInstaller::start(const CliCard& card, const std::string& program,
                           std::vector<std::string> games, bool randomize,
                           std::unique_ptr<CardLock> lock, std::mutex* platform,
                           ServeInstallChoices choices) {
    Run& run = *run_;
    std::lock_guard<std::mutex> hold(run.mutex);
    if (run.running || run.stopping) return false;
    if (run.worker.joinable()) run.worker.join();
    run.running = true;
    run.lines.clear();
    run.open.clear();
    run.results = ServeJson::array();
    run.summary.clear();
    run.progressShown = false;
    run.questionWaits = false;
    run.lock = std::move(lock);
    run.choices = std::move(choices);
    run.touch();
    run.worker =
        std::thread(&Run::work, &run, card, program, std::move(games), randomize, platform);
    return true;
}

bool ServeInstaller::running() const {
    std::lock_guard<std::mutex> hold(run_->mutex);
    return run_->running;
}

ServeJson ServeInstaller::state(size_t from, long seen, int waitMilliseconds) {
    Run& run = *run_;
    std::unique_lock<std::mutex> hold(run.mutex);
    if (seen >= 0 && seen == run.version && waitMilliseconds > 0)
        run.changed.wait_for(hold, std::chrono::milliseconds(waitMilliseconds),
                             [&] { return run.version != seen || run.stopping; });
    ServeJson lines = ServeJson::array();
    for (size_t i = from; i < run.lines.size(); i++) lines.push_back(_lineJson(run.lines[i]));
    ServeJson state = {{"running", run.running},
                       {"version", run.version},
                       {"from", std::min(from, run.lines.size())},
                       {"lines", lines},
                       {"lineCount", run.lines.size()},
                       {"open", _lineJson(run.open)},
                       {"current", run.current},
                       {"results", run.results},
                       {"summary", run.summary}};
    state["question"] = run.questionWaits ? ServeJson{{"id", run.questionId},
                                                      {"kind", run.questionKind},
                                                      {"text", run.questionText}}
                                          : ServeJson(nullptr);
    state["progress"] = run.progressShown
                            ? ServeJson{{"done", run.progressDone}, {"total", run.progressTotal}}
                            : ServeJson(nullptr);
    return state;
}

bool ServeInstaller::answer(long question, bool yes) {
    Run& run = *run_;
    std::lock_guard<std::mutex> hold(run.mutex);
    if (!run.questionWaits || run.answerGiven || question != run.questionId) return false;
    run.answerGiven = true;
    run.answerYes = yes;
    run.touch();
    return true;
}

void ServeInstaller::stop() {
    Run& run = *run_;
    {
        std::lock_guard<std::mutex> hold(run.mutex);
        run.stopping = true;
        run.touch();
    }
    if (run.worker.joinable()) run.worker.join();
}
