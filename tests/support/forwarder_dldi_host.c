// The forwarder's driver-area handling as the host tests and fuzz targets
// build it: the code itself, the area it reads (here plain memory), and a
// start that takes the area's driver in but calls none of its code, which is
// the console's.
#include "dldi.c"

uint8_t dldiArea[1 << 14] __attribute__((aligned(4)));
// The driver the tests call built in.
uint8_t dldiBuiltIn[1 << 14] __attribute__((aligned(4)));
uint32_t dldiBuiltInSize;

DldiStart dldiHostTakeDriver(void) {
    return _takeIn();
}
