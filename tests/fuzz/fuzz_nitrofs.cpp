// The embedded filesystem over an arbitrary image: mounted from a file on a
// card (or, with the last byte 0x5A, from slot-2 memory), every directory
// listed recursively, every file opened, seeked and read to its end, and
// status, chdir and open tried on paths carved from the input.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "fuzz_support.h"
#include "host_calls.h"
#include "nitrofs.h"

namespace {

constexpr int MAX_DEPTH = 6;
constexpr int MAX_ENTRIES = 4000;     // listed per input, all directories together
constexpr size_t MAX_READ = 1 << 20;  // bytes read per input, all files together
constexpr size_t PATH_TAIL = 600;     // input bytes that become extra paths
constexpr uint8_t SLOT2_MARK = 0x5A;

struct Walk {
    int entries = 0;
    size_t bytesRead = 0;
};

// Reads a file through the standard calls and checks what the device
// promises: the size from the end position, reads that never pass it, a
// seek past the end refused.
void readFile(const std::string& path, Walk* walk) {
    FILE* f = hostFopen(path.c_str(), "rb");
    if (!f) return;
    struct stat st = {};
    const bool stated = hostStat(path.c_str(), &st) == 0;
    if (fseek(f, 0, SEEK_END) == 0) {
        const long size = ftell(f);
        if (stated && size >= 0 && (off_t)size != st.st_size)
            fuzz::finding("end position " + std::to_string(size) +
                          " and status size differ: " + path);
        if (fseek(f, 1, SEEK_END) == 0 && ftell(f) > size)
            fuzz::finding("a seek past the end moved the position: " + path);
    }
    fseek(f, 0, SEEK_SET);
    char buffer[4096];
    size_t total = 0;
    while (walk->bytesRead < MAX_READ) {
        const size_t n = fread(buffer, 1, sizeof buffer, f);
        if (n > sizeof buffer) fuzz::finding("a read gave more than asked");
        total += n;
        walk->bytesRead += n;
        if (n < sizeof buffer) break;
    }
    if (stated && (off_t)total > st.st_size) fuzz::finding("read past the file's size: " + path);
    fseek(f, -1, SEEK_CUR);
    fseek(f, 7, SEEK_SET);
    if (fread(buffer, 1, 3, f) > 3) fuzz::finding("a read gave more than asked");
    fclose(f);
}

void list(const std::string& path, int depth, Walk* walk) {
    hostDIR* dir = hostOpendir(path.c_str());
    if (!dir) return;
    struct dirent* entry;
    std::vector<std::pair<std::string, bool>> children;
    while (walk->entries < MAX_ENTRIES && (entry = hostReaddir(dir)) != nullptr) {
        walk->entries++;
        const size_t length = strnlen(entry->d_name, sizeof entry->d_name);
        if (length >= sizeof entry->d_name) fuzz::finding("unterminated entry name");
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        children.push_back({name, entry->d_type == DT_DIR});
    }
    hostClosedir(dir);
    const std::string base = path.back() == '/' ? path : path + "/";
    for (const auto& [name, isDir] : children) {
        const std::string child = base + name;
        struct stat st = {};
        hostStat(child.c_str(), &st);
        if (isDir && depth < MAX_DEPTH) {
            list(child, depth + 1, walk);
        } else if (!isDir) {
            readFile(child, walk);
        }
    }
}

// Paths carved from the input's tail, split at NUL bytes, each tried with
// and without the device prefix and as a directory to change into.
void tryPaths(const uint8_t* data, size_t size, Walk* walk) {
    const size_t start = size > PATH_TAIL ? size - PATH_TAIL : 0;
    std::string text(reinterpret_cast<const char*>(data + start), size - start);
    std::vector<std::string> paths = {"nitro:/", "nitro:", "nitro:/sdcard.nds", "nitro:/./..//x",
                                      std::string("nitro:/") + std::string(300, 'a')};
    size_t at = 0;
    while (at < text.size() && paths.size() < 16) {
        size_t end = text.find('\0', at);
        if (end == std::string::npos) end = text.size();
        if (end > at) paths.push_back("nitro:" + text.substr(at, end - at));
        at = end + 1;
    }
    for (const std::string& path : paths) {
        struct stat st = {};
        hostStat(path.c_str(), &st);
        if (hostChdir(path.c_str()) == 0) list("nitro:.", MAX_DEPTH - 1, walk);
        readFile(path, walk);
        hostChdir("nitro:/");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& card = fuzz::cardDirectory("sd");
    const bool slot2 = size > 0 && data[size - 1] == SLOT2_MARK;
    if (!fuzz::setUpHost(true, card, "", "sd:/image.nds")) fuzz::finding("no card");
    int mounted;
    if (slot2) {
        hostSetDSiMode(false);
        hostSetEmulatorSignature("no$gba");
        hostSetSlot2Memory(data, size);
        mounted = nitroFSInit(nullptr);
    } else {
        fuzz::writeCardFile(card, "/image.nds", data, size);
        mounted = nitroFSInit("sd:/image.nds");
    }
    if (mounted != 1) fuzz::finding("a file that opens did not mount");
    Walk walk;
    list("nitro:/", 0, &walk);
    tryPaths(data, size, &walk);
    if (slot2) hostSetSlot2Memory(nullptr, 0);
    return 0;
}
