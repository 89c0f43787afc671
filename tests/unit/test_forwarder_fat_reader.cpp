// The forwarder's read-only FAT reader, built for the host over a
// card image in memory: volumes made by mkfs.vfat and filled by mtools,
// bare and behind a partition table.
#include <gtest/gtest.h>

#include <map>

#include "test_fat_images.h"

namespace forwarder {
extern "C" {
#include "fat_reader.h"
void fatReaderForgetSector(void);
}
}  // namespace forwarder

using namespace fat_images;

namespace {

// The card the reader's driver reads.
std::vector<uint8_t>* card = nullptr;
uint32_t sectorReads = 0;

}  // namespace

extern "C" bool dldiReadSector(uint32_t lba, void* buffer) {
    if (!card || (static_cast<uint64_t>(lba) + 1) * SECTOR > card->size()) return false;
    memcpy(buffer, card->data() + static_cast<size_t>(lba) * SECTOR, SECTOR);
    sectorReads++;
    return true;
}

namespace {

// The reader keeps its last sector, as it may with the one card it ever
// sees; a test that swaps cards makes it forget.
void forgetLastSector() {
    forwarder::fatReaderForgetSector();
}

struct ReaderLayout {
    int fatType;
    bool partitioned;
    uint32_t megabytes;
    const char* options;  // more mkfs.vfat options
    const char* name;
};

const ReaderLayout LAYOUTS[] = {
    {12, false, 4, "", "Fat12"},  {12, true, 4, "", "Fat12Partitioned"},
    {16, false, 16, "", "Fat16"}, {16, true, 16, "-s 8", "Fat16PartitionedBigClusters"},
    {32, false, 40, "", "Fat32"}, {32, true, 40, "", "Fat32Partitioned"},
};

const std::string LONG_DIR = "/roms/Nintendo DS — Spiele (Europe)";
const std::string DEEP = "/a/b/c/d/e/f";

class ForwarderFatReader : public ::testing::TestWithParam<ReaderLayout> {
  protected:
    void SetUp() override {
        SKIP_WITHOUT_FAT_TOOLS();
        const ReaderLayout& layout = GetParam();
        image = std::make_unique<Image>(Layout{layout.fatType, layout.partitioned, ""},
                                        layout.options, layout.megabytes);
        files = {{"/notes.txt", pattern(3000, 1)},
                 {"/EMPTY.BIN", {}},
                 {LONG_DIR + "/A Game With A Very Long Name That Needs Several Entries.nds",
                  pattern(150000, 2)},
                 {LONG_DIR + "/short.nds", pattern(512, 3)},
                 {DEEP + "/game.nds", pattern(70001, 4)},
                 {"/_nds/Größe ünd Ümlaute.ini", pattern(900, 5)}};
        for (const std::string& dir :
             {std::string("/roms"), LONG_DIR, std::string("/_nds"), std::string("/a"),
              std::string("/a/b"), std::string("/a/b/c"), std::string("/a/b/c/d"),
              std::string("/a/b/c/d/e"), DEEP})
            image->mmd(dir);
        // A file whose chain has holes: the gap a deleted file leaves is
        // filled first.
        image->mcopyIn(pattern(20000, 9), "/gap.bin");
        image->mcopyIn(pattern(20000, 10), "/after.bin");
        std::string saved = image->save();
        Command removed = run(tool("mdel") + " -i " + quote(saved) + " ::/gap.bin");
        ASSERT_EQ(removed.status, 0) << removed.out;
        image->load(saved);
        files["/fragmented.bin"] = pattern(90000, 11);
        files["/after.bin"] = pattern(20000, 10);
        for (const auto& [path, data] : files) {
            if (path != "/after.bin") image->mcopyIn(data, path);
        }
        card = &image->bytes;
        forgetLastSector();
        ASSERT_TRUE(forwarder::fatMount());
    }

    void TearDown() override { card = nullptr; }

    static std::vector<uint8_t> readAll(const std::string& path, bool* opened) {
        forwarder::FatFile file;
        *opened = forwarder::fatOpen(reinterpret_cast<const uint8_t*>(path.c_str()), &file);
        std::vector<uint8_t> data;
        if (!*opened) return data;
        data.resize(file.size);
        // In odd pieces, so that reads cross sectors and clusters.
        for (uint32_t at = 0; at < file.size;) {
            uint32_t piece = std::min<uint32_t>(777, file.size - at);
            if (!forwarder::fatRead(&file, at, data.data() + at, piece)) {
                ADD_FAILURE() << "read of " << path << " at " << at << " failed";
                return {};
            }
            at += piece;
        }
        return data;
    }

