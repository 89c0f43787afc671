#include <gtest/gtest.h>

#include "fat.h"

TEST(FatMount, RefusesEmptyMedium) {
    std::vector<uint8_t> data(64 * 1024);
    MemoryMedium medium = memoryMedium(data.data(), data.size());
    BlockDevice device = memoryBlockDevice(&medium);
    int error = 0;
    EXPECT_EQ(fatMount(&device, &error), nullptr);
    EXPECT_EQ(error, EINVAL);
}
