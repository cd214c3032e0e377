#include "platform/fileIO.h"
#include "platform/tempFolder.h"
#include "platform/testing/kdtest.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <sys/stat.h>
#include <sys/wait.h>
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

// A temporary file beside a target goes with its note when dropped, replaces
// the target when renamed onto it, and when the run that made it ends first
// (a child that exits while writing) the next start removes it by its note;
// a note that names anything else (a file of the user not named as such a
// temporary, a link) removes nothing but itself.
TEST_F(TempFolder, TemporariesBesideTheirTargetsGoOnEveryEndAndAtTheNextStart)
{
    const fs::path target = root_ / "out.pdf";
    auto beside = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(root_))
            if (e.path().filename().string().rfind("out.pdf", 0) == 0)
                names.push_back(e.path().filename().string());
        return names;
    };
    auto notes = [&] {
        int n = 0;
        for (const auto& e : fs::directory_iterator(kv::userTemporaryFolder()))
            n += e.path().extension() == ".note";
        return n;
    };
    {
        kv::NotedTemporaryFile t(target.string());
        ASSERT_FALSE(t.path().empty()) << std::strerror(t.error());
        EXPECT_EQ(fs::path(t.path()).parent_path(), root_);
        EXPECT_EQ(notes(), 1);
    }
    EXPECT_TRUE(beside().empty());
    EXPECT_EQ(notes(), 0);
    {
        kv::NotedTemporaryFile t(target.string());
        std::ofstream(t.path()) << "whole";
        EXPECT_EQ(t.replaceTarget(), 0);
    }
    EXPECT_EQ(beside(), std::vector<std::string>{"out.pdf"});
    EXPECT_EQ(notes(), 0);

    // A run that ends while it writes.
    const pid_t child = ::fork();
    if (child == 0) {
        kv::NotedTemporaryFile t(target.string());
        ::_exit(t.path().empty() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(beside().size(), 2u);
    EXPECT_EQ(notes(), 1);
    // Notes that name what no run made beside a target.
    const std::string folder = kv::userTemporaryFolder();
    const fs::path own = root_ / "results.csv", linked = root_ / "linked.ABCDEF";
    std::ofstream(own) << "keep";
    fs::create_symlink(own, linked);
    std::ofstream(folder + "/" + kv::processName() + " beside forged-1.note") << own.string();
    std::ofstream(folder + "/" + kv::processName() + " beside forged-2.note") << linked.string();
    std::ofstream(folder + "/other beside forged-3.note") << (root_ / "out.pdf").string();
    EXPECT_EQ(kv::removeNotedTemporaries(folder, kv::processName()), 1);
    EXPECT_EQ(beside(), std::vector<std::string>{"out.pdf"});
    EXPECT_TRUE(fs::exists(own));
    EXPECT_TRUE(fs::is_symlink(linked));
    EXPECT_EQ(notes(), 1); // another program's note is its own
    EXPECT_TRUE(fs::exists(target));
}

} // namespace
