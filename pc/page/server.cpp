// The page's server: every request carries this run's secret token; the
// Host header must name the loopback address and port (so a name rebound to
// 127.0.0.1 reaches nothing), and a request that changes the card must come
// from the page's own origin. The card is the only state: the server keeps
// nothing that a stop would lose.
#include "server.h"

#include <errno.h>
#include <httplib.h>
#include <malloc.h>
#include <string.h>
#include <unistd.h>
#ifdef _WIN32
#include <bcrypt.h>
#else
#include <sys/random.h>
#include <sys/socket.h>
#endif

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "copy_in.h"
#include "frontend.h"
#include "gate.h"
#include "host.h"
#include "install.h"
#include "own_banner.h"
#include "removal.h"
#include "serve.h"
#include "serve_page.h"

static const char* const LOOPBACK = "127.0.0.1";
static const size_t TOKEN_BYTES = 16;
static const size_t MAX_REQUEST_BODY = 64 * 1024;
static const char* const NONCE_MARK = "{{NONCE}}";
static const time_t KEEP_ALIVE_SECONDS = 2;
static const int LISTEN_BACKLOG = 1024;

namespace {

struct Server {
    CliCard card;
    std::string program;  // --program, or empty
    std::string token;
    std::string host;    // "127.0.0.1:PORT"
    std::string origin;  // "http://127.0.0.1:PORT"
    std::string page;    // the page, its style and script inlined
    // The host platform is one per process: one request at a time in it,
    // and none while an installation runs.
    std::mutex platform;
    ServeInstaller installer;
    // One game coming onto the card from the page at a time, with the
    // card's lock held from its first byte to its last.
    std::mutex uploading;
    std::unique_ptr<CardUpload> upload;
    std::unique_ptr<CardLock> uploadLock;
    std::string uploadId;
};

const char* const INSTALL_RUNNING =
    "An installation from this page is running on the card; wait for it to end.";
static const int BUSY_POLL_MS = 5;
static const int FOLLOW_WAIT_MS = 10000;
static const size_t MAX_GAMES = 1000;

// A refusal or failure, as JSON.
void _answer(httplib::Response& res, int status, const std::string& error,
             const std::string& message) {
    res.status = status;
    res.set_content(ServeJson({{"error", error}, {"message", message}})
                        .dump(-1, ' ', false, ServeJson::error_handler_t::replace),
                    "application/json; charset=utf-8");
}

void _json(httplib::Response& res, const ServeJson& body) {
    res.status = 200;
    res.set_content(body.dump(-1, ' ', false, ServeJson::error_handler_t::replace),
                    "application/json; charset=utf-8");
}

std::string _random(size_t bytes) {
    std::string raw(bytes, '\0');
#ifdef _WIN32
    // The system's own generator.
    if (BCryptGenRandom(nullptr, (PUCHAR)&raw[0], (ULONG)bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG))
        return "";
#else
    size_t got = 0;
    while (got < bytes) {
        const ssize_t n = getrandom(&raw[got], bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return "";
        got += (size_t)n;
    }
#endif
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : raw) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

// Compares in time that does not depend on where the texts differ.
bool _sameSecret(const std::string& given, const std::string& secret) {
    unsigned difference = given.size() != secret.size();
    for (size_t i = 0; i < secret.size(); i++)
        difference |= (unsigned char)secret[i] ^ (unsigned char)(i < given.size() ? given[i] : 0);
    return difference == 0;
}

bool _changes(const httplib::Request& req) {
    return req.method != "GET" && req.method != "HEAD";
}

// Host, token and origin, in that order; false when refused.
bool _admitted(Server& server, const httplib::Request& req, httplib::Response& res) {
    if (req.get_header_value_count("Host") != 1 || req.get_header_value("Host") != server.host) {
        _answer(res, 403, "host",
                "This server answers only at " + server.host + ", the address it printed.");
        return false;
    }
    if (req.get_param_value_count("token") != 1 ||
        !_sameSecret(req.get_param_value("token"), server.token)) {
        _answer(res, 403, "token",
                "This address needs the token that brindlewick-cli serve printed.");
        return false;
    }
    if (req.method != "GET" && req.method != "HEAD" && req.method != "POST") {
        _answer(res, 405, "method", "Only GET and POST are answered here.");
        return false;
    }
    if (_changes(req) && (req.get_header_value_count("Origin") != 1 ||
                          req.get_header_value("Origin") != server.origin)) {
        _answer(res, 403, "origin", "Changes to the card are taken only from its own page.");
        return false;
    }
    return true;
}

// A parameter given at most once; false (after a 400) when given twice.
bool _param(const httplib::Request& req, httplib::Response& res, const char* name,
            std::string* value) {
    const size_t count = req.get_param_value_count(name);
    if (count > 1) {
        _answer(res, 400, "parameter", std::string("'") + name + "' is given more than once.");
        return false;
    }
    *value = count ? req.get_param_value(name) : "";
    return true;
}

bool _pathParam(const httplib::Request& req, httplib::Response& res, const char* name,
                const std::string& fallback, std::string* path) {
    std::string text;
    if (!_param(req, res, name, &text)) return false;
    if (text.empty()) text = fallback;
    if (!serveCardPath(text, path)) {
        _answer(res, 400, "path",
                "'" + cliPathText(text) + "' is not a path on the card such as /roms/game.nds.");
        return false;
    }
    return true;
}

// A count of entries; left as it is when the parameter is absent.
bool _countParam(const httplib::Request& req, httplib::Response& res, const char* name,
                 size_t* value) {
    std::string text;
    if (!_param(req, res, name, &text)) return false;
    if (text.empty()) return true;
    char* end = nullptr;
    errno = 0;
    const unsigned long long number = strtoull(text.c_str(), &end, 10);
    if (*end || text[0] == '-' || errno == ERANGE || number > SIZE_MAX) {
        _answer(res, 400, name, std::string(name) + " is a number of entries.");
        return false;
    }
    *value = (size_t)number;
    return true;
}

bool _languageParam(const httplib::Request& req, httplib::Response& res, int* language) {
    std::string text;
    if (!_param(req, res, "language", &text)) return false;
    *language = 1;
    if (text.empty()) return true;
    if (text.size() != 1 || text[0] < '0' || text[0] > '7') {
        _answer(res, 400, "language", "The language is a number from 0 to 7.");
        return false;
    }
    *language = text[0] - '0';
    return true;
}

// An answer after which the connection is closed: its body was left unread.
void _closing(httplib::Response&) {
    GatedServer::closeAfterResponse();
}

// Last of all: a response that closes its connection says so once, and
// promises no keeping alive.
void _lastly(const httplib::Request&, httplib::Response& res) {
    const bool closes =
        GatedServer::closesAfterResponse() || res.get_header_value("Connection") == "close";
    if (!closes) return;
    res.headers.erase("Keep-Alive");
    res.headers.erase("Connection");
    res.set_header("Connection", "close");
}

// Nesting deeper than this is refused before the body becomes a document.
const int MAX_DEPTH = 32;

struct DepthLimit : nlohmann::json_sax<ServeJson> {
    int depth = 0;
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return ++depth <= MAX_DEPTH; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return --depth, true; }
    bool start_array(std::size_t) override { return ++depth <= MAX_DEPTH; }
    bool end_array() override { return --depth, true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }
};

// The body of a change, read up to MAX_REQUEST_BODY whatever its framing:
// a JSON object nested no deeper than MAX_DEPTH. Answered (413 or 400) and
// false when it is not.
bool _bytes(const httplib::ContentReader& reader, httplib::Response& res, std::string* body,
            bool* read) {
    std::string& text = *body;
    bool tooLong = false;
    *read = reader([&](const char* data, size_t size) {
        if (size > MAX_REQUEST_BODY - text.size()) return !(tooLong = true);
        text.append(data, size);
        return true;
    });
    if (tooLong || res.status == 413) {
        _closing(res);
        _answer(res, 413, "body",
                "The request's body is longer than " + std::to_string(MAX_REQUEST_BODY / 1024) +
                    " KiB.");
        return false;
    }
    return true;
}

bool _body(const httplib::ContentReader& reader, httplib::Response& res, ServeJson* body) {
    std::string text;
    bool read = false;
    if (!_bytes(reader, res, &text, &read)) return false;
    DepthLimit depth;
    if (read && ServeJson::sax_parse(text, &depth)) *body = ServeJson::parse(text, nullptr, false);
    if (!read) _closing(res);
    if (!read || depth.depth != 0 || body->is_discarded() || !body->is_object()) {
        _answer(res, 400, "body", "The request's body is not a JSON object.");
        return false;
    }
    return true;
}

// The routes that take a body; every other request must come without one.
const char* const CHANGES[] = {"/api/remove",        "/api/install",      "/api/answer",
                               "/api/upload/start",  "/api/upload/chunk", "/api/upload/finish",
                               "/api/upload/cancel", "/api/icon-preview"};

bool _bodyAllowed(const httplib::Request& req, httplib::Response& res) {
    const bool bodied =
        req.has_header("Transfer-Encoding") ||
        (req.has_header("Content-Length") && req.get_header_value("Content-Length") != "0");
    if (req.method == "POST") {
        for (const char* path : CHANGES)
            if (req.path == path) return true;
        _closing(res);
        _answer(res, 404, "request", "Nothing is served there.");
        return false;
    }
    if (!bodied) return true;
    _closing(res);
    _answer(res, 400, "body", "Only a change to the card carries a body.");
    return false;
}

// The host platform set up on the card for one request, as a command sets
// it up; `templatePath` gets the card kind's template, or stays empty. Busy
// while an installation holds the platform.
class OnCard {
  public:
    OnCard(Server& server, std::string* templatePath = nullptr)
        : lock_(server.platform, std::defer_lock) {
        while (!lock_.try_lock()) {
            if (server.installer.running()) {
                busy_ = true;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(BUSY_POLL_MS));
        }
        started_ = true;
        mounted_ = cliStartHost(server.card, 1);
        if (!templatePath) return;
        std::string error;
        templatePath->clear();
        if (mounted_ && cliMountProgram(server.program, server.card, &program_, &error))
            *templatePath = server.card.dsi ? SDCARD_TEMPLATE : FLASHCARD_TEMPLATE;
    }
    // The program image's device path, once mounted.
    const std::string& program() const { return program_; }
    ~OnCard() {
        if (started_) cliStopHost();
    }
    bool busy() const { return busy_; }
    bool mounted() const { return mounted_; }

