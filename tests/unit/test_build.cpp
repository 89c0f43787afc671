#include <gtest/gtest.h>

#include "rom.h"

TEST(Build, HeaderLayoutsLink) {
    EXPECT_EQ(sizeof(tDSiHeader), 4096u);
}
