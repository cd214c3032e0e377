// Bio-Rad PIC files: elements of one image per channel, the side files, and
// headers that count more images than the file holds.
#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "formats/vendor/BioImageBiorad.h"
#include "platform/byteOrder.h"
#include "platform/testing/kdtest.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// npic images of nx x ny; pixel values of image k are k + 1 (words for 16-bit).
std::string picFile(const std::string& name, int nx, int ny, int npic, bool eightBit, int storedImages = -1,
                    int id = 12345)
{
    Bytes b(76, 0);
    kv::storeLE16(b.data(), std::uint16_t(nx));
    kv::storeLE16(b.data() + 2, std::uint16_t(ny));
    kv::storeLE16(b.data() + 4, std::uint16_t(npic));
    kv::storeLE16(b.data() + 14, eightBit ? 1 : 0);
    kv::storeLE16(b.data() + 54, std::uint16_t(id));
    kv::storeLE16(b.data() + 64, 60);
    const int n = std::abs(nx * ny);
    for (int k = 0; k < (storedImages < 0 ? npic : storedImages); ++k)
        for (int i = 0; i < n; ++i)
            eightBit ? b.push_back(std::uint8_t(k + 1)) : kv::appendLE16(b, std::uint16_t(k + 1));
    const std::string p = kdtest::testPath(name + ".pic");
    kdtest::writeFileBytes(p, b);
    return p;
}

void sideXml(const std::string& name, int sizeC, const char* root = "MicroscopyExperiment")
{
    std::ofstream(kdtest::testPath(name + ".lse.xml"))
        << "<?xml version=\"1.0\"?><" << root << "><Image><Pixels SizeC=\"" << sizeC << "\"/></Image></" << root
        << ">";
}

int firstValue(BioImage& image, int channel)
{
    const void* p = image.frameData(0, channel, 0, 0);
    return image.bytesPerPixel() == 1 ? *static_cast<const std::uint8_t*>(p) : kv::loadLE16(p);
}

} // namespace

TEST(BioImageBiorad, ElementsAreOneImagePerChannel)
{
    sideXml("six", 2);
    BioImageBiorad image;
    ASSERT_EQ(image.readFile(picFile("six", 4, -3, 6, true)), 0);
    EXPECT_EQ(image.wavelengthCount, 2);
    EXPECT_EQ(image.elementCount(), 3);
    EXPECT_EQ(image.sensorRect.s.x, 4);
    EXPECT_EQ(image.sensorRect.s.y, 3);  // a negative size counts by its absolute value
    EXPECT_EQ(image.pixelType_(), 1);
    EXPECT_EQ(image.sourceFormat, 1);
    EXPECT_EQ(image.formatName(), "BioRad format");
    EXPECT_EQ(image.displayRanges[0].lutIndex, 8005);
    EXPECT_EQ(image.displayRanges[1].lutIndex, 8007);

    ASSERT_EQ(image.gotoElement(1), 0);
    EXPECT_EQ(firstValue(image, 0), 3);  // image 2
    EXPECT_EQ(firstValue(image, 1), 4);  // image 3
    EXPECT_EQ(image.currentElementIndex(), 1);
    ASSERT_EQ(image.stepElement(1), 0);
    EXPECT_EQ(image.stepElement(1), 256);  // beyond the last element
    EXPECT_EQ(image.currentElementIndex(), 2);
    EXPECT_EQ(firstValue(image, 1), 6);
    ASSERT_EQ(image.stepElement(0), 0);
    EXPECT_EQ(image.currentElementIndex(), 1);
}

