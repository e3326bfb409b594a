/*
 * Checks that a home folder given on the command line takes effect and leaves the arguments.
 */
#include "common/app/home.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(HomeFolder, HomeOptionRelocatesAndIsRemovedFromArguments)
{
    std::string a0 = "prog", a1 = "--home", a2 = "/tmp/zel-home", a3 = "SILENT";
    std::vector<char *> argv{a0.data(), a1.data(), a2.data(), a3.data(), nullptr};
    int argc = 4;
    ASSERT_TRUE(zel::takeHomeOption(argc, argv.data()));
    // Option and value both go, so 4 becomes 2 and SILENT moves from index 3 to 1.
    EXPECT_EQ(argc, 2);
    EXPECT_STREQ(argv[1], "SILENT");
    EXPECT_EQ(zel::homeFolder(), std::filesystem::path{"/tmp/zel-home"});
    // The folder outlives this test's locals, so an empty path drops the override.
    zel::setHomeFolder({});
    EXPECT_NE(zel::homeFolder(), std::filesystem::path{"/tmp/zel-home"});
}

} // namespace
