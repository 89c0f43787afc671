// A card listing longer than what the host holds at a time: still every name
// once, in byte order, whatever order the host filesystem keeps.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "host_calls.h"
#include "test_support.h"

using testing_support::HostSetup;
using testing_support::TempCard;

namespace {

// Listings beyond what one pass over the host's listing keeps: more names
// than it holds (16384), and more bytes of names than it holds (1 MiB).
// The prefixes sort apart from the order the names are made in.
struct Listing {
    const char* what;
    int names;
    int padding;  // characters added to each name
};

const std::vector<Listing> LISTINGS = {
    {"many short names", 20000, 0},
    {"fewer long names", 6000, 200},
};

std::string nameOf(const Listing& listing, int i) {
    char name[32];
    snprintf(name, sizeof name, "%c%05d", "zmaA!"[i % 5], (i * 7919) % listing.names);
    return name + std::string(static_cast<size_t>(listing.padding), 'x') + ".nds";
}

void makeNames(const TempCard& card, const Listing& listing) {
    for (int i = 0; i < listing.names; i++) {
        int fd = ::open((card.path() + "/" + nameOf(listing, i)).c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
}

std::vector<std::string> readNames(hostDIR* dir, size_t limit) {
    std::vector<std::string> names;
    while (names.size() < limit) {
        struct dirent* entry = hostReaddir(dir);
        if (!entry) break;
        names.push_back(entry->d_name);
    }
    return names;
}

TEST(CardListing, LongListingComesWholeAndInOrder) {
    for (const Listing& listing : LISTINGS) {
        SCOPED_TRACE(listing.what);
        TempCard sd;
        makeNames(sd, listing);
        sd.makeDirectory("/middle");
        ASSERT_TRUE(testing_support::setUpHost(HostSetup{.sd = &sd}));

        std::vector<std::string> expected = {"middle"};
        for (int i = 0; i < listing.names; i++) expected.push_back(nameOf(listing, i));
        std::sort(expected.begin(), expected.end());
        expected.insert(expected.begin(), {".", ".."});

        hostDIR* dir = hostOpendir("sd:/");
        ASSERT_NE(dir, nullptr);
        EXPECT_EQ(readNames(dir, expected.size() + 1), expected);
        // Rewound within the first pass, in a later one, and at the end.
        for (size_t before : {size_t{100}, expected.size() - 50, expected.size()}) {
            SCOPED_TRACE(before);
            hostRewinddir(dir);
            EXPECT_EQ(readNames(dir, before).size(), before);
            hostRewinddir(dir);
            EXPECT_EQ(readNames(dir, expected.size() + 1), expected);
        }
        hostClosedir(dir);
    }
}

// Names removed while the listing goes on are not given again, and the rest
// still come, as a deletion walk needs.
TEST(CardListing, RemovingWhileListingGivesTheRest) {
    const Listing& listing = LISTINGS[0];
    TempCard sd;
    makeNames(sd, listing);
    ASSERT_TRUE(testing_support::setUpHost(HostSetup{.sd = &sd}));

    hostDIR* dir = hostOpendir("sd:/");
    ASSERT_NE(dir, nullptr);
    std::vector<std::string> seen;
    while (struct dirent* entry = hostReaddir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        seen.push_back(name);
        ASSERT_EQ(hostRemove(("sd:/" + name).c_str()), 0) << name;
    }
    hostClosedir(dir);
    EXPECT_EQ(seen.size(), static_cast<size_t>(listing.names));
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_FALSE(sd.exists("/" + nameOf(listing, 0)));
}

}  // namespace
