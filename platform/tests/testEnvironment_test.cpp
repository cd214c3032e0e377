// The build runs every test with private folders, so no test reads or writes
// the developer's own settings, caches or runtime files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

TEST(TestEnvironment, EveryVariableOfThePrivateHomeIsSet)
{
    const char* home = std::getenv("HOME");
    ASSERT_NE(home, nullptr);
    const std::string h = home;
    EXPECT_NE(h.find("test-home"), std::string::npos) << h;
    for (auto [name, suffix] : {std::pair{"XDG_CONFIG_HOME", "/config"}, std::pair{"XDG_DATA_HOME", "/data"},
                                std::pair{"XDG_CACHE_HOME", "/cache"}, std::pair{"XDG_RUNTIME_DIR", "/runtime"},
                                std::pair{"TMPDIR", "/tmp"}}) {
        const char* v = std::getenv(name);
        ASSERT_NE(v, nullptr) << name;
        EXPECT_EQ(std::string(v), h + suffix) << name;
    }
    ASSERT_NE(std::getenv("QT_QPA_PLATFORM"), nullptr);
    EXPECT_NE(std::getenv("KD_TESTDATA"), nullptr);
}

} // namespace
