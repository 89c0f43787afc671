// Host devices: the device table, the mount of "sd:" and "fat:", and the
// standard calls routed by the text before a path's first ':'.
//
// Only a card can be the default device: a chdir with "sd:" or "fat:" makes
// that card the default, as the console's C library does, while a chdir on a
// registered device only moves that device's own current directory, so
// device-less paths keep going to the storage devices.
#include <cstdlib>
#include <cstring>

#include "device_table.h"
#include "devices_internal.h"

// What stands beside each slot of the table: a registered device or a card.
struct DeviceSlot {
    std::string name;  // the table's name, a copy of the caller's
    const devoptab_t* devoptab = nullptr;
    HostCard* card = nullptr;
};

static DeviceTable table = {{}, -1};
static DeviceSlot slots[DEVICE_TABLE_SLOTS];
static HostCard sdCard = {"sd"};
static HostCard fatCard = {"fat"};
static bool hasProgramPath = false;
static std::string programPath;

static int _fail(int error) {
    errno = error;
    return -1;
}

// A null result of whatever pointer type the call gives.
static std::nullptr_t _none(int error) {
    errno = error;
    return nullptr;
}

static HostCard* _cardNamed(const char* name) {
    if (!name) return nullptr;
    if (strcmp(name, sdCard.name) == 0) return &sdCard;
    if (strcmp(name, fatCard.name) == 0) return &fatCard;
    return nullptr;
}

// Replaces the device of the same name, or takes the first free slot.
static int _addSlot(const char* name, const devoptab_t* devoptab, HostCard* card) {
    int slot = deviceTableAdd(&table, name, card != nullptr);
    if (slot < 0) return -1;
    slots[slot] = {name, devoptab, card};
    table.slots[slot].name = slots[slot].name.c_str();
    return slot;
}

int AddDevice(const devoptab_t* device) {
    if (!device) return -1;
    return _addSlot(device->name, device, nullptr);
}

// ---------------------------------------------------------------------------
// Mounting

static void _unmountCards() {
    for (int i = 0; i < DEVICE_TABLE_SLOTS; i++) {
        if (!slots[i].card) continue;
        slots[i] = {};
        deviceTableRemove(&table, i);
    }
}

