// A mounted FAT volume as a device of the C library's device table, so that
// fopen, opendir, stat, statvfs and the rest reach it by "name:".
#pragma once

#include "fat_volume.h"
#include "platform.h"

enum { FAT_DEVICES = 2 };  // "sd" and "fat"

// The device for `volume` under `name` (a static string), or null when
// FAT_DEVICES are in use. The device's operations take paths with or
// without "name:"; a path without one goes to the default volume.
const devoptab_t* fatDevice(const char* name, FatVolume* volume);
// Forgets every device (their volumes are the caller's to unmount).
void fatForgetDevices(void);
// Which volume a path without a device means; by default the first device's.
void fatSetDefaultVolume(FatVolume* (*defaultVolume)(void));
