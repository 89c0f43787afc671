// Storage on the DS: no card driver yet, so nothing is mounted and start-up
// shows its storage failure box.
#include "platform.h"

bool fatInitDefault(void) {
    return false;
}
