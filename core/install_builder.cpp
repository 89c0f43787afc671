// Builds forwarder images: a fresh working copy of a forwarder template with
// the target's header fields, banner and path merged in.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "build_options.h"
#include "frontend.h"
#include "install_steps.h"
#include "storage.h"

static const char* const NDS_DIR = "/_nds";
static const u8 DSI_PART_FILL = 0xFF;
// The icon of a made banner: every pixel palette entry 1 (two 4-bit pixels a
// byte), a light grey of red, green and blue 20 of 31 each.
static const u8 MADE_ICON_PIXELS = 0x11;
static const int MADE_ICON_COLOUR_INDEX = 1;
static const u16 MADE_ICON_COLOUR = 20 | 20 << 5 | 20 << 10;
static const size_t COMPARE_CHUNK = 512;

// What tells the two templates apart.
struct TemplateKind {
    const char* source;    // the template in the embedded filesystem
    u32 pathOffset;        // where its forwarder code reads the target path
    int pathLength;        // the field's bytes, terminator included
    u32 bannerWriteSize;   // banner bytes written into the image
    bool forSystemMemory;  // DSiWare test, header merge, full banner check
    CardKind card;         // the card its forwarders are for
};

static const TemplateKind SDCARD_KIND = {
    SDCARD_TEMPLATE, SDCARD_PATH_OFFSET, SDCARD_PATH_LENGTH, NDS_BANNER_SIZE, true, CARD_SD};
static const TemplateKind FLASHCARD_KIND = {FLASHCARD_TEMPLATE,
                                            FLASHCARD_PATH_OFFSET,
                                            FLASHCARD_PATH_LENGTH,
                                            NDS_BANNER_SIZE_ORIGINAL,
                                            false,
                                            CARD_FLASHCARD};

// One build: the game image is read at `target`; the path field gets
// `fieldPath`, which is the same path when the game is on the card.
struct BuildJob {
    const Frontend& frontend;
    const char* target;
    const char* fieldPath;
    const char* source;
    const char* templatePath;  // the working copy that becomes the forwarder
    const TemplateKind& kind;
    const BannerOverride* banner;  // the user's own, or null
};

// A path must fit the template's field with its terminator; a longer one
// would run into the forwarder's code.
static bool _pathFits(const Frontend& frontend, const char* fpath, const TemplateKind& kind) {
    const size_t length = strlen(fpath);
    if (length < (size_t)kind.pathLength) return true;
    return installError(frontend, {.kind = OUTCOME_FAILED,
                                   .cause = CAUSE_PATH_TOO_LONG,
                                   .path = fpath,
                                   .length = (int)length,
                                   .limit = kind.pathLength - 1});
}

// The working copy is rebuilt from the template on every run.
static bool _copyTemplate(const Frontend& frontend, const char* templatePath, const char* source,
                          CardKind card) {
    // A directory that could not be made is the cause to report, not the
    // missing file that the copy would meet next.
    if (mkdir(NDS_DIR, 0777) != 0) {
        const int mkdirErrno = errno;
        if (!dirExists(NDS_DIR)) {
            return installError(frontend, CAUSE_MKDIR_FAILED, NDS_DIR, mkdirErrno);
        }
    }
    if (fileExists(templatePath)) remove(templatePath);
    // A template that could not be opened shows as the template header's
    // failure, as long as no old copy is left for that header to come from.
    // Any other failed copy ends the build: an old or cut copy must not
    // become the forwarder.
    const int copied = copyFile(frontend, source, templatePath);
    const bool templateMissing = copied == COPY_SOURCE_OPEN_FAILED && !fileExists(templatePath);
    if ((copied == COPY_READ_FAILED || copied == COPY_WRITE_FAILED) && fileExists(templatePath)) {
        // This run made the copy and could not finish it: on a full card
        // it would hold the last free space.
        const int copyErrno = errno;
        remove(templatePath);
        errno = copyErrno;
    }
    if (copied != COPY_DONE && !templateMissing)
        return installError(frontend, CAUSE_TEMPLATE_COPY_FAILED, templatePath, errno);
    reportEvent(frontend, {.kind = EVENT_TEMPLATE_COPIED, .card = card, .path = templatePath});
    return true;
}

