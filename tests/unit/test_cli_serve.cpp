// brindlewick-cli serve over plain HTTP: what the page's API answers, and
// every refusal (token, Host, Origin, paths, methods) with nothing changed on
// the card or beside it.
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "host.h"
#include "host_crypto.h"
#include "test_cli_fixture.h"

using namespace cli_fixture;
using nlohmann::json;
namespace fs = std::filesystem;

extern char** environ;

namespace {

const std::string LANTERN = titleDir(tidLowOf("ZPLA"));

// Every entry under a directory: its kind, and for files the SHA-1 of
// their bytes; links as their target, never followed.
std::map<std::string, std::string> listing(const std::string& root) {
    std::map<std::string, std::string> entries;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::end(it);
         it.increment(ec)) {
        const std::string name = it->path().string().substr(root.size());
        struct stat st;
        if (lstat(it->path().c_str(), &st) != 0) continue;
        if (S_ISLNK(st.st_mode)) {
            entries[name] = "link " + fs::read_symlink(it->path()).string();
        } else if (S_ISDIR(st.st_mode)) {
            entries[name] = "directory";
        } else {
            const Bytes bytes = romwriter::readFile(it->path().string());
            uint8_t digest[HOST_SHA1_SIZE];
            hostSha1(digest, bytes.data(), bytes.size());
            std::string hex;
            char pair[3];
            for (unsigned i = 0; i < HOST_SHA1_SIZE; i++)
                snprintf(pair, sizeof pair, "%02x", digest[i]), hex += pair;
            entries[name] = "file " + hex;
        }
    }
    return entries;
}

// serve on a card, as a child process; stopped with SIGINT.
class Serve {
  public:
    // `prefix`: what runs it (a shell command's start), as readOnlyPrefix gives.
    explicit Serve(const std::vector<std::string>& options, const std::string& prefix = "") {
        int out[2];
        EXPECT_EQ(pipe(out), 0);
        std::vector<std::string> words = {BRINDLEWICK_CLI, "serve"};
        words.insert(words.end(), options.begin(), options.end());
        if (!prefix.empty()) {
            std::string command = "exec " + prefix;
            for (const std::string& word : words) command += " " + shellQuoted(word);
            words = {"/bin/sh", "-c", command};
        }
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        // A suite started as a background job has SIGINT ignored, and an
        // ignored signal would never reach the server.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGINT);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
        EXPECT_EQ(posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), environ), 0);
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        output_ = fdopen(out[0], "r");
        char line[512];
        while (fgets(line, sizeof line, output_)) {
            printed_ += line;
            const std::string text = line;
            if (text.rfind("http://", 0) != 0) continue;
            const size_t colon = text.find(':', 7), slash = text.find('/', 7);
            port_ = std::stoi(text.substr(colon + 1, slash - colon - 1));
            token_ = text.substr(text.find("token=") + 6);
            token_.erase(token_.find_last_not_of("\r\n") + 1);
            break;
        }
        EXPECT_GT(port_, 0) << printed_;
    }
    ~Serve() { stop(); }

    // SIGINT, as Ctrl-C; the exit status.
    int stop() {
        if (pid_ <= 0) return status_;
        kill(pid_, SIGINT);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        char line[512];
        while (fgets(line, sizeof line, output_)) printed_ += line;
        fclose(output_);
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return status_;
    }

    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    const std::string& token() const { return token_; }
    const std::string& printed() const { return printed_; }
    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
    std::string origin() const { return "http://" + host(); }

  private:
    pid_t pid_ = -1;
    FILE* output_ = nullptr;
    std::string printed_;
    int port_ = 0;
    std::string token_;
    int status_ = -1;
};

struct Answer {
    int status = 0;
    std::string body;
    json document() const { return json::parse(body, nullptr, false); }
};

// One request, with the headers given (Host among them when named).
Answer request(const Serve& serve, const std::string& method, const std::string& target,
               httplib::Headers headers = {}, const std::string& body = "") {
    httplib::Client client("127.0.0.1", serve.port());
    client.set_connection_timeout(10);
    client.set_read_timeout(30);
    httplib::Result result =
        method == "GET"    ? client.Get(target, headers)
        : method == "POST" ? client.Post(target, headers, body, "application/json")
        : method == "PUT"  ? client.Put(target, headers, body, "application/json")
                           : client.Delete(target, headers, body, "application/json");
    Answer answer;
    if (!result) return answer;
    answer.status = result->status;
    answer.body = result->body;
    return answer;
}

// Bytes sent as they are, for what the client library would not send.
int rawStatus(const Serve& serve, const std::string& text) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons((uint16_t)serve.port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, (sockaddr*)&address, sizeof address) != 0) return close(fd), -1;
    EXPECT_EQ(write(fd, text.data(), text.size()), (ssize_t)text.size());
    std::string reply;
    char buffer[1024];
    ssize_t n;
    while (reply.find("\r\n") == std::string::npos && (n = read(fd, buffer, sizeof buffer)) > 0)
        reply.append(buffer, (size_t)n);
    close(fd);
    return reply.size() > 12 ? std::stoi(reply.substr(9, 3)) : -1;
}

int connectTo(const Serve& serve) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons((uint16_t)serve.port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, (sockaddr*)&address, sizeof address) != 0) return close(fd), -1;
    return fd;
}

// A request's head sent as it is, then its body from `body` (called with
// the socket until it returns false or a write fails); the answer's status
// (-1 for none) and how much of the body went out.
struct Sent {
    int status = -1;
    std::string reply;
    unsigned long long bodyBytes = 0;
};
Sent sendRaw(const Serve& serve, const std::string& head,
             const std::function<bool(std::string* piece)>& body) {
    Sent sent;
    const int fd = connectTo(serve);
    if (fd < 0) return sent;
    std::thread reader([fd, &sent] {
        char buffer[4096];
        ssize_t n;
        while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) sent.reply.append(buffer, (size_t)n);
    });
    bool going = send(fd, head.data(), head.size(), MSG_NOSIGNAL) == (ssize_t)head.size();
    std::string piece;
    while (going && body(&piece)) {
        for (size_t at = 0; going && at < piece.size();) {
            const ssize_t n = send(fd, piece.data() + at, piece.size() - at, MSG_NOSIGNAL);
            going = n > 0;
            if (going) at += (size_t)n, sent.bodyBytes += (size_t)n;
        }
    }
    shutdown(fd, SHUT_WR);
    reader.join();
    close(fd);
    if (sent.reply.size() > 12 && sent.reply.compare(0, 5, "HTTP/") == 0)
        sent.status = std::stoi(sent.reply.substr(9, 3));
    return sent;
}

