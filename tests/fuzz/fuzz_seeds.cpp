// Writes the small seed inputs of the fuzz targets, made with the ROM image
// writer: fuzz_seeds DIR writes DIR/<target>/<name>. The real images of the
// shared corpus are added by the run script.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "install.h"
#include "rom.h"

namespace {

namespace fs = std::filesystem;
using fuzz::Bytes;
using romwriter::BannerSpec;
using romwriter::RomSpec;

void put(const fs::path& dir, const std::string& name, const Bytes& data) {
    fs::create_directories(dir);
    romwriter::writeFile((dir / name).string(), data);
}

void put(const fs::path& dir, const std::string& name, const std::string& text) {
    put(dir, name, Bytes(text.begin(), text.end()));
}

RomSpec withBanner(uint16_t version) {
    RomSpec spec;
    spec.banner = BannerSpec{};
    spec.banner->version = version;
    spec.banner->titles[1] = romwriter::utf16("Seed Game\nSubtitle\nMaker");
    spec.banner->titles[7] = romwriter::utf16("한국어 제목");
    return spec;
}

// A loader in front of the image: "PASS" and 0x1FC more bytes.
Bytes behindLoader(const Bytes& image) {
    Bytes out(0x200, 0);
    out[0] = 'P', out[1] = 'A', out[2] = 'S', out[3] = 'S';
    out.insert(out.end(), image.begin(), image.end());
    return out;
}

void nitroSeeds(const fs::path& dir) {
    RomSpec tree;
    tree.files = {{"/a.bin", Bytes(300, 0x11)},
                  {"/dir/b.bin", Bytes(5000, 0x22)},
                  {"/dir/sub/c.bin", Bytes(1, 0x33)},
                  {"/dir/sub/empty.bin", {}},
                  {"/other/" + std::string(100, 'n') + ".bin", Bytes(40, 0x44)}};
    const Bytes image = romwriter::buildRom(tree);
    put(dir, "tree.nds", image);
    put(dir, "loader.nds", behindLoader(image));
    put(dir, "program.dsi", fuzz::programImage());
    put(dir, "no-files.nds", romwriter::buildRom(RomSpec{}));
}

void romSeeds(const fs::path& dir) {
    for (uint16_t version :
         {NDS_BANNER_VER_ORIGINAL, NDS_BANNER_VER_ZH, NDS_BANNER_VER_ZH_KO, NDS_BANNER_VER_DSi})
        put(dir, "banner-" + std::to_string(version) + ".nds",
            romwriter::buildRom(withBanner(version)));
    RomSpec zero = withBanner(NDS_BANNER_VER_ORIGINAL);
    zero.bannerAtZero = true;
    put(dir, "banner-at-zero.nds", romwriter::buildRom(zero));
    RomSpec cut = withBanner(NDS_BANNER_VER_DSi);
    cut.truncateTo = 0x1200;
    put(dir, "cut.nds", romwriter::buildRom(cut));
    RomSpec dsi = withBanner(NDS_BANNER_VER_DSi);
    dsi.dsi = true;
    dsi.gameCode = "ABCD";
    dsi.region = 0x80;
    put(dir, "dsi-ique.dsi", romwriter::buildRom(dsi));
    put(dir, "tiny.nds", Bytes(100, 0x41));
}

// The control bytes of the installation target, then an image.
Bytes install(uint8_t flags, uint32_t answers, const Bytes& image) {
    Bytes out = {flags, uint8_t(answers), uint8_t(answers >> 8), uint8_t(answers >> 16),
                 uint8_t(answers >> 24)};
    out.insert(out.end(), image.begin(), image.end());
    return out;
}

void installSeeds(const fs::path& dir) {
    RomSpec game = withBanner(NDS_BANNER_VER_ORIGINAL);
    game.gameCode = "ABCD";
    const Bytes plain = romwriter::buildRom(game);
    RomSpec dsiware = withBanner(NDS_BANNER_VER_DSi);
    dsiware.dsi = true;
    dsiware.unitCode = 0x03;
    dsiware.gameCode = "####";
    const Bytes dsi = romwriter::buildRom(dsiware);
    RomSpec broken = game;
    broken.wrongHeaderCrc = true;
    const uint32_t yes = 0xFFFFFFFF;
    put(dir, "dsi-yes.bin", install(0x01, yes, plain));
    put(dir, "dsi-random.bin", install(0x03, yes, plain));
    put(dir, "ds-yes.bin", install(0x00, yes, plain));
    put(dir, "dsiware-no.bin", install(0x01, 0x1, dsi));
    put(dir, "dsiware-yes.bin", install(0x01, yes, dsi));
    put(dir, "long-path.bin", install(0xFD, yes, plain));
    put(dir, "long-path-ds.bin", install(0xFC, yes, plain));
    put(dir, "bad-crc.bin", install(0x01, yes, romwriter::buildRom(broken)));
    put(dir, "declined.bin", install(0x01, 0, plain));
}

void keyscriptSeeds(const fs::path& dir) {
    put(dir, "presses.txt", "wait A B, start select up down left right X Y L R\n");
    put(dir, "counts.txt", "A*3 wait:10 DOWN+A*2 dump # a comment\nb\r\nwait:1000000\n");
    put(dir, "bad.txt", "A*0 wait: nope");
    std::string many;
    for (int i = 0; i < 1000; i++) many += i % 7 ? "A " : "wait:3,";
    put(dir, "many.txt", many);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: fuzz_seeds DIR\n");
        return 64;
    }
    const fs::path root = argv[1];
    nitroSeeds(root / "nitrofs");
    romSeeds(root / "rom");
    installSeeds(root / "install");
    keyscriptSeeds(root / "keyscript");
    return 0;
}