// The question is meant for DSiWare; in a plain DS header byte 0x234 is code.
static bool _looksLikeDSiWare(const tDSiHeader* target) {
    return (target->ndshdr.unitCode & NDS_UNIT_CODE_DSI) && (target->tid_high & 0xFF) != 0;
}

bool installLooksLikeDSiWare(const tDSiHeader* header) {
    return header && _looksLikeDSiWare(header);
}

// A DSiWare title is better installed directly; the user may go on.
static bool _dsiwareTest(const Frontend& frontend, const tDSiHeader* target, const char* fpath) {
    if (!target) return installError(frontend, CAUSE_TARGET_HEADER);
    if (_looksLikeDSiWare(target) &&
        !reportAsk(frontend, {.kind = QUESTION_DSIWARE, .path = fpath}))
        return installDeclined(frontend, QUESTION_DSIWARE);
    return true;
}

// The target's name and game code, the title ID that spells it and
// a fresh header CRC; the template's digest stays.
static void _mergeHeader(tDSiHeader* templateheader, const tNDSHeader* targetheader) {
    memcpy(templateheader->ndshdr.gameTitle, targetheader->gameTitle,
           sizeof(targetheader->gameTitle));
    memcpy(templateheader->ndshdr.gameCode, targetheader->gameCode, sizeof(targetheader->gameCode));
    templateheader->tid_low = romGameCodeNumber(targetheader->gameCode);
    romSealHeader(templateheader, false);
}

// The working copy's header, merged with the target's (null when it could
// not be read) when the template asks for it. Null after a reported failure.
static tDSiHeader* _readHeaders(const Frontend& frontend, const tDSiHeader* target,
                                const char* templatePath, const TemplateKind& kind) {
    tDSiHeader* templateheader = getRomHeader(templatePath);
    if (!templateheader) {
        installError(frontend, CAUSE_TEMPLATE_HEADER);
        return nullptr;
    }
    const tNDSHeader* targetheader = target ? &target->ndshdr : nullptr;
    OutcomeCause failure = CAUSE_NONE;
    if (!targetheader)
        failure = CAUSE_TARGET_HEADER;
    else if (romHeaderCRC16(targetheader) != targetheader->headerCRC16)
        failure = CAUSE_HEADER_CRC;
    else if (kind.forSystemMemory)
        _mergeHeader(templateheader, targetheader);
    if (failure == CAUSE_NONE) return templateheader;
    free(templateheader);
    installError(frontend, failure);
    return nullptr;
}

// Only the CRC that belongs to the version is tested; other
// versions pass untested.
static bool _bannerCrcMatches(const sNDSBannerExt* b) {
    switch (b->version) {
        case NDS_BANNER_VER_ORIGINAL:
            return b->crc[0] == romBannerCRC16(b, 0);
        case NDS_BANNER_VER_ZH:
            return b->crc[1] == romBannerCRC16(b, 1);
        case NDS_BANNER_VER_ZH_KO:
            return b->crc[2] == romBannerCRC16(b, 2);
        default:
            return true;
    }
}

// Title slots the version lacks get the English title.
static void _fillMissingTitles(sNDSBannerExt* b) {
    const size_t titleSize = sizeof(b->titles[0]);
    if (b->version == NDS_BANNER_VER_ORIGINAL) memcpy(b->titles[6], b->titles[1], titleSize);
    if (b->version == NDS_BANNER_VER_ORIGINAL || b->version == NDS_BANNER_VER_ZH)
        memcpy(b->titles[7], b->titles[1], titleSize);
}

// An animated icon survives only with a correct crc[3]; the other CRCs are
// always written afresh.
static void _settleDsiPart(sNDSBannerExt* b) {
    const u16 crcDSi = romBannerCRC16(b, 3);
    if (!(b->version == NDS_BANNER_VER_DSi && b->crc[3] == crcDSi)) {
        memset(b->reserved2, DSI_PART_FILL, sizeof(*b) - offsetof(sNDSBannerExt, reserved2));
        b->crc[3] = 0;
        b->version = NDS_BANNER_VER_ZH_KO;
    }
    for (int i = 0; i < 3; i++) b->crc[i] = romBannerCRC16(b, i);
}

