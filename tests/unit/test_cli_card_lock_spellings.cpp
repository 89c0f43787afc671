// The card's lock on every build: one run at a time per card whatever
// spelling names it, nothing written on the card, and the lock gone with
// its holder. (On Windows it is a lock file in the temporary folder named
// for the card folder's volume and file ID: a folder takes no lock.)
#include <gtest/gtest.h>

#include "card_lock.h"
#include "test_card_world.h"

using namespace card_world;

namespace {

// Another spelling of the same folder, as a user may type it.
std::string otherSpelling(const fs::path& folder) {
#ifdef _WIN32
    std::string text = folder.string();
    for (char& c : text) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return text + "\\";
#else
    return folder.string() + "/./";
#endif
}

TEST(CardLockSpellings, OneRunAtATimePerCard) {
    World world;
    world.put(world.card() / "game.nds", "a game");
    const Tree before = record(world.card());
    const std::string card = world.card().string();
    CardLock first, second;
    ASSERT_EQ(first.take(card, 0), CARD_LOCK_TAKEN);
    EXPECT_EQ(second.take(card, 0), CARD_LOCK_BUSY);
    EXPECT_EQ(errno, EBUSY);
    EXPECT_EQ(second.take(otherSpelling(world.card()), 0), CARD_LOCK_BUSY);
    EXPECT_TRUE(sameCardDirectory(card, otherSpelling(world.card())));
    EXPECT_FALSE(sameCardDirectory(card, world.outside().string()));
    // Another card is not held.
    CardLock outside;
    EXPECT_EQ(outside.take(world.outside().string(), 0), CARD_LOCK_TAKEN);
    first.release();
    EXPECT_EQ(second.take(card, 0), CARD_LOCK_TAKEN);
    EXPECT_EQ(record(world.card()), before);
    EXPECT_EQ(CardLock().take((world.root() / "missing").string(), 0), CARD_LOCK_FAILED);
}

}  // namespace
