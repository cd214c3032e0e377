// The vendor formats reach their readers through the open-file dispatcher.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "formats/openFileDispatcher.h"
#include "formats/vendor/BioImageMetalImage.h"
#include "formats/vendor/BioImagePCX.h"
#include "formats/vendor/OlympusFluoviewTiff.h"
#include "formats/vendor/vendorReaders.h"
#include "formats/tests/tiffTestSupport.h"
#include "platform/byteOrder.h"
#include "platform/testing/kdtest.h"

namespace {

// The image comes back through the slot and the status through the reference, so a test can check
// both after one call. A refused file leaves the slot null.
std::unique_ptr<BioImage> dispatch(const std::string& path, kvStatus& status)
{
    std::unique_ptr<BioImage> slot;
    PacketLocation location(path);
    status = openFileDispatcher(location, &slot, true, nullptr, true);
    return slot;
}

} // namespace

TEST(VendorReaders, TheDispatcherOpensTheFormatsThroughTheirClasses)
{
    installVendorFormatReaders();
    kdtest::KeptValue<DispatcherHost> keptHost(dispatcherHost());
    // With no fallback in place, a file can only be opened by a reader the dispatcher itself leads
    // to. The kept value holds the host's settings from before this change.
    dispatcherHost().fallbackOpen = nullptr;

    std::vector<std::uint8_t> pcx(128, 0);
    // A PCX header stores the last column and row, not the size: xmax 1 and ymax 0 give an image
    // of 2 x 1. Byte 3 is the bits per pixel, byte 65 the number of colour planes and offset 66
    // the bytes per line.
    pcx[3] = 8;
    kv::storeLE16(pcx.data() + 8, 1);  // 2 x 1
    kv::storeLE16(pcx.data() + 66, 2);
    pcx[65] = 1;
    // In PCX data a byte with its two top bits set is a run: 0xC2 means the next byte, 7, is
    // repeated twice. That fills the single line of two bytes.
    pcx.insert(pcx.end(), {0xC2, 7});
    const std::string pcxPath = kdtest::testPath("a.PCX");
    kdtest::writeFileBytes(pcxPath, pcx);
    kvStatus st = 0;
    auto image = dispatch(pcxPath, st);
    ASSERT_EQ(st, 0) << lastErrorMessage();
    EXPECT_NE(dynamic_cast<BioImagePCX*>(image.get()), nullptr);

    std::ofstream(kdtest::testPath("v.mhd")) << "DimSize = 2 1\nElementType = MET_UCHAR\nElementDataFile = v.raw\n";
    kdtest::writeFileBytes(kdtest::testPath("v.raw"), {1, 2});
    // The voxel file is opened here, not its header: the reader has to find v.mhd beside it to
    // learn the size and type.
    image = dispatch(kdtest::testPath("v.raw"), st);
    ASSERT_EQ(st, 0);
    EXPECT_NE(dynamic_cast<BioImageMetalImage*>(image.get()), nullptr);

    // A Fluoview TIFF of three frames is taken by its class before the other TIFF readers.
    std::vector<unsigned char> mm(1284, 0);
    mm[284] = 'Z';
    kv::storeLE32(mm.data() + 300, 1);
    TiffBuilder tb;
    // Byte 4 of a TIFF header holds the offset of the first directory. Each addDirectory call gets
    // the place of the link that must point to it and returns the place of its own link, which
    // chains the three frames.
    std::uint32_t next = 4;
    for (int d = 0; d < 3; ++d) {
        // Both pixels of a frame hold the frame's number, so the value 2 read at the end shows
        // that the third directory became frame 2. Two 16-bit pixels make the strip's 4 bytes.
        const std::uint32_t at = tb.addData(TiffBuilder::u16({std::uint32_t(d), std::uint32_t(d)}));
        std::vector<TiffBuilder::Tag> tags = {TiffBuilder::shortTag(256, 2), TiffBuilder::shortTag(257, 1),
                                              TiffBuilder::shortTag(258, 16), TiffBuilder::longTag(273, at),
                                              TiffBuilder::shortTag(278, 1), TiffBuilder::longTag(279, 4)};
        // Only the first directory carries the private tag with the Fluoview block. The later
        // frames have plain tags alone.
        if (d == 0)
            tags.push_back({34361, 1, std::uint32_t(mm.size()), mm});
        next = tb.addDirectory(tags, next);
    }
    const std::string fluoview = kdtest::testPath("f.tif");
    kdtest::writeFileBytes(fluoview, tb.bytes);
    image = dispatch(fluoview, st);
    ASSERT_EQ(st, 0) << lastErrorMessage();
    ASSERT_NE(dynamic_cast<OlympusFluoviewTiff*>(image.get()), nullptr);
    EXPECT_EQ(image->frameCount(), 3);
    EXPECT_EQ(kv::loadLE16(image->frameData(2, 0, 0, 0)), 2);
}

