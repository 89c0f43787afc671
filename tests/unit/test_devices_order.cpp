// Card listings come in one order on every host: "." and "..", then the
// names in byte order, whatever order the host filesystem keeps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_calls.h"
#include "test_support.h"

using testing_support::HostSetup;
using testing_support::TempCard;

namespace {

std::vector<std::string> names(hostDIR* dir) {
    std::vector<std::string> result;
    while (struct dirent* entry = hostReaddir(dir)) result.push_back(entry->d_name);
    return result;
}

TEST(CardListing, SameOrderOnEveryHost) {
    TempCard sd;
    for (const char* name : {"zeta.nds", "Alpha.nds", "beta.nds", "!bang.nds", "b.nds"}) {
        sd.write(std::string("/roms/") + name, "x");
    }
    sd.makeDirectory("/roms/middle");
    ASSERT_TRUE(testing_support::setUpHost(HostSetup{.sd = &sd}));

    hostDIR* dir = hostOpendir("sd:/roms");
    ASSERT_NE(dir, nullptr);
    const std::vector<std::string> expected = {".",     "..",       "!bang.nds", "Alpha.nds",
                                               "b.nds", "beta.nds", "middle",    "zeta.nds"};
    EXPECT_EQ(names(dir), expected);
    hostRewinddir(dir);
    EXPECT_EQ(names(dir), expected) << "a rewound listing starts again from the first name";
    hostClosedir(dir);
}

}  // namespace
