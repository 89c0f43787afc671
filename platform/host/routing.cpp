// The calls of the system's objects that the host routes through its device
// table and its consoles. The build renames them in those objects only
// (routing.syms), so the system's sources stay ordinary C and C++ while the
// tests and tools keep the PC's own calls.
#include <cstdarg>
#include <string>

#include "devices_internal.h"

extern "C" {

FILE* hostRoutedFopen(const char* path, const char* mode) {
    return hostFopen(path, mode);
}
int hostRoutedRemove(const char* path) {
    return hostRemove(path);
}
int hostRoutedRename(const char* from, const char* to) {
    return hostRename(from, to);
}
int hostRoutedMkdir(const char* path, mode_t mode) {
    return hostMkdir(path, mode);
}
int hostRoutedRmdir(const char* path) {
    return hostRmdir(path);
}
int hostRoutedUnlink(const char* path) {
    return hostUnlink(path);
}
int hostRoutedAccess(const char* path, int mode) {
    return hostAccess(path, mode);
}
int hostRoutedStat(const char* path, struct stat* st) {
    return hostStat(path, st);
}
int hostRoutedStatvfs(const char* path, struct statvfs* st) {
    return hostStatvfs(path, st);
}
int hostRoutedChdir(const char* path) {
    return hostChdir(path);
}
char* hostRoutedGetcwd(char* buf, size_t size) {
    return hostGetcwd(buf, size);
}

// The system holds a host directory as the C library's DIR, which it never
// looks inside.
DIR* hostRoutedOpendir(const char* path) {
    return (DIR*)hostOpendir(path);
}
struct dirent* hostRoutedReaddir(DIR* dir) {
    return hostReaddir((hostDIR*)dir);
}
int hostRoutedClosedir(DIR* dir) {
    return hostClosedir((hostDIR*)dir);
}
void hostRoutedRewinddir(DIR* dir) {
    hostRewinddir((hostDIR*)dir);
}
long hostRoutedTelldir(DIR* dir) {
    return hostTelldir((hostDIR*)dir);
}
void hostRoutedSeekdir(DIR* dir, long place) {
    hostSeekdir((hostDIR*)dir, place);
}

int hostRoutedPrintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = hostVprintf(format, args);
    va_end(args);
    return n;
}
// The console's integer-only printf, which the host's covers.
int hostRoutedIprintf(const char* format, ...) __attribute__((alias("hostRoutedPrintf")));
int hostRoutedVprintf(const char* format, va_list args) {
    return hostVprintf(format, args);
}
#ifdef _WIN32
// mingw's printf, vprintf and fprintf are inline calls of __mingw_vfprintf
// (routing.syms renames it here): stdout goes to the console, any other
// stream the system holds (only a routed fopen gives it one) through the
// routed stream calls.
int hostRoutedVfprintf(FILE* stream, const char* format, va_list args) {
    if (stream == stdout) return hostVprintf(format, args);
    va_list again;
    va_copy(again, args);
    const int n = vsnprintf(nullptr, 0, format, again);
    va_end(again);
    if (n < 0) return n;
    std::string text((size_t)n, '\0');
    vsnprintf(text.data(), text.size() + 1, format, args);
    return hostRoutedFwrite(text.data(), 1, text.size(), stream) == text.size() ? n : -1;
}

// The system's stat is mingw's _stat64, called through the import table.
void* __imp_hostRoutedStat = (void*)&hostRoutedStat;
#endif
int hostRoutedPuts(const char* s) {
    return hostPuts(s);
}
int hostRoutedPutchar(int c) {
    return hostPutchar(c);
}

}  // extern "C"
