// Streams of our own (streams.h): a FILE* that is a record of ours, known by
// its address, with a buffer between the caller and the cookie's calls as
// glibc keeps one. Every other FILE* goes to the C runtime untouched.
#include "streams.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <mutex>
#include <unordered_set>

// The runtime's own calls, past the macros.
#undef fread
#undef fwrite
#undef fseek
#undef ftell
#undef fseeko
#undef ftello
#undef fclose
#undef ferror
#undef feof
#undef clearerr
#undef setvbuf
#undef fflush
#undef fgetc
#undef fgets

namespace {

struct CookieStream {
    void* cookie;
    cookie_io_functions_t io;
    bool readable;
    bool writable;
    char* buffer;
    size_t size;
    bool ownBuffer;
    size_t readAt = 0, readEnd = 0;  // bytes read ahead, not yet given
    size_t pending = 0;              // bytes written, not yet passed on
    off64_t position = 0;            // where the caller stands
    bool error = false;
    bool eof = false;
};

std::mutex ours_;
std::unordered_set<const void*> streams_;

CookieStream* _ours(FILE* stream) {
    std::lock_guard<std::mutex> hold(ours_);
    return streams_.count(stream) ? reinterpret_cast<CookieStream*>(stream) : nullptr;
}

bool _flushWrites(CookieStream* s) {
    size_t done = 0;
    while (done < s->pending) {
        const ssize_t n =
            s->io.write ? s->io.write(s->cookie, s->buffer + done, s->pending - done) : 0;
        if (n <= 0) {
            s->error = true;
            if (!s->io.write) errno = EBADF;
            // What was not passed on is lost, as with glibc's failed flush.
            s->pending = 0;
            return false;
        }
        done += (size_t)n;
    }
    s->pending = 0;
    return true;
}

// The cookie back at the caller's place: writes passed on, read-ahead dropped.
bool _settle(CookieStream* s) {
    if (s->pending) return _flushWrites(s);
    if (s->readAt != s->readEnd) {
        off64_t at = s->position;
        s->readAt = s->readEnd = 0;
        if (!s->io.seek || s->io.seek(s->cookie, &at, SEEK_SET) != 0) {
            s->error = true;
            return false;
        }
    }
    s->readAt = s->readEnd = 0;
    return true;
}

}  // namespace

