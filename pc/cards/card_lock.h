// One installation, removal or check and repair at a time per card, for
// every front end of the PC.
#pragma once

#include <string>

// Every front end (the console program on the host, the command line, the
// page) holds its card's lock through an installation, a removal or a check
// and repair, from before its first look at the card to its end, so that two
// runs never share a card. It is an flock on the card's host directory:
// nothing is written on the card, and the lock goes with the process.
enum CardLockResult {
    CARD_LOCK_TAKEN,
    CARD_LOCK_BUSY,    // another run held it all the wait long (errno EBUSY)
    CARD_LOCK_FAILED,  // the directory could not be opened (errno says why)
};
// How long a second run waits for the first before it says the card is busy.
enum { CARD_LOCK_WAIT_MS = 2000 };
// What follows the card's directory in the busy message of every front end:
// "'DIR' " + cardBusyText.
extern const char* const cardBusyText;
class CardLock {
  public:
    CardLock() = default;
    CardLock(const CardLock&) = delete;
    CardLock& operator=(const CardLock&) = delete;
    ~CardLock() { release(); }
    // Takes the lock of the card in `hostDirectory`, waiting up to
    // `waitMilliseconds` for a run that holds it; a lock held before is let go
    // first.
    CardLockResult take(const std::string& hostDirectory, int waitMilliseconds = CARD_LOCK_WAIT_MS);
    void release();
#ifdef _WIN32
    bool held() const {
        return handle_ != nullptr;
    }

  private:
    void* handle_ = nullptr;  // the lock file's handle
#else
    bool held() const {
        return fd_ >= 0;
    }

  private:
    int fd_ = -1;
#endif
};
// True when both paths name one directory (one card, one lock).
bool sameCardDirectory(const std::string& a, const std::string& b);
