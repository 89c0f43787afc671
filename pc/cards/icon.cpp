// The banner's 32x32 icon: decoded from its tiles, drawn on a terminal in
// truecolour half-blocks, written as a PNG.
#include "icon.h"

#include <errno.h>
#ifdef _WIN32
// Windows has no libpng here: stb writes the PNG (a stand-in until one PNG
// path serves both builds).
#include <stb/stb_image_write.h>
#else
#include <png.h>
#endif
#include <stdio.h>
#include <string.h>

#include <string>

enum {
    ICON_SIZE = 32,
    TILE_SIZE = 8,
    TILES_PER_ROW = ICON_SIZE / TILE_SIZE,
    TILE_BYTES = TILE_SIZE * TILE_SIZE / 2,  // 4 bits a pixel
};

static const u32 OPAQUE = 0xFF000000;

// BGR555 to 8 bits a channel, the low bits filled from the high ones.
static u32 _rgba(u16 colour) {
    auto channel = [colour](int shift) {
        u32 value = (colour >> shift) & 0x1F;
        return (value << 3) | (value >> 2);
    };
    return OPAQUE | channel(10) << 16 | channel(5) << 8 | channel(0);
}

void cliDecodeIcon(const u8* bitmap, const u16* palette, CliIcon* icon) {
    for (int y = 0; y < ICON_SIZE; y++) {
        for (int x = 0; x < ICON_SIZE; x++) {
            const int tile = (y / TILE_SIZE) * TILES_PER_ROW + x / TILE_SIZE;
            const u8 pair =
                bitmap[tile * TILE_BYTES + (y % TILE_SIZE) * (TILE_SIZE / 2) + (x % TILE_SIZE) / 2];
            const int index = x % 2 ? pair >> 4 : pair & 0x0F;
            // Colour 0 is transparent.
            icon->rgba[y][x] = index ? _rgba(palette[index]) : 0;
        }
    }
}

static u8 _red(u32 p) {
    return (u8)p;
}
static u8 _green(u32 p) {
    return (u8)(p >> 8);
}
static u8 _blue(u32 p) {
    return (u8)(p >> 16);
}

static void _colour(FILE* out, int layer, u32 pixel) {
    fprintf(out, "\x1b[%d;2;%d;%d;%dm", layer, _red(pixel), _green(pixel), _blue(pixel));
}

// The upper pixel as the foreground of an upper half block, the lower as its
// background; a transparent half shows the terminal's own background.
static void _drawCell(FILE* out, u32 upper, u32 lower) {
    if (!upper && !lower) {
        fputs("\x1b[0m ", out);
    } else if (!upper) {
        fputs("\x1b[0m", out);
        _colour(out, 38, lower);
        fputs("\u2584", out);
    } else {
        fputs("\x1b[0m", out);
        _colour(out, 38, upper);
        if (lower) _colour(out, 48, lower);
        fputs("\u2580", out);
    }
}

void cliDrawIcon(FILE* out, const CliIcon& icon) {
    for (int y = 0; y < ICON_SIZE; y += 2) {
        fputs("  ", out);
        for (int x = 0; x < ICON_SIZE; x++) _drawCell(out, icon.rgba[y][x], icon.rgba[y + 1][x]);
        fputs("\x1b[0m\n", out);
    }
}

#ifndef _WIN32
static void _appendPng(png_structp png, png_bytep data, png_size_t length) {
    static_cast<std::string*>(png_get_io_ptr(png))->append((const char*)data, length);
}

static void _flushNothing(png_structp) {}
#endif

bool cliPngBytes(const CliIcon& icon, std::string* bytes) {
    bytes->clear();
#ifdef _WIN32
    u8 rows[ICON_SIZE][ICON_SIZE * 4];
    for (int y = 0; y < ICON_SIZE; y++) {
        for (int x = 0; x < ICON_SIZE; x++) {
            const u32 p = icon.rgba[y][x];
            const u8 rgba[4] = {_red(p), _green(p), _blue(p), (u8)(p >> 24)};
            memcpy(&rows[y][x * 4], rgba, 4);
        }
    }
    auto append = [](void* to, void* data, int size) {
        static_cast<std::string*>(to)->append((const char*)data, (size_t)size);
    };
    return stbi_write_png_to_func(append, bytes, ICON_SIZE, ICON_SIZE, 4, rows, ICON_SIZE * 4) != 0;
#else
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    u8 rows[ICON_SIZE][ICON_SIZE * 4];
    for (int y = 0; y < ICON_SIZE; y++) {
        for (int x = 0; x < ICON_SIZE; x++) {
            const u32 p = icon.rgba[y][x];
            const u8 rgba[4] = {_red(p), _green(p), _blue(p), (u8)(p >> 24)};
            memcpy(&rows[y][x * 4], rgba, 4);
        }
    }
    volatile bool written = false;
    if (info && setjmp(png_jmpbuf(png)) == 0) {
        png_set_write_fn(png, bytes, _appendPng, _flushNothing);
        png_set_IHDR(png, info, ICON_SIZE, ICON_SIZE, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (auto& row : rows) png_write_row(png, row);
        png_write_end(png, nullptr);
        written = true;
    }
    png_destroy_write_struct(&png, &info);
    return written;
#endif
}

bool cliWritePng(const std::string& path, const CliIcon& icon, std::string* error) {
    std::string bytes;
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) {
        *error = "cannot write '" + path + "': " + strerror(errno);
        return false;
    }
    bool written =
        cliPngBytes(icon, &bytes) && fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (fclose(f) != 0) written = false;
    if (!written) *error = "cannot write '" + path + "'";
    return written;
}
