// The FAT layer against volumes made by mkfs.vfat: every kind of write is
// checked by fsck.fat -n and read back with mtools.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

#include "fat_volume.h"
#include "test_fat_images.h"

using namespace fat_images;

namespace {

// The free bytes mdir reports for the volume's root.
long long mdirFreeBytes(Image& image) {
    // mdir groups the digits of large numbers with spaces, so the whole line up to "bytes free" is
    // scanned and just its digits are kept: "16 523 264 bytes free" gives 16523264. A listing
    // without that phrase, or without digits before it, gives -1.
    Command listing = image.mtools("mdir", "::/");
    size_t at = listing.out.find("bytes free");
    if (at == std::string::npos) return -1;
    size_t start = listing.out.rfind('\n', at);
    std::string digits;
    for (size_t i = start == std::string::npos ? 0 : start; i < at; i++) {
        if (isdigit(static_cast<unsigned char>(listing.out[i]))) digits += listing.out[i];
    }
    return digits.empty() ? -1 : std::stoll(digits);
}

long long freeBytes(FatVolume* volume) {
    FatSpace space = {};
    if (fatSpace(volume, &space) != 0) return -1;
    // The cast comes before the multiplication, so the product is formed in 64 bits and can be
    // compared with the number from mdirFreeBytes.
    return static_cast<long long>(space.freeClusters) * space.clusterBytes;
}

// The range constructor keeps zero bytes inside the data, so the result can be compared with a
// command's raw output.
std::string text(const std::vector<uint8_t>& data) {
    return std::string(data.begin(), data.end());
}

std::vector<uint8_t> bytesOf(const std::string& s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}

// Every file's content and every directory, as the test expects the volume.
struct Model {
    // The keys are absolute paths with a leading slash; expectMtoolsSees puts "::" in front to
    // form the mtools name. The paths in dirs carry no trailing slash, because the check adds it.
    std::map<std::string, std::vector<uint8_t>> files;
    std::vector<std::string> dirs;
};

// mtools' view of the volume against the model: each file's bytes by mtype,
// and the recursive listing's paths.
void expectMtoolsSees(Image& image, const Model& model) {
    image.save();
    for (const auto& [path, data] : model.files) {
        Command typed = image.mtools("mtype", quote("::" + path), true);
        EXPECT_EQ(typed.status, 0) << path << ": " << typed.out;
        EXPECT_TRUE(typed.out == text(data)) << path << " differs (" << typed.out.size()
                                             << " bytes read, " << data.size() << " expected)";
    }
    Command listing = image.mtools("mdir", "-/ -b ::/", true);
    for (const std::string& dir : model.dirs)
        EXPECT_NE(listing.out.find("::" + dir + "/"), std::string::npos) << dir << " in\n"
                                                                         << listing.out;
}

}  // namespace

TEST(FatMount, FindsEveryLayoutWithItsFreeSpace) {
    SKIP_WITHOUT_FAT_TOOLS();
    for (const Layout& layout : allLayouts()) {
        SCOPED_TRACE(layout.label);
        Image image(layout);
        FatVolume* volume = image.mount();
        ASSERT_NE(volume, nullptr);
        EXPECT_EQ(fatType(volume), layout.fatType);
        // The two counts come from separate code: the driver's own and the one mtools works out
        // from the same image.
        EXPECT_EQ(freeBytes(volume), mdirFreeBytes(image));
        EXPECT_TRUE(listNames(volume, "/").empty());  // the label is no entry
        EXPECT_EQ(fatUnmount(volume), 0);
        EXPECT_EQ(image.fsckProblems(), "");
    }
}