TEST(VendorReaders, APipeIsRefusedWhateverReaderItsNameLeadsTo)
{
    installVendorFormatReaders();
    kdtest::KeptValue<DispatcherHost> keptHost(dispatcherHost());
    kdtest::TempFolder temp;
    // The names lead to many different readers, yet one message is expected for all of them, so
    // the outcome must not depend on the extension.
    for (const char* name : {"f.nii", "f.nii.gz", "f.nrrd", "f.nhdr", "f.tif", "f.edf", "f.czi", "f.img", "f.kvcor",
                             "f.txt", "f.pic", "f.mhd", "f.oib", "f.xyz"}) {
        SCOPED_TRACE(name);
        // A reader that waited for a writer would be let go after a while, and read nothing.
        kdtest::NamedPipe pipe(temp.path(name));
        // Without a real pipe at the path the dispatcher would meet a missing file, and the check
        // would be about something else.
        ASSERT_TRUE(pipe.made());
        kvStatus st = 0;
        dispatch(temp.path(name), st);
        EXPECT_EQ(st, kStatusMessageStored);
        EXPECT_EQ(lastErrorMessage(), "\"" + std::string(name) + "\" cannot be opened: it is a pipe, not a file.");
    }
}

TEST(VendorReaders, ADetachedNrrdHeaderOpensWithItsDataFile)
{
    installVendorFormatReaders();
    kdtest::KeptValue<DispatcherHost> keptHost(dispatcherHost());
    dispatcherHost().fallbackOpen = nullptr;
    kdtest::TempFolder temp;
    std::ofstream(temp.path("vol.nhdr")) << "NRRD0004\ntype: uchar\ndimension: 3\nsizes: 3 2 2\nencoding: raw\n"
                                            "data file: vol.raw\n";
    kdtest::writeFileBytes(temp.path("vol.raw"), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    // The extension alone, here in upper case, has to lead to the NRRD row, as the first two
    // arguments are zero.
    EXPECT_EQ(int(dispatchRowFor(0, 0, "vol.NHDR", false)), int(DispatchRow::nrrd));
    kvStatus st = -1;
    auto image = dispatch(temp.path("vol.nhdr"), st);
    ASSERT_EQ(st, 0) << lastErrorMessage();
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->planeCount, 2);
    // The sizes 3 2 2 give planes of 6 bytes. Index 5 of plane 1 is therefore byte 6 + 5 = 11 of
    // the data file, its last one, which holds 12.
    EXPECT_EQ(static_cast<const std::uint8_t*>(image->frameData(0, 0, 0, 1))[5], 12);
}

TEST(VendorReaders, AnImgThatIsNoArgusImageSaysWhatItIs)
{
    installVendorFormatReaders();
    kdtest::KeptValue<DispatcherHost> keptHost(dispatcherHost());
    dispatcherHost().fallbackOpen = nullptr;
    kdtest::TempFolder temp;
    // the voxels of a NIfTI pair: a 348-byte header beside them
    std::vector<std::uint8_t> hdr(348, 0);
    kv::storeLE32(hdr.data(), 348);
    // Four bytes are copied so that the closing null goes in too. "ni1" marks a header whose
    // voxels lie in a separate file, while a single-file NIfTI has "n+1" there.
    std::memcpy(hdr.data() + 344, "ni1", 4);
    kdtest::writeFileBytes(temp.path("pair.hdr"), hdr);
    kdtest::writeFileBytes(temp.path("pair.img"), std::vector<std::uint8_t>(64, 1));
    kdtest::writeFileBytes(temp.path("other.img"), std::vector<std::uint8_t>(2048, 1));
    const struct {
        const char* name;
        const char* message;
    } cases[] = {
        {"pair.img", "The file holds the voxels of the NIfTI or Analyze header \"pair.hdr\" beside it: header and data "
                     "pairs cannot be opened; save the volume as one \".nii\" file."},
        {"other.img", "The file is no Argus image: it does not begin as one."},
    };
    for (const auto& c : cases) {
        // The status starts at a value that is neither success nor the expected one, so a
        // dispatcher that left it untouched would fail the check.
        kvStatus st = -1;
        EXPECT_EQ(dispatch(temp.path(c.name), st), nullptr);
        EXPECT_EQ(st, kStatusMessageStored) << c.name;
        EXPECT_EQ(lastErrorMessage(), c.message);
    }
    // its header says the same, also with an extension after it, and no converter is looked for
    hdr.resize(352, 0);
    kdtest::writeFileBytes(temp.path("ext.hdr"), hdr);
    kdtest::writeFileBytes(temp.path("ext.img"), std::vector<std::uint8_t>(64, 1));
    for (const char* name : {"pair.hdr", "ext.hdr"}) {
        PacketLocation at(temp.path(name));
        EXPECT_EQ(openFileDispatcher(at), kStatusMessageStored);
        EXPECT_EQ(lastErrorMessage(), "\"" + std::string(name) +
                                          "\": The file is the header of a NIfTI or Analyze header and data pair: "
                                          "such pairs cannot be opened; save the volume as one \".nii\" file.");
    }
}
