// The host platform's share of the system's work: routed opens, console
// output, snapshots, the system's own copy and hash loops over host files and
// over the embedded filesystem, each beside the plain host call doing the
// same.
//
// usage: bench_host --image=PROGRAM_IMAGE [benchmark options]
//        bench_host --image=PROGRAM_IMAGE --copies-on-request
// PROGRAM_IMAGE is a Brindlewick.dsi whose sdcard.nds is large (16 MiB).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "console_frontend.h"
#include "host.h"
#include "main.h"
#include "maketmd.h"
#include "nitrofs.h"
#include "storage.h"

// The routed calls the system's sources reach through their forced header.
FILE* hostFopen(const char* path, const char* mode);
int hostPrintf(const char* format, ...);

namespace fs = std::filesystem;

namespace {

// The size of big.bin as makeCard writes it. The hashes and the plain copy report it as their
// bytes per iteration, so it must stay the file's true size.
const size_t BIG_FILE = 16u << 20;
// 131,072 bytes, so the plain loops read big.bin in 128 full pieces.
const size_t RAW_BUFFER = 128u << 10;

// Set by takeImage, and needed by makeCard.
std::string programImage;
// The temporary directory that stands for the card. makeCard sets it before a benchmark runs, and
// main deletes it at the end.
std::string card;

// Each benchmark that goes through the host platform calls this before its loop. The library may
// call a benchmark function more than once, so it starts from a reset each time. The card's
// directory is given before fatInitDefault mounts it.
void setUpHost() {
    hostReset();
    hostSetDSiMode(true);
    hostSetCardDirectory("sd", card.c_str());
    hostSetProgramPath("sd:/Brindlewick.dsi");
    fatInitDefault();
    setUpConsoles();
}

void makeCard() {
    // mkdtemp writes the final name over the X's, so this must be an array that can be changed,
    // not a pointer to a literal.
    char pattern[] = "/tmp/brindlewick-bench-XXXXXX";
    if (!mkdtemp(pattern)) {
        perror("bench_host: mkdtemp");
        exit(1);
    }
    card = pattern;
    // systemCopy later opens the embedded filesystem from this copy, under the name
    // sd:/Brindlewick.dsi.
    fs::copy_file(programImage, card + "/Brindlewick.dsi");
    std::vector<char> data(BIG_FILE);
    // The product is formed before the shift, and the cast keeps the low byte: 1 gives 158, and 2
    // gives 316, kept as 60.
    for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<char>(i * 2654435761u >> 24);
    FILE* f = fopen((card + "/big.bin").c_str(), "wb");
    fwrite(data.data(), 1, data.size(), f);
    fclose(f);
}

// Both variants open the same file, one by its card path and one by its host path, so the
// difference between them is the cost of the routing.
void openClose(benchmark::State& state, bool routed) {
    setUpHost();
    std::string hostPath = card + "/big.bin";
    for (auto _ : state) {
        FILE* f = routed ? hostFopen("sd:/big.bin", "rb") : fopen(hostPath.c_str(), "rb");
        if (!f) state.SkipWithError("open failed");
        fclose(f);
    }
}

void consoleLine(benchmark::State& state) {
    setUpHost();
    consoleSelect(&bottomScreen);
    for (auto _ : state) {
        hostPrintf("%s...", "/title/00030004/424e4345/content/00000000.app");
        hostPrintf(
            "\e[42m"
            "Done\n"
            "\e[47m");
    }
}

void snapshot(benchmark::State& state) {
    setUpHost();
    consoleSelect(&bottomScreen);
    // Gives the snapshot a line of text for each console row, written before the timing starts.
    for (int i = 0; i < CONSOLE_ROWS; i++) hostPrintf("row %d of the lower screen\n", i);
    // The snapshots are discarded, so no disk's speed enters the figure.
    FILE* sink = fopen("/dev/null", "w");
    hostSetSnapshotOutput(sink);
    for (auto _ : state) hostWriteSnapshot();
    // The output is taken back before the stream is closed, so the host is not left with a closed
    // one.
    hostSetSnapshotOutput(nullptr);
    fclose(sink);
}

// Each copy writes a new file, as an installation does: overwriting the last
// one would time the truncation of its 16 MiB (and a wait on its writeback),
// which no installation pays.
void freshDestination(benchmark::State& state, const std::string& path) {
    state.PauseTiming();
    unlink(path.c_str());
    state.ResumeTiming();
}

// The system's copy: 128 bytes a piece through the routed streams.
void systemCopy(benchmark::State& state, const char* source) {
    setUpHost();
    if (strncmp(source, "nitro:", 6) == 0 && !nitroFSInit("sd:/Brindlewick.dsi")) {
        state.SkipWithError("no embedded filesystem");
        return;
    }
    const std::string copy = card + "/copy.bin";
    for (auto _ : state) {
        freshDestination(state, copy);
        if (copyFile(consoleFrontend(), source, "sd:/copy.bin") != COPY_DONE)
            state.SkipWithError("copy failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(getFileSizePath("sd:/copy.bin")));
}

// As the system's card layer does before a written file's close returns:
// the file, then the folder that got its name.
void syncNew(int fd) {
    fsync(fd);
    int folder = open(card.c_str(), O_RDONLY | O_DIRECTORY);
    fsync(folder);
    close(folder);
}

// What a host tool does: large reads and writes, and the same syncs.
void rawCopy(benchmark::State& state) {
    std::string from = card + "/big.bin", to = card + "/copy.bin";
    std::vector<char> buffer(RAW_BUFFER);
    for (auto _ : state) {
        freshDestination(state, to);
        int in = open(from.c_str(), O_RDONLY);
        int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        ssize_t n;
        while ((n = read(in, buffer.data(), buffer.size())) > 0) {
            if (write(out, buffer.data(), static_cast<size_t>(n)) != n) break;
        }
        syncNew(out);
        close(out);
        close(in);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * BIG_FILE));
}

// The metadata writer: 512 bytes a piece into SHA-1.
void systemHash(benchmark::State& state) {
    setUpHost();
    for (auto _ : state) {
        freshDestination(state, card + "/title.tmd");
        if (maketmd(consoleFrontend(), "sd:/big.bin", "sd:/title.tmd") != 0)
            state.SkipWithError("maketmd failed");
        consoleClear();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * BIG_FILE));
}

void rawHash(benchmark::State& state) {
    std::string from = card + "/big.bin", tmd = card + "/title.tmd";
    std::vector<unsigned char> buffer(RAW_BUFFER);
    for (auto _ : state) {
        int in = open(from.c_str(), O_RDONLY);
        SHA_CTX ctx;
        SHA1_Init(&ctx);
        ssize_t n;
        while ((n = read(in, buffer.data(), buffer.size())) > 0)
            SHA1_Update(&ctx, buffer.data(), static_cast<size_t>(n));
        unsigned char digest[SHA_DIGEST_LENGTH];
        SHA1_Final(digest, &ctx);
        close(in);
        // The metadata file it goes into, written and synced as maketmd's is.
        freshDestination(state, tmd);
        unsigned char record[TMD_SIZE] = {};
        memcpy(record + TMD_CONTENT_SHA1, digest, sizeof(digest));
        int out = open(tmd.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (write(out, record, sizeof(record)) != (ssize_t)sizeof(record))
            state.SkipWithError("write failed");
        syncNew(out);
        close(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * BIG_FILE));
}

// The flashcard flow's two copies of a template, out of the image and into
// place, each to a new file, timed once a line of standard input and
// answered with the milliseconds, so that bench/run can time them in pairs
// with whole installations.
int copiesOnRequest() {
    setUpHost();
    if (!nitroFSInit("sd:/Brindlewick.dsi")) {
        fputs("bench_host: no embedded filesystem\n", stderr);
        return 1;
    }
    char line[64];
    while (fgets(line, sizeof(line), stdin)) {
        unlink((card + "/template.bin").c_str());
        unlink((card + "/copy.bin").c_str());
        const auto started = std::chrono::steady_clock::now();
        const bool done =
            copyFile(consoleFrontend(), "nitro:/sdcard.nds", "sd:/template.bin") == COPY_DONE &&
            copyFile(consoleFrontend(), "sd:/template.bin", "sd:/copy.bin") == COPY_DONE;
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
                .count();
        consoleClear();
        if (done)
            printf("%.3f\n", ms);
        else
            puts("failed");
        fflush(stdout);
    }
    return 0;
}

// Arguments after the function are handed to it behind the state: true makes openClose take the
// routed path. Names before the slash pair the system's way with the host's.
void registerAll() {
    benchmark::RegisterBenchmark("open_close/routed", openClose, true);
    benchmark::RegisterBenchmark("open_close/host", openClose, false);
    benchmark::RegisterBenchmark("console_line", consoleLine);
    benchmark::RegisterBenchmark("snapshot", snapshot)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("copy_16MiB/system", systemCopy, "sd:/big.bin")
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("copy_16MiB/from_nitro", systemCopy, "nitro:/sdcard.nds")
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("copy_16MiB/host", rawCopy)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("hash_16MiB/system", systemHash)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("hash_16MiB/host", rawHash)->Unit(benchmark::kMillisecond);
}

bool onRequest = false;

bool takeImage(int* argc, char** argv) {
    const char flag[] = "--image=";
    int kept = 1;
    for (int i = 1; i < *argc; i++) {
        if (strncmp(argv[i], flag, sizeof(flag) - 1) == 0)
            programImage = argv[i] + sizeof(flag) - 1;
        else if (strcmp(argv[i], "--copies-on-request") == 0)
            onRequest = true;
        else
            argv[kept++] = argv[i];
    }
    *argc = kept;
    return !programImage.empty();
}

}  // namespace

int main(int argc, char** argv) {
    if (!takeImage(&argc, argv)) {
        fputs("usage: bench_host --image=PROGRAM_IMAGE [benchmark options]\n", stderr);
        return 64;
    }
    makeCard();
    if (onRequest) {
        const int status = copiesOnRequest();
        hostReset();
        std::error_code ignored;
        fs::remove_all(card, ignored);
        return status;
    }
    registerAll();
    benchmark::Initialize(&argc, argv);
    int status = benchmark::ReportUnrecognizedArguments(argc, argv) ? 64 : 0;
    if (status == 0) benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    hostReset();
    std::error_code ignored;
    fs::remove_all(card, ignored);
    return status;
}
