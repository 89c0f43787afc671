// The device table's entry point, as the system registers "nitro:".
#include "devices.h"

int AddDevice(const devoptab_t* device) {
    return dsAddDevice(device);
}