TEST(FatMount, RefusesWhatHoldsNoFat16OrFat32Volume) {
    SKIP_WITHOUT_FAT_TOOLS();
    struct Case {
        const char* name;
        // Applied to a freshly made image before it is mounted; it may damage the bytes or arm a
        // failure of the medium.
        std::function<void(Image&)> spoil;
        int error;
    };
    // This layout has its boot sector at byte 0 of the image. Bytes 11 and 12 hold the sector
    // size, low byte first, so 0x10 in byte 12 turns 0x0200 (512) into 0x1000 (4096). Byte 510 is
    // the first half of the 0x55 0xAA signature.
    const std::vector<Case> cases = {
        {"zeroed medium", [](Image& i) { std::fill(i.bytes.begin(), i.bytes.end(), 0); }, EINVAL},
        {"partition table without a FAT partition",
         [](Image& i) {
             // Everything before the partition is cleared first, so the one entry written next, of
             // a type that is not FAT, is all that a mount can find there.
             std::fill(i.bytes.begin(), i.bytes.begin() + PARTITION_START * SECTOR, 0);
             Image::writePartitionTable(i.bytes, 0x83, PARTITION_START, 100);
         },
         EINVAL},
        {"sector 0 unreadable", [](Image& i) { i.medium.failReadAt = 0; }, EIO},
        {"boot sector of 4096-byte sectors", [](Image& i) { i.bytes[12] = 0x10; }, EINVAL},
        {"no boot signature", [](Image& i) { i.bytes[510] = 0; }, EINVAL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own image, so the damage done by one cannot cause the refusal seen in
        // the next. The error starts at 0, which shows that the code compared below was set by
        // fatMount.
        Image image({16, false, ""});
        c.spoil(image);
        int error = 0;
        EXPECT_EQ(fatMount(&image.device, &error), nullptr);
        EXPECT_EQ(error, c.error);
    }
    Image fat12({12, false, ""}, "", 4);
    int error = 0;
    EXPECT_EQ(fatMount(&fat12.device, &error), nullptr) << "FAT12 is not offered";
    EXPECT_EQ(error, EINVAL);
}

// One run of every kind of change, each followed by an unmount, fsck.fat and
// mtools reading the whole volume back.
TEST(FatWrite, EveryKindOfWriteLeavesAVolumeTheHostToolsCallClean) {
    SKIP_WITHOUT_FAT_TOOLS();
    struct Step {
        const char* name;
        std::function<void(FatVolume*, Model&)> run;
    };
    const std::vector<Step> steps = {
        {"short-name file",
         [](FatVolume* v, Model& m) {
             m.files["/README.TXT"] = bytesOf("read me\n");
             EXPECT_EQ(writeWhole(v, "/README.TXT", m.files["/README.TXT"]), 0);
         }},
        {"long-name file over several clusters",
         [](FatVolume* v, Model& m) {
             m.files["/A Long File Name.nds"] = pattern(70000, 1);
             EXPECT_EQ(writeWhole(v, "/A Long File Name.nds", m.files["/A Long File Name.nds"]), 0);
         }},
        {"name outside ASCII",
         [](FatVolume* v, Model& m) {
             m.files["/Pok\xc3\xa9mon \xe2\x98\x85.nds"] = pattern(1000, 2);
             EXPECT_EQ(writeWhole(v, "/Pok\xc3\xa9mon \xe2\x98\x85.nds",
                                  m.files["/Pok\xc3\xa9mon \xe2\x98\x85.nds"]),
                       0);
         }},
        {"directories",
         [](FatVolume* v, Model& m) {
             EXPECT_EQ(fatMkdir(v, "/roms"), 0);
             EXPECT_EQ(fatMkdir(v, "/roms/Nested Folder"), 0);
             EXPECT_EQ(fatMkdir(v, "/forwarders"), 0);
             m.dirs = {"/roms", "/roms/Nested Folder", "/forwarders"};
             m.files["/roms/Nested Folder/deep.bin"] = pattern(5000, 3);
             EXPECT_EQ(writeWhole(v, "/roms/Nested Folder/deep.bin",
                                  m.files["/roms/Nested Folder/deep.bin"]),
                       0);
         }},
        {"change in place and grow (r+)",
         [](FatVolume* v, Model& m) {
             int error = 0;
             FatFile* f =
                 fatOpen(v, "/A Long File Name.nds", FAT_OPEN_READ | FAT_OPEN_WRITE, &error);
             ASSERT_NE(f, nullptr);
             std::vector<uint8_t> patch = pattern(3000, 4);
             EXPECT_EQ(fatSeek(f, 30000, 0, nullptr), 0);
             EXPECT_EQ(fatWrite(f, patch.data(), 3000, &error), 3000);
             EXPECT_EQ(fatSeek(f, 0, 2, nullptr), 0);
             EXPECT_EQ(fatWrite(f, patch.data(), 3000, &error), 3000);
             EXPECT_EQ(fatClose(f), 0);
             std::vector<uint8_t>& model = m.files["/A Long File Name.nds"];
             std::copy(patch.begin(), patch.end(), model.begin() + 30000);
             model.insert(model.end(), patch.begin(), patch.end());
         }},
        {"cut to nothing and rewritten (wb)",
         [](FatVolume* v, Model& m) {
             m.files["/roms/Nested Folder/deep.bin"] = bytesOf("short now");
             EXPECT_EQ(writeWhole(v, "/roms/Nested Folder/deep.bin",
                                  m.files["/roms/Nested Folder/deep.bin"]),
                       0);
         }},
        {"many long names grow a directory",
         [](FatVolume* v, Model& m) {
             for (int i = 0; i < 60; i++) {
                 std::string path =
                     "/forwarders/Forwarder for game number " + std::to_string(i) + ".nds";
                 m.files[path] = pattern(100 + i, 10 + i);
                 EXPECT_EQ(writeWhole(v, path, m.files[path]), 0) << path;
             }
         }},
        {"remove files and an empty directory",
         [](FatVolume* v, Model& m) {
             EXPECT_EQ(fatRemove(v, "/README.TXT"), 0);
             m.files.erase("/README.TXT");
             for (int i = 0; i < 60; i += 2) {
                 std::string path =
                     "/forwarders/Forwarder for game number " + std::to_string(i) + ".nds";
                 EXPECT_EQ(fatRemove(v, path.c_str()), 0);
                 m.files.erase(path);
             }
             EXPECT_EQ(fatMkdir(v, "/empty"), 0);
             EXPECT_EQ(fatRemove(v, "/empty"), 0);
         }},
        {"reuse freed slots and clusters",
         [](FatVolume* v, Model& m) {
             m.files["/forwarders/Another one.nds"] = pattern(20000, 99);
             EXPECT_EQ(writeWhole(v, "/forwarders/Another one.nds",
                                  m.files["/forwarders/Another one.nds"]),
                       0);
         }},
    };
    for (const Layout& layout : allLayouts()) {
        SCOPED_TRACE(layout.label);
        Image image(layout);
        Model model;
        for (const Step& step : steps) {
            SCOPED_TRACE(step.name);
            FatVolume* volume = image.mount();
            ASSERT_NE(volume, nullptr);
            step.run(volume, model);
            long long free = freeBytes(volume);
            ASSERT_EQ(fatUnmount(volume), 0);
            EXPECT_EQ(image.fsckProblems(), "");
            EXPECT_EQ(free, mdirFreeBytes(image));
            expectMtoolsSees(image, model);
        }
    }
}

TEST(FatRead, ReadsWhatMtoolsWrote) {
    SKIP_WITHOUT_FAT_TOOLS();
    for (const Layout& layout : allLayouts()) {
        SCOPED_TRACE(layout.label);
        Image image(layout);
        image.mmd("/roms");
        image.mmd("/roms/Some Games");
        std::vector<uint8_t> big = pattern(200000, 7);
        image.mcopyIn(big, "/roms/Some Games/The Legend of a Long Name.nds");
        image.mcopyIn(bytesOf("x"), "/roms/tiny.nds");
        image.mcopyIn(bytesOf("boot"), "/Brindlewick.nds");
        FatVolume* volume = image.mount();
        ASSERT_NE(volume, nullptr);
        int error = 0;
        EXPECT_TRUE(readWhole(volume, "/roms/Some Games/The Legend of a Long Name.nds", &error) ==
                    big);
        EXPECT_EQ(text(readWhole(volume, "/ROMS/TINY.NDS", &error)), "x");
        EXPECT_EQ(text(readWhole(volume, "/brindlewick.nds", &error)), "boot");
        std::vector<std::string> names = listNames(volume, "/roms");
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"../", "./", "Some Games/", "tiny.nds"}));
        FatStat st = {};
        EXPECT_EQ(fatStat(volume, "/roms/Some Games/The Legend of a Long Name.nds", &st), 0);
        EXPECT_EQ(st.size, big.size());
        EXPECT_FALSE(st.directory);
        EXPECT_EQ(fatStat(volume, "/roms/Some Games", &st), 0);
        EXPECT_TRUE(st.directory);
        EXPECT_EQ(fatUnmount(volume), 0);
    }
}

