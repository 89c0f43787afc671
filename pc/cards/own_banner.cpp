// A forwarder's own title, icon or banner: the image is read and scaled by
// stb and reduced to the icon's colours by libimagequant.
#include "own_banner.h"

#include <errno.h>
#include <libimagequant.h>
#ifdef _WIN32
#include <windows.h>
// after windows.h, whose types it takes
#include <wincrypt.h>
#else
#include <openssl/evp.h>
#endif
#include <stb/stb_image.h>
#include <stb/stb_image_resize.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <fstream>
#include <iterator>
#include <vector>

enum {
    ICON_SIZE = 32,
    TILE_SIZE = 8,
    TILES_PER_ROW = ICON_SIZE / TILE_SIZE,
    TILE_BYTES = TILE_SIZE * TILE_SIZE / 2,
    ICON_COLOURS = 15,  // palette entry 0 is transparency
    TITLE_LINES = 3,
    MAX_BANNER_FILE = 1 << 16,
    DS_CHANNEL_BITS = 5,
};

const char* const CLI_LANGUAGE_CODES[NDS_BANNER_LANGUAGES] = {"ja", "en", "fr", "de",
                                                              "it", "es", "zh", "ko"};
static const char* const LANGUAGE_NAMES[NDS_BANNER_LANGUAGES] = {
    "Japanese", "English", "French", "German", "Italian", "Spanish", "Chinese", "Korean"};

int cliLanguageSlot(const std::string& name) {
    if (name.size() == 1 && name[0] >= '0' && name[0] <= '7') return name[0] - '0';
    for (int slot = 0; slot < NDS_BANNER_LANGUAGES; slot++)
        if (!strcasecmp(name.c_str(), CLI_LANGUAGE_CODES[slot]) ||
            !strcasecmp(name.c_str(), LANGUAGE_NAMES[slot]))
            return slot;
    return -1;
}

// One UTF-8 sequence at text[*at]; false when it is none.
static bool _decode(const std::string& text, size_t* at, unsigned* code) {
    const unsigned char lead = text[*at];
    const int extra = lead < 0x80                    ? 0
                      : lead >= 0xC2 && lead <= 0xDF ? 1
                      : lead >= 0xE0 && lead <= 0xEF ? 2
                      : lead >= 0xF0 && lead <= 0xF4 ? 3
                                                     : -1;
    if (extra < 0 || *at + extra >= text.size() + (extra ? 0 : 1)) return false;
    unsigned value = extra == 0   ? lead
                     : extra == 1 ? lead & 0x1F
                     : extra == 2 ? lead & 0x0F
                                  : lead & 0x07;
    for (int i = 1; i <= extra; i++) {
        const unsigned char next = text[*at + i];
        if ((next & 0xC0) != 0x80) return false;
        value = value << 6 | (next & 0x3F);
    }
    const unsigned least[] = {0, 0x80, 0x800, 0x10000};
    if (value < least[extra] || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF)
        return false;
    *at += 1 + extra;
    *code = value;
    return true;
}

bool cliTitleUnits(const std::string& text, u16 units[NDS_BANNER_TITLE_UNITS], std::string* error) {
    std::vector<u16> out;
    int lines = 1;
    for (size_t at = 0; at < text.size();) {
        unsigned code;
        if (text.compare(at, 2, "\\n") == 0) {
            code = '\n';
            at += 2;
        } else if (!_decode(text, &at, &code)) {
            *error = "the title is not UTF-8 text";
            return false;
        }
        if (code == '\n' && ++lines > TITLE_LINES) {
            *error = "a title has at most 3 lines";
            return false;
        }
        if ((code < 0x20 && code != '\n') || (code >= 0x7F && code < 0xA0)) {
            *error = "the title holds a control character";
            return false;
        }
        if (code >= 0x10000) {
            out.push_back((u16)(0xD800 + ((code - 0x10000) >> 10)));
            out.push_back((u16)(0xDC00 + ((code - 0x10000) & 0x3FF)));
        } else {
            out.push_back((u16)code);
        }
    }
    if (out.empty()) {
        *error = "the title is empty";
        return false;
    }
    if (out.size() > NDS_BANNER_TITLE_UNITS - 1) {
        *error = "the title is longer than the banner's 127 characters";
        return false;
    }
    memset(units, 0, NDS_BANNER_TITLE_UNITS * sizeof(u16));
    for (size_t i = 0; i < out.size(); i++) units[i] = out[i];
    return true;
}

