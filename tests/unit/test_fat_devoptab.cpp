// A FAT volume behind the device table, reached by the standard calls as the
// system makes them ("disk:/..."), on the host's table.
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "fat_devoptab.h"
#include "test_fat_images.h"
// Last: the standard calls go through the device table, as in the system.
#include "host_calls.h"

using namespace fat_images;

namespace {

class FatDevoptab : public ::testing::Test {
  protected:
    void SetUp() override {
        SKIP_WITHOUT_FAT_TOOLS();
        hostReset();
        fatForgetDevices();
        image = std::make_unique<Image>(Layout{32, true, ""});
        volume = image->mount();
        ASSERT_NE(volume, nullptr);
        ASSERT_GE(AddDevice(fatDevice("disk", volume)), 0);
    }
    void TearDown() override {
        hostReset();
        fatForgetDevices();
        // TearDown also runs when SetUp skipped or failed early, and volume is still null then.
        if (volume) {
            EXPECT_EQ(fatUnmount(volume), 0);
        }
    }
    // Flushes first because the check saves the image's bytes while the volume is still mounted;
    // anything still cached would be absent from that copy. Gives an empty string when there is
    // nothing to report.
    std::string fsck() {
        EXPECT_EQ(fatFlush(volume), 0);
        return image->fsckProblems();
    }

    // Owns the memory, medium and block device that the volume works on, so it must outlive the
    // mount; TearDown unmounts before the members are destroyed.
    std::unique_ptr<Image> image;
    FatVolume* volume = nullptr;
};

std::string readAll(const char* path) {
    FILE* f = hostFopen(path, "rb");
    if (!f) return "<" + std::string(strerror(errno)) + ">";
    std::string out;
    char buffer[300];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
    fclose(f);
    return out;
}

}  // namespace

TEST_F(FatDevoptab, FilesInEveryModeTheSystemUses) {
    ASSERT_EQ(hostMkdir("disk:/forwarders", 0777), 0);
    FILE* out = hostFopen("disk:/forwarders/A Game (Europe).nds", "wb");
    ASSERT_NE(out, nullptr);
    std::vector<uint8_t> data = pattern(100000, 3);
    EXPECT_EQ(fwrite(data.data(), 1, data.size(), out), data.size());
    EXPECT_EQ(fclose(out), 0);

    FILE* patch = hostFopen("disk:/forwarders/A Game (Europe).nds", "rb+");
    ASSERT_NE(patch, nullptr);
    EXPECT_EQ(fseek(patch, 0, SEEK_END), 0);
    EXPECT_EQ(ftell(patch), 100000);
    EXPECT_EQ(fseek(patch, 0x100, SEEK_SET), 0);
    EXPECT_EQ(fwrite("PATH", 1, 4, patch), 4u);
    EXPECT_EQ(fseek(patch, -2, SEEK_CUR), 0);
    EXPECT_EQ(ftell(patch), 0x102);
    EXPECT_EQ(fclose(patch), 0);
    std::copy_n("PATH", 4, data.begin() + 0x100);

    FILE* plain = hostFopen("disk:/forwarders/A Game (Europe).nds", "r+");
    ASSERT_NE(plain, nullptr);
    setvbuf(plain, nullptr, _IONBF, 0);
    char head[4];
    EXPECT_EQ(fread(head, 1, 4, plain), 4u);
    EXPECT_EQ(memcmp(head, data.data(), 4), 0);
    EXPECT_EQ(fclose(plain), 0);

    EXPECT_EQ(readAll("disk:/forwarders/A Game (Europe).nds"),
              std::string(data.begin(), data.end()));
    EXPECT_EQ(fsck(), "");
    Command typed = image->mtools("mtype", quote("::/forwarders/A Game (Europe).nds"), true);
    EXPECT_TRUE(typed.out == std::string(data.begin(), data.end()));
}

