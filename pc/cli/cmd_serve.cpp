// serve: the page for a mounted card (pc/page), on the loopback address
// only. The command takes its options, the stopping signals, prints the
// address and may open it in the desktop's browser.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#ifdef _WIN32
#include <windows.h>
// after windows.h, whose types it takes
#include <shellapi.h>
#else
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#endif

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#ifdef _WIN32
#include "wide.h"
#endif
#include "cli.h"
#include "options.h"
#include "server.h"
#include "shown.h"

#ifndef _WIN32
extern char** environ;
#endif

static const char* const SERVE_HELP =
    "Usage: brindlewick-cli serve (--sd DIR | --fat DIR) [--port N] [--open]\n"
    "                             [--program FILE]\n"
    "\n"
    "Serves a page for the card on this computer's loopback address (127.0.0.1)\n"
    "and prints its address, with a secret token made for this run; only a\n"
    "browser given that address can use it. The page shows the card at a glance\n"
    "(home-menu slots, free space), the installed titles or forwarders with their\n"
    "icons and what check finds wrong with them, and the card's folders of game\n"
    "images with what is wrong with each. From it, games are installed, one or a\n"
    "selection (with a random title ID in DSi mode, and a title, icon or banner of\n"
    "one's own), the flow's questions answered in the page, games already started\n"
    "by a forwarder skipped unless installed again, games from this computer\n"
    "copied onto the card, and titles or forwarders removed. One installation or removal\n"
    "runs at a time on a card; another gets a busy answer. Ctrl-C stops the\n"
    "server; a question waiting is answered No, and the card keeps everything\n"
    "done.\n"
    "\n"
    "  --sd DIR        the SD card, with the system memory Orrisfirm keeps on it\n"
    "  --fat DIR       a flashcard, used in DS mode\n"
    "  --port N        the port to listen on (default: one the system picks)\n"
    "  --open          open the page in the desktop's browser (xdg-open)\n"
    "  --program FILE  the program image whose templates tell Brindlewick's\n"
    "                  forwarders apart (default: the card's own, else the\n"
    "                  installed one)\n";

namespace {

#ifdef _WIN32
// Ctrl-C, Ctrl-Break, a closed console or a logoff stops the server: the
// console calls the handler on a thread of its own.
std::function<void()> stopServer;
std::mutex stopLock;

BOOL WINAPI _onConsoleEvent(DWORD) {
    std::lock_guard<std::mutex> hold(stopLock);
    if (stopServer) stopServer();
    return TRUE;
}

class StopOnSignal {
  public:
    explicit StopOnSignal(std::function<void()> stop) {
        {
            std::lock_guard<std::mutex> hold(stopLock);
            stopServer = std::move(stop);
        }
        SetConsoleCtrlHandler(_onConsoleEvent, TRUE);
    }
    ~StopOnSignal() {
        SetConsoleCtrlHandler(_onConsoleEvent, FALSE);
        std::lock_guard<std::mutex> hold(stopLock);
        stopServer = nullptr;
    }
};

// The shell opens the address in the user's browser.
void _openBrowser(CliIo& io, const std::string& url) {
    const HINSTANCE done =
        ShellExecuteW(nullptr, L"open", hostWide(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    if ((INT_PTR)done <= 32)
        fprintf(io.err,
                "brindlewick-cli serve: no browser was opened; open the address yourself\n");
}
#else
// Ctrl-C, a hang-up or a termination stops the server: the signals are
// taken by one thread, never by the server's own, which start with them
// blocked. SIGUSR1 ends that thread when the server stopped by itself.
class StopOnSignal {
  public:
    explicit StopOnSignal(std::function<void()> stop) : stop_(std::move(stop)) {
        sigemptyset(&signals_);
        for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGUSR1}) sigaddset(&signals_, signal);
        pthread_sigmask(SIG_BLOCK, &signals_, &saved_);
        watcher_ = std::thread([this] {
            int signal = 0;
            do sigwait(&signals_, &signal);
            while (signal == SIGUSR1 && !done_);
            if (!done_) stop_();
        });
    }
    ~StopOnSignal() {
        done_ = true;
        pthread_kill(watcher_.native_handle(), SIGUSR1);
        watcher_.join();
        pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
    }
    const sigset_t& saved() const { return saved_; }

  private:
    std::function<void()> stop_;
    sigset_t signals_, saved_;
    std::atomic<bool> done_{false};
    std::thread watcher_;
};

// With the signal mask the process had, so that Ctrl-C reaches the browser.
void _openBrowser(CliIo& io, const std::string& url, const sigset_t& mask) {
    pid_t pid;
    char* const argv[] = {(char*)"xdg-open", (char*)url.c_str(), nullptr};
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setsigmask(&attributes, &mask);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    const int failed = posix_spawnp(&pid, "xdg-open", nullptr, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    if (failed) {
        fprintf(io.err,
                "brindlewick-cli serve: cannot start xdg-open; open the address yourself\n");
        return;
    }
    // xdg-open returns once the browser has the address.
    FILE* err = io.err;
    std::thread([pid, err] {
        int status = 0;
        if (waitpid(pid, &status, 0) == pid && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
            fprintf(err,
                    "brindlewick-cli serve: xdg-open found no browser; open the address "
                    "yourself\n");
    }).detach();
}
#endif

}  // namespace

int cliServe(const std::vector<std::string>& argv, CliIo& io) {
    CliArgs args;
    std::string error;
    if (!cliParse(argv,
                  {{"--sd", true},
                   {"--fat", true},
                   {"--port", true},
                   {"--open", false},
                   {"--program", true},
                   {"--help", false}},
                  &args, &error))
        return cliUsage(io, "serve", error);
    if (args.has("--help")) return fputs(SERVE_HELP, io.out), CLI_OK;
    CliCard card;
    if (!cliCardFrom(args, &card, &error)) return cliUsage(io, "serve", error);
    if (!args.words.empty()) return cliUsage(io, "serve", "takes no arguments");
    int port = 0;
    if (args.has("--port")) {
        const std::string text = args.value("--port");
        char* end = nullptr;
        const long value = strtol(text.c_str(), &end, 10);
        if (text.empty() || *end || value < 1 || value > 65535)
            return cliUsage(io, "serve", "--port takes a number from 1 to 65535");
        port = (int)value;
    }
    PageServer server(card, args.value("--program"));
    std::string warning;
    if (!server.prepare(&error, &warning)) return cliFail(io, "serve", error);
    if (!warning.empty()) cliFail(io, "serve", warning);
    if (!server.bind(port, &error)) return cliFail(io, "serve", error);
    const std::string url = server.url();
    bool served;
    {
        // Taken before the address is shown, so that a Ctrl-C from then on
        // stops the server cleanly.
        StopOnSignal stop([&server] { server.stop(); });
        // The directory as the system sees it, not as typed ("card", "./x/..").
        char* real = realpath(card.directory.c_str(), nullptr);
        const std::string shown = real ? real : card.directory;
        free(real);
        fprintf(io.out, "Serving %s as the %s at\n%s\n", cliPathText(shown).c_str(),
                card.dsi ? "SD card" : "flashcard", url.c_str());
        fprintf(io.out,
                "Open that address in a browser on this computer; Ctrl-C stops the server.\n");
        fflush(io.out);
#ifdef _WIN32
        if (args.has("--open")) _openBrowser(io, url);
#else
        if (args.has("--open")) _openBrowser(io, url, stop.saved());
#endif
        served = server.listen();
    }
    server.finish();
    fprintf(io.out, "Stopped.\n");
    return served ? CLI_OK : cliFail(io, "serve", "the server stopped on an error");
}
