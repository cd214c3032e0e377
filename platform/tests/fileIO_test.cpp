// The file primitives under the readers and writers: how a chunked read ends,
// and a replacement that leaves the old file whole when it cannot be made.
#include "platform/appleDouble.h"
#include "platform/cancel.h"
#include "platform/fileIO.h"
#include "platform/byteOrder.h"
#include "platform/status.h"
#include "platform/tempFolder.h"
#include "platform/testing/kdtest.h"
#include "platform/testing/unwritableTargets.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class FileIO : public kdtest::TempFolderTest {
protected:
    void TearDown() override { kv::setCancelRequested(false); }
    int openWith(const std::vector<std::uint8_t>& bytes)
    {
        kdtest::writeFileBytes(path("data"), bytes);
        return ::open(path("data").c_str(), O_RDONLY | O_CLOEXEC);
    }
};

TEST_F(FileIO, ChunkedReadEndsCompleteShortCancelledOrFailed)
{
    std::vector<std::uint8_t> bytes(1000);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = std::uint8_t(i * 7);
    const int fd = openWith(bytes);
    ASSERT_GE(fd, 0);
    struct Case {
        std::int64_t offset, count;
        bool cancel;
        kv::ChunkedEnd end;
        std::int64_t bytes;
        int chunksReported;
    } cases[] = {
        {0, 1000, false, kv::ChunkedEnd::complete, 1000, 10},
        {950, 100, false, kv::ChunkedEnd::endOfFile, 50, 0},  // the file ends inside the first chunk
        {500, 700, false, kv::ChunkedEnd::endOfFile, 500, 5},
        {0, 1000, true, kv::ChunkedEnd::cancelled, 0, 0},
    };
    for (const Case& c : cases) {
        kv::setCancelRequested(c.cancel);
        std::vector<std::uint8_t> out(std::size_t(c.count), 0xEE);
        int reported = 0;
        auto count = [](std::int64_t, std::int64_t, void* n) { ++*static_cast<int*>(n); };
        const kv::ChunkedRead r = kv::readChunked(fd, c.offset, out.data(), c.count, 100, true, count, &reported);
        EXPECT_EQ(r.end, c.end) << c.offset << "+" << c.count;
        EXPECT_EQ(r.bytes, c.bytes) << c.offset << "+" << c.count;
        EXPECT_EQ(reported, c.chunksReported) << c.offset << "+" << c.count;
        for (std::int64_t i = 0; i < r.bytes; ++i)
            ASSERT_EQ(out[std::size_t(i)], bytes[std::size_t(c.offset + i)]);
    }
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 0) << "positioned reads leave the position alone";
    ::close(fd);

    const kv::ChunkedRead bad = kv::readChunked(-1, -1, nullptr, 10, 100, false);
    EXPECT_EQ(bad.end, kv::ChunkedEnd::failed);
    EXPECT_EQ(bad.error, EBADF);
}

