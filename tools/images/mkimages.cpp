// Writes the two forwarder templates and the program image (as .dsi and .nds).
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>

#include "templates.h"

namespace {

using romwriter::Bytes;

const char USAGE[] =
    "usage: mkimages OUTPUT_DIR [--sdcard-template FILE] [--flashcard-template FILE]\n"
    "                [--forwarder-code DIR] [--program-code DIR]\n"
    "Writes sdcard.nds, flashcard.nds, Brindlewick.dsi and Brindlewick.nds into OUTPUT_DIR.\n"
    "A template FILE is packed in place of the built-in template of that name.\n"
    "DIR holds the forwarder's sdcard-arm9.bin, flashcard-arm9.bin and arm7.bin, which the\n"
    "built-in templates then carry instead of idle code.\n"
    "--program-code DIR holds the program's own arm9.bin and arm7.bin for the DS, which the\n"
    "program images then carry instead of idle code.\n";

struct Options {
    std::string output;
    std::string sdcard;  // empty: the built-in template
    std::string flashcard;
    std::string forwarderCode;  // empty: idle code
    std::string programCode;    // empty: idle code
};

bool parseOptions(int argc, char** argv, Options* options) {
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if ((arg == "--sdcard-template" || arg == "--flashcard-template") && i + 1 < argc)
            (arg == "--sdcard-template" ? options->sdcard : options->flashcard) = argv[++i];
        else if (arg == "--forwarder-code" && i + 1 < argc)
            options->forwarderCode = argv[++i];
        else if (arg == "--program-code" && i + 1 < argc)
            options->programCode = argv[++i];
        else if (arg.rfind("--", 0) != 0 && options->output.empty())
            options->output = arg;
        else
            return false;
    }
    return !options->output.empty();
}

// The built-in template, or the user's file once it passes the checks.
// Throws with a message that names the file.
Bytes loadTemplate(const images::TemplateLayout& layout, const std::string& file,
                   Bytes (*builtIn)()) {
    if (file.empty()) return builtIn();
    Bytes image;
    try {
        image = romwriter::readFile(file);
    } catch (const std::exception&) {
        throw std::runtime_error("cannot read the " + std::string(layout.name) + " template " +
                                 file);
    }
    std::string problem = images::templateProblem(layout, image);
    if (!problem.empty())
        throw std::runtime_error("refusing " + file + " as " + layout.name + ": " + problem);
    return image;
}

void loadForwarderCode(const std::string& dir) {
    if (dir.empty()) return;
    images::useForwarderCode({romwriter::readFile(dir + "/sdcard-arm9.bin"),
                              romwriter::readFile(dir + "/flashcard-arm9.bin"),
                              romwriter::readFile(dir + "/arm7.bin")});
}

void loadProgramCode(const std::string& dir) {
    if (dir.empty()) return;
    images::useProgramCode(
        {romwriter::readFile(dir + "/arm9.bin"), romwriter::readFile(dir + "/arm7.bin")});
}

void writeImages(const Options& options) {
    loadForwarderCode(options.forwarderCode);
    loadProgramCode(options.programCode);
    Bytes sdcard = loadTemplate(images::SDCARD_LAYOUT, options.sdcard, images::sdcardTemplate);
    Bytes flashcard =
        loadTemplate(images::FLASHCARD_LAYOUT, options.flashcard, images::flashcardTemplate);
    Bytes program = images::programImage(sdcard, flashcard);
    std::filesystem::create_directories(options.output);
    const std::string dir = options.output + "/";
    romwriter::writeFile(dir + images::SDCARD_LAYOUT.name, sdcard);
    romwriter::writeFile(dir + images::FLASHCARD_LAYOUT.name, flashcard);
    romwriter::writeFile(dir + "Brindlewick.dsi", program);
    romwriter::writeFile(dir + "Brindlewick.nds", program);
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parseOptions(argc, argv, &options)) {
        fputs(USAGE, stderr);
        // 64 marks a usage error, 1 a failure while building or writing.
        return 64;
    }
    try {
        writeImages(options);
    } catch (const std::exception& e) {
        fprintf(stderr, "mkimages: %s\n", e.what());
        return 1;
    }
    return 0;
}
