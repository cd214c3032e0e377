/*
 * Runs fileT and its helper functions against real files in a temporary folder and checks results
 * twice: by the returned status and by looking at the disk through std::filesystem, streams or
 * extended attributes. Type and creator codes are followed into the "._" sidecar next to the data
 * file, whose encoding is also tested alone, without the fixture. The cancel request is shared
 * state outside the objects, so it has to be cleared before the next test reads. Recurring
 * statuses are 0 for success, 256 for nothing to open, 257 for cancelled, 260 for a short read,
 * 266 for a missing folder or failed creation, and -51 for a fork that is not open.
 */
#include "foundation/fileT.h"

#include "platform/appleDouble.h"
#include "platform/cancel.h"
#include "platform/panels.h"
#include "platform/url.h"
#include "platform/testing/kdtest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class FileT : public ::testing::Test {
protected:
    // CancelStopsTheReadBetweenChunks leaves the request set, and a failed ASSERT would skip a
    // test's own reset. Without this line, later cancellable reads in the same process would
    // return 257.
    void TearDown() override { kv::setCancelRequested(false); }
    std::string at(const std::string& name) const { return (dir_ / name).string(); }
    // Replaces whatever the file held. The stream is a temporary, so it is flushed and closed
    // before the function returns and the text can be read back at once.
    static void writeText(const std::string& path, const std::string& text) { std::ofstream(path) << text; }
    // Copies the bytes through stream iterators, so white space and zero bytes survive. A missing
    // file reads as an empty string, which is why tests check existence separately.
    static std::string readText(const std::string& path)
    {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    kdtest::TempFolder temp_;
    // Refers into temp_, so it must stay declared after it: members are initialised in the order
    // of their declaration.
    const fs::path& dir_ = temp_.dir();
};

TEST_F(FileT, DeletingAFileTakesItsSidecarAlong)
{
    fileT f(kv::fileUrl(at("gone.dtf")));
    // The creator is the first argument and the type the second, the reverse of the order in which
    // the codes are stored.
    ASSERT_EQ(f.create(kv::fourCharCode("keLv"), kv::fourCharCode("kvBI")), 0);
    ASSERT_TRUE(fs::exists(at("._gone.dtf")));
    EXPECT_EQ(f.deleteFile(), 0);
    EXPECT_FALSE(fs::exists(at("gone.dtf")));
    EXPECT_FALSE(fs::exists(at("._gone.dtf")));
    // A file made anew under the name starts without the old codes.
    writeText(at("gone.dtf"), "x");
    kv::forks::Sidecar side;
    // A missing sidecar is reported as ENOENT, not as success with empty codes.
    EXPECT_EQ(kv::forks::readSidecar(at("gone.dtf"), side), ENOENT);
}

