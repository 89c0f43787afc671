// Host cards: routing by device prefix, the default device and current
// directory, confinement to the card directory, errno, statvfs and faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "test_support.h"

// The calls as the system makes them: fopen, opendir, ... go to the host
// platform's device table.
#include "host_calls.h"

using testing_support::HostSetup;
using testing_support::TempCard;
namespace fs = std::filesystem;

namespace {

// The whole file, or "!<errno>" when it cannot be opened.
std::string readAll(const std::string& path) {
    errno = 0;
    FILE* f = hostFopen(path.c_str(), "rb");
    if (!f) return "!" + std::to_string(errno);
    std::string text;
    char buffer[256];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0) text.append(buffer, n);
    fclose(f);
    return text;
}

std::string cwd() {
    char buffer[256];
    return hostGetcwd(buffer, sizeof(buffer)) ? buffer : "!" + std::to_string(errno);
}

// Names and types of a listing, "." and ".." left out.
std::vector<std::pair<std::string, int>> listing(const char* path) {
    std::vector<std::pair<std::string, int>> entries;
    hostDIR* dir = hostOpendir(path);
    if (!dir) return entries;
    while (struct dirent* entry = hostReaddir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") entries.push_back({name, entry->d_type});
    }
    hostClosedir(dir);
    std::sort(entries.begin(), entries.end());
    return entries;
}

// Both cards hold files of the same name, and the text in each tells which card and folder a path
// has reached. Every test gets new cards, so it may change them freely.
struct DevicesTest : testing::Test {
    TempCard sd, fat;

    void SetUp() override {
        sd.write("/which.txt", "sd root");
        sd.write("/apps/which.txt", "sd apps");
        sd.write("/apps/sub/which.txt", "sd sub");
        fat.write("/which.txt", "fat root");
        fat.write("/apps/which.txt", "fat apps");
    }

    // Sets the host up as if the program had been started from argv0. The SD card is handed over
    // in DS mode too, where its device must still be out of reach.
    bool mount(const std::string& argv0, bool dsi = true, bool withSd = true) {
        HostSetup setup;
        setup.dsi = dsi;
        setup.sd = withSd ? &sd : nullptr;
        setup.fat = &fat;
        setup.argv0 = argv0;
        return testing_support::setUpHost(setup);
    }

    // Limits, read-only flags and the current directory belong to the host as a whole and not to a
    // card object, so they are dropped before the next test.
    void TearDown() override { hostReset(); }
};

}  // namespace

// The default device and current directory that mounting leaves, seen
// through getcwd and through device-less relative and absolute paths.
TEST_F(DevicesTest, MountSetsDefaultDeviceAndDirectoryFromArgv0) {
    struct Case {
        const char* argv0;
        bool dsi;
        const char* cwd;
        const char* relative;  // "which.txt" reads this
        const char* absolute;  // "/which.txt" reads this
    };
    // The folder of argv0 is taken only if it has a known device, a slash and a directory that
    // exists. Otherwise the result falls back as a whole: "fat:/missing/..." ends in sd:/ and not
    // in fat:/. Without a usable argv0, sd comes before fat, and in DS mode fat is all there is.
    const std::vector<Case> cases = {
        {"", true, "sd:/", "sd root", "sd root"},
        {"sd:/Brindlewick.dsi", true, "sd:/", "sd root", "sd root"},
        {"sd:/apps/sub/Brindlewick.dsi", true, "sd:/apps/sub", "sd sub", "sd root"},
        {"fat:/apps/Brindlewick.nds", true, "fat:/apps", "fat apps", "fat root"},
        {"fat:apps/Brindlewick.nds", true, "fat:/apps", "fat apps", "fat root"},
        {"fat:Brindlewick.nds", true, "sd:/", "sd root", "sd root"},    // no '/'
        {"/apps/Brindlewick.dsi", true, "sd:/", "sd root", "sd root"},  // no device
        {"nitro:/apps/Brindlewick.dsi", true, "sd:/", "sd root", "sd root"},
        {"fat:/missing/Brindlewick.nds", true, "sd:/", "sd root", "sd root"},
        {"SD:/apps/Brindlewick.dsi", true, "sd:/", "sd root", "sd root"},      // names are exact
        {"sd:/apps/Brindlewick.dsi", false, "fat:/", "fat root", "fat root"},  // no sd in DS mode
        {"", false, "fat:/", "fat root", "fat root"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.argv0) + (c.dsi ? " (DSi)" : " (DS)"));
        ASSERT_TRUE(mount(c.argv0, c.dsi));
        EXPECT_EQ(cwd(), c.cwd);
        EXPECT_EQ(readAll("which.txt"), c.relative);
        EXPECT_EQ(readAll("/which.txt"), c.absolute);
        EXPECT_EQ(readAll("sd:/which.txt"), c.dsi ? "sd root" : "!" + std::to_string(ENODEV));
        EXPECT_EQ(readAll("fat:/which.txt"), "fat root");
    }
}

