// CRC-16 with the reflected polynomial 0xA001 and no final XOR (from 0xFFFF,
// CRC-16/MODBUS), in software: the one every build of ours uses, the host's
// swiCRC16, the DS's (whose own is a BIOS call that an emulator without the
// BIOS lacks), the ROM writer's and the tests'.
#pragma once

#include "platform.h"

u16 crc16(u16 crc, const void* data, u32 size);
