// The embedded filesystem of a ROM image: file data, name table and allocation table.
#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "romwriter.h"

namespace romwriter {

namespace {

// Appends a set of files to a ROM image as a directory tree in the DS cartridge format. buildTree
// turns the paths into directories, assignFileIds numbers the files, and addNitroFilesystem places
// the data, then the name table, then the allocation table, and records both tables in the header.
// The name table and the allocation table are linked only by file ids, so the order of entries
// fixed by buildTree must not change after the ids are given out. Paths that cannot be stored are
// refused with an exception that names them.
constexpr uint32_t HEADER_FNT_OFFSET = 0x040;
constexpr uint32_t HEADER_FNT_SIZE = 0x044;
constexpr uint32_t HEADER_FAT_OFFSET = 0x048;
constexpr uint32_t HEADER_FAT_SIZE = 0x04C;
constexpr uint32_t HEADER_TABLE_FIELDS_END = 0x050;
constexpr uint32_t FILE_ALIGNMENT = 0x200;  // card reads come in 0x200-byte blocks
constexpr uint32_t TABLE_ALIGNMENT = 4;
constexpr uint16_t ROOT_ID = 0xF000;
// Directory ids run from 0xF000 to 0xFFFF, which leaves room for 0x1000.
constexpr size_t DIRECTORY_LIMIT = 0x1000;
constexpr size_t FILE_LIMIT = 0xF000;  // ids from 0xF000 on name directories
// A name's length shares its byte with the directory flag 0x80, leaving seven bits.
constexpr size_t NAME_LIMIT = 127;
constexpr uint8_t ENTRY_DIRECTORY = 0x80;

struct Entry {
    bool directory;
    std::string name;
    size_t index;  // into the directory list or the file list
};

// Directories refer to each other by position in the list, so growing the list does not break the
// links. The root is its own parent, at position 0.
struct Directory {
    size_t parent;
    std::vector<Entry> entries;
    uint16_t firstFileId = 0;
};

uint32_t alignUp(uint32_t value, uint32_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

// Little-endian, into bytes that must already exist; unlike write32 it does not grow the buffer.
void put32(Bytes& b, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; i++) b[offset + i] = uint8_t(value >> (8 * i));
}

void put16(Bytes& b, size_t offset, uint16_t value) {
    b[offset] = uint8_t(value);
    b[offset + 1] = uint8_t(value >> 8);
}

[[noreturn]] void refuse(const std::string& path, const std::string& why) {
    throw std::runtime_error("embedded file \"" + path + "\": " + why);
}

// Splits "/a/b/name" into its components; a path ending in '/' names a
// directory only (the last component is then empty).
std::vector<std::string> components(const std::string& path) {
    if (path.empty() || path[0] != '/') refuse(path, "must begin with '/'");
    std::vector<std::string> parts;
    size_t start = 1;
    for (size_t slash; (slash = path.find('/', start)) != std::string::npos; start = slash + 1)
        parts.push_back(path.substr(start, slash - start));
    parts.push_back(path.substr(start));
    for (size_t i = 0; i + 1 < parts.size(); i++)
        if (parts[i].empty()) refuse(path, "empty directory name");
    for (const std::string& part : parts)
        if (part.size() > NAME_LIMIT || part == "." || part == "..") refuse(path, "bad name");
    return parts;
}

const Entry* findEntry(const Directory& dir, const std::string& name) {
    for (const Entry& entry : dir.entries)
        if (entry.name == name) return &entry;
    return nullptr;
}

// Returns the position of the named directory inside current, adding it if needed. A position is
// returned rather than a reference because push_back may move the whole list.
size_t enterDirectory(std::vector<Directory>& dirs, size_t current, const std::string& name,
                      const std::string& path) {
    if (const Entry* entry = findEntry(dirs[current], name)) {
        if (!entry->directory) refuse(path, "a file stands where a directory is wanted");
        return entry->index;
    }
    if (dirs.size() >= DIRECTORY_LIMIT) refuse(path, "too many directories");
    dirs[current].entries.push_back({true, name, dirs.size()});
    dirs.push_back({current, {}});
    return dirs.size() - 1;
}

// Directories in order of first appearance, the root first; entries in the
// order the files name them.
std::vector<Directory> buildTree(const std::vector<NitroFile>& files) {
    std::vector<Directory> dirs{{0, {}}};
    for (size_t i = 0; i < files.size(); i++) {
        std::vector<std::string> parts = components(files[i].path);
        size_t current = 0;
        for (size_t p = 0; p + 1 < parts.size(); p++)
            current = enterDirectory(dirs, current, parts[p], files[i].path);
        // A path ending in '/' has done its work once its directories exist; its data is not
        // stored.
        if (parts.back().empty()) continue;
        // This also catches a file named like a directory that already stands there.
        if (findEntry(dirs[current], parts.back())) refuse(files[i].path, "named twice");
        dirs[current].entries.push_back({false, parts.back(), i});
    }
    return dirs;
}

// File ids run on through each directory's files, directory by directory.
std::vector<size_t> assignFileIds(std::vector<Directory>& dirs) {
    std::vector<size_t> fileOfId;
    for (Directory& dir : dirs) {
        dir.firstFileId = uint16_t(fileOfId.size());
        for (const Entry& entry : dir.entries)
            if (!entry.directory) fileOfId.push_back(entry.index);
    }
    // The 16-bit casts above could wrap for a larger count, but this throws before such an id is
    // used.
    if (fileOfId.size() > FILE_LIMIT) throw std::runtime_error("too many embedded files");
    return fileOfId;
}

Bytes nameTable(const std::vector<Directory>& dirs) {
    // Eight bytes per directory come first; the entry lists are appended behind them, so the
    // current table size is where the next list starts. With two directories, the root's list
    // begins at 16.
    Bytes table(dirs.size() * 8);
    for (size_t d = 0; d < dirs.size(); d++) {
        put32(table, d * 8, uint32_t(table.size()));
        put16(table, d * 8 + 4, dirs[d].firstFileId);
        // The root's parent field holds the directory count.
        put16(table, d * 8 + 6, uint16_t(d == 0 ? dirs.size() : ROOT_ID + dirs[d].parent));
        for (const Entry& entry : dirs[d].entries) {
            uint8_t length = uint8_t(entry.name.size());
            // A directory called "data" gets the length byte 0x84, a file of that name 0x04.
            table.push_back(entry.directory ? uint8_t(ENTRY_DIRECTORY | length) : length);
            table.insert(table.end(), entry.name.begin(), entry.name.end());
            if (entry.directory) {
                table.push_back(uint8_t(ROOT_ID + entry.index));
                table.push_back(uint8_t((ROOT_ID + entry.index) >> 8));
            }
        }
        // A zero length byte ends the directory's list.
        table.push_back(0);
    }
    return table;
}

// Overwrites or extends the image and returns the first offset behind the data, not aligned; gaps
// are filled with zeros.
uint32_t place(Bytes& image, const Bytes& data, uint32_t offset) {
    if (image.size() < offset + data.size()) image.resize(offset + data.size());
    std::copy(data.begin(), data.end(), image.begin() + offset);
    return offset + uint32_t(data.size());
}

}  // namespace

uint32_t addNitroFilesystem(Bytes& image, const std::vector<NitroFile>& files, uint32_t offset) {
    std::vector<Directory> dirs = buildTree(files);
    std::vector<size_t> fileOfId = assignFileIds(dirs);
    Bytes fat(fileOfId.size() * 8);
    uint32_t end = offset;
    for (size_t id = 0; id < fileOfId.size(); id++) {
        // Only the start is aligned, so the table keeps exact sizes: from 0x8000, a file of 0x210
        // bytes ends at 0x8210 and the next one starts at 0x8400.
        uint32_t top = alignUp(end, FILE_ALIGNMENT);
        end = place(image, files[fileOfId[id]].data, top);
        put32(fat, id * 8, top);
        put32(fat, id * 8 + 4, end);
    }
    Bytes fnt = nameTable(dirs);
    uint32_t fntOffset = alignUp(end, TABLE_ALIGNMENT);
    uint32_t fatOffset = alignUp(place(image, fnt, fntOffset), TABLE_ALIGNMENT);
    end = place(image, fat, fatOffset);
    if (image.size() < HEADER_TABLE_FIELDS_END) image.resize(HEADER_TABLE_FIELDS_END);
    put32(image, HEADER_FNT_OFFSET, fntOffset);
    put32(image, HEADER_FNT_SIZE, uint32_t(fnt.size()));
    put32(image, HEADER_FAT_OFFSET, fatOffset);
    put32(image, HEADER_FAT_SIZE, uint32_t(fat.size()));
    return end;
}

}  // namespace romwriter
