// Registered devices: the standard calls reach a devoptab device's
// operations, FILE* and DIR work on it unchanged, missing operations give
// ENOSYS.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "host_calls.h"
#include "test_support.h"

using testing_support::HostSetup;
using testing_support::TempCard;

namespace {

// A tiny read-only device over a few strings. It keeps its own current
// directory, as the embedded filesystem does.
namespace mem {

// Keys are paths as local() returns them: absolute, with no device prefix. Open records point
// straight into these strings, so the map has to stay unchanged while a file is open.
const std::map<std::string, std::string> files = {{"/a.txt", "hello world"}, {"/sub/b.bin", "bee"}};
const std::map<std::string, std::vector<std::string>> dirs = {{"/", {"a.txt", "sub"}},
                                                              {"/sub", {"b.bin"}}};

// Holds a path with no trailing slash except for the root itself; local() relies on that when it
// joins a relative name.
std::string cwd = "/";
int opens, closes, dirCloses, lastFlags;
std::string lastPath;
// Sticky: once a single open gets a record with a non-zero byte it stays false until SetUp, so one
// check at the end of a test covers all its opens.
bool recordsZeroed;

// Per-file state, built in memory the caller provides with structSize bytes. The padding makes the
// record larger than the fields in use, so the zero check also covers bytes that no operation
// reads.
struct OpenFile {
    const std::string* data;
    off_t pos;
    char padding[40];
};

struct Listing {
    const std::vector<std::string>* names;
    size_t next;
};

bool zeroed(const void* record, size_t size) {
    const char* bytes = static_cast<const char*>(record);
    return std::all_of(bytes, bytes + size, [](char b) { return b == 0; });
}

// Turns a device path into a map key: drops everything up to the first colon, puts the current
// directory before a relative name, then removes one trailing slash. With cwd "/sub", "mem:b.bin"
// becomes "/sub/b.bin", and "mem:" becomes "/sub/" and then "/sub". The size test keeps the root
// from shrinking to nothing.
std::string local(const char* path) {
    const char* colon = strchr(path, ':');
    std::string rest = colon ? colon + 1 : path;
    if (rest.empty() || rest[0] != '/') rest = (cwd == "/" ? "/" : cwd + "/") + rest;
    if (rest.size() > 1 && rest.back() == '/') rest.pop_back();
    return rest;
}

int openFile(_reent* r, void* record, const char* path, int flags, int) {
    opens++;
    lastFlags = flags;
    lastPath = path;
    // Has to run before the record is filled in below, and it also runs for opens that go on to
    // fail.
    recordsZeroed = recordsZeroed && zeroed(record, sizeof(OpenFile));
    if (strcmp(path, "mem:/silent") == 0) return -1;  // fails without a code
    auto it = files.find(local(path));
    if (it == files.end()) {
        r->_errno = ENOENT;
        return -1;
    }
    *static_cast<OpenFile*>(record) = {&it->second, 0, {}};
    // The flags are recorded but not acted on, so a file opened with "wb" succeeds and keeps its
    // text.
    return 0;
}

int closeFile(_reent*, void*) {
    closes++;
    return 0;
}

ssize_t readFile(_reent*, void* fd, char* ptr, size_t len) {
    OpenFile* f = static_cast<OpenFile*>(fd);
    // Clamps to what is left: at position 6 of "hello world" a request for 100 gives 5, and at 11
    // it gives 0, which means end of file. The subtraction cannot wrap because seekFile keeps pos
    // between 0 and the size.
    size_t n = std::min(len, f->data->size() - static_cast<size_t>(f->pos));
    memcpy(ptr, f->data->data() + f->pos, n);
    f->pos += static_cast<off_t>(n);
    return static_cast<ssize_t>(n);
}

// Beyond the end is refused without a code.
off_t seekFile(_reent*, void* fd, off_t pos, int dir) {
    OpenFile* f = static_cast<OpenFile*>(fd);
    off_t base = dir == SEEK_SET   ? 0
                 : dir == SEEK_CUR ? f->pos
                                   : static_cast<off_t>(f->data->size());
    // Landing exactly on the size is allowed: for 11 bytes, SEEK_END with 0 gives 11, while
    // SEEK_END with 1 gives 12 and is refused. pos is assigned only after this check, so a refusal
    // leaves it as it was.
    if (base + pos > static_cast<off_t>(f->data->size()) || base + pos < 0) return -1;
    return f->pos = base + pos;
}

int statPath(_reent* r, const char* path, struct stat* st) {
    std::string name = local(path);
    if (auto it = files.find(name); it != files.end()) {
        st->st_mode = S_IFREG;
        st->st_size = static_cast<off_t>(it->second.size());
        return 0;
    }
    if (dirs.count(name)) {
        st->st_mode = S_IFDIR;
        return 0;
    }
    r->_errno = ENOENT;
    return -1;
}

int changeDir(_reent* r, const char* path) {
    std::string name = local(path);
    if (!dirs.count(name)) {
        r->_errno = ENOENT;
        return -1;
    }
    // Stored only after the lookup succeeds, so a failed change keeps the old directory, and in
    // the form local() produces, so it can be used as a prefix.
    cwd = name;
    return 0;
}

// The listing's state lives in dirStruct, dirStateSize bytes supplied by the caller. Success is
// reported by handing back the same state, failure by null.
DIR_ITER* openDir(_reent* r, DIR_ITER* state, const char* path) {
    recordsZeroed = recordsZeroed && zeroed(state->dirStruct, sizeof(Listing));
    auto it = dirs.find(local(path));
    if (it == dirs.end()) {
        r->_errno = ENOENT;
        return nullptr;
    }
    *static_cast<Listing*>(state->dirStruct) = {&it->second, 0};
    return state;
}

int resetDir(_reent*, DIR_ITER* state) {
    static_cast<Listing*>(state->dirStruct)->next = 0;
    return 0;
}

int nextEntry(_reent* r, DIR_ITER* state, char* filename, struct stat* st) {
    Listing* l = static_cast<Listing*>(state->dirStruct);
    if (l->next >= l->names->size()) {
        // The end of the listing comes out as a failure with EIO. Listings expects readdir to turn
        // this into a plain null with errno untouched.
        r->_errno = EIO;
        return -1;
    }
    const std::string& name = (*l->names)[l->next++];
    strcpy(filename, name.c_str());
    // A name without a dot counts as a directory. Files get mode 0, with no type bits at all, and
    // Listings still expects DT_REG for them.
    st->st_mode = name.find('.') == std::string::npos ? S_IFDIR : 0;
    return 0;
}

int closeDir(_reent*, DIR_ITER*) {
    dirCloses++;
    return 0;
}

// Operations not set here stay null, which is what the ENOSYS tests depend on. Only the name's
// pointer is kept, so the caller's string must outlive the device.
devoptab_t device(const char* name) {
    devoptab_t d = {};
    d.name = name;
    d.structSize = sizeof(OpenFile);
    d.open_r = openFile;
    d.close_r = closeFile;
    d.read_r = readFile;
    d.seek_r = seekFile;
    d.stat_r = statPath;
    d.chdir_r = changeDir;
    d.dirStateSize = sizeof(Listing);
    d.diropen_r = openDir;
    d.dirreset_r = resetDir;
    d.dirnext_r = nextEntry;
    d.dirclose_r = closeDir;
    return d;
}

}  // namespace mem

const devoptab_t memDevice = mem::device("mem");

// Stops at the first empty read, so a read error ends the text just as the end of the file does.
// "world" arrives as four bytes, then one, then none.
std::string readAll(FILE* f) {
    std::string text;
    char buffer[4];  // small, so that reads take several calls
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0) text.append(buffer, n);
    return text;
}