TEST_F(FatDevoptab, DirectoriesAccessStatAndRemove) {
    ASSERT_EQ(hostMkdir("disk:/title", 0777), 0);
    EXPECT_EQ(hostMkdir("disk:/title", 0777), -1);
    EXPECT_EQ(errno, EEXIST);
    ASSERT_EQ(hostMkdir("disk:/title/00030004", 0777), 0);
    FILE* f = hostFopen("disk:/title/stray.txt", "wb");
    ASSERT_NE(f, nullptr);
    fclose(f);

    hostDIR* dir = hostOpendir("disk:/title");
    ASSERT_NE(dir, nullptr);
    std::map<std::string, int> types;
    while (struct dirent* entry = hostReaddir(dir)) types[entry->d_name] = entry->d_type;
    hostClosedir(dir);
    EXPECT_EQ(types,
              (std::map<std::string, int>{
                  {".", DT_DIR}, {"..", DT_DIR}, {"00030004", DT_DIR}, {"stray.txt", DT_REG}}));
    EXPECT_EQ(hostOpendir("disk:/missing"), nullptr);
    EXPECT_EQ(errno, ENOENT);

    EXPECT_EQ(hostAccess("disk:/title/00030004", F_OK), 0);
    EXPECT_EQ(hostAccess("disk:/title/nothing", F_OK), -1);
    struct stat st;
    ASSERT_EQ(hostStat("disk:/title", &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    ASSERT_EQ(hostStat("disk:/title/stray.txt", &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_size, 0);

    EXPECT_EQ(hostRemove("disk:/title"), -1);
    EXPECT_EQ(errno, ENOTEMPTY);
    EXPECT_EQ(hostRemove("disk:/title/stray.txt"), 0);
    EXPECT_EQ(hostRemove("disk:/title/00030004"), 0) << "remove takes an empty directory";
    EXPECT_EQ(hostRmdir("disk:/title"), 0);
    EXPECT_EQ(hostAccess("disk:/title", F_OK), -1);
    EXPECT_EQ(fsck(), "");
}

TEST_F(FatDevoptab, StatvfsInTheConsolesShape) {
    struct statvfs fs;
    ASSERT_EQ(hostStatvfs("disk:/", &fs), 0);
    unsigned long long total = static_cast<unsigned long long>(fs.f_bsize) * fs.f_blocks;
    unsigned long long available = static_cast<unsigned long long>(fs.f_bsize) * fs.f_bavail;
    EXPECT_GT(total, 39ull * 1024 * 1024);
    EXPECT_LE(total, 40ull * 1024 * 1024);
    FILE* f = hostFopen("disk:/big.bin", "wb");
    ASSERT_NE(f, nullptr);
    std::vector<uint8_t> data(1 << 20);
    fwrite(data.data(), 1, data.size(), f);
    fclose(f);
    ASSERT_EQ(hostStatvfs("disk:/", &fs), 0);
    EXPECT_EQ(available - static_cast<unsigned long long>(fs.f_bsize) * fs.f_bavail, 1u << 20);
}

TEST_F(FatDevoptab, CurrentDirectoryAndPathsWithoutADevice) {
    ASSERT_EQ(hostMkdir("disk:/roms", 0777), 0);
    FILE* f = hostFopen("disk:/roms/game.nds", "wb");
    ASSERT_NE(f, nullptr);
    fputs("game", f);
    fclose(f);
    // What start-up's directory rule asks of the device: "disk:/roms" and
    // "disk:/" (the device root) become current.
    const devoptab_t* device = fatDevice("disk", volume);
    _reent r = {};
    ASSERT_EQ(device->chdir_r(&r, "disk:/roms"), 0);
    EXPECT_EQ(readAll("disk:game.nds"), "game");
    // A path without a device goes to the default volume: the device's own
    // operations take it without a prefix.
    ASSERT_EQ(device->chdir_r(&r, "disk:"), 0);
    EXPECT_EQ(readAll("disk:roms/game.nds"), "game");
    struct stat st;
    EXPECT_EQ(device->stat_r(&r, "/roms/game.nds", &st), 0);
    EXPECT_EQ(st.st_size, 4);
    EXPECT_EQ(device->stat_r(&r, "nope:/roms/game.nds", &st), -1);
    EXPECT_EQ(r._errno, ENODEV);
}
