// CRC-16 with the reflected polynomial 0xA001 and no final XOR, in software:
// the DS's own is a BIOS call that an emulator without the BIOS lacks.
#pragma once

#include "platform.h"

u16 dsCrc16(u16 crc, const void* data, u32 size);
