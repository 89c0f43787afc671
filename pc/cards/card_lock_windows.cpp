// The card's lock on Windows, which takes no lock on a folder's handle:
// LockFileEx on a lock file in the temporary folder, named for the card
// folder's volume serial and file ID, so that every spelling of the card
// (E:\, e:, a folder by its 8.3 name) takes the one lock. Nothing is written
// on the card; the lock goes with the handle, so with the process. The lock
// files stay (a few bytes of names each): removing one could part two runs
// that opened it.
#include <windows.h>

#include <cerrno>
#include <cstdio>

#include "card_lock.h"
#include "wide.h"

const char* const cardBusyText =
    "is in use by another installation, removal or check; try again when it has finished";

static bool _identity(const std::string& directory, BY_HANDLE_FILE_INFORMATION* info) {
    HANDLE handle = CreateFileW(hostWide(directory).c_str(), 0,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    const bool known = GetFileInformationByHandle(handle, info);
    CloseHandle(handle);
    return known;
}

CardLockResult CardLock::take(const std::string& hostDirectory, int waitMilliseconds) {
    release();
    BY_HANDLE_FILE_INFORMATION info;
    if (!_identity(hostDirectory, &info)) {
        errno = ENOENT;
        return CARD_LOCK_FAILED;
    }
    wchar_t folder[MAX_PATH + 1];
    if (!GetTempPathW(MAX_PATH + 1, folder)) return CARD_LOCK_FAILED;
    wchar_t name[64];
    swprintf(name, 64, L"brindlewick-%08lx-%08lx%08lx.lock", info.dwVolumeSerialNumber,
             info.nFileIndexHigh, info.nFileIndexLow);
    HANDLE file = CreateFileW((std::wstring(folder) + name).c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return CARD_LOCK_FAILED;
    const ULONGLONG deadline = GetTickCount64() + (waitMilliseconds > 0 ? waitMilliseconds : 0);
    for (;;) {
        OVERLAPPED at = {};
        if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
            handle_ = file;
            return CARD_LOCK_TAKEN;
        }
        if (GetTickCount64() >= deadline) break;
        Sleep(20);
    }
    CloseHandle(file);
    errno = EBUSY;
    return CARD_LOCK_BUSY;
}

void CardLock::release() {
    if (!handle_) return;
    CloseHandle(handle_);  // the lock goes with the handle
    handle_ = nullptr;
}

bool sameCardDirectory(const std::string& a, const std::string& b) {
    BY_HANDLE_FILE_INFORMATION first, second;
    return _identity(a, &first) && _identity(b, &second) &&
           first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
           first.nFileIndexHigh == second.nFileIndexHigh &&
           first.nFileIndexLow == second.nFileIndexLow;
}
