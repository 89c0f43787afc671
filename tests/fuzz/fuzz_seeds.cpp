// Writes the small seed inputs of the fuzz targets, made with the ROM image
// writer: fuzz_seeds DIR writes DIR/<target>/<name>. The real images of the
// shared corpus are added by the run script.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_card.h"
#include "fuzz_support.h"
#include "install.h"
#include "rom.h"

namespace {

namespace fs = std::filesystem;
using fuzz::Bytes;
using romwriter::BannerSpec;
using romwriter::RomSpec;

// Creates the directory first, so the callers below can name target directories that do not exist
// yet.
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
    // Three lines, so that the ROM target's first-line title has breaks to stop at; the Korean
    // title below brings in characters outside ASCII.
    spec.banner->titles[1] = romwriter::utf16("Seed Game\nSubtitle\nMaker");
    spec.banner->titles[7] = romwriter::utf16("한국어 제목");
    return spec;
}

// A loader in front of the image: "PASS" and 0x1FC more bytes.
Bytes behindLoader(const Bytes& image) {
    // The image then begins at 0x200, so each offset stored inside it is 0x200 less than the place
    // in this file.
    Bytes out(0x200, 0);
    out[0] = 'P', out[1] = 'A', out[2] = 'S', out[3] = 'S';
    out.insert(out.end(), image.begin(), image.end());
    return out;
}

void nitroSeeds(const fs::path& dir) {
    RomSpec tree;
    // The sizes sit around the reads of the filesystem target: 5000 bytes take two reads of its
    // 4096-byte buffer (4096 and 904), while the one-byte and empty files end within the first.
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
    // 0x1200 bytes are fewer than a DSi banner alone takes (0x23C0), so no offset in this file can
    // have a whole banner behind it.
    cut.truncateTo = 0x1200;
    put(dir, "cut.nds", romwriter::buildRom(cut));
    RomSpec dsi = withBanner(NDS_BANNER_VER_DSi);
    dsi.dsi = true;
    dsi.gameCode = "ABCD";
    dsi.region = 0x80;
    put(dir, "dsi-ique.dsi", romwriter::buildRom(dsi));
    // Shorter than a header, and it ends before bannerOffset at 0x68 (104), so the ROM target
    // expects that field to read as zero.
    put(dir, "tiny.nds", Bytes(100, 0x41));
}

// The control bytes of the installation target, then an image.
Bytes install(uint8_t flags, uint32_t answers, const Bytes& image) {
    // Lowest byte first, as runFor() in the installation target puts the answers together; bit 0
    // of answers is the first question's.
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
    // Differs from the plain game only in its header CRC, so a different outcome from dsi-yes.bin
    // comes from that alone.
    RomSpec broken = game;
    broken.wrongHeaderCrc = true;
    const uint32_t yes = 0xFFFFFFFF;
    put(dir, "dsi-yes.bin", install(0x01, yes, plain));
    put(dir, "dsi-random.bin", install(0x03, yes, plain));
    put(dir, "ds-yes.bin", install(0x00, yes, plain));
    // Only bit 0 is set: the first question gets A and the later ones B.
    put(dir, "dsiware-no.bin", install(0x01, 0x1, dsi));
    put(dir, "dsiware-yes.bin", install(0x01, yes, dsi));
    // 0xFD is DSi mode without the random ID, and a length field of 63: 63 * 4 = 252, which the
    // target caps at 250 characters. 0xFC below is the same in DS mode.
    put(dir, "long-path.bin", install(0xFD, yes, plain));
    put(dir, "long-path-ds.bin", install(0xFC, yes, plain));
    put(dir, "bad-crc.bin", install(0x01, yes, romwriter::buildRom(broken)));
    // The first answer is B, the one case in which the target lets a run end with neither a
    // complete nor a failed message.
    put(dir, "declined.bin", install(0x01, 0, plain));
}

void keyscriptSeeds(const fs::path& dir) {
    // Each of the twelve buttons once, after a wait: 1 + 12 * 2 = 25 samples.
    put(dir, "presses.txt", "wait A B, start select up down left right X Y L R\n");
    // Comes to 4 + 10 + 3 + 0 + 2 + 1000000 = 1000019 samples. The last wait is the largest count
    // allowed, and it takes the script past the key-script target's cap on compared samples.
    put(dir, "counts.txt", "A*3 wait:10 DOWN+A*2 dump # a comment\nb\r\nwait:1000000\n");
    // The model stops at A*0, its first bad token; the empty count and the unknown name come after
    // it.
    put(dir, "bad.txt", "A*0 wait: nope");
    std::string many;
    // 143 waits and 857 presses make 143 * 3 + 857 * 2 = 2143 samples. The comma after a wait is
    // the only separator there.
    for (int i = 0; i < 1000; i++) many += i % 7 ? "A " : "wait:3,";
    put(dir, "many.txt", many);
}

// Cards made by mkfs.vfat and filled by mtools, in the fuzz targets' compact
// form; none when the tools are missing.
struct FatSeed {
    const char* name;
    int fatType;
    uint32_t megabytes;
    // Goes into the command line unquoted, so it can hold several words, such as -s 4.
    const char* options;
    bool partitioned;
};

// Returns 0 only when the command succeeds; its output is dropped. The line goes through a shell,
// so file names in it must pass through quoted() first.
int shell(const std::string& line) {
    return system(("MTOOLS_SKIP_CHECK=1 " + line + " >/dev/null 2>&1").c_str());
}

// Inside single quotes only the quote itself is special: it closes the string, adds an escaped
// quote and opens a new one, so it's becomes 'it'\''s'.
std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

