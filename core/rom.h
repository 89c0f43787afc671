// DS and DSi ROM image headers and banners, and their readers.
// Layouts follow the public DS cartridge header and banner formats
// (little-endian throughout).
#pragma once

#include <stddef.h>

#include "platform.h"
#include "rom_layout.h"

enum {
    NDS_HEADER_SIZE = 0x160,   // the DS header
    DSI_HEADER_SIZE = 0x1000,  // the full DSi header
    NDS_HEADER_CRC_LENGTH = ROM_HEADER_CRC,
    DSI_HEADER_DIGEST_LENGTH = 0xE00,  // header bytes the header digest covers
    DSI_HEADER_DIGEST_OFFSET = 0xFEC,  // where that digest is kept
    NDS_BANNER_SIZE = 0x2400,          // the banner record, whatever its version
    NDS_BANNER_TITLE_UNITS = 128,
    NDS_BANNER_LANGUAGES = 8,
    NDS_TITLE_OUT_SIZE = NDS_BANNER_TITLE_UNITS + 1,  // getGameTitle's buffer
    NDS_IQUE_REGION = 0x80,
    NDS_UNIT_CODE_DSI = 0x02,  // the unitCode bit of a DSi header
};

struct tNDSHeader {
    char gameTitle[12];         // 0x000
    char gameCode[4];           // 0x00C
    char makercode[2];          // 0x010
    u8 unitCode;                // 0x012: NDS_UNIT_CODE_DSI set on a DSi header
    u8 deviceType;              // 0x013
    u8 deviceSize;              // 0x014
    u8 reserved1[9];            // 0x015; [8] at 0x01D is the region (0x80 iQue)
    u8 romversion;              // 0x01E
    u8 flags;                   // 0x01F
    u32 arm9romOffset;          // 0x020
    u32 arm9executeAddress;     // 0x024
    u32 arm9destination;        // 0x028
    u32 arm9binarySize;         // 0x02C
    u32 arm7romOffset;          // 0x030
    u32 arm7executeAddress;     // 0x034
    u32 arm7destination;        // 0x038
    u32 arm7binarySize;         // 0x03C
    u32 filenameOffset;         // 0x040
    u32 filenameSize;           // 0x044
    u32 fatOffset;              // 0x048
    u32 fatSize;                // 0x04C
    u32 arm9overlaySource;      // 0x050
    u32 arm9overlaySize;        // 0x054
    u32 arm7overlaySource;      // 0x058
    u32 arm7overlaySize;        // 0x05C
    u32 cardControl13;          // 0x060
    u32 cardControlBF;          // 0x064
    u32 bannerOffset;           // 0x068
    u16 secureCRC16;            // 0x06C
    u16 readTimeout;            // 0x06E
    u32 unknownRAM1;            // 0x070
    u32 unknownRAM2;            // 0x074
    u32 bfPrime1;               // 0x078
    u32 bfPrime2;               // 0x07C
    u32 romSize;                // 0x080
    u32 headerSize;             // 0x084
    u8 reserved2[0xC0 - 0x88];  // 0x088
    u8 gbaLogo[156];            // 0x0C0
    u16 logoCRC16;              // 0x15C
    u16 headerCRC16;            // 0x15E
};

struct tDSiHeader {
    tNDSHeader ndshdr;                      // 0x000
    u8 reserved3[0x230 - NDS_HEADER_SIZE];  // 0x160
    u32 tid_low;                            // 0x230
    u32 tid_high;                           // 0x234
    u8 reserved4[0xF80 - 0x238];            // 0x238
    u8 rsa_signature[128];                  // 0xF80
};

static_assert(sizeof(tNDSHeader) == NDS_HEADER_SIZE);
static_assert(offsetof(tNDSHeader, gameTitle) == ROM_HEADER_GAME_TITLE);
static_assert(offsetof(tNDSHeader, gameCode) == ROM_HEADER_GAME_CODE);
static_assert(offsetof(tNDSHeader, makercode) == ROM_HEADER_MAKER_CODE);
static_assert(offsetof(tNDSHeader, unitCode) == ROM_HEADER_UNIT_CODE);
static_assert(offsetof(tNDSHeader, deviceSize) == ROM_HEADER_DEVICE_CAPACITY);
static_assert(offsetof(tNDSHeader, reserved1) + 8 == ROM_HEADER_REGION);
static_assert(offsetof(tNDSHeader, romversion) == ROM_HEADER_ROM_VERSION);
static_assert(offsetof(tNDSHeader, arm9romOffset) == ROM_HEADER_ARM9);
static_assert(offsetof(tNDSHeader, arm9binarySize) == ROM_HEADER_ARM9 + 12);
static_assert(offsetof(tNDSHeader, arm7romOffset) == ROM_HEADER_ARM7);
static_assert(offsetof(tNDSHeader, arm7binarySize) == ROM_HEADER_ARM7 + 12);
static_assert(offsetof(tNDSHeader, filenameOffset) == 0x040);
static_assert(offsetof(tNDSHeader, fatOffset) == 0x048);
static_assert(offsetof(tNDSHeader, bannerOffset) == ROM_HEADER_BANNER_OFFSET);
static_assert(offsetof(tNDSHeader, romSize) == ROM_HEADER_ROM_SIZE);
static_assert(offsetof(tNDSHeader, headerSize) == ROM_HEADER_HEADER_SIZE);
static_assert(offsetof(tNDSHeader, gbaLogo) == 0x0C0);
static_assert(offsetof(tNDSHeader, headerCRC16) == ROM_HEADER_CRC);
static_assert(sizeof(tDSiHeader) == DSI_HEADER_SIZE);
static_assert(offsetof(tDSiHeader, tid_low) == ROM_HEADER_TID_LOW);
static_assert(offsetof(tDSiHeader, tid_high) == ROM_HEADER_TID_HIGH);
static_assert(offsetof(tDSiHeader, rsa_signature) == 0xF80);

