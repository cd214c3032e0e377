#pragma once
// Gives each test process a cache home of its own, below the one the test
// environment set, so that tests running in parallel never see each other's
// temporary files or folder permissions. Removed again when the process ends.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

namespace kdtest {

class PrivateCacheHome : public ::testing::Environment {
public:
    void SetUp() override
    {
        const char* base = std::getenv("XDG_CACHE_HOME");
        std::filesystem::path root = base && base[0] == '/' ? base : std::filesystem::temp_directory_path().c_str();
        dir_ = root / ("p" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        ::setenv("XDG_CACHE_HOME", dir_.c_str(), 1);
    }
    void TearDown() override
    {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

private:
    std::filesystem::path dir_;
};

inline ::testing::Environment* const privateCacheHome =
    ::testing::AddGlobalTestEnvironment(new PrivateCacheHome);

} // namespace kdtest
