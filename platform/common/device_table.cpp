// The device table's rules (device_table.h).
#include "device_table.h"

#include <errno.h>
#include <string.h>

void deviceTableReset(DeviceTable* table) {
    for (DeviceTableSlot& slot : table->slots) slot = {};
    table->defaultSlot = -1;
}

int deviceTableFind(const DeviceTable* table, const char* name, size_t length) {
    for (int i = 0; i < DEVICE_TABLE_SLOTS; i++) {
        const char* slotName = table->slots[i].name;
        if (slotName && strlen(slotName) == length && memcmp(slotName, name, length) == 0) return i;
    }
    return -1;
}

int deviceTableAdd(DeviceTable* table, const char* name, bool storage) {
    if (!name || !name[0]) return -1;
    int slot = deviceTableFind(table, name, strlen(name));
    for (int i = 0; slot < 0 && i < DEVICE_TABLE_SLOTS; i++)
        if (!table->slots[i].name) slot = i;
    if (slot < 0) return -1;
    table->slots[slot] = {name, storage};
    if (table->defaultSlot < 0 && storage) table->defaultSlot = slot;
    return slot;
}

void deviceTableRemove(DeviceTable* table, int slot) {
    if (slot < 0 || slot >= DEVICE_TABLE_SLOTS) return;
    table->slots[slot] = {};
    if (table->defaultSlot == slot) table->defaultSlot = -1;
}

int deviceTableRoute(const DeviceTable* table, const char* path, const char** rest) {
    if (!path) {
        errno = EFAULT;
        return -1;
    }
    const char* colon = strchr(path, ':');
    int slot = colon ? deviceTableFind(table, path, (size_t)(colon - path)) : table->defaultSlot;
    if (slot < 0) {
        errno = ENODEV;
        return -1;
    }
    if (rest) *rest = colon ? colon + 1 : path;
    return slot;
}

void deviceTableChanged(DeviceTable* table, int slot, bool named) {
    if (named && slot >= 0 && slot < DEVICE_TABLE_SLOTS && table->slots[slot].storage)
        table->defaultSlot = slot;
}

int deviceTableProgramDirectory(const DeviceTable* table, const char* argv0, char* directory) {
    if (!argv0) return -1;
    const char* colon = strchr(argv0, ':');
    const char* slash = strrchr(argv0, '/');
    if (!colon || !slash || slash < colon) return -1;
    int slot = deviceTableFind(table, argv0, (size_t)(colon - argv0));
    if (slot < 0 || !table->slots[slot].storage) return -1;
    // "fat:/x.nds" lives in the root, "fat:/a/x.nds" in "/a".
    size_t length = (size_t)(slash - (colon + 1));
    if (length == 0) {
        directory[length++] = '/';
    } else {
        memcpy(directory, colon + 1, length);
    }
    directory[length] = '\0';
    return slot;
}