TEST_F(FileT, NewFileInAnExistingFolderIsCreatedWithItsCodes)
{
    fileT f(kv::fileUrl(at("new.kvbi")));
    // Resolving succeeds although the file is missing, because its folder exists. The object then
    // holds the parent's reference and the leaf name, which is what create needs, while
    // isFrefValid stays false until the file is there.
    EXPECT_EQ(f.resolveFSRef(), 0);
    EXPECT_TRUE(f.isParentRefAndFnameValid);
    EXPECT_FALSE(f.isFrefValid);
    EXPECT_EQ(f.openRead(), 256);
    // A refnum of 0 means that no fork is open, so a failed open must leave it at 0.
    EXPECT_EQ(f.refnum, 0);
    EXPECT_EQ(f.create(kv::fourCharCode("keLv"), kv::fourCharCode("kvBI")), 0);
    EXPECT_TRUE(f.isFrefValid);
    EXPECT_TRUE(fs::exists(at("new.kvbi")));

    // The codes read back through the sidecar and, where the file system takes
    // user attributes, through the attribute.
    std::uint8_t info[16];
    // Starts with the opposite of the expected answer, so the check below proves that the call
    // wrote it.
    bool folder = true;
    EXPECT_EQ(getFinderInfo(f.fref, info, nullptr, &folder), 0);
    EXPECT_FALSE(folder);
    // The type fills bytes 0 to 3 and the creator bytes 4 to 7, so create(keLv, kvBI) reads back
    // as "kvBIkeLv".
    EXPECT_EQ(std::string(reinterpret_cast<char*>(info), 8), "kvBIkeLv");
    kv::forks::Sidecar side;
    ASSERT_EQ(kv::forks::readSidecar(at("new.kvbi"), side), 0);
    EXPECT_EQ(side.finder.type(), kv::fourCharCode("kvBI"));
    EXPECT_EQ(side.finder.creator(), kv::fourCharCode("keLv"));
    char attr[32];
    // Returns -1 where user attributes are not supported. The attribute checks run only when the
    // whole 32-byte block came back.
    ssize_t n = ::getxattr(at("new.kvbi").c_str(), "user.com.apple.FinderInfo", attr, sizeof attr);
    if (n == 32) {
        EXPECT_EQ(std::string(attr, 8), "kvBIkeLv");
    }
    // Without the sidecar, the attribute still tells the codes.
    if (n == 32) {
        fs::remove(at("._new.kvbi"));
        EXPECT_EQ(getFinderInfo(f.fref, info, nullptr, nullptr), 0);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(info), 8), "kvBIkeLv");
    }

    // A zero code keeps the old one.
    EXPECT_EQ(setFileTypeCreator(f.fref, 0, kv::fourCharCode("TEXT")), 0);
    // Only the type was given, so "kvBIkeLv" turns into "TEXTkeLv". Where the sidecar was removed
    // above, the old creator had to come from the attribute.
    getFinderInfo(f.fref, info, nullptr, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(info), 8), "TEXTkeLv");
    FSRefT folderRef;
    ASSERT_EQ(makeFSRef(dir_.string(), folderRef), 0);
    // Codes belong to files: a folder is refused with -1302, the status deleteFile also gives for
    // a folder.
    EXPECT_EQ(setFileTypeCreator(folderRef, kv::fourCharCode("keLv"), kv::fourCharCode("TEXT")), -1302);
}

TEST_F(FileT, MissingFolderAndCreationFailuresStoreTheirSentences)
{
    std::string missing = at("nope");
    fileT f(kv::fileUrl(missing + "/x.tif"));
    EXPECT_EQ(f.resolveFSRef(), 266);
    // The sentence names the missing folder, not the file that was asked for.
    EXPECT_EQ(lastErrorMessage(), "Directory \"" + missing + "\" does not exist.");

    // A folder that refuses new files (not for root, which may write anywhere).
    if (::geteuid() != 0) {
        fs::create_directories(at("locked"));
        ::chmod(at("locked").c_str(), 0555);
        fileT g(kv::fileUrl(at("locked/a.txt")));
        // The status equals that of a missing folder, so only the stored sentence tells the two
        // failures apart.
        EXPECT_EQ(g.create(kv::fourCharCode("keLv"), kv::fourCharCode("TEXT")), 266);
        EXPECT_EQ(lastErrorMessage(), "File creation failed! (\"" + at("locked/a.txt") + "\")");
        ::chmod(at("locked").c_str(), 0755);
    }
}

