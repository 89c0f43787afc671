// FAT images for the storage tests: made by mkfs.vfat, mounted from memory,
// checked afterwards by fsck.fat -n and read back with mtools.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fat_volume.h"
#include "test_support.h"

namespace fat_images {

enum { SECTOR = 512, PARTITION_START = 2048 };

// A host tool by name, also where Debian keeps system tools; empty when missing.
inline std::string tool(const std::string& name) {
    std::string path = getenv("PATH") ? getenv("PATH") : "";
    path += ":/usr/sbin:/sbin";
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        std::string candidate = path.substr(start, end - start) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return "";
}

inline bool haveTools() {
    return !tool("mkfs.vfat").empty() && !tool("fsck.fat").empty() && !tool("mcopy").empty() &&
           !tool("mdir").empty() && !tool("mtype").empty();
}

#define SKIP_WITHOUT_FAT_TOOLS() \
    if (!fat_images::haveTools()) GTEST_SKIP() << "dosfstools or mtools missing"

struct Command {
    int status = -1;
    std::string out;
};

inline std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Runs a shell command line with mtools' geometry checks off; gives its exit
// status and standard output (standard error joins it).
inline Command run(const std::string& line) {
    Command result;
    std::string full = "MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=0 " + line + " 2>&1";
    FILE* pipe = popen(full.c_str(), "r");
    if (!pipe) return result;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, n);
    int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Whole files by stdio: stream iterators crawl in a debug build.
inline std::vector<uint8_t> readFile(const std::string& path) {
    std::vector<uint8_t> data;
    FILE* in = fopen(path.c_str(), "rb");
    if (!in) return data;
    fseek(in, 0, SEEK_END);
    data.resize(static_cast<size_t>(ftell(in)));
    fseek(in, 0, SEEK_SET);
    if (fread(data.data(), 1, data.size(), in) != data.size()) data.clear();
    fclose(in);
    return data;
}

inline void writeFile(const std::string& path, const uint8_t* data, size_t size) {
    FILE* out = fopen(path.c_str(), "wb");
    if (!out) return;
    if (size) {  // an empty vector's data may be null
        EXPECT_EQ(fwrite(data, 1, size, out), size);
    }
    fclose(out);
}

inline void writeFile(const std::string& path, const std::vector<uint8_t>& data) {
    writeFile(path, data.data(), data.size());
}

struct Layout {
    int fatType;       // 16 or 32
    bool partitioned;  // behind a partition table
    const char* label;
};

inline std::string layoutName(const Layout& layout) {
    return std::string("FAT") + std::to_string(layout.fatType) +
           (layout.partitioned ? " in a partition" : " bare");
}

inline const std::vector<Layout>& allLayouts() {
    static const std::vector<Layout> layouts = {{16, false, "FAT16 bare"},
                                                {16, true, "FAT16 in a partition"},
                                                {32, false, "FAT32 bare"},
                                                {32, true, "FAT32 in a partition"}};
    return layouts;
}

// An image of a fresh volume in a temporary directory, held in memory while
// the test mounts it and written back for the host tools to check.
class Image {
  public:
    // FAT16 on 16 MiB, FAT32 on 40 MiB (enough clusters of 512 bytes for
    // FAT32 to be FAT32 by count too). extra: mkfs.vfat options.
    explicit Image(const Layout& layout, const std::string& extra = "", uint32_t megabytes = 0)
        : layout_(layout) {
        uint32_t size = (megabytes ? megabytes : layout.fatType == 32 ? 40 : 16) * 1024 * 1024;
        std::string volumePath = card_.path() + "/volume.img";
        std::string options = " -F " + std::to_string(layout.fatType) + " -n TESTVOL " + extra;
        if (layout.fatType == 32 && extra.find("-s ") == std::string::npos) options += " -s 1";
        if (layout.partitioned) options += " -h " + std::to_string(PARTITION_START);
        run("truncate -s " + std::to_string(size) + " " + quote(volumePath));
        Command made = run(tool("mkfs.vfat") + options + " " + quote(volumePath));
        EXPECT_EQ(made.status, 0) << made.out;
        std::vector<uint8_t> volume = readFile(volumePath);
        if (!layout.partitioned) {
            bytes = volume;
        } else {
            bytes.assign(static_cast<size_t>(PARTITION_START) * SECTOR, 0);
            writePartitionTable(bytes, layout.fatType == 32 ? 0x0C : 0x06, PARTITION_START,
                                static_cast<uint32_t>(volume.size() / SECTOR));
            bytes.insert(bytes.end(), volume.begin(), volume.end());
        }
        medium = memoryMedium(bytes.data(), bytes.size());
        device = memoryBlockDevice(&medium);
    }