// One UTF-8 sequence at `text` as a UTF-16 unit, and its length. A byte that
// starts no valid sequence stands for itself, as in Latin-1; characters
// beyond the units' reach and control characters show as '?'.
static u16 _nameUnit(const u8* text, int* length) {
    const u8 lead = text[0];
    int extra = lead >= 0xC2 && lead <= 0xDF   ? 1
                : lead >= 0xE0 && lead <= 0xEF ? 2
                : lead >= 0xF0 && lead <= 0xF4 ? 3
                                               : 0;
    u32 code = extra == 1 ? lead & 0x1F : extra == 2 ? lead & 0x0F : lead & 0x07;
    for (int i = 1; i <= extra; i++) {
        if ((text[i] & 0xC0) != 0x80) {
            extra = 0;
            break;
        }
        code = code << 6 | (text[i] & 0x3F);
    }
    *length = 1 + extra;
    if (extra == 0) code = lead;
    const bool overlong = extra == 2 && code < 0x800;
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    if (code < 0x20 || code == 0x7F || extra == 3 || overlong || surrogate) return '?';
    return (u16)code;
}

// What an image without a banner shows on the home menu: its file name
// without the extension in every title slot, and a plain grey square.
static sNDSBannerExt* _madeBanner(const char* fpath) {
    sNDSBannerExt* b = (sNDSBannerExt*)calloc(1, sizeof(sNDSBannerExt));
    if (!b) return nullptr;
    const char* slash = strrchr(fpath, '/');
    const char* name = slash ? slash + 1 : fpath;
    const char* dot = strrchr(name, '.');
    const size_t nameLength = dot && dot != name ? (size_t)(dot - name) : strlen(name);
    int units = 0;
    // The last unit stays 0, so the title ends inside its slot.
    for (size_t at = 0; at < nameLength && units < NDS_BANNER_TITLE_UNITS - 1; units++) {
        int length;
        b->titles[0][units] = _nameUnit((const u8*)name + at, &length);
        at += (size_t)length;
    }
    for (int slot = 1; slot < NDS_BANNER_LANGUAGES; slot++)
        memcpy(b->titles[slot], b->titles[0], sizeof(b->titles[0]));
    memset(b->icon, MADE_ICON_PIXELS, sizeof(b->icon));
    b->palette[MADE_ICON_COLOUR_INDEX] = MADE_ICON_COLOUR;
    memset(b->reserved2, DSI_PART_FILL, sizeof(*b) - offsetof(sNDSBannerExt, reserved2));
    b->version = NDS_BANNER_VER_ORIGINAL;
    for (int i = 0; i < 4; i++) b->crc[i] = romBannerCRC16(b, i);
    return b;
}

// The flashcard forwarder shows the original banner only.
static void _reduceToOriginal(sNDSBannerExt* b) {
    b->version = NDS_BANNER_VER_ORIGINAL;
    b->crc[1] = b->crc[2] = b->crc[3] = 0;
}

// The target's banner, checked and completed, or one made for a target
// without a banner. Null after a reported failure.
static sNDSBannerExt* _readBanner(const Frontend& frontend, const char* fpath,
                                  const tNDSHeader* header, const TemplateKind& kind) {
    RomBannerStatus status;
    sNDSBannerExt* targetbanner = getRomBannerOf(fpath, header, &status);
    if (status == ROM_BANNER_NONE) targetbanner = _madeBanner(fpath);
    if (!targetbanner) {
        installError(frontend, CAUSE_TARGET_BANNER);
        return nullptr;
    }
    if (!kind.forSystemMemory) {
        // crc[0] is passed on as the target stored it.
        _reduceToOriginal(targetbanner);
        return targetbanner;
    }
    // A made banner is complete as it is.
    if (status == ROM_BANNER_NONE) return targetbanner;
    if (!_bannerCrcMatches(targetbanner)) {
        free(targetbanner);
        installError(frontend, CAUSE_BANNER_CRC);
        return nullptr;
    }
    _fillMissingTitles(targetbanner);
    _settleDsiPart(targetbanner);
    return targetbanner;
}

// ---- a banner of the user's own (build_options.h)