TEST_F(FileIO, AtomicWriteKeepsTheModeAndLeavesNothingBehindWhenItFails)
{
    const std::string target = path("target");
    kdtest::writeFileBytes(target, {1, 2, 3});
    ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
    const std::vector<std::uint8_t> next{9, 8, 7, 6};
    ASSERT_EQ(kv::writeFileAtomically(target, next.data(), next.size()), 0);
    EXPECT_EQ(kdtest::readFileBytes(target), next);
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A folder in the way: the rename fails, the temporary file goes.
    std::filesystem::create_directories(path("blocked") + "/inside");
    EXPECT_NE(kv::writeFileAtomically(path("blocked"), next.data(), next.size()), 0);
    int entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir))
        ++entries;
    EXPECT_EQ(entries, 2) << "only target and blocked remain";

    // A pipe open to all in the file's place, that no program reads: refused,
    // and it stays the pipe it was (never replaced by a file).
    ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0600), 0);
    ASSERT_EQ(::chmod(path("pipe").c_str(), 0666), 0);
    EXPECT_EQ(kv::writeFileAtomically(path("pipe"), next.data(), next.size()), kv::kErrnoMessageStored);
    ASSERT_EQ(::lstat(path("pipe").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0666u);
    std::filesystem::remove(path("pipe"));

    std::vector<std::uint8_t> whole;
    EXPECT_EQ(kv::readWholeFile(target, whole, 3), EFBIG);
    EXPECT_EQ(kv::readWholeFile(target, whole, 4), 0);
    EXPECT_EQ(whole, next);
    EXPECT_EQ(kv::readWholeFile(dir.string(), whole, 100), EILSEQ);

    // A link in the file's place: read through, unless the open refuses links.
    std::filesystem::create_symlink(target, path("link"));
    EXPECT_EQ(kv::readWholeFile(path("link"), whole, 100), 0);
    EXPECT_EQ(whole, next);
    EXPECT_EQ(kv::readWholeFile(path("link"), whole, 100, O_NOFOLLOW), ELOOP);
}

// A name that is a symbolic link (or a chain of them, relative or absolute) is
// written where the links lead: the file there gets the bytes, the links stay
// links, and the temporary was made beside the file, not beside the link.
// A link that leads nowhere makes the file it names; a cycle is refused.
TEST_F(FileIO, AWriteThroughALinkReplacesTheFileItLeadsToAndKeepsTheLink)
{
    namespace fs = std::filesystem;
    fs::create_directories(path("real/deeper"));
    fs::create_directories(path("links"));
    kdtest::writeFileBytes(path("real/deeper/notes.txt"), {1, 2, 3});
    ASSERT_EQ(::chmod(path("real/deeper/notes.txt").c_str(), 0640), 0);
    fs::create_symlink("real/deeper/notes.txt", path("relative"));        // relative to its folder
    fs::create_symlink(path("real/deeper/notes.txt"), path("absolute"));  // absolute
    fs::create_symlink("../relative", path("links/chain"));              // a link to a link
    fs::create_symlink("real/deeper/new.txt", path("dangling"));
    fs::create_symlink("nowhere/x.txt", path("dangling-folder"));
    fs::create_symlink("cycle-b", path("cycle-a"));
    fs::create_symlink("cycle-a", path("cycle-b"));
    const struct {
        const char* name;
        const char* written;  // the file that gets the bytes
        int error;
    } cases[] = {
        {"relative", "real/deeper/notes.txt", 0},
        {"absolute", "real/deeper/notes.txt", 0},
        {"links/chain", "real/deeper/notes.txt", 0},
        {"dangling", "real/deeper/new.txt", 0},
        {"dangling-folder", nullptr, ENOENT},
        {"cycle-a", nullptr, kv::kErrnoMessageStored},  // refused, saying that its links loop
    };
    std::uint8_t n = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint8_t> bytes{n, n, n};
        ++n;
        EXPECT_EQ(kv::writeFileAtomically(path(c.name), bytes.data(), bytes.size()), c.error);
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(path(c.name)))) << "the link stays a link";
        if (c.written) {
            EXPECT_EQ(kdtest::readFileBytes(path(c.written)), bytes);
            EXPECT_TRUE(fs::equivalent(kv::replacedFileOf(path(c.name)), path(c.written)));
        }
    }
    struct stat st {};
    ASSERT_EQ(::stat(path("real/deeper/notes.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "the file's own bits, not the link's";
    EXPECT_TRUE(kv::replacedFileOf(path("cycle-a")).empty());
    std::string temporary;
    const int fd = kv::createTemporaryBeside(path("relative"), temporary);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_EQ(fs::path(temporary).parent_path(), fs::path(path("real/deeper")));
    EXPECT_EQ(kv::replaceWithTemporary(temporary, path("relative")), 0);
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(path("relative"))));
    // Nothing left beside the links or the files.
    std::vector<std::string> left;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.path().filename().string().find(".txt.") != std::string::npos)
            left.push_back(e.path().string());
    EXPECT_TRUE(left.empty()) << left.front();
}

