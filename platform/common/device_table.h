// The rules of the device table that the host and the DS both keep: a path
// "name:..." goes to the device of that name, any other path to the default
// device. Only a storage device (a card) is ever the default: the first one
// mounted, or the one that a chdir naming it moves to. A program starts in
// the directory of its own path "name:/dir/file" when that lies on a storage
// device. The platforms keep their devices beside the slots.
#pragma once

#include <stddef.h>

enum { DEVICE_TABLE_SLOTS = 16 };

struct DeviceTableSlot {
    const char* name;  // null: free
    bool storage;
};

struct DeviceTable {
    DeviceTableSlot slots[DEVICE_TABLE_SLOTS];
    int defaultSlot;  // -1: none
};

// Empties the table.
void deviceTableReset(DeviceTable* table);
// The slot of the device named by the first `length` bytes of `name`, or -1.
int deviceTableFind(const DeviceTable* table, const char* name, size_t length);
// Enters a device under `name` (kept, not copied): in the slot of one of the
// same name, whose place it takes, as the default too (the FAT layer over a
// mounted card), or in the first free one. A storage device becomes the
// default when there is none. The slot, or -1 for an empty name or a full
// table.
int deviceTableAdd(DeviceTable* table, const char* name, bool storage);
// Frees a slot; the default when it was.
void deviceTableRemove(DeviceTable* table, int slot);
// The slot a path goes to, and in `rest` where its part after "name:"
// starts (the whole path without a device name). -1 with errno EFAULT for
// a null path, ENODEV for a device not in the table or no default.
int deviceTableRoute(const DeviceTable* table, const char* path, const char** rest);
// After a chdir on `slot` worked: a storage device that the path named
// becomes the default.
void deviceTableChanged(DeviceTable* table, int slot, bool named);
// Where a program at `argv0` starts: the slot of its storage device, and in
// `directory` its directory there ("/dir", or "/" for one in the root; at
// least strlen(argv0) + 2 bytes). -1 when argv0 is null, names no storage
// device, or has no '/' after its device name.
int deviceTableProgramDirectory(const DeviceTable* table, const char* argv0, char* directory);
