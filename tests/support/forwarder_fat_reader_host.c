// The forwarder's FAT reader as the host tests and fuzz targets build it: the
// reader itself, and a way to make it forget the sector it keeps, which on
// the console it may keep for ever, there being one card.
#include "fat_reader.c"

void fatReaderForgetSector(void) {
    sectorLba = 0xFFFFFFFF;
}