struct DevoptabTest : testing::Test {
    TempCard sd;

    void SetUp() override {
        sd.write("/which.txt", "sd root");
        HostSetup setup;
        setup.sd = &sd;
        ASSERT_TRUE(testing_support::setUpHost(setup));
        // The fake device's state is global and outlives a test;
        // ChdirMovesOnlyTheDevicesDirectory, for one, leaves cwd at "/sub".
        mem::cwd = "/";
        mem::opens = mem::closes = mem::dirCloses = 0;
        mem::recordsZeroed = true;
        ASSERT_GE(AddDevice(&memDevice), 0);
    }

    void TearDown() override { hostReset(); }
};

}  // namespace

TEST_F(DevoptabTest, FilesReadSeekAndTellThroughFile) {
    for (bool unbuffered : {false, true}) {
        SCOPED_TRACE(unbuffered ? "unbuffered" : "buffered");
        mem::closes = 0;
        FILE* f = hostFopen("mem:/a.txt", "rb");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(mem::lastPath, "mem:/a.txt") << "the device gets the whole path";
        if (unbuffered) {
            EXPECT_EQ(setvbuf(f, nullptr, _IONBF, 0), 0);
        }
        char hello[6] = {};
        EXPECT_EQ(fread(hello, 1, 5, f), 5u);
        EXPECT_STREQ(hello, "hello");
        EXPECT_EQ(ftell(f), 5);
        EXPECT_EQ(fseek(f, 0, SEEK_END), 0);
        EXPECT_EQ(ftell(f), 11);
        EXPECT_NE(fseek(f, 1, SEEK_END), 0) << "beyond the end";
        EXPECT_EQ(ftell(f), 11) << "a refused seek moves nothing";
        EXPECT_EQ(fgetc(f), EOF);
        EXPECT_EQ(fseek(f, 6, SEEK_SET), 0);
        EXPECT_EQ(readAll(f), "world");
        EXPECT_EQ(fseek(f, -5, SEEK_CUR), 0);
        EXPECT_EQ(readAll(f), "world");
        EXPECT_EQ(fclose(f), 0);
        EXPECT_EQ(mem::closes, 1);
    }
    EXPECT_TRUE(mem::recordsZeroed);
}

