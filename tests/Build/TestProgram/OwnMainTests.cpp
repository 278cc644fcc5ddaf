/*
 * The one test passes only when this file's own main, which sets ownMainRan first, started the
 * run.
 */
#include <gtest/gtest.h>

namespace {

bool ownMainRan = false;

TEST(OwnMainTest, RunsUnderItsOwnMain) {
    EXPECT_TRUE(ownMainRan);
}

} // namespace

int main(int argc, char** argv) {
    ownMainRan = true;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