static void _mount(HostCard& card) {
    struct stat st;
    if (card.directory.empty() || ::stat(card.directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return;
    if (_addSlot(card.name, nullptr, &card) >= 0) card.cwd = "/";
}

// "sd:/apps/x.dsi" starts in sd:/apps; a path without a '/' or on a device
// not mounted leaves the root of the first device.
static void _enterProgramDirectory() {
    if (!hasProgramPath) return;
    std::string directory(programPath.size() + 2, '\0');
    int slot = deviceTableProgramDirectory(&table, programPath.c_str(), directory.data());
    if (slot < 0) return;
    int saved = errno;
    if (cardChdir(*slots[slot].card, directory.c_str()) == 0)
        deviceTableChanged(&table, slot, true);
    errno = saved;
}

bool hostMountCards(bool dsiMode) {
    _unmountCards();
    if (dsiMode) _mount(sdCard);
    _mount(fatCard);
    if (table.defaultSlot < 0) return false;
    _enterProgramDirectory();
    return true;
}

// ---------------------------------------------------------------------------
// Host controls

void hostSetCardDirectory(const char* device, const char* hostDirectory) {
    HostCard* card = _cardNamed(device);
    if (!card) return;
    // Null unsets the directory. Trailing slashes are cut, "/tmp/card//" becoming "/tmp/card", but
    // a lone "/" stays, as cutting it would mean no directory at all.
    card->directory = hostDirectory ? hostDirectory : "";
    while (card->directory.size() > 1 && card->directory.back() == '/') card->directory.pop_back();
}

// Only stored here; it takes effect at the next fatInitDefault.
void hostSetProgramPath(const char* argv0) {
    hasProgramPath = argv0 != nullptr;
    programPath = argv0 ? argv0 : "";
}

void hostSetStatvfs(const char* device, bool fail, unsigned long long total,
                    unsigned long long available) {
    HostCard* card = _cardNamed(device);
    if (!card) return;
    card->statvfsSet = true;
    card->statvfsFail = fail;
    card->statvfsTotal = total;
    card->statvfsAvailable = available;
}

void hostClearStatvfs() {
    sdCard.statvfsSet = false;
    fatCard.statvfsSet = false;
}

void hostSetWriteLimit(const char* device, long long bytes) {
    HostCard* card = _cardNamed(device);
    // Every negative limit becomes -1, no limit, while 0 is a real limit that leaves nothing to
    // write.
    if (card) card->writeLimit = bytes < 0 ? -1 : bytes;
}

void hostSetReadOnly(const char* device, bool readOnly) {
    HostCard* card = _cardNamed(device);
    if (card) card->readOnly = readOnly;
}

void hostResetDeviceState() {
    cardsReset();
    for (DeviceSlot& slot : slots) slot = {};
    deviceTableReset(&table);
    sdCard = {"sd"};
    fatCard = {"fat"};
    hasProgramPath = false;
    programPath.clear();
    hostResetFaultState();
}

bool hostSetDefaultDevice(const char* name) {
    const char* device = name ? name : "";
    int slot = deviceTableFind(&table, device, strlen(device));
    if (slot < 0) return false;
    table.defaultSlot = slot;
    return true;
}

// ---------------------------------------------------------------------------
// Routing

struct Route {
    // A valid index once _route has succeeded. The two pointers below point into the caller's
    // string, so a Route must not outlive it.
    int slot;
    const char* path;  // as given: what a registered device receives
    const char* rest;  // after "name:", or the whole path without a device
    bool prefixed;
};

static bool _route(const char* path, Route* route) {
    route->path = path;
    route->slot = deviceTableRoute(&table, path, &route->rest);
    if (route->slot < 0) return false;
    route->prefixed = route->rest != path;
    return true;
}

static HostCard* _card(const Route& route) {
    return slots[route.slot].card;
}
static const devoptab_t* _device(const Route& route) {
    return slots[route.slot].devoptab;
}

// True when the test hook fails this card operation (errno is then set).
static bool _faulted(HostOperationKind kind, const Route& route) {
    // Registered devices have no card and so never reach the fault hook.
    return _card(route) && faultCheck(kind, *_card(route), route.rest) > 0;
}

// One operation of a registered device, ENOSYS when it has none.
template <typename Operation, typename... Args>
static int _call(Operation operation, Args... args) {
    if (!operation) return _fail(ENOSYS);
    // The operation reports its error in this record rather than in errno, so the code is carried
    // over afterwards, with EIO when a failing operation left none.
    _reent r = {};
    int result = operation(&r, args...);
    if (result < 0) return _fail(r._errno ? r._errno : EIO);
    return result;
}

std::string hostResolvePath(const char* path) {
    // This is only a query, so an unknown device gives an empty string and leaves errno alone.
    int saved = errno;
    Route route;
    bool routed = _route(path, &route);
    errno = saved;
    if (!routed || !_card(route)) return {};
    return cardHostPath(*_card(route), route.rest);
}

// "r", "w" or "a", then any of "b", "+", "x", as fopen takes them.
static bool _openFlags(const char* mode, int* flags) {
    if (!mode) return false;
    switch (mode[0]) {
        case 'r':
            *flags = O_RDONLY;
            break;
        case 'w':
            *flags = O_WRONLY | O_CREAT | O_TRUNC;
            break;
        case 'a':
            *flags = O_WRONLY | O_CREAT | O_APPEND;
            break;
        default:
            return false;
    }
    // The access mode is replaced, not added to: "w+" turns O_WRONLY into O_RDWR and keeps O_CREAT
    // and O_TRUNC. Or-ing O_RDWR onto O_WRONLY would not give a valid access mode.
    if (strchr(mode, '+')) *flags = (*flags & ~O_ACCMODE) | O_RDWR;
    if (strchr(mode, 'x')) *flags |= O_EXCL;
    return true;
}

// ---------------------------------------------------------------------------
// The routed calls

FILE* hostFopen(const char* path, const char* mode) {
    Route route;
    if (!_route(path, &route)) return nullptr;
    int flags;
    // The mode is checked before the fault hook is asked, so a bad mode fails with EINVAL and
    // never counts as an open.
    if (!_openFlags(mode, &flags)) return _none(EINVAL);
    if (_faulted(HOST_OP_OPEN, route)) return nullptr;
    if (_card(route)) {
        FILE* stream = cardFopen(*_card(route), route.rest, mode, flags);
        return faultWrap(stream, *_card(route), route.rest, mode);
    }
    return deviceFopen(_device(route), route.path, mode, flags);
}

int hostRemove(const char* path) {
    Route route;
    if (!_route(path, &route)) return -1;
    if (_faulted(HOST_OP_REMOVE, route)) return -1;
    if (_card(route)) return cardRemove(*_card(route), route.rest, CARD_REMOVE_ANY);
    // Devices have no operation that removes either kind, so this is the same call as hostUnlink
    // makes; only a card tells the two apart.
    return _call(_device(route)->unlink_r, route.path);
}

int hostRmdir(const char* path) {
    Route route;
    if (!_route(path, &route)) return -1;
    // The hook gets the same kind for remove, rmdir and unlink.
    if (_faulted(HOST_OP_REMOVE, route)) return -1;
    if (_card(route)) return cardRemove(*_card(route), route.rest, CARD_REMOVE_DIRECTORY);
    return _call(_device(route)->rmdir_r, route.path);
}

int hostUnlink(const char* path) {
    Route route;
    if (!_route(path, &route)) return -1;
    if (_faulted(HOST_OP_REMOVE, route)) return -1;
    if (_card(route)) return cardRemove(*_card(route), route.rest, CARD_REMOVE_FILE);
    return _call(_device(route)->unlink_r, route.path);
}

int hostRename(const char* from, const char* to) {
    Route source, target;
    if (!_route(from, &source) || !_route(to, &target)) return -1;
    // Slots are compared, not the text of the paths: with "sd" as the default, "a.txt" and
    // "sd:/b.txt" are on the same device. The fault hook is then asked once, about the source
    // path.
    if (source.slot != target.slot) return _fail(EXDEV);
    if (_faulted(HOST_OP_RENAME, source)) return -1;
    if (_card(source)) return cardRename(*_card(source), source.rest, target.rest);
    return _call(_device(source)->rename_r, source.path, target.path);
}

int hostMkdir(const char* path, mode_t mode) {
    Route route;
    if (!_route(path, &route)) return -1;
    if (_faulted(HOST_OP_MKDIR, route)) return -1;
    if (_card(route)) return cardMkdir(*_card(route), route.rest, mode);
    return _call(_device(route)->mkdir_r, route.path, static_cast<int>(mode));
}

// A registered device answers through its status operation.
int hostAccess(const char* path, int mode) {
    Route route;
    if (!_route(path, &route)) return -1;
    if (_faulted(HOST_OP_STAT, route)) return -1;
    if (_card(route)) return cardAccess(*_card(route), route.rest, mode);
    struct stat st = {};
    // The mode is not looked at here: a device file that has a status counts as accessible.
    return _call(_device(route)->stat_r, route.path, &st) < 0 ? -1 : 0;
}

int hostStat(const char* path, struct stat* st) {
    Route route;
    if (!_route(path, &route)) return -1;
    // Checked after routing, so an unknown device gives ENODEV even with a null result pointer.
    if (!st) return _fail(EFAULT);
    if (_faulted(HOST_OP_STAT, route)) return -1;
    if (_card(route)) return cardStat(*_card(route), route.rest, st);
    // Fields that the device does not fill in read as zero instead of what the caller had there.
    memset(st, 0, sizeof(*st));
    return _call(_device(route)->stat_r, route.path, st);
}

int hostStatvfs(const char* path, struct statvfs* st) {
    Route route;
    if (!_route(path, &route)) return -1;
    if (!st) return _fail(EFAULT);
    if (_faulted(HOST_OP_STATVFS, route)) return -1;
    if (_card(route)) return cardStatvfs(*_card(route), route.rest, st);
    memset(st, 0, sizeof(*st));
    return _call(_device(route)->statvfs_r, route.path, st);
}

int hostChdir(const char* path) {
    Route route;
    if (!_route(path, &route)) return -1;
    if (!_card(route)) return _call(_device(route)->chdir_r, route.path);
    if (_faulted(HOST_OP_CHDIR, route)) return -1;
    if (cardChdir(*_card(route), route.rest) != 0) return -1;
    deviceTableChanged(&table, route.slot, route.prefixed);
    return 0;
}

// "sd:/dir"; with a null buffer one is allocated, as glibc does.
char* hostGetcwd(char* buf, size_t size) {
    if (table.defaultSlot < 0) return _none(ENODEV);
    const DeviceSlot& slot = slots[table.defaultSlot];
    std::string cwd = slot.name + ":" + (slot.card ? slot.card->cwd : std::string("/"));
    size_t needed = cwd.size() + 1;
    if (size != 0 && size < needed) return _none(ERANGE);
    if (!buf) buf = static_cast<char*>(malloc(size > needed ? size : needed));
    if (!buf) return _none(ENOMEM);
    memcpy(buf, cwd.c_str(), needed);
    return buf;
}

// ---------------------------------------------------------------------------
// Listings

hostDIR* hostOpendir(const char* path) {
    Route route;
    if (!_route(path, &route)) return nullptr;
    if (_faulted(HOST_OP_OPENDIR, route)) return nullptr;
    // The opener fills this in; on success it belongs to the caller until hostClosedir, on failure
    // it is deleted here.
    hostDIR* dir = new hostDIR;
    bool opened = _card(route) ? cardOpendir(*_card(route), route.rest, dir)
                               : deviceOpendir(_device(route), route.slot, route.path, dir);
    if (opened) return dir;
    delete dir;
    return nullptr;
}

struct dirent* hostReaddir(hostDIR* dir) {
    // Null means both the end and an error, so a caller that must tell them apart clears errno
    // before the call. The entry of a registered device lies in the hostDIR and is overwritten by
    // the next read.
    if (!dir) return _none(EBADF);
    if (!dir->card) return deviceReaddir(dir);
    if (faultCheck(HOST_OP_READDIR, *dir->card, dir->cardPath.c_str()) > 0) return nullptr;
    return cardReaddir(dir);
}

void hostRewinddir(hostDIR* dir) {
    if (!dir) return;
    if (dir->card) {
        cardRewinddir(dir);
    } else {
        deviceRewinddir(dir);
    }
}

long hostTelldir(hostDIR* dir) {
    if (!dir) {
        errno = EBADF;
        return -1;
    }
    return dir->card ? cardTelldir(dir) : deviceTelldir(dir);
}

void hostSeekdir(hostDIR* dir, long place) {
    if (!dir) return;
    if (dir->card) {
        cardSeekdir(dir, place);
    } else {
        deviceSeekdir(dir, place);
    }
}

int hostClosedir(hostDIR* dir) {
    if (!dir) return _fail(EBADF);
    bool faulted = dir->card && faultCheck(HOST_OP_CLOSEDIR, *dir->card, dir->cardPath.c_str()) > 0;
    int error = errno;
    int result = dir->card ? cardClosedir(dir) : deviceClosedir(dir);
    delete dir;
    if (!faulted) return result;
    errno = error;
    return -1;
}
