// The forwarder's driver-area handling, built for the host: an
// arbitrary area taken in as the card's driver, then put into an arbitrary
// game binary's area.
//
//   u16 length, that many bytes of driver area, then the game's ARM9 binary
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" {
#include "dldi.h"
extern uint8_t dldiArea[1 << 14];
DldiStart dldiHostTakeDriver(void);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    size_t areaBytes = data[0] | data[1] << 8;
    if (areaBytes > size - 2 || areaBytes > sizeof dldiArea) return 0;
    memset(dldiArea, 0, sizeof dldiArea);
    memcpy(dldiArea, data + 2, areaBytes);
    if (dldiHostTakeDriver() != DLDI_STARTED) return 0;
    dldiName();
    dldiPatchedIn();
    // The binary in memory of its own, so that the sanitizer sees its end.
    std::vector<uint8_t> binary(data + 2 + areaBytes, data + size);
    dldiPatch(binary.data(), static_cast<uint32_t>(binary.size()));
    return 0;
}