TEST(FatNames, LongNamesGetAliasesThatOtherSystemsShow) {
    SKIP_WITHOUT_FAT_TOOLS();
    struct Case {
        const char* name;
        const char* alias;  // as mdir shows it: base and extension in columns
    };
    const std::vector<Case> cases = {
        {"Long File Name.nds", "LONGFI~1 NDS"},
        {"Long File Name 2.nds", "LONGFI~2 NDS"},
        {"readme.txt", "README   TXT"},  // nothing lost: no tail
        {".hidden", "HIDDEN~1"},
        {"a.b.c.txt", "ABC~1    TXT"},
        {"name+plus.longext", "NAME_P~1 LON"},
        {"GAME.NDS", "GAME     NDS"},
    };
    Image image({32, false, ""});
    FatVolume* volume = image.mount();
    ASSERT_NE(volume, nullptr);
    for (const Case& c : cases)
        EXPECT_EQ(writeWhole(volume, std::string("/") + c.name, bytesOf(c.name)), 0) << c.name;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string alias = c.alias;
        std::string base = alias.substr(0, 8), ext = alias.size() > 9 ? alias.substr(9) : "";
        while (!base.empty() && base.back() == ' ') base.pop_back();
        std::string path = "/" + base + (ext.empty() ? "" : "." + ext);
        int error = 0;
        EXPECT_EQ(text(readWhole(volume, path, &error)), c.name) << "by its alias " << path;
    }
    ASSERT_EQ(fatUnmount(volume), 0);
    EXPECT_EQ(image.fsckProblems(), "");
    Command listing = image.mtools("mdir", "::/");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        size_t row = listing.out.find(c.alias);
        ASSERT_NE(row, std::string::npos) << listing.out;
        std::string line = listing.out.substr(row, listing.out.find('\n', row) - row);
        // mtools shows a long name only when its checksum matches the alias.
        if (strcmp(c.name, "GAME.NDS") != 0) {
            EXPECT_NE(line.find(c.name), std::string::npos) << line;
        }
    }
}

