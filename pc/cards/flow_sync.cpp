#include "flow_sync.h"

#include <errno.h>

#include "host.h"

void flowHoldSyncs() {
    hostHoldSyncs();
}

Outcome flowSynced(const Outcome& outcome, std::string* path) {
    std::string failed;
    if (hostSyncHeld(&failed) == 0 || outcome.kind != OUTCOME_INSTALLED) return outcome;
    const int error = errno;
    *path = failed;
    return {
        .kind = OUTCOME_FAILED, .cause = CAUSE_COPY_FAILED, .path = path->c_str(), .error = error};
}