static bool _allCrcsMatch(const sNDSBannerExt* b) {
    const int crcs = romBannerCrcCount(b->version);
    for (int i = 0; i < crcs; i++)
        if (b->crc[i] != romBannerCRC16(b, i)) return false;
    return b->version != NDS_BANNER_VER_DSi || b->crc[3] == romBannerCRC16(b, 3);
}

const char* bannerFileProblem(const u8* data, unsigned long size, sNDSBannerExt* banner) {
    if (size < sizeof(u16) * 4) return "it is too short for a banner";
    sNDSBannerExt* b = (sNDSBannerExt*)calloc(1, sizeof(sNDSBannerExt));
    if (!b) return "no memory for the banner";
    memcpy(b, data, size < sizeof(*b) ? size : sizeof(*b));
    const u32 length = romBannerLength(b->version);
    const char* problem = nullptr;
    if (length == 0)
        problem = "its version is none of 0x0001, 0x0002, 0x0003 and 0x0103";
    else if (size < length)
        problem = "it is shorter than its version's banner";
    else if (!_allCrcsMatch(b))
        problem = "its CRCs do not hold";
    if (!problem) {
        // What lies past the version's length is not the banner's.
        memset((u8*)b + length, 0, sizeof(*b) - length);
        if (length <= NDS_BANNER_DSI_PART_START)
            memset(b->reserved2, DSI_PART_FILL, sizeof(*b) - offsetof(sNDSBannerExt, reserved2));
        memcpy(banner, b, sizeof(*b));
    }
    free(b);
    return problem;
}

// The titles and icon given, with the CRCs of the parts they change; crc[3]
// covers neither.
static void _applyOverride(sNDSBannerExt* b, const TemplateKind& kind, const BannerOverride* own) {
    for (int slot = 0; slot < NDS_BANNER_LANGUAGES; slot++)
        if (own->haveTitle[slot])
            memcpy(b->titles[slot], own->titles[slot], sizeof(b->titles[slot]));
    if (own->haveIcon) {
        memcpy(b->icon, own->icon, sizeof(b->icon));
        memcpy(b->palette, own->palette, sizeof(b->palette));
    }
    const int crcs = kind.forSystemMemory ? 3 : 1;
    for (int i = 0; i < crcs; i++) b->crc[i] = romBannerCRC16(b, i);
}

// The banner a build writes: the game's, or the user's in whole or in part.
static sNDSBannerExt* _bannerFor(const Frontend& frontend, const char* fpath,
                                 const tNDSHeader* header, const TemplateKind& kind,
                                 const BannerOverride* own) {
    if (!own) return _readBanner(frontend, fpath, header, kind);
    sNDSBannerExt* b = nullptr;
    if (own->haveBanner) {
        b = (sNDSBannerExt*)malloc(sizeof(sNDSBannerExt));
        if (!b) {
            installError(frontend, CAUSE_TARGET_BANNER);
            return nullptr;
        }
        memcpy(b, &own->banner, sizeof(*b));
        if (kind.forSystemMemory) {
            _fillMissingTitles(b);
            _settleDsiPart(b);
        } else {
            _reduceToOriginal(b);
        }
    } else {
        b = _readBanner(frontend, fpath, header, kind);
        if (!b) return nullptr;
    }
    _applyOverride(b, kind, own);
    return b;
}

// The checks of _readHeaders and _readBanner on the game alone, reported to
// nobody.
OutcomeCause installRefusalOf(const tDSiHeader* header, const sNDSBannerExt* gameBanner,
                              RomBannerStatus status, bool flashcard,
                              const BannerOverride* banner) {
    const TemplateKind& kind = flashcard ? FLASHCARD_KIND : SDCARD_KIND;
    if (!header) return CAUSE_TARGET_HEADER;
    if (romHeaderCRC16(&header->ndshdr) != header->ndshdr.headerCRC16) return CAUSE_HEADER_CRC;
    if (banner && banner->haveBanner) return CAUSE_NONE;
    if (!gameBanner || status != ROM_BANNER_READ)
        return status == ROM_BANNER_NONE ? CAUSE_NONE : CAUSE_TARGET_BANNER;
    if (kind.forSystemMemory && !_bannerCrcMatches(gameBanner)) return CAUSE_BANNER_CRC;
    return CAUSE_NONE;
}

