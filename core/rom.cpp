// Reads ROM image headers and banners into heap records.
#include "rom.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const u16 CRC16_START = 0xFFFF;
static const u16 TITLE_UNIT_O_ACUTE = 0x00F3;
static const u16 TITLE_UNIT_A_ACUTE = 0x00E1;
static const char TITLE_LINE_FEED = 0x0A;
static const int LANGUAGE_JAPANESE = 0;
static const int LANGUAGE_ENGLISH = 1;
static const int LANGUAGE_CHINESE = 6;

struct BannerCrcRange {
    u32 start;
    u32 length;
};

static const BannerCrcRange _bannerCrcRanges[4] = {
    {NDS_BANNER_CRC_START, NDS_BANNER_CRC0_LENGTH},
    {NDS_BANNER_CRC_START, NDS_BANNER_CRC1_LENGTH},
    {NDS_BANNER_CRC_START, NDS_BANNER_CRC2_LENGTH},
    {NDS_BANNER_CRC3_START, NDS_BANNER_CRC3_LENGTH},
};

struct BannerVersionFacts {
    u16 version;
    int crcCount;
    u32 length;
};

static const BannerVersionFacts _bannerVersions[] = {
    {NDS_BANNER_VER_ORIGINAL, 1, NDS_BANNER_SIZE_ORIGINAL},
    {NDS_BANNER_VER_ZH, 2, NDS_BANNER_SIZE_ZH},
    {NDS_BANNER_VER_ZH_KO, 3, NDS_BANNER_SIZE_ZH_KO},
    {NDS_BANNER_VER_DSi, 4, NDS_BANNER_SIZE_DSi},
};

static const BannerVersionFacts* _bannerVersion(u16 version) {
    for (const BannerVersionFacts& v : _bannerVersions)
        if (v.version == version) return &v;
    return nullptr;
}

int romBannerCrcCount(u16 version) {
    const BannerVersionFacts* v = _bannerVersion(version);
    return v ? v->crcCount : 0;
}

u32 romBannerLength(u16 version) {
    const BannerVersionFacts* v = _bannerVersion(version);
    return v ? v->length : 0;
}

u32 romGameCodeNumber(const char* gameCode) {
    const u8* code = (const u8*)gameCode;
    return (u32)code[0] << 24 | (u32)code[1] << 16 | (u32)code[2] << 8 | code[3];
}

u16 romHeaderCRC16(const tNDSHeader* h) {
    if (!h) return 0;
    return swiCRC16(CRC16_START, h, NDS_HEADER_CRC_LENGTH);
}

void romSealHeader(tDSiHeader* h, bool digest) {
    if (!h) return;
    h->ndshdr.headerCRC16 = romHeaderCRC16(&h->ndshdr);
    if (digest) swiSHA1Calc((u8*)h + DSI_HEADER_DIGEST_OFFSET, h, DSI_HEADER_DIGEST_LENGTH);
}

u16 romBannerCRC16(const sNDSBannerExt* b, int index) {
    if (!b || index < 0 || index > 3) return 0;
    const BannerCrcRange& range = _bannerCrcRanges[index];
    return swiCRC16(CRC16_START, (const u8*)b + range.start, range.length);
}

// True when the file ends at or before `at`: a read that stopped there met
// the end of the file, not a card that gave up early.
static bool _endsBy(FILE* f, unsigned long long at) {
    clearerr(f);
    if (fseek(f, 0, SEEK_END) != 0) return false;
    const long end = ftell(f);
    return end >= 0 && (unsigned long long)end <= at;
}

// Reads `size` bytes from `offset` (a seek to 0, then forward by it, when
// `forward`). A short file is no error: the rest of the record stays zero. A
// failed seek or read, or a read cut short before the file's end, is one, so
// that no record holds bytes that were never read.
static bool _readFrom(FILE* f, bool forward, u32 offset, void* record, size_t size) {
    if (fseek(f, 0, SEEK_SET) != 0) return false;
    if (forward && fseek(f, offset, SEEK_CUR) != 0) return false;
    const size_t got = fread(record, 1, size, f);
    if (got == size) return true;
    if (ferror(f)) return false;
    return _endsBy(f, (unsigned long long)(forward ? offset : 0) + got);
}

// The first `size` bytes of the file; what lies past a short file's end
// stays zero.
static void* _readRecord(const char* fpath, size_t size) {
    if (!fpath) return nullptr;
    FILE* f = fopen(fpath, "rb");
    if (!f) return nullptr;
    void* record = calloc(1, size);
    if (record && !_readFrom(f, false, 0, record, size)) {
        free(record);
        record = nullptr;
    }
    fclose(f);
    return record;
}

tDSiHeader* getRomHeader(const char* fpath) {
    return (tDSiHeader*)_readRecord(fpath, sizeof(tDSiHeader));
}