// A name the file system refuses fails for every user, root included.
TEST_F(FileT, CreationFailureOfANameTooLongStoresItsSentence)
{
    // 300 letters and the extension make a name of 304 bytes, beyond the 255 that common file
    // systems take.
    const std::string path = at(std::string(300, 'n') + ".txt");
    fileT f(kv::fileUrl(path));
    EXPECT_EQ(f.create(kv::fourCharCode("keLv"), kv::fourCharCode("TEXT")), 266);
    EXPECT_EQ(lastErrorMessage(), "File creation failed! (\"" + path + "\")");
    EXPECT_FALSE(f.isFrefValid);
    // createForWriting passes the creation failure on and opens nothing, so refnum stays 0.
    EXPECT_EQ(f.createForWriting(kv::fourCharCode("keLv"), kv::fourCharCode("TEXT")), 266);
    EXPECT_EQ(f.refnum, 0);
    // Covers the sidecar too: a creation that fails must not leave codes behind for a file that
    // does not exist.
    EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(FileT, CreateKeepsContentsAndCreateForWritingTruncatesOnlyWhenOpen)
{
    writeText(at("data.txt"), "precious");
    fileT f(kv::fileUrl(at("data.txt")));
    // On a file that already exists, create succeeds and leaves the bytes alone. Only
    // createForWriting may empty it.
    EXPECT_EQ(f.create(kv::fourCharCode("XCEL"), kv::fourCharCode("TEXT")), 0);
    EXPECT_EQ(readText(at("data.txt")), "precious");

    // A file that cannot be opened for writing is left whole.
    if (::geteuid() != 0) {
        ::chmod(at("data.txt").c_str(), 0444);
        fileT ro(kv::fileUrl(at("data.txt")));
        // Opening has to come before truncating. The exact status is left open, but the refusal
        // must not cost the file its contents.
        EXPECT_NE(ro.createForWriting(kv::fourCharCode("XCEL"), kv::fourCharCode("TEXT")), 0);
        EXPECT_EQ(ro.refnum, 0);
        EXPECT_EQ(readText(at("data.txt")), "precious");
        ::chmod(at("data.txt").c_str(), 0644);
    }

    EXPECT_EQ(f.createForWriting(kv::fourCharCode("XCEL"), kv::fourCharCode("TEXT")), 0);
    EXPECT_NE(f.refnum, 0);
    EXPECT_EQ(fs::file_size(at("data.txt")), 0u);
    // A count of zero succeeds even with a null pointer and does not move the mark.
    EXPECT_EQ(f.write(0, nullptr), 0);
    EXPECT_EQ(f.write(5, "hello"), 0);
    // Both kinds of write share one mark: 5 bytes and then 6 put it at 11.
    EXPECT_EQ(f.writeUncached(6, " world"), 0);
    std::int64_t pos = 0;
    EXPECT_EQ(f.getPosition(pos), 0);
    EXPECT_EQ(pos, 11);
    f.close();
    EXPECT_EQ(f.refnum, 0);
    EXPECT_EQ(readText(at("data.txt")), "hello world");
    // fileSize still answers after close, whereas forkSize needs an open fork and gives -1 without
    // one.
    EXPECT_EQ(f.fileSize(), 11);
}

TEST_F(FileT, ReadsInChunksAndReportsShortReadsAndCancel)
{
    // Takes three chunks of at most 16777216 bytes: two full ones make 33554432, and 6445568 bytes
    // remain for the last.
    const std::int64_t size = 40000000;
    {
        std::vector<char> bytes(size);
        for (std::int64_t i = 0; i < size; ++i)
            bytes[i] = static_cast<char>(i * 7);
        std::ofstream(at("big.bin"), std::ios::binary).write(bytes.data(), size);
    }
    fileT f(kv::fileUrl(at("big.bin")));
    ASSERT_EQ(f.openRead(), 0);
    std::vector<char> buf(size + 10);
    EXPECT_EQ(f.read(size, buf.data()), 0);
    // Shows that the last, partial chunk landed in its place. 40000000 is a multiple of 256, so
    // the last byte is 255 * 7 cut to eight bits, which is 249.
    EXPECT_EQ(buf[size - 1], static_cast<char>((size - 1) * 7));
    EXPECT_EQ(f.setPosition(fsFromStart, size - 4), 0);
    EXPECT_EQ(f.read(10, buf.data()), 260);  // shorter than asked

    kv::setCancelRequested(true);
    f.setPosition(fsFromStart, 0);
    // With the request already set the read gives up with 257, although the file could satisfy it
    // in full.
    EXPECT_EQ(f.read(size, buf.data()), 257);
    kv::setCancelRequested(false);
    f.close();

    fileT none;
    // A default fileT has neither a URL nor a reference, so there is nothing to open.
    EXPECT_EQ(none.openRead(), 256);
    char c = 0;
    EXPECT_EQ(none.read(1, &c), -51);  // no fork open: nothing is read from descriptor 0
    EXPECT_EQ(none.write(1, &c), -51);
    EXPECT_EQ(none.fileSize(), -1);
    fileT gone(kv::fileUrl(at("gone.bin")));
    EXPECT_EQ(gone.fileSize(), -1);  // a failure, not a size
}

// The cancel request is looked at between chunks of 16 MB: here it is set before the
// last byte of the first chunk arrives (through a pipe), so that chunk completes and
// the read stops before the second one.
TEST_F(FileT, CancelStopsTheReadBetweenChunks)
{
    const std::string fifo = at("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::int64_t chunk = 16777216;
    // The writer needs its own thread: opening a pipe for writing blocks until a reader opens it,
    // and openRead below waits for the writer in the same way.
    std::thread writer([&] {
        int fd = ::open(fifo.c_str(), O_WRONLY);
        std::vector<char> bytes(chunk, 'k');
        std::int64_t done = 0;
        // A pipe may take fewer bytes than offered, so the loop goes on until all but the last
        // byte of the chunk is written.
        while (done < chunk - 1) {
            ssize_t n = ::write(fd, bytes.data() + done, static_cast<std::size_t>(chunk - 1 - done));
            if (n <= 0)
                break;
            done += n;
        }
        // Must come before the "z". The reader cannot finish its first chunk without that byte, so
        // the request is certain to be set when it looks next.
        kv::setCancelRequested(true);
        (void)::write(fd, "z", 1);
        ::close(fd);
    });
    fileT f(kv::fileUrl(fifo));
    ASSERT_EQ(f.openRead(), 0);
    std::vector<char> buf(40000000, 0);
    // A read that missed the request would meet the closed end of the pipe and could not answer
    // 257.
    EXPECT_EQ(f.read(40000000, buf.data()), 257);
    // The thread uses fifo and chunk by reference, so it has to end before they go out of scope.
    writer.join();
    EXPECT_EQ(buf[chunk - 2], 'k');
    EXPECT_EQ(buf[chunk - 1], 'z');  // the first chunk stays in the buffer
    // Still the zero the buffer was filled with, so nothing of a second chunk was stored.
    EXPECT_EQ(buf[chunk], 0);
    f.close();
}

// Opening for writing or for both, setting the fork's size, flushing and deleting,
// each on a fresh file holding "0123456789": the status and what the file then holds.
TEST_F(FileT, ForksOpenForWritingResizeFlushAndDelete)
{
    // One row of the table. An op returns 1 when one of its preparing steps fails; no row expects
    // 1, so a broken setup cannot pass for the result under test.
    struct Case {
        const char* what;
        std::function<kvStatus(fileT&)> op;
        kvStatus status;
        std::optional<std::string> after;  // the file's contents; none: no file
    };
    auto put = [](fileT& f, const char* t) { return f.write(std::int64_t(std::strlen(t)), t); };
    const Case cases[] = {
        {"write over the start, nothing cut",
         [&](fileT& f) { return f.openWrite() ? 1 : put(f, "AB"); }, 0, "AB23456789"},
        {"read, then write back at the same place",
         [&](fileT& f) {
             char b[2];
             if (f.openReadWrite() || f.read(2, b) || b[1] != '1')
                 return kvStatus(1);
             // Reading two bytes moved the mark to 2. Without going back, "xy" would replace "23"
             // and give "01xy456789".
             return f.setPosition(fsFromStart, 0) ? 1 : put(f, "xy");
         },
         0, "xy23456789"},
        {"cut to four bytes, the mark stays",
         [&](fileT& f) {
             std::int64_t at = 0;
             // Cutting the fork to 4 bytes must leave the mark at 8, beyond the new end. The row
             // returns that position as its status, hence the expected 8.
             if (f.openWrite() || f.setPosition(fsFromStart, 8) || f.setForkSize(4) || f.forkSize() != 4)
                 return kvStatus(1);
             return f.getPosition(at) ? 1 : kvStatus(at);
         },
         8, "0123"},
        {"extend with zeros",
         [&](fileT& f) { return f.openWrite() ? 1 : f.setForkSize(12); }, 0, std::string("0123456789\0\0", 12)},
        {"written bytes flushed",
         [&](fileT& f) { return f.openWrite() || put(f, "9") ? 1 : f.flush(); }, 0, "9123456789"},
        {"deleted: nothing left to open",
         [&](fileT& f) { return f.deleteFile() ? 1 : f.openWrite(); }, 256, std::nullopt},
        {"deleted while open: the fork still writes",
         [&](fileT& f) { return f.openWrite() || f.deleteFile() ? 1 : put(f, "z"); }, 0, std::nullopt},
        {"no fork open", [](fileT& f) { return f.setForkSize(0); }, -51, "0123456789"},
        {"no fork open: nothing to flush", [](fileT& f) { return f.flush(); }, 0, "0123456789"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = at("fork.bin");
        // The rows share one name, so the file of the row before has to go first. Removing a
        // missing file is not an error here.
        fs::remove(path);
        writeText(path, "0123456789");
        fileT f(kv::fileUrl(path));
        EXPECT_EQ(c.op(f), c.status);
        // Closing succeeds also for the rows that never opened a fork.
        EXPECT_EQ(f.close(), 0);
        EXPECT_EQ(f.forkSize(), -1);
        if (c.after) {
            EXPECT_EQ(readText(path), *c.after);
        } else {
            // Applies to both deleting rows. In the second the name disappears at once, although
            // the open fork still takes a write.
            EXPECT_FALSE(fs::exists(path));
        }
    }

    // A deleted file is created again by the same object.
    fileT f(kv::fileUrl(at("fork.bin")));
    // The last row left the file in place, so this create meets an existing file, while the one
    // after deleteFile has to make a new one.
    ASSERT_EQ(f.create(0, 0), 0);
    EXPECT_TRUE(fs::exists(at("fork.bin")));
    EXPECT_EQ(f.deleteFile(), 0);
    EXPECT_EQ(f.create(0, 0), 0);
    EXPECT_TRUE(fs::exists(at("fork.bin")));

    // What cannot be opened or deleted.
    EXPECT_EQ(fileT(kv::fileUrl(at("missing.bin"))).openWrite(), 256);
    // A missing folder gives 266, a missing file in an existing folder 256.
    EXPECT_EQ(fileT(kv::fileUrl(at("no/such.bin"))).openReadWrite(), 266);
    // Deleting tells two cases apart: -43 for a named file that is not there, and 256 for an
    // object that names nothing.
    EXPECT_EQ(fileT(kv::fileUrl(at("missing.bin"))).deleteFile(), -43);
    EXPECT_EQ(fileT(kv::fileUrl(dir_.string())).deleteFile(), -1302);
    EXPECT_TRUE(fs::is_directory(dir_));
    EXPECT_EQ(fileT().deleteFile(), 256);
}

TEST_F(FileT, ReadWithProgressReportsAndCancelsOnlyWhenAsked)
{
    // Eleven chunks and a few bytes, sparse but for the last five.
    const std::int64_t chunk = 16777216, size = 11 * chunk + 5;
    {
        int fd = ::open(at("long.bin").c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        // Writing only the last five bytes leaves a hole before them that reads as zeros, so the
        // file of 184549381 bytes needs no large write.
        ASSERT_EQ(::pwrite(fd, "12345", 5, size - 5), 5);
        ::close(fd);
    }
    fileT f(kv::fileUrl(at("long.bin")));
    ASSERT_EQ(f.openRead(), 0);
    std::vector<char> buf(size);
    std::vector<double> seen;
    // Captures nothing, so that it converts to a plain function pointer. The vector arrives
    // through the context argument instead.
    auto record = [](double fraction, void* context) { static_cast<std::vector<double>*>(context)->push_back(fraction); };
    EXPECT_EQ(f.readWithProgress(size, buf.data(), true, record, &seen), 0);
    ASSERT_EQ(seen.size(), 1u);  // after the 10th chunk; the next report would follow the 30th
    // The fraction counts bytes, not chunks: 167772160 of 184549381, about 0.909.
    EXPECT_DOUBLE_EQ(seen[0], double(10 * chunk) / double(size));
    EXPECT_EQ(buf[size - 1], '5');

    kv::setCancelRequested(true);
    ASSERT_EQ(f.setPosition(fsFromStart, size - 5), 0);
    // The cancelled read must leave the mark at size - 5, or the next call could not get its five
    // bytes. A null callback is accepted.
    EXPECT_EQ(f.readWithProgress(5, buf.data(), true, nullptr, nullptr), 257);
    EXPECT_EQ(f.readWithProgress(5, buf.data(), false, nullptr, nullptr), 0);  // not cancellable
    // The read before consumed the last five bytes, so even one more byte is a short read.
    EXPECT_EQ(f.readWithProgress(1, buf.data(), false, nullptr, nullptr), 260);
    kv::setCancelRequested(false);
    f.close();
}

TEST_F(FileT, NamesBaseNamesAndPaths)
{
    writeText(at("stack.ome.tif"), "x");
    fileT f(kv::fileUrl(at("stack.ome.tif")));
    EXPECT_EQ(f.name(), "stack.ome.tif");
    // Only the last extension is dropped.
    EXPECT_EQ(f.baseName(), "stack.ome");
    EXPECT_EQ(f.pathString('/').value(), at("stack.ome.tif"));
    // '/' and ':' choose the two path styles; another separator gives an empty optional, not an
    // error text.
    EXPECT_FALSE(f.pathString('x').has_value());
    std::string colon = f.pathString(':').value();
    EXPECT_NE(colon.find(":stack.ome.tif"), std::string::npos) << colon;
    EXPECT_EQ(colon.find('/'), std::string::npos) << colon;
    // The second argument asks for a comparison that ignores case.
    EXPECT_TRUE(f.hasSuffix(".TIF", true));
    EXPECT_FALSE(f.hasSuffix(".TIF", false));
    // An object that names no file answers true, so true alone does not prove that a name has the
    // suffix.
    EXPECT_TRUE(fileT().hasSuffix(".tif", false));

    // Known by reference: the name comes from the catalog.
    fileT byRef;
    ASSERT_EQ(makeFSRef(at("stack.ome.tif"), byRef.fref), 0);
    // The reference was filled in directly, so the flag that makes the object use it has to be set
    // by hand.
    byRef.isFrefValid = true;
    EXPECT_EQ(byRef.name(), "stack.ome.tif");
    cstring s;
    EXPECT_EQ(getFSRefName(byRef.fref, s), 0);
    EXPECT_STREQ(s.text(), "stack.ome.tif");

    // A stored name with a leading dot has no extension.
    fileT dot(kv::fileUrl(at("x")));
    // Stores the parent and the leaf name in the object. Only then can the URL be dropped and the
    // name come from the stored leaf alone.
    dot.resolveFSRef();
    dot.url.reset();
    dot.setLeafName(".profile");
    EXPECT_EQ(dot.baseName(), ".profile");
    EXPECT_EQ(dot.name(), ".profile");

    // Renaming inside the same folder.
    f.setLeafName("other.tif");
    EXPECT_EQ(f.pathString('/').value(), at("other.tif"));
    f.setName(nullptr);
    // A null name takes the leaf away and leaves the path of the folder.
    EXPECT_EQ(f.pathString('/').value(), dir_.string());
}

TEST_F(FileT, SameFileByUrlObjectOrReference)
{
    writeText(at("a.txt"), "a");
    fileT one(kv::fileUrl(at("a.txt"))), two(kv::fileUrl(at("a.txt")));
    // Equal paths are not enough for isSameFile; the two compare as the same only after assign.
    EXPECT_FALSE(one.isSameFile(two));  // two URL objects
    two.assign(one);
    EXPECT_TRUE(one.isSameFile(two));

    fileT r1, r2;
    makeFSRef(at("a.txt"), r1.fref);
    r1.isFrefValid = true;
    r2.assign(r1);
    EXPECT_TRUE(r1.isSameFile(r2));
    // A reference outlives the file it named.
    fs::remove(at("a.txt"));
    // Validity is checked against the disk, so the reference turns invalid although its fields did
    // not change.
    EXPECT_FALSE(isValidFSRef(r1.fref));
    writeText(at("a.txt"), "new file, new inode");
    struct stat st {};
    ::stat(at("a.txt").c_str(), &st);
    // The file system may give the freed inode to the new file. The old reference could then look
    // valid again, so the checks apply only when the inodes differ.
    if (st.st_ino != r1.fref.inode) {
        EXPECT_FALSE(isValidFSRef(r1.fref));
        EXPECT_NE(r1.openRead(), 0);
    }
}

TEST_F(FileT, SavePanelChoosesOrCancels)
{
    kv::ScriptedPanelHost panels;
    kdtest::UseAsCurrent<kv::PanelHost> panelsInUse(panels);
    // The answers are used up in this order: the first panel is cancelled, the second chooses a
    // path.
    panels.cancel();
    panels.choose(at("saved.tif"));

    fileT::savePanelRequestT request;
    request.file.setURL(kv::fileUrl(at("before.tif")));
    kv::Url home = kv::fileUrl(dir_.string(), true);
    kv::Value exts = kv::Value::array();
    exts.append("NII.GZ");
    exts.append("tif");
    EXPECT_EQ(fileT::runSavePanel(request, &home, exts, "name.tif", "Save", "Where?", "Save"), 257);
    // A cancelled panel must leave the file of the request as it was.
    EXPECT_EQ(request.file.pathString('/').value(), at("before.tif"));
    EXPECT_EQ(fileT::runSavePanel(request, &home, kv::Value(), "", "", "", ""), 0);
    EXPECT_EQ(request.file.pathString('/').value(), at("saved.tif"));

    auto seen = panels.seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].directory.value(), dir_.string());
    EXPECT_EQ(seen[0].defaultName, "name.tif");
    // Extensions are put in lower case, and a compound one ending in ".gz" carries "gzip" as its
    // second field. An empty list, as in the second panel, sets no types.
    EXPECT_EQ(seen[0].allowedTypes,
              (std::vector<kv::ContentType>{{"nii.gz", "gzip"}, {"tif", ""}}));
    EXPECT_TRUE(seen[1].allowedTypes.empty());
    EXPECT_TRUE(seen[0].showsResizeIndicator);
}

TEST(AppleDouble, SidecarsRoundTripAndDamagedOnesAreRefused)
{
    kv::forks::Sidecar s;
    s.hasFinderInfo = true;
    s.finder.setType(kv::fourCharCode("kvPf"));
    s.finder.setCreator(kv::fourCharCode("keLv"));
    s.resourceFork = {1, 2, 3, 4, 5};
    // An entry the sidecar code has no field for. It must survive the round trip, or rewriting a
    // sidecar would lose other data.
    s.otherEntries.push_back({12, {9, 9}});
    kv::forks::Bytes b = kv::forks::encodeSidecar(s);
    // An AppleDouble header takes 26 bytes: magic number, version, filler and entry count. The
    // magic number 0x00051607 is stored with its high byte first.
    ASSERT_GE(b.size(), 26u);
    EXPECT_EQ(b[0], 0x00);
    EXPECT_EQ(b[1], 0x05);
    EXPECT_EQ(b[2], 0x16);
    EXPECT_EQ(b[3], 0x07);
    kv::forks::Sidecar back;
    ASSERT_EQ(kv::forks::decodeSidecar(b.data(), b.size(), back), 0);
    EXPECT_EQ(back.finder.type(), kv::fourCharCode("kvPf"));
    EXPECT_EQ(back.resourceFork, s.resourceFork);
    ASSERT_EQ(back.otherEntries.size(), 1u);
    EXPECT_EQ(back.otherEntries[0].first, 12u);

    // The cuts leave no data, part of the header, part of the first entry's descriptor, and all
    // but the last byte.
    for (std::size_t cut : {std::size_t(0), std::size_t(10), std::size_t(30), b.size() - 1}) {
        kv::forks::Sidecar bad;
        EXPECT_NE(kv::forks::decodeSidecar(b.data(), cut, bad), 0) << cut;
    }
    kv::forks::Bytes lying = b;
    // A descriptor holds id, offset and length in 4 bytes each, so byte 8 of the first is the high
    // byte of its length. 0x7F there claims more than two thousand million bytes.
    lying[26 + 8] = 0x7F;  // the first entry claims a huge length
    kv::forks::Sidecar bad;
    EXPECT_NE(kv::forks::decodeSidecar(lying.data(), lying.size(), bad), 0);
}

TEST_F(FileT, ResourceForkBytesKeepTheFinderInfo)
{
    writeText(at("p.kvpref"), "data");
    fileT f(kv::fileUrl(at("p.kvpref")));
    f.create(kv::fourCharCode("keLv"), kv::fourCharCode("kvPf"));
    // The codes and the resource fork share the sidecar, so writing the fork has to carry over the
    // codes that create stored.
    EXPECT_EQ(kv::forks::writeResourceFork(at("p.kvpref"), {7, 8, 9}), 0);
    kv::forks::Bytes fork;
    EXPECT_EQ(kv::forks::readResourceFork(at("p.kvpref"), fork), 0);
    EXPECT_EQ(fork, (kv::forks::Bytes{7, 8, 9}));
    kv::forks::FinderInfo info;
    EXPECT_EQ(kv::forks::readFinderInfo(at("p.kvpref"), info), 0);
    EXPECT_EQ(info.type(), kv::fourCharCode("kvPf"));
    EXPECT_EQ(readText(at("p.kvpref")), "data");
    // No temporary files stay behind.
    int entries = 0;
    for (auto& e : fs::directory_iterator(dir_)) {
        (void)e;
        ++entries;
    }
    // The data file and its sidecar.
    EXPECT_EQ(entries, 2);
}

TEST_F(FileT, FileItemsCarryValueFileAndName)
{
    fileItemT empty;
    EXPECT_EQ(empty.value, 0);
    EXPECT_FALSE(empty.file.url);
    // The name buffer is empty in a default item and has its 258 bytes once the item is made from
    // a URL.
    EXPECT_EQ(empty.name.bufferSize(), 0);
    fileItemT item(kv::fileUrl(at("seg.dat")), 4096);
    EXPECT_EQ(item.value, 4096);
    EXPECT_EQ(item.file.name(), "seg.dat");
    EXPECT_EQ(item.name.bufferSize(), 258);
}

} // namespace
