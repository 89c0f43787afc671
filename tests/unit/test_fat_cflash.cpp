// The CompactFlash driver against a model of the card as DeSmuME 0.9.11
// emulates it, with a FAT volume on it; and the driver area's checks.
#include <gtest/gtest.h>

#include <memory>

#include "cflash.h"
#include "dldi.h"
#include "fat_volume.h"
#include "test_fat_images.h"

using namespace fat_images;

namespace {

// The emulator's card: the address is taken when the device register is
// written, data moves through one halfword port from there on, sector after
// sector, status reads 0x58 when ready, and the image's last sector cannot
// be written. A command here moves no more than its sector count (0: 256),
// as an ATA card's does.
struct CardModel {
    std::vector<uint8_t>* image = nullptr;
    bool present = true;
    uint16_t exmemcnt = 0x6080;  // slot 2 with the ARM7
    uint32_t lba[3] = {};
    uint32_t latched = 0;
    uint16_t command = 0;
    size_t halfword = 0;
    uint16_t count = 0;
    int commands = 0;
    int sectorCountWrites = 0;
    size_t sectorsMoved = 0;
    size_t longestCommand = 0;  // in sectors

    size_t halfwords() const { return (count ? count : 256) * SECTOR / 2; }
    size_t sector() const { return latched + halfword * 2 / SECTOR; }
    uint8_t* at(size_t index) {
        return image->data() + static_cast<size_t>(latched) * SECTOR + index * 2;
    }
    bool inImage() const { return (sector() + 1) * SECTOR <= image->size(); }
    void moved() {
        if (halfword % (SECTOR / 2) == 0) {
            sectorsMoved++;
            longestCommand = std::max(longestCommand, halfword * 2 / SECTOR);
        }
    }
};

// The bus consists of plain function pointers without a context argument, so the model reaches
// them through this pointer. It is valid between SetUp and TearDown.
CardModel* card = nullptr;

uint16_t modelRead(uint32_t address) {
    if (address == EXMEMCNT) return card->exmemcnt;
    if (!card->present) return 0xFFFF;  // open bus: looks busy for ever
    if (address == CF_STATUS) return 0x58;
    if (address == CF_DATA && card->command == 0x20 && card->halfword < card->halfwords() &&
        card->inImage()) {
        uint8_t* p = card->at(card->halfword++);
        card->moved();
        return static_cast<uint16_t>(p[0] | p[1] << 8);
    }
    return 0;
}

void modelWrite(uint32_t address, uint16_t value) {
    switch (address) {
        case EXMEMCNT:
            card->exmemcnt = value;
            break;
        case CF_SECTOR_COUNT:
            card->sectorCountWrites++;
            card->count = value & 0xFF;
            break;
        case CF_LBA_0_7:
            card->lba[0] = value & 0xFF;
            break;
        case CF_LBA_8_15:
            card->lba[1] = value & 0xFF;
            break;
        case CF_LBA_16_23:
            card->lba[2] = value & 0xFF;
            break;
        case CF_DEVICE:
            card->latched =
                card->lba[0] | card->lba[1] << 8 | card->lba[2] << 16 | (value & 0x0Fu) << 24;
            break;
        case CF_COMMAND:
            card->command = value;
            card->halfword = 0;
            card->commands++;
            break;
        case CF_DATA:
            if (card->command == 0x30 && card->halfword < card->halfwords() && card->inImage()) {
                bool last = (card->sector() + 1) * SECTOR == card->image->size();
                uint8_t* p = card->at(card->halfword++);
                card->moved();
                if (!last) {
                    p[0] = static_cast<uint8_t>(value);
                    p[1] = static_cast<uint8_t>(value >> 8);
                }
            }
            break;
        default:
            break;
    }
}

const CflashBus MODEL_BUS = {modelRead, modelWrite};

class FatCflash : public ::testing::Test {
  protected:
    void SetUp() override {
        // Without the tools the card is blank: enough for the register tests.
        if (haveTools()) image = std::make_unique<Image>(Layout{16, true, ""});
        model.image = image ? &image->bytes : &blank;
        card = &model;
        // The bus is set last, when the model is complete. TearDown goes the other way and removes
        // the bus before clearing the pointer that its functions use.
        cflashSetBus(&MODEL_BUS);
    }
    void TearDown() override {
        cflashSetBus(nullptr);
        card = nullptr;
    }
    std::unique_ptr<Image> image;
    std::vector<uint8_t> blank = std::vector<uint8_t>(1 << 20);
    CardModel model;
};

}  // namespace

TEST_F(FatCflash, AVolumeOnTheCardIsReadAndWrittenThroughTheRegisters) {
    SKIP_WITHOUT_FAT_TOOLS();
    const DiscInterface* disc = cflashInterface();
    EXPECT_EQ(disc->ioType, discIoType("MPCF"));
    ASSERT_TRUE(disc->startup());
    EXPECT_EQ(model.exmemcnt, 0x6000) << "slot 2 goes to the ARM9, the other bits stay";
    ASSERT_TRUE(disc->isInserted());
    BlockDevice device = discBlockDevice(disc);
    Image& image = *this->image;
    int error = 0;
    FatVolume* volume = fatMount(&device, &error);
    ASSERT_NE(volume, nullptr) << error;
    std::vector<uint8_t> data = pattern(300000, 9);
    ASSERT_EQ(fatMkdir(volume, "/forwarders"), 0);
    ASSERT_EQ(writeWhole(volume, "/forwarders/Some Game.nds", data), 0);
    ASSERT_EQ(fatUnmount(volume), 0);
    EXPECT_EQ(model.commands, model.sectorCountWrites) << "a sector count for every command";
    EXPECT_LT(model.commands * 8, (int)model.sectorsMoved) << "runs of sectors move in one command";
    EXPECT_EQ(image.fsckProblems(), "");
    Command typed = image.mtools("mtype", quote("::/forwarders/Some Game.nds"), true);
    EXPECT_TRUE(typed.out == std::string(data.begin(), data.end()));
}