enum NDSBannerVersion : u16 {
    NDS_BANNER_VER_ORIGINAL = 0x0001,
    NDS_BANNER_VER_ZH = 0x0002,
    NDS_BANNER_VER_ZH_KO = 0x0003,
    NDS_BANNER_VER_DSi = 0x0103,
};

// Byte ranges of the banner CRCs: crc[0] to crc[2] start at the icon and
// grow with each added title slot; crc[3] covers the DSi animated icon.
enum {
    NDS_BANNER_CRC_START = 0x0020,
    NDS_BANNER_CRC0_LENGTH = 0x0820,
    NDS_BANNER_CRC1_LENGTH = 0x0920,
    NDS_BANNER_CRC2_LENGTH = 0x0A20,
    NDS_BANNER_CRC3_START = 0x1240,
    NDS_BANNER_CRC3_LENGTH = 0x1180,
    NDS_BANNER_SIZE_ORIGINAL = 0x0840,  // banner length in the image, per version
    NDS_BANNER_SIZE_ZH = 0x0940,
    NDS_BANNER_SIZE_ZH_KO = 0x0A40,
    NDS_BANNER_SIZE_DSi = 0x23C0,
    NDS_BANNER_DSI_PART_START = 0x0A40,  // reserved2 up to the end of the record
};

struct sNDSBannerExt {
    u16 version;                                               // 0x0000
    u16 crc[4];                                                // 0x0002
    u8 reserved[22];                                           // 0x000A
    u8 icon[512];                                              // 0x0020
    u16 palette[16];                                           // 0x0220
    u16 titles[NDS_BANNER_LANGUAGES][NDS_BANNER_TITLE_UNITS];  // 0x0240
    u8 reserved2[0x800];                                       // 0x0A40
    u8 dsi_icon[8][512];                                       // 0x1240
    u16 dsi_palette[8][16];                                    // 0x2240
    u16 dsi_seq[64];                                           // 0x2340
    u8 reserved3[64];                                          // 0x23C0
};

static_assert(sizeof(sNDSBannerExt) == NDS_BANNER_SIZE);
static_assert(offsetof(sNDSBannerExt, crc) == 0x0002);
static_assert(offsetof(sNDSBannerExt, icon) == NDS_BANNER_CRC_START);
static_assert(offsetof(sNDSBannerExt, palette) == 0x0220);
static_assert(offsetof(sNDSBannerExt, titles) == 0x0240);
static_assert(offsetof(sNDSBannerExt, reserved2) == NDS_BANNER_DSI_PART_START);
static_assert(offsetof(sNDSBannerExt, dsi_icon) == NDS_BANNER_CRC3_START);
static_assert(offsetof(sNDSBannerExt, dsi_palette) == 0x2240);
static_assert(offsetof(sNDSBannerExt, dsi_seq) == 0x2340);
static_assert(offsetof(sNDSBannerExt, reserved3) == NDS_BANNER_SIZE_DSi);

// The header CRC over bytes 0x000 to 0x15D, from 0xFFFF.
u16 romHeaderCRC16(const tNDSHeader* h);
// Stores a fresh headerCRC16 and, with `digest`, the SHA-1 of bytes 0x000 to
// 0xDFF at DSI_HEADER_DIGEST_OFFSET (after the CRC, which it covers).
void romSealHeader(tDSiHeader* h, bool digest);
// The banner CRC crc[index] (0 to 3) over its range, from 0xFFFF.
u16 romBannerCRC16(const sNDSBannerExt* b, int index);
// How many CRCs a banner version defines (crc[0] up to crc[n-1]), and the
// banner's length in the image; both 0 for a version the format lacks.
int romBannerCrcCount(u16 version);
u32 romBannerLength(u16 version);

// The game code's four bytes read as a big-endian number, as tid_low
// carries them ("ABCD" is 0x41424344).
u32 romGameCodeNumber(const char* gameCode);

tDSiHeader* getRomHeader(const char* fpath);
tNDSHeader* getRomHeaderNDS(const char* fpath);

// Why an image gave no banner.
enum RomBannerStatus {
    ROM_BANNER_READ,
    ROM_BANNER_NONE,        // bannerOffset 0: the image has no banner
    ROM_BANNER_UNREADABLE,  // no file, or a banner not wholly inside it
};
// The banner record from bannerOffset, or null when the image has none or
// its banner does not lie wholly inside the file. A banner of an unknown
// version is taken to be as long as the original one.
sNDSBannerExt* getRomBanner(const char* fpath);
// getRomBanner, saying why it gave null (status may be null).
sNDSBannerExt* getRomBannerStatus(const char* fpath, RomBannerStatus* status);
// getRomBannerStatus with the image's header as the caller has read it
// (null: read it from the file).
sNDSBannerExt* getRomBannerOf(const char* fpath, const tNDSHeader* header, RomBannerStatus* status);
// Whatever of the record lies in the file from a non-zero bannerOffset, the
// rest zero: for describing a damaged banner, never for using it. Null when
// the offset is 0 or past the file's end.
sNDSBannerExt* getRomBannerPart(const char* fpath);
// `out` must have room for NDS_TITLE_OUT_SIZE bytes.
bool getGameTitle(sNDSBannerExt* b, char* out, bool full);
// getGameTitle for one language slot (0 to 7) rather than the console's own.
bool getGameTitleSlot(sNDSBannerExt* b, int slot, char* out, bool full);
unsigned long long getRomSize(const char* fpath);
