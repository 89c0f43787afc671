// The nitro: device over a fixture image: paths, listings, reads and seeks,
// over every image source the mount can choose.
#include <gtest/gtest.h>

#include "test_nitrofs_helpers.h"

using namespace nitro_test;

namespace {

// What a path should lead to. checkPathCase turns each value into a set of results for opening,
// stat and listing.
enum Expect { EXPECT_FILE, EXPECT_DIRECTORY, EXPECT_MISSING };

struct PathCase {
    const char* what;
    const char* cwd;  // the device's current directory for this case
    const char* path;
    Expect expect;
    // Points to the expected bytes and is needed only with EXPECT_FILE, where checkPathCase
    // dereferences it. The other cases leave it null.
    const Bytes* content = nullptr;
};

const std::vector<PathCase> PATH_CASES = {
    {"absolute path", "nitro:/", "nitro:/sdcard.nds", EXPECT_FILE, &SDCARD},
    {"relative to the root", "nitro:/", "nitro:sdcard.nds", EXPECT_FILE, &SDCARD},
    {"doubled slash", "nitro:/", "nitro://sdcard.nds", EXPECT_FILE, &SDCARD},
    {"dot stays", "nitro:/", "nitro:/./sdcard.nds", EXPECT_FILE, &SDCARD},
    {"the root's parent is the root", "nitro:/", "nitro:/../sdcard.nds", EXPECT_FILE, &SDCARD},
    {"names are byte for byte", "nitro:/", "nitro:/SDCARD.NDS", EXPECT_MISSING},
    {"a prefix of a name", "nitro:/", "nitro:/di", EXPECT_MISSING},
    {"a directory", "nitro:/", "nitro:/dir", EXPECT_DIRECTORY},
    {"a directory with a trailing slash", "nitro:/", "nitro:/dir/", EXPECT_DIRECTORY},
    {"an empty directory", "nitro:/", "nitro:/empty", EXPECT_DIRECTORY},
    {"a file in the middle", "nitro:/", "nitro:/sdcard.nds/x", EXPECT_MISSING},
    {"a file named as a directory", "nitro:/", "nitro:/dir/inner.bin/", EXPECT_MISSING},
    {"the root", "nitro:/", "nitro:/", EXPECT_DIRECTORY},
    {"the device alone", "nitro:/", "nitro:", EXPECT_DIRECTORY},
    {"nested file", "nitro:/", "nitro:/dir/sub/deep.txt", EXPECT_FILE, &DEEP},
    {"dot-dot inside a path", "nitro:/", "nitro:/dir/sub/../inner.bin", EXPECT_FILE, &INNER},
    {"dots everywhere", "nitro:/", "nitro:/dir/./sub/../../flashcard.nds", EXPECT_FILE, &FLASHCARD},
    {"dot-dot names a directory", "nitro:/", "nitro:/dir/sub/..", EXPECT_DIRECTORY},
    {"a file of a sub-directory is not in the root", "nitro:/", "nitro:/inner.bin", EXPECT_MISSING},
    {"a missing name in an empty directory", "nitro:/", "nitro:/empty/x", EXPECT_MISSING},
    {"an empty file", "nitro:/", "nitro:/zero.bin", EXPECT_FILE, &ZERO},
    {"one byte short of a name", "nitro:/", "nitro:/dir/sub/deep.tx", EXPECT_MISSING},
    {"relative to a sub-directory", "nitro:/dir", "nitro:inner.bin", EXPECT_FILE, &INNER},
    {"up from a sub-directory", "nitro:/dir", "nitro:../sdcard.nds", EXPECT_FILE, &SDCARD},
    {"down from a sub-directory", "nitro:/dir", "nitro:sub/deep.txt", EXPECT_FILE, &DEEP},
    {"absolute from a sub-directory", "nitro:/dir", "nitro:/sdcard.nds", EXPECT_FILE, &SDCARD},
    {"a root file relative to a sub-directory", "nitro:/dir", "nitro:sdcard.nds", EXPECT_MISSING},
    {"the current directory", "nitro:/dir/sub", "nitro:", EXPECT_DIRECTORY},
};

// Tries the same path in three ways, as a file, by stat and as a directory, and checks that all
// three agree on what it is.
void checkPathCase(const PathCase& c) {
    // Has to come first, because the relative paths below are resolved against this directory.
    ASSERT_EQ(changeDirectory(c.cwd), 0);
    ReadResult read = readWhole(c.path);
    StatResult st = statPath(c.path);
    Listing listing = listDirectory(c.path);
    if (c.expect == EXPECT_FILE) {
        // Fatal, since comparing the content after a failed open would only add noise.
        ASSERT_EQ(read.error, 0);
        EXPECT_EQ(read.data, *c.content);
        EXPECT_EQ(st.result, 0);
        // The mode holds the file type alone, without permission bits, so it is compared as a
        // whole.
        EXPECT_EQ(st.mode, mode_t(S_IFREG));
        EXPECT_EQ(st.size, off_t(c.content->size()));
    } else {
        // Opening a directory as a file gives the same error as a missing name. Only stat and the
        // listing tell the two apart.
        EXPECT_EQ(read.error, ENOENT);
    }
    if (c.expect == EXPECT_DIRECTORY) {
        EXPECT_EQ(st.result, 0);
        EXPECT_EQ(st.mode, mode_t(S_IFDIR));
        EXPECT_EQ(listing.openError, 0);
        // Even an empty directory lists the two dots. The check is fatal because the next lines
        // index both.
        ASSERT_GE(listing.names.size(), 2u);
        EXPECT_EQ(listing.names[0], ".");
        EXPECT_EQ(listing.names[1], "..");
    } else {
        EXPECT_EQ(listing.openError, ENOENT);
    }
    if (c.expect == EXPECT_MISSING) {
        EXPECT_EQ(st.result, -1);
        EXPECT_EQ(st.error, ENOENT);
    }
}

}  // namespace

