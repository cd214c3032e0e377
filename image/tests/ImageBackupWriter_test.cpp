// The background backup of a recording, opened back as an image file.
#include <filesystem>
#include <vector>

#include <gtest/gtest.h>

#include "image/document/BioImage.h"
#include "image/document/ImageBackupWriter.h"
#include "element/tests/ElOpTestSupport.h"
#include "platform/dispatch.h"
#include "platform/qt/testing/qtTesting.h"

namespace {

class Backup : public TempFolder {
protected:
    // The header is packed on the main thread: keep serving it while jobs run.
    static void finish(ImageBackupWriter& w)
    {
        // The loop comes before waitUntilDone() because a blocked main thread could not serve the
        // queued header work. The round limit keeps a writer that stays busy from holding the loop
        // forever.
        for (int i = 0; i < 100000 && w.isBusy(); ++i) {
            kv::dispatch::drainMainQueue();
            kv::qt::testing::pumpEvents(0);
        }
        w.waitUntilDone();
    }
    // A 20-frame 16-bit recording of 6 x 4 pixels with its frame times.
    static void record(BioImage& im)
    {
        ASSERT_EQ(im.setupFormat({1, 1}, 2, 6, 4, 1, 20, 1), 0);
        im.title = "cells";
        for (int f = 0; f < 20; ++f) {
            *im.frameTimeEntry(f) = 100 * f + 3;
            auto* p = static_cast<std::uint16_t*>(im.frameData(f, 0, 0, 0));
            // No two pixels of the recording are equal: a frame spans 23 * 7 = 161, less than the
            // step of 1000 between frames. A misplaced pixel or frame therefore shows in the
            // comparison. The largest value, 19161, fits in 16 bits.
            for (int k = 0; k < 24; ++k)
                p[k] = std::uint16_t(f * 1000 + k * 7);
        }
    }
};

} // namespace

TEST_F(Backup, ARecordingOpensBackWithItsPixels)
{
    BioImage im(2);
    record(im);
    ImageBackupWriter w(im);
    w.folder = dir.string();
    int failures = 0;
    w.reportFailure = [&](int, const std::string&) { ++failures; };
    for (int f = 0; f < 20; ++f)
        w.backupFrame(f);
    finish(w);
    EXPECT_EQ(failures, 0);
    const std::string p = path("image file backup (cells).dtf");
    ASSERT_TRUE(std::filesystem::exists(p));
    std::vector<std::uint8_t> bytes;
    ElOpFile(p).readAll(bytes);
    // The file is 1024 + 4 bytes longer than the stored image, and its last four bytes repeat the
    // total size, low byte first.
    const std::uint64_t total = im.storedByteSize() + 1024 + 4;
    ASSERT_EQ(bytes.size(), total);
    // The top byte is widened to unsigned before the shift, as a byte of 128 or more shifted by 24
    // would not fit in an int.
    const std::uint32_t tail = bytes[total - 4] | bytes[total - 3] << 8 | bytes[total - 2] << 16 |
                               std::uint32_t(bytes[total - 1]) << 24;
    EXPECT_EQ(tail, total);

    // Created with type 1, so the type 2 found below must come from the file.
    BioImage back(1);
    back.setFilePath(p);
    ASSERT_EQ(back.loadRecord(0, 0, false), 0);
    EXPECT_EQ(back.frameCount(), 20);
    EXPECT_EQ(back.pixelType_(), 2);
    ASSERT_EQ(back.elopDatabuf.count(), im.elopDatabuf.count());
    EXPECT_EQ(std::memcmp(back.elopDatabuf.data(), im.elopDatabuf.data(), std::size_t(im.elopDatabuf.count())), 0);

    // a second recording replaces the file
    *static_cast<std::uint16_t*>(im.frameData(3, 0, 0, 0)) = 4242;
    // The same writer takes a new run after finish(). Frame 3 now starts with 4242 instead of
    // 3000, which tells the new file from the old.
    for (int f = 0; f < 20; ++f)
        w.backupFrame(f);
    finish(w);
    BioImage again(1);
    again.setFilePath(p);
    ASSERT_EQ(again.loadRecord(0, 0, false), 0);
    EXPECT_EQ(*static_cast<std::uint16_t*>(again.frameData(3, 0, 0, 0)), 4242);
}

TEST_F(Backup, FailuresAreReportedOnceAndTheRecordingStaysWhole)
{
    BioImage im(2);
    record(im);
    const std::vector<std::uint8_t> before(im.elopDatabuf.data(), im.elopDatabuf.data() + im.elopDatabuf.count());
    ImageBackupWriter w(im);
    // The folder does not exist, so writing fails; twenty frames are handed over but one failure
    // is expected.
    w.folder = path("no such folder");
    int failures = 0;
    w.reportFailure = [&](int st, const std::string&) {
        EXPECT_NE(st, 0);
        ++failures;
    };
    for (int f = 0; f < 20; ++f)
        w.backupFrame(f);
    finish(w);
    EXPECT_EQ(failures, 1);
    EXPECT_FALSE(w.isBusy());
    EXPECT_EQ(std::memcmp(before.data(), im.elopDatabuf.data(), before.size()), 0);

    // no name: no file
    BioImage unnamed(2);
    record(unnamed);
    unnamed.title.clear();
    ImageBackupWriter u(unnamed);
    u.folder = dir.string();
    // The file name contains the title, and with an empty title not even an empty file may appear.
    u.backupFrame(0);
    finish(u);
    EXPECT_TRUE(std::filesystem::is_empty(dir));
}
