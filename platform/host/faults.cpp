// The cards' operation hook: it sees every card operation, and streams whose
// reads, writes, seeks and close pass through it. The faults the tests make
// with it are theirs (tests/support).
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "devices_internal.h"

static HostOperationHook operationHook;
static long long operationCount = 0;

bool faultsArmed() {
    return static_cast<bool>(operationHook);
}

int faultCheck(HostOperationKind kind, const HostCard& card, const char* path) {
    if (!operationHook) return 0;
    HostOperation operation = {kind, card.name, path ? path : "", ++operationCount};
    // The hook must not leave errno changed for an operation it lets run.
    int saved = errno;
    int answer = operationHook(operation);
    errno = saved;
    if (answer > 0) errno = answer;
    return answer;
}

void hostSetOperationHook(HostOperationHook hook) {
    operationHook = std::move(hook);
    operationCount = 0;
}

long long hostCountOperations() {
    return operationHook ? operationCount : 0;
}

void hostResetFaultState() {
    hostSetOperationHook(nullptr);
}

// ---------------------------------------------------------------------------
// Watched streams: a cookie stream over the card's own. A cookie stream left
// unbuffered by its user asks for one byte at a time, so reads go through a
// read-ahead that takes one card read each.

enum : size_t { READ_AHEAD = 8192 };

struct WatchedFile {
    FILE* inner;
    const HostCard* card;
    std::string path;
    char ahead[READ_AHEAD];
    size_t aheadStart = 0;
    size_t aheadEnd = 0;
    WatchedFile* next = nullptr;  // the open ones, in a list
    WatchedFile* previous = nullptr;
};

// Watched streams not yet closed. The C library keeps a cookie where a leak
// checker cannot see it, and the embedded filesystem's image stays open for
// the whole run; a plain list outlives every destructor.
static WatchedFile* openWatched = nullptr;

static void _listWatched(WatchedFile* file) {
    file->next = openWatched;
    if (openWatched) openWatched->previous = file;
    openWatched = file;
}

static void _unlistWatched(WatchedFile* file) {
    if (file->previous) file->previous->next = file->next;
    if (file->next) file->next->previous = file->previous;
    if (openWatched == file) openWatched = file->next;
}

// Gives the inner stream back the position the user of the stream stands at.
static bool _dropReadAhead(WatchedFile* file) {
    off_t unread = static_cast<off_t>(file->aheadEnd - file->aheadStart);
    file->aheadStart = file->aheadEnd = 0;
    return unread == 0 || fseeko(file->inner, -unread, SEEK_CUR) == 0;
}

static ssize_t _readInner(WatchedFile* file, char* buffer, size_t size) {
    size_t n = fread(buffer, 1, size, file->inner);
    bool failed = n == 0 && ferror(file->inner);
    clearerr(file->inner);
    return failed ? -1 : static_cast<ssize_t>(n);
}

static ssize_t _watchedRead(void* cookie, char* buffer, size_t size) {
    WatchedFile* file = static_cast<WatchedFile*>(cookie);
    if (file->aheadStart == file->aheadEnd) {
        int answer = faultCheck(HOST_OP_READ, *file->card, file->path.c_str());
        if (answer > 0) return -1;
        if (answer == HOST_OP_SHORT) return 0;
        if (size >= READ_AHEAD) return _readInner(file, buffer, size);
        ssize_t n = _readInner(file, file->ahead, READ_AHEAD);
        if (n <= 0) return n;
        file->aheadStart = 0;
        file->aheadEnd = static_cast<size_t>(n);
    }
    size_t n = std::min(size, file->aheadEnd - file->aheadStart);
    memcpy(buffer, file->ahead + file->aheadStart, n);
    file->aheadStart += n;
    return static_cast<ssize_t>(n);
}

// A cookie write reports an error by a short count.
static ssize_t _watchedWrite(void* cookie, const char* buffer, size_t size) {
    WatchedFile* file = static_cast<WatchedFile*>(cookie);
    if (faultCheck(HOST_OP_WRITE, *file->card, file->path.c_str()) > 0) return 0;
    if (!_dropReadAhead(file)) return 0;
    size_t n = fwrite(buffer, 1, size, file->inner);
    clearerr(file->inner);
    return static_cast<ssize_t>(n);
}

static int _watchedSeek(void* cookie, off64_t* offset, int whence) {
    WatchedFile* file = static_cast<WatchedFile*>(cookie);
    if (faultCheck(HOST_OP_SEEK, *file->card, file->path.c_str()) > 0) return -1;
    if (!_dropReadAhead(file)) return -1;
    if (fseeko(file->inner, *offset, whence) != 0) return -1;
    off_t at = ftello(file->inner);
    if (at < 0) return -1;
    *offset = at;
    return 0;
}

// A failed close still releases the card's stream; what the buffer held
// has already been passed on.
static int _watchedClose(void* cookie) {
    WatchedFile* file = static_cast<WatchedFile*>(cookie);
    int answer = faultCheck(HOST_OP_CLOSE, *file->card, file->path.c_str());
    int error = errno;
    int result = fclose(file->inner);
    if (result != 0) error = errno;
    _unlistWatched(file);
    delete file;
    if (answer > 0) result = -1;
    errno = error;
    return result;
}

FILE* faultWrap(FILE* stream, const HostCard& card, const char* path, const char* mode) {
    if (!stream || !operationHook) return stream;
    WatchedFile* file = new WatchedFile;
    file->inner = stream;
    file->card = &card;
    file->path = path ? path : "";
    cookie_io_functions_t io = {_watchedRead, _watchedWrite, _watchedSeek, _watchedClose};
    FILE* watched = fopencookie(file, mode, io);
    if (watched) _listWatched(file);
    if (!watched) {
        int error = errno;
        fclose(stream);
        delete file;
        errno = error;
    }
    return watched;
}