static u16 _ds(const liq_color& c) {
    return (u16)((c.r >> 3) | (c.g >> 3) << 5 | (c.b >> 3) << 10);
}

bool cliIconFromPixels(const unsigned char* rgba, int width, int height,
                       u8 icon[sizeof(sNDSBannerExt::icon)], u16 palette[16], std::string* error) {
    std::vector<unsigned char> small(ICON_SIZE * ICON_SIZE * 4);
    if (width == ICON_SIZE && height == ICON_SIZE) {
        memcpy(small.data(), rgba, small.size());
    } else if (!stbir_resize_uint8_srgb(rgba, width, height, 0, small.data(), ICON_SIZE, ICON_SIZE,
                                        0, 4, 3, 0)) {
        *error = "the image could not be scaled to 32x32";
        return false;
    }
    // The icon knows only opaque and transparent; a transparent pixel's
    // colour plays no part in the palette.
    bool transparent = false;
    for (size_t i = 0; i < small.size(); i += 4) {
        if (small[i + 3] < 128) {
            small[i] = small[i + 1] = small[i + 2] = small[i + 3] = 0;
            transparent = true;
        } else {
            small[i + 3] = 255;
        }
    }
    liq_attr* attr = liq_attr_create();
    liq_set_max_colors(attr, ICON_COLOURS + (transparent ? 1 : 0));
    // Colours in the DS's 5 bits a channel.
    liq_set_min_posterization(attr, 8 - DS_CHANNEL_BITS);
    liq_set_speed(attr, 1);
    liq_image* image = liq_image_create_rgba(attr, small.data(), ICON_SIZE, ICON_SIZE, 0);
    liq_result* result = nullptr;
    bool done = image && liq_image_quantize(image, attr, &result) == LIQ_OK;
    std::vector<unsigned char> indexes(ICON_SIZE * ICON_SIZE);
    if (done) {
        liq_set_dithering_level(result, 0);
        done = liq_write_remapped_image(result, image, indexes.data(), indexes.size()) == LIQ_OK;
    }
    if (done) {
        const liq_palette* found = liq_get_palette(result);
        int slot[256] = {};
        memset(palette, 0, 16 * sizeof(u16));
        int next = 1;
        for (unsigned i = 0; i < found->count; i++) {
            if (found->entries[i].a < 128) continue;  // the transparent entry
            slot[i] = next;
            palette[next++] = _ds(found->entries[i]);
        }
        memset(icon, 0, sizeof(sNDSBannerExt::icon));
        for (int y = 0; y < ICON_SIZE; y++)
            for (int x = 0; x < ICON_SIZE; x++) {
                const int p = y * ICON_SIZE + x;
                const int index = small[p * 4 + 3] ? slot[indexes[p]] : 0;
                const int tile = (y / TILE_SIZE) * TILES_PER_ROW + x / TILE_SIZE;
                u8& pair = icon[tile * TILE_BYTES + (y % TILE_SIZE) * (TILE_SIZE / 2) +
                                (x % TILE_SIZE) / 2];
                pair |= x % 2 ? index << 4 : index;
            }
    } else {
        *error = "the image's colours could not be reduced";
    }
    if (result) liq_result_destroy(result);
    if (image) liq_image_destroy(image);
    liq_attr_destroy(attr);
    return done;
}

bool cliIconFromImage(const std::string& path, u8 icon[sizeof(sNDSBannerExt::icon)],
                      u16 palette[16], std::string* error) {
    int width = 0, height = 0, channels = 0;
    unsigned char* pixels = stbi_load(path.c_str(), &width, &height, &channels, 4);
    if (!pixels) {
        FILE* f = fopen(path.c_str(), "rb");
        *error = f ? std::string("'") + path + "' is no image this program reads (" +
                         stbi_failure_reason() + ")"
                   : "cannot read '" + path + "': " + strerror(errno);
        if (f) fclose(f);
        return false;
    }
    const bool made = cliIconFromPixels(pixels, width, height, icon, palette, error);
    stbi_image_free(pixels);
    return made;
}

