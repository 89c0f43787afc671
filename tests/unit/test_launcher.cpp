// The launcher as a user runs it: misuse, help, headless runs and statuses.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "test_support.h"

using namespace testing_support;

namespace {

int count(const std::string& text, const std::string& what) {
    int n = 0;
    // The search resumes one character after each hit, so it would count overlapping matches too;
    // the texts looked for here cannot overlap themselves.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

}  // namespace

TEST(Launcher, MisuseIsRefusedWithOneLine) {
    TempCard card;
    card.write("/file.txt", std::string("not a directory"));
    // A script that is good in itself, so that the case giving both --keys and --keys-file can
    // fail only for using them together.
    card.write("/keys", std::string("A\nB\n"));
    const std::string dir = card.path();
    const std::string file = card.hostPath("/file.txt");
    struct Case {
        std::vector<std::string> args;
        std::string named;  // what the message must name
    };
    // Most cases add a valid --keys so that the fault under test is reported and not the lack of a
    // terminal. A bad option, or one without its value, is named even without keys. The last path
    // holds a newline, which must show as ? to keep the message on one line.
    const std::vector<Case> cases = {
        {{"--bogus"}, "'--bogus'"},
        {{"-x", "--keys", "A"}, "'-x'"},
        {{"--sd"}, "--sd needs a value"},
        {{"--keys", "A", "--language"}, "--language needs a value"},
        {{"--sd", dir + "/missing", "--keys", "A"}, "--sd: '" + dir + "/missing'"},
        {{"--fat", file, "--keys", "A"}, "is not a directory"},
        {{"--sd", "", "--keys", "A"}, "--sd: ''"},
        {{"--sd", dir, "--sd", dir, "--keys", "A"}, "--sd is given twice"},
        {{"--language", "8", "--keys", "A"}, "--language: '8'"},
        {{"--language", "-1", "--keys", "A"}, "--language: '-1'"},
        {{"--language", "1x", "--keys", "A"}, "--language: '1x'"},
        {{"--language", "", "--keys", "A"}, "--language: ''"},
        {{"--keys", "A", "--keys-file", card.hostPath("/keys")}, "cannot be used together"},
        {{"--keys-file", dir + "/none"}, "cannot read '" + dir + "/none'"},
        {{"--keys-file", dir}, "cannot read '" + dir + "'"},
        {{"--keys", "A FOO B"}, "'FOO'"},
        {{"--keys", "A*0"}, "'A*0'"},
        {{"--dump", dir + "/no/such/dir/dump.txt", "--keys", "A"}, "--dump"},
        {{"--dump", "", "--keys", "A"}, "--dump"},
        {{}, "needs a terminal"},
        {{"--sd", dir}, "needs a terminal"},
        {{"--sd", dir + "/two\nlines", "--keys", "A"}, "two?lines"},
    };
    for (const Case& c : cases) {
        std::string trace;
        for (const std::string& a : c.args) trace += " [" + a + "]";
        SCOPED_TRACE("brindlewick" + trace);
        LauncherResult r = runLauncher(c.args);
        EXPECT_EQ(r.status, 64);
        EXPECT_EQ(r.out, "") << "nothing starts";
        // Searching backwards from position 0 can match only there, so this tests that the message
        // starts with the program's name.
        EXPECT_EQ(r.err.rfind("brindlewick: ", 0), 0u) << r.err;
        EXPECT_EQ(count(r.err, "\n"), 1) << r.err;
        EXPECT_EQ(r.err.back(), '\n');
        EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
    }
}

TEST(Launcher, HelpExplainsEveryOption) {
    for (const char* option : {"--help", "-h"}) {
        SCOPED_TRACE(option);
        // Help wins over the bad option after it, which would otherwise end in status 64.
        LauncherResult r = runLauncher({option, "--bogus"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out.rfind("Usage: brindlewick ", 0), 0u);
        for (const char* word :
             {"--sd DIR", "--fat DIR", "--ds", "--language N", "--keys SCRIPT", "--keys-file FILE",
              "--dump FILE", "--version", "ARG", "wait:N", "dump", "64"}) {
            EXPECT_NE(r.out.find(word), std::string::npos) << word;
        }
    }
}

// With no card the system shows its mount failure box and waits for A, B or
// START; that is enough to drive both ways a headless run ends.
TEST(Launcher, HeadlessEndsWithZeroWhenTheProgramReturns) {
    // B closes the box and the program returns. The script asks for no dump, so the single
    // snapshot is the one written at the end.
    LauncherResult r = runLauncher({"--keys", "B"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(count(r.out, "== snapshot "), 1);
    EXPECT_EQ(r.out.find("== snapshot 1 ==\n-- top --\n"), 0u);
    // The bars enclose a whole row of 32 columns: 25 characters of text and 7 blanks. The padding
    // is therefore part of the match.
    EXPECT_NE(r.out.find("|fatInitDefault()...Failed       |"), std::string::npos) << r.out;
}

TEST(Launcher, HeadlessEndsWithTwoWhenTheScriptRunsOut) {
    // The part after # is a comment inside the script itself, so the steps are just the dump and
    // X.
    LauncherResult r = runLauncher({"--keys", "dump X # X does not close the box"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(count(r.out, "== snapshot "), 2) << "the dump, then the final snapshot";
    EXPECT_NE(r.out.find("== snapshot 2 ==\n"), std::string::npos);
    // The row appears once in each snapshot. Two matches show that the box was still open after X
    // was pressed.
    EXPECT_EQ(count(r.out, "|Okay - [A]                      |"), 2);
}

// A dump that cannot be written is said, not left to the status alone.
TEST(Launcher, ADumpThatCannotBeWrittenIsSaid) {
    for (const char* keys : {"dump X # X does not close the box", "wait, dump\nSTART"}) {
        SCOPED_TRACE(keys);
        LauncherResult r = runLauncher({"--keys", keys, "--dump", "/dev/full"});
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find(strerror(ENOSPC)), std::string::npos) << r.err;
    }
}

TEST(Launcher, DumpFileAndKeyFile) {
    TempCard card;
    // This covers a comment line, a comma as separator and several lines in one file. START closes
    // the box, so the run ends with 0.
    card.write("/keys", std::string("# close the box\nwait, dump\nSTART\n"));
    std::string dump = card.hostPath("/out/dump.txt");
    LauncherResult r = runLauncher({"--keys-file", card.hostPath("/keys"), "--dump", dump});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "") << "snapshots go to the dump file";
    std::string text;
    for (uint8_t b : card.read("/out/dump.txt")) text += static_cast<char>(b);
    // The dump token writes the first snapshot and the program's return the second, both into the
    // same file.
    EXPECT_EQ(count(text, "== snapshot "), 2);
    EXPECT_NE(text.find("== snapshot 2 =="), std::string::npos);
}

TEST(Launcher, ArgumentsAfterTheOptionsAreNotOptions) {
    // Options end either at "--" or at the first plain argument, here "x". Were --bogus still read
    // as an option, the status would be 64, as in the misuse test.
    for (std::vector<std::string> args :
         {std::vector<std::string>{"--keys", "B", "--", "--bogus"},
          std::vector<std::string>{"--keys", "B", "x", "--bogus"}}) {
        LauncherResult r = runLauncher(args);
        EXPECT_EQ(r.status, 0) << r.err;
    }
}
