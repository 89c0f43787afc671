// The file browser in large directories: one page change near the start and
// at the last page, and one highlight move onto a file, driven by key scripts
// through the real browser loop.
//
// usage: bench_browser --listings=DIR [benchmark options]
// DIR holds the listings bench_fixtures writes: DIR/<count>/ and DIR/long10000/.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host.h"
#include "main.h"

namespace {

using Clock = std::chrono::steady_clock;

// The listings bench_fixtures writes, and the pages measured in each: page 1
// and the last page (in 100,000 entries page 900 as well).
struct Listing {
    const char* name;  // its directory under --listings
    long count;
    std::vector<long> pages;
};

const Listing LISTINGS[] = {
    {"100", 100, {1, 4}},
    {"1000", 1000, {1, 49}},
    {"10000", 10000, {1, 499}},
    {"20000", 20000, {1, 999}},
    {"100000", 100000, {1, 900, 4999}},
    {"long10000", 10000, {1, 499}},  // names of 80 characters
};

std::string listingsDir;

// The run in progress: the handler of the script's end takes the next step.
struct Run {
    benchmark::State* state = nullptr;
    std::vector<const char*> steps;  // timed in turn, one an iteration
    long iteration = 0;
    bool timing = false;
    Clock::time_point started;
    Clock::time_point journeyStarted;
    double journeySeconds = 0;
    std::vector<double> seconds;  // each step's
};

Run run;

void loadScript(const char* script) {
    std::string error;
    if (!hostLoadKeyScript(script, &error)) {
        fprintf(stderr, "bench_browser: %s\n", error.c_str());
        exit(1);
    }
}

// Called when the system samples past the script's end: the sample that
// ends one timed step also starts the next, so each iteration holds one
// empty frame, the press and its release.
void onScriptEnd() {
    Clock::time_point now = Clock::now();
    if (run.timing) {
        const double step = std::chrono::duration<double>(now - run.started).count();
        run.state->SetIterationTime(step);
        run.seconds.push_back(step);
    } else {
        run.journeySeconds = std::chrono::duration<double>(now - run.journeyStarted).count();
    }
    run.timing = run.state->KeepRunning();
    if (!run.timing) {
        loadScript("X");  // leave the browser
        return;
    }
    loadScript(run.steps[(size_t)(run.iteration++ % (long)run.steps.size())]);
    run.started = Clock::now();
}

void setUpCard(const std::string& card) {
    hostReset();
    hostSetDSiMode(true);
    hostSetCardDirectory("sd", card.c_str());
    if (!fatInitDefault()) {
        fprintf(stderr, "bench_browser: cannot mount %s\n", card.c_str());
        exit(1);
    }
    setUpConsoles();
    hostSetScriptEndHandler(onScriptEnd);
}

// Two RIGHT presses move from the first entry of a page to the next page.
std::string journeyTo(long page) {
    std::string script = "wait";
    for (long i = 0; i < page; i++) script += " RIGHT RIGHT";
    return script;
}

void runBrowser(benchmark::State& state, const Listing& listing, long page,
                std::vector<const char*> steps) {
    setUpCard(listingsDir + "/" + listing.name);
    run = {};
    run.state = &state;
    run.steps = std::move(steps);
    loadScript(journeyTo(page).c_str());
    run.journeyStarted = Clock::now();
    installMenu();
    state.counters["entries"] = static_cast<double>(listing.count);
    state.counters["page"] = static_cast<double>(page);
    state.counters["journey_s"] = run.journeySeconds;
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t half = values.size() / 2;
    return values.size() % 2 ? values[half] : (values[half - 1] + values[half]) / 2;
}

// On page `page` (cursor on its first entry) DOWN and UP move the highlight
// within the page; UP then goes to the page before, cursor on its 20th
// entry, and DOWN comes back: two page changes. Each round of four holds
// both kinds at the same depth a moment apart, so the figure is the median
// of the rounds' ratios, page changes to highlight moves.
void pageChange(benchmark::State& state, const Listing& listing, long page) {
    runBrowser(state, listing, page, {"DOWN", "UP", "UP", "DOWN"});
    std::vector<double> ratios, changes, moves;
    for (size_t i = 0; i + 4 <= run.seconds.size(); i += 4) {
        const double* s = &run.seconds[i];
        moves.push_back((s[0] + s[1]) / 2);
        changes.push_back((s[2] + s[3]) / 2);
        ratios.push_back((s[2] + s[3]) / std::max(s[0] + s[1], 1e-9));
    }
    state.counters["change_ms"] = median(changes) * 1e3;
    state.counters["move_ms"] = median(moves) * 1e3;
    state.counters["ratio"] = median(ratios);
}

// On page 0 the highlight goes between the first two files.
void highlightMove(benchmark::State& state, const Listing& listing) {
    runBrowser(state, listing, 0, {"DOWN", "UP"});
}

void registerAll() {
    for (const Listing& listing : LISTINGS) {
        std::string name = listing.name;
        for (long page : listing.pages) {
            benchmark::RegisterBenchmark(
                ("page_change/" + name + "/page:" + std::to_string(page)).c_str(),
                [&listing, page](benchmark::State& s) { pageChange(s, listing, page); })
                ->UseManualTime()
                ->Iterations(4 * 101)
                ->Unit(benchmark::kMicrosecond);
        }
        benchmark::RegisterBenchmark(("highlight_move/" + name).c_str(),
                                     [&listing](benchmark::State& s) { highlightMove(s, listing); })
            ->UseManualTime()
            ->Iterations(2000)
            ->Unit(benchmark::kMicrosecond);
    }
}

// Takes --listings=DIR out of the arguments before the library sees them.
bool takeListings(int* argc, char** argv) {
    const char flag[] = "--listings=";
    int kept = 1;
    for (int i = 1; i < *argc; i++) {
        if (strncmp(argv[i], flag, sizeof(flag) - 1) == 0)
            listingsDir = argv[i] + sizeof(flag) - 1;
        else
            argv[kept++] = argv[i];
    }
    *argc = kept;
    return !listingsDir.empty();
}

}  // namespace

int main(int argc, char** argv) {
    if (!takeListings(&argc, argv)) {
        fputs("usage: bench_browser --listings=DIR [benchmark options]\n", stderr);
        return 64;
    }
    registerAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 64;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