TEST(BioImageBiorad, ElementCountsAndPixelSizes)
{
    struct Case {
        const char* name;
        int npic, stored, sizeC;  // sizeC 0: no side file
        bool eightBit;
        std::int64_t elements;
        int pixelType;
    };
    const Case cases[] = {
        {"five", 5, 5, 2, true, 2, 1},          // images 0-3; image 4 has no partner
        {"words", 3, 3, 0, false, 3, 2},        // 16-bit: 2 x nx x ny bytes an image
        {"cut", 200, 7, 0, true, 7, 1},         // the header counts more images than the file holds
        {"wrongroot", 4, 4, -2, true, 4, 1},    // lse.xml with another root: one channel
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.sizeC > 0)
            sideXml(c.name, c.sizeC);
        else if (c.sizeC < 0)
            sideXml(c.name, -c.sizeC, "Other");
        BioImageBiorad image;
        ASSERT_EQ(image.readFile(picFile(c.name, 5, 2, c.npic, c.eightBit, c.stored)), 0);
        EXPECT_EQ(image.elementCount(), c.elements);
        EXPECT_EQ(image.pixelType_(), c.pixelType);
        ASSERT_EQ(image.gotoElement(c.elements - 1), 0);
        EXPECT_EQ(firstValue(image, 0), int(c.elements * image.wavelengthCount - image.wavelengthCount + 1));
        EXPECT_EQ(image.gotoElement(c.elements), 256);
    }
}

TEST(BioImageBiorad, CmtTimesAreRelativeToTheThirdImage)
{
    std::ofstream(kdtest::testPath("timed.CMT")) << "Live collection\n"
                                                 << "Image 1 saved at  12:00:00 on 1 May\n"
                                                 << "Image 3 saved at  12:00:10 on 1 May\n"
                                                 << "Image 9 saved at  13:00:00 on 1 May\n"
                                                 << "saved at 11:00:00 without a number\n";
    BioImageBiorad image;
    ASSERT_EQ(image.readFile(picFile("timed", 2, 2, 4, true)), 0);
    EXPECT_EQ(image.reader.timeKind, 2);
    ASSERT_EQ(image.reader.imageTimes.count(), 4);
    EXPECT_EQ(image.reader.imageTimes.data()[0], -10);
    EXPECT_EQ(image.reader.imageTimes.data()[1], -43210);
    EXPECT_EQ(image.reader.imageTimes.data()[2], 0);
    EXPECT_EQ(image.reader.lens, 60);

    BioImageBiorad untimed;
    ASSERT_EQ(untimed.readFile(picFile("untimed", 2, 2, 4, true)), 0);
    EXPECT_EQ(untimed.reader.timeKind, 0);
    EXPECT_EQ(untimed.reader.imageTimes.count(), 0);
}

TEST(BioImageBiorad, WrongIdShortHeaderAndMissingFileAreRefused)
{
    BioImageBiorad a, b, c;
    EXPECT_EQ(a.readFile(picFile("id", 2, 2, 1, true, -1, 12346)), 256);
    const std::string shortFile = kdtest::testPath("short.pic");
    kdtest::writeFileBytes(shortFile, Bytes(40, 0));
    EXPECT_EQ(b.readFile(shortFile), 260);
    EXPECT_EQ(c.readFile(kdtest::testPath("none.pic")), 256);
    EXPECT_EQ(c.gotoElement(0), 256);  // nothing open
}

TEST(BioImageBiorad, CutCopiesShowOnlyTheImagesTheyHold)
{
    const std::vector<std::uint8_t> full = kdtest::readFileBytes(picFile("whole", 3, 2, 4, false));
    const std::string path = kdtest::testPath("cutcopy.pic");
    for (std::size_t n = 0; n < full.size(); n += 5) {
        SCOPED_TRACE(n);
        kdtest::writeFileBytes(path, std::vector<std::uint8_t>(full.begin(), full.begin() + std::ptrdiff_t(n)));
        BioImageBiorad image;
        const int status = image.readFile(path);
        const std::int64_t whole = n < 76 ? 0 : std::int64_t(n - 76) / 12;
        if (whole == 0) {
            EXPECT_NE(status, 0);
            continue;
        }
        ASSERT_EQ(status, 0);
        EXPECT_EQ(image.elementCount(), whole);
        EXPECT_EQ(image.gotoElement(whole), 256);
    }
}