TEST(FatNames, RefusesBadNamesAndChangesNothing) {
    SKIP_WITHOUT_FAT_TOOLS();
    struct Case {
        std::string name;
        int error;
    };
    const std::vector<Case> cases = {
        {"a:b.nds", EINVAL},
        {"what?.nds", EINVAL},
        {"star*.nds", EINVAL},
        {"tab\tname", EINVAL},
        {"dot.", EINVAL},
        {"space ", EINVAL},
        {"back\\slash", EINVAL},
        {"bad\xff utf8", EINVAL},
        {std::string(256, 'a'), ENAMETOOLONG},
        {"", ENOENT},
    };
    Image image({16, true, ""});
    FatVolume* volume = image.mount();
    ASSERT_NE(volume, nullptr);
    ASSERT_EQ(writeWhole(volume, "/keep.txt", bytesOf("kept")), 0);
    std::vector<uint8_t> before = image.bytes;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int error = 0;
        EXPECT_EQ(fatOpen(volume, ("/" + c.name).c_str(), FAT_OPEN_WRITE | FAT_OPEN_CREATE, &error),
                  nullptr);
        EXPECT_EQ(error, c.error == ENOENT ? EISDIR : c.error);  // "/" is the root
        EXPECT_EQ(fatMkdir(volume, ("/" + c.name).c_str()), c.error == ENOENT ? EEXIST : c.error);
    }
    EXPECT_EQ(writeWhole(volume, "/" + std::string(255, 'b'), bytesOf("longest")), 0);
    EXPECT_EQ(listNames(volume, "/").size(), 2u);
    ASSERT_EQ(fatUnmount(volume), 0);
    EXPECT_EQ(image.fsckProblems(), "");
}

TEST(FatSpace, AFullVolumeGivesAShortWriteAndKeepsItsSummaryRight) {
    SKIP_WITHOUT_FAT_TOOLS();
    for (const Layout& layout : allLayouts()) {
        SCOPED_TRACE(layout.label);
        Image image(layout);
        FatVolume* volume = image.mount();
        ASSERT_NE(volume, nullptr);
        long long empty = freeBytes(volume);
        int error = 0;
        FatFile* file = fatOpen(volume, "/filler.bin", FAT_OPEN_WRITE | FAT_OPEN_CREATE, &error);
        ASSERT_NE(file, nullptr);
        std::vector<uint8_t> chunk = pattern(1 << 20, 5);
        long long total = 0;
        int32_t n = 0;
        // The loop ends at the first write that returns less than the full chunk, be it a partial
        // count or -1. The partial count belongs to the file and is added afterwards; max keeps a
        // -1 from being subtracted from the total.
        while ((n = fatWrite(file, chunk.data(), static_cast<uint32_t>(chunk.size()), &error)) ==
               static_cast<int32_t>(chunk.size()))
            total += n;
        EXPECT_EQ(error, ENOSPC);
        total += std::max(n, 0);
        // With not even one byte of room left, the answer is -1 and no longer a short count.
        EXPECT_EQ(fatWrite(file, chunk.data(), 1, &error), -1);
        EXPECT_EQ(error, ENOSPC);
        EXPECT_EQ(fatClose(file), 0);
        EXPECT_EQ(freeBytes(volume), 0);
        // A new directory needs a cluster of its own for its dot entries, so it fails even where
        // the root still has free slots.
        EXPECT_EQ(fatMkdir(volume, "/no room"), ENOSPC);
        FatStat st = {};
        EXPECT_EQ(fatStat(volume, "/filler.bin", &st), 0);
        EXPECT_EQ(st.size, total);
        ASSERT_EQ(fatUnmount(volume), 0);
        EXPECT_EQ(image.fsckProblems(), "");
        EXPECT_EQ(mdirFreeBytes(image), 0);

        // The removal works on a fresh mount, so the file's cluster chain has to be followed from
        // the medium. Getting back exactly the count from before the file existed shows that no
        // cluster was lost.
        volume = image.mount();
        ASSERT_NE(volume, nullptr);
        EXPECT_EQ(fatRemove(volume, "/filler.bin"), 0);
        EXPECT_EQ(freeBytes(volume), empty);
        ASSERT_EQ(fatUnmount(volume), 0);
        EXPECT_EQ(image.fsckProblems(), "");
        EXPECT_EQ(mdirFreeBytes(image), empty);
    }
}