TEST_F(DevicesTest, NothingToMount) {
    struct Case {
        const char* name;
        bool dsi, withSd, missingFat;
    };
    for (const Case& c : std::vector<Case>{{"DS mode, SD card only", false, true, true},
                                           {"fat directory missing", true, false, true}}) {
        SCOPED_TRACE(c.name);
        HostSetup setup;
        setup.dsi = c.dsi;
        setup.sd = c.withSd ? &sd : nullptr;
        setup.mount = false;
        testing_support::setUpHost(setup);
        std::string missing = fat.path() + "/nowhere";
        hostSetCardDirectory("fat", missing.c_str());
        EXPECT_FALSE(fatInitDefault());
        EXPECT_EQ(readAll("/which.txt"), "!" + std::to_string(ENODEV));
        EXPECT_EQ(cwd(), "!" + std::to_string(ENODEV));
        errno = 0;
        EXPECT_EQ(hostOpendir("/"), nullptr);
        EXPECT_EQ(errno, ENODEV);
        EXPECT_NE(hostMkdir("/title", 0777), 0);
        EXPECT_FALSE(fs::exists(sd.path() + "/title"));
    }
}

TEST_F(DevicesTest, UnknownDevicesAndNullPaths) {
    ASSERT_TRUE(mount(""));
    for (const char* path : {"usb:/which.txt", "s:/which.txt", "sdx:/which.txt", "SD:/which.txt",
                             ":/which.txt", "apps/x:/which.txt"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(readAll(path), "!" + std::to_string(ENODEV));
        struct stat st;
        errno = 0;
        EXPECT_EQ(hostStat(path, &st), -1);
        EXPECT_EQ(errno, ENODEV);
    }
    errno = 0;
    EXPECT_EQ(hostFopen(nullptr, "rb"), nullptr);
    EXPECT_NE(errno, 0);
    EXPECT_EQ(hostFopen("sd:/which.txt", "q"), nullptr);
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(DevicesTest, ChdirMovesTheCurrentDirectoryAndDefaultDevice) {
    ASSERT_TRUE(mount(""));
    EXPECT_EQ(hostChdir("fat:/apps"), 0);
    EXPECT_EQ(cwd(), "fat:/apps");
    EXPECT_EQ(readAll("which.txt"), "fat apps");
    EXPECT_EQ(readAll("/which.txt"), "fat root");
    EXPECT_EQ(hostChdir(".."), 0);
    EXPECT_EQ(cwd(), "fat:/");
    EXPECT_EQ(hostChdir(".."), 0) << "the root's parent is the root";
    EXPECT_EQ(cwd(), "fat:/");

    // Each card keeps its own directory; "sd:" relative paths use sd's.
    EXPECT_EQ(hostChdir("sd:apps"), 0);
    EXPECT_EQ(cwd(), "sd:/apps");
    EXPECT_EQ(hostChdir("sub"), 0);
    EXPECT_EQ(readAll("sd:which.txt"), "sd sub");
    EXPECT_EQ(readAll("fat:which.txt"), "fat root");

    struct Refusal {
        const char* path;
        int error;
    };
    for (const Refusal& r : std::vector<Refusal>{{"/missing", ENOENT},
                                                 {"fat:/missing", ENOENT},
                                                 {"/which.txt", ENOTDIR},
                                                 {"usb:/", ENODEV}}) {
        SCOPED_TRACE(r.path);
        errno = 0;
        EXPECT_EQ(hostChdir(r.path), -1);
        EXPECT_EQ(errno, r.error);
        EXPECT_EQ(cwd(), "sd:/apps/sub") << "a failed chdir changes nothing";
    }
}

TEST_F(DevicesTest, GetcwdBuffers) {
    ASSERT_TRUE(mount("sd:/apps/sub/x.dsi"));
    char small[8];
    errno = 0;
    EXPECT_EQ(hostGetcwd(small, sizeof(small)), nullptr);
    EXPECT_EQ(errno, ERANGE);
    char exact[sizeof("sd:/apps/sub")];
    EXPECT_STREQ(hostGetcwd(exact, sizeof(exact)), "sd:/apps/sub");
    char* allocated = hostGetcwd(nullptr, 0);
    ASSERT_NE(allocated, nullptr);
    EXPECT_STREQ(allocated, "sd:/apps/sub");
    free(allocated);
}

// Lexical resolution: no path leaves the card, however it is written.
TEST_F(DevicesTest, PathsResolveInsideTheCard) {
    ASSERT_TRUE(mount(""));
    struct Case {
        const char* path;
        const char* cardPath;  // where it lands
    };
    // The text of the path is worked out before any file is looked at: empty and "." parts drop
    // out, ".." removes the part before it, and at the root it removes nothing. "sd:" alone means
    // sd's current directory, which is the root here.
    const std::vector<Case> cases = {
        {"sd:/apps/which.txt", "/apps/which.txt"},
        {"sd://apps///which.txt", "/apps/which.txt"},
        {"sd:/./apps/./which.txt", "/apps/which.txt"},
        {"sd:/apps/sub/../which.txt", "/apps/which.txt"},
        {"sd:/../../../apps/which.txt", "/apps/which.txt"},
        {"sd:/..", "/"},
        {"sd:", "/"},
        {"/../which.txt", "/which.txt"},
        {"../../which.txt", "/which.txt"},
        {"sd:/etc/passwd", "/etc/passwd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // The root resolves to the card's directory without a slash at the end.
        std::string expected = std::string(c.cardPath) == "/" ? sd.path() : sd.path() + c.cardPath;
        EXPECT_EQ(hostResolvePath(c.path), expected);
    }
    // The same rules seen through a real open: the three steps up stop at the root, and the step
    // out of sub leads back to /apps.
    EXPECT_EQ(readAll("sd:/../../../apps/sub/../which.txt"), "sd apps");
    EXPECT_EQ(readAll("sd:/../../../etc/passwd"), "!" + std::to_string(ENOENT));
    // A host path written as a card path is a path on the card.
    std::string outside = fat.path() + "/which.txt";
    // The file does exist on the host, but the path is taken from sd's root, where there is
    // nothing by that name.
    EXPECT_EQ(readAll("sd:" + outside), "!" + std::to_string(ENOENT));
    // An unknown device has no host path, which is given as an empty string.
    EXPECT_EQ(hostResolvePath("usb:/x"), "");
}

// Links inside the card that lead out of it are refused for every call;
// no link is followed, even one that stays inside: another process could
// change where it leads between a check and the call.
TEST_F(DevicesTest, SymbolicLinksCannotLeaveTheCard) {
    TempCard outside;
    outside.write("/secret.txt", "secret");
    outside.makeDirectory("/dir");
    fs::create_symlink(outside.path() + "/secret.txt", sd.path() + "/outfile");
    fs::create_directory_symlink(outside.path() + "/dir", sd.path() + "/outdir");
    fs::create_directory_symlink(outside.path(), sd.path() + "/apps/up");
    fs::create_symlink(outside.path() + "/new.txt", sd.path() + "/dangling");
    fs::create_symlink("../../../..", sd.path() + "/apps/sub/climb");
    fs::create_directory_symlink("apps/sub", sd.path() + "/indir");
    fs::create_symlink("apps/which.txt", sd.path() + "/infile");
    ASSERT_TRUE(mount(""));

    struct Case {
        const char* path;
        const char* mode;
        int error;  // 0: opens
    };
    const std::vector<Case> cases = {
        {"sd:/outfile", "rb", EACCES},
        {"sd:/outfile", "rb+", EACCES},
        {"sd:/apps/up/secret.txt", "rb", EACCES},
        {"sd:/outdir/new.txt", "wb", EACCES},
        {"sd:/apps/sub/climb/secret.txt", "rb", EACCES},
        {"sd:/dangling", "wb", ENOENT},
        {"sd:/indir/which.txt", "rb", EACCES},
        {"sd:/infile", "rb", EACCES},
        {"sd:/indir/new.txt", "wb", EACCES},
        {"sd:/apps/which.txt", "rb", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + c.mode);
        errno = 0;
        FILE* f = hostFopen(c.path, c.mode);
        EXPECT_EQ(f != nullptr, c.error == 0);
        if (f) fclose(f);
        if (c.error) {
            EXPECT_EQ(errno, c.error);
        }
    }
    EXPECT_EQ(readAll("sd:/infile"), "!" + std::to_string(EACCES));
    EXPECT_FALSE(sd.exists("/apps/sub/new.txt"));

    struct stat st;
    EXPECT_EQ(hostStat("sd:/outdir", &st), -1);
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(hostOpendir("sd:/outdir"), nullptr);
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(hostChdir("sd:/outdir"), -1);
    EXPECT_NE(hostMkdir("sd:/outdir/made", 0777), 0);
    EXPECT_NE(hostRemove("sd:/outdir/../outdir/../outfile/x"), 0);
    EXPECT_NE(hostRename("sd:/apps/which.txt", "sd:/outdir/moved.txt"), 0);
    EXPECT_NE(hostRename("sd:/apps/up/secret.txt", "sd:/stolen.txt"), 0);
    EXPECT_EQ(hostAccess("sd:/outfile", F_OK), -1);
    EXPECT_EQ(hostResolvePath("sd:/outfile"), "");
    EXPECT_EQ(hostStat("sd:/indir", &st), -1);
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(hostOpendir("sd:/indir"), nullptr);
    EXPECT_EQ(hostResolvePath("sd:/indir/which.txt"), "");

    // Listings give a link as a link, never as what it leads to, so that no
    // walk or deletion goes through it.
    using Entries = std::vector<std::pair<std::string, int>>;
    EXPECT_EQ(listing("sd:/"), (Entries{{"apps", DT_DIR},
                                        {"dangling", DT_LNK},
                                        {"indir", DT_LNK},
                                        {"infile", DT_LNK},
                                        {"outdir", DT_LNK},
                                        {"outfile", DT_LNK},
                                        {"which.txt", DT_REG}}));

    // Removing a link removes the link, never what it leads to.
    EXPECT_EQ(hostRemove("sd:/outfile"), 0);
    EXPECT_EQ(hostRemove("sd:/outdir"), 0);
    EXPECT_EQ(hostRmdir("sd:/indir"), -1);  // a link is no directory
    EXPECT_EQ(hostUnlink("sd:/indir"), 0);
    EXPECT_TRUE(sd.exists("/apps/sub"));
    EXPECT_TRUE(outside.exists("/secret.txt"));
    EXPECT_TRUE(outside.exists("/dir"));
    EXPECT_FALSE(outside.exists("/new.txt"));
    EXPECT_FALSE(outside.exists("/dir/made"));
    EXPECT_FALSE(outside.exists("/dir/moved.txt"));
}

// Where the host has no openat2, the walk of one name at a time refuses
// the same links with the same errors.
TEST_F(DevicesTest, TheWalkWithoutOpenat2RefusesAlike) {
    TempCard outside;
    outside.write("/secret.txt", "secret");
    fs::create_symlink(outside.path() + "/secret.txt", sd.path() + "/outfile");
    fs::create_directory_symlink(outside.path(), sd.path() + "/apps/up");
    fs::create_symlink(outside.path() + "/new.txt", sd.path() + "/dangling");
    fs::create_directory_symlink("sub", sd.path() + "/apps/indir");
    ASSERT_TRUE(mount(""));
    struct Case {
        const char* path;
        const char* mode;
        int error;  // 0: opens
    };
    const std::vector<Case> cases = {
        {"sd:/outfile", "rb", EACCES},
        {"sd:/apps/up/secret.txt", "rb", EACCES},
        {"sd:/apps/up/made.txt", "wb", EACCES},
        {"sd:/dangling", "wb", ENOENT},
        {"sd:/apps/indir/which.txt", "rb", EACCES},
        {"sd:/apps/which.txt", "rb", 0},
        {"sd:/apps/sub/made.txt", "wb", 0},
        {"sd:/apps/missing/made.txt", "wb", ENOENT},
        {"sd:/apps/which.txt/x", "rb", ENOTDIR},
    };
    for (bool walk : {true, false}) {
        hostSetPathWalk(walk);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.path) + " " + c.mode + (walk ? " walk" : " openat2"));
            errno = 0;
            FILE* f = hostFopen(c.path, c.mode);
            EXPECT_EQ(f != nullptr, c.error == 0);
            if (f) fclose(f);
            if (c.error) {
                EXPECT_EQ(errno, c.error);
            }
        }
        struct stat st;
        EXPECT_EQ(hostStat("sd:/apps/up", &st), -1);
        EXPECT_EQ(hostMkdir("sd:/apps/up/made", 0777), -1);
        EXPECT_EQ(hostOpendir("sd:/apps/indir"), nullptr);
        EXPECT_EQ(hostStat("sd:/apps/sub", &st), 0);
    }
    hostSetPathWalk(false);
    EXPECT_EQ(hostRemove("sd:/apps/up"), 0);
    EXPECT_TRUE(outside.exists("/secret.txt"));
    EXPECT_FALSE(outside.exists("/made.txt"));
    EXPECT_FALSE(outside.exists("/made"));
}

