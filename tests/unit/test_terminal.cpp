// The terminal front end through a real pseudo-terminal: the launcher runs
// under a small job-control shell of the test's own (which, like an
// interactive shell, takes the terminal back and resets its modes when the
// job stops), and what it draws is read back through a small terminal model.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "romwriter.h"
#include "test_support.h"

namespace {

// How long a test waits for what it expects before it gives up (a bound,
// not a measurement: a correct program gets there at once).
constexpr auto PATIENCE = std::chrono::seconds(20);

// What the launcher's output leaves on a terminal, for the subset of
// sequences it writes: cursor moves, clears, colours, the alternate screen
// and the cursor's visibility.
class TerminalModel {
  public:
    void resize(int rows, int columns) {
        rows_ = rows;
        columns_ = columns;
        clear();
    }
    void feed(const std::string& bytes) {
        pending_ += bytes;
        size_t at = 0;
        while (at < pending_.size()) {
            const size_t used = step(at);
            if (used == 0) break;  // incomplete: wait for more
            at += used;
        }
        pending_.erase(0, at);
    }
    bool contains(const std::string& text) const {
        for (const std::string& row : text_())
            if (row.find(text) != std::string::npos) return true;
        return false;
    }
    std::string dump() const {
        std::string all;
        for (const std::string& row : text_()) all += "|" + row + "|\n";
        return all;
    }
    bool alternate = false;
    bool cursorHidden = false;
    int alternateEntries = 0;
    bool colourSeen = false;  // an SGR other than a plain reset

  private:
    std::vector<std::string> text_() const {
        std::vector<std::string> rows;
        for (const auto& row : cells_) {
            std::string line;
            for (const std::string& cell : row) line += cell;
            rows.push_back(line);
        }
        return rows;
    }
    void clear() {
        cells_.assign(rows_, std::vector<std::string>(columns_, " "));
        row_ = column_ = 0;
    }
    void put(const std::string& glyph) {
        if (row_ < rows_ && column_ < columns_) cells_[row_][column_] = glyph;
        column_++;
    }
    void csi(const std::string& params, char final) {
        if (final == 'H') {
            int row = 1, column = 1;
            sscanf(params.c_str(), "%d;%d", &row, &column);
            row_ = row - 1;
            column_ = column - 1;
        } else if (final == 'J' && params == "2") {
            clear();
        } else if (final == 'm') {
            if (!params.empty() && params != "0") colourSeen = true;
        } else if (params == "?1049" && (final == 'h' || final == 'l')) {
            alternate = final == 'h';
            alternateEntries += alternate;
            clear();
        } else if (params == "?25" && (final == 'h' || final == 'l')) {
            cursorHidden = final == 'l';
        }
    }
    // One character or sequence at `at`: its length, or 0 when incomplete.
    size_t step(size_t at) {
        const unsigned char byte = static_cast<unsigned char>(pending_[at]);
        if (byte == 0x1B) {
            if (at + 1 >= pending_.size()) return 0;
            if (pending_[at + 1] != '[') return 2;
            for (size_t i = at + 2; i < pending_.size(); i++) {
                const unsigned char b = static_cast<unsigned char>(pending_[i]);
                if (b >= 0x40 && b <= 0x7E) {
                    csi(pending_.substr(at + 2, i - at - 2), static_cast<char>(b));
                    return i + 1 - at;
                }
            }
            return 0;
        }
        if (byte == '\r') {
            column_ = 0;
            return 1;
        }
        if (byte == '\n') {
            row_++;
            return 1;
        }
        if (byte < 0x20) return 1;
        const size_t length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
        if (at + length > pending_.size()) return 0;
        put(pending_.substr(at, length));
        return length;
    }