extern "C" {

FILE* fopencookie(void* cookie, const char* mode, cookie_io_functions_t io) {
    CookieStream* s = new CookieStream{};
    s->cookie = cookie;
    s->io = io;
    const bool plus = strchr(mode, '+') != nullptr;
    s->readable = mode[0] == 'r' || plus;
    s->writable = mode[0] != 'r' || plus;
    s->size = BUFSIZ;
    s->buffer = (char*)malloc(s->size);
    s->ownBuffer = true;
    if (!s->buffer) {
        delete s;
        errno = ENOMEM;
        return nullptr;
    }
    if (mode[0] == 'a' && io.seek) {
        off64_t end = 0;
        if (io.seek(cookie, &end, SEEK_END) == 0) s->position = end;
    }
    std::lock_guard<std::mutex> hold(ours_);
    streams_.insert(s);
    return reinterpret_cast<FILE*>(s);
}

size_t hostRoutedFread(void* buffer, size_t size, size_t count, FILE* stream) {
    CookieStream* s = _ours(stream);
    if (!s) return fread(buffer, size, count, stream);
    const size_t wanted = size * count;
    if (!wanted) return 0;
    if (!s->readable || !s->io.read) {
        s->error = true;
        errno = EBADF;
        return 0;
    }
    if (s->pending && !_flushWrites(s)) return 0;
    char* out = static_cast<char*>(buffer);
    size_t got = 0;
    while (got < wanted) {
        if (s->readAt < s->readEnd) {
            const size_t n = std::min(wanted - got, s->readEnd - s->readAt);
            memcpy(out + got, s->buffer + s->readAt, n);
            s->readAt += n;
            got += n;
            continue;
        }
        ssize_t n;
        if (wanted - got >= s->size) {
            n = s->io.read(s->cookie, out + got, wanted - got);
            if (n > 0) got += (size_t)n;
        } else {
            n = s->io.read(s->cookie, s->buffer, s->size);
            s->readAt = 0;
            s->readEnd = n > 0 ? (size_t)n : 0;
        }
        if (n < 0) s->error = true;
        if (n == 0) s->eof = true;
        if (n <= 0) break;
    }
    s->position += (off64_t)got;
    return got / size;
}

size_t hostRoutedFwrite(const void* buffer, size_t size, size_t count, FILE* stream) {
    CookieStream* s = _ours(stream);
    if (!s) return fwrite(buffer, size, count, stream);
    const size_t wanted = size * count;
    if (!wanted) return 0;
    if (!s->writable) {
        s->error = true;
        errno = EBADF;
        return 0;
    }
    if (s->readAt != s->readEnd && !_settle(s)) return 0;
    const char* in = static_cast<const char*>(buffer);
    size_t given = 0;
    while (given < wanted) {
        const size_t n = std::min(wanted - given, s->size - s->pending);
        memcpy(s->buffer + s->pending, in + given, n);
        s->pending += n;
        given += n;
        s->position += (off64_t)n;
        // A failed flush loses what it held, this call's bytes among them.
        if (s->pending == s->size && !_flushWrites(s)) {
            s->position -= (off64_t)n;
            return (given - n) / size;
        }
    }
    return given / size;
}

int hostRoutedFseeko(FILE* stream, off64_t offset, int whence) {
    CookieStream* s = _ours(stream);
    if (!s) return _fseeki64(stream, offset, whence);
    if (s->pending && !_flushWrites(s)) return -1;
    off64_t at = offset;
    if (whence == SEEK_CUR) {
        at = s->position + offset;
        whence = SEEK_SET;
    }
    s->readAt = s->readEnd = 0;
    if (!s->io.seek) {
        errno = ESPIPE;
        return -1;
    }
    if (s->io.seek(s->cookie, &at, whence) != 0) return -1;
    s->position = at;
    s->eof = false;
    return 0;
}

off64_t hostRoutedFtello(FILE* stream) {
    CookieStream* s = _ours(stream);
    if (!s) return _ftelli64(stream);
    if (!s->io.seek) {
        errno = ESPIPE;
        return -1;
    }
    return s->position;
}

int hostRoutedFseek(FILE* stream, long offset, int whence) {
    return hostRoutedFseeko(stream, offset, whence);
}

long hostRoutedFtell(FILE* stream) {
    const off64_t at = hostRoutedFtello(stream);
    if (at > 0x7fffffffLL) {
        errno = EOVERFLOW;
        return -1;
    }
    return (long)at;
}

int hostRoutedFflush(FILE* stream) {
    CookieStream* s = stream ? _ours(stream) : nullptr;
    if (!s) return fflush(stream);
    return _settle(s) ? 0 : EOF;
}

int hostRoutedFclose(FILE* stream) {
    CookieStream* s = _ours(stream);
    if (!s) return fclose(stream);
    {
        std::lock_guard<std::mutex> hold(ours_);
        streams_.erase(s);
    }
    const bool flushed = s->pending == 0 || _flushWrites(s);
    int error = errno;
    int result = s->io.close ? s->io.close(s->cookie) : 0;
    if (result != 0) error = errno;
    if (s->ownBuffer) free(s->buffer);
    delete s;
    errno = error;
    return flushed && result == 0 ? 0 : EOF;
}

int hostRoutedFerror(FILE* stream) {
    CookieStream* s = _ours(stream);
    return s ? s->error : ferror(stream);
}

int hostRoutedFeof(FILE* stream) {
    CookieStream* s = _ours(stream);
    return s ? s->eof : feof(stream);
}

void hostRoutedClearerr(FILE* stream) {
    CookieStream* s = _ours(stream);
    if (!s) return clearerr(stream);
    s->error = s->eof = false;
}

int hostRoutedSetvbuf(FILE* stream, char* buffer, int mode, size_t size) {
    CookieStream* s = _ours(stream);
    if (!s) return setvbuf(stream, buffer, mode, size);
    if (s->pending || s->readEnd) return -1;
    if (mode == _IONBF) size = 1, buffer = nullptr;
    if (!size) size = BUFSIZ;
    char* fresh = buffer ? buffer : (char*)malloc(size);
    if (!fresh) return -1;
    if (s->ownBuffer) free(s->buffer);
    s->buffer = fresh;
    s->size = size;
    s->ownBuffer = buffer == nullptr;
    return 0;
}

int hostRoutedFgetc(FILE* stream) {
    CookieStream* s = _ours(stream);
    if (!s) return fgetc(stream);
    unsigned char c;
    return hostRoutedFread(&c, 1, 1, stream) == 1 ? c : EOF;
}

char* hostRoutedFgets(char* text, int size, FILE* stream) {
    CookieStream* s = _ours(stream);
    if (!s) return fgets(text, size, stream);
    int n = 0;
    while (n + 1 < size) {
        const int c = hostRoutedFgetc(stream);
        if (c == EOF) break;
        text[n++] = (char)c;
        if (c == '\n') break;
    }
    if (n == 0) return nullptr;
    text[n] = '\0';
    return text;
}

}  // extern "C"
