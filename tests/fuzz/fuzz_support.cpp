// What the fuzz targets share: card directories, host set-up, key scripts,
// screens and the fixtures.
#include "fuzz_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "forwarder_templates.h"
#include "host_crypto.h"
#include "install.h"
#include "main.h"

namespace fs = std::filesystem;

namespace fuzz {

// Gives a fuzz target temporary card directories, files on them, a platform set up from scratch,
// and a way to stop on a finding. A target takes its directories from cardDirectory, fills them,
// mounts them with setUpHost and drives the code through runWithKeys. The map below holds one
// directory per card name for the life of the process, so what one run leaves on a card is there
// for the next until removeCardPath takes it away.
static std::map<std::string, std::string> cards;

static void _removeCards() {
    std::error_code ec;
    for (const auto& [name, path] : cards) fs::remove_all(path, ec);
}

const std::string& cardDirectory(const char* name) {
    auto it = cards.find(name);
    if (it != cards.end()) return it->second;
    // Registered before the first entry goes in, so once per process. The map is constructed by
    // then, so the handler runs before the map is destroyed.
    if (cards.empty()) atexit(_removeCards);
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/brindlewick-fuzz-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        perror("mkdtemp");
        abort();
    }
    // References into a std::map survive later insertions, so callers may keep this one.
    return cards[name] = pattern;
}

// "a.nds" and "/a.nds" name the same file; an empty card path names the card directory itself.
static std::string _hostPath(const std::string& card, const std::string& cardPath) {
    return card + (cardPath.empty() || cardPath[0] != '/' ? "/" : "") + cardPath;
}

void writeCardFile(const std::string& card, const std::string& cardPath, const uint8_t* data,
                   size_t size) {
    const std::string path = _hostPath(card, cardPath);
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

void removeCardPath(const std::string& card, const std::string& cardPath) {
    std::error_code ec;
    fs::remove_all(_hostPath(card, cardPath), ec);
}

Bytes readCardFile(const std::string& card, const std::string& cardPath) {
    std::ifstream in(_hostPath(card, cardPath), std::ios::binary);
    // A file that cannot be opened reads as empty; cardFileExists tells the two apart.
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool cardFileExists(const std::string& card, const std::string& cardPath) {
    std::error_code ec;
    // The link itself is looked at, so a dangling symbolic link counts as existing.
    return fs::exists(fs::symlink_status(_hostPath(card, cardPath), ec));
}

bool setUpHost(bool dsi, const std::string& sd, const std::string& fat, const std::string& argv0) {
    // The platform keeps the pointers it is given.
    static std::string sdPath, fatPath, programPath;
    hostReset();
    hostSetDSiMode(dsi);
    sdPath = sd;
    fatPath = fat;
    programPath = argv0;
    // The sd card is attached in DSi mode only; in DS mode `sd` is ignored.
    if (dsi && !sdPath.empty()) hostSetCardDirectory("sd", sdPath.c_str());
    if (!fatPath.empty()) hostSetCardDirectory("fat", fatPath.c_str());
    hostSetProgramPath(programPath.empty() ? nullptr : programPath.c_str());
    hostSetFrameMode(HOST_FRAMES_HEADLESS);
    setUpConsoles();
    return fatInitDefault();
}

static void _hung() {
    finding("the run was still waiting for keys when its script ended");
}

void runWithKeys(const std::string& script, void (*body)(void*), void* context) {
    std::string error;
    if (!hostLoadKeyScript(script, &error)) finding("bad key script: " + error);
    // _hung ends in abort, so a script that runs out never returns into the body.
    hostSetScriptEndHandler(_hung);
    body(context);
    hostSetScriptEndHandler(nullptr);
}

std::string bottomText() {
    std::string all;
    for (int row = 0; row < CONSOLE_ROWS; row++) all += hostScreenRow(false, row);
    return all;
}

void finding(const std::string& what) {
    fprintf(stderr, "finding: %s\n%s", what.c_str(), hostSnapshotBody().c_str());
    fflush(stderr);
    abort();
}

// The unit tests' own templates, so that a finding replays there.
Bytes sdcardTemplate() {
    return forwarder_templates::sdcardTemplate();
}

Bytes flashcardTemplate() {
    return forwarder_templates::flashcardTemplate();
}

Bytes programImage() {
    return forwarder_templates::programImage(sdcardTemplate(), flashcardTemplate());
}

uint16_t crc16(const uint8_t* data, size_t size) {
    return forwarder_templates::crc16(data, size);
}

Bytes sha1(const uint8_t* data, size_t size) {
    Bytes digest(HOST_SHA1_SIZE);
    hostSha1(digest.data(), data, size);
    return digest;
}

}  // namespace fuzz
