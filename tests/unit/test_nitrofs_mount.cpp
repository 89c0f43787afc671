// Mounting the nitro: device: every branch of the search for the image, the
// standard calls over it, and real images of the corpus.
#include <gtest/gtest.h>

#include <filesystem>

#include "test_nitrofs_helpers.h"
// Last: the standard calls as the system makes them.
#include "host_calls.h"

using namespace nitro_test;

namespace {

// An image whose /who.txt tells which one was mounted.
Bytes imageNamed(const std::string& who) {
    // The image also holds /sdcard.nds, so /who.txt is not its only file.
    romwriter::RomSpec spec;
    spec.files = {{"/who.txt", Bytes(who.begin(), who.end())}, {"/sdcard.nds", SDCARD}};
    return romwriter::buildRom(spec);
}

// The loader's copy of the running title's header.
Bytes loaderHeader(uint32_t tidLow, uint8_t romversion) {
    Bytes header(DSI_HEADER_SIZE, 0);
    // These fields decide the content path that the search tries in DSi mode. The title ID's two
    // halves and the version are written as eight lower-case hexadecimal digits each: a low half
    // of 0x0000ABCD and version 0x1F lead to /title/00030004/0000abcd/content/0000001f.app.
    romwriter::write32(header, 0x230, tidLow);
    romwriter::write32(header, 0x234, 0x00030004);
    header[0x01E] = romversion;
    return header;
}

std::string mountedImage() {
    ReadResult who = readWhole("nitro:/who.txt");
    // An empty string stands for an image whose /who.txt cannot be opened, which is how the table
    // below writes a mount that succeeds over something unreadable.
    return who.error ? std::string() : std::string(who.data.begin(), who.data.end());
}

// SLOT2_LOADER has the mark at 0xAC, where it counts for slot 2; SLOT2_PASS_AT_ZERO has it where
// it counts only for a file.
enum Slot2 { SLOT2_EMPTY, SLOT2_IMAGE, SLOT2_LOADER, SLOT2_PASS_AT_ZERO };

// A null `path` calls nitroFSInit without one, which leaves slot 2 and the running title's content
// file to be found. `mounted` is compared only when `result` is 1.
struct MountCase {
    const char* what;
    bool dsi;
    bool emulator;
    Slot2 slot2;
    const char* contentAt;  // card path of the running title's content file, or null
    uint32_t tidLow;
    uint8_t romversion;
    const char* path;  // given to nitroFSInit
    int result;
    const char* mounted;  // /who.txt of the image that was mounted ("" none readable)
};

const std::vector<MountCase> MOUNT_CASES = {
    {"DSi mode, no path: the running title's content file", true, false, SLOT2_EMPTY,
     "/title/00030004/41424344/content/00000001.app", 0x41424344, 1, nullptr, 1, "content"},
    {"the content path is in lower-case hexadecimal", true, false, SLOT2_EMPTY,
     "/title/00030004/0000abcd/content/0000001f.app", 0x0000ABCD, 0x1F, nullptr, 1, "content"},
    {"DSi mode, no path and no content file", true, false, SLOT2_EMPTY, nullptr, 0x41424344, 1,
     nullptr, 0, ""},
    {"DSi mode, an explicit path", true, false, SLOT2_EMPTY, nullptr, 0, 0, "sd:/image.nds", 1,
     "file"},
    {"DSi mode ignores slot 2 without the emulator", true, false, SLOT2_LOADER,
     "/title/00030004/41424344/content/00000001.app", 0x41424344, 1, nullptr, 1, "content"},
    {"a path that does not exist", true, false, SLOT2_EMPTY, nullptr, 0, 0, "sd:/none.nds", 0, ""},
    {"any file that opens is mounted", true, false, SLOT2_EMPTY, nullptr, 0, 0, "sd:/notes.txt", 1,
     ""},
    {"a file with PASS at 0 is loader-prefixed", true, false, SLOT2_EMPTY, nullptr, 0, 0,
     "sd:/loader.nds", 1, "file"},
    {"PASS at 0xAC of a file is no loader mark", true, false, SLOT2_EMPTY, nullptr, 0, 0,
     "sd:/loader-ac.nds", 1, ""},
    {"DS mode, a loader-prefixed image in slot 2 comes first", false, false, SLOT2_LOADER, nullptr,
     0, 0, "fat:/image.nds", 1, "slot-2"},
    {"DS mode, a plain slot-2 image needs the emulator", false, false, SLOT2_IMAGE, nullptr, 0, 0,
     "fat:/image.nds", 1, "file"},
    {"DS mode, PASS at 0 of slot 2 is no loader mark", false, false, SLOT2_PASS_AT_ZERO, nullptr, 0,
     0, nullptr, 0, ""},
    {"DS mode, no path and nothing in slot 2", false, false, SLOT2_EMPTY, nullptr, 0, 0, nullptr, 0,
     ""},
    {"the emulator, a plain image in slot 2", true, true, SLOT2_IMAGE, nullptr, 0, 0, nullptr, 1,
     "slot-2"},
    {"the emulator, a loader-prefixed image in slot 2", true, true, SLOT2_LOADER, nullptr, 0, 0,
     "sd:/image.nds", 1, "slot-2"},
    {"the emulator with slot 2 empty still mounts it", false, true, SLOT2_EMPTY, nullptr, 0, 0,
     "fat:/image.nds", 1, ""},
};

Bytes slot2Memory(Slot2 kind) {
    switch (kind) {
        case SLOT2_IMAGE:
            return imageNamed("slot-2");
        case SLOT2_LOADER:
            return loaderPrefixed(imageNamed("slot-2"), 0xAC);
        case SLOT2_PASS_AT_ZERO:
            return loaderPrefixed(imageNamed("slot-2"), 0);
        default:
            return {};
    }
}

void prepareMount(const MountCase& c, const TempCard& card, Bytes* header) {
    // These four files are on the card in every case, so a case that expects "slot-2" or "content"
    // also shows that this source won over a readable /image.nds.
    card.write("/image.nds", imageNamed("file"));
    card.write("/loader.nds", loaderPrefixed(imageNamed("file"), 0));
    card.write("/loader-ac.nds", loaderPrefixed(imageNamed("file"), 0xAC));
    card.write("/notes.txt", std::string("not an image at all"));
    // The content file exists only where a case names it, so the search without a path can also be
    // seen to fail.
    if (c.contentAt) card.write(c.contentAt, imageNamed("content"));
    testing_support::HostSetup setup;
    setup.dsi = c.dsi;
    setup.sd = &card;
    setup.fat = &card;
    testing_support::setUpHost(setup);
    *header = loaderHeader(c.tidLow, c.romversion);
    // The host is given a pointer into the caller's `header`, which is why it is passed in and not
    // a local here: it has to live until nitroFSInit has run.
    hostSetLoaderHeader(header->data(), header->size());
    // Assigned to the shared buffer before its pointer is taken, since the assignment may move the
    // bytes.
    slot2 = slot2Memory(c.slot2);
    hostSetSlot2Memory(slot2.empty() ? nullptr : slot2.data(), slot2.size());
    hostSetEmulatorSignature(c.emulator ? "no$gba" : nullptr);
}

}  // namespace