  private:
    std::unique_lock<std::mutex> lock_;
    bool busy_ = false, started_ = false, mounted_ = false;
    std::string program_;
};

// Busy or not mounted: answered, and true.
bool _unmounted(const OnCard& on, Server& server, httplib::Response& res) {
    if (on.busy()) {
        _answer(res, 409, "busy", INSTALL_RUNNING);
        return true;
    }
    if (on.mounted()) return false;
    _answer(res, 500, "card",
            "The card " + cliPathText(server.card.directory) + " cannot be used.");
    return true;
}

// The card's lock for a change, tried once: another run (here or in another
// program) makes the card busy.
std::unique_ptr<CardLock> _lockCard(Server& server, httplib::Response& res) {
    if (server.installer.running()) {
        _answer(res, 409, "busy", INSTALL_RUNNING);
        return nullptr;
    }
    auto lock = std::make_unique<CardLock>();
    switch (lock->take(server.card.directory, 0)) {
        case CARD_LOCK_TAKEN:
            serveCardWritten();
            return lock;
        case CARD_LOCK_BUSY:
            _answer(res, 409, "busy",
                    "'" + cliPathText(server.card.directory) + "' " + cardBusyText);
            return nullptr;
        default:
            _answer(res, 500, "card",
                    "The card " + cliPathText(server.card.directory) +
                        " cannot be used: " + strerror(errno));
            return nullptr;
    }
}

// A removal's report, one line per file.
struct RemovalReport {
    std::vector<ServeJson> lines;
    static void removed(void* context, const char* parent, const char* name, bool done) {
        auto* report = (RemovalReport*)context;
        report->lines.push_back(
            {{"path", cliPrintable(std::string(parent) + (name ? std::string("/") + name : ""))},
             {"done", done}});
    }
};

// Each once, however many handlers a response passes through.
void _headers(const httplib::Request&, httplib::Response& res) {
    static const std::pair<const char*, const char*> HEADERS[] = {
        {"Cache-Control", "no-store"},
        {"X-Content-Type-Options", "nosniff"},
        {"Referrer-Policy", "no-referrer"},
        {"X-Frame-Options", "DENY"},
        {"Cross-Origin-Resource-Policy", "same-origin"},
    };
    for (const auto& [name, value] : HEADERS) {
        res.headers.erase(name);
        res.set_header(name, value);
    }
}

void _routes(httplib::Server& http, Server& server) {
    // A nonce of its own for every page sent.
    http.Get("/", [&server](const httplib::Request&, httplib::Response& res) {
        const std::string nonce = _random(TOKEN_BYTES);
        if (nonce.empty()) return _answer(res, 500, "server", "No random bytes for the page.");
        res.set_header("Content-Security-Policy",
                       "default-src 'none'; script-src 'nonce-" + nonce + "'; style-src 'nonce-" +
                           nonce +
                           "'; img-src 'self'; connect-src 'self'; base-uri 'none'; "
                           "form-action 'none'; frame-ancestors 'none'");
        std::string page = server.page;
        for (size_t at; (at = page.find(NONCE_MARK)) != std::string::npos;)
            page.replace(at, strlen(NONCE_MARK), nonce);
        res.set_content(page, "text/html; charset=utf-8");
    });
    http.Get("/api/card", [&server](const httplib::Request&, httplib::Response& res) {
        OnCard on(server);
        if (_unmounted(on, server, res)) return;
        _json(res, serveCardSummary(server.card));
    });
    http.Get("/api/titles", [&server](const httplib::Request& req, httplib::Response& res) {
        int language;
        if (!_languageParam(req, res, &language)) return;
        std::string templatePath;
        OnCard on(server, &templatePath);
        if (_unmounted(on, server, res)) return;
        _json(res, serveCardTitles(server.card, templatePath, language));
    });
    http.Get("/api/folder", [&server](const httplib::Request& req, httplib::Response& res) {
        int language;
        std::string path;
        if (!_languageParam(req, res, &language) || !_pathParam(req, res, "path", "/", &path))
            return;
        std::string templatePath;
        OnCard on(server, &templatePath);
        if (_unmounted(on, server, res)) return;
        size_t from = 0, count = SIZE_MAX;
        if (!_countParam(req, res, "from", &from) || !_countParam(req, res, "count", &count))
            return;
        ServeJson folder;
        const auto started = [&server, &templatePath] {
            return templatePath.empty()
                       ? CliStartedGames()
                       : cliStartedGames(server.card, cliReadTitles(server.card, templatePath));
        };
        if (!serveCardFolder(server.card, path, language, started, on.program(), from, count,
                             &folder))
            return _answer(res, 404, "missing", "No folder " + cliPathText(path) + " on the card.");
        _json(res, folder);
    });
    http.Get("/api/icon", [&server](const httplib::Request& req, httplib::Response& res) {
        std::string path, png;
        if (!_pathParam(req, res, "path", "", &path)) return;
        OnCard on(server);
        if (_unmounted(on, server, res)) return;
        if (!serveCardIcon(server.card, path, &png))
            return _answer(res, 404, "missing", "No icon for " + cliPathText(path) + ".");
        res.set_content(png, "image/png");
    });
    http.Post("/api/remove", [&server](const httplib::Request& req, httplib::Response& res,
                                       const httplib::ContentReader& reader) {
        (void)req;
        ServeJson body;
        std::string path, error;
        if (!_body(reader, res, &body)) return;
        const std::string text = body.contains("path") && body["path"].is_string()
                                     ? body["path"].get<std::string>()
                                     : "";
        if (!serveCardPath(text, &path) || !cliRemovalPath(server.card, path, &path, &error))
            return _answer(res, 400, "path",
                           "'" + cliPathText(text) + "' names no title or forwarder to remove.");
        std::unique_ptr<CardLock> lock = _lockCard(server, res);
        if (!lock) return;
        OnCard on(server);
        if (_unmounted(on, server, res)) return;
        if (!cliRemovable(server.card, path, &error)) return _answer(res, 404, "missing", error);
        // As the command line refuses it: before anything, with the cause.
        if (!cliRemovalWritable(server.card, path, &error)) {
            error[0] = (char)toupper((unsigned char)error[0]);
            return _answer(res, 409, "readonly", cliPrintable(error) + ".");
        }
        RemovalReport report;
        Frontend record = {};
        record.context = &report;
        record.removed = RemovalReport::removed;
        const bool removed = cliRemoveFromCard(record, server.card, path);
        ServeJson answer = {
            {"path", cliPathText(path)}, {"removed", removed}, {"report", report.lines}};
        if (!removed) answer["message"] = "Some of " + cliPathText(path) + " could not be removed.";
        _json(res, answer);
    });
}

// The page's own title, icon or banner for the forwarders of one run: "title"
// for every language, "titles" by language code over it, "icon" and
// "banner" as base64 of the files. False with the complaint.
bool _ownBanner(const ServeJson& body, std::shared_ptr<const BannerOverride>* out,
                std::string* error) {
    auto own = std::make_shared<BannerOverride>();
    cliClearOverride(own.get());
    auto text = [&body](const char* key) {
        const ServeJson value = body.value(key, ServeJson());
        return value.is_string() ? value.get<std::string>() : std::string();
    };
    if (!text("banner").empty()) {
        std::string bytes;
        if (!cliFromBase64(text("banner"), &bytes) ||
            !cliBannerFromBytes(bytes, &own->banner, error))
            return *error = "The banner file is no banner the home menu takes: " + *error, false;
        own->haveBanner = true;
    }
    std::vector<std::pair<int, std::string>> titles;
    if (!text("title").empty())
        for (int slot = 0; slot < NDS_BANNER_LANGUAGES; slot++)
            titles.push_back({slot, text("title")});
    const ServeJson perLanguage = body.value("titles", ServeJson::object());
    if (!perLanguage.is_object()) return *error = "titles maps languages to texts.", false;
    for (const auto& [language, title] : perLanguage.items()) {
        const int slot = cliLanguageSlot(language);
        if (slot < 0 || !title.is_string())
            return *error = "titles maps languages to texts.", false;
        if (!title.get<std::string>().empty()) titles.push_back({slot, title.get<std::string>()});
    }
    for (const auto& [slot, title] : titles) {
        if (!cliTitleUnits(title, own->titles[slot], error))
            return *error = "The title: " + *error + ".", false;
        own->haveTitle[slot] = true;
    }
    if (!text("icon").empty()) {
        std::string bytes;
        if (!cliFromBase64(text("icon"), &bytes) ||
            !cliIconFromBytes(bytes, own->icon, own->palette, error))
            return *error = "The icon: " + *error + ".", false;
        own->haveIcon = true;
    }
    if (!cliOverrideEmpty(*own)) *out = own;
    return true;
}

// The upload that `id` names, with `uploading` held; null after a 409.
CardUpload* _upload(Server& server, const std::string& id, httplib::Response& res) {
    if (server.upload && !id.empty() && _sameSecret(id, server.uploadId))
        return server.upload.get();
    _answer(res, 409, "upload", "That copy is not going on; start it again.");
    return nullptr;
}

void _endUpload(Server& server) {
    server.upload.reset();
    server.uploadLock.reset();
    server.uploadId.clear();
}

void _uploadRoutes(httplib::Server& http, Server& server) {
    http.Post("/api/upload/start", [&server](const httplib::Request& req, httplib::Response& res,
                                             const httplib::ContentReader& reader) {
        (void)req;
        ServeJson body;
        if (!_body(reader, res, &body)) return;
        const ServeJson folder = body.value("folder", ServeJson()),
                        name = body.value("name", ServeJson()),
                        size = body.value("size", ServeJson());
        std::string path, error;
        if (!folder.is_string() || !serveCardPath(folder.get<std::string>(), &path) ||
            !name.is_string() || !size.is_number_unsigned())
            return _answer(res, 400, "upload",
                           "A copy names its folder on the card, the file and its size.");
        std::lock_guard<std::mutex> hold(server.uploading);
        _endUpload(server);  // a copy the page left unfinished
        std::unique_ptr<CardLock> lock = _lockCard(server, res);
        if (!lock) return;
        auto upload = std::make_unique<CardUpload>();
        if (!upload->begin(server.card, path, name.get<std::string>(),
                           size.get<unsigned long long>(), &error))
            return _answer(res, 409, "upload", error);
        server.upload = std::move(upload);
        server.uploadLock = std::move(lock);
        server.uploadId = _random(TOKEN_BYTES);
        _json(res, {{"upload", server.uploadId}});
    });
    http.Post("/api/upload/chunk", [&server](const httplib::Request& req, httplib::Response& res,
                                             const httplib::ContentReader& reader) {
        std::string piece;
        bool read = false;
        if (!_bytes(reader, res, &piece, &read)) return;
        if (!read) {
            _closing(res);
            return _answer(res, 400, "body", "The piece did not come whole.");
        }
        std::string id, from, error;
        if (!_param(req, res, "upload", &id) || !_param(req, res, "offset", &from)) return;
        char* end = nullptr;
        const unsigned long long offset = strtoull(from.c_str(), &end, 10);
        if (from.empty() || *end) return _answer(res, 400, "offset", "offset is a byte count.");
        std::lock_guard<std::mutex> hold(server.uploading);
        CardUpload* upload = _upload(server, id, res);
        if (!upload) return;
        if (!upload->append(offset, piece, &error)) {
            _endUpload(server);
            return _answer(res, 409, "upload", error + "; nothing was left on the card.");
        }
        _json(res, {{"received", offset + piece.size()}});
    });
    http.Post("/api/upload/finish", [&server](const httplib::Request& req, httplib::Response& res,
                                              const httplib::ContentReader& reader) {
        (void)req;
        ServeJson body;
        if (!_body(reader, res, &body)) return;
        const ServeJson id = body.value("upload", ServeJson(""));
        std::lock_guard<std::mutex> hold(server.uploading);
        CardUpload* upload = _upload(server, id.is_string() ? id.get<std::string>() : "", res);
        if (!upload) return;
        std::string error, path;
        if (!upload->whole()) {
            _endUpload(server);
            return _answer(res, 409, "upload",
                           "Not all of the game came; nothing was left on the card.");
        }
        {
            // A game the installation refuses is not put on the card.
            OnCard on(server);
            if (_unmounted(on, server, res)) return _endUpload(server);
            const std::string refusal =
                cliInstallRefusal(server.card, server.card.device() + upload->partCardPath());
            if (!refusal.empty()) {
                _endUpload(server);
                return _answer(
                    res, 422, "refused",
                    std::string("An installation refuses it: ") + refusal + " It was not copied.");
            }
        }
        const bool committed = upload->commit(&path, &error);
        _endUpload(server);
        if (!committed) return _answer(res, 500, "upload", error);
        _json(res, {{"path", cliPathText(path)}});
    });
    http.Post("/api/upload/cancel", [&server](const httplib::Request& req, httplib::Response& res,
                                              const httplib::ContentReader& reader) {
        (void)req;
        ServeJson body;
        if (!_body(reader, res, &body)) return;
        std::lock_guard<std::mutex> hold(server.uploading);
        _endUpload(server);
        _json(res, {{"cancelled", true}});
    });
}

void _installRoutes(httplib::Server& http, Server& server) {
    // The icon as the console will draw it, from the image the page picked.
    http.Post("/api/icon-preview", [](const httplib::Request&, httplib::Response& res,
                                      const httplib::ContentReader& reader) {
        ServeJson body;
        if (!_body(reader, res, &body)) return;
        std::shared_ptr<const BannerOverride> own;
        std::string error;
        ServeJson icon = {{"icon", body.value("icon", ServeJson(""))}};
        if (!_ownBanner(icon, &own, &error)) return _answer(res, 400, "icon", error);
        if (!own) return _answer(res, 400, "icon", "Pick an image for the icon.");
        CliIcon drawn;
        cliDecodeIcon(own->icon, own->palette, &drawn);
        ServeJson pixels = ServeJson::array();
        for (const auto& row : drawn.rgba)
            for (u32 pixel : row) pixels.push_back(pixel);
        _json(res, {{"pixels", pixels}});
    });
    http.Post("/api/install", [&server](const httplib::Request& req, httplib::Response& res,
                                        const httplib::ContentReader& reader) {
        (void)req;
        ServeJson body;
        if (!_body(reader, res, &body)) return;
        const ServeJson games = body.value("games", ServeJson());
        if (!games.is_array() || games.empty() || games.size() > MAX_GAMES)
            return _answer(res, 400, "games",
                           "Name the game images to install, as paths on the card.");
        std::vector<std::string> paths;
        for (const ServeJson& game : games) {
            std::string path;
            if (!game.is_string() || !serveCardPath(game.get<std::string>(), &path))
                return _answer(
                    res, 400, "path",
                    "'" + (game.is_string() ? cliPathText(game.get<std::string>()) : game.dump()) +
                        "' is not a path on the card such as /roms/game.nds.");
            paths.push_back(path);
        }
        const ServeJson randomize = body.value("randomize", ServeJson(false));
        if (!randomize.is_boolean())
            return _answer(res, 400, "randomize", "randomize is true or false.");
        if (randomize.get<bool>() && !server.card.dsi)
            return _answer(res, 400, "randomize", "A random title ID is for the SD card only.");
        const ServeJson again = body.value("again", ServeJson(false));
        if (!again.is_boolean()) return _answer(res, 400, "again", "again is true or false.");
        ServeInstallChoices choices;
        choices.again = again.get<bool>();
        std::string error;
        if (!_ownBanner(body, &choices.banner, &error)) return _answer(res, 400, "banner", error);
        std::unique_ptr<CardLock> lock = _lockCard(server, res);
        if (!lock) return;
        if (!server.installer.start(server.card, server.program, paths, randomize.get<bool>(),
                                    std::move(lock), &server.platform, std::move(choices)))
            return _answer(res, 409, "busy", INSTALL_RUNNING);
        _json(res, {{"started", true}, {"games", paths.size()}});
        res.status = 202;
    });
    http.Get("/api/install", [&server](const httplib::Request& req, httplib::Response& res) {
        std::string from, seen;
        if (!_param(req, res, "from", &from) || !_param(req, res, "seen", &seen)) return;
        char* end = nullptr;
        const unsigned long long first = strtoull(from.c_str(), &end, 10);
        if (*end) return _answer(res, 400, "from", "from is a line number.");
        const long version = seen.empty() ? -1 : strtol(seen.c_str(), &end, 10);
        if (*end) return _answer(res, 400, "seen", "seen is a version number.");
        _json(res,
              server.installer.state((size_t)first, version, version >= 0 ? FOLLOW_WAIT_MS : 0));
    });
    http.Post("/api/answer", [&server](const httplib::Request& req, httplib::Response& res,
                                       const httplib::ContentReader& reader) {
        (void)req;
        ServeJson body;
        if (!_body(reader, res, &body)) return;
        const ServeJson question = body.value("question", ServeJson()),
                        yes = body.value("yes", ServeJson());
        if (!question.is_number_integer() || !yes.is_boolean())
            return _answer(res, 400, "answer", "An answer names its question and says yes or no.");
        if (!server.installer.answer(question.get<long>(), yes.get<bool>()))
            return _answer(res, 409, "question", "That question is not waiting for an answer.");
        _json(res, {{"answered", true}});
    });
}

// The page with its style and script inlined; each response puts its nonce
// in place of NONCE_MARK.
std::string _page() {
    std::string page = servePageFile("index.html");
    auto replace = [&page](const std::string& mark, const std::string& with) {
        const size_t at = page.find(mark);
        if (at != std::string::npos) page.replace(at, mark.size(), with);
    };
    replace("/*PAGE_CSS*/", servePageFile("page.css"));
    replace("/*PAGE_JS*/", servePageFile("page.js"));
    return page;
}

// Whether a request's target carries the run's token.
bool _carriesToken(const std::string& target, const std::string& token) {
    const size_t query = target.find('?');
    if (query == std::string::npos) return false;
    size_t start = query + 1;
    for (;;) {
        const size_t end = target.find('&', start);
        const std::string part = target.substr(start, end == std::string::npos ? end : end - start);
        if (part.compare(0, 6, "token=") == 0 && _sameSecret(part.substr(6), token)) return true;
        if (end == std::string::npos) return false;
        start = end + 1;
    }
}

}  // namespace