OutcomeCause installRefusal(const char* fpath, bool flashcard, const BannerOverride* banner) {
    tDSiHeader* target = getRomHeader(fpath);
    RomBannerStatus status = ROM_BANNER_UNREADABLE;
    const bool ownBanner = banner && banner->haveBanner;
    sNDSBannerExt* gameBanner =
        target && !ownBanner ? getRomBannerOf(fpath, &target->ndshdr, &status) : nullptr;
    const OutcomeCause refusal = installRefusalOf(target, gameBanner, status, flashcard, banner);
    free(gameBanner);
    free(target);
    return refusal;
}

static bool _writeAt(FILE* f, u32 offset, const void* data, size_t size) {
    return fseek(f, offset, SEEK_SET) == 0 && fwrite(data, 1, size, f) == size;
}

// Header, banner and path field (the path, its terminator, then
// zeros). False when any of it did not reach the file.
static bool _writeForwarder(FILE* f, const tDSiHeader* header, const sNDSBannerExt* banner,
                            const char* fpath, const TemplateKind& kind) {
    char field[SDCARD_PATH_LENGTH] = {};
    static_assert(SDCARD_PATH_LENGTH >= FLASHCARD_PATH_LENGTH);
    memcpy(field, fpath, strlen(fpath) + 1);
    return _writeAt(f, 0, header, sizeof(*header)) &&
           _writeAt(f, header->ndshdr.bannerOffset, banner, kind.bannerWriteSize) &&
           _writeAt(f, kind.pathOffset, field, kind.pathLength);
}

static bool _writeBack(const Frontend& frontend, const char* fpath, const char* templatePath,
                       tDSiHeader* header, sNDSBannerExt* banner, const TemplateKind& kind) {
    FILE* f = fopen(templatePath, "rb+");
    if (!f) {
        const int openErrno = errno;
        free(header);
        free(banner);
        return installError(frontend, CAUSE_OPEN_FOR_UPDATE, templatePath, openErrno);
    }
    const bool written = _writeForwarder(f, header, banner, fpath, kind);
    const int writeErrno = errno;
    free(header);
    free(banner);
    errno = writeErrno;
    if (!closeWritten(f, written))
        return installError(frontend, CAUSE_WRITE_FORWARDER, templatePath, errno);
    return true;
}

static bool _build(const BuildJob& job) {
    const Frontend& frontend = job.frontend;
    const TemplateKind& kind = job.kind;
    if (!_pathFits(frontend, job.fieldPath, kind)) return false;
    if (!_copyTemplate(frontend, job.templatePath, job.source, kind.card)) return false;
    // The target's header is read once for the whole build.
    tDSiHeader* target = getRomHeader(job.target);
    const bool asked = !kind.forSystemMemory || _dsiwareTest(frontend, target, job.target);
    tDSiHeader* templateheader =
        asked ? _readHeaders(frontend, target, job.templatePath, kind) : nullptr;
    sNDSBannerExt* targetbanner =
        templateheader ? _bannerFor(frontend, job.target, &target->ndshdr, kind, job.banner)
                       : nullptr;
    free(target);
    if (!templateheader) return false;
    if (!targetbanner) {
        free(templateheader);
        return false;
    }
    if (!_writeBack(frontend, job.fieldPath, job.templatePath, templateheader, targetbanner, kind))
        return false;
    reportEvent(frontend,
                {.kind = EVENT_FORWARDER_BUILT, .card = kind.card, .path = job.templatePath});
    return true;
}

// A job with a path missing is no build: the failure result, nothing touched.
static bool _whole(const BuildJob& job) {
    return job.target && job.fieldPath && job.source && job.templatePath;
}

bool install_steps::_generateForwarder(const Frontend& frontend, const char* fpath,
                                       const char* templatePath, const BannerOverride* banner) {
    const BuildJob job = {frontend,     fpath,       fpath, SDCARD_KIND.source,
                          templatePath, SDCARD_KIND, banner};
    return _whole(job) && _build(job);
}

bool install_steps::_generateFcForwarder(const Frontend& frontend, const char* fpath,
                                         const char* templatePath, const BannerOverride* banner) {
    const BuildJob job = {frontend,     fpath,          fpath, FLASHCARD_KIND.source,
                          templatePath, FLASHCARD_KIND, banner};
    return _whole(job) && _build(job);
}