// FAT32 keeps its free count in the FSInfo sector (sector 1 as mkfs.vfat
// lays it out): it must be the true count after writes and removals.
TEST(FatSpace, Fat32SummarySectorHoldsTheTrueFreeCount) {
    SKIP_WITHOUT_FAT_TOOLS();
    Image image({32, false, ""});
    FatVolume* volume = image.mount();
    ASSERT_NE(volume, nullptr);
    ASSERT_EQ(writeWhole(volume, "/a.bin", pattern(100000, 1)), 0);
    ASSERT_EQ(fatMkdir(volume, "/dir"), 0);
    ASSERT_EQ(fatRemove(volume, "/dir"), 0);
    FatSpace space = {};
    ASSERT_EQ(fatSpace(volume, &space), 0);
    ASSERT_EQ(fatUnmount(volume), 0);
    const uint8_t* info = image.bytes.data() + SECTOR;
    uint32_t stored =
        info[488] | info[489] << 8 | info[490] << 16 | static_cast<uint32_t>(info[491]) << 24;
    EXPECT_EQ(stored, space.freeClusters);
    EXPECT_EQ(image.fsckProblems(), "");
}

TEST(FatCache, ChangesStayInTheCacheUntilCloseOrFlushAndReachBothFats) {
    SKIP_WITHOUT_FAT_TOOLS();
    for (const Layout& layout : allLayouts()) {
        SCOPED_TRACE(layout.label);
        Image image(layout);
        FatVolume* volume = image.mount();
        ASSERT_NE(volume, nullptr);
        int error = 0;
        FatFile* file = fatOpen(volume, "/log.txt", FAT_OPEN_WRITE | FAT_OPEN_CREATE, &error);
        ASSERT_NE(file, nullptr);
        for (int i = 0; i < 100; i++) ASSERT_EQ(fatWrite(file, "0123456789", 10, &error), 10);
        // Not even the new directory entry or the FAT has been written at this point, although the
        // file was created and has grown.
        EXPECT_EQ(image.medium.writes, 0u) << "a thousand bytes are two sectors of the cache";
        EXPECT_EQ(fatFileFlush(file), 0);
        uint32_t flushed = image.medium.writes;
        EXPECT_GT(flushed, 0u);
        EXPECT_LT(flushed, 12u) << "sectors written once each, FATs in every copy";
        {
            // The second mount works on a copy, so it cannot disturb the volume that is still
            // mounted. It finds all 1000 bytes while the file is still open, which shows that the
            // flush wrote the data, the size and the cluster chain.
            std::vector<uint8_t> copy = image.bytes;
            MemoryMedium medium = memoryMedium(copy.data(), copy.size());
            BlockDevice device = memoryBlockDevice(&medium);
            FatVolume* other = fatMount(&device, &error);
            ASSERT_NE(other, nullptr);
            EXPECT_EQ(readWhole(other, "/log.txt", &error).size(), 1000u);
            EXPECT_EQ(fatUnmount(other), 0);
        }
        EXPECT_EQ(fatClose(file), 0);
        EXPECT_EQ(image.medium.writes, flushed) << "nothing left to write";
        ASSERT_EQ(fatUnmount(volume), 0);
        EXPECT_EQ(image.fsckProblems(), "");
    }
}