TEST_F(DevoptabTest, OpenModesBecomeFlags) {
    struct Case {
        const char* mode;
        int flags;
    };
    const std::vector<Case> cases = {
        {"rb", O_RDONLY},
        {"r", O_RDONLY},
        {"rb+", O_RDWR},
        {"r+", O_RDWR},
        {"wb", O_WRONLY | O_CREAT | O_TRUNC},
        {"w+", O_RDWR | O_CREAT | O_TRUNC},
        {"ab", O_WRONLY | O_CREAT | O_APPEND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        FILE* f = hostFopen("mem:a.txt", c.mode);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(mem::lastFlags, c.flags);
        fclose(f);
    }
}

TEST_F(DevoptabTest, FailedOpensKeepTheDevicesCode) {
    errno = 0;
    EXPECT_EQ(hostFopen("mem:/none.txt", "rb"), nullptr);
    EXPECT_EQ(errno, ENOENT);
    errno = 0;
    EXPECT_EQ(hostFopen("mem:/silent", "rb"), nullptr);
    EXPECT_NE(errno, 0) << "a failure without a code still reads as one";
    EXPECT_EQ(mem::closes, 0);
}

TEST_F(DevoptabTest, WritesWithoutAWriteOperationFailWithEnosys) {
    FILE* f = hostFopen("mem:/a.txt", "wb");
    ASSERT_NE(f, nullptr) << "the device decides what opens";
    setvbuf(f, nullptr, _IONBF, 0);
    errno = 0;
    EXPECT_EQ(fwrite("x", 1, 1, f), 0u);
    EXPECT_EQ(errno, ENOSYS);
    fclose(f);

    f = hostFopen("mem:/a.txt", "wb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(fwrite("xyz", 1, 3, f), 3u) << "buffered";
    errno = 0;
    EXPECT_EQ(fclose(f), EOF);
    EXPECT_EQ(errno, ENOSYS);
    EXPECT_EQ(mem::closes, 2);
}

TEST_F(DevoptabTest, Listings) {
    hostDIR* dir = hostOpendir("mem:/");
    ASSERT_NE(dir, nullptr);
    for (int pass = 0; pass < 2; pass++) {
        SCOPED_TRACE(pass);
        std::vector<std::pair<std::string, int>> entries;
        errno = 0;
        while (struct dirent* e = hostReaddir(dir)) entries.push_back({e->d_name, e->d_type});
        EXPECT_EQ(errno, 0) << "the end of a listing is no error";
        EXPECT_EQ(entries,
                  (std::vector<std::pair<std::string, int>>{{"a.txt", DT_REG}, {"sub", DT_DIR}}));
        hostRewinddir(dir);
    }
    EXPECT_EQ(hostClosedir(dir), 0);
    EXPECT_EQ(mem::dirCloses, 1);
    EXPECT_TRUE(mem::recordsZeroed);

    errno = 0;
    EXPECT_EQ(hostOpendir("mem:/none"), nullptr);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(mem::dirCloses, 1);
}

TEST_F(DevoptabTest, StatAndAccess) {
    struct stat st;
    ASSERT_EQ(hostStat("mem:/a.txt", &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_size, 11);
    ASSERT_EQ(hostStat("mem:/sub", &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(hostStat("mem:/none", &st), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(hostAccess("mem:/sub/b.bin", F_OK), 0);
    EXPECT_EQ(hostAccess("mem:/none", F_OK), -1);
}

// The device's own directory moves; the default device stays the card.
TEST_F(DevoptabTest, ChdirMovesOnlyTheDevicesDirectory) {
    EXPECT_EQ(hostChdir("mem:/sub"), 0);
    EXPECT_EQ(mem::cwd, "/sub");
    FILE* f = hostFopen("mem:b.bin", "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(readAll(f), "bee");
    fclose(f);
    char cwd[64];
    EXPECT_STREQ(hostGetcwd(cwd, sizeof(cwd)), "sd:/");
    f = hostFopen("which.txt", "rb");
    ASSERT_NE(f, nullptr) << "device-less paths still reach the card";
    EXPECT_EQ(readAll(f), "sd root");
    fclose(f);
    EXPECT_EQ(hostChdir("mem:/none"), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(mem::cwd, "/sub");
}

TEST_F(DevoptabTest, MissingOperationsGiveEnosys) {
    struct statvfs vfs;
    struct Case {
        const char* name;
        std::function<int()> call;
    };
    const std::vector<Case> cases = {
        {"mkdir", [] { return hostMkdir("mem:/made", 0777); }},
        {"remove", [] { return hostRemove("mem:/a.txt"); }},
        {"unlink", [] { return hostUnlink("mem:/a.txt"); }},
        {"rmdir", [] { return hostRmdir("mem:/sub"); }},
        {"rename", [] { return hostRename("mem:/a.txt", "mem:/b.txt"); }},
        {"statvfs", [&] { return hostStatvfs("mem:/", &vfs); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        errno = 0;
        EXPECT_EQ(c.call(), -1);
        EXPECT_EQ(errno, ENOSYS);
    }
    EXPECT_EQ(hostRename("mem:/a.txt", "sd:/a.txt"), -1);
    EXPECT_EQ(errno, EXDEV);
}

TEST_F(DevoptabTest, DeviceTable) {
    static const devoptab_t other = [] {
        devoptab_t d = mem::device("mem");
        d.read_r = [](_reent*, void*, char* ptr, size_t len) -> ssize_t {
            memset(ptr, 'o', len);
            return static_cast<ssize_t>(len);
        };
        return d;
    }();
    int slot = AddDevice(&memDevice);
    EXPECT_EQ(AddDevice(&other), slot) << "the same name takes the same slot";
    FILE* f = hostFopen("mem:/a.txt", "rb");
    ASSERT_NE(f, nullptr);
    char c = 0;
    EXPECT_EQ(fread(&c, 1, 1, f), 1u);
    EXPECT_EQ(c, 'o') << "the newer device answers";
    fclose(f);

    for (const char* path : {"me:/a.txt", "memx:/a.txt", "MEM:/a.txt"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(hostFopen(path, "rb"), nullptr);
        EXPECT_EQ(errno, ENODEV);
    }
    EXPECT_EQ(AddDevice(nullptr), -1);
    static const devoptab_t unnamed = mem::device("");
    EXPECT_EQ(AddDevice(&unnamed), -1);

    // The table fills up; the card mounted and "mem" hold two slots.
    static std::vector<std::string> names;
    static std::vector<devoptab_t> devices;
    names.clear();
    devices.clear();
    for (int i = 0; i < 20; i++) names.push_back("dev" + std::to_string(i));
    for (const std::string& name : names) devices.push_back(mem::device(name.c_str()));
    int added = 0;
    while (added < 20 && AddDevice(&devices[added]) >= 0) added++;
    EXPECT_EQ(added, 14);
    EXPECT_EQ(AddDevice(&memDevice), slot) << "replacing needs no free slot";

    hostReset();
    EXPECT_EQ(hostFopen("mem:/a.txt", "rb"), nullptr);
    EXPECT_EQ(errno, ENODEV) << "a reset leaves no device";
}
