// Appending images and frame ranges as packets of the program's own data files.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/byteOrder.h"
#include "formats/nifti/BioImageNii.h"
#include "formats/packetExport.h"
#include "formats/tests/writerTestSupport.h"
#include "foundation/fileT.h"
#include "platform/status.h"
#include "platform/appleDouble.h"
#include "platform/url.h"

namespace {

// The last packet of a data file.
int readLastPacket(BioImage& back, const std::string& path)
{
    back.setFilePath(path);
    const int st = back.loadRecord(2, 0, false);
    for (int i = 0; st == 0 && i < 20000 && back.loadedFrames.load() >= 0 &&
                    back.loadedFrames.load() < back.frameCount() && !back.loadFailed.load();
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return st;
}

} // namespace

TEST(PacketExport, FrameRangesAndNewFilesGetTheirPacketsAndIds)
{
    const std::string dir = outputFolder("packets");
    const std::string path = dir + "/out.dtf";
    BioImage im(2);
    fillImage(im, 2, 4, 4, 1, 10, 1, [](int f, int, int, int k) { return 100 * f + k; });
    im.dataIdString("CELL__0001", false);
    fileT target(kv::fileUrl(path));
    ASSERT_EQ(appendDataPacket(im, target, 2, 4), 0);

    kv::forks::FinderInfo info;
    ASSERT_EQ(kv::forks::readFinderInfo(path, info), 0);
    EXPECT_EQ(info.type(), kv::fourCharCode("kvBI"));
    BioImage back(2);
    ASSERT_EQ(readLastPacket(back, path), 0);
    ASSERT_EQ(back.frameCount(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(*back.frameTimeEntry(i), *im.frameTimeEntry(2 + i));
        EXPECT_EQ(static_cast<std::uint16_t*>(back.frameData(i, 0, 0, 0))[1], 100 * (2 + i) + 1);
    }
    const std::string firstId = back.dataId();

    // a second packet takes the next id of the file
    ASSERT_EQ(appendDataPacket(im, target, -1, -1), 0);
    BioImage second(2);
    ASSERT_EQ(readLastPacket(second, path), 0);
    EXPECT_EQ(second.frameCount(), 10);
    EXPECT_EQ(second.ownDataIdNumber(), back.ownDataIdNumber() + 1) << firstId << " then " << second.dataId();
}

TEST(PacketExport, TheImagesOwnFileIsRefusedAndSwappedChannelsAreWrittenOnly)
{
    const std::string dir = outputFolder("packetswap");
    const std::string own = dir + "/own.dtf", other = dir + "/other.dtf";
    BioImage im(1);
    fillImage(im, 1, 2, 2, 4, 2, 1, [](int, int, int c, int) { return 10 * (c + 1); });
    im.dataIdString("SWAP__0001", false);
    fileT ownTarget(kv::fileUrl(own));
    ASSERT_EQ(appendDataPacket(im, ownTarget, -1, -1), 0);

    BioImage loaded(1);
    ASSERT_EQ(readLastPacket(loaded, own), 0);
    const std::int64_t ownSize = std::filesystem::file_size(own);
    EXPECT_EQ(appendDataPacket(loaded, ownTarget, -1, -1), 266);
    EXPECT_EQ(lastErrorMessage(), "Append a data packet to the same file is not possible.");
    EXPECT_EQ(std::int64_t(std::filesystem::file_size(own)), ownSize);

    exportSwapChannels = true;
    fileT otherTarget(kv::fileUrl(other));
    ASSERT_EQ(appendDataPacket(loaded, otherTarget, -1, -1), 0);
    exportSwapChannels = false;
    // the image is still its own file's packet, unswapped
    EXPECT_EQ(loaded.datafile.path(), own);
    EXPECT_EQ(static_cast<std::uint8_t*>(loaded.frameData(1, 0, 0, 0))[0], 10);
    BioImage swapped(1);
    ASSERT_EQ(readLastPacket(swapped, other), 0);
    const int want[4] = {30, 40, 10, 20};
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(static_cast<std::uint8_t*>(swapped.frameData(1, c, 0, 0))[0], want[c]) << "channel " << c + 1;
}

TEST(PacketExport, AVolumeShownFromItsMappedFileIsWrittenWithItsVoxels)
{
    const std::string dir = outputFolder("packetnifti");
    BioImage source(kPixelS16);
    ASSERT_EQ(source.setupFormat({1, 1}, kPixelS16, 5, 4, 1, 3, 2), 0);
    for (int f = 0; f < 3; ++f)
        for (int z = 0; z < 2; ++z) {
            auto* p = static_cast<std::int16_t*>(source.frameData(f, 0, 0, z));
            for (int i = 0; i < 20; ++i)
                p[i] = std::int16_t(i * 11 - f * 500 + z * 3);
        }
    const std::string nii = dir + "/volume.nii";
    ASSERT_EQ(BioImage::exportNiftiForImage(source, &nii, nullptr, 1, true, nullptr, false, false, false), 0);
    BioImageNii volume;
    ASSERT_EQ(volume.openFile(nii, nullptr), 0);

    // the whole volume and a range of its frames
    for (const auto& [first, last, from] : {std::tuple{-1, -1, 0}, std::tuple{1, 2, 1}}) {
        const std::string path = dir + "/out" + std::to_string(from) + ".dtf";
        SCOPED_TRACE(path);
        fileT target(kv::fileUrl(path));
        ASSERT_EQ(appendDataPacket(volume, target, first, last), 0);
        BioImage back(kPixelS16);
        ASSERT_EQ(readLastPacket(back, path), 0);
        ASSERT_EQ(back.frameCount(), 3 - from);
        ASSERT_EQ(back.planeCount, 2);
        for (int f = 0; f < back.frameCount(); ++f)
            for (int z = 0; z < 2; ++z)
                EXPECT_EQ(std::memcmp(back.frameData(f, 0, 0, z), source.frameData(f + from, 0, 0, z), 40), 0)
                    << "frame " << f << " plane " << z;
    }
    // the volume is still shown from its own file
    EXPECT_EQ(volume.pixelBase(), volume.volume.voxels);
}