tNDSHeader* getRomHeaderNDS(const char* fpath) {
    return (tNDSHeader*)_readRecord(fpath, sizeof(tNDSHeader));
}

// The file's length, or -1 when it cannot be told.
static long long _fileEnd(FILE* f) {
    clearerr(f);
    if (fseek(f, 0, SEEK_END) != 0) return -1;
    const long end = ftell(f);
    return end < 0 ? -1 : (long long)end;
}

// Where a banner was looked for.
struct BannerPlace {
    bool headerRead;
    u32 offset;
    long long fileEnd;  // -1: not known
};

// The record from the header's bannerOffset (of `header` when given, else
// read from the file); null when there is nothing to read there (offset 0
// among them).
static sNDSBannerExt* _readBannerRecord(const char* fpath, const tNDSHeader* header,
                                        BannerPlace* place) {
    *place = {false, 0, -1};
    if (header) {
        place->offset = header->bannerOffset;
    } else {
        tNDSHeader* read = getRomHeaderNDS(fpath);
        if (!read) return nullptr;
        place->offset = read->bannerOffset;
        free(read);
    }
    place->headerRead = true;
    if (place->offset == 0) return nullptr;
    FILE* f = fopen(fpath, "rb");
    if (!f) return nullptr;
    sNDSBannerExt* banner = (sNDSBannerExt*)calloc(1, sizeof(sNDSBannerExt));
    if (banner && !_readFrom(f, true, place->offset, banner, sizeof(*banner))) {
        free(banner);
        banner = nullptr;
    }
    if (banner) place->fileEnd = _fileEnd(f);
    fclose(f);
    return banner;
}

sNDSBannerExt* getRomBannerStatus(const char* fpath, RomBannerStatus* status) {
    return getRomBannerOf(fpath, nullptr, status);
}

sNDSBannerExt* getRomBannerOf(const char* fpath, const tNDSHeader* header,
                              RomBannerStatus* status) {
    RomBannerStatus ignored;
    if (!status) status = &ignored;
    *status = ROM_BANNER_UNREADABLE;
    if (!fpath) return nullptr;
    BannerPlace place;
    sNDSBannerExt* banner = _readBannerRecord(fpath, header, &place);
    if (!banner) {
        if (place.headerRead && place.offset == 0) *status = ROM_BANNER_NONE;
        return nullptr;
    }
    // The start of the file is no banner, and a banner cut by the file's end
    // would show whatever the record was filled with.
    u32 length = romBannerLength(banner->version);
    if (length == 0) length = NDS_BANNER_SIZE_ORIGINAL;
    if (place.fileEnd < 0 ||
        (unsigned long long)place.offset + length > (unsigned long long)place.fileEnd) {
        free(banner);
        return nullptr;
    }
    *status = ROM_BANNER_READ;
    return banner;
}

sNDSBannerExt* getRomBanner(const char* fpath) {
    return getRomBannerStatus(fpath, nullptr);
}

sNDSBannerExt* getRomBannerPart(const char* fpath) {
    if (!fpath) return nullptr;
    BannerPlace place;
    sNDSBannerExt* banner = _readBannerRecord(fpath, nullptr, &place);
    if (banner && (place.fileEnd < 0 ||
                   (unsigned long long)place.offset >= (unsigned long long)place.fileEnd)) {
        free(banner);
        return nullptr;
    }
    return banner;
}

static int _titleSlot() {
    int language = PersonalData->language;
    if (language == LANGUAGE_JAPANESE || language == LANGUAGE_CHINESE) return LANGUAGE_ENGLISH;
    return language;
}

bool getGameTitle(sNDSBannerExt* b, char* out, bool full) {
    return getGameTitleSlot(b, _titleSlot(), out, full);
}

bool getGameTitleSlot(sNDSBannerExt* b, int slot, char* out, bool full) {
    if (!b || !out || slot < 0 || slot >= NDS_BANNER_LANGUAGES) return false;
    const u16* title = b->titles[slot];
    for (int i = 0; i < NDS_BANNER_TITLE_UNITS; i++) {
        u16 c = title[i];
        char byte = c == TITLE_UNIT_O_ACUTE   ? 'o'
                    : c == TITLE_UNIT_A_ACUTE ? 'a'
                                              : (char)(c & 0xFF);
        if (byte == TITLE_LINE_FEED && !full) {
            out[i] = 0;
            break;
        }
        out[i] = byte;
    }
    out[NDS_BANNER_TITLE_UNITS] = 0;
    return true;
}

unsigned long long getRomSize(const char* fpath) {
    if (!fpath) return 0;
    FILE* f = fopen(fpath, "rb");
    if (!f) return 0;
    long position = fseek(f, 0, SEEK_END) == 0 ? ftell(f) : -1;
    fclose(f);
    if (position < 0) return 0;
    // The console's file position is a signed 32-bit count.
    return (unsigned long long)(long long)(s32)position;
}