    std::unique_ptr<Image> image;
    std::map<std::string, std::vector<uint8_t>> files;
};

std::string upper(std::string s) {
    for (char& c : s) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return s;
}

}  // namespace

TEST_P(ForwarderFatReader, ReadsEveryFileByItsNameInAnyCase) {
    for (const auto& [path, data] : files) {
        SCOPED_TRACE(path);
        bool opened = false;
        EXPECT_TRUE(readAll(path, &opened) == data);
        EXPECT_TRUE(opened);
        std::vector<uint8_t> again = readAll(upper(path), &opened);
        EXPECT_TRUE(opened) << "ASCII case does not matter";
        EXPECT_TRUE(again == data);
    }
    // The aliases mtools gave, and a path with doubled slashes.
    bool opened = false;
    EXPECT_TRUE(readAll("/ROMS/NINTEN~1/AGAMEW~1.NDS", &opened) ==
                files[LONG_DIR + "/A Game With A Very Long Name That Needs Several Entries.nds"]);
    EXPECT_TRUE(opened);
    EXPECT_TRUE(readAll("//a//b/c/d/e/f//game.nds", &opened) == files[DEEP + "/game.nds"]);
    EXPECT_TRUE(opened);
}

TEST_P(ForwarderFatReader, RefusesWhatIsNoFileAndReadsNoFurtherThanTheSize) {
    forwarder::FatFile file;
    auto open = [&](const char* path) {
        return forwarder::fatOpen(reinterpret_cast<const uint8_t*>(path), &file);
    };
    for (const char* path : {"/roms", "/", "/missing.nds", "/notes.txt/inside", "/a/b/c/d/e/f/",
                             "/a/b/x/d", "/notes.tx", "/notes.txt2"}) {
        EXPECT_FALSE(open(path)) << path;
    }
    ASSERT_TRUE(open("/a/b/c/d/e/f/game.nds"));
    const std::vector<uint8_t>& data = files[DEEP + "/game.nds"];
    uint8_t buffer[600];
    // Backwards and forwards, so that the cursor walks the chain again.
    for (uint32_t at : {70000u, 5u, 65536u, 0u, 4096u, 69401u}) {
        uint32_t size = std::min<uint32_t>(sizeof buffer, 70001 - at);
        ASSERT_TRUE(forwarder::fatRead(&file, at, buffer, size)) << at;
        EXPECT_EQ(memcmp(buffer, data.data() + at, size), 0) << at;
    }
    EXPECT_FALSE(forwarder::fatRead(&file, 70000, buffer, 2));
    EXPECT_FALSE(forwarder::fatRead(&file, 70002, buffer, 0));
    EXPECT_TRUE(forwarder::fatRead(&file, 70001, buffer, 0));
    EXPECT_FALSE(forwarder::fatRead(&file, 1, buffer, 0xFFFFFFFF));
}

TEST_P(ForwarderFatReader, ACardThatFailsGivesFalse) {
    forwarder::FatFile file;
    ASSERT_TRUE(forwarder::fatOpen(reinterpret_cast<const uint8_t*>("/fragmented.bin"), &file));
    std::vector<uint8_t> whole = std::move(image->bytes);
    std::vector<uint8_t> none;
    card = &none;
    uint8_t buffer[16];
    EXPECT_FALSE(forwarder::fatRead(&file, 40000, buffer, sizeof buffer));
    EXPECT_FALSE(forwarder::fatOpen(reinterpret_cast<const uint8_t*>("/notes.txt"), &file));
    forgetLastSector();
    EXPECT_FALSE(forwarder::fatMount());
    image->bytes = std::move(whole);
    card = &image->bytes;
}

INSTANTIATE_TEST_SUITE_P(Volumes, ForwarderFatReader, ::testing::ValuesIn(LAYOUTS),
                         [](const testing::TestParamInfo<ReaderLayout>& info) {
                             return std::string(info.param.name);
                         });

TEST(ForwarderFatReaderMount, RefusesWhatHoldsNoVolume) {
    std::vector<uint8_t> blank(64 * SECTOR, 0);
    card = &blank;
    forgetLastSector();
    EXPECT_FALSE(forwarder::fatMount());
    // A partition table whose first entry leads nowhere readable.
    blank[510] = 0x55;
    blank[511] = 0xAA;
    blank[0x1C6] = 0xFF;
    blank[0x1C7] = 0xFF;
    forgetLastSector();
    EXPECT_FALSE(forwarder::fatMount());
    card = nullptr;
}
