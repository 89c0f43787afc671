// Both forwarder builders through the installation flows, on an arbitrary
// target image. The first five input bytes choose the run: byte 0 bit 0 DSi
// mode (system memory) or DS mode (flashcard), bit 1 "Randomize TID and
// install", bits 2 to 7 the length of the target's file name (so that paths
// reach and pass the templates' path fields); bytes 1 to 4 answer the
// questions in turn, bit by bit, A for 1 and B for 0. The rest is the image.
#include <algorithm>
#include <filesystem>
#include <string>

#include "console_frontend.h"
#include "fuzz_support.h"
#include "install.h"
#include "maketmd.h"
#include "nitrofs.h"
#include "rom.h"

namespace {

namespace fs = std::filesystem;
using fuzz::Bytes;

constexpr size_t CONTROL_SIZE = 5;
constexpr int ANSWERS = 32;
constexpr size_t NAME_STEP = 4;
constexpr size_t MAX_NAME = 250;

struct Run {
    bool dsi;
    bool randomize;
    std::string target;  // card path, as the browser passes it
    std::string script;
    bool result = false;
};

Run runFor(const uint8_t* data) {
    Run run;
    run.dsi = data[0] & 1;
    run.randomize = data[0] & 2;
    // At most 250, so that the name with its extension fits a host's 255.
    const size_t nameLength = std::min<size_t>((data[0] >> 2) * NAME_STEP, MAX_NAME);
    run.target = "/roms/" + std::string(nameLength, 'g') + ".nds";
    const uint32_t answers = data[1] | data[2] << 8 | data[3] << 16 | uint32_t(data[4]) << 24;
    run.script = "wait";
    for (int i = 0; i < ANSWERS; i++) run.script += (answers >> i) & 1 ? " A" : " B";
    return run;
}

const std::string& home(bool dsi) {
    return fuzz::cardDirectory(dsi ? "sd" : "fat");
}

// Both cards as start-up leaves them, with nothing from the last run.
void prepareCards() {
    static bool written = false;
    for (bool dsi : {true, false}) {
        const std::string& card = home(dsi);
        for (const char* dir : {"/_nds", "/title", "/forwarders", "/roms"})
            fuzz::removeCardPath(card, dir);
        if (!written) {
            const Bytes image = fuzz::programImage();
            fuzz::writeCardFile(card, dsi ? "/Brindlewick.dsi" : "/Brindlewick.nds", image.data(),
                                image.size());
        }
    }
    written = true;
}

uint32_t read32(const Bytes& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}

Bytes slice(const Bytes& b, size_t at, size_t size) {
    if (at >= b.size()) return {};
    return Bytes(b.begin() + at, b.begin() + at + std::min(size, b.size() - at));
}

// The one title the run installed: content past its header equal to the
// working copy, header CRC intact, a fresh digest when the header changed,
// and metadata that describes the content.
void checkTitle(const std::string& card) {
    std::vector<std::string> titles;
    std::error_code ec;
    for (const auto& kind : fs::directory_iterator(card + "/title", ec))
        for (const auto& title : fs::directory_iterator(kind.path(), ec))
            titles.push_back(title.path().string().substr(card.size()));
    if (titles.size() != 1)
        fuzz::finding("complete, with " + std::to_string(titles.size()) + " titles");
    const Bytes copy = fuzz::readCardFile(card, "/_nds/template.dsi");
    const Bytes app = fuzz::readCardFile(card, titles[0] + "/content/00000000.app");
    const Bytes tmd = fuzz::readCardFile(card, titles[0] + "/content/title.tmd");
    if (app.size() != copy.size() || app.size() < 0x1000)
        fuzz::finding("content is not the forwarder");
    if (slice(app, 0x1000, app.size()) != slice(copy, 0x1000, copy.size()))
        fuzz::finding("content differs from the working copy");
    if (fuzz::crc16(app.data(), 0x15E) != (app[0x15E] | app[0x15F] << 8))
        fuzz::finding("content header CRC broken");
    if (slice(app, 0, 0x1000) != slice(copy, 0, 0x1000) &&
        slice(app, 0xFEC, 20) != fuzz::sha1(app.data(), 0xE00))
        fuzz::finding("changed header with a stale digest");
    char dir[64];
    snprintf(dir, sizeof dir, "/title/%08x/%08x", read32(app, 0x234), read32(app, 0x230));
    if (titles[0] != dir) fuzz::finding("title directory does not name the content's title ID");
    if (tmd.size() != TMD_SIZE) fuzz::finding("metadata of the wrong size");
    if (slice(tmd, TMD_CONTENT_SHA1, 20) != fuzz::sha1(app.data(), app.size()))
        fuzz::finding("metadata digest does not match the content");
    if (read32(Bytes{tmd[0x1F3], tmd[0x1F2], tmd[0x1F1], tmd[0x1F0]}, 0) != app.size())
        fuzz::finding("metadata size does not match the content");
    if (slice(tmd, TMD_TITLE_ID_LOW, 4) != slice(app, 0x0C, 4))
        fuzz::finding("metadata title ID does not match the content");
}

void checkForwarder(const std::string& card, const std::string& target) {
    const Bytes copy = fuzz::readCardFile(card, "/_nds/template.nds");
    const std::string name = target.substr(target.rfind('/') + 1);
    if (fuzz::readCardFile(card, "/forwarders/" + name) != copy)
        fuzz::finding("forwarder differs from the working copy");
    if (slice(copy, 0, 0x1000) != slice(fuzz::flashcardTemplate(), 0, 0x1000))
        fuzz::finding("forwarder header is not the template's");
}

// Nothing but what the flows name appears at the card's root.
void checkRoot(const std::string& card, bool dsi) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(card, ec)) {
        const std::string name = entry.path().filename().string();
        if (name != "_nds" && name != "title" && name != "forwarders" && name != "roms" &&
            name != (dsi ? "Brindlewick.dsi" : "Brindlewick.nds"))
            fuzz::finding("unexpected entry at the card's root: " + name);
    }
}

void runInstall(void* context) {
    Run* run = static_cast<Run*>(context);
    run->result = install(consoleFrontend(), run->target.c_str(), run->randomize);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < CONTROL_SIZE) return 0;
    Run run = runFor(data);
    prepareCards();
    const std::string& card = home(run.dsi);
    fuzz::writeCardFile(card, run.target, data + CONTROL_SIZE, size - CONTROL_SIZE);
    const std::string argv0 = run.dsi ? "sd:/Brindlewick.dsi" : "fat:/Brindlewick.nds";
    if (!fuzz::setUpHost(run.dsi, home(true), home(false), argv0)) fuzz::finding("no card");
    if (nitroFSInit(argv0.c_str()) != 1) fuzz::finding("no embedded filesystem");
    srand(1);
    fuzz::runWithKeys(run.script, runInstall, &run);

    const std::string shown = fuzz::bottomText();
    const bool complete = shown.find("Installation complete.") != std::string::npos;
    const bool failed = shown.find("Installation failed.") != std::string::npos;
    const bool declined = run.script.compare(0, 6, "wait B") == 0;
    if (complete && failed) fuzz::finding("both complete and failed");
    if (run.result != complete) fuzz::finding("result and message disagree");
    if (!complete && !failed && !declined) fuzz::finding("ended without a word");
    if (complete && run.dsi) checkTitle(card);
    if (complete && !run.dsi) checkForwarder(card, run.target);
    checkRoot(card, run.dsi);
    return 0;
}