TEST(NitroMount, EveryBranchFindsTheRightImage) {
    for (const MountCase& c : MOUNT_CASES) {
        SCOPED_TRACE(c.what);
        TempCard card;
        Bytes header;
        // Must come before nitroFSInit, which searches the card, header and slot 2 set up here.
        prepareMount(c, card, &header);
        EXPECT_EQ(nitroFSInit(c.path), c.result);
        if (c.result == 1) {
            EXPECT_EQ(mountedImage(), c.mounted);
        }
        // Outside DSi mode slot 2 is always looked at, so its bus goes to the ARM9.
        if (!c.dsi || c.emulator) {
            EXPECT_TRUE(hostCartOwnerIsArm9());
        }
    }
}

TEST(NitroMount, StartUpOrderFallsBackToTheRootPaths) {
    TempCard card;
    card.write("/Brindlewick.nds", imageNamed("file"));
    testing_support::HostSetup setup;
    setup.dsi = false;
    setup.fat = &card;
    testing_support::setUpHost(setup);
    // With no path, and no slot-2 image set here, DS mode has nothing to find. The failed attempts
    // must not get in the way of the later one that succeeds.
    EXPECT_EQ(nitroFSInit(nullptr), 0);
    EXPECT_EQ(nitroFSInit("fat:/Brindlewick.dsi"), 0);
    // A path without a device name has to reach the card as well, here the only one, which is set
    // as `fat`.
    EXPECT_EQ(nitroFSInit("/Brindlewick.nds"), 1);
    EXPECT_EQ(mountedImage(), "file");
}

