// A card listing longer than what the host holds at a time: still every name
// once, in byte order, whatever order the host filesystem keeps.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "test_support.h"

#include "redirect.h"

using testing_support::HostSetup;
using testing_support::TempCard;

namespace {

// More names than one pass over the host's listing keeps (8192), with
// prefixes that sort apart from the order they are made in.
const int NAMES = 20000;

std::string nameOf(int i) {
    char name[32];
    snprintf(name, sizeof name, "%c%05d.nds", "zmaA!"[i % 5], (i * 7919) % NAMES);
    return name;
}

void makeNames(const TempCard& card) {
    for (int i = 0; i < NAMES; i++) {
        int fd = ::open((card.path() + "/" + nameOf(i)).c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
}

std::vector<std::string> readNames(DIR* dir, size_t limit) {
    std::vector<std::string> names;
    while (names.size() < limit) {
        struct dirent* entry = readdir(dir);
        if (!entry) break;
        names.push_back(entry->d_name);
    }
    return names;
}

TEST(CardListing, LongListingComesWholeAndInOrder) {
    TempCard sd;
    makeNames(sd);
    sd.makeDirectory("/middle");
    ASSERT_TRUE(testing_support::setUpHost(HostSetup{.sd = &sd}));

    std::vector<std::string> expected = {"middle"};
    for (int i = 0; i < NAMES; i++) expected.push_back(nameOf(i));
    std::sort(expected.begin(), expected.end());
    expected.insert(expected.begin(), {".", ".."});

    DIR* dir = opendir("sd:/");
    ASSERT_NE(dir, nullptr);
    EXPECT_EQ(readNames(dir, expected.size() + 1), expected);

    struct Case {
        const char* what;
        size_t before;  // names read before the rewind
    };
    const std::vector<Case> cases = {
        {"rewound within the first pass", 100},
        {"rewound in a later pass", 12000},
        {"rewound at the end", expected.size()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rewinddir(dir);
        EXPECT_EQ(readNames(dir, c.before).size(), c.before);
        rewinddir(dir);
        EXPECT_EQ(readNames(dir, expected.size() + 1), expected);
    }
    closedir(dir);
}

// Names removed while the listing goes on are not given again, and the rest
// still come, as a deletion walk needs.
TEST(CardListing, RemovingWhileListingGivesTheRest) {
    TempCard sd;
    makeNames(sd);
    ASSERT_TRUE(testing_support::setUpHost(HostSetup{.sd = &sd}));

    DIR* dir = opendir("sd:/");
    ASSERT_NE(dir, nullptr);
    std::vector<std::string> seen;
    while (struct dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        seen.push_back(name);
        ASSERT_EQ(remove(("sd:/" + name).c_str()), 0) << name;
    }
    closedir(dir);
    EXPECT_EQ(seen.size(), static_cast<size_t>(NAMES));
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_FALSE(sd.exists("/" + nameOf(0)));
}

}  // namespace