// A FIFO is no file: every open is refused at once, with or without a
// process at its other end, and a listing gives it as what it is.
TEST_F(DevicesTest, AFifoIsNotAFile) {
    ASSERT_EQ(mkfifo((sd.path() + "/apps/pipe").c_str(), 0644), 0);
    ASSERT_TRUE(mount(""));
    const int reader = open((sd.path() + "/apps/pipe").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    for (bool withReader : {true, false}) {
        if (!withReader) close(reader);
        for (const char* mode : {"rb", "wb", "rb+", "ab", "r+"}) {
            SCOPED_TRACE(std::string(mode) + (withReader ? " with a reader" : ""));
            errno = 0;
            FILE* f = hostFopen("sd:/apps/pipe", mode);
            EXPECT_EQ(f, nullptr);
            if (f) fclose(f);
            EXPECT_EQ(errno, ENXIO);
        }
    }
    struct stat st;
    EXPECT_EQ(hostStat("sd:/apps/pipe", &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    using Entries = std::vector<std::pair<std::string, int>>;
    EXPECT_EQ(listing("sd:/apps"),
              (Entries{{"pipe", DT_FIFO}, {"sub", DT_DIR}, {"which.txt", DT_REG}}));
    EXPECT_EQ(hostRemove("sd:/apps/pipe"), 0);
}

TEST_F(DevicesTest, TheCardDirectoryItselfStays) {
    TempCard empty;
    HostSetup setup;
    setup.sd = &empty;
    ASSERT_TRUE(testing_support::setUpHost(setup));
    for (const char* path : {"sd:/", "/", "sd:/..", "."}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(hostRemove(path), -1);
        EXPECT_EQ(hostRmdir(path), -1);
        EXPECT_EQ(hostRename(path, "sd:/moved"), -1);
        EXPECT_TRUE(fs::is_directory(empty.path()));
    }
    EXPECT_EQ(hostMkdir("sd:/", 0777), -1);
    EXPECT_EQ(errno, EEXIST);
}

TEST_F(DevicesTest, FilesAndDirectories) {
    ASSERT_TRUE(mount(""));
    FILE* f = hostFopen("sd:/new/file.bin", "wb");
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(hostMkdir("sd:/new", 0777), 0);
    EXPECT_EQ(hostMkdir("sd:/new", 0777), -1);
    EXPECT_EQ(errno, EEXIST);
    f = hostFopen("/new/file.bin", "wb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(fwrite("12345", 1, 5, f), 5u);
    EXPECT_EQ(fclose(f), 0);
    EXPECT_EQ(sd.read("/new/file.bin"), romwriter::Bytes({'1', '2', '3', '4', '5'}));

    f = hostFopen("sd:/new/file.bin", "rb+");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(fseek(f, 0, SEEK_END), 0);
    EXPECT_EQ(ftell(f), 5);
    EXPECT_EQ(fseek(f, 1, SEEK_SET), 0);
    EXPECT_EQ(fwrite("x", 1, 1, f), 1u);
    EXPECT_EQ(fclose(f), 0);
    EXPECT_EQ(readAll("sd:/new/file.bin"), "1x345");

    errno = 0;
    EXPECT_EQ(hostFopen("sd:/new", "rb"), nullptr) << "a directory is no file";
    EXPECT_EQ(errno, EISDIR);
    EXPECT_EQ(hostAccess("sd:/new/file.bin", F_OK), 0);
    EXPECT_EQ(hostAccess("sd:/new/none.bin", F_OK), -1);
    EXPECT_EQ(errno, ENOENT);

    using Entries = std::vector<std::pair<std::string, int>>;
    EXPECT_EQ(listing("sd:/"), (Entries{{"apps", DT_DIR}, {"new", DT_DIR}, {"which.txt", DT_REG}}));
    EXPECT_EQ(hostOpendir("sd:/none"), nullptr);
    EXPECT_EQ(errno, ENOENT);

    EXPECT_EQ(hostRemove("sd:/new"), -1) << "not empty";
    EXPECT_EQ(errno, ENOTEMPTY);
    EXPECT_EQ(hostRename("sd:/new/file.bin", "sd:/moved.bin"), 0);
    EXPECT_EQ(hostRename("sd:/moved.bin", "fat:/moved.bin"), -1);
    EXPECT_EQ(errno, EXDEV);
    EXPECT_EQ(hostRemove("sd:/new"), 0);
    EXPECT_EQ(hostRemove("sd:/moved.bin"), 0);
    EXPECT_EQ(hostRemove("sd:/moved.bin"), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(sd.exists("/new"));
}

TEST_F(DevicesTest, ReadOnlyCardRefusesEveryChange) {
    ASSERT_TRUE(mount(""));
    hostSetReadOnly("sd", true);
    struct Change {
        const char* name;
        std::function<int()> call;
    };
    auto opens = [](const char* path, const char* mode) {
        return [=] {
            FILE* f = hostFopen(path, mode);
            if (f) fclose(f);
            return f ? 0 : -1;
        };
    };
    const std::vector<Change> changes = {
        {"wb", opens("sd:/which.txt", "wb")},
        {"wb new", opens("sd:/new.txt", "wb")},
        {"rb+", opens("sd:/which.txt", "rb+")},
        {"r+", opens("sd:/which.txt", "r+")},
        {"ab", opens("sd:/which.txt", "ab")},
        {"mkdir", [] { return hostMkdir("sd:/made", 0777); }},
        {"remove", [] { return hostRemove("sd:/apps/which.txt"); }},
        {"rmdir", [] { return hostRmdir("sd:/apps/sub"); }},
        {"unlink", [] { return hostUnlink("sd:/which.txt"); }},
        {"rename", [] { return hostRename("sd:/which.txt", "sd:/other.txt"); }},
        {"access W_OK", [] { return hostAccess("sd:/which.txt", W_OK); }},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.name);
        errno = 0;
        EXPECT_EQ(c.call(), -1);
        EXPECT_EQ(errno, EROFS);
    }
    EXPECT_EQ(readAll("sd:/which.txt"), "sd root") << "reading still works";
    EXPECT_FALSE(sd.exists("/new.txt"));
    EXPECT_FALSE(sd.exists("/made"));
    EXPECT_TRUE(sd.exists("/apps/which.txt"));
    FILE* f = hostFopen("fat:/new.txt", "wb");
    EXPECT_NE(f, nullptr) << "only the card set read-only";
    if (f) fclose(f);
    hostSetReadOnly("sd", false);
    EXPECT_EQ(hostMkdir("sd:/made", 0777), 0);
}

// A full card: writes fail with ENOSPC once the limit is used up, whether
// fwrite, fflush or fclose hands them to the card.
TEST_F(DevicesTest, WriteLimitFailsWritesWithEnospc) {
    enum Where { AT_FWRITE, AT_FFLUSH, AT_FCLOSE };
    struct Case {
        const char* name;
        long long limit;
        bool unbuffered;
        Where where;
    };
    const std::vector<Case> cases = {
        {"unbuffered, part fits", 10, true, AT_FWRITE},
        {"unbuffered, nothing fits", 0, true, AT_FWRITE},
        {"buffered, at fflush", 10, false, AT_FFLUSH},
        {"buffered, at fclose", 10, false, AT_FCLOSE},
        {"buffered, nothing fits, at fclose", 0, false, AT_FCLOSE},
    };
    const std::string data(20, 'd');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(mount(""));
        hostSetWriteLimit("sd", c.limit);
        FILE* f = hostFopen("sd:/out.bin", "wb");
        ASSERT_NE(f, nullptr);
        if (c.unbuffered) setvbuf(f, nullptr, _IONBF, 0);
        errno = 0;
        size_t written = fwrite(data.data(), 1, data.size(), f);
        if (c.where == AT_FWRITE) {
            EXPECT_LT(written, data.size());
            EXPECT_EQ(errno, ENOSPC);
            EXPECT_TRUE(ferror(f));
            fclose(f);
        } else {
            EXPECT_EQ(written, data.size()) << "still in the buffer";
            if (c.where == AT_FFLUSH) {
                EXPECT_EQ(fflush(f), EOF);
                EXPECT_EQ(errno, ENOSPC);
                fclose(f);
            } else {
                EXPECT_EQ(fclose(f), EOF);
                EXPECT_EQ(errno, ENOSPC);
            }
        }
        EXPECT_EQ(sd.read("/out.bin").size(), static_cast<size_t>(c.limit)) << "what fitted";
    }
}

TEST_F(DevicesTest, WriteLimitIsPerCardAndShared) {
    ASSERT_TRUE(mount(""));
    hostSetWriteLimit("sd", 10);
    FILE* a = hostFopen("sd:/a.bin", "wb");
    FILE* b = hostFopen("sd:/b.bin", "wb");
    ASSERT_TRUE(a && b);
    setvbuf(a, nullptr, _IONBF, 0);
    setvbuf(b, nullptr, _IONBF, 0);
    EXPECT_EQ(fwrite("123456", 1, 6, a), 6u);
    EXPECT_LT(fwrite("123456", 1, 6, b), 6u) << "both files use up one card";
    fclose(a);
    fclose(b);

    FILE* f = hostFopen("fat:/big.bin", "wb");
    ASSERT_NE(f, nullptr);
    std::string big(5000, 'x');
    EXPECT_EQ(fwrite(big.data(), 1, big.size(), f), big.size());
    EXPECT_EQ(fclose(f), 0) << "the other card has no limit";

    // Reading, seeking and telling through a limited file.
    f = hostFopen("sd:/a.bin", "rb+");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(fseek(f, 0, SEEK_END), 0);
    EXPECT_EQ(ftell(f), 6);
    EXPECT_EQ(fseek(f, 2, SEEK_SET), 0);
    char got[4] = {};
    EXPECT_EQ(fread(got, 1, 3, f), 3u);
    EXPECT_STREQ(got, "345");
    EXPECT_EQ(fclose(f), 0);

    hostSetWriteLimit("sd", -1);
    f = hostFopen("sd:/c.bin", "wb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(fwrite(big.data(), 1, big.size(), f), big.size());
    EXPECT_EQ(fclose(f), 0) << "no limit any more";
}

TEST_F(DevicesTest, StatvfsHasTheConsolesShape) {
    ASSERT_TRUE(mount(""));
    const u64 hostTotal = fs::space(sd.path()).capacity;
    struct statvfs st;
    ASSERT_EQ(hostStatvfs("/", &st), 0);
    EXPECT_EQ(u64(st.f_bsize) * st.f_blocks, hostTotal);
    EXPECT_LE(u64(st.f_bsize) * st.f_bavail, u64(st.f_bsize) * st.f_blocks);

    struct Case {
        const char* name;
        unsigned long long total, available;
    };
    const std::vector<Case> cases = {
        {"1 GiB, 512 MiB free", 1ull << 30, 512ull << 20},
        {"32 GiB, full", 32ull << 30, 0},
        {"odd figures", 1000001, 3},
        {"nothing", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hostSetStatvfs("sd", false, c.total, c.available);
        ASSERT_EQ(hostStatvfs("/", &st), 0);
        EXPECT_EQ(u64(st.f_bsize) * st.f_blocks, c.total);
        EXPECT_EQ(u64(st.f_bsize) * st.f_bavail, c.available);
    }
    hostSetStatvfs("sd", true, 0, 0);
    EXPECT_EQ(hostStatvfs("sd:/", &st), -1);
    ASSERT_EQ(hostStatvfs("fat:/", &st), 0) << "only the card it was set for";
    EXPECT_GT(st.f_blocks, 0u);
    hostClearStatvfs();
    ASSERT_EQ(hostStatvfs("sd:/apps", &st), 0);
    EXPECT_EQ(u64(st.f_bsize) * st.f_blocks, hostTotal);
}