    int rows_ = 0, columns_ = 0, row_ = 0, column_ = 0;
    std::vector<std::vector<std::string>> cells_;
    std::string pending_;
};

// What the job-control shell saw happen to the launcher.
struct JobEvent {
    // 'p' started (its pid), 'm' stopped leaving the terminal in line mode
    // with echo (1) or not (0), 's' stopped, 'c' continued, 'e' exited,
    // 'k' killed by a signal
    char kind = 0;
    int number = 0;  // the signal or the exit status
};

// The launcher on a pseudo-terminal, as the foreground job of a shell.
class PtyLauncher {
  public:
    PtyLauncher(const std::vector<std::string>& args, int rows, int columns,
                const char* noColour = nullptr) {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
            noTerminals_ = true;
            return;
        }
        slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
        if (slave_ < 0) return;
        tcgetattr(slave_, &initialModes);
        setSize(rows, columns);
        int events[2], commands[2];
        if (pipe(events) != 0 || pipe(commands) != 0) return;
        shell_ = fork();
        if (shell_ == 0) {
            close(master_);
            close(events[0]);
            close(commands[1]);
            runShell(args, noColour, events[1], commands[0]);
        }
        close(events[1]);
        close(commands[0]);
        events_ = events[0];
        commands_ = commands[1];
        JobEvent started;
        if (readEvent(&started) && started.kind == 'p') launcher_ = started.number;
    }
    ~PtyLauncher() {
        if (running_ && launcher_ > 0) kill(launcher_, SIGKILL);
        if (shell_ > 0) {
            if (commands_ >= 0) close(commands_);
            int status;
            waitpid(shell_, &status, 0);
        }
        for (int fd : {master_, slave_, events_}) {
            if (fd >= 0) close(fd);
        }
    }
    bool started() const { return launcher_ > 0; }
    // The system offers no pseudo-terminals (some containers).
    bool noTerminals() const { return noTerminals_; }

