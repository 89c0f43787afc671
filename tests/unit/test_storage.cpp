// File and directory operations, the size printer and the progress bar.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "console_frontend.h"
#include "main.h"
#include "storage.h"
#include "test_support.h"

using romwriter::Bytes;

// Console output as the system's own printf reaches it.
int hostPrintf(const char* format, ...);

namespace {

// Rows count from 0, so this is the last of the console's 24 rows. The bar is drawn on the top
// screen.
const int BAR_ROW = 23;

// One card serves a whole test. start() sets the host up again with the same card, so the screens
// are fresh while files written earlier in the test stay.
struct StorageTest : testing::Test {
    testing_support::TempCard card;

    void SetUp() override {
        // clearProgressBar draws on the top screen and so needs a host. The second start() removes
        // what it left: a top console still selected for output.
        start();
        clearProgressBar();  // the bar's count outlives a test
        start();
    }
    void start() {
        testing_support::HostSetup setup;
        setup.sd = &card;
        // ASSERT_TRUE needs a function that returns void, and a failure leaves only this function.
        ASSERT_TRUE(testing_support::setUpHost(setup));
    }
    static Bytes pattern(size_t size) {
        Bytes b(size);
        // Neighbouring bytes differ and the sequence repeats only after 256 bytes, so a copy that
        // starts at the wrong offset shows. Byte 100, for example, is 703 mod 256 = 191.
        for (size_t i = 0; i < size; i++) b[i] = uint8_t(i * 7 + 3);
        return b;
    }
    // The rows written on the bottom screen, without trailing blanks.
    static std::vector<std::string> bottomRows() {
        std::vector<std::string> rows = testing_support::screenText(false);
        // Padding goes first, then the empty rows at the end. An empty row between two written
        // ones stays, so a gap in the output still fails a comparison.
        for (std::string& row : rows) {
            while (!row.empty() && row.back() == ' ') row.pop_back();
        }
        while (!rows.empty() && rows.back().empty()) rows.pop_back();
        return rows;
    }
    static std::string bar() { return testing_support::screenRow(true, BAR_ROW); }
    // One letter per cell: 'g' is green and '.' a cell without a colour of its own.
    static std::string barColours() { return testing_support::screenColours(true)[BAR_ROW]; }
};

// The expected bar: brackets in columns 0 and 31 with n marks from column 1 on. n must stay within
// 0 to 30, as a 31st mark would overwrite the closing bracket. marks(3) is "[|||", 27 blanks and
// "]".
std::string marks(int n) {
    std::string s(32, ' ');
    s[0] = '[';
    s[31] = ']';
    for (int i = 1; i <= n; i++) s[i] = '|';
    return s;
}

// Which console takes output now: print a fresh marker in the corner and
// look for it.
bool printsOnBottom() {
    // Kept between calls so that each call prints another letter than the last. With a fixed
    // letter, one left in the corner by an earlier call would look like a hit.
    static char marker = 'A';
    marker = marker == 'Z' ? 'A' : marker + 1;
    // The escape sequence moves the cursor to the top left corner of the selected console. The
    // letter overwrites that cell, so check row 0 before calling this.
    hostPrintf("\e[0;0H%c", marker);
    return testing_support::screenRow(false, 0)[0] == marker;
}

}  // namespace