class NitroSources : public ::testing::Test {
  protected:
    // Runs `check` once per image source, mounted afresh.
    void forEachSource(const std::function<void()>& check) {
        for (const Source& source : sources()) {
            SCOPED_TRACE(source.name);
            // Lives until the end of the round, so the card is still there while the check reads
            // from the mount.
            TempCard card;
            // A mount reports success as 1. A failure leaves the whole loop, so the remaining
            // sources are not tried.
            ASSERT_EQ(source.mount(card), 1);
            // A fatal failure inside the check leaves only the check, and the next source still
            // gets its turn.
            check();
        }
    }
};

TEST_F(NitroSources, PathsReachTheRightEntries) {
    forEachSource([] {
        for (const PathCase& c : PATH_CASES) {
            SCOPED_TRACE(std::string(c.what) + ": " + c.path + " from " + c.cwd);
            // A fatal failure returns from checkPathCase only, so the remaining paths are still
            // tried.
            checkPathCase(c);
        }
    });
}

TEST_F(NitroSources, ListingsGiveDotsThenTableOrderThenEio) {
    forEachSource([] {
        Listing root = listDirectory("nitro:/");
        const std::vector<std::string> names = {".",   "..",    "sdcard.nds", "flashcard.nds",
                                                "dir", "empty", "zero.bin"};
        // A listing marks only directories; a file's mode is 0 here, although stat reports S_IFREG
        // for the same file.
        const std::vector<mode_t> modes = {S_IFDIR, S_IFDIR, 0, 0, S_IFDIR, S_IFDIR, 0};
        EXPECT_EQ(root.names, names);
        EXPECT_EQ(root.modes, modes);
        // Files carry their size; directories get none written.
        EXPECT_EQ(root.sizes[2], off_t(SDCARD.size()));
        EXPECT_EQ(root.sizes[3], off_t(FLASHCARD.size()));
        // Stays at -1 because no size was written for the directory, which sets it apart from the
        // empty file's real size of 0.
        EXPECT_EQ(root.sizes[4], -1);
        EXPECT_EQ(root.sizes[6], 0);
        // The end of a listing is reported as an error, EIO, and not as a plain stop.
        EXPECT_EQ(root.endError, EIO);

        // The dot-dot leads back to /dir, so its entries appear and not those of sub.
        Listing dir = listDirectory("nitro:/dir/sub/..");
        EXPECT_EQ(dir.names, (std::vector<std::string>{".", "..", "inner.bin", "sub"}));
        Listing empty = listDirectory("nitro:/empty");
        EXPECT_EQ(empty.names, (std::vector<std::string>{".", ".."}));
        EXPECT_EQ(empty.endError, EIO);
    });
}

