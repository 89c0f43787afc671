// The driver area's checks and a driver's function table as a block device.
#include "dldi.h"

#include <string.h>

const char DLDI_SIGNATURE[8] = {' ', 'C', 'h', 'i', 's', 'h', 'm', '\0'};

bool dldiValid(const DldiHeader* header) {
    return header && header->magic == DLDI_MAGIC &&
           memcmp(header->signature, DLDI_SIGNATURE, sizeof DLDI_SIGNATURE) == 0 &&
           header->version == DLDI_VERSION;
}

bool dldiPatched(const DldiHeader* header) {
    return dldiValid(header) && header->ioType != DLDI_STUB_IO_TYPE &&
           (header->features & DISC_FEATURE_CAN_READ) && header->readSectors != 0;
}

static bool _discRead(void* context, uint32_t sector, uint32_t count, void* buffer) {
    return ((const DiscInterface*)context)->readSectors(sector, count, buffer);
}

// A driver without writing refuses writes here, so the FAT layer reports them.
static bool _discWrite(void* context, uint32_t sector, uint32_t count, const void* buffer) {
    const DiscInterface* disc = (const DiscInterface*)context;
    return (disc->features & DISC_FEATURE_CAN_WRITE) && disc->writeSectors(sector, count, buffer);
}

BlockDevice discBlockDevice(const DiscInterface* disc) {
    return {(void*)disc, _discRead, _discWrite, 0};
}