TEST_F(StorageTest, PrintBytes) {
    struct Case {
        unsigned long long bytes;
        const char* shown;
    };
    const std::vector<Case> cases = {
        {0, "0B"},
        {1023, "1023B"},
        {1024, "1.00KB"},
        {1536, "1.50KB"},
        {1048575, "1024.00KB"},
        {1048576, "1.00MB"},
        {4194304, "4.00MB"},
        {1073741823, "1024.00MB"},
        {1073741824, "1.00GB"},
        {5497558138880ull, "5120.00GB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        clearScreen(&bottomScreen);
        printBytes(c.bytes);
        hostPrintf("|");
        EXPECT_EQ(testing_support::screenRow(false, 0),
                  (std::string(c.shown) + "|").append(31 - strlen(c.shown), ' '));
    }
}

TEST_F(StorageTest, ProgressBar) {
    struct Case {
        const char* name;
        std::vector<float> steps;
        bool clearBefore;  // a clearProgressBar before the last step
        std::string row;
        std::string colours;
    };
    const std::string green(32, 'g');
    const std::string none(32, '.');
    // Only the brackets and the marks are green; the cells not yet reached keep '.'.
    auto colours = [](int n) {
        std::string s(32, '.');
        s[0] = s[31] = 'g';
        for (int i = 1; i <= n; i++) s[i] = 'g';
        return s;
    };
    // Marks are the fraction times 30, cut down: 0.999 gives 29.97 and so 29. A smaller value
    // never takes marks away: 0.2 would be 6, but the 15 from 0.5 stay. Only clearProgressBar lets
    // the bar start again, as 0.9 followed by a clear and 0.1 ends at 3.
    const std::vector<Case> cases = {
        {"below 0 draws nothing", {-0.5f}, false, std::string(32, ' '), none},
        {"not a number draws nothing", {NAN}, false, std::string(32, ' '), none},
        {"above 1: all marks", {1.5f}, false, marks(30), green},
        {"0.999: 29 marks", {0.999f}, false, marks(29), colours(29)},
        {"a half", {0.5f}, false, marks(15), colours(15)},
        {"a drop leaves the marks", {0.5f, 0.2f}, false, marks(15), colours(15)},
        {"zero then more: brackets again", {0.5f, -1.0f, 0.1f}, false, marks(15), colours(15)},
        {"cleared, then drawn from nothing", {0.9f, 0.1f}, true, marks(3), colours(3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start();
        for (size_t i = 0; i < c.steps.size(); i++) {
            if (c.clearBefore && i + 1 == c.steps.size()) {
                clearProgressBar();
                EXPECT_EQ(bar(), std::string(32, ' '));
            }
            printProgressBar(c.steps[i]);
        }
        EXPECT_EQ(bar(), c.row);
        // After a clear only the characters are compared; the colours entry of that case isn't
        // read.
        if (!c.clearBefore) {
            EXPECT_EQ(barColours(), c.colours);
        }
        // start() doesn't reset the count of marks. Left at 30 by the 1.5 case, it would keep the
        // 0.999 case from drawing its 29.
        clearProgressBar();
    }
}

// Drawing the bar switches the console that printf writes to. Code that prints on the bottom
// screen must select it again after a drawing or a clear, since neither switches back.
TEST_F(StorageTest, ProgressBarLeavesTheConsoleAloneWhenNothingChanges) {
    printProgressBar(0.0f);
    EXPECT_TRUE(printsOnBottom()) << "no change: the bottom console stays selected";
    printProgressBar(0.5f);
    EXPECT_FALSE(printsOnBottom()) << "a drawing selects the top console";
    clearProgressBar();
    EXPECT_EQ(bar(), std::string(32, ' '));
    EXPECT_FALSE(printsOnBottom());
}

// printProgress leaves out the float work for counts that draw nothing: the
// bar after each count is the one printProgressBar of the quotient draws.
TEST_F(StorageTest, ProgressOfACountDrawsWhatTheQuotientDraws) {
    struct Case {
        unsigned long long total;
        unsigned long long step;
    };
    const std::vector<Case> cases = {
        {1, 1},
        {127, 128},
        {128, 128},
        {129, 128},
        {3000, 7},
        {107072, 128},
        {(16u << 20) + 17, 4096},
        {0x7FFFFFFFull, 1 << 20},
        {0xFFFFFFFFull, 77777777},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.total);
        std::vector<unsigned long long> counts;
        for (unsigned long long done = 0; done < c.total; done += c.step) counts.push_back(done);
        // The end, a repeat of it, past it, and a count that goes back.
        counts.insert(counts.end(), {c.total, c.total, c.total + 1, c.total / 3});
        std::vector<std::string> shown, expected;
        start();
        for (unsigned long long done : counts) {
            printProgress(done, c.total);
            shown.push_back(bar());
        }
        clearProgressBar();
        for (unsigned long long done : counts) {
            printProgressBar((float)done / (float)c.total);
            expected.push_back(bar());
        }
        clearProgressBar();
        EXPECT_EQ(shown, expected);
    }
    start();
    printProgress(0, 0);
    EXPECT_EQ(bar(), std::string(32, ' ')) << "0 of 0 is no number: nothing drawn";
    clearProgressBar();
}

TEST_F(StorageTest, Existence) {
    // The card's own helpers take paths without a device, while the functions under test see the
    // same file under "sd:".
    card.write("/file.bin", "data");
    card.makeDirectory("/dir");
    EXPECT_TRUE(fileExists("sd:/file.bin"));
    EXPECT_FALSE(fileExists("sd:/dir"));
    EXPECT_FALSE(fileExists("sd:/missing"));
    EXPECT_FALSE(fileExists(nullptr));
    EXPECT_TRUE(dirExists("sd:/dir"));
    EXPECT_TRUE(dirExists("sd:/"));
    EXPECT_FALSE(dirExists("sd:/file.bin"));
    EXPECT_FALSE(dirExists("sd:/missing"));
    EXPECT_FALSE(dirExists(nullptr));
}

TEST_F(StorageTest, FileSizes) {
    card.write("/file.bin", pattern(1000));
    EXPECT_EQ(getFileSizePath("sd:/file.bin"), 1000u);
    // A missing file and a null path both give 0, so the size alone doesn't tell them from an
    // empty file.
    EXPECT_EQ(getFileSizePath("sd:/missing"), 0u);
    EXPECT_EQ(getFileSizePath(nullptr), 0u);
    EXPECT_EQ(getFileSize(nullptr), 0u);
    FILE* f = fopen(card.hostPath("/file.bin").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // Starting at 600 shows that the whole size is returned and not the 400 bytes left. The old
    // position is lost, so a caller must seek again before it goes on reading.
    fseek(f, 600, SEEK_SET);
    EXPECT_EQ(getFileSize(f), 1000u);
    EXPECT_EQ(ftell(f), 0) << "the stream is rewound";
    fclose(f);
}

// A source device that hands out at most 128 bytes a read and notes how many
// progress marks were up at each read.
struct CountingSource {
    // Static because the device callbacks are plain functions without an object. A test must set
    // the data and empty the list before each copy.
    static Bytes data;
    static std::vector<int> marksAtRead;

    // fileStruct is the block of structSize bytes that belongs to one open file. Here it holds
    // just the read position.
    static int open(_reent*, void* fileStruct, const char*, int, int) {
        *static_cast<size_t*>(fileStruct) = 0;
        return 0;
    }
    static int close(_reent*, void*) { return 0; }
    static ssize_t read(_reent*, void* fd, char* ptr, size_t len) {
        size_t& at = *static_cast<size_t*>(fd);
        // The bar is taken from the screen before any byte is handed out, so each entry shows the
        // progress made by the earlier reads.
        const std::string bar = testing_support::screenRow(true, BAR_ROW);
        marksAtRead.push_back(int(std::count(bar.begin(), bar.end(), '|')));
        // The 128-byte cap keeps a buffered stream from fetching the whole file in one read, which
        // would leave a single entry. At the end n is 0, which means end of file. The position
        // must not exceed the data's size, as the subtraction is unsigned.
        size_t n = std::min({len, size_t(128), data.size() - at});
        std::memcpy(ptr, data.data() + at, n);
        at += n;
        return ssize_t(n);
    }
    static off_t seek(_reent*, void* fd, off_t pos, int dir) {
        size_t& at = *static_cast<size_t*>(fd);
        off_t base = dir == SEEK_SET ? 0 : dir == SEEK_CUR ? off_t(at) : off_t(data.size());
        at = size_t(base + pos);
        return off_t(at);
    }
    static const devoptab_t* device() {
        // AddDevice keeps the pointer and not a copy, so the table must outlive the call.
        static devoptab_t d = {};
        d.name = "cnt";
        d.structSize = sizeof(size_t);
        d.open_r = open;
        d.close_r = close;
        d.read_r = read;
        d.seek_r = seek;
        return &d;
    }
};
Bytes CountingSource::data;
std::vector<int> CountingSource::marksAtRead;

// Each 128-byte piece is read after the bar shows the pieces before it.
TEST_F(StorageTest, CopyReadsInPiecesWithTheBar) {
    struct Case {
        size_t size;
        std::vector<int> marksAtRead;
    };
    const std::vector<Case> cases = {
        {300, {0, 12, 25}},
        {256, {0, 15}},  // the third, empty request reads nothing
        {128, {0}},
        {0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        start();
        ASSERT_GE(AddDevice(CountingSource::device()), 0);
        CountingSource::data = pattern(c.size);
        CountingSource::marksAtRead.clear();
        EXPECT_EQ(copyFile(consoleFrontend(), "cnt:/src.bin", "sd:/dst.bin"), COPY_DONE);
        EXPECT_EQ(CountingSource::marksAtRead, c.marksAtRead);
        EXPECT_EQ(card.read("/dst.bin"), CountingSource::data);
        EXPECT_EQ(bar(), std::string(32, ' ')) << "the bar is cleared";
        EXPECT_TRUE(printsOnBottom()) << "the bottom console is selected at the end";
    }
}

TEST_F(StorageTest, CopyPart) {
    const Bytes data = pattern(1000);
    card.write("/src.bin", data);
    EXPECT_EQ(copyFilePart(consoleFrontend(), "sd:/src.bin", 100, 300, "sd:/part.bin"), COPY_DONE);
    EXPECT_EQ(card.read("/part.bin"), Bytes(data.begin() + 100, data.begin() + 400));
    // Past the source's end the loop stops with what there was.
    EXPECT_EQ(copyFilePart(consoleFrontend(), "sd:/src.bin", 900, 300, "sd:/tail.bin"), COPY_DONE);
    EXPECT_EQ(card.read("/tail.bin"), Bytes(data.begin() + 900, data.end()));
}

TEST_F(StorageTest, CopyFailures) {
    card.write("/src.bin", pattern(300));
    card.write("/dst.bin", "keep me");
    struct Case {
        const char* name;
        const char* src;
        const char* dst;
        int code;
        int error;  // errno after the copy, 0: not looked at
    };
    const std::vector<Case> cases = {
        {"null source", nullptr, "sd:/dst.bin", COPY_NO_SOURCE_PATH, 0},
        {"null destination", "sd:/src.bin", nullptr, COPY_NO_DESTINATION_PATH, 0},
        {"missing source", "sd:/missing.bin", "sd:/dst.bin", COPY_SOURCE_OPEN_FAILED, ENOENT},
        {"destination in a missing directory", "sd:/src.bin", "sd:/no/dst.bin",
         COPY_DESTINATION_OPEN_FAILED, ENOENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        errno = 0;
        EXPECT_EQ(copyFile(consoleFrontend(), c.src, c.dst), c.code);
        if (c.error) {
            EXPECT_EQ(errno, c.error);
        }
        EXPECT_EQ(copyFilePart(consoleFrontend(), c.src, 0, 300, c.dst), c.code);
        EXPECT_EQ(card.read("/dst.bin"), Bytes({'k', 'e', 'e', 'p', ' ', 'm', 'e'}));
    }
}

TEST_F(StorageTest, CopyReplacesTheDestination) {
    card.write("/dst.bin", pattern(5000));
    card.write("/src.bin", "short");
    EXPECT_EQ(copyFile(consoleFrontend(), "sd:/src.bin", "sd:/dst.bin"), COPY_DONE);
    EXPECT_EQ(card.read("/dst.bin"), Bytes({'s', 'h', 'o', 'r', 't'}));
}

// A full card must not pass for a finished copy.
TEST_F(StorageTest, CopyReportsAFailedWrite) {
    struct Case {
        long long limit;
        size_t size;
    };
    for (const Case& c : std::vector<Case>{{100, 300}, {0, 1}, {4096, 100000}}) {
        SCOPED_TRACE(c.limit);
        start();
        card.write("/src.bin", pattern(c.size));
        hostSetWriteLimit("sd", c.limit);
        errno = 0;
        EXPECT_EQ(copyFile(consoleFrontend(), "sd:/src.bin", "sd:/dst.bin"), COPY_WRITE_FAILED);
        EXPECT_EQ(errno, ENOSPC);
        EXPECT_EQ(bar(), std::string(32, ' '));
        EXPECT_TRUE(printsOnBottom());
        hostSetWriteLimit("sd", -1);
        EXPECT_LT(card.read("/dst.bin").size(), c.size);
    }
    EXPECT_EQ(copyFile(consoleFrontend(), "sd:/src.bin", "sd:/dst.bin"), COPY_DONE)
        << "with room again";
}

TEST_F(StorageTest, DeleteDir) {
    struct Case {
        const char* name;
        std::vector<std::string> files;
        std::vector<std::string> dirs;
        const char* path;
        bool result;
        std::vector<std::string> lines;  // in order
        std::vector<std::string> gone;
    };
    const std::vector<Case> cases = {
        {"one file",
         {"/t/c/0.app"},
         {},
         "sd:/t",
         true,
         {"sd:/t/c/0.app...Done", "sd:/t/c...Done", "sd:/t...Done"},
         {"/t"}},
        {"empty directory", {}, {"/empty"}, "sd:/empty", true, {"sd:/empty...Done"}, {"/empty"}},
        {"missing path", {}, {}, "sd:/missing", false, {"sd:/missing...Fail"}, {}},
        {"plain file",
         {"/plain.nds"},
         {},
         "sd:/plain.nds",
         false,
         {"sd:/plain.nds...Done"},
         {"/plain.nds"}},
        {"the root", {"/keep.bin"}, {}, "/", false, {}, {}},
        {"null", {}, {}, nullptr, false, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start();
        for (const std::string& f : c.files) card.write(f, "x");
        for (const std::string& d : c.dirs) card.makeDirectory(d);
        EXPECT_EQ(deleteDir(consoleFrontend(), c.path), c.result);
        EXPECT_EQ(bottomRows(), c.lines);
        for (const std::string& g : c.gone) EXPECT_FALSE(card.exists(g)) << g;
    }
    EXPECT_TRUE(card.exists("/keep.bin"));
}

TEST_F(StorageTest, DeleteDirColours) {
    start();
    card.makeDirectory("/empty");
    ASSERT_TRUE(deleteDir(consoleFrontend(), "sd:/empty"));
    ASSERT_FALSE(deleteDir(consoleFrontend(), "sd:/gone"));
    const std::vector<std::string> colours = testing_support::screenColours(false);
    EXPECT_EQ(colours[0].substr(0, 16), std::string(12, 'w') + "gggg");
    EXPECT_EQ(colours[1].substr(0, 15), std::string(11, 'w') + "rrrr");
}

// A tree: every directory is reported after everything in it.
TEST_F(StorageTest, DeleteDirTreeIsDepthFirst) {
    // Short names, so that no report line wraps.
    const std::string root = "/t/4b414243";
    const std::vector<std::string> files = {root + "/c/0.app", root + "/c/t.tmd", root + "/d/p.sav",
                                            root + "/r.txt"};
    for (const std::string& f : files) card.write(f, "x");
    card.makeDirectory(root + "/d/e");
    EXPECT_TRUE(deleteDir(consoleFrontend(), ("sd:" + root).c_str()));
    std::vector<std::string> lines = bottomRows();
    std::vector<std::string> expected = {"c",       "c/0.app", "c/t.tmd", "d",
                                         "d/p.sav", "d/e",     "r.txt",   ""};
    ASSERT_EQ(lines.size(), expected.size());
    auto position = [&](const std::string& entry) {
        std::string line = "sd:" + root + (entry.empty() ? "" : "/" + entry) + "...Done";
        return std::find(lines.begin(), lines.end(), line) - lines.begin();
    };
    for (const std::string& entry : expected)
        EXPECT_LT(position(entry), long(lines.size())) << entry;
    EXPECT_LT(position("c/0.app"), position("c"));
    EXPECT_LT(position("c/t.tmd"), position("c"));
    EXPECT_LT(position("d/p.sav"), position("d"));
    EXPECT_LT(position("d/e"), position("d"));
    EXPECT_EQ(position(""), long(lines.size()) - 1);
    EXPECT_FALSE(card.exists(root));
    EXPECT_TRUE(card.exists("/t"));
}

TEST_F(StorageTest, DirSize) {
    card.write("/tree/a/one.bin", pattern(100));
    card.write("/tree/b/c/two.bin", pattern(200));
    card.makeDirectory("/tree/empty");
    card.write("/plain.bin", pattern(50));
    // Files at every depth count, 100 + 200, and directories add nothing.
    EXPECT_EQ(getDirSize("sd:/tree"), 300u);
    EXPECT_EQ(getDirSize("sd:/tree/empty"), 0u);
    EXPECT_EQ(getDirSize("sd:/missing"), 0u);
    EXPECT_EQ(getDirSize("sd:/plain.bin"), 0u);
    EXPECT_EQ(getDirSize(nullptr), 0u);
}

// Joined paths that don't fit are refused, never cut: a cut path could name
// another file.
TEST_F(StorageTest, LongPathsAreRefused) {
    // "sd:/d/" and 253 characters fill the size walk's 260 bytes.
    card.write("/d/" + std::string(253, 'x'), pattern(200));
    card.write("/d/" + std::string(255, 'x'), pattern(100));
    EXPECT_EQ(getDirSize("sd:/d"), 200u);

    const std::string deep = "/" + std::string(255, 'a') + "/" + std::string(255, 'b');
    card.write(deep, "x");
    EXPECT_FALSE(deleteDir(consoleFrontend(), ("sd:/" + std::string(255, 'a')).c_str()));
    EXPECT_TRUE(card.exists(deep));
}