TEST_F(NitroSources, ListingStaysAtItsEndUntilReset) {
    forEachSource([] {
        // The caller owns the listing's state and passes it through the iterator. Working on it
        // directly, without a helper, allows calls after the end.
        nitroDIRStruct state{};
        DIR_ITER iter{0, &state};
        _reent r{0};
        ASSERT_NE(nitroFSdevoptab.diropen_r(&r, &iter, "nitro:/empty"), nullptr);
        // One more than the longest name, for the closing zero.
        char name[NITRO_NAME_MAX + 1];
        // No status record: only the names come back.
        EXPECT_EQ(nitroFSdevoptab.dirnext_r(&r, &iter, name, nullptr), 0);
        // The directory is empty, so after this second name, the dot-dot, the listing is at its
        // end.
        EXPECT_EQ(nitroFSdevoptab.dirnext_r(&r, &iter, name, nullptr), 0);
        for (int i = 0; i < 3; i++) {
            // Cleared in each round so that EIO is proved to be set again by each call, not left
            // over from the one before.
            r._errno = 0;
            EXPECT_EQ(nitroFSdevoptab.dirnext_r(&r, &iter, name, nullptr), -1);
            EXPECT_EQ(r._errno, EIO);
        }
        EXPECT_EQ(nitroFSdevoptab.dirreset_r(&r, &iter), 0);
        // After the reset the listing begins again with the single dot, not with the first real
        // entry.
        ASSERT_EQ(nitroFSdevoptab.dirnext_r(&r, &iter, name, nullptr), 0);
        EXPECT_STREQ(name, ".");
    });
}

// Follows one open file through its range, each step relying on the position left by the one
// before. The end itself is a valid position; one byte further is not.
TEST_F(NitroSources, SeeksAndReadsStayInsideTheFile) {
    forEachSource([] {
        nitroFSStruct file{};
        ASSERT_EQ(openFile("nitro:/dir/inner.bin", &file), 0);
        _reent r{0};
        const off_t size = off_t(INNER.size());
        EXPECT_EQ(nitroFSdevoptab.seek_r(&r, &file, 0, SEEK_END), size);
        // A seek past the end returns -1 but leaves both the position and errno alone, as the next
        // two checks show. A seek before the start, by contrast, sets EINVAL.
        EXPECT_EQ(nitroFSdevoptab.seek_r(&r, &file, 1, SEEK_END), -1);
        EXPECT_EQ(nitroFSdevoptab.seek_r(&r, &file, 0, SEEK_CUR), size);  // position kept
        EXPECT_EQ(r._errno, 0);
        char buffer[64];
        // At the end a read returns 0, which means no more data and not an error.
        EXPECT_EQ(nitroFSdevoptab.read_r(&r, &file, buffer, sizeof(buffer)), 0);
        // A read that would cross the end is shortened.
        EXPECT_EQ(nitroFSdevoptab.seek_r(&r, &file, -10, SEEK_END), size - 10);
        ASSERT_EQ(nitroFSdevoptab.read_r(&r, &file, buffer, sizeof(buffer)), 10);
        EXPECT_EQ(Bytes(buffer, buffer + 10), Bytes(INNER.end() - 10, INNER.end()));
        EXPECT_EQ(nitroFSdevoptab.seek_r(&r, &file, 5, SEEK_SET), 5);
        // 5 + 3 = 8, so the read of 4 that follows must give bytes 8 to 11.
        EXPECT_EQ(nitroFSdevoptab.seek_r(&r, &file, 3, SEEK_CUR), 8);
        ASSERT_EQ(nitroFSdevoptab.read_r(&r, &file, buffer, 4), 4);
        EXPECT_EQ(Bytes(buffer, buffer + 4), Bytes(INNER.begin() + 8, INNER.begin() + 12));
        struct stat st = {};
        EXPECT_EQ(nitroFSdevoptab.fstat_r(&r, &file, &st), 0);
        EXPECT_EQ(st.st_size, size);
    });
}

// Bytes before the file belong to other files or the tables.
TEST_F(NitroSources, SeekBeforeTheStartIsRefused) {
    forEachSource([] {
        nitroFSStruct file{};
        ASSERT_EQ(openFile("nitro:/flashcard.nds", &file), 0);
        _reent r{0};
        // Gives the file a position other than 0, so the last check can tell a kept position from
        // one that fell back to the start.
        EXPECT_EQ(nitroFSdevoptab.seek_r(&r, &file, 100, SEEK_SET), 100);
        EXPECT_EQ(nitroFSdevoptab.seek_r(&r, &file, -1, SEEK_SET), -1);
        EXPECT_EQ(r._errno, EINVAL);
        // 100 - 101 = -1, one byte before the file, so a relative seek is held to the same limit
        // as an absolute one.
        EXPECT_EQ(nitroFSdevoptab.seek_r(&r, &file, -101, SEEK_CUR), -1);
        EXPECT_EQ(nitroFSdevoptab.seek_r(&r, &file, 0, SEEK_CUR), 100);
    });
}