bool cliIconFromBytes(const std::string& bytes, u8 icon[sizeof(sNDSBannerExt::icon)],
                      u16 palette[16], std::string* error) {
    int width = 0, height = 0, channels = 0;
    unsigned char* pixels = stbi_load_from_memory((const unsigned char*)bytes.data(),
                                                  (int)bytes.size(), &width, &height, &channels, 4);
    if (!pixels) {
        *error = std::string("no image this program reads (") + stbi_failure_reason() + ")";
        return false;
    }
    const bool made = cliIconFromPixels(pixels, width, height, icon, palette, error);
    stbi_image_free(pixels);
    return made;
}

#ifdef _WIN32
// Base64 from the system's own crypt32 (a stand-in until one library serves both).
bool cliFromBase64(const std::string& text, std::string* bytes) {
    if (text.size() % 4) return false;
    DWORD size = 0;
    if (text.empty()) return bytes->clear(), true;
    if (!CryptStringToBinaryA(text.data(), (DWORD)text.size(), CRYPT_STRING_BASE64, nullptr, &size,
                              nullptr, nullptr))
        return false;
    std::string out(size, '\0');
    if (!CryptStringToBinaryA(text.data(), (DWORD)text.size(), CRYPT_STRING_BASE64, (BYTE*)&out[0],
                              &size, nullptr, nullptr))
        return false;
    out.resize(size);
    *bytes = out;
    return true;
}

std::string cliToBase64(const std::string& bytes) {
    if (bytes.empty()) return std::string();
    DWORD size = 0;
    const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
    CryptBinaryToStringA((const BYTE*)bytes.data(), (DWORD)bytes.size(), flags, nullptr, &size);
    std::string out(size, '\0');
    CryptBinaryToStringA((const BYTE*)bytes.data(), (DWORD)bytes.size(), flags, &out[0], &size);
    out.resize(size);
    return out;
}
#else
bool cliFromBase64(const std::string& text, std::string* bytes) {
    if (text.size() % 4) return false;
    std::string out(text.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock((unsigned char*)&out[0], (const unsigned char*)text.data(),
                                  (int)text.size());
    if (n < 0) return false;
    size_t pad = 0;
    for (size_t i = text.size(); i > 0 && text[i - 1] == '=' && pad < 2; i--) pad++;
    out.resize((size_t)n - pad);
    *bytes = out;
    return true;
}

std::string cliToBase64(const std::string& bytes) {
    std::string out((bytes.size() + 2) / 3 * 4 + 1, '\0');
    const int n = EVP_EncodeBlock((unsigned char*)&out[0], (const unsigned char*)bytes.data(),
                                  (int)bytes.size());
    out.resize((size_t)n);
    return out;
}
#endif

bool cliBannerFromBytes(const std::string& bytes, sNDSBannerExt* banner, std::string* error) {
    const char* problem =
        bannerFileProblem((const u8*)bytes.data(), (unsigned long)bytes.size(), banner);
    if (problem) *error = problem;
    return !problem;
}

bool cliBannerFromFile(const std::string& path, sNDSBannerExt* banner, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "cannot read '" + path + "': " + strerror(errno);
        return false;
    }
    std::string bytes;
    bytes.resize(MAX_BANNER_FILE);
    in.read(&bytes[0], MAX_BANNER_FILE);
    bytes.resize((size_t)in.gcount());
    if (!cliBannerFromBytes(bytes, banner, error)) {
        *error = "'" + path + "' is no banner the home menu takes: " + *error;
        return false;
    }
    return true;
}

void cliClearOverride(BannerOverride* override) {
    memset(override, 0, sizeof(*override));
}

bool cliOverrideEmpty(const BannerOverride& override) {
    if (override.haveBanner || override.haveIcon) return false;
    for (bool title : override.haveTitle)
        if (title) return false;
    return true;
}
