#include <gtest/gtest.h>

#include "foundation/PacketLocation.h"
#include "foundation/fileT.h"
#include "formats/openFileDispatcher.h"
#include "formats/tiffWriter.h"
#include "image/document/ImageOptions.h"
#include "image/sequence/ConfiguredImage.h"
#include "platform/byteOrder.h"
#include "platform/status.h"
#include "platform/testing/kdtest.h"
#include "platform/url.h"

// A configured image whose element is a TIFF file reads it through the
// dispatcher, and its configuration file opens through the dispatcher's row.
TEST(ConfiguredImageReaders, TiffElementsAndConfigurationFilesOpenThroughTheDispatcher)
{
    ImageOptions::saveBackParameters = false;
    const std::string tif = kdtest::testPath("planes.tif");
    BioImage source(kPixelU16);
    ASSERT_EQ(source.setupFormat({1, 1}, kPixelU16, 4, 3, 1, 1, 1), 0);
    for (int i = 0; i < 12; ++i)
        static_cast<std::uint16_t*>(source.frameData(0, 0, 0, 0))[i] = std::uint16_t(1000 + i);
    fileT target(kv::fileUrl(tif));
    ASSERT_EQ(writeTiffFile(source, 0, false, target, 0, 0, 0, 0, kv::fourCharCode("keLv"), false, false), 0);

    const std::string cimg = kdtest::testPath("planes.cimg");
    {
        ConfiguredImage img;
        ConfiguredImageElement* e = img.configuration->element(0, 0, 0, 0);
        e->url = kv::fileUrl(tif);
        e->bitem.frame = 0;
        e->isKey = e->isRoiKey = true;
        ASSERT_EQ(img.loadAt(0, 0, false), 0);
        ASSERT_EQ(img.pixelType_(), kPixelU16);
        const auto* p = static_cast<const std::uint16_t*>(img.frameData(0, 0, 0, 0));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p[0], 1000);
        EXPECT_EQ(p[11], 1011);
        ASSERT_EQ(img.saveAs(cimg, 0), 0);
    }
    PacketLocation location(cimg);
    EXPECT_EQ(openFileDispatcher(location, nullptr, true, nullptr, true), 0);

    std::vector<std::uint8_t> bytes = kdtest::readFileBytes(cimg);
    kv::storeLE32(bytes.data() + 16, 2);  // a form version the program does not know
    kdtest::writeFileBytes(cimg, bytes);
    PacketLocation again(cimg);
    // The failed open goes on to the dispatcher's fallback, which cannot read it either.
    EXPECT_NE(openFileDispatcher(again, nullptr, true, nullptr, true), 0);
}