// A name of up to 255 bytes (the longest a file system takes) is written: the
// temporary beside it keeps a short stem of the name, cut at a character.
TEST_F(FileIO, ALongValidNameHasAValidTemporaryBesideIt)
{
    std::string accented;
    while (accented.size() < 251)
        accented += "\xC3\xA9";  // two bytes a character
    accented.resize(250);
    for (const std::string& name : {std::string(251, 'x') + ".pdf", std::string(255, 'y'), accented + ".txt"}) {
        SCOPED_TRACE(name.size());
        const std::vector<std::uint8_t> bytes{4, 5, 6};
        EXPECT_EQ(kv::writeFileAtomically(path(name), bytes.data(), bytes.size()), 0);
        EXPECT_EQ(kdtest::readFileBytes(path(name)), bytes);
        std::string temporary;
        const int fd = kv::createTemporaryBeside(path(name), temporary);
        ASSERT_GE(fd, 0);
        ::close(fd);
        const std::string made = std::filesystem::path(temporary).filename().string();
        EXPECT_EQ(made.size(), 107u);
        EXPECT_EQ(made.substr(0, 100), name.substr(0, 100));
        ::unlink(temporary.c_str());
    }
    EXPECT_EQ(kv::temporaryStemOf(accented).size(), 100u);
    EXPECT_EQ(kv::temporaryStemOf(std::string("\xC3\xA9") + std::string(98, 'a') + "\xC3\xA9").size(), 100u);
    EXPECT_EQ(kv::temporaryStemOf(std::string(99, 'a') + "\xC3\xA9").size(), 99u) << "not inside a character";
}

TEST_F(FileIO, MappedFileReadsTheFileAgainWhereItsPagesWereHandedBack)
{
    std::vector<std::uint8_t> bytes(4 * 4096 + 100);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = std::uint8_t(i * 11 + 3);
    kdtest::writeFileBytes(path("data"), bytes);
    kv::MappedFile m;
    ASSERT_EQ(m.open(path("data"), 1 << 20), 0);
    ASSERT_EQ(m.size(), bytes.size());
    m.giveBack(m.data() + 10, 3 * 4096);         // the pages wholly inside: two
    m.giveBack(m.data() + 4096, bytes.size());  // up to the end
    m.giveBack(bytes.data(), bytes.size());     // not the mapping's: nothing
    EXPECT_EQ(std::vector<std::uint8_t>(m.data(), m.data() + m.size()), bytes);

    struct Case {
        const char* what;
        std::string file;
        std::int64_t maxBytes;
        int error;
    };
    kdtest::writeFileBytes(path("empty"), {});
    const Case cases[] = {
        {"empty file", path("empty"), 10, 0},
        {"larger than allowed", path("data"), 100, EFBIG},
        {"a folder", dir.string(), 100, EILSEQ},
        {"missing", path("missing"), 100, ENOENT},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(m.open(c.file, c.maxBytes), c.error) << c.what;
        EXPECT_EQ(m.size(), 0u) << c.what;
        EXPECT_EQ(m.data(), nullptr) << c.what;
    }
}