// The most memory the process has held, in KiB.
long peakKib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

std::string query(const std::string& text) {
    return httplib::detail::encode_query_param(text);
}

// A card with one title installed, the demo's games, a folder beside the
// card with a secret game in it, and links out of the card to it.
struct ServedCard : CardWithProgram {
    std::string outside;
    ServedCard() {
        card.write("/roms/Pocket Lantern.nds",
                   romwriter::buildRom(gameSpec("ZPLA", "Pocket Lantern")));
        card.write("/roms/other.nds", romwriter::buildRom(gameSpec("ZOTH", "Other")));
        EXPECT_EQ(runCli({"install", "--sd", dir(), "--yes", "/roms/Pocket Lantern.nds"}).status,
                  CLI_OK);
        outside = dir() + "-outside";
        fs::create_directories(outside + "/00030004/0badf00d/content");
        romwriter::writeFile(outside + "/secret.nds",
                             romwriter::buildRom(gameSpec("ZSEC", "Secret")));
        romwriter::writeFile(outside + "/00030004/0badf00d/content/00000000.app",
                             romwriter::buildRom(gameSpec("ZSEC", "Secret")));
        fs::create_directory_symlink(outside, dir() + "/roms/out");
        fs::create_directory_symlink(outside + "/00030004/0badf00d",
                                     dir() + "/title/00030004/0badf00d");
    }
    ~ServedCard() { fs::remove_all(outside); }
};

struct Refusal {
    const char* what;
    std::string method;
    std::string target;  // "{token}" stands for the run's token
    httplib::Headers headers;
    std::string body;
    int status;
    std::string error;  // the answer's "error"
};

}  // namespace

TEST(CliServe, TheApiAnswersWithTheToken) {
    ServedCard served;
    Serve serve({"--sd", served.dir()});
    const std::string t = "token=" + serve.token();
    Answer page = request(serve, "GET", "/?" + t);
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("<title>Brindlewick</title>"), std::string::npos);
    EXPECT_EQ(page.body.find("http"), std::string::npos) << "the page fetches nothing from afar";

    json card = request(serve, "GET", "/api/card?" + t).document();
    EXPECT_EQ(card["kind"], "sd");
    EXPECT_EQ(card["homeMenu"]["free"], 38);
    EXPECT_EQ(card["homeMenu"]["total"], 39);

    json titles = request(serve, "GET", "/api/titles?" + t).document();
    // The title that is a link out of the card is none of it.
    ASSERT_EQ(titles["titles"].size(), 1u) << titles.dump();
    const json& lantern = titles["titles"][0];
    EXPECT_EQ(lantern["path"], LANTERN);
    EXPECT_EQ(lantern["titleId"], "000300045a504c41");
    EXPECT_EQ(lantern["gameCode"], "ZPLA");
    EXPECT_EQ(lantern["target"], "/roms/Pocket Lantern.nds");
    EXPECT_EQ(lantern["title"], "Pocket Lantern\nA test game\nBrindlewick tests");
    EXPECT_EQ(lantern["problems"].size(), 0u) << lantern.dump();

    json folder = request(serve, "GET", "/api/folder?path=/roms&" + t).document();
    ASSERT_EQ(folder["images"].size(), 2u) << folder.dump();
    // In name order, case aside.
    EXPECT_EQ(folder["images"][0]["name"], "other.nds");
    EXPECT_EQ(folder["images"][1]["name"], "Pocket Lantern.nds");
    EXPECT_EQ(folder["images"][1]["gameCode"], "ZPLA");
    EXPECT_EQ(folder["folders"].size(), 0u) << "a link out of the card is no folder of it";

    Answer icon =
        request(serve, "GET", "/api/icon?path=" + query("/roms/Pocket Lantern.nds") + "&" + t);
    EXPECT_EQ(icon.status, 200);
    EXPECT_EQ(icon.body.substr(1, 3), "PNG");
    EXPECT_EQ(serve.stop(), 0) << serve.printed();
}

