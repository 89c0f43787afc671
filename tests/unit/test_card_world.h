// A "world" for the card-layer tests that both builds run: a folder holding
// the card and a folder beside it, a record of everything in both (taken
// without following a link), the host's calls as the system makes them
// (the Windows build routes every stream call to its own streams), and the
// answers of each call written out for the note's table.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>

#include "host.h"
#include "host_calls.h"

namespace card_world {

namespace fs = std::filesystem;

inline size_t streamWrite(const void* data, size_t size, FILE* stream) {
    return fwrite(data, 1, size, stream);
}

inline size_t streamRead(void* data, size_t size, FILE* stream) {
    return fread(data, 1, size, stream);
}

inline int streamClose(FILE* stream) {
    return fclose(stream);
}

inline const char* errnoName(int error) {
    switch (error) {
        case 0:
            return "ok";
        case ENOENT:
            return "ENOENT";
        case EACCES:
            return "EACCES";
        case EINVAL:
            return "EINVAL";
        case EILSEQ:
            return "EILSEQ";
        case EEXIST:
            return "EEXIST";
        case ENOTDIR:
            return "ENOTDIR";
        case EISDIR:
            return "EISDIR";
        case ENOTEMPTY:
            return "ENOTEMPTY";
        case ENAMETOOLONG:
            return "ENAMETOOLONG";
        case ELOOP:
            return "ELOOP";
        case EBUSY:
            return "EBUSY";
        case ENODEV:
            return "ENODEV";
        case ENXIO:
            return "ENXIO";
        case EMLINK:
            return "EMLINK";
        case EIO:
            return "EIO";
        default:
            return "other";
    }
}

// Everything under a folder: each entry's kind, and a file's bytes, a
// link's target. Nothing is followed.
using Tree = std::map<std::string, std::string>;

inline Tree record(const fs::path& root) {
    Tree tree;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        const fs::path& path = it->path();
        const std::u8string relative = path.lexically_relative(root).generic_u8string();
        const std::string key(relative.begin(), relative.end());
        fs::file_status st = fs::symlink_status(path, ec);
        if (fs::is_symlink(st)) {
            tree[key] = "link " + fs::read_symlink(path, ec).string();
            it.disable_recursion_pending();
        } else if (fs::is_directory(st)) {
            tree[key] = "folder";
        } else if (!fs::is_regular_file(st)) {
            tree[key] = "no file";  // a FIFO is never opened: that would wait
        } else {
            std::ifstream in(path, std::ios::binary);
            tree[key] = "file " + std::string(std::istreambuf_iterator<char>(in), {});
        }
    }
    return tree;
}

// world/card and world/outside, made fresh and removed with the object.
class World {
  public:
    World() {
        std::random_device random;
        root_ = fs::temp_directory_path() / ("card-world-" + std::to_string(random()));
        fs::create_directories(card());
        fs::create_directories(outside());
    }
    explicit World(const fs::path& given) : root_(given), owned_(false) {}
    ~World() {
        std::error_code ec;
        if (owned_) fs::remove_all(root_, ec);
    }
    World(const World&) = delete;
    World& operator=(const World&) = delete;
    fs::path root() const { return root_; }
    fs::path card() const { return root_ / "card"; }
    fs::path outside() const { return root_ / "outside"; }
    void put(const fs::path& path, const std::string& bytes) const {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }
    // The card as "sd", mounted as the launcher mounts it.
    void mount() const {
        hostReset();
        hostSetCardDirectory("sd", card().string().c_str());
        ASSERT_TRUE(fatInitDefault());
    }

  private:
    fs::path root_;
    bool owned_ = true;
};

// Each answer, for the note's table, when BRINDLEWICK_CARD_ANSWERS names a
// file: "test <tab> case <tab> call <tab> answer".
inline void note(const std::string& test, const std::string& what, const std::string& call,
                 const std::string& answer) {
    const char* file = std::getenv("BRINDLEWICK_CARD_ANSWERS");
    if (!file || !*file) return;
    std::ofstream(file, std::ios::app)
        << test << '\t' << what << '\t' << call << '\t' << answer << '\n';
}

}  // namespace card_world