TEST_F(FileIO, MappedFileCutShorterReadsZerosThereAndFails)
{
    const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
    std::vector<std::uint8_t> bytes(4 * page + 100, 0x5A);
    kdtest::writeFileBytes(path("data"), bytes);
    kv::MappedFile m;
    ASSERT_EQ(m.open(path("data"), 1 << 24), 0);
    EXPECT_EQ(std::vector<std::uint8_t>(m.data(), m.data() + m.size()), bytes);  // every page resident
    EXPECT_FALSE(m.failed());
    // Another program cuts the file inside its second page: the bytes up to
    // the cut stay, the rest of that page reads zeros as a file's last page
    // does, and the pages after it fail.
    ASSERT_EQ(::truncate(path("data").c_str(), off_t(page + 10)), 0);
    std::vector<std::uint8_t> want(bytes.size(), 0);
    std::fill(want.begin(), want.begin() + std::ptrdiff_t(page + 10), 0x5A);
    EXPECT_EQ(std::vector<std::uint8_t>(m.data(), m.data() + m.size()), want);
    EXPECT_TRUE(m.failed());
    m.giveBack(m.data(), m.size());
    EXPECT_EQ(m.data()[3 * page], 0);
    // Opened again, it maps what the file now holds, and has not failed.
    ASSERT_EQ(m.open(path("data"), 1 << 24), 0);
    EXPECT_EQ(m.size(), page + 10);
    EXPECT_FALSE(m.failed());
}

TEST_F(FileIO, MappedFileFailsWhenTheFileIsWrittenMeanwhileButNotWhenReplaced)
{
    const std::vector<std::uint8_t> bytes(3 * 4096, 0x11);
    // An hour back, so that a write now gives the file another time.
    auto backdate = [&] {
        const struct timespec t[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
        return ::utimensat(AT_FDCWD, path("data").c_str(), t, 0) == 0;
    };
    auto writeAt = [&](off_t at, std::uint8_t byte) {
        const int fd = ::open(path("data").c_str(), O_WRONLY | O_CLOEXEC);
        const bool ok = fd >= 0 && ::pwrite(fd, &byte, 1, at) == 1;
        if (fd >= 0)
            ::close(fd);
        return ok;
    };
    struct Case {
        const char* what;
        std::function<bool()> change;
        bool failed;
        std::uint8_t firstByte;  // what the mapping reads at 0 afterwards
    };
    const Case cases[] = {
        {"left alone", [] { return true; }, false, 0x11},
        {"a byte written in place", [&] { return writeAt(0, 0x22); }, true, 0x22},
        {"a byte appended", [&] { return writeAt(off_t(bytes.size()), 0x22); }, true, 0x11},
        {"replaced under its name",
         [&] {
             return kdtest::writeFileBytes(path("other"), std::vector<std::uint8_t>(10, 0x33)) &&
                    ::rename(path("other").c_str(), path("data").c_str()) == 0;
         },
         false, 0x11},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(kdtest::writeFileBytes(path("data"), bytes) && backdate()) << c.what;
        kv::MappedFile m;
        ASSERT_EQ(m.open(path("data"), 1 << 20), 0) << c.what;
        ASSERT_TRUE(c.change()) << c.what;
        m.giveBack(m.data(), m.size());
        EXPECT_EQ(m.failed(), c.failed) << c.what;
        EXPECT_EQ(m.data()[0], c.firstByte) << c.what;
        EXPECT_EQ(m.size(), bytes.size()) << c.what;
    }
}

} // namespace

namespace {

namespace fs = std::filesystem;

// What a folder holds, by name, with each entry's kind ("file", "device", ...).
std::map<std::string, std::string> entriesOf(const fs::path& folder)
{
    std::map<std::string, std::string> held;
    for (const auto& e : fs::directory_iterator(folder)) {
        const fs::file_status s = e.symlink_status();
        held[e.path().filename().string()] = fs::is_symlink(s)          ? "link"
                                             : fs::is_character_file(s) ? "device"
                                             : fs::is_block_file(s)     ? "disk"
                                             : fs::is_fifo(s)           ? "pipe"
                                             : fs::is_directory(s)      ? "folder"
                                                                        : "file";
    }
    return held;
}

// The road's three ways to write a whole file: at once, through a temporary
// and rename (the writers of big files), and a sidecar of type codes.
int writeAtOnce(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    return kv::writeFileAtomically(path, bytes.data(), bytes.size());
}

int writeThroughTemporary(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::string temporary;
    const int fd = kv::createTemporaryBeside(path, temporary);
    if (fd < 0)
        return errno;
    const int wrote = kv::writeFully(fd, bytes.data(), bytes.size());
    ::close(fd);
    const int e = wrote ? wrote : kv::replaceWithTemporary(temporary, path);
    if (e)
        ::unlink(temporary.c_str());
    return e;
}

} // namespace