TEST(NitroStandardCalls, FilesThroughTheStandardLibrary) {
    TempCard card;
    ASSERT_EQ(mountFile(card, fixtureImage(), true), 1);
    FILE* f = hostFopen("nitro:/sdcard.nds", "rb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fseek(f, 0, SEEK_END), 0);
    EXPECT_EQ(ftell(f), long(SDCARD.size()));
    EXPECT_NE(fseek(f, long(SDCARD.size()) + 1, SEEK_SET), 0);
    EXPECT_EQ(ftell(f), long(SDCARD.size()));
    ASSERT_EQ(fseek(f, 0, SEEK_SET), 0);
    Bytes data(SDCARD.size() + 10);
    EXPECT_EQ(fread(data.data(), 1, data.size(), f), SDCARD.size());
    data.resize(SDCARD.size());
    EXPECT_EQ(data, SDCARD);
    fclose(f);

    struct stat st = {};
    ASSERT_EQ(hostStat("nitro:/dir/sub", &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    ASSERT_EQ(hostStat("nitro:/dir/inner.bin", &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_size, off_t(INNER.size()));
    errno = 0;
    EXPECT_EQ(hostFopen("nitro:/missing.nds", "rb"), nullptr);
    EXPECT_EQ(errno, ENOENT);
}

TEST(NitroStandardCalls, WritesNeverReachTheImage) {
    TempCard card;
    ASSERT_EQ(mountFile(card, fixtureImage(), true), 1);
    FILE* f = hostFopen("nitro:/sdcard.nds", "wb");
    ASSERT_NE(f, nullptr);
    const char text[] = "overwrite";
    errno = 0;
    bool written = fwrite(text, 1, sizeof(text), f) == sizeof(text) && fflush(f) == 0;
    EXPECT_FALSE(written);
    EXPECT_EQ(errno, ENOSYS);
    fclose(f);
    EXPECT_EQ(readWhole("nitro:/sdcard.nds").data, SDCARD);
    errno = 0;
    EXPECT_EQ(hostRemove("nitro:/sdcard.nds"), -1);
    EXPECT_EQ(errno, ENOSYS);
    errno = 0;
    EXPECT_EQ(hostMkdir("nitro:/new", 0777), -1);
    EXPECT_EQ(errno, ENOSYS);
    EXPECT_EQ(card.read("/image.nds"), fixtureImage());
}

TEST(NitroStandardCalls, DirectoriesThroughTheStandardLibrary) {
    TempCard card;
    ASSERT_EQ(mountFile(card, fixtureImage(), true), 1);
    hostDIR* dir = hostOpendir("nitro:/dir");
    ASSERT_NE(dir, nullptr);
    std::vector<std::string> names;
    std::vector<bool> directories;
    for (struct dirent* entry; (entry = hostReaddir(dir)) != nullptr;) {
        names.push_back(entry->d_name);
        directories.push_back(entry->d_type == DT_DIR);
    }
    hostClosedir(dir);
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", "inner.bin", "sub"}));
    EXPECT_EQ(directories, (std::vector<bool>{true, true, false, true}));
    EXPECT_EQ(hostOpendir("nitro:/sdcard.nds"), nullptr);
}

namespace {

// `top` counts from the start of the image, so the expected bytes are those from `top` up to `top`
// + `size`. For font.fnt that is 0x41800 + 65536 = 0x51800, just where font.pal begins.
struct CorpusFile {
    const char* path;
    off_t size;
    uint32_t top;  // where the file's bytes lie in the image
};

struct CorpusImage {
    const char* name;
    std::vector<std::pair<const char*, std::vector<std::string>>> listings;
    std::vector<CorpusFile> files;
};

// The tables of these images, as MANIFEST.md and the images' own bytes give them.
const std::vector<CorpusImage> CORPUS = {
    {"DSCord.nds",
     {{"nitro:/", {".", "..", "fonts"}}, {"nitro:/fonts", {".", "..", "font.fnt", "font.pal"}}},
     {{"nitro:/fonts/font.fnt", 65536, 0x41800}, {"nitro:/fonts/font.pal", 512, 0x51800}}},
    {"nflib-animation.nds",
     {{"nitro:/", {".", "..", "bg", "sprite"}},
      {"nitro:/bg", {".", "..", "bg3.img", "bg3.map", "bg3.pal", "nfl.img", "nfl.map", "nfl.pal"}},
      {"nitro:/sprite", {".", "..", "numbers.img", "numbers.pal"}}},
     {{"nitro:/bg/bg3.img", 24576, 0x3D200},
      {"nitro:/bg/nfl.img", 49216, 0x43C00},
      {"nitro:/sprite/numbers.pal", 512, 0x51400},
      {"nitro:/sprite/../bg/nfl.pal", 512, 0x50600}}},
};

}  // namespace

TEST(NitroCorpus, RealImagesMountAndList) {
    REQUIRE_CORPUS();
    for (const CorpusImage& image : CORPUS) {
        SCOPED_TRACE(image.name);
        TempCard card;
        // The raw bytes are kept after the copy to the card, because the files read through the
        // device are compared with ranges of them.
        Bytes raw = romwriter::readFile(testing_support::corpusPath(image.name));
        card.write(std::string("/") + image.name, raw);
        testing_support::HostSetup setup;
        setup.sd = &card;
        testing_support::setUpHost(setup);
        ASSERT_EQ(nitroFSInit((std::string("sd:/") + image.name).c_str()), 1);
        for (const auto& [path, names] : image.listings) {
            SCOPED_TRACE(path);
            Listing listing = listDirectory(path);
            EXPECT_EQ(listing.names, names);
            // An intact listing ends with EIO as well, so it is the comparison of the names above
            // that shows the list to be complete.
            EXPECT_EQ(listing.endError, EIO);
        }
        for (const CorpusFile& file : image.files) {
            SCOPED_TRACE(file.path);
            ReadResult read = readWhole(file.path);
            // Stops the test at a file that does not open, before its empty data is compared. One
            // of the paths goes through "..", so the parent fields of these images are used too.
            ASSERT_EQ(read.error, 0);
            // Comparing the vectors checks the length along with the contents, so a read that ends
            // early or runs past `size` fails.
            EXPECT_EQ(read.data, Bytes(raw.begin() + file.top, raw.begin() + file.top + file.size));
        }
    }
}