TEST_F(FatCflash, AddressesUseAllTwentyEightBitsAndBuffersNeedNoAlignment) {
    const DiscInterface* disc = cflashInterface();
    ASSERT_TRUE(disc->startup());
    uint8_t buffer[SECTOR];
    // The sector lies far outside the card, but the model reports ready and returns zeros, so the
    // read succeeds and just the address matters.
    ASSERT_TRUE(disc->readSectors(0x0ABCDEF1, 1, buffer));
    EXPECT_EQ(model.latched, 0x0ABCDEF1u) << "bits 24-27 go with the device register";
    std::vector<uint8_t> sector = pattern(SECTOR, 4);
    std::vector<uint8_t> odd(SECTOR + 1);
    std::copy(sector.begin(), sector.end(), odd.begin() + 1);
    // The buffer starts one byte into the vector, at an odd address, so the driver cannot move its
    // halfwords straight to or from memory. Sector 0x102 also needs two of the address registers.
    ASSERT_TRUE(disc->writeSectors(0x102, 1, odd.data() + 1));
    EXPECT_TRUE(std::equal(sector.begin(), sector.end(), model.image->begin() + 0x102 * SECTOR));
    std::vector<uint8_t> back(SECTOR + 1);
    ASSERT_TRUE(disc->readSectors(0x102, 1, back.data() + 1));
    EXPECT_TRUE(std::equal(sector.begin(), sector.end(), back.begin() + 1));
}

TEST_F(FatCflash, LongRunsGoInCommandsOfUpTo256Sectors) {
    const DiscInterface* disc = cflashInterface();
    ASSERT_TRUE(disc->startup());
    for (uint32_t count : {1u, 2u, 255u, 256u, 257u, 600u}) {
        SCOPED_TRACE(count);
        std::vector<uint8_t> data = pattern(count * SECTOR, count);
        model.commands = 0;
        model.longestCommand = 0;
        ASSERT_TRUE(disc->writeSectors(40, count, data.data()));
        EXPECT_EQ(model.commands, (int)((count + 255) / 256));
        EXPECT_EQ(model.longestCommand, std::min<size_t>(count, 256));
        EXPECT_TRUE(std::equal(data.begin(), data.end(), model.image->begin() + 40 * SECTOR));
        std::vector<uint8_t> back(count * SECTOR);
        model.commands = 0;
        ASSERT_TRUE(disc->readSectors(40, count, back.data()));
        EXPECT_EQ(model.commands, (int)((count + 255) / 256));
        EXPECT_EQ(back, data);
    }
}

TEST_F(FatCflash, AnEmptySlotIsNoCard) {
    model.present = false;
    const DiscInterface* disc = cflashInterface();
    EXPECT_FALSE(disc->startup());
    EXPECT_FALSE(disc->isInserted());
    uint8_t buffer[SECTOR];
    EXPECT_FALSE(disc->readSectors(0, 1, buffer));
    cflashSetBus(nullptr);
    EXPECT_FALSE(disc->startup()) << "no bus on the host unless a test gives one";
}

TEST(FatDldi, TheDriverAreaIsTakenOnlyWhenALoaderPatchedIt) {
    auto header = [](uint32_t ioType, uint32_t features) {
        DldiHeader h = {};
        h.magic = DLDI_MAGIC;
        memcpy(h.signature, DLDI_SIGNATURE, sizeof h.signature);
        h.version = DLDI_VERSION;
        h.allocatedSizeLog2 = DLDI_AREA_SIZE_LOG2;
        h.ioType = ioType;
        h.features = features;
        h.readSectors = 0x02001000;
        return h;
    };
    struct Case {
        const char* name;
        DldiHeader header;
        bool valid, patched;
    };
    std::vector<Case> cases = {
        {"our unpatched stub", header(DLDI_STUB_IO_TYPE, 0), true, false},
        {"a flashcard's driver",
         header(discIoType("R4TF"), DISC_FEATURE_CAN_READ | DISC_FEATURE_SLOT_NDS), true, true},
        {"a driver that cannot read", header(discIoType("R4TF"), DISC_FEATURE_SLOT_NDS), true,
         false},
        {"wrong magic", header(discIoType("R4TF"), DISC_FEATURE_CAN_READ), false, false},
        {"wrong signature", header(discIoType("R4TF"), DISC_FEATURE_CAN_READ), false, false},
        {"another version", header(discIoType("R4TF"), DISC_FEATURE_CAN_READ), false, false},
    };
    cases[3].header.magic ^= 1;
    cases[4].header.signature[1] = 'c';
    cases[5].header.version = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dldiValid(&c.header), c.valid);
        EXPECT_EQ(dldiPatched(&c.header), c.patched);
    }
}
