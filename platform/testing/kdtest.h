#pragma once
// Support shared by the tests of every folder: a temporary folder of each
// test's own, the outside test files, whole-file bytes and digests. Byte
// records for fixtures are built with kv::ByteWriter (platform/byteOrder.h).
#include "platform/byteOrder.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kdtest {

// An empty folder below $TMPDIR named after the running test (and the process,
// since ctest runs the tests of one executable side by side), removed with
// everything in it when the object goes.
class TempFolder {
public:
    TempFolder();
    // A folder of the given name, for code outside a test body.
    explicit TempFolder(const std::string& name);
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& dir() const { return dir_; }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }

private:
    std::filesystem::path dir_;
};

// The fixture form: a test of a TEST_F suite finds its folder in `dir`.
class TempFolderTest : public ::testing::Test {
protected:
    TempFolder temp;
    const std::filesystem::path& dir = temp.dir();
    std::string path(const std::string& name) const { return temp.path(name); }
};

// Sets an environment variable for the object's life (a null value removes it);
// the value it had before comes back afterwards.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const char* value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> kept_;
};

// Makes `object` the current one of its kind (T::setCurrent, which answers the
// one before) for the guard's life, and puts the one before back afterwards.
template <class T>
class UseAsCurrent {
public:
    explicit UseAsCurrent(T& object) : kept_(T::setCurrent(&object)) {}
    ~UseAsCurrent() { T::setCurrent(kept_); }
    UseAsCurrent(const UseAsCurrent&) = delete;
    UseAsCurrent& operator=(const UseAsCurrent&) = delete;

private:
    T* kept_;
};

// Keeps a copy of a variable (a hook, a table of the program's) and puts it back
// when the guard goes.
template <class T>
class KeptValue {
public:
    explicit KeptValue(T& variable) : variable_(variable), kept_(variable) {}
    ~KeptValue() { variable_ = std::move(kept_); }
    KeptValue(const KeptValue&) = delete;
    KeptValue& operator=(const KeptValue&) = delete;

private:
    T& variable_;
    T kept_;
};

// A path in a folder of the running test's own, made on first use and removed
// with everything in it when the test ends: for tests and their helpers that
// only need a few file names.
std::string testPath(const std::string& name);

// The folder of files written by other programs ($KD_TESTDATA), or empty when
// it names no folder.
std::string testdataDir();
extern const char* const noTestdataMessage;

// Reads and writes whole files; a file that cannot be read gives no bytes.
std::vector<std::uint8_t> readFileBytes(const std::string& path);
bool writeFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes);

// What this process has read from files so far ("rchar" of /proc/self/io),
// or -1 where the system does not tell.
std::int64_t bytesReadSoFar();

// The peak resident memory of this process since the guard was made, above
// what it held then: the kernel's high-water mark ("VmHWM"), started again
// from the memory held ("clear_refs"). available() is false where the mark
// cannot be started again. Memory freed to the allocator but kept by it
// counts too, so a bound that holds here holds for the blocks alive at once.
class ResidentPeak {
public:
    ResidentPeak();
    bool available() const { return available_; }
    std::int64_t bytesAbove() const;

private:
    std::int64_t start_ = 0;
    bool available_ = false;
};

// What a shell command prints on its standard output ("" when it cannot be started).
std::string commandOutput(const std::string& command);

// A named pipe at path with no writer, as a hostile folder holds one in place
// of a file: a reader that opens it waits. So that such a wait ends a test
// instead of hanging it, the pipe is opened for writing (and closed at once)
// after `seconds`, or when the guard ends; the path is removed with the guard.
// Given a feed, the pipe hands it to every reader that waits in it from the
// start (a writer that comes, writes the feed and goes), so that a reader that
// should have refused the pipe shows it by what it read.
class NamedPipe {
public:
    NamedPipe(std::string path, double seconds = 5, std::string feed = {});
    ~NamedPipe();
    NamedPipe(const NamedPipe&) = delete;
    NamedPipe& operator=(const NamedPipe&) = delete;
    bool made() const { return made_; }

private:
    std::string path_;
    std::string feed_;
    bool made_ = false;
    std::atomic<bool> done_{false};
    std::thread releaser_;
};

// SHA-256 in lower-case hexadecimal.
std::string sha256Hex(const void* data, std::size_t n);
inline std::string sha256Hex(const std::vector<std::uint8_t>& b) { return sha256Hex(b.data(), b.size()); }

} // namespace kdtest

// Declares `var` as the outside test files' folder, or skips the test when
// there is none.
#define KD_REQUIRE_TESTDATA(var)                 \
    const std::string var = ::kdtest::testdataDir(); \
    if (var.empty())                             \
    GTEST_SKIP() << ::kdtest::noTestdataMessage