TEST(CliServe, WhatIsWrongWithEachImage) {
    CardWithProgram served;
    Bytes broken = romwriter::buildRom(gameSpec("ZBRK", "Broken"));
    broken[0x15E] ^= 0xFF;
    served.card.write("/roms/broken.nds", broken);
    romwriter::RomSpec bannerless = gameSpec("ZNOB", "None");
    bannerless.banner.reset();
    served.card.write("/roms/bannerless.nds", romwriter::buildRom(bannerless));
    Bytes badBanner = romwriter::buildRom(gameSpec("ZBAN", "Banner"));
    badBanner[romwriter::read32(badBanner, 0x068) + 0x40] ^= 0xFF;  // in the icon
    served.card.write("/roms/bad-banner.nds", badBanner);
    served.card.write("/roms/dsiware.nds", romwriter::buildRom(dsiwareSpec("ZDSW", "DSiWare")));
    served.card.write("/roms/fine.nds", romwriter::buildRom(gameSpec("ZFIN", "Fine")));
    romwriter::RomSpec cut = gameSpec("ZCUT", "Cut");
    cut.bannerOffset = 0x8000;
    cut.truncateTo = 0x8000 + 0x400;
    served.card.write("/roms/cut.nds", romwriter::buildRom(cut));
    const struct {
        const char* kind;
        std::map<std::string, std::vector<std::string>> problems;
    } cases[] = {
        {"--sd",
         {{"bad-banner.nds", {"banner CRC 0 does not hold, so an installation refuses it"}},
          {"bannerless.nds", {"it has no banner, so no icon or title"}},
          {"broken.nds", {"its header CRC does not hold, so an installation refuses it"}},
          {"cut.nds",
           {"its banner is cut short by the end of the file, so an installation refuses it",
            "banner CRC 0 does not hold, so an installation refuses it"}},
          {"dsiware.nds",
           {"it is a DSiWare title: an installation asks whether to install it anyway"}},
          {"fine.nds", {}}}},
        // The flashcard's installation asks no DSiWare question and tests no
        // banner CRC.
        {"--fat",
         {{"bad-banner.nds", {"banner CRC 0 does not hold"}},
          {"bannerless.nds", {"it has no banner, so no icon or title"}},
          {"broken.nds", {"its header CRC does not hold, so an installation refuses it"}},
          {"cut.nds",
           {"its banner is cut short by the end of the file, so an installation refuses it",
            "banner CRC 0 does not hold"}},
          {"dsiware.nds", {}},
          {"fine.nds", {}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        Serve serve({c.kind, served.dir()});
        json folder =
            request(serve, "GET", "/api/folder?path=/roms&token=" + serve.token()).document();
        std::map<std::string, std::vector<std::string>> got;
        for (const json& image : folder["images"])
            got[image["name"]] = image["problems"].get<std::vector<std::string>>();
        EXPECT_EQ(got, c.problems) << folder.dump(1);
    }
}

TEST(CliServe, TitlesInTheChosenLanguage) {
    CardWithProgram served;
    romwriter::RomSpec spec = gameSpec("ZLNG", "English");
    spec.banner->version = 0x0003;
    spec.banner->titles[2] = romwriter::utf16("Français\nUn jeu");
    spec.banner->titles[0] = romwriter::utf16("日本語のタイトル");
    spec.banner->titles[4] = romwriter::utf16("Gioco \xF0\x9F\x8E\xAE");  // a pair of surrogates
    spec.banner->titles[5] = std::u16string{u'A', 0xD800, u'B', 0x0007, u'C'};
    served.card.write("/roms/languages.nds", romwriter::buildRom(spec));
    Serve serve({"--sd", served.dir()});
    const struct {
        const char* language;
        const char* title;
    } cases[] = {
        {"0", "日本語のタイトル"},
        {"1", "English\nA test game\nBrindlewick tests"},
        {"2", "Français\nUn jeu"},
        {"3", "English\nA test game\nBrindlewick tests"},  // an empty slot: the English one
        {"4", "Gioco \xF0\x9F\x8E\xAE"},
        {"5",
         "A\xEF\xBF\xBD"
         "B\xEF\xBF\xBD"
         "C"},  // a lone surrogate and a bell as U+FFFD
    };
    for (const auto& c : cases) {
        json folder = request(serve, "GET",
                              "/api/folder?path=/roms&language=" + std::string(c.language) +
                                  "&token=" + serve.token())
                          .document();
        ASSERT_EQ(folder["images"].size(), 1u);
        EXPECT_EQ(folder["images"][0]["title"], c.title) << c.language;
    }
    EXPECT_EQ(
        request(serve, "GET", "/api/folder?path=/roms&language=8&token=" + serve.token()).status,
        400);
}

TEST(CliServe, RefusalsChangeNothing) {
    ServedCard served;
    Serve serve({"--sd", served.dir()});
    const std::string t = serve.token();
    const httplib::Headers own = {{"Origin", serve.origin()}};
    const std::string lantern = json({{"path", LANTERN}}).dump();
    std::string wrong = t;
    wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
    const std::vector<Refusal> refusals = {
        {"no token", "GET", "/api/card", {}, "", 403, "token"},
        {"no token for the page", "GET", "/", {}, "", 403, "token"},
        {"a wrong token", "GET", "/api/card?token=" + wrong, {}, "", 403, "token"},
        {"the token cut short", "GET", "/api/card?token=" + t.substr(1), {}, "", 403, "token"},
        {"the token and more", "GET", "/api/card?token=" + t + "0", {}, "", 403, "token"},
        {"the token and a wrong one",
         "GET",
         "/api/card?token=" + t + "&token=" + wrong,
         {},
         "",
         403,
         "token"},
        {"the token in a header only", "GET", "/api/card", {{"X-Token", t}}, "", 403, "token"},
        {"no token for a removal", "POST", "/api/remove", own, lantern, 403, "token"},
        {"a foreign Host",
         "GET",
         "/api/card?token={token}",
         {{"Host", "evil.example"}},
         "",
         403,
         "host"},
        {"a name rebound to the loopback",
         "GET",
         "/api/card?token={token}",
         {{"Host", "evil.example:" + std::to_string(serve.port())}},
         "",
         403,
         "host"},
        {"localhost",
         "GET",
         "/api/card?token={token}",
         {{"Host", "localhost:" + std::to_string(serve.port())}},
         "",
         403,
         "host"},
        {"another port",
         "GET",
         "/api/card?token={token}",
         {{"Host", "127.0.0.1:" + std::to_string(serve.port() + 1)}},
         "",
         403,
         "host"},
        {"a foreign Host for a removal",
         "POST",
         "/api/remove?token={token}",
         {{"Host", "evil.example"}, {"Origin", "http://evil.example"}},
         lantern,
         403,
         "host"},
        {"a removal without Origin",
         "POST",
         "/api/remove?token={token}",
         {},
         lantern,
         403,
         "origin"},
        {"a removal from a foreign Origin",
         "POST",
         "/api/remove?token={token}",
         {{"Origin", "http://evil.example"}},
         lantern,
         403,
         "origin"},
        {"a removal from another port",
         "POST",
         "/api/remove?token={token}",
         {{"Origin", "http://127.0.0.1:" + std::to_string(serve.port() + 1)}},
         lantern,
         403,
         "origin"},
        {"a removal from a sandboxed page",
         "POST",
         "/api/remove?token={token}",
         {{"Origin", "null"}},
         lantern,
         403,
         "origin"},
        {"a removal from https",
         "POST",
         "/api/remove?token={token}",
         {{"Origin", "https://" + serve.host()}},
         lantern,
         403,
         "origin"},
        {"DELETE", "DELETE", "/api/remove?token={token}", own, lantern, 405, "method"},
        {"PUT", "PUT", "/api/remove?token={token}", own, lantern, 405, "method"},
        // Paths, in every parameter.
        {"a folder above the card",
         "GET",
         "/api/folder?path=/..&token={token}",
         {},
         "",
         400,
         "path"},
        {"a folder through ..",
         "GET",
         "/api/folder?path=/roms/../..&token={token}",
         {},
         "",
         400,
         "path"},
        {"a folder with . in it",
         "GET",
         "/api/folder?path=/roms/./&token={token}",
         {},
         "",
         400,
         "path"},
        {"a relative folder", "GET", "/api/folder?path=roms&token={token}", {}, "", 400, "path"},
        {"an encoded ..",
         "GET",
         "/api/folder?path=%2F%2E%2E%2Fetc&token={token}",
         {},
         "",
         400,
         "path"},
        {"a NUL byte", "GET", "/api/folder?path=/roms%00/..&token={token}", {}, "", 400, "path"},
        {"a folder named twice",
         "GET",
         "/api/folder?path=/roms&path=/..&token={token}",
         {},
         "",
         400,
         "parameter"},
        {"a folder through a link out",
         "GET",
         "/api/folder?path=/roms/out&token={token}",
         {},
         "",
         404,
         "missing"},
        {"an icon above the card",
         "GET",
         "/api/icon?path=/../secret.nds&token={token}",
         {},
         "",
         400,
         "path"},
        {"an icon by a host path",
         "GET",
         "/api/icon?path=" + query(served.outside + "/secret.nds") + "&token={token}",
         {},
         "",
         404,
         "missing"},
        {"an icon through a link out",
         "GET",
         "/api/icon?path=/roms/out/secret.nds&token={token}",
         {},
         "",
         404,
         "missing"},
        {"an icon without a path", "GET", "/api/icon?token={token}", {}, "", 400, "path"},
        {"a removal above the card", "POST", "/api/remove?token={token}", own,
         json({{"path", "/title/00030004/../../roms/other.nds"}}).dump(), 400, "path"},
        {"a removal of a game image", "POST", "/api/remove?token={token}", own,
         json({{"path", "/roms/other.nds"}}).dump(), 400, "path"},
        {"a removal of a category", "POST", "/api/remove?token={token}", own,
         json({{"path", "/title/00030004"}}).dump(), 400, "path"},
        {"a removal of the card", "POST", "/api/remove?token={token}", own,
         json({{"path", "/"}}).dump(), 400, "path"},
        {"a removal of a title that is a link out", "POST", "/api/remove?token={token}", own,
         json({{"path", "/title/00030004/0badf00d"}}).dump(), 404, "missing"},
        {"a removal of a title not there", "POST", "/api/remove?token={token}", own,
         json({{"path", "/title/00030004/12345678"}}).dump(), 404, "missing"},
        {"a removal that is no JSON", "POST", "/api/remove?token={token}", own, "path=/title", 400,
         "body"},
        {"a removal of a number", "POST", "/api/remove?token={token}", own,
         json({{"path", 42}}).dump(), 400, "path"},
        {"an install from a foreign Origin",
         "POST",
         "/api/install?token={token}",
         {{"Origin", "http://evil.example"}},
         json({{"games", {"/roms/other.nds"}}}).dump(),
         403,
         "origin"},
        {"an install above the card", "POST", "/api/install?token={token}", own,
         json({{"games", {"/roms/other.nds", "/roms/../../secret.nds"}}}).dump(), 400, "path"},
        {"an install by a relative path", "POST", "/api/install?token={token}", own,
         json({{"games", {"roms/other.nds"}}}).dump(), 400, "path"},
        {"an install of nothing", "POST", "/api/install?token={token}", own,
         json({{"games", json::array()}}).dump(), 400, "games"},
        {"an install of a number", "POST", "/api/install?token={token}", own,
         json({{"games", {7}}}).dump(), 400, "path"},
        {"an install randomized by a word", "POST", "/api/install?token={token}", own,
         json({{"games", {"/roms/other.nds"}}, {"randomize", "yes"}}).dump(), 400, "randomize"},
        {"an answer with no question", "POST", "/api/answer?token={token}", own,
         json({{"question", 1}, {"yes", true}}).dump(), 409, "question"},
        {"an answer that is no answer", "POST", "/api/answer?token={token}", own,
         json({{"question", "1"}, {"yes", "yes"}}).dump(), 400, "answer"},
        {"an answer from a foreign Origin",
         "POST",
         "/api/answer?token={token}",
         {{"Origin", "http://evil.example"}},
         json({{"question", 1}, {"yes", true}}).dump(),
         403,
         "origin"},
    };
    const auto cardBefore = listing(served.dir());
    const auto outsideBefore = listing(served.outside);
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.what);
        std::string target = r.target;
        const size_t at = target.find("{token}");
        if (at != std::string::npos) target.replace(at, 7, t);
        const Answer answer = request(serve, r.method, target, r.headers, r.body);
        EXPECT_EQ(answer.status, r.status) << answer.body;
        EXPECT_EQ(answer.document().value("error", ""), r.error) << answer.body;
    }
    // What no client library sends: no Host, two Hosts.
    EXPECT_EQ(rawStatus(serve, "GET /api/card?token=" + t + " HTTP/1.0\r\n\r\n"), 403);
    EXPECT_EQ(rawStatus(serve, "GET /api/card?token=" + t + " HTTP/1.1\r\nHost: " + serve.host() +
                                   "\r\nHost: evil.example\r\n\r\n"),
              403);
    EXPECT_EQ(listing(served.dir()), cardBefore);
    EXPECT_EQ(listing(served.outside), outsideBefore);
    // The same removal from the page itself is taken.
    const Answer removed = request(serve, "POST", "/api/remove?token=" + t, own, lantern);
    EXPECT_EQ(removed.status, 200) << removed.body;
    EXPECT_EQ(removed.document()["removed"], true);
    EXPECT_FALSE(served.card.exists(LANTERN));
    EXPECT_EQ(listing(served.outside), outsideBefore);
}

TEST(CliServe, Options) {
    CardWithProgram served;
    const struct {
        std::vector<std::string> args;
        int status;
        const char* error;
    } cases[] = {
        {{"serve"}, CLI_USAGE, "--sd DIR or --fat DIR is needed"},
        {{"serve", "--sd", served.dir(), "--port", "0"}, CLI_USAGE, "--port takes a number"},
        {{"serve", "--sd", served.dir(), "--port", "65536"}, CLI_USAGE, "--port takes a number"},
        {{"serve", "--sd", served.dir(), "--port", "80x"}, CLI_USAGE, "--port takes a number"},
        {{"serve", "--sd", served.dir(), "extra"}, CLI_USAGE, "takes no arguments"},
        {{"serve", "--sd", served.dir() + "/none"}, CLI_USAGE, "is not a directory"},
    };
    for (const auto& c : cases) {
        const CliRun run = runCli(c.args);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
    }
    const CliRun help = runCli({"serve", "--help"});
    EXPECT_EQ(help.status, CLI_OK);
    EXPECT_EQ(help.out.rfind("Usage: brindlewick-cli serve", 0), 0u);
}

TEST(CliServe, AGivenPortAndOneInUse) {
    CardWithProgram served;
    // A port the system just gave and took back is free for a moment.
    int port;
    {
        Serve first({"--sd", served.dir()});
        port = first.port();
        // Asked for while a server holds it (and before any other test's
        // server can take it once it is let go), so it never gets served.
        const CliRun taken =
            runCliProgram({"serve", "--sd", served.dir(), "--port", std::to_string(port)});
        EXPECT_EQ(taken.status, CLI_FAILED);
        EXPECT_NE(taken.err.find("cannot listen on 127.0.0.1:" + std::to_string(port)),
                  std::string::npos)
            << taken.err;
    }
    Serve serve({"--sd", served.dir(), "--port", std::to_string(port)});
    EXPECT_EQ(serve.port(), port);
    EXPECT_EQ(serve.stop(), 0);
}

namespace {

// GET /api/install, waiting for a change after the first look, until `done`
// holds (a bounded number of looks).
json follow(const Serve& serve, const std::function<bool(const json&)>& done) {
    json state;
    long seen = -1;
    for (int look = 0; look < 200; look++) {
        std::string target = "/api/install?token=" + serve.token();
        if (seen >= 0) target += "&seen=" + std::to_string(seen);
        state = request(serve, "GET", target).document();
        if (done(state)) return state;
        seen = state.value("version", -1L);
    }
    ADD_FAILURE() << "the run never got there: " << state.dump(1);
    return state;
}

bool asks(const json& state) {
    return state.contains("question") && !state["question"].is_null();
}
bool ended(const json& state) {
    return !state.value("running", true);
}

std::string logText(const json& state) {
    std::string text;
    for (const json& line : state["lines"]) {
        for (const json& piece : line) text += piece["text"].get<std::string>();
        text += "\n";
    }
    return text;
}

}  // namespace

TEST(CliServe, OneInstallationAtATime) {
    ServedCard served;
    served.card.write("/roms/dsiware.nds", romwriter::buildRom(dsiwareSpec("ZDSW", "DSiWare")));
    Serve serve({"--sd", served.dir()});
    const std::string t = "?token=" + serve.token();
    const httplib::Headers own = {{"Origin", serve.origin()}};
    const std::string game = json({{"games", {"/roms/dsiware.nds"}}}).dump();
    const std::string lantern = json({{"path", LANTERN}}).dump();
    ASSERT_EQ(request(serve, "POST", "/api/install" + t, own, game).status, 202);
    const json asking = follow(serve, asks);
    ASSERT_TRUE(asks(asking));
    EXPECT_EQ(asking["question"]["kind"], "dsiware");
    const auto before = listing(served.dir());
    const struct {
        const char* what;
        std::string method, target, body;
        int status;
        std::string error;
    } whileRunning[] = {
        {"a second install", "POST", "/api/install" + t, game, 409, "busy"},
        {"a removal", "POST", "/api/remove" + t, lantern, 409, "busy"},
        {"the titles", "GET", "/api/titles" + t, "", 409, "busy"},
        {"a folder", "GET", "/api/folder" + t, "", 409, "busy"},
        {"another question's answer", "POST", "/api/answer" + t,
         json({{"question", asking["question"]["id"].get<long>() + 1}, {"yes", true}}).dump(), 409,
         "question"},
    };
    for (const auto& c : whileRunning) {
        SCOPED_TRACE(c.what);
        const Answer answer = request(serve, c.method, c.target, own, c.body);
        EXPECT_EQ(answer.status, c.status) << answer.body;
        EXPECT_EQ(answer.document().value("error", ""), c.error);
    }
    EXPECT_EQ(listing(served.dir()), before);
    // No: the flow ends as it ends on the console, and the card is free.
    const json no = {{"question", asking["question"]["id"]}, {"yes", false}};
    ASSERT_EQ(request(serve, "POST", "/api/answer" + t, own, no.dump()).status, 200);
    const json end = follow(serve, ended);
    EXPECT_EQ(end["summary"], "0 installed, 0 skipped, 1 declined, 0 failed");
    EXPECT_EQ(end["results"][0]["outcome"], "declined");
    // One verdict for a No.
    EXPECT_NE(logText(end).find("Declined."), std::string::npos) << logText(end);
    EXPECT_EQ(logText(end).find("Installation failed."), std::string::npos) << logText(end);
    EXPECT_EQ(logText(end).find("Error:"), std::string::npos) << logText(end);
    EXPECT_FALSE(served.card.exists(titleDir(tidLowOf("ZDSW"))));
    // Then a removal is taken.
    EXPECT_EQ(request(serve, "POST", "/api/remove" + t, own, lantern).status, 200);
    EXPECT_EQ(serve.stop(), 0);
}

TEST(CliServe, ACardInUseByAnotherProgramIsBusy) {
    ServedCard served;
    Serve serve({"--sd", served.dir()});
    const std::string t = "?token=" + serve.token();
    const httplib::Headers own = {{"Origin", serve.origin()}};
    const auto before = listing(served.dir());
    {
        CardLock other;
        ASSERT_EQ(other.take(served.dir(), 0), CARD_LOCK_TAKEN);
        for (const auto& [target, body] :
             {std::pair<std::string, std::string>{"/api/install",
                                                  json({{"games", {"/roms/other.nds"}}}).dump()},
              {"/api/remove", json({{"path", LANTERN}}).dump()}}) {
            const Answer answer = request(serve, "POST", target + t, own, body);
            EXPECT_EQ(answer.status, 409) << target;
            EXPECT_NE(answer.document().value("message", "").find(cardBusyText), std::string::npos)
                << answer.body;
        }
        // Reading goes on.
        EXPECT_EQ(request(serve, "GET", "/api/titles" + t).status, 200);
        EXPECT_EQ(listing(served.dir()), before);
    }
    ASSERT_EQ(request(serve, "POST", "/api/install" + t, own,
                      json({{"games", {"/roms/other.nds", "/roms/none.nds"}}}).dump())
                  .status,
              202);
    const json end = follow(serve, ended);
    EXPECT_EQ(end["summary"], "1 installed, 0 skipped, 0 declined, 1 failed");
    EXPECT_EQ(end["results"][1]["reason"], "not on the card");
    EXPECT_NE(logText(end).find("Installation complete."), std::string::npos);
    EXPECT_TRUE(served.card.exists(titleDir(tidLowOf("ZOTH")) + "/content/title.tmd"));
}

TEST(CliServe, StoppedWhileAQuestionWaits) {
    ServedCard served;
    Serve serve({"--sd", served.dir()});
    const httplib::Headers own = {{"Origin", serve.origin()}};
    // The title is in use (installed again): Yes would delete it.
    ASSERT_EQ(
        request(serve, "POST", "/api/install?token=" + serve.token(), own,
                json({{"games", {"/roms/Pocket Lantern.nds", "/roms/other.nds"}}, {"again", true}})
                    .dump())
            .status,
        202);
    const json asking = follow(serve, asks);
    ASSERT_TRUE(asks(asking));
    EXPECT_EQ(asking["question"]["kind"], "titleInUse");
    const Bytes content = served.card.read(LANTERN + "/content/00000000.app");
    EXPECT_EQ(serve.stop(), 0) << serve.printed();
    EXPECT_NE(serve.printed().find("Stopped."), std::string::npos);
    // Answered No: the old title stays, and the next game is not started.
    EXPECT_EQ(served.card.read(LANTERN + "/content/00000000.app"), content);
    EXPECT_FALSE(served.card.exists(titleDir(tidLowOf("ZOTH"))));
    CardLock free;
    EXPECT_EQ(free.take(served.dir(), 0), CARD_LOCK_TAKEN);
}

// Bodies are bounded whatever their framing and nesting: each refused with
// 413 or 400, the server alive after them and small throughout, and nothing
// started on the card.
TEST(CliServe, LongAndDeepBodiesAreRefused) {
    ServedCard served;
    Serve serve({"--sd", served.dir()});
    const std::string head =
        "POST /api/install?token=" + serve.token() + " HTTP/1.1\r\nHost: " + serve.host() +
        "\r\nOrigin: " + serve.origin() + "\r\nContent-Type: application/json\r\n";
    auto deep = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    // Chunks of `piece` until `total` bytes have gone out.
    auto chunked = [](std::string piece, unsigned long long total) {
        auto left = std::make_shared<unsigned long long>(total);
        return [piece, left](std::string* out) {
            if (*left == 0) return *out = "0\r\n\r\n", false;
            const size_t size = (size_t)std::min<unsigned long long>(*left, piece.size());
            char length[32];
            snprintf(length, sizeof length, "%zx\r\n", size);
            *out = length + piece.substr(0, size) + "\r\n";
            *left -= size;
            return true;
        };
    };
    auto whole = [](std::string text) {
        auto sent = std::make_shared<bool>(false);
        return [text, sent](std::string* out) {
            if (*sent) return false;
            *sent = true;
            *out = text;
            return true;
        };
    };
    const std::string deepShort = "{\"games\":" + deep(30000) + "}";
    struct Case {
        const char* what;
        std::string head;
        std::function<bool(std::string*)> body;
        int status;
    } cases[] = {
        {"1 GiB chunked", head + "Transfer-Encoding: chunked\r\n\r\n",
         chunked(std::string(65536, '['), 1ull << 30), 413},
        {"a nesting of 1,000,000, chunked", head + "Transfer-Encoding: chunked\r\n\r\n",
         chunked(std::string(1000000, '['), 1000000), 413},
        {"a nesting of 1,000,000, with its length", head + "Content-Length: 2000000\r\n\r\n",
         whole(deep(1000000)), 413},
        {"a nesting of 30,000 inside the bound, chunked",
         head + "Transfer-Encoding: chunked\r\n\r\n", chunked(deepShort, deepShort.size()), 400},
        {"a nesting of 30,000 inside the bound, with its length",
         head + "Content-Length: " + std::to_string(deepShort.size()) + "\r\n\r\n",
         whole(deepShort), 400},
        {"a body on a GET",
         "GET /api/card?token=" + serve.token() + " HTTP/1.1\r\nHost: " + serve.host() +
             "\r\nTransfer-Encoding: chunked\r\n\r\n",
         chunked(std::string(65536, 'x'), 1ull << 24), 400},
        {"a body to nowhere",
         "POST /api/nothing?token=" + serve.token() + " HTTP/1.1\r\nHost: " + serve.host() +
             "\r\nOrigin: " + serve.origin() + "\r\nTransfer-Encoding: chunked\r\n\r\n",
         chunked(std::string(65536, 'x'), 1ull << 24), 404},
    };
    const auto before = listing(served.dir());
    for (Case& c : cases) {
        const Sent sent = sendRaw(serve, c.head, c.body);
        EXPECT_EQ(sent.status, c.status) << c.what << ": " << sent.reply.substr(0, 200);
        EXPECT_LT(sent.bodyBytes, 64ull << 20) << c.what << ": the server read on";
        EXPECT_EQ(request(serve, "GET", "/api/card?token=" + serve.token()).status, 200) << c.what;
        const long peak = peakKib(serve.pid());
        EXPECT_GT(peak, 0);
        EXPECT_LT(peak, 64 * 1024) << c.what;
    }
    EXPECT_EQ(request(serve, "GET", "/api/install?token=" + serve.token())
                  .document()
                  .value("running", true),
              false);
    EXPECT_EQ(listing(served.dir()), before);
    EXPECT_EQ(serve.stop(), 0) << serve.printed();
}

// Connections that dribble their request a byte a second, without the
// token, do not take the page: it answers while all of them are held, and
// each is closed once its head's deadline has passed.
TEST(CliServe, SlowConnectionsLeaveThePageAnswering) {
    ServedCard served;
    Serve serve({"--sd", served.dir()});
    const std::string dribble = "GET /api/card HTTP/1.1\r\nHost: " + serve.host() + "\r\nX-Slow: ";
    std::vector<int> slow;
    for (int i = 0; i < 200; i++) {
        const int fd = connectTo(serve);
        ASSERT_GE(fd, 0);
        slow.push_back(fd);
    }
    auto heldOpen = [&slow] {
        int open = 0;
        for (int fd : slow) {
            pollfd one = {fd, POLLIN, 0};
            if (poll(&one, 1, 0) == 0) open++;
        }
        return open;
    };
    for (size_t round = 0; round < 3; round++) {
        for (int fd : slow) EXPECT_EQ(send(fd, &dribble[round], 1, MSG_NOSIGNAL), 1);
        const Answer page = request(serve, "GET", "/?token=" + serve.token());
        EXPECT_EQ(page.status, 200) << "round " << round;
        // Answered while every slow connection was still held.
        EXPECT_EQ(heldOpen(), (int)slow.size()) << "round " << round;
        sleep(1);
    }
    // Past the deadline each is answered 408 and closed.
    int closed = 0;
    for (int fd : slow) {
        std::string reply;
        char buffer[256];
        ssize_t n;
        pollfd one = {fd, POLLIN, 0};
        while (poll(&one, 1, 10000) > 0 && (n = recv(fd, buffer, sizeof buffer, 0)) > 0)
            reply.append(buffer, (size_t)n);
        closed += reply.rfind("HTTP/1.1 408", 0) == 0;
        close(fd);
    }
    EXPECT_EQ(closed, (int)slow.size());
    EXPECT_EQ(request(serve, "GET", "/api/card?token=" + serve.token()).status, 200);
    EXPECT_EQ(serve.stop(), 0) << serve.printed();
}

// Every page sent has a nonce of its own, the one its style and script
// carry; every response names each header once.
TEST(CliServe, FreshNoncesAndEachHeaderOnce) {
    ServedCard served;
    Serve serve({"--sd", served.dir()});
    httplib::Client client("127.0.0.1", serve.port());
    std::set<std::string> nonces;
    for (int i = 0; i < 3; i++) {
        httplib::Result page = client.Get("/?token=" + serve.token());
        ASSERT_TRUE(page);
        const std::string policy = page->get_header_value("Content-Security-Policy");
        const size_t at = policy.find("'nonce-");
        ASSERT_NE(at, std::string::npos) << policy;
        const std::string nonce = policy.substr(at + 7, policy.find('\'', at + 7) - at - 7);
        EXPECT_EQ(nonce.size(), 32u);
        EXPECT_NE(page->body.find("nonce=\"" + nonce + "\""), std::string::npos);
        EXPECT_EQ(page->body.find("{{NONCE}}"), std::string::npos);
        nonces.insert(nonce);
    }
    EXPECT_EQ(nonces.size(), 3u);
    const httplib::Headers own = {{"Origin", serve.origin()}};
    struct Case {
        std::string method, target;
        httplib::Headers headers;
        int status;
    } cases[] = {
        {"GET", "/?token={token}", {}, 200},
        {"GET", "/api/card?token={token}", {}, 200},
        {"GET", "/api/card", {}, 403},
        {"GET", "/nothing?token={token}", {}, 404},
        {"PUT", "/api/card?token={token}", own, 405},
        {"POST", "/api/remove?token={token}", {}, 403},
        {"POST", "/api/remove?token={token}", own, 400},
    };
    for (Case& c : cases) {
        std::string target = c.target;
        const size_t mark = target.find("{token}");
        if (mark != std::string::npos) target.replace(mark, 7, serve.token());
        httplib::Client one("127.0.0.1", serve.port());
        httplib::Result result = c.method == "GET" ? one.Get(target, c.headers)
                                 : c.method == "PUT"
                                     ? one.Put(target, c.headers, "{}", "application/json")
                                     : one.Post(target, c.headers, "[]", "application/json");
        ASSERT_TRUE(result) << c.method << " " << c.target;
        EXPECT_EQ(result->status, c.status) << c.method << " " << c.target;
        std::map<std::string, int> seen;
        for (const auto& [name, value] : result->headers) seen[name]++;
        for (const auto& [name, count] : seen)
            EXPECT_EQ(count, 1) << c.method << " " << c.target << ": " << name;
        EXPECT_EQ(seen.count("X-Content-Type-Options"), 1u) << c.target;
    }
    EXPECT_EQ(serve.stop(), 0) << serve.printed();
}

// A removal from a read-only card is refused before it starts, with the
// cause, as the command line refuses it; nothing is removed.
TEST(CliServe, ARemovalFromAReadOnlyCardSaysWhy) {
    ServedCard served;
    std::string why, undo;
    const std::string prefix = readOnlyPrefix(served.dir(), &why, &undo);
    if (prefix.empty()) GTEST_SKIP() << why;
    const auto before = listing(served.dir());
    {
        Serve serve({"--sd", served.dir()}, prefix);
        const Answer answer =
            request(serve, "POST", "/api/remove?token=" + serve.token(),
                    {{"Origin", serve.origin()}}, json({{"path", LANTERN}}).dump());
        EXPECT_EQ(answer.status, 409) << answer.body;
        const json document = answer.document();
        EXPECT_EQ(document.value("error", ""), "readonly");
        const std::string message = document.value("message", "");
        EXPECT_NE(message.find("' cannot be changed: "), std::string::npos) << message;
        EXPECT_NE(message.find("nothing was removed"), std::string::npos) << message;
        EXPECT_EQ(serve.stop(), 0) << serve.printed();
    }
    if (!undo.empty()) {
        EXPECT_EQ(std::system(undo.c_str()), 0);
    }
    EXPECT_EQ(listing(served.dir()), before);
}

// An installation from the page repairs a broken title in its place, as the
// command line does: a short title.tmd of a drawn title ID, rebuilt there.
TEST(CliServe, AnInstallFromThePageRepairs) {
    CardWithProgram served;
    served.card.write("/roms/game.nds", romwriter::buildRom(gameSpec("####", "Game")));
    ASSERT_EQ(runCli({"install", "--sd", served.dir(), "--yes", "/roms/game.nds"}).status, CLI_OK);
    std::string title;
    for (const auto& entry : fs::directory_iterator(served.dir() + "/title/00030004"))
        title = "/title/00030004/" + entry.path().filename().string();
    const auto whole = listing(served.dir());
    fs::resize_file(served.dir() + title + "/content/title.tmd", 0);
    Serve serve({"--sd", served.dir()});
    ASSERT_EQ(request(serve, "POST", "/api/install?token=" + serve.token(),
                      {{"Origin", serve.origin()}}, json({{"games", {"/roms/game.nds"}}}).dump())
                  .status,
              202);
    json state = follow(serve, [](const json& s) { return ended(s) || asks(s); });
    if (asks(state)) {
        EXPECT_EQ(state["question"]["kind"], "titleInUse");
        ASSERT_EQ(request(serve, "POST", "/api/answer?token=" + serve.token(),
                          {{"Origin", serve.origin()}},
                          json({{"question", state["question"]["id"]}, {"yes", true}}).dump())
                      .status,
                  200);
        state = follow(serve, ended);
    }
    EXPECT_NE(logText(state).find("Repaired " + title.substr(7)), std::string::npos)
        << logText(state);
    EXPECT_EQ(serve.stop(), 0);
    EXPECT_EQ(listing(served.dir()), whole);
}

TEST(CliServe, OneVerdictPerGameAsTheInstallerGivesIt) {
    ServedCard served;
    // A plain DS image whose byte 0x234 is code, not a title ID: no DSiWare.
    romwriter::RomSpec plain = gameSpec("ZPLN", "Plain");
    plain.patches.push_back({0x234, {0x04, 0x00, 0x03, 0x00}});
    served.card.write("/roms/plain.nds", romwriter::buildRom(plain));
    served.card.write("/roms/dsiware.nds", romwriter::buildRom(dsiwareSpec("ZDSW", "DSiWare")));
    Bytes broken = romwriter::buildRom(gameSpec("ZBRK", "Broken"));
    broken[0x15E] ^= 0xFF;
    served.card.write("/roms/broken.nds", broken);
    served.card.write("/Brindlewick.nds", romwriter::readFile(programImage()));
    Serve serve({"--sd", served.dir()});
    const std::string t = "token=" + serve.token();
    json folder = request(serve, "GET", "/api/folder?path=/roms&" + t).document();
    std::map<std::string, json> by;
    for (const json& image : folder["images"]) by[image["name"]] = image;
    EXPECT_EQ(by["plain.nds"]["dsiware"], false);
    EXPECT_EQ(by["dsiware.nds"]["dsiware"], true);
    EXPECT_EQ(by["broken.nds"]["installable"], false);
    EXPECT_EQ(by["broken.nds"]["refusal"], "Header CRC check failed. This ROM may be corrupt.");
    EXPECT_EQ(by["other.nds"]["installable"], true);
    EXPECT_TRUE(by["other.nds"]["startedBy"].is_null());
    EXPECT_EQ(by["Pocket Lantern.nds"]["startedBy"], "00030004/5a504c41");
    // The program images at the root are no games to install.
    json root = request(serve, "GET", "/api/folder?path=/&" + t).document();
    EXPECT_EQ(root["images"].size(), 0u) << root.dump();

    // Installed from the page, a game with a forwarder is skipped, as the
    // command line skips it.
    const httplib::Headers own = {{"Origin", serve.origin()}};
    const Bytes content = served.card.read(LANTERN + "/content/00000000.app");
    ASSERT_EQ(request(serve, "POST", "/api/install?" + t, own,
                      json({{"games", {"/roms/Pocket Lantern.nds", "/roms/other.nds"}},
                            {"title", "Own Title"}})
                          .dump())
                  .status,
              202);
    json end = follow(serve, ended);
    EXPECT_EQ(end["summary"], "1 installed, 1 skipped, 0 declined, 0 failed");
    EXPECT_EQ(end["results"][0]["outcome"], "skipped");
    EXPECT_EQ(end["results"][0]["reason"], "00030004/5a504c41 already starts it");
    EXPECT_EQ(served.card.read(LANTERN + "/content/00000000.app"), content);
    const Bytes other = served.card.read(titleDir(tidLowOf("ZOTH")) + "/content/00000000.app");
    sNDSBannerExt banner;
    memcpy(&banner, other.data() + romwriter::read32(other, 0x068), sizeof(banner));
    EXPECT_EQ(std::u16string((const char16_t*)banner.titles[3]), u"Own Title");
    EXPECT_EQ(banner.crc[2], romBannerCRC16(&banner, 2));
    // Bad choices are refused before anything starts.
    for (const json& body : {json({{"games", {"/roms/other.nds"}}, {"again", "yes"}}),
                             json({{"games", {"/roms/other.nds"}}, {"icon", "not base64!"}}),
                             json({{"games", {"/roms/other.nds"}}, {"banner", "AAAA"}}),
                             json({{"games", {"/roms/other.nds"}}, {"titles", {{"xx", "T"}}}})}) {
        const Answer answer = request(serve, "POST", "/api/install?" + t, own, body.dump());
        EXPECT_EQ(answer.status, 400) << body.dump();
    }
    EXPECT_EQ(serve.stop(), 0);
}

// The marks a listing keeps follow the titles: a title's image rewritten in
// place (no folder changes), a title removed, the other program's install.
TEST(CliServe, TheStartedMarksFollowTheTitles) {
    ServedCard served;
    served.card.write("/roms/zz-later.nds", romwriter::buildRom(gameSpec("ZLAT", "Later")));
    // Kept only once the folder and the titles have settled.
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    Serve serve({"--sd", served.dir()});
    const std::string t = "token=" + serve.token();
    auto marks = [&] {
        std::map<std::string, json> by;
        for (int from = 0; from < 3; from++) {
            const json piece =
                request(serve, "GET",
                        "/api/folder?path=/roms&from=" + std::to_string(from) + "&count=1&" + t)
                    .document();
            for (const json& image : piece["images"]) by[image["name"]] = image["startedBy"];
        }
        return by;
    };
    std::map<std::string, json> by = marks();
    EXPECT_EQ(by["Pocket Lantern.nds"], "00030004/5a504c41");
    EXPECT_TRUE(by["zz-later.nds"].is_null());
    EXPECT_EQ(marks(), by) << "the same, piece after piece";

    // A 0-byte image starts nothing; its folders stay as they were.
    const std::string app = served.dir() + LANTERN + "/content/00000000.app";
    const Bytes content = romwriter::readFile(app);
    ASSERT_EQ(truncate(app.c_str(), 0), 0);
    EXPECT_TRUE(marks()["Pocket Lantern.nds"].is_null());
    romwriter::writeFile(app, content);
    EXPECT_EQ(marks()["Pocket Lantern.nds"], "00030004/5a504c41");

    // Another program installs and removes while the page is served.
    ASSERT_EQ(runCli({"install", "--sd", served.dir(), "--yes", "/roms/zz-later.nds"}).status,
              CLI_OK);
    by = marks();
    EXPECT_FALSE(by["zz-later.nds"].is_null());
    fs::remove_all(served.dir() + LANTERN);
    by = marks();
    EXPECT_TRUE(by["Pocket Lantern.nds"].is_null());
    EXPECT_FALSE(by["zz-later.nds"].is_null());
    EXPECT_EQ(serve.stop(), 0);
}