struct PageServer::State {
    Server server;
    GatedServer http{
        [this](const std::string& target) { return _carriesToken(target, server.token); }};
    std::atomic<bool> listened{false};
    socket_t listening = INVALID_SOCKET;
};

PageServer::PageServer(const CliCard& card, const std::string& program) : state_(new State) {
    state_->server.card = card;
    state_->server.program = program;
}

PageServer::~PageServer() = default;

bool PageServer::prepare(std::string* error, std::string* warning) {
    Server& server = state_->server;
    warning->clear();
    {
        std::string templatePath;
        OnCard on(server, &templatePath);
        if (!on.mounted()) {
            *error = "cannot use " + server.card.directory;
            return false;
        }
        if (templatePath.empty()) {
            std::string used, why;
            cliMountProgram(server.program, server.card, &used, &why);
            *warning = why + "; forwarders cannot be told from other titles";
        }
    }
    server.token = _random(TOKEN_BYTES);
    if (server.token.empty()) {
        *error = "no random bytes for the token";
        return false;
    }
    server.page = _page();

    // The worker threads share one heap: a heap each would keep, for good,
    // the memory of the largest answer its thread ever gave.
#ifndef _WIN32
    mallopt(M_ARENA_MAX, 1);
#endif
    GatedServer& http = state_->http;
    http.set_keep_alive_timeout(KEEP_ALIVE_SECONDS);
    // An answer leaves at once: Nagle's wait for the browser's delayed ACK
    // would hold every icon back by 40 ms.
    http.set_tcp_nodelay(true);
    // Not the library's SO_REUSEPORT: no other program may listen on the
    // same port beside this one. Windows' SO_REUSEADDR would let one take
    // the port from us; its SO_EXCLUSIVEADDRUSE refuses that.
    http.set_socket_options([this](socket_t socket) {
        const int yes = 1;
#ifdef _WIN32
        setsockopt(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, (const char*)&yes, sizeof(yes));
#else
        setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
#endif
        state_->listening = socket;
    });
    http.set_payload_max_length(MAX_REQUEST_BODY);
    http.set_pre_routing_handler([&server](const httplib::Request& req, httplib::Response& res) {
        _headers(req, res);
        if (!_admitted(server, req, res)) {
            _closing(res);
            return httplib::Server::HandlerResponse::Handled;
        }
        return _bodyAllowed(req, res) ? httplib::Server::HandlerResponse::Unhandled
                                      : httplib::Server::HandlerResponse::Handled;
    });
    http.set_post_routing_handler(_lastly);
    http.set_error_handler([](const httplib::Request& req, httplib::Response& res) {
        _headers(req, res);
        if (res.body.empty()) _answer(res, res.status, "request", "Nothing is served there.");
    });
    http.set_exception_handler(
        [](const httplib::Request& req, httplib::Response& res, std::exception_ptr) {
            _headers(req, res);
            _answer(res, 500, "server", "The server failed to answer this request.");
        });
    _routes(http, server);
    _installRoutes(http, server);
    _uploadRoutes(http, server);
    return true;
}