bool buildForwarder(const Frontend& frontend, const char* targetPath, const char* fieldPath,
                    const char* templateSource, const char* outPath, bool flashcard,
                    const BannerOverride* banner) {
    const TemplateKind& kind = flashcard ? FLASHCARD_KIND : SDCARD_KIND;
    const BuildJob job = {frontend, targetPath, fieldPath, templateSource, outPath, kind, banner};
    if (!_whole(job)) return false;
    const FlowStart start = {FLOW_BUILD, kind.card, targetPath, outPath};
    if (!reportBegin(frontend, start)) return false;
    if (!_build(job)) return false;
    finishInstall(frontend);
    return true;
}

// Whether byte `offset` of a forwarder is one that a build writes.
static bool _builtByte(u32 offset, u32 bannerOffset, const TemplateKind& kind) {
    if (offset < DSI_HEADER_SIZE) return true;
    if (offset >= bannerOffset && offset - bannerOffset < kind.bannerWriteSize) return true;
    return offset >= kind.pathOffset && offset - kind.pathOffset < (u32)kind.pathLength;
}

// Where the run of bytes from `offset` that are all built, or all not built,
// ends: the ranges a build writes are few, so the rest compares in runs.
static unsigned long long _runEnd(unsigned long long offset, u32 bannerOffset,
                                  const TemplateKind& kind) {
    const unsigned long long starts[] = {0, bannerOffset, kind.pathOffset};
    const unsigned long long ends[] = {DSI_HEADER_SIZE,
                                       (unsigned long long)bannerOffset + kind.bannerWriteSize,
                                       (unsigned long long)kind.pathOffset + (u32)kind.pathLength};
    unsigned long long end = ~0ULL;
    for (int i = 0; i < 3; i++) {
        if (offset >= starts[i] && offset < ends[i]) return ends[i];  // built up to there at least
        if (starts[i] > offset && starts[i] < end) end = starts[i];
    }
    return end;
}

// The two files, byte for byte, outside what a build writes.
static bool _sameOutsideBuild(FILE* image, FILE* base, u32 bannerOffset, const TemplateKind& kind) {
    u8 a[COMPARE_CHUNK], b[COMPARE_CHUNK];
    u32 offset = 0;
    size_t got;
    do {
        got = fread(a, 1, sizeof(a), image);
        if (fread(b, 1, sizeof(b), base) != got) return false;
        for (size_t i = 0; i < got;) {
            unsigned long long end = _runEnd(offset + (u32)i, bannerOffset, kind) - offset;
            size_t next = end < got ? (size_t)end : got;
            if (!_builtByte(offset + (u32)i, bannerOffset, kind) &&
                memcmp(a + i, b + i, next - i) != 0)
                return false;
            i = next;
        }
        offset += (u32)got;
    } while (got == sizeof(a));
    return true;
}

static bool _readPathField(FILE* image, const TemplateKind& kind, char* path) {
    char field[SDCARD_PATH_LENGTH] = {};
    if (fseek(image, kind.pathOffset, SEEK_SET) != 0) return false;
    if (fread(field, 1, kind.pathLength, image) != (size_t)kind.pathLength) return false;
    if (!memchr(field, 0, kind.pathLength)) return false;
    memcpy(path, field, kind.pathLength);
    return true;
}

bool readForwarderPath(const char* imagePath, const char* templatePath, bool flashcard,
                       char* path) {
    if (!imagePath || !templatePath || !path) return false;
    const TemplateKind& kind = flashcard ? FLASHCARD_KIND : SDCARD_KIND;
    tDSiHeader* templateheader = getRomHeader(templatePath);
    if (!templateheader) return false;
    const u32 bannerOffset = templateheader->ndshdr.bannerOffset;
    free(templateheader);
    if (getFileSizePath(imagePath) != getFileSizePath(templatePath)) return false;
    FILE* image = fopen(imagePath, "rb");
    FILE* base = fopen(templatePath, "rb");
    bool ours = image && base && _sameOutsideBuild(image, base, bannerOffset, kind) &&
                _readPathField(image, kind, path);
    if (image) fclose(image);
    if (base) fclose(base);
    return ours;
}
