/*
 * Checks that this process's image folder is absolute, ends in a slash and holds the executable
 * platform_tests, and that an unknown process gives an empty string.
 */
#include "platform/ProcessFolder.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

TEST(ProcessFolder, OwnFolderEndsInSlashAndHoldsTheProgram) {
    const std::string folder = platform::ProcessImageFolder(platform::CurrentProcessId());
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.front(), '/');
    EXPECT_EQ(folder.back(), '/');
    EXPECT_EQ(access((folder + "platform_tests").c_str(), X_OK), 0);
}

TEST(ProcessFolder, UnknownProcessGivesEmpty) {
    EXPECT_EQ(platform::ProcessImageFolder(0x7FFFFFF0u), "");
}

}  // namespace