const char* const SEED_PATHS[] = {"/_nds/template.nds",
                                  "/forwarders/A Game (Europe).nds",
                                  "/roms/Ünïcode naming – long.nds",
                                  "/roms/SHORT.NDS",
                                  "/deep/er/still/file.bin",
                                  "/gap.bin",
                                  "/empty"};

Bytes fatImage(const fs::path& work, const FatSeed& seed) {
    fs::create_directories(work);
    const std::string image = (work / "volume.img").string();
    fs::remove(image);
    if (shell("truncate -s " + std::to_string(seed.megabytes) + "M " + quoted(image)) != 0 ||
        shell("mkfs.vfat -F " + std::to_string(seed.fatType) + " " + seed.options + " " +
              quoted(image)) != 0)
        return {};
    const std::string m = " -i " + quoted(image) + " ";
    for (const char* dir :
         {"::/_nds", "::/forwarders", "::/roms", "::/deep", "::/deep/er", "::/deep/er/still"})
        shell("mmd" + m + dir);
    const std::string content = (work / "content").string();
    uint32_t n = 0;
    for (const char* path : SEED_PATHS) {
        Bytes data(n == 6 ? 0 : 200 + n * 1700, uint8_t(0x30 + n));
        romwriter::writeFile(content, data);
        shell("mcopy -o" + m + quoted(content) + " " + quoted(std::string("::") + path));
        n++;
    }
    shell("mdel" + m + "::/gap.bin");  // a hole the next file's chain goes through
    romwriter::writeFile(content, Bytes(9000, 0x77));
    shell("mcopy -o" + m + quoted(content) + " ::/after-gap.bin");
    Bytes volume = romwriter::readFile(image);
    if (!seed.partitioned) return volume;
    const uint32_t start = 63;
    Bytes card(start * 512, 0);
    uint8_t* entry = card.data() + 446;
    entry[4] = seed.fatType == 32 ? 0x0C : 0x06;
    const uint32_t sectors = uint32_t(volume.size() / 512);
    for (int i = 0; i < 4; i++) {
        entry[8 + i] = uint8_t(start >> (8 * i));
        entry[12 + i] = uint8_t(sectors >> (8 * i));
    }
    card[510] = 0x55;
    card[511] = 0xAA;
    card.insert(card.end(), volume.begin(), volume.end());
    return card;
}

void fatSeeds(const fs::path& root) {
    const FatSeed seeds[] = {{"fat12", 12, 2, "", false},
                             {"fat16", 16, 4, "-s 1", false},
                             {"fat16-partitioned", 16, 20, "-s 4", true},
                             {"fat32", 32, 34, "-s 1", false},
                             {"fat32-partitioned", 32, 40, "-s 1", true}};
    std::string paths;
    for (const char* path : SEED_PATHS) paths += std::string(path) + "\n";
    paths += "/after-gap.bin\n/ROMS/short.nds\n/DEEP/ER/STILL/FILE.BIN";
    Bytes prefix = {uint8_t(paths.size()), uint8_t(paths.size() >> 8)};
    prefix.insert(prefix.end(), paths.begin(), paths.end());
    const fs::path work = root / "work";
    for (const FatSeed& seed : seeds) {
        const Bytes image = fatImage(work, seed);
        if (image.empty()) {
            fprintf(stderr, "fuzz_seeds: no %s card seed (mkfs.vfat or mtools missing)\n",
                    seed.name);
            continue;
        }
        const Bytes card = fuzz_card::compact(image);
        if (seed.fatType != 12) put(root / "fat", std::string(seed.name) + ".card", card);
        Bytes withPaths = prefix;
        withPaths.insert(withPaths.end(), card.begin(), card.end());
        put(root / "forwarder_fat", std::string(seed.name) + ".card", withPaths);
    }
    fs::remove_all(work);
}

// A driver area as the DLDI format lays it out, with every fix-up asked for,
// and a game binary with an area of its own to put it in.
void dldiSeeds(const fs::path& dir) {
    const uint32_t base = 0xBF800000, size = 1u << 10;
    Bytes area(size, 0);
    auto put32 = [&](Bytes& b, size_t at, uint32_t v) {
        for (int i = 0; i < 4; i++) b[at + i] = uint8_t(v >> (8 * i));
    };
    auto header = [&](Bytes& b, size_t at, uint8_t room) {
        put32(b, at, 0xBF8DA5ED);
        memcpy(b.data() + at + 4, " Chishm", 8);
        b[at + 12] = 1;     // version
        b[at + 13] = 10;    // driver size, log2
        b[at + 14] = 0x0F;  // every fix-up
        b[at + 15] = room;
        memcpy(b.data() + at + 16, "Seed driver", 11);
        const uint32_t fields[] = {base,         base + 0x300, base + 0x100, base + 0x140,
                                   base + 0x140, base + 0x180, base + 0x300, base + 0x400};
        for (int i = 0; i < 8; i++) put32(b, at + 0x40 + 4 * i, fields[i]);
        memcpy(b.data() + at + 0x60, "SEED", 4);
        put32(b, at + 0x64, 0x23);
        for (int i = 0; i < 6; i++) put32(b, at + 0x68 + 4 * i, base + 0x200 + 4 * i);
    };
    header(area, 0, 14);
    for (uint32_t at = 0x100; at < 0x300; at += 4) put32(area, at, base + at);
    Bytes game(0x8000, 0);
    header(game, 0x1000, 14);
    Bytes seed = {uint8_t(area.size()), uint8_t(area.size() >> 8)};
    seed.insert(seed.end(), area.begin(), area.end());
    Bytes withGame = seed;
    withGame.insert(withGame.end(), game.begin(), game.end());
    put(dir, "driver-and-game.bin", withGame);
    put(dir, "driver-no-area.bin", seed);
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
    fatSeeds(root);
    dldiSeeds(root / "forwarder_dldi");
    return 0;
}