// Every read names its own position, so files read in turns stay apart.
TEST_F(NitroSources, InterleavedReadsOfTwoFiles) {
    forEachSource([] {
        nitroFSStruct a{}, b{};
        ASSERT_EQ(openFile("nitro:/sdcard.nds", &a), 0);
        ASSERT_EQ(openFile("nitro:/flashcard.nds", &b), 0);
        _reent r{0};
        Bytes gotA, gotB;
        char chunk[100];
        // 20 rounds of 100 bytes take the first 2000 bytes of one file. The other must be read
        // whole within that, and rounds after its end add nothing.
        for (int i = 0; i < 20; i++) {
            ssize_t n = nitroFSdevoptab.read_r(&r, &a, chunk, sizeof(chunk));
            gotA.insert(gotA.end(), chunk, chunk + n);
            n = nitroFSdevoptab.read_r(&r, &b, chunk, sizeof(chunk));
            gotB.insert(gotB.end(), chunk, chunk + n);
        }
        EXPECT_EQ(gotA, Bytes(SDCARD.begin(), SDCARD.begin() + 2000));
        EXPECT_EQ(gotB, FLASHCARD);
    });
}

// A failed open fills in ENOENT only where errno was 0; a value that was already there stays. This
// holds for a missing name, a directory opened as a file and a path through a missing directory.
TEST(NitroErrors, FailedOpenKeepsAnErrnoAlreadySet) {
    TempCard card;
    ASSERT_EQ(mountFile(card, fixtureImage(), true), 1);
    struct Case {
        const char* path;
        int before;
        int after;
    };
    const std::vector<Case> cases = {
        {"nitro:/missing", 0, ENOENT},
        {"nitro:/missing", EACCES, EACCES},
        {"nitro:/dir", EBADF, EBADF},
        {"nitro:/nowhere/file", 0, ENOENT},
        {"nitro:/nowhere/file", EEXIST, EEXIST},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " errno before " + std::to_string(c.before));
        nitroFSStruct file{};
        // The last argument is the errno in place before the call, and the result is the one found
        // after it.
        EXPECT_EQ(openFile(c.path, &file, c.before), c.after);
    }
}

// Relative paths depend on the current directory, so a refused change must not move it, not even
// halfway.
TEST(NitroErrors, ChdirToAMissingDirectoryOrAFileKeepsTheCurrentOne) {
    TempCard card;
    ASSERT_EQ(mountFile(card, fixtureImage(), true), 1);
    ASSERT_EQ(changeDirectory("nitro:/dir"), 0);
    EXPECT_EQ(changeDirectory("nitro:/nowhere"), ENOENT);
    EXPECT_EQ(changeDirectory("nitro:/sdcard.nds"), ENOENT);
    _reent r{0};
    // Called directly on the device table to pass a null path, which is refused with the same
    // ENOENT as a missing directory.
    EXPECT_EQ(nitroFSdevoptab.chdir_r(&r, nullptr), -1);
    EXPECT_EQ(r._errno, ENOENT);
    // inner.bin exists in /dir but not in the root, so finding it by its bare name proves that all
    // three failed changes left /dir in place.
    EXPECT_EQ(readWhole("nitro:inner.bin").data, INNER);
    // A new mount starts at the root again.
    ASSERT_EQ(nitroFSInit("sd:/image.nds"), 1);
    // sdcard.nds is in the root and not in /dir, so this relative path works only if the new mount
    // dropped the old directory.
    EXPECT_EQ(readWhole("nitro:sdcard.nds").data, SDCARD);
}

TEST(NitroErrors, TheTableLeavesEveryChangeEmpty) {
    EXPECT_STREQ(nitroFSdevoptab.name, "nitro");
    // The C library sets aside this much room for each open file and each listing, so the sizes
    // have to match the structures that the handlers use.
    EXPECT_EQ(nitroFSdevoptab.structSize, int(sizeof(nitroFSStruct)));
    EXPECT_EQ(nitroFSdevoptab.dirStateSize, int(sizeof(nitroDIRStruct)));
    // The device is read-only: an operation that would change something has no handler at all,
    // rather than one that returns an error.
    EXPECT_EQ(nitroFSdevoptab.write_r, nullptr);
    EXPECT_EQ(nitroFSdevoptab.unlink_r, nullptr);
    EXPECT_EQ(nitroFSdevoptab.rename_r, nullptr);
    EXPECT_EQ(nitroFSdevoptab.mkdir_r, nullptr);
    EXPECT_EQ(nitroFSdevoptab.rmdir_r, nullptr);
    EXPECT_EQ(nitroFSdevoptab.ftruncate_r, nullptr);
    EXPECT_EQ(nitroFSdevoptab.statvfs_r, nullptr);
    EXPECT_EQ(nitroFSdevoptab.deviceData, nullptr);
}
