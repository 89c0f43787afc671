// Paths: from the root or the current directory, name by name, with "."
// and "..".
#include "fat_internal.h"

static int _parentOf(FatVolume* volume, uint32_t dir, uint32_t* parent) {
    if (dir == ROOT_DIR) {
        *parent = ROOT_DIR;
        return 0;
    }
    DirRecord record;
    int error = dirFind(volume, dir, "..", &record);
    if (error) return error == ENOENT ? EIO : error;
    *parent = record.cluster;
    return 0;
}

// The target for a path that ends in a directory reached by clusters ("/",
// ".", ".."): its own entry, found in its parent.
static int _describeDirectory(FatVolume* volume, uint32_t dir, PathTarget* target) {
    target->found = true;
    if (dir == ROOT_DIR) {
        target->isRoot = true;
        target->parent = ROOT_DIR;
        target->name[0] = '\0';
        return 0;
    }
    int error = _parentOf(volume, dir, &target->parent);
    if (error) return error;
    DirCursor cursor;
    dirStart(volume, target->parent, &cursor);
    while ((error = dirNext(volume, &cursor, &target->record)) == 0) {
        const DirRecord& r = target->record;
        bool dots = strcmp(r.shortName, ".") == 0 || strcmp(r.shortName, "..") == 0;
        if (!dots && (r.raw[DIR_ATTR] & ATTR_DIRECTORY) && r.cluster == dir) {
            strcpy(target->name, r.name);
            return 0;
        }
    }
    return error == ENOENT ? EIO : error;
}

// Copies the name at *p up to the next '/' and moves past the slashes after
// it; sets *last when nothing follows.
static int _nextName(const char*& p, char name[FAT_NAME_BYTES], bool* last) {
    size_t length = strcspn(p, "/");
    if (length >= FAT_NAME_BYTES) return ENAMETOOLONG;
    memcpy(name, p, length);
    name[length] = '\0';
    p += length;
    while (*p == '/') p++;
    *last = *p == '\0';
    return 0;
}

int pathResolve(FatVolume* volume, const char* path, PathTarget* target) {
    memset(target, 0, sizeof *target);
    if (!path || !*path) return ENOENT;
    uint32_t dir = *path == '/' ? ROOT_DIR : volume->cwd;
    bool mustBeDirectory = path[strlen(path) - 1] == '/';
    const char* p = path;
    while (*p == '/') p++;
    if (!*p) return _describeDirectory(volume, dir, target);
    for (;;) {
        bool last = false;
        int error = _nextName(p, target->name, &last);
        if (error) return error;
        if (strcmp(target->name, "..") == 0 && (error = _parentOf(volume, dir, &dir))) return error;
        bool dots = strcmp(target->name, ".") == 0 || strcmp(target->name, "..") == 0;
        if (dots) {
            if (last) return _describeDirectory(volume, dir, target);
            continue;
        }
        target->parent = dir;
        error = dirFind(volume, dir, target->name, &target->record);
        if (error && error != ENOENT) return error;
        target->found = error == 0;
        bool isDirectory = target->record.raw[DIR_ATTR] & ATTR_DIRECTORY;
        if (last) return target->found && mustBeDirectory && !isDirectory ? ENOTDIR : 0;
        if (!target->found) return ENOENT;
        if (!isDirectory) return ENOTDIR;
        dir = target->record.cluster;
    }
}
