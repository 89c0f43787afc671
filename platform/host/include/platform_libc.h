// What the platform header takes from the C library: the host's has no
// per-call record, so the platform declares the part device operations use,
// and no iprintf, the integer-only printf the console's library has.
#pragma once

// Per-call error record of the device operations: an operation reports an
// error by storing it in _errno, which the caller then sees as errno.
struct _reent {
    int _errno;
};

extern "C" int iprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
