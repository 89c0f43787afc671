// One installation, removal or check-and-repair at a time per card: an
// exclusive flock on the card's directory. It leaves nothing on the card,
// holds across processes and between two opens in one process, and goes
// with the process however that ends.
#include "card_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

static constexpr long RETRY_NANOSECONDS = 20 * 1000 * 1000;

const char* const cardBusyText =
    "is in use by another installation, removal or check; try again when it has finished";

static long long _nowMilliseconds() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

CardLockResult CardLock::take(const std::string& hostDirectory, int waitMilliseconds) {
    release();
    int fd = open(hostDirectory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return CARD_LOCK_FAILED;
    const long long deadline = _nowMilliseconds() + (waitMilliseconds > 0 ? waitMilliseconds : 0);
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            fd_ = fd;
            return CARD_LOCK_TAKEN;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            int error = errno;
            close(fd);
            errno = error;
            return CARD_LOCK_FAILED;
        }
        if (_nowMilliseconds() >= deadline) break;
        struct timespec pause = {0, RETRY_NANOSECONDS};
        nanosleep(&pause, nullptr);
    }
    close(fd);
    errno = EBUSY;
    return CARD_LOCK_BUSY;
}

void CardLock::release() {
    if (fd_ < 0) return;
    close(fd_);  // the lock goes with the last descriptor of its open
    fd_ = -1;
}

bool sameCardDirectory(const std::string& a, const std::string& b) {
    struct stat first, second;
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}