TEST(FatFiles, SeekTellAndTheGapAfterTheEnd) {
    SKIP_WITHOUT_FAT_TOOLS();
    Image image({16, false, ""});
    FatVolume* volume = image.mount();
    ASSERT_NE(volume, nullptr);
    int error = 0;
    FatFile* file =
        fatOpen(volume, "/seek.bin", FAT_OPEN_READ | FAT_OPEN_WRITE | FAT_OPEN_CREATE, &error);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(fatWrite(file, "abc", 3, &error), 3);
    uint32_t at = 0;
    EXPECT_EQ(fatSeek(file, 5000, 1, &at), 0);  // past the end, into the next cluster
    EXPECT_EQ(at, 5003u);
    EXPECT_EQ(fatFileSize(file), 3u) << "a seek alone does not grow the file";
    char buffer[8];
    EXPECT_EQ(fatRead(file, buffer, 8, &error), 0);
    EXPECT_EQ(fatWrite(file, "z", 1, &error), 1);
    EXPECT_EQ(fatFileSize(file), 5004u);
    EXPECT_EQ(fatSeek(file, -1, 2, &at), 0);
    EXPECT_EQ(fatTell(file), 5003u);
    EXPECT_EQ(fatSeek(file, -6000, 1, &at), EINVAL);
    EXPECT_EQ(fatTell(file), 5003u) << "a refused seek leaves the position";
    EXPECT_EQ(fatSeek(file, 0, 7, &at), EINVAL);
    EXPECT_EQ(fatClose(file), 0);
    std::vector<uint8_t> data = readWhole(volume, "/seek.bin", &error);
    ASSERT_EQ(data.size(), 5004u);
    EXPECT_EQ(text({data.begin(), data.begin() + 3}), "abc");
    EXPECT_TRUE(std::all_of(data.begin() + 3, data.end() - 1, [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(data.back(), 'z');
    EXPECT_EQ(fatUnmount(volume), 0);
}

TEST(FatFiles, ModesAndWhatTheyRefuse) {
    SKIP_WITHOUT_FAT_TOOLS();
    Image image({32, true, ""});
    FatVolume* volume = image.mount();
    ASSERT_NE(volume, nullptr);
    ASSERT_EQ(writeWhole(volume, "/game.nds", bytesOf("original")), 0);
    ASSERT_EQ(fatMkdir(volume, "/dir"), 0);
    ASSERT_EQ(writeWhole(volume, "/dir/inner.txt", bytesOf("inner")), 0);
    int error = 0;
    FatFile* reader = fatOpen(volume, "/game.nds", FAT_OPEN_READ, &error);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(fatWrite(reader, "x", 1, &error), -1);
    EXPECT_EQ(error, EBADF);
    FatFile* second = fatOpen(volume, "/GAME.NDS", FAT_OPEN_READ, &error);
    EXPECT_NE(second, nullptr) << "two readers share a file";
    fatClose(second);

    struct Case {
        const char* name;
        std::function<int()> call;
        int error;
    };
    auto openError = [volume](const char* path, int flags) {
        int e = 0;
        FatFile* f = fatOpen(volume, path, flags, &e);
        if (f) fatClose(f);
        return e;
    };
    const std::vector<Case> cases = {
        {"missing file", [&] { return openError("/missing.nds", FAT_OPEN_READ); }, ENOENT},
        {"missing directory on the way",
         [&] { return openError("/nodir/x", FAT_OPEN_WRITE | FAT_OPEN_CREATE); }, ENOENT},
        {"a file on the way", [&] { return openError("/game.nds/x", FAT_OPEN_READ); }, ENOTDIR},
        {"a directory as a file", [&] { return openError("/dir", FAT_OPEN_READ); }, EISDIR},
        {"writer beside a reader",
         [&] { return openError("/game.nds", FAT_OPEN_WRITE | FAT_OPEN_TRUNCATE); }, EBUSY},
        {"remove an open file", [&] { return fatRemove(volume, "/game.nds"); }, EBUSY},
        {"remove a directory with a file", [&] { return fatRemove(volume, "/dir"); }, ENOTEMPTY},
        {"remove the root", [&] { return fatRemove(volume, "/"); }, EBUSY},
        {"remove a missing file", [&] { return fatRemove(volume, "/nothing"); }, ENOENT},
        {"mkdir over a file", [&] { return fatMkdir(volume, "/game.nds"); }, EEXIST},
        {"mkdir over a directory", [&] { return fatMkdir(volume, "/DIR"); }, EEXIST},
        {"mkdir in a missing directory", [&] { return fatMkdir(volume, "/a/b"); }, ENOENT},
        {"unmount with an open file", [&] { return fatUnmount(volume); }, EBUSY},
        {"create exclusively",
         [&] {
             return openError("/game.nds", FAT_OPEN_WRITE | FAT_OPEN_CREATE | FAT_OPEN_EXCLUSIVE);
         },
         EEXIST},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), c.error);
    }
    char buffer[16] = {};
    EXPECT_EQ(fatRead(reader, buffer, sizeof buffer, &error), 8);
    EXPECT_STREQ(buffer, "original") << "the refused writer changed nothing";
    fatClose(reader);
    ASSERT_EQ(fatUnmount(volume), 0);
}

TEST(FatPaths, CurrentDirectoryDotsAndAliases) {
    SKIP_WITHOUT_FAT_TOOLS();
    Image image({32, false, ""});
    FatVolume* volume = image.mount();
    ASSERT_NE(volume, nullptr);
    ASSERT_EQ(fatMkdir(volume, "/roms"), 0);
    ASSERT_EQ(fatMkdir(volume, "/roms/sub"), 0);
    ASSERT_EQ(writeWhole(volume, "/roms/game.nds", bytesOf("game")), 0);
    ASSERT_EQ(writeWhole(volume, "/top.txt", bytesOf("top")), 0);
    int error = 0;
    EXPECT_EQ(fatChdir(volume, "/roms/"), 0);
    struct Case {
        const char* path;
        const char* content;
    };
    const std::vector<Case> cases = {
        {"game.nds", "game"},
        {"./game.nds", "game"},
        {"../top.txt", "top"},
        {"sub/../game.nds", "game"},
        {"/roms/./sub/../game.nds", "game"},
        {"../../../top.txt", "top"},
        {"//roms//game.nds", "game"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(text(readWhole(volume, c.path, &error)), c.content);
    }
    FatStat st = {};
    EXPECT_EQ(fatStat(volume, ".", &st), 0);
    EXPECT_TRUE(st.directory);
    EXPECT_EQ(fatStat(volume, "..", &st), 0);
    EXPECT_TRUE(st.directory);
    EXPECT_EQ(fatStat(volume, "game.nds/", &st), ENOTDIR);
    EXPECT_EQ(fatChdir(volume, "game.nds"), ENOTDIR);
    EXPECT_EQ(fatChdir(volume, "missing"), ENOENT);
    EXPECT_EQ(fatRemove(volume, "/roms"), ENOTEMPTY);
    EXPECT_EQ(fatChdir(volume, "sub"), 0);
    EXPECT_EQ(fatRemove(volume, "/roms/sub"), EBUSY) << "the current directory stays";
    EXPECT_EQ(fatChdir(volume, "/"), 0);
    EXPECT_EQ(fatRemove(volume, "/roms/sub"), 0);
    EXPECT_EQ(fatUnmount(volume), 0);
}

// A name looked up again finds what the directory holds now: after the file
// went, after it came back in other slots, in another case.
TEST(FatPaths, ALookupRepeatedAfterChangesSeesThem) {
    SKIP_WITHOUT_FAT_TOOLS();
    Image image({32, false, ""});
    FatVolume* volume = image.mount();
    ASSERT_NE(volume, nullptr);
    ASSERT_EQ(fatMkdir(volume, "/d"), 0);
    for (int i = 0; i < 40; i++)
        ASSERT_EQ(
            writeWhole(volume, "/d/A Long Named File " + std::to_string(i) + ".nds", bytesOf("x")),
            0);
    ASSERT_EQ(writeWhole(volume, "/d/Target Of The Lookups.nds", bytesOf("one")), 0);
    int error = 0;
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(text(readWhole(volume, "/d/Target Of The Lookups.nds", &error)), "one");
    ASSERT_EQ(fatRemove(volume, "/d/Target Of The Lookups.nds"), 0);
    FatStat st = {};
    EXPECT_EQ(fatStat(volume, "/d/Target Of The Lookups.nds", &st), ENOENT);
    ASSERT_EQ(fatRemove(volume, "/d/A Long Named File 3.nds"), 0);
    ASSERT_EQ(writeWhole(volume, "/d/Target Of The Lookups.nds", bytesOf("second")), 0);
    for (const char* path : {"/d/Target Of The Lookups.nds", "/d/TARGET OF THE LOOKUPS.NDS"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(text(readWhole(volume, path, &error)), "second");
        ASSERT_EQ(fatStat(volume, path, &st), 0);
        EXPECT_EQ(st.size, 6u);
    }
    EXPECT_EQ(fatStat(volume, "/d/A Long Named File 3.nds", &st), ENOENT);
    EXPECT_EQ(text(readWhole(volume, "/d/A Long Named File 4.nds", &error)), "x");
    EXPECT_EQ(fatUnmount(volume), 0);
    Model model;
    model.files["/d/Target Of The Lookups.nds"] = bytesOf("second");
    model.files["/d/A Long Named File 39.nds"] = bytesOf("x");
    model.dirs = {"/d"};
    expectMtoolsSees(image, model);
}

TEST(FatMedium, FailuresOfTheMediumReachTheCaller) {
    SKIP_WITHOUT_FAT_TOOLS();
    Image image({16, false, ""});
    FatVolume* volume = image.mount();
    ASSERT_NE(volume, nullptr);
    std::vector<uint8_t> data = pattern(4096, 1);
    ASSERT_EQ(writeWhole(volume, "/data.bin", data), 0);
    ASSERT_EQ(fatUnmount(volume), 0);
    auto at =
        std::search(image.bytes.begin(), image.bytes.end(), data.begin(), data.begin() + SECTOR);
    ASSERT_NE(at, image.bytes.end());
    uint32_t dataSector = static_cast<uint32_t>((at - image.bytes.begin()) / SECTOR);

    volume = image.mount();
    ASSERT_NE(volume, nullptr);
    int error = 0;
    FatFile* file = fatOpen(volume, "/data.bin", FAT_OPEN_READ, &error);
    ASSERT_NE(file, nullptr);
    image.medium.failReadAt = dataSector;
    char buffer[SECTOR];
    EXPECT_EQ(fatRead(file, buffer, sizeof buffer, &error), -1);
    EXPECT_EQ(error, EIO);
    fatClose(file);
    image.medium.failReadAt = 0xFFFFFFFF;

    image.medium.failWriteAt = dataSector;
    file = fatOpen(volume, "/data.bin", FAT_OPEN_READ | FAT_OPEN_WRITE, &error);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(fatWrite(file, "over", 4, &error), 4) << "held in the cache";
    EXPECT_EQ(fatClose(file), EIO) << "the write-back failure is reported";
    image.medium.failWriteAt = 0xFFFFFFFF;
    EXPECT_EQ(fatUnmount(volume), 0) << "the sector kept in the cache is written now";
    EXPECT_EQ(memcmp(image.bytes.data() + static_cast<size_t>(dataSector) * SECTOR, "over", 4), 0);
}

TEST(FatSpace, AFullFixedRootRefusesNewEntriesAndLosesNothing) {
    SKIP_WITHOUT_FAT_TOOLS();
    Image image({16, false, ""}, "-r 16");  // the smallest root mkfs.vfat makes
    // The root's entry count is read from the boot sector, low byte first, so the test follows
    // what mkfs.vfat really made of the option.
    int slots = image.bytes[17] | image.bytes[18] << 8;
    FatVolume* volume = image.mount();
    ASSERT_NE(volume, nullptr);
    // The label takes one slot, each "Game N.nds" two (a long name and its alias).
    int fit = (slots - 1) / 2, made = 0, error = 0;
    // One file more than fits is tried. With 16 slots fit is 7: files 0 to 6 take 14 slots, the
    // attempt with made at 7 fails, and the break leaves made at 7.
    for (; made <= fit; made++) {
        error = writeWhole(volume, "/Game " + std::to_string(made) + ".nds", bytesOf("x"));
        if (error) break;
    }
    EXPECT_EQ(error, ENOSPC);
    EXPECT_EQ(made, fit);
    ASSERT_EQ((slots - 1) % 2, 1) << "one slot left for a plain 8.3 name";
    // An upper-case 8.3 name needs no long-name entry and takes the last slot. The next directory
    // then fails for want of a slot, although there are clusters to spare.
    EXPECT_EQ(fatMkdir(volume, "/MORE"), 0);
    EXPECT_EQ(fatMkdir(volume, "/AGAIN"), ENOSPC);
    EXPECT_EQ(listNames(volume, "/").size(), static_cast<size_t>(fit + 1));
    ASSERT_EQ(fatUnmount(volume), 0);
    EXPECT_EQ(image.fsckProblems(), "");
}
