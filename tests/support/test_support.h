// What the tests share: temporary card directories, the host platform set up
// as the launcher would, key scripts run in-process, and screen reading.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "host.h"
#include "romwriter.h"

namespace testing_support {

// A temporary directory standing for a card, removed with everything in it
// when the object goes.
class TempCard {
  public:
    TempCard();
    ~TempCard();
    TempCard(const TempCard&) = delete;
    TempCard& operator=(const TempCard&) = delete;
    const std::string& path() const { return path_; }
    // Host path of a card path such as "/roms/game.nds"; parents are made.
    std::string hostPath(const std::string& cardPath) const;
    void write(const std::string& cardPath, const romwriter::Bytes& data) const;
    void write(const std::string& cardPath, const std::string& text) const;
    romwriter::Bytes read(const std::string& cardPath) const;
    bool exists(const std::string& cardPath) const;
    void makeDirectory(const std::string& cardPath) const;

  private:
    std::string path_;
};

struct HostSetup {
    bool dsi = true;
    int language = 1;
    const TempCard* sd = nullptr;
    const TempCard* fat = nullptr;
    std::string argv0 = {};  // empty: none
    bool mount = true;       // call fatInitDefault
};

// hostReset, then configures the platform as the launcher would, sets up the
// two consoles as start-up does, and (with mount) mounts the cards. Returns
// fatInitDefault's result (true without mount).
bool setUpHost(const HostSetup& setup);

// Thrown when the system samples the keys with no script step left.
struct ScriptEnded {};

// Loads `script` (the launcher's key-script grammar) and runs `body`; a body
// that samples past the script's end is stopped with ScriptEnded, which
// this returns as false. True when the body returned by itself.
bool runWithKeys(const std::string& script, const std::function<void()>& body);

// Rows of a screen as text (32 characters each) and colour letters
// (w r y g, '.' for an empty cell), as in the launcher's snapshots.
std::vector<std::string> screenText(bool top);
std::vector<std::string> screenColours(bool top);
std::string screenRow(bool top, int row);

// The real images of the shared corpus: the folder BRINDLEWICK_CORPUS names
// (or its roms/ folder) when set, otherwise shared/corpus/roms beside the
// repository. Read when the tests run.
std::string corpusDir();
std::string corpusPath(const std::string& name);
std::vector<std::string> corpusImages();
// Empty when the corpus is there; otherwise the one line that says what is
// missing and how to point at a corpus.
std::string corpusMissing();
// CI sets CI=true: there a missing corpus is a failure, not a skip.
bool corpusRequired();

}  // namespace testing_support

// At the top of a test (or before its corpus part) that reads the corpus:
// without one the test is skipped with one line, or fails under CI=true.
#define REQUIRE_CORPUS()                                                     \
    do {                                                                     \
        const std::string corpusMissing_ = testing_support::corpusMissing(); \
        if (!corpusMissing_.empty()) {                                       \
            if (testing_support::corpusRequired()) FAIL() << corpusMissing_; \
            GTEST_SKIP() << corpusMissing_;                                  \
        }                                                                    \
    } while (0)

namespace testing_support {

// Runs the built launcher with arguments; gives its exit status and what it
// wrote to standard output and standard error.
struct LauncherResult {
    int status = -1;
    std::string out;
    std::string err;
};
LauncherResult runLauncher(const std::vector<std::string>& args);

// A program as a child (found on PATH when it has no slash), its standard
// input /dev/null, its output and errors together in the file `log`; -1 when
// it could not be started.
int spawnLogged(const std::string& program, const std::vector<std::string>& args,
                const std::string& log);

// The program image and templates the build wrote.
std::string builtImage(const std::string& name);  // "Brindlewick.dsi", "sdcard.nds", ...

// Card faults on the host's operation hook (hostSetOperationHook): a hook
// that fails the n-th card operation from now with `error` and lets every
// other one run (n < 1 removes the hook), and the operations' names.
void failOperation(long long n, int error);
const char* operationName(HostOperationKind kind);

}  // namespace testing_support
