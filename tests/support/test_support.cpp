// What the tests share: card directories, host set-up, key scripts run
// in-process, screen reading, the corpus and the launcher.
#include "test_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#ifndef _WIN32
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "main.h"

#ifndef _WIN32
extern char** environ;
#endif

namespace fs = std::filesystem;

namespace testing_support {

// ---------------------------------------------------------------------------
// TempCard

static std::string _temporaryRoot() {
    const char* tmp = getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    return tmp && *tmp ? tmp : "/tmp";
}

// Everything under a card can be removed, even a directory a test made
// read-only.
static void _makeRemovable(const fs::path& root) {
    std::error_code ec;
    // The root comes first, since the iterator cannot list a directory it may not read.
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        // Links are left alone: changing permissions follows them and could alter a directory
        // outside the card. A real directory gets its permissions here, before the next increment
        // descends into it.
        if (it->is_directory(ec) && !it->is_symlink(ec)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
    }
}

TempCard::TempCard() {
    std::string pattern = _temporaryRoot() + "/brindlewick-card-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so it needs a writable, null-terminated copy;
    // pattern stays whole for the error message.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!mkdtemp(name.data())) {
        throw std::runtime_error("cannot make a directory like " + pattern + ": " +
                                 strerror(errno));
    }
    path_ = name.data();
}

TempCard::~TempCard() {
    _makeRemovable(path_);
    // With an error code, a failed removal is ignored instead of throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

static std::string _join(const std::string& root, const std::string& cardPath) {
    if (cardPath.empty() || cardPath[0] != '/') return root + "/" + cardPath;
    return root + cardPath;
}

std::string TempCard::hostPath(const std::string& cardPath) const {
    std::string path = _join(path_, cardPath);
    // Only paths meant for writing should come through here: read and exists use _join directly,
    // so that asking about a file leaves no new directories behind.
    fs::create_directories(fs::path(path).parent_path());
    return path;
}

void TempCard::write(const std::string& cardPath, const romwriter::Bytes& data) const {
    std::string path = hostPath(cardPath);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
    // A stream that failed to open or to write stays failed, so this one check after the flush
    // covers all three steps.
    if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

void TempCard::write(const std::string& cardPath, const std::string& text) const {
    write(cardPath, romwriter::Bytes(text.begin(), text.end()));
}

romwriter::Bytes TempCard::read(const std::string& cardPath) const {
    std::string path = _join(path_, cardPath);
    std::ifstream in(path, std::ios::binary);
    // Throwing keeps a missing file distinct from an empty one, which returns no bytes.
    if (!in) throw std::runtime_error("cannot read " + path);
    return romwriter::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool TempCard::exists(const std::string& cardPath) const {
    std::error_code ec;
    return fs::exists(fs::symlink_status(_join(path_, cardPath), ec));
}

void TempCard::makeDirectory(const std::string& cardPath) const {
    fs::create_directories(_join(path_, cardPath));
}

// ---------------------------------------------------------------------------
// The host, set up as the launcher and start-up do

bool setUpHost(const HostSetup& setup) {
    // The platform may keep the pointers it is given.
    static std::string sdPath, fatPath, programPath;
    hostReset();
    hostSetDSiMode(setup.dsi);
    hostSetLanguage(setup.language);
    // An sd card given in DS mode is not attached, so a test may pass both cards and switch only
    // `dsi`.
    if (setup.sd && setup.dsi) {
        sdPath = setup.sd->path();
        hostSetCardDirectory("sd", sdPath.c_str());
    }
    if (setup.fat) {
        fatPath = setup.fat->path();
        hostSetCardDirectory("fat", fatPath.c_str());
    }
    programPath = setup.argv0;
    hostSetProgramPath(setup.argv0.empty() ? nullptr : programPath.c_str());
    hostSetFrameMode(HOST_FRAMES_HEADLESS);
    videoSetMode(MODE_0_2D);
    videoSetModeSub(MODE_0_2D);
    vramSetBankA(VRAM_A_MAIN_BG);
    vramSetBankC(VRAM_C_SUB_BG);
    setUpConsoles();
    return setup.mount ? fatInitDefault() : true;
}

// The exception unwinds the body from inside its key sampling, so the body's locals are destroyed
// and the test can go on.
static void _throwScriptEnded() {
    throw ScriptEnded{};
}

bool runWithKeys(const std::string& script, const std::function<void()>& body) {
    std::string error;
    if (!hostLoadKeyScript(script, &error)) {
        // The failure is recorded without leaving the test, and the body does not run; callers see
        // the same false as for a script that ran out.
        ADD_FAILURE() << "bad key script: " << error;
        return false;
    }
    hostSetScriptEndHandler(_throwScriptEnded);
    bool returned = true;
    try {
        body();
    } catch (const ScriptEnded&) {
        returned = false;
    }
    hostSetScriptEndHandler(nullptr);
    return returned;
}

// ---------------------------------------------------------------------------
// Screens, read from the snapshot text so that they match the launcher's

static std::vector<std::string> _section(const std::string& heading) {
    std::istringstream body(hostSnapshotBody());
    std::vector<std::string> rows;
    std::string line;
    bool inside = false;
    while (std::getline(body, line)) {
        if (line.rfind("-- ", 0) == 0) {
            inside = line == heading;
            continue;
        }
        // Each row is framed by one character on either side: a 34-character line gives the 32
        // cells between them.
        if (inside && line.size() >= 2) rows.push_back(line.substr(1, line.size() - 2));
    }
    return rows;
}

std::vector<std::string> screenText(bool top) {
    return _section(top ? "-- top --" : "-- bottom --");
}

std::vector<std::string> screenColours(bool top) {
    return _section(top ? "-- top colours --" : "-- bottom colours --");
}

std::string screenRow(bool top, int row) {
    std::vector<std::string> rows = screenText(top);
    // A row outside the screen gives an empty string, so a comparison fails instead of reading out
    // of bounds.
    return row >= 0 && row < static_cast<int>(rows.size()) ? rows[row] : std::string();
}

// ---------------------------------------------------------------------------
// Corpus and built images

static const char* const CORPUS_VARIABLE = "BRINDLEWICK_CORPUS";

std::string corpusDir() {
    const char* named = getenv(CORPUS_VARIABLE);
    if (!named || !*named) return BRINDLEWICK_CORPUS_DIR;
    std::error_code ec;
    const fs::path roms = fs::path(named) / "roms";
    // With the variable set to /data, this gives /data/roms if that is a directory, otherwise
    // /data itself.
    return fs::is_directory(roms, ec) ? roms.string() : std::string(named);
}

std::string corpusPath(const std::string& name) {
    return corpusDir() + "/" + name;
}

std::vector<std::string> corpusImages() {
    static const char* const extensions[] = {".nds", ".dsi", ".srl", ".ids", ".app"};
    std::vector<std::string> images;
    std::error_code ec;
    // A folder that cannot be opened sets ec and yields no entries, which corpusMissing then
    // reports. Subfolders are not searched, and the extensions match in lower case only.
    for (const auto& entry : fs::directory_iterator(corpusDir(), ec)) {
        std::string extension = entry.path().extension().string();
        for (const char* e : extensions) {
            if (extension == e && entry.is_regular_file()) images.push_back(entry.path().string());
        }
    }
    // Directory order is unspecified; sorting keeps the order of the images the same between runs.
    std::sort(images.begin(), images.end());
    return images;
}

std::string corpusMissing() {
    if (!corpusImages().empty()) return {};
    const std::string dir = fs::path(corpusDir()).lexically_normal().string();
    return "the corpus folder " + dir + " is missing (or holds no images); set " + CORPUS_VARIABLE +
           " to a folder of real game images to run this test";
}

bool corpusRequired() {
    const char* ci = getenv("CI");
    return ci && std::string(ci) == "true";
}

std::string builtImage(const std::string& name) {
    return std::string(BRINDLEWICK_BINARY_DIR) + "/images/" + name;
}

// ---------------------------------------------------------------------------
// The launcher as a child process

#ifdef _WIN32
// The terminal program is not built for Windows, and nothing the Windows
// tests run spawns a program.
int spawnLogged(const std::string&, const std::vector<std::string>&, const std::string&) {
    return -1;
}

LauncherResult runLauncher(const std::vector<std::string>&) {
    return LauncherResult();
}
#else

// Reads both pipes to their ends, so that neither can fill and stall the child.
static void _drain(int outFd, int errFd, LauncherResult* result) {
    struct pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    std::string* sinks[2] = {&result->out, &result->err};
    int open = 2;
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; i++) {
            // poll skips negative descriptors, so a finished pipe drops out. POLLHUP has to count
            // as well, because a pipe closed with nothing left in it may report that alone.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[65536];
            ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                // Data still in the pipe after the child closes it is read first; the end shows as
                // a read of 0 bytes on a later round.
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                open--;
            }
        }
    }
}

