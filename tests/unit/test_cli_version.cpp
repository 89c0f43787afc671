// The version stands in one place, the project's: both programs and both
// built man pages give the same one.
#include <fstream>

#include "test_cli_fixture.h"

using namespace cli_fixture;

namespace {

std::string firstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

}  // namespace

TEST(Version, ProgramsAndManPagesGiveTheProjects) {
    const std::string version = BRINDLEWICK_VERSION;
    ASSERT_FALSE(version.empty());
    EXPECT_EQ(runCli({"--version"}).out, "brindlewick-cli " + version + "\n");
    const testing_support::LauncherResult launcher = testing_support::runLauncher({"--version"});
    EXPECT_EQ(launcher.status, 0);
    EXPECT_EQ(launcher.out, "brindlewick " + version + "\n");
    for (const char* page : {"brindlewick", "brindlewick-cli"}) {
        SCOPED_TRACE(page);
        const std::string built =
            firstLine(std::string(BRINDLEWICK_BINARY_DIR) + "/man/" + page + ".1");
        EXPECT_NE(built.find("\"Brindlewick " + version + "\""), std::string::npos) << built;
        // The source names no version of its own.
        const std::string source =
            firstLine(std::string(BRINDLEWICK_SOURCE_DIR) + "/docs/man/" + page + ".1");
        EXPECT_NE(source.find("@PROJECT_VERSION@"), std::string::npos) << source;
    }
}
