// The host platform's share of the system's work: routed opens, console
// output, snapshots, the system's own copy and hash loops over host files and
// over the embedded filesystem, each beside the plain host call doing the
// same.
//
// usage: bench_host --image=PROGRAM_IMAGE [benchmark options]
// PROGRAM_IMAGE is a Brindlewick.dsi whose sdcard.nds is large (16 MiB).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>
#include <unistd.h>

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

const size_t BIG_FILE = 16u << 20;
const size_t RAW_BUFFER = 128u << 10;

std::string programImage;
std::string card;

void setUpHost() {
    hostReset();
    hostSetDSiMode(true);
    hostSetCardDirectory("sd", card.c_str());
    hostSetProgramPath("sd:/Brindlewick.dsi");
    fatInitDefault();
    setUpConsoles();
}

void makeCard() {
    char pattern[] = "/tmp/brindlewick-bench-XXXXXX";
    if (!mkdtemp(pattern)) {
        perror("bench_host: mkdtemp");
        exit(1);
    }
    card = pattern;
    fs::copy_file(programImage, card + "/Brindlewick.dsi");
    std::vector<char> data(BIG_FILE);
    for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<char>(i * 2654435761u >> 24);
    FILE* f = fopen((card + "/big.bin").c_str(), "wb");
    fwrite(data.data(), 1, data.size(), f);
    fclose(f);
}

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
    for (int i = 0; i < CONSOLE_ROWS; i++) hostPrintf("row %d of the lower screen\n", i);
    FILE* sink = fopen("/dev/null", "w");
    hostSetSnapshotOutput(sink);
    for (auto _ : state) hostWriteSnapshot();
    hostSetSnapshotOutput(nullptr);
    fclose(sink);
}

// The system's copy: 128 bytes a piece through the routed streams.
void systemCopy(benchmark::State& state, const char* source) {
    setUpHost();
    if (strncmp(source, "nitro:", 6) == 0 && !nitroFSInit("sd:/Brindlewick.dsi")) {
        state.SkipWithError("no embedded filesystem");
        return;
    }
    for (auto _ : state) {
        if (copyFile(consoleFrontend(), source, "sd:/copy.bin") != COPY_DONE)
            state.SkipWithError("copy failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(getFileSizePath("sd:/copy.bin")));
}

// What a host tool does: large reads and writes.
void rawCopy(benchmark::State& state) {
    std::string from = card + "/big.bin", to = card + "/copy.bin";
    std::vector<char> buffer(RAW_BUFFER);
    for (auto _ : state) {
        int in = open(from.c_str(), O_RDONLY);
        int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        ssize_t n;
        while ((n = read(in, buffer.data(), buffer.size())) > 0) {
            if (write(out, buffer.data(), static_cast<size_t>(n)) != n) break;
        }
        close(out);
        close(in);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * BIG_FILE));
}

// The metadata writer: 512 bytes a piece into SHA-1.
void systemHash(benchmark::State& state) {
    setUpHost();
    for (auto _ : state) {
        if (maketmd(consoleFrontend(), "sd:/big.bin", "sd:/title.tmd") != 0)
            state.SkipWithError("maketmd failed");
        consoleClear();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * BIG_FILE));
}

void rawHash(benchmark::State& state) {
    std::string from = card + "/big.bin";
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
        benchmark::DoNotOptimize(digest);
        close(in);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * BIG_FILE));
}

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

bool takeImage(int* argc, char** argv) {
    const char flag[] = "--image=";
    int kept = 1;
    for (int i = 1; i < *argc; i++) {
        if (strncmp(argv[i], flag, sizeof(flag) - 1) == 0)
            programImage = argv[i] + sizeof(flag) - 1;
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
