// Where the fields of a DS or DSi ROM image's header lie, in plain C so that
// the forwarder's boot code reads by the same offsets as the system: rom.h's
// records are checked against them and the ROM writer writes by them.
#pragma once

enum {
    ROM_HEADER_GAME_TITLE = 0x000,
    ROM_HEADER_GAME_CODE = 0x00C,
    ROM_HEADER_MAKER_CODE = 0x010,
    ROM_HEADER_UNIT_CODE = 0x012,
    ROM_HEADER_DEVICE_CAPACITY = 0x014,
    ROM_HEADER_REGION = 0x01D,
    ROM_HEADER_ROM_VERSION = 0x01E,
    ROM_HEADER_ARM9 = 0x020,  // the ARM9 binary: ROM offset, entry, RAM address, size
    ROM_HEADER_ARM7 = 0x030,  // the ARM7 binary, likewise
    ROM_HEADER_BANNER_OFFSET = 0x068,
    ROM_HEADER_ROM_SIZE = 0x080,
    ROM_HEADER_HEADER_SIZE = 0x084,
    ROM_HEADER_CRC = 0x15E,  // over the bytes before it
    ROM_HEADER_DSI_BANNER_SIZE = 0x208,
    ROM_HEADER_TID_LOW = 0x230,
    ROM_HEADER_TID_HIGH = 0x234,
};