bool PageServer::bind(int port, std::string* error) {
    Server& server = state_->server;
    GatedServer& http = state_->http;
    const int bound =
        port ? (http.bind_to_port(LOOPBACK, port) ? port : -1) : http.bind_to_any_port(LOOPBACK);
    if (bound <= 0) {
        *error = port ? "cannot listen on " + std::string(LOOPBACK) + ":" + std::to_string(port) +
                            ": " + strerror(errno)
                      : "cannot listen on " + std::string(LOOPBACK) + ": " + strerror(errno);
        return false;
    }
    // The library listens with a backlog of 5: connections made together
    // (a page's, or many slow ones) must wait to be accepted, not be dropped.
    if (state_->listening != INVALID_SOCKET) ::listen(state_->listening, LISTEN_BACKLOG);
    server.host = std::string(LOOPBACK) + ":" + std::to_string(bound);
    server.origin = "http://" + server.host;
    return true;
}

std::string PageServer::url() const {
    return state_->server.origin + "/?token=" + state_->server.token;
}

bool PageServer::listen() {
    const bool served = state_->http.listen_after_bind();
    state_->listened = true;
    return served;
}

void PageServer::stop() {
    state_->server.installer.stop();
    while (!state_->http.is_running() && !state_->listened) usleep(1000);
    state_->http.stop();
}

void PageServer::finish() {
    state_->server.installer.stop();
}
