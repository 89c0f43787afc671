// Calls of the PC's own that reach its disk and that the system must not
// make: the routing check, run over this file's archive, names each of them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>

int routingProbe(const char* path) {
    char resolved[PATH_MAX];
    struct stat st;
    std::ifstream stream(path);
    return truncate(path, 0) + chmod(path, 0600) + (realpath(path, resolved) ? 1 : 0) +
           fstatat(AT_FDCWD, path, &st, 0) + stream.good();
}