    void send(const std::string& bytes) {
        ASSERT_EQ(write(master_, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    void setSize(int rows, int columns) {
        struct winsize size = {};
        size.ws_row = static_cast<unsigned short>(rows);
        size.ws_col = static_cast<unsigned short>(columns);
        ioctl(master_, TIOCSWINSZ, &size);
        screen.resize(rows, columns);
    }
    void signal(int number) { kill(launcher_, number); }
    // The shell brings the stopped job back to the foreground, as `fg` does.
    void foreground() { ASSERT_EQ(write(commands_, "f", 1), 1); }

    // Reads the output until `done` holds for the screen; false when the
    // patience ran out first.
    bool waitFor(const std::function<bool(const TerminalModel&)>& done) {
        const auto deadline = std::chrono::steady_clock::now() + PATIENCE;
        while (!done(screen)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            struct pollfd p = {master_, POLLIN, 0};
            if (poll(&p, 1, int(left.count())) <= 0) continue;
            char buffer[65536];
            const ssize_t n = read(master_, buffer, sizeof buffer);
            if (n <= 0) return done(screen);
            output.append(buffer, size_t(n));
            screen.feed(std::string(buffer, size_t(n)));
        }
        return true;
    }
    bool waitForText(const std::string& text) {
        return waitFor([&](const TerminalModel& s) { return s.contains(text); });
    }
    // Until exactly `bytes` typed bytes wait to be read by the launcher.
    bool waitForUnread(int bytes) {
        const auto deadline = std::chrono::steady_clock::now() + PATIENCE;
        int unread = -1;
        while (ioctl(slave_, FIONREAD, &unread) == 0 && unread != bytes) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            readOnce(std::chrono::milliseconds(5));
        }
        return unread == bytes;
    }
    bool nextEvent(JobEvent* event) {
        const bool got = readEvent(event);
        if (got && (event->kind == 'e' || event->kind == 'k')) running_ = false;
        return got;
    }
    struct termios modes() const {
        struct termios now = {};
        tcgetattr(slave_, &now);
        return now;
    }

    TerminalModel screen;
    std::string output;
    struct termios initialModes = {};

  private:
    // Takes what output there is, waiting at most `most` for some.
    void readOnce(std::chrono::milliseconds most) {
        struct pollfd p = {master_, POLLIN, 0};
        if (poll(&p, 1, int(most.count())) <= 0) return;
        char buffer[65536];
        const ssize_t n = read(master_, buffer, sizeof buffer);
        if (n <= 0) return;
        output.append(buffer, size_t(n));
        screen.feed(std::string(buffer, size_t(n)));
    }
    bool readEvent(JobEvent* event) {
        std::string line;
        char c;
        while (read(events_, &c, 1) == 1 && c != '\n') line += c;
        if (line.empty()) return false;
        event->kind = line[0];
        event->number = atoi(line.c_str() + 1);
        return true;
    }
    static void report(int fd, char kind, int number) {
        char line[32];
        const int n = snprintf(line, sizeof line, "%c%d\n", kind, number);
        if (write(fd, line, size_t(n)) != n) _exit(1);
    }
    // The shell: a session of its own on the terminal, the launcher its
    // foreground job; on a stop it resets the terminal to its own modes and
    // takes it back, and on "f" gives it to the job again and continues it.
    [[noreturn]] void runShell(const std::vector<std::string>& args, const char* noColour,
                               int events, int commands) {
        setsid();
        ioctl(slave_, TIOCSCTTY, 0);
        ::signal(SIGTTOU, SIG_IGN);
        const pid_t job = fork();
        if (job == 0) {
            setpgid(0, 0);
            tcsetpgrp(slave_, getpid());
            ::signal(SIGTTOU, SIG_DFL);
            for (int fd : {0, 1, 2}) dup2(slave_, fd);
            for (int fd = 3; fd < 256; fd++) close(fd);
            const struct rlimit noCore = {0, 0};
            setrlimit(RLIMIT_CORE, &noCore);
            if (noColour)
                setenv("NO_COLOR", noColour, 1);
            else
                unsetenv("NO_COLOR");
            std::vector<std::string> all = {BRINDLEWICK_LAUNCHER};
            all.insert(all.end(), args.begin(), args.end());
            std::vector<char*> argv;
            for (std::string& a : all) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        setpgid(job, job);
        tcsetpgrp(slave_, job);
        report(events, 'p', job);
        while (true) {
            int status;
            if (waitpid(job, &status, WUNTRACED | WCONTINUED) < 0) {
                if (errno == EINTR) continue;
                _exit(1);
            }
            if (WIFEXITED(status)) report(events, 'e', WEXITSTATUS(status));
            if (WIFSIGNALED(status)) report(events, 'k', WTERMSIG(status));
            if (WIFEXITED(status) || WIFSIGNALED(status)) _exit(0);
            if (WIFCONTINUED(status)) report(events, 'c', 0);
            if (!WIFSTOPPED(status)) continue;
            // Whether the job left the terminal in line mode with echo, as found.
            struct termios left = {};
            tcgetattr(slave_, &left);
            report(events, 'm', (left.c_lflag & (ICANON | ECHO)) == (ICANON | ECHO));
            // A SIGSTOP is the test's own pause: the terminal stays as it is.
            if (WSTOPSIG(status) != SIGSTOP) {
                tcsetattr(slave_, TCSADRAIN, &initialModes);
                tcsetpgrp(slave_, getpgrp());
            }
            report(events, 's', WSTOPSIG(status));
            char command;
            if (read(commands, &command, 1) != 1) {
                kill(job, SIGKILL);
                continue;
            }
            tcsetpgrp(slave_, job);
            kill(-job, SIGCONT);
        }
    }

    int master_ = -1, slave_ = -1, events_ = -1, commands_ = -1;
    pid_t shell_ = -1, launcher_ = -1;
    bool running_ = true;
    bool noTerminals_ = false;
};

const char* const DOWN = "\x1b[B";
const char* const UP = "\x1b[A";

// The terminal's own modes, as the program must leave them.
void expectModesOf(const struct termios& now, const struct termios& expected) {
    EXPECT_EQ(now.c_lflag, expected.c_lflag);
    EXPECT_EQ(now.c_iflag, expected.c_iflag);
    EXPECT_EQ(now.c_oflag, expected.c_oflag);
    EXPECT_EQ(now.c_cc[VMIN], expected.c_cc[VMIN]);
    EXPECT_EQ(now.c_cc[VSUSP], expected.c_cc[VSUSP]);
}

// Skips (with one line) where no pseudo-terminal can be had, except under CI,
// which must run these.
#define START_OR_SKIP(run)                                             \
    do {                                                               \
        const char* ci = std::getenv("CI");                            \
        if ((run).noTerminals() && !(ci && std::string(ci) == "true")) \
            GTEST_SKIP() << "no pseudo-terminals on this system";      \
        ASSERT_TRUE((run).started());                                  \
    } while (0)

struct TerminalTest : testing::Test {
    testing_support::TempCard card;
    std::vector<std::string> args;
    void SetUp() override {
        card.write("/Brindlewick.dsi",
                   romwriter::readFile(testing_support::builtImage("Brindlewick.dsi")));
        args = {"--sd", card.path(), "--", "sd:/Brindlewick.dsi"};
    }
    // The main menu drawn with its cursor on `item`.
    static bool menuOn(const TerminalModel& s, const std::string& item) {
        return s.contains("MAIN MENU") && s.contains(">" + item);
    }
    static void end(PtyLauncher& run) {
        run.signal(SIGTERM);
        JobEvent event;
        while (run.nextEvent(&event) && event.kind != 'e' && event.kind != 'k') {
        }
    }
};

}  // namespace

// Side by side needs 70 columns and about 28 rows; 20 x 10 is too small.
TEST_F(TerminalTest, KeysTypedWhileTooSmallAreDropped) {
    PtyLauncher run(args, 10, 20);
    START_OR_SKIP(run);
    ASSERT_TRUE(run.waitForText("Please enlarge")) << run.screen.dump();
    // A would open the browser from "Install"; DOWN would move the cursor.
    // They are typed while the launcher is held, so that it is sure to read
    // them before the terminal grows.
    run.signal(SIGSTOP);
    JobEvent event;
    ASSERT_TRUE(run.nextEvent(&event));
    ASSERT_EQ(event.kind, 'm');
    ASSERT_TRUE(run.nextEvent(&event));
    ASSERT_EQ(event.kind, 's');
    const std::string keys = std::string("x") + DOWN;
    run.send(keys);
    ASSERT_TRUE(run.waitForUnread(int(keys.size())));
    run.foreground();
    ASSERT_TRUE(run.waitForUnread(0));
    run.setSize(40, 80);
    ASSERT_TRUE(run.waitFor([](const TerminalModel& s) { return menuOn(s, "Install"); }))
        << run.screen.dump();
    // Nothing typed then acts now: one DOWN moves one entry, in the main menu.
    run.send(DOWN);
    EXPECT_TRUE(run.waitFor([](const TerminalModel& s) { return menuOn(s, "Test"); }))
        << run.screen.dump();
    end(run);
}

// Keys arriving together are each one press, in the order typed. No final
// state is passed on the way to it, so the wait ends only when all acted.
TEST_F(TerminalTest, PressesArrivingTogetherAreEachOnePress) {
    PtyLauncher run(args, 40, 80);
    START_OR_SKIP(run);
    ASSERT_TRUE(run.waitFor([](const TerminalModel& s) { return menuOn(s, "Install"); }))
        << run.screen.dump();
    struct Case {
        std::string keys;
        const char* cursor;
    };
    const std::vector<Case> cases = {
        {std::string(DOWN) + DOWN, "Shut Down"},
        {std::string(UP) + UP, "Install"},
        {std::string(DOWN) + DOWN + DOWN, "Shut Down"},  // the third stops at the end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cursor);
        run.send(c.keys);
        EXPECT_TRUE(run.waitFor([&](const TerminalModel& s) { return menuOn(s, c.cursor); }))
            << run.screen.dump();
    }
    end(run);
}

TEST_F(TerminalTest, NoColorSetAndNotEmptyTurnsColourOff) {
    struct Case {
        const char* noColour;  // null: not set
        bool colour;
    };
    const std::vector<Case> cases = {{nullptr, true}, {"", true}, {"1", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.noColour ? std::string("NO_COLOR='") + c.noColour + "'" : "unset");
        PtyLauncher run(args, 40, 80, c.noColour);
        START_OR_SKIP(run);
        ASSERT_TRUE(run.waitFor([](const TerminalModel& s) { return menuOn(s, "Install"); }))
            << run.screen.dump();
        EXPECT_EQ(run.screen.colourSeen, c.colour);
        EXPECT_TRUE(run.screen.contains("Brindlewick for Orrisfirm")) << "the text stays";
        end(run);
    }
}

// Every signal that ends the program gives the terminal back (its modes,
// the main screen, the cursor) and then ends it as the signal would have.
TEST_F(TerminalTest, TerminalGivenBackOnEverySignalThatEndsIt) {
    for (int number : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGSEGV, SIGABRT, SIGALRM, SIGUSR1,
                       SIGUSR2, SIGBUS, SIGFPE, SIGXCPU}) {
        SCOPED_TRACE(strsignal(number));
        PtyLauncher run(args, 40, 80);
        START_OR_SKIP(run);
        ASSERT_TRUE(run.waitFor([](const TerminalModel& s) { return menuOn(s, "Install"); }))
            << run.screen.dump();
        EXPECT_EQ(run.modes().c_lflag & (ICANON | ECHO), 0u) << "raw while running";
        run.signal(number);
        JobEvent event;
        ASSERT_TRUE(run.nextEvent(&event));
        EXPECT_EQ(event.kind, 'k');
        EXPECT_EQ(event.number, number);
        expectModesOf(run.modes(), run.initialModes);
        EXPECT_TRUE(run.waitFor([](const TerminalModel& s) { return !s.alternate; }));
        EXPECT_FALSE(run.screen.cursorHidden);
    }
}

// With no card the console's own box says only that mounting failed; once
// the screens are gone, the launcher says what to pass.
TEST_F(TerminalTest, NoCardGetsAHintOnceTheScreensAreGone) {
    PtyLauncher run({}, 40, 200);  // the hint on one line
    START_OR_SKIP(run);
    ASSERT_TRUE(run.waitForText("fatInitDefault()...Failed")) << run.screen.dump();
    EXPECT_FALSE(run.screen.contains("pass --sd DIR"));
    run.send("z");  // B closes the box, and the program ends
    EXPECT_TRUE(run.waitFor([](const TerminalModel& s) {
        return !s.alternate && s.contains("pass --sd DIR (the DSi's SD card) or --fat DIR");
    })) << run.screen.dump();
    JobEvent event;
    while (run.nextEvent(&event) && event.kind != 'e' && event.kind != 'k') {
    }
    EXPECT_EQ(event.kind, 'e');
    EXPECT_EQ(event.number, 0);
}

// A stop gives the terminal back; under a shell that then resets the
// terminal, `fg` brings the program back drawn anew and reading keys.
TEST_F(TerminalTest, StopAndContinue) {
    struct Case {
        const char* name;
        bool typed;  // Ctrl-Z rather than kill -TSTP
    };
    for (const Case& c : {Case{"kill -TSTP", false}, Case{"Ctrl-Z", true}}) {
        SCOPED_TRACE(c.name);
        PtyLauncher run(args, 40, 80);
        START_OR_SKIP(run);
        ASSERT_TRUE(run.waitFor([](const TerminalModel& s) { return menuOn(s, "Install"); }))
            << run.screen.dump();
        if (c.typed)
            run.send("\x1a");
        else
            run.signal(SIGTSTP);
        JobEvent event;
        ASSERT_TRUE(run.nextEvent(&event));
        ASSERT_EQ(event.kind, 'm');
        EXPECT_EQ(event.number, 1) << "the job gave the terminal back before it stopped";
        ASSERT_TRUE(run.nextEvent(&event));
        ASSERT_EQ(event.kind, 's');
        EXPECT_EQ(event.number, SIGTSTP);
        EXPECT_TRUE(run.waitFor([](const TerminalModel& s) { return !s.alternate; }))
            << "the main screen is back while stopped";
        EXPECT_FALSE(run.screen.cursorHidden);

        run.foreground();
        ASSERT_TRUE(run.nextEvent(&event));
        EXPECT_EQ(event.kind, 'c');
        EXPECT_TRUE(run.waitFor([](const TerminalModel& s) {
            return s.alternate && s.alternateEntries == 2 && menuOn(s, "Install");
        })) << run.screen.dump();
        run.send(DOWN);
        EXPECT_TRUE(run.waitFor([](const TerminalModel& s) { return menuOn(s, "Test"); }))
            << "keys work again\n"
            << run.screen.dump();
        end(run);
        expectModesOf(run.modes(), run.initialModes);
    }
}