    static void writePartitionTable(std::vector<uint8_t>& image, uint8_t type, uint32_t start,
                                    uint32_t sectors) {
        uint8_t* entry = image.data() + 446;
        entry[0] = 0x00;
        entry[4] = type;
        for (int i = 0; i < 4; i++) {
            entry[8 + i] = static_cast<uint8_t>(start >> (8 * i));
            entry[12 + i] = static_cast<uint8_t>(sectors >> (8 * i));
        }
        image[510] = 0x55;
        image[511] = 0xAA;
    }

    FatVolume* mount() {
        int error = 0;
        FatVolume* volume = fatMount(&device, &error);
        EXPECT_NE(volume, nullptr) << "mount failed with " << error;
        return volume;
    }

    // The volume alone, as the host tools take it, written to a file.
    std::string save() {
        std::string path = card_.path() + "/check.img";
        size_t skip = layout_.partitioned ? static_cast<size_t>(PARTITION_START) * SECTOR : 0;
        writeFile(path, bytes.data() + skip, bytes.size() - skip);
        return path;
    }

    // Loads what the host tools changed in the saved volume.
    void load(const std::string& path) {
        std::vector<uint8_t> volume = readFile(path);
        size_t skip = layout_.partitioned ? static_cast<size_t>(PARTITION_START) * SECTOR : 0;
        ASSERT_EQ(volume.size(), bytes.size() - skip);
        memcpy(bytes.data() + skip, volume.data(), volume.size());
    }

    // fsck.fat -n over the saved volume: its report, empty when clean.
    std::string fsckProblems() {
        Command check = run(tool("fsck.fat") + " -n " + quote(save()));
        bool clean = check.status == 0 &&
                     check.out.find("Free cluster summary") == std::string::npos &&
                     check.out.find("differ") == std::string::npos &&
                     check.out.find("Leaving filesystem unchanged") == std::string::npos;
        return clean ? "" : check.out;
    }

    // An mtools command (mdir, mtype, mcopy ...) on the volume, saved anew
    // unless `again` says the last save still holds.
    Command mtools(const std::string& command, const std::string& arguments, bool again = false) {
        std::string path = again ? card_.path() + "/check.img" : save();
        return run(tool(command) + " -i " + quote(path) + " " + arguments);
    }

    // Copies a host file into the volume with mcopy and reloads the image.
    void mcopyIn(const std::vector<uint8_t>& data, const std::string& target) {
        std::string host = card_.path() + "/incoming";
        writeFile(host, data);
        std::string saved = save();
        Command copied = run(tool("mcopy") + " -o -i " + quote(saved) + " " + quote(host) + " " +
                             quote("::" + target));
        EXPECT_EQ(copied.status, 0) << copied.out;
        load(saved);
    }

    void mmd(const std::string& target) {
        std::string saved = save();
        Command made = run(tool("mmd") + " -i " + quote(saved) + " " + quote("::" + target));
        EXPECT_EQ(made.status, 0) << made.out;
        load(saved);
    }

    std::vector<uint8_t> bytes;
    MemoryMedium medium;
    BlockDevice device;

  private:
    Layout layout_;
    testing_support::TempCard card_;
};

inline std::vector<uint8_t> pattern(size_t size, uint32_t seed) {
    std::vector<uint8_t> data(size);
    uint32_t x = seed * 2654435761u + 1;
    for (uint8_t& b : data) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    return data;
}

// Whole-file helpers over the FAT layer.
inline int writeWhole(FatVolume* volume, const std::string& path,
                      const std::vector<uint8_t>& data) {
    int error = 0;
    FatFile* file =
        fatOpen(volume, path.c_str(), FAT_OPEN_WRITE | FAT_OPEN_CREATE | FAT_OPEN_TRUNCATE, &error);
    if (!file) return error;
    int32_t written = fatWrite(file, data.data(), static_cast<uint32_t>(data.size()), &error);
    int closed = fatClose(file);
    if (error) return error;
    if (written != static_cast<int32_t>(data.size())) return EIO;
    return closed;
}

inline std::vector<uint8_t> readWhole(FatVolume* volume, const std::string& path, int* error) {
    std::vector<uint8_t> data;
    FatFile* file = fatOpen(volume, path.c_str(), FAT_OPEN_READ, error);
    if (!file) return data;
    data.resize(fatFileSize(file));
    int32_t n = fatRead(file, data.data(), static_cast<uint32_t>(data.size()), error);
    if (n >= 0) data.resize(static_cast<size_t>(n));
    fatClose(file);
    return data;
}

inline std::vector<std::string> listNames(FatVolume* volume, const std::string& path) {
    std::vector<std::string> names;
    int error = 0;
    FatDir* dir = fatOpendir(volume, path.c_str(), &error);
    if (!dir) return names;
    FatEntry entry;
    while (fatReaddir(dir, &entry) == 0)
        names.push_back(std::string(entry.name) + (entry.directory ? "/" : ""));
    fatClosedir(dir);
    return names;
}

}  // namespace fat_images
