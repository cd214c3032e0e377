#include "platform/tempFolder.h"
#include "platform/testing/kdtest.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Points XDG_CACHE_HOME at a fresh folder for the test and restores it after.
class TempFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* old = std::getenv("XDG_CACHE_HOME");
        had_ = old != nullptr;
        if (old)
            old_ = old;
        ::setenv("XDG_CACHE_HOME", root_.c_str(), 1);
    }
    void TearDown() override
    {
        if (had_)
            ::setenv("XDG_CACHE_HOME", old_.c_str(), 1);
        else
            ::unsetenv("XDG_CACHE_HOME");
    }
    kdtest::TempFolder folder_;
    const fs::path& root_ = folder_.dir();
    std::string old_;
    bool had_ = false;
};

TEST_F(TempFolder, IsCreatedPrivateUnderTheCacheHome)
{
    std::string dir = kv::userTemporaryFolder();
    ASSERT_FALSE(dir.empty()) << std::strerror(errno);
    EXPECT_EQ(fs::path(dir), root_ / "Kelv Desk" / "tmp");
    struct stat st;
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(kv::userTemporaryFolder(), dir);  // found again as it is
}

TEST_F(TempFolder, RefusesAFolderOpenToOthersOrNotADirectory)
{
    fs::create_directories(root_ / "Kelv Desk" / "tmp");
    ::chmod((root_ / "Kelv Desk" / "tmp").c_str(), 0755);
    errno = 0;
    EXPECT_EQ(kv::userTemporaryFolder(), "");
    EXPECT_EQ(errno, EACCES);

    fs::remove_all(root_ / "Kelv Desk" / "tmp");
    fs::create_directories(root_ / "elsewhere");
    ::chmod((root_ / "elsewhere").c_str(), 0700);
    fs::create_directory_symlink(root_ / "elsewhere", root_ / "Kelv Desk" / "tmp");
    EXPECT_EQ(kv::userTemporaryFolder(), "");
}

TEST(TempNames, ProcessNameAndUUIDs)
{
    EXPECT_FALSE(kv::processName().empty());
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        std::string u = kv::newUUIDString();
        ASSERT_EQ(u.size(), 36u);
        EXPECT_EQ(u[8], '-');
        EXPECT_EQ(u[14], '4');
        EXPECT_NE(std::string("89AB").find(u[19]), std::string::npos);
        EXPECT_EQ(u.find_first_not_of("0123456789ABCDEF-"), std::string::npos);
        seen.insert(u);
    }
    EXPECT_EQ(seen.size(), 50u);
}

} // namespace
