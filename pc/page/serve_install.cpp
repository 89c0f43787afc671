// Installations started from the page: the system's own flow for each game,
// driven through the front-end record on a worker thread, its reports kept
// for the page to follow and its questions answered from the page.
#include <condition_variable>
#include <thread>

#include "frontend.h"
#include "host.h"
#include "install.h"
#include "serve.h"
#include "storage.h"
#include "text.h"

namespace {

const char* const TONE_PLAIN = "";
const char* const TONE_HEADING = "heading";
const char* const TONE_GOOD = "good";
const char* const TONE_BAD = "bad";
const char* const TONE_WARN = "warn";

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

// Console text as UTF-8, its line breaks kept.
std::string _shown(const std::string& text) {
    std::string shown;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        shown += cliPrintable(text.substr(start, end - start)) + "\n";
    return shown + cliPrintable(text.substr(start));
}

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
    std::string reason;  // the last outcome's
    ServeJson results = ServeJson::array();
    std::string summary;

    std::thread worker;
    std::unique_ptr<CardLock> lock;

    // All of these with `mutex` held.
    void touch() {
        version++;
        changed.notify_all();
    }
    // Console text (Latin-1 above 0xA0); '\n' ends a line.
    void add(const std::string& text, const char* tone) {
        size_t start = 0;
        while (start <= text.size()) {
            const size_t end = text.find('\n', start);
            const std::string part =
                text.substr(start, end == std::string::npos ? std::string::npos : end - start);
            if (!part.empty()) open.push_back({cliPrintable(part), tone});
            if (end == std::string::npos) break;
            lines.push_back(open);
            open.clear();
            start = end + 1;
        }
        touch();
    }

    static Run& of(void* context) { return *(Run*)context; }
    static void log(void* context, LogKind kind, const char* text) {
        Run& run = of(context);
        std::lock_guard<std::mutex> hold(run.mutex);
        run.add(text, kind == LOG_FAILURE ? TONE_BAD
                      : kind == LOG_HINT  ? TONE_WARN
                      : kind == LOG_HEADING ? TONE_HEADING
                                            : TONE_PLAIN);
    }
    static void stepResult(void* context, StepResult result) {
        Run& run = of(context);
        std::lock_guard<std::mutex> hold(run.mutex);
        const bool good = result == STEP_DONE || result == STEP_YES;
        run.add(result == STEP_DONE ? "Done\n"
                : result == STEP_YES ? "Yes\n"
                : result == STEP_NO  ? "No\n"
                                     : "Failed\n",
                good ? TONE_GOOD : TONE_BAD);
    }
    static void size(void* context, const char* label, unsigned long long bytes) {
        Run& run = of(context);
        char text[SIZE_TEXT_MAX];
        std::lock_guard<std::mutex> hold(run.mutex);
        run.add(std::string(label) + sizeText(text, sizeof(text), bytes) + "\n", TONE_PLAIN);
    }
    static void removed(void* context, const char* parent, const char* name, bool done) {
        Run& run = of(context);
        std::lock_guard<std::mutex> hold(run.mutex);
        run.add(std::string(parent) + (name ? std::string("/") + name : "") + "...", TONE_PLAIN);
        run.add(done ? "Done\n" : "Fail\n", done ? TONE_GOOD : TONE_BAD);
    }
    static bool ask(void* context, QuestionKind kind, const char* text) {
        Run& run = of(context);
        std::unique_lock<std::mutex> hold(run.mutex);
        run.add(std::string("\n") + text + "\n", TONE_WARN);
        run.questionId++;
        run.questionWaits = true;
        run.questionKind = _questionName(kind);
        run.questionText = _shown(text);
        run.answerGiven = false;
        run.touch();
        run.changed.wait(hold, [&run] { return run.answerGiven || run.stopping; });
        const bool yes = run.answerGiven && run.answerYes;
        run.questionWaits = false;
        run.add(yes ? "> yes\n" : "> no\n", TONE_PLAIN);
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
    static void outcomeOf(void* context, InstallOutcome outcome, const char* reason) {
        Run& run = of(context);
        std::lock_guard<std::mutex> hold(run.mutex);
        run.outcome = outcome;
        run.reason = reason ? _shown(reason) : "";
        while (!run.reason.empty() && run.reason.back() == '\n') run.reason.pop_back();
        if (outcome == OUTCOME_INSTALLED) return run.add("\nInstallation complete.\n", TONE_GOOD);
        run.add("Error: ", TONE_BAD);
        run.add(reason ? reason : "", TONE_WARN);
        run.add("\nInstallation failed.\n", TONE_BAD);
    }

    void result(const std::string& game, const char* outcome, const std::string& reason) {
        std::lock_guard<std::mutex> hold(mutex);
        results.push_back({{"game", cliPathText(game)}, {"outcome", outcome}, {"reason", reason}});
        touch();
    }

    bool installOne(const CliCard& card, const std::string& program, const std::string& game,
                    bool randomize, std::string* reason) {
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
        Frontend record = {};
        record.context = this;
        record.log = log;
        record.stepResult = stepResult;
        record.size = size;
        record.removed = removed;
        record.ask = ask;
        record.progress = progress;
        record.progressEnd = progressEnd;
        record.outcome = outcomeOf;
        outcome = OUTCOME_FAILED;
        this->reason.clear();
        setFrontend(&record);
        const bool installed = installConfirmed(game.c_str(), randomize);
        setFrontend(nullptr);
        return installed;
    }

    void work(CliCard card, std::string program, std::vector<std::string> games, bool randomize,
              std::mutex* platform) {
        int installed = 0, skipped = 0, failed = 0;
        {
            std::lock_guard<std::mutex> hold(*platform);
            for (size_t i = 0; i < games.size(); i++) {
                const std::string& game = games[i];
                {
                    std::lock_guard<std::mutex> hold(mutex);
                    current = cliPathText(game);
                    if (i) add("\n", TONE_PLAIN);
                    if (stopping) {
                        skipped++;
                        results.push_back({{"game", current},
                                           {"outcome", "declined"},
                                           {"reason", "the server stopped"}});
                        continue;
                    }
                }
                std::string reason;
                const bool done = installOne(card, program, game, randomize, &reason);
                cliStopHost();
                if (!reason.empty()) {
                    {
                        std::lock_guard<std::mutex> hold(mutex);
                        add(cliPathText(game) + ": " + reason + "\n", TONE_BAD);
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
                    skipped++;
                else
                    failed++;
                result(game, _outcomeName(ended), reason);
            }
        }
        std::lock_guard<std::mutex> hold(mutex);
        summary = std::to_string(installed) + " installed, " + std::to_string(skipped) +
                  " skipped, " + std::to_string(failed) + " failed";
        add("\n" + summary + "\n", TONE_PLAIN);
        current.clear();
        running = false;
        lock.reset();
        touch();
    }
};

ServeInstaller::ServeInstaller() : run_(new Run) {}

ServeInstaller::~ServeInstaller() { stop(); }

bool ServeInstaller::start(const CliCard& card, const std::string& program,
                           std::vector<std::string> games, bool randomize,
                           std::unique_ptr<CardLock> lock, std::mutex* platform) {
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
    run.touch();
    run.worker = std::thread(&Run::work, &run, card, program, std::move(games), randomize, platform);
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
    state["progress"] = run.progressShown ? ServeJson{{"done", run.progressDone},
                                                      {"total", run.progressTotal}}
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
