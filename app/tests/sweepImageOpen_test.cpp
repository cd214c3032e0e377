// A calcium-imaging sweep reached through a 3-D image parameter file (type
// "kv3p") opens as a sweep image and is computed from its stored settings.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "formats/openFileDispatcher.h"
#include "image/document/ImageOptions.h"
#include "platform/appleDouble.h"
#include "platform/byteOrder.h"
#include "platform/status.h"
#include "platform/testing/kdtest.h"
#include "platform/url.h"
#include "processing/HighImage.h"

namespace {

class SweepOpen : public kdtest::TempFolderTest {
protected:
    kdtest::KeptValue<bool> saveBack{ImageOptions::saveBackParameters};
};

} // namespace

TEST_F(SweepOpen, AKv3pParameterFileOpensTheComputedSweep)
{
    ImageOptions::saveBackParameters = false;
    const std::string data = path("sweeps.dts");
    ElOpFile(data).create();
    // Two sweeps of 4 x 2 pixels and 6 frames; the image shows their average.
    std::int64_t second = 0;
    std::vector<std::uint8_t> elementBlocks;  // the element's parameter blocks, block 19 among them
    for (int s = 0; s < 2; ++s) {
        BioImage out(1);
        ASSERT_EQ(out.setupFormat({1, 1}, 2, 4, 2, 1, 6, 1), 0);
        for (std::int64_t f = 0; f < 6; ++f) {
            *out.frameTimeEntry(f) = std::int32_t(10 * f);
            auto* p = static_cast<std::uint16_t*>(out.frameData(f, 0, 0, 0));
            for (int k = 0; k < 8; ++k)
                p[k] = std::uint16_t(100 * (s + 1) + k + f);
        }
        out.setFilePath(data);
        ASSERT_EQ(out.saveToDataFile(2), 0);
        second = out.fpos;
    }
    {
        HighImageT<SeqImageOffline> h;
        h.setFilePath(data);
        h.fpos = 0;
        ASSERT_EQ(h.loadRecord(1, 0, false), 0);
        h.params.autofluoFactor = 1;
        h.params.signalSweeps.further = {HighImage::SweepLocation{data, second, ""}};
        h.sourceFormat = HighImage::sweepImageKind;
        ASSERT_EQ(h.saveToDataFile(1), 0);
        ElOpFile pf;
        ASSERT_EQ(h.paramFileLocation(pf, false), 0);
        elementBlocks = kdtest::readFileBytes(pf.path());
        ASSERT_FALSE(elementBlocks.empty());
    }

    // The parameter file: the element's blocks, the data file's URL (16) and
    // the element position (15), type "kv3p".
    std::vector<std::uint8_t> prm = elementBlocks;
    const std::string url = kv::fileUrl(data).text;
    kv::appendLE32(prm, std::uint32_t(url.size()));
    kv::appendLE32(prm, 16);
    prm.insert(prm.end(), url.begin(), url.end());
    kv::appendLE32(prm, 8);
    kv::appendLE32(prm, 15);
    kv::appendLE64(prm, 0);
    const std::string prmPath = path("sweep.view");
    ASSERT_TRUE(kdtest::writeFileBytes(prmPath, prm));
    kv::forks::FinderInfo info;
    info.setType(0x6B763370);  // 'kv3p'
    ASSERT_EQ(kv::forks::writeFinderInfo(prmPath, info), 0);

    PacketLocation l(prmPath);
    std::unique_ptr<BioImage> image;
    ASSERT_EQ(openFileDispatcher(l, &image, true, nullptr, true), 0) << lastErrorMessage();
    auto* sweep = dynamic_cast<HighImage*>(image.get());
    ASSERT_TRUE(sweep);
    EXPECT_EQ(sweep->sourceFormat, HighImage::sweepImageKind);
    EXPECT_EQ(sweep->pixelType_(), 6);
    ASSERT_EQ(sweep->params.signalSweeps.further.size(), 1u);
    auto* p = static_cast<float*>(sweep->frameData(3, 0, 0, 0));
    ASSERT_TRUE(p);
    EXPECT_FLOAT_EQ(p[5], 150 + 5 + 3);
}