int spawnLogged(const std::string& program, const std::vector<std::string>& args,
                const std::string& log) {
    std::vector<std::string> all = {program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into the strings of `all`, which must not change or go away before the spawn.
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Done after the log is opened as 1, so both descriptors share one file offset and output and
    // errors do not overwrite each other.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    // The spawn call returns its error instead of setting errno, and pid is unspecified after a
    // failure, hence the reset to -1.
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

static int _spawn(const std::vector<std::string>& args, int outPipe[2], int errPipe[2]) {
    std::vector<std::string> all = {BRINDLEWICK_LAUNCHER};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // The copies made as 1 and 2 stay open across exec, while the pipes' own descriptors are
    // close-on-exec and vanish from the child.
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, outPipe[0]);
    posix_spawn_file_actions_addclose(&actions, errPipe[0]);
    pid_t pid = -1;
    int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return failed ? -1 : pid;
}

LauncherResult runLauncher(const std::vector<std::string>& args) {
    LauncherResult result;
    int outPipe[2], errPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0) return result;
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
        close(outPipe[0]);
        close(outPipe[1]);
        return result;
    }
    pid_t pid = _spawn(args, outPipe, errPipe);
    close(outPipe[1]);
    close(errPipe[1]);
    _drain(outPipe[0], errPipe[0], &result);
    int status = 0;
    if (pid < 0) return result;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.status = 128 + WTERMSIG(status);
    return result;
}
#endif

void failOperation(long long n, int error) {
    if (n < 1) {
        hostSetOperationHook(nullptr);
        return;
    }
    hostSetOperationHook(
        [n, error](const HostOperation& op) { return op.number == n ? error : 0; });
}

const char* operationName(HostOperationKind kind) {
    static const char* const names[] = {"open",   "read",    "write",   "seek",    "close",
                                        "remove", "rename",  "mkdir",   "stat",    "statvfs",
                                        "chdir",  "opendir", "readdir", "closedir"};
    unsigned index = static_cast<unsigned>(kind);
    return index < sizeof(names) / sizeof(names[0]) ? names[index] : "?";
}

}  // namespace testing_support
