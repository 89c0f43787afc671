// The card's lock for the commands that change the card, and reads of card
// files that keep to the card.
#include <errno.h>
#include <string.h>

#include "cli.h"
#include "host.h"

bool cliLockCard(CliIo& io, const std::string& command, const CliCard& card, HostCardLock* lock) {
    switch (lock->take(card.directory)) {
        case HOST_LOCK_TAKEN:
            return true;
        case HOST_LOCK_BUSY:
            cliFail(io, command, "'" + card.directory + "' " + hostCardBusyText);
            return false;
        default:
            cliFail(io, command, "cannot use " + card.directory + ": " + strerror(errno));
            return false;
    }
}

// The host platform's routed open (the system's fopen).
FILE* hostFopen(const char* path, const char* mode);

FILE* cliOpenCardFile(const CliCard& card, const std::string& cardPath) {
    return hostFopen((card.device() + cardPath).c_str(), "rb");
}