// Every target kind the road meets, for each of its ways of writing: a file
// is replaced; a file of two names is written into, so both names see the new
// bytes; a device (a node like /dev/null, made here) and a pipe a program
// reads are written into as a shell's redirection writes them, with nothing
// made beside them and the node kept; a pipe nobody reads, a disk device and
// a chain of links that loops are refused at once with their sentence.
TEST_F(FileIO, EveryTargetKindIsReplacedWrittenIntoOrRefusedWithItsSentence)
{
    const bool nodes = ::mknod(path("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0 &&
                       ::mknod(path("disk").c_str(), S_IFBLK | 0660, makedev(7, 200)) == 0 &&
                       ::chmod(path("null").c_str(), 0666) == 0;
    if (!nodes)
        std::cout << "[  SKIPPED ] the device rows: mknod is refused here (" << std::strerror(errno) << ")\n";
    const struct {
        const char* what;
        int (*write)(const std::string&, const std::vector<std::uint8_t>&);
    } ways[] = {{"at once", writeAtOnce}, {"through a temporary", writeThroughTemporary}};
    struct Target {
        const char* name;
        const char* kind;    // what stands there, before and after
        const char* reader;  // a pipe read by a program: its path
        const char* said;    // the refusal's words; none: written
    };
    std::vector<Target> targets = {
        {"plain.txt", "file", nullptr, nullptr},
        {"linked.txt", "file", nullptr, nullptr},
        {"read pipe", "pipe", "read pipe", nullptr},
        {"link to read pipe", "link", "read pipe", nullptr},
        {"unread pipe", "pipe", nullptr, "it is a pipe that no program reads"},
        {"link to unread pipe", "link", nullptr, "it is a pipe that no program reads"},
        {"cycle-a", "link", nullptr, "its links loop"},
    };
    if (nodes) {
        targets.push_back({"null", "device", nullptr, nullptr});
        targets.push_back({"link to null", "link", nullptr, nullptr});
        targets.push_back({"disk", "disk", nullptr, "it is a disk device, not a file"});
    }
    std::uint8_t n = 1;
    for (const auto& way : ways) {
        for (const Target& t : targets) {
            SCOPED_TRACE(std::string(way.what) + ": " + t.name);
            for (const auto& e : fs::directory_iterator(dir))
                if (e.path().filename() != "null" && e.path().filename() != "disk")
                    fs::remove_all(e.path());
            kdtest::writeFileBytes(path("plain.txt"), {9, 9});
            kdtest::writeFileBytes(path("linked.txt"), {8, 8, 8});
            ASSERT_EQ(::link(path("linked.txt").c_str(), path("other name.txt").c_str()), 0);
            ASSERT_EQ(::mkfifo(path("read pipe").c_str(), 0600), 0);
            ASSERT_EQ(::mkfifo(path("unread pipe").c_str(), 0600), 0);
            fs::create_symlink("read pipe", path("link to read pipe"));
            fs::create_symlink("unread pipe", path("link to unread pipe"));
            fs::create_symlink("null", path("link to null"));
            fs::create_symlink("cycle-b", path("cycle-a"));
            fs::create_symlink("cycle-a", path("cycle-b"));
            const auto before = entriesOf(dir);
            std::optional<kdtest::PipeReader> reader;
            if (t.reader)
                reader.emplace(path(t.reader));
            const std::vector<std::uint8_t> bytes(100000 + n, n);
            ++n;
            lastErrorMessage("", std::nullopt);
            const int e = way.write(path(t.name), bytes);
            std::vector<std::uint8_t> read;
            if (reader) {
                const std::string got = reader->finish();
                read.assign(got.begin(), got.end());
            }
            if (t.said) {
                EXPECT_EQ(e, kv::kErrnoMessageStored);
                EXPECT_EQ(macErrorFromErrno(e), 266);
                EXPECT_NE(lastErrorMessage().find(t.said), std::string::npos) << lastErrorMessage();
                EXPECT_NE(lastErrorMessage().find(std::string("\"") + t.name + "\""), std::string::npos);
            } else {
                EXPECT_EQ(e, 0) << lastErrorMessage();
            }
            EXPECT_EQ(entriesOf(dir), before) << "every name as it was: nothing made beside, nothing replaced";
            if (t.reader) {
                EXPECT_TRUE(read == bytes) << "the program reading the pipe got the bytes: " << read.size();
            }
            if (std::string(t.name) == "plain.txt") {
                EXPECT_TRUE(kdtest::readFileBytes(path("plain.txt")) == bytes);
            }
            if (std::string(t.name) == "linked.txt") {
                EXPECT_TRUE(kdtest::readFileBytes(path("linked.txt")) == bytes);
                EXPECT_TRUE(kdtest::readFileBytes(path("other name.txt")) == bytes) << "both names see the new bytes";
                struct stat a {}, b {};
                ::stat(path("linked.txt").c_str(), &a);
                ::stat(path("other name.txt").c_str(), &b);
                EXPECT_EQ(a.st_ino, b.st_ino) << "still one file";
            }
            if (nodes) {
                struct stat st {};
                ASSERT_EQ(::lstat(path("null").c_str(), &st), 0);
                EXPECT_TRUE(S_ISCHR(st.st_mode) && (st.st_mode & 07777) == 0666 && st.st_rdev == makedev(1, 3))
                    << "the device stays the device, its mode untouched";
            }
            // Nothing waits in the user's temporary folder either.
            const std::string folder = kv::userTemporaryFolder();
            EXPECT_TRUE(folder.empty() || fs::is_empty(folder)) << folder;
        }
    }
    // The sidecar of a device's type codes is not written (no "._null").
    if (nodes) {
        kv::forks::FinderInfo info;
        info.setType(kv::fourCharCode("TEXT"));
        EXPECT_EQ(kv::forks::writeFinderInfo(path("link to null"), info), 0);
        EXPECT_FALSE(fs::exists(fs::symlink_status(path("._null"))));
        EXPECT_FALSE(fs::exists(fs::symlink_status(path("._link to null"))));
    }
}

// A file an open window shows is not replaced, by any of its names (a link,
// a hard link, "./" and "//" spellings), unless its own window saves it.
TEST_F(FileIO, AFileAWindowShowsIsRefusedByEveryNameButToItsOwnSave)
{
    static std::string shownFile;
    shownFile = path("shown.tif");
    kdtest::writeFileBytes(shownFile, {1, 2, 3});
    ASSERT_EQ(::link(shownFile.c_str(), path("hard.tif").c_str()), 0);
    fs::create_symlink("shown.tif", path("link.tif"));
    kdtest::writeFileBytes(path("other.tif"), {4});
    kv::setShownFileQuery([](const std::string& p) {
        std::error_code ec;
        return fs::equivalent(p, shownFile, ec);
    });
    const std::vector<std::uint8_t> bytes{7, 7, 7, 7};
    const std::string slashes = dir.string() + "//./shown.tif";
    for (const std::string& name : {shownFile, path("hard.tif"), path("link.tif"), slashes}) {
        SCOPED_TRACE(name);
        for (auto write : {writeAtOnce, writeThroughTemporary}) {
            EXPECT_EQ(write(name, bytes), kv::kErrnoMessageStored);
            EXPECT_NE(lastErrorMessage().find("which is open in a window"), std::string::npos) << lastErrorMessage();
        }
        EXPECT_TRUE(kdtest::readFileBytes(shownFile) == std::vector<std::uint8_t>({1, 2, 3}));
    }
    EXPECT_EQ(writeAtOnce(path("other.tif"), bytes), 0) << "another file is written";
    {
        const kv::OwnFileSave own(path("link.tif"));
        EXPECT_EQ(writeAtOnce(shownFile, bytes), 0) << "its own window saves it";
    }
    EXPECT_EQ(writeAtOnce(shownFile, bytes), kv::kErrnoMessageStored);
    kv::setShownFileQuery(nullptr);
}

// Run as an ordinary user (a child that drops root's privileges): a file the
// user may not write, by its name or through a link, is refused with one
// sentence by every way of writing, though its folder takes new files; and
// the file stays as it was.
TEST_F(FileIO, AFileTheUserMayNotWriteIsRefusedAndKept)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make a file the test's user may not write";
    constexpr uid_t nobody = 65534;
    fs::permissions(dir, fs::perms(0755));
    for (fs::path p = dir.parent_path(); p != p.root_path(); p = p.parent_path()) {
        struct stat st {};
        if (::stat(p.c_str(), &st) == 0 && (st.st_mode & S_IXOTH) == 0)
            GTEST_SKIP() << p << " lets no other user through";
    }
    fs::create_directories(path("open/real"));
    fs::permissions(path("open"), fs::perms(0777));
    fs::permissions(path("open/real"), fs::perms(0777));
    kdtest::writeFileBytes(path("open/real/roots.pdf"), {1});  // root's, mode 644
    ASSERT_EQ(::chmod(path("open/real/roots.pdf").c_str(), 0644), 0);
    kdtest::writeFileBytes(path("open/real/own-ro.pdf"), {2});  // the user's own, mode 444
    ASSERT_EQ(::chown(path("open/real/own-ro.pdf").c_str(), nobody, nobody), 0);
    ASSERT_EQ(::chmod(path("open/real/own-ro.pdf").c_str(), 0444), 0);
    fs::create_symlink("real/roots.pdf", path("open/link-roots.pdf"));
    fs::create_symlink("real/own-ro.pdf", path("open/link-own-ro.pdf"));
    const std::vector<std::string> names = {"real/roots.pdf", "link-roots.pdf", "real/own-ro.pdf",
                                            "link-own-ro.pdf", "new.pdf"};
    int answers[2] = {-1, -1};
    ASSERT_EQ(::pipe(answers), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(answers[0]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0)
            ::_exit(2);
        std::string said;
        for (const std::string& name : names)
            for (auto write : {writeAtOnce, writeThroughTemporary}) {
                lastErrorMessage("", std::nullopt);
                const int e = write(path("open/" + name), {5, 5, 5});
                said += std::to_string(e) + " " + (e ? lastErrorMessage() : std::string()) + "\n";
            }
        kv::writeFully(answers[1], said.data(), said.size());
        ::_exit(0);
    }
    ::close(answers[1]);
    std::string said;
    char b[4096];
    for (ssize_t n; (n = ::read(answers[0], b, sizeof b)) > 0;)
        said.append(b, std::size_t(n));
    ::close(answers[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::string expected;
    for (const std::string& name : names) {
        const std::string line = name == "new.pdf" ? "0 \n"
                                 : std::to_string(kv::kErrnoMessageStored) + " \"" + fs::path(name).filename().string() +
                                       "\" is locked: you may not write it.\n";
        expected += line + line;
    }
    EXPECT_EQ(said, expected);
    EXPECT_TRUE(kdtest::readFileBytes(path("open/real/roots.pdf")) == std::vector<std::uint8_t>{1});
    EXPECT_TRUE(kdtest::readFileBytes(path("open/real/own-ro.pdf")) == std::vector<std::uint8_t>{2});
    struct stat st {};
    ASSERT_EQ(::stat(path("open/real/roots.pdf").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u) << "still root's file";
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(path("open/link-roots.pdf"))));
    EXPECT_EQ(entriesOf(path("open/real")).size(), 2u) << "no temporary left beside them";
}
