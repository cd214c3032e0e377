#include <gtest/gtest.h>

#include "platform/testing/macFileReferences.h"

#include <QAbstractItemModel>
#include <QLineEdit>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QTreeView>
#include <QUrl>
#include <QWidget>

#include <sys/resource.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>

#include "element/tests/ElOpTestSupport.h"
#include "foundation/Pref.h"
#include "foundation/flatten.h"
#include "foundation/messageT.h"
#include "image/document/ImageOptions.h"
#include "image/sequence/ConfiguredImage.h"
#include "image/sequence/ConfiguredImageConfigWindowController.h"
#include "platform/alertHost.h"
#include "platform/byteOrder.h"
#include "platform/status.h"
#include "platform/url.h"
#include "foundation/tests/PrefTestSupport.h"
#include "image/tests/KeptState.h"

namespace {

namespace fs = std::filesystem;

// The value of pixel i of frame f.
std::uint16_t valueOf(std::int64_t f, std::int64_t i) { return std::uint16_t(f * 100 + i); }

class Configured : public TempFolder {
protected:
    void SetUp() override
    {
        TempFolder::SetUp();
        ImageOptions::saveBackParameters = false;
    }
    // An own image data file of one channel whose pixels are valueOf(f, i), in the type's width.
    std::string writeImage(const std::string& name, int type, int w, int h, std::int64_t frames,
                           const std::function<double(std::int64_t, std::int64_t)>& value = valueOf)
    {
        BioImage out(type);
        EXPECT_EQ(out.setupFormat({1, 1}, std::uint32_t(type), w, h, 1, frames, 1), 0);
        for (std::int64_t f = 0; f < frames; ++f)
            for (std::int64_t i = 0; i < std::int64_t(w) * h; ++i)
                setPixel(out.frameData(f, 0, 0, 0), type, i, value(f, i));
        const std::string p = path(name);
        fs::create_directories(fs::path(p).parent_path());
        touch(p);
        out.setFilePath(p);
        EXPECT_EQ(out.saveToDataFile(2), 0);
        return p;
    }
    static void setPixel(void* plane, int type, std::int64_t i, double v)
    {
        switch (type) {
        case kPixelU8: static_cast<std::uint8_t*>(plane)[i] = std::uint8_t(v); break;
        case kPixelS8: static_cast<std::int8_t*>(plane)[i] = std::int8_t(v); break;
        case kPixelU16: static_cast<std::uint16_t*>(plane)[i] = std::uint16_t(v); break;
        default: FAIL() << "type " << type;
        }
    }
    // Assigns a file plane to a cell; the first assignment is the key element.
    static void assign(ConfiguredImage& img, std::int64_t f, std::int64_t c, std::int64_t s, std::int64_t z,
                       const std::string& file, std::int64_t frame, std::int64_t sub = 0)
    {
        ConfiguredImageElement* e = img.configuration->element(f, c, s, z);
        ASSERT_NE(e, nullptr);
        e->url = kv::fileUrl(file);
        e->dataid = kv::lastPathComponent(file);
        e->bitem.frame = frame;
        e->bitem.subRect = sub;
        if (!img.configuration->keyElement())
            e->isKey = true;
        if (!img.configuration->roiKeyElement(sub))
            e->isRoiKey = true;
    }
    // A configuration file of one cell, saved after the image was assembled.
    static void saveSingleCell(const std::string& file, std::int64_t frame, const std::string& cimg)
    {
        ConfiguredImage img;
        assign(img, 0, 0, 0, 0, file, frame);
        ASSERT_EQ(img.loadAt(0, 0, false), 0);
        ASSERT_EQ(img.saveAs(cimg, 0), 0);
    }
    static void configure(ConfiguredImage& img, std::array<int, 4> counts)
    {
        img.configuration->setCounts(counts);
        img.configuration->setupTree();
    }
    static std::vector<std::uint16_t> plane16(BioImage& img, std::int64_t f, std::int64_t n)
    {
        const auto* p = static_cast<const std::uint16_t*>(img.frameData(f, 0, 0, 0));
        return p ? std::vector<std::uint16_t>(p, p + n) : std::vector<std::uint16_t>();
    }
    static std::vector<std::uint16_t> expected(std::int64_t f, std::int64_t n)
    {
        std::vector<std::uint16_t> v;
        for (std::int64_t i = 0; i < n; ++i)
            v.push_back(valueOf(f, i));
        return v;
    }
};

// Counts the element records of a record payload, nested ones included.
int countElementRecords(const unsigned char* p, std::uint64_t n)
{
    int count = 0;
    forEachFlatChild(p, n, [&](const flatRecordT& r) {
        if (r.tag != ConfiguredImage::elementRecordTag)
            return;
        ++count;
        // Version, four counted archives, then fpos, level, key, ROI key and the child count.
        const unsigned char* q = r.payload + 4;
        for (int k = 0; k < 4; ++k)
            q += 4 + readFlatInt32(q);
        q += 8 + 4 * 4;
        count += countElementRecords(q, std::uint64_t(r.payload + r.length - q));
    });
    return count;
}

} // namespace

TEST_F(Configured, TwoFramesOfATenFrameFileAreThosePlanes)
{
    const std::string file = writeImage("ten.dts", kPixelU16, 4, 3, 10);
    ConfiguredImage img;
    configure(img, {2, 1, 1, 1});
    assign(img, 0, 0, 0, 0, file, 3);
    assign(img, 1, 0, 0, 0, file, 7);
    img.configuration->frameIntervalMsec = 100;
    ASSERT_EQ(img.loadAt(0, 0, false), 0);
    EXPECT_TRUE(img.databuf_valid);
    EXPECT_EQ(img.frameCount_, 2);
    EXPECT_EQ(img.pixelType_(), kPixelU16);
    EXPECT_EQ(plane16(img, 0, 12), expected(3, 12));
    EXPECT_EQ(plane16(img, 1, 12), expected(7, 12));
    EXPECT_EQ(img.frameIntervalTicks, 100);

    // A non-zero positioning argument or no key element: 256, the pixels stay.
    EXPECT_EQ(img.loadAt(1, 0, false), kStatusError);
    img.configuration->element(0, 0, 0, 0)->isKey = false;
    EXPECT_EQ(img.loadAt(0, 0, false), kStatusError);
    EXPECT_EQ(plane16(img, 1, 12), expected(7, 12));
}

TEST_F(Configured, PlanesConvertBetweenPixelTypesAndKeepTheirRows)
{
    struct Case {
        int srcType;
        double in;
        int destType;
        double out;
    };
    const Case cases[] = {
        {kPixelU16, 0x0123, kPixelU8, 0x23}, {kPixelU16, 0x00FF, kPixelU8, 0xFF}, {kPixelS8, -5, kPixelS32, -5},
        {kPixelS8, -5, kPixelU16, 0xFFFB},   {kPixelU8, 200, kPixelS16, 200},     {kPixelS16, -2, kPixelU8, 0xFE},
        {kPixelFloat, -2.7, kPixelS16, -2},  {kPixelS32, 70000, kPixelFloat, 70000}, {kPixelU8, 250, kPixelS8, -6},
        {kPixelU16, 0xFFFF, kPixelS32, 0xFFFF},
    };
    for (const Case& c : cases) {
        std::uint8_t src[8] = {}, dest[8] = {};
        BioImage probe(c.srcType);
        switch (c.srcType) {
        case kPixelU16: *reinterpret_cast<std::uint16_t*>(src) = std::uint16_t(c.in); break;
        case kPixelS16: *reinterpret_cast<std::int16_t*>(src) = std::int16_t(c.in); break;
        case kPixelS8: *reinterpret_cast<std::int8_t*>(src) = std::int8_t(c.in); break;
        case kPixelU8: *src = std::uint8_t(c.in); break;
        case kPixelS32: *reinterpret_cast<std::int32_t*>(src) = std::int32_t(c.in); break;
        case kPixelFloat: *reinterpret_cast<float*>(src) = float(c.in); break;
        }
        copyConfiguredPlane(dest, c.destType, 1, 1, src, c.srcType, 1, 1);
        double got = 0;
        visitPixels(c.destType, dest, [&](const auto* p) { got = double(p[0]); });
        EXPECT_EQ(got, c.out) << c.srcType << " -> " << c.destType << " of " << c.in;
    }

    // A larger source gives its top-left part; a smaller one fills the top-left and leaves the rest 0.
    const std::uint16_t big[3 * 3] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    std::uint8_t cell[2 * 2] = {};
    copyConfiguredPlane(cell, kPixelU8, 2, 2, big, kPixelU16, 3, 3);
    EXPECT_EQ(std::vector<int>(cell, cell + 4), (std::vector<int>{1, 2, 4, 5}));
    std::uint16_t wide[3 * 3] = {};
    copyConfiguredPlane(wide, kPixelU16, 3, 3, cell, kPixelU8, 2, 2);
    EXPECT_EQ(std::vector<int>(wide, wide + 9), (std::vector<int>{1, 2, 0, 4, 5, 0, 0, 0, 0}));
}

TEST_F(Configured, ElementsOfAnotherTypeAreConvertedIntoTheKeyElementsType)
{
    const std::string key = writeImage("key.dtf", kPixelU8, 2, 2, 1, [](std::int64_t, std::int64_t i) { return i; });
    const std::string wide = writeImage("wide.dtf", kPixelU16, 2, 2, 1, [](std::int64_t, std::int64_t) { return 0x0123; });
    const std::string sign = writeImage("sign.dtf", kPixelS8, 2, 2, 1, [](std::int64_t, std::int64_t) { return -5; });
    ConfiguredImage img;
    configure(img, {3, 1, 1, 1});
    assign(img, 0, 0, 0, 0, key, 0);
    assign(img, 1, 0, 0, 0, wide, 0);
    assign(img, 2, 0, 0, 0, sign, 0);
    ASSERT_EQ(img.loadAt(0, 0, false), 0);
    ASSERT_EQ(img.pixelType_(), kPixelU8);
    const auto* f1 = static_cast<const std::uint8_t*>(img.frameData(1, 0, 0, 0));
    const auto* f2 = static_cast<const std::uint8_t*>(img.frameData(2, 0, 0, 0));
    EXPECT_EQ(f1[0], 0x23);
    EXPECT_EQ(f2[3], 0xFB);
}

TEST_F(Configured, NineSubRectanglesBuildSevenAndOnlyRoiKeysGetARectangle)
{
    const std::string file = writeImage("frame.dtf", kPixelU16, 6, 5, 1);
    ConfiguredImage img;
    configure(img, {1, 1, 9, 1});
    for (int s = 0; s < 9; ++s)
        assign(img, 0, 0, s, 0, file, 0);  // all from sub-rectangle 0: only the first is a ROI key
    img.configuration->frameIntervalMsec = 0.5;
    ASSERT_EQ(img.loadAt(0, 0, false), 0);
    ASSERT_EQ(img.subRects.count(), 7);
    const rectT<int> first = *img.subRects.at(0);
    EXPECT_EQ(first.s.x, 6);  // a key element without sub-rectangles gives its whole frame
    EXPECT_EQ(first.s.y, 5);
    EXPECT_EQ(img.subRects.at(1)->s.x, 0);
    EXPECT_EQ(plane16(img, 0, 30), expected(0, 30));
    EXPECT_EQ(img.frameIntervalTicks, 1);
}

TEST_F(Configured, ConfigurationFileHoldsTheTreeAndOpensBackToTheSameImage)
{
    const std::string file = writeImage("ten.dts", kPixelU16, 4, 3, 10);
    const std::string cimg = path("pair.cimg");
    ConfiguredImage img;
    configure(img, {2, 1, 1, 1});
    assign(img, 0, 0, 0, 0, file, 3);
    assign(img, 1, 0, 0, 0, file, 7);
    ASSERT_EQ(img.loadAt(0, 0, false), 0);

    // "Save" is enabled until "Save as..." gives the image its file; "Save as..." reports its status.
    messageT query;
    query.code = msgMenuQuery;
    query.param1 = msgSave;
    EXPECT_EQ(img.handleMessage(&query), 0);
    ConfiguredImage::runSaveAsPanel() = [&](ConfiguredImage&) {
        return std::optional<ConfiguredImage::SaveAsChoice>({cimg, 0});
    };
    messageT saveAs;
    saveAs.code = msgSaveAs;
    img.saveNeededFlag = true;
    EXPECT_EQ(img.handleMessage(&saveAs), 0);
    // The image is now that file: named after it, with nothing left to ask at Close.
    EXPECT_EQ(img.title, "pair.cimg");
    EXPECT_FALSE(img.saveNeededFlag);
    ConfiguredImageConfigWindowController::install();
    EXPECT_EQ(img.handleMessage(&query), 1);
    query.param1 = msgSaveAs;
    EXPECT_EQ(img.handleMessage(&query), 0);
    {
        // A Save that cannot write its file (its folder is gone) says why.
        const ElOpFile kept = img.datafile;
        img.datafile = ElOpFile(path("gone/pair.cimg"));
        messageT save;
        save.code = msgSave;
        EXPECT_EQ(img.handleMessage(&save), 266);
        EXPECT_FALSE(lastErrorMessage().empty());
        img.datafile = kept;
    }
    EXPECT_EQ(img.configuration->fileFormatChangedInSaveAsPanel(1), "dts");
    EXPECT_EQ(img.configuration->fileFormatChangedInSaveAsPanel(0), "cimg");

    const std::vector<std::uint8_t> bytes = kdtest::readFileBytes(cimg);
    ASSERT_GE(bytes.size(), 16u);
    EXPECT_EQ(kv::loadLE32(bytes.data() + 4), 5100u);
    const std::uint32_t blockLength = kv::loadLE32(bytes.data());
    EXPECT_EQ(readFlatInt32(bytes.data() + 8), 5100);
    EXPECT_EQ(readFlatUInt32(bytes.data() + 12) + 8, blockLength);
    EXPECT_EQ(countElementRecords(bytes.data() + 8 + 8 + 36, blockLength - 8 - 36), 9);
    int configurationBlocks = 0;
    for (std::size_t at = 0; at + 8 <= bytes.size(); at += 8 + kv::loadLE32(bytes.data() + at))
        configurationBlocks += kv::loadLE32(bytes.data() + at + 4) == 5100 ? 1 : 0;
    EXPECT_EQ(configurationBlocks, 1);

    ConfiguredImage back;
    ASSERT_EQ(back.openConfigurationFile(cimg, false), 0);
    EXPECT_TRUE(back.headerFromFile);
    EXPECT_EQ(back.configuration->frN(), 2);
    EXPECT_EQ(back.frameCount_, 2);
    EXPECT_EQ(plane16(back, 0, 12), expected(3, 12));
    EXPECT_EQ(plane16(back, 1, 12), expected(7, 12));
    ConfiguredImageElement* e = back.configuration->element(1, 0, 0, 0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->dataid.value_or(""), "ten.dts");
    EXPECT_EQ(e->bitem.frame, 7);
    EXPECT_TRUE(back.configuration->element(0, 0, 0, 0)->isKey);

    // Saved as an image data file instead: exported, and the image is left without a file.
    std::string exported;
    ConfiguredImage::exportAsDataFile() = [&](BioImage& image, const std::string& p) {
        exported = p + ":" + std::to_string(image.frameCount_);
        return 0;
    };
    EXPECT_EQ(img.saveAs(path("pair.dts"), 1), 0);
    ConfiguredImage::exportAsDataFile() = nullptr;
    EXPECT_EQ(exported, path("pair.dts") + ":2");
    EXPECT_FALSE(img.isDirty());
}

TEST_F(Configured, UnknownFormVersionsAndDamagedRecordsFailTheOpen)
{
    const std::string file = writeImage("one.dtf", kPixelU16, 2, 2, 1);
    const std::string cimg = path("one.cimg");
    {
        ConfiguredImage img;
        assign(img, 0, 0, 0, 0, file, 0);  // the nodes below it have no URL
        ASSERT_EQ(img.saveAs(cimg, 0), 0);
    }
    const std::vector<std::uint8_t> good = kdtest::readFileBytes(cimg);
    auto openWith = [&](std::vector<std::uint8_t> bytes) {
        kdtest::writeFileBytes(cimg, bytes);
        ConfiguredImage img;
        return img.openConfigurationFile(cimg, false);
    };
    std::vector<std::uint8_t> v2 = good;
    kv::storeLE32(v2.data() + 16, 2);  // the configuration's form version
    EXPECT_EQ(openWith(v2), kStatusNotSupported);
    std::vector<std::uint8_t> elementV2 = good;
    kv::storeLE32(elementV2.data() + 16 + 36 + 8, 2);  // the root element's form version
    EXPECT_EQ(openWith(elementV2), kStatusNotSupported);
    std::vector<std::uint8_t> hugeCount = good;
    kv::storeLE32(hugeCount.data() + 20, 0x7FFFFFFF);  // more frames than records in the file
    EXPECT_EQ(openWith(hugeCount), kStatusError);
    std::vector<std::uint8_t> wrongTag = good;
    kv::storeLE32(wrongTag.data() + 16 + 36, 5102);
    EXPECT_EQ(openWith(wrongTag), kStatusError);
    std::vector<std::uint8_t> lyingCount = good;
    kv::storeLE32(lyingCount.data() + 16 + 36 + 12, 0x7FFFFFF0);  // the URL archive's byte count
    EXPECT_EQ(openWith(lyingCount), kStatusError);
    EXPECT_EQ(openWith({}), kStatusError);
    // Every copy cut inside the configuration block fails to open.
    const std::size_t blockEnd = 8 + kv::loadLE32(good.data());
    for (std::size_t n = 0; n < blockEnd; n += 7)
        EXPECT_NE(openWith(std::vector<std::uint8_t>(good.begin(), good.begin() + std::ptrdiff_t(n))), 0) << n;
    kdtest::writeFileBytes(cimg, v2);
    int status = 0;
    EXPECT_EQ(ConfiguredImage::openFile(cimg, false, status), nullptr);
    EXPECT_EQ(status, kStatusNotSupported);
    kdtest::writeFileBytes(cimg, good);
    std::unique_ptr<ConfiguredImage> back = ConfiguredImage::openFile(cimg, false, status);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(status, 0);
    const ConfiguredImageElement* frame = back->configuration->root->child.front().get();
    EXPECT_TRUE(frame->url.has_value());
    EXPECT_FALSE(frame->child.front()->url.has_value());
}

TEST_F(Configured, FailedSaveLeavesTheOldFileWholeAndTheImageItsFile)
{
    const std::string file = writeImage("one.dtf", kPixelU16, 2, 2, 1);
    const std::string cimg = path("one.cimg");
    ConfiguredImage img;
    assign(img, 0, 0, 0, 0, file, 0);
    ASSERT_EQ(img.saveAs(cimg, 0), 0);
    const std::vector<std::uint8_t> before = kdtest::readFileBytes(cimg);

    EXPECT_NE(img.saveAs(path("missing/folder/x.cimg"), 0), 0);
    EXPECT_EQ(img.datafile.path(), cimg);

    // A write that runs out of room part-way: the old file stays as it was.
    img.configuration->element(0, 0, 0, 0)->dataid = std::string(4000, 'x');
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 600;
    setrlimit(RLIMIT_FSIZE, &small);
    const int st = img.saveToDataFile(1);
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    EXPECT_NE(st, 0);
    EXPECT_EQ(kdtest::readFileBytes(cimg), before);
    std::size_t leftovers = 0;
    for (const auto& entry : fs::directory_iterator(dir))
        leftovers += entry.path().filename().string().rfind("one.cimg.", 0) == 0 ? 1 : 0;
    EXPECT_EQ(leftovers, 0u);
}

TEST_F(Configured, ClosingRewritesTheConfigurationFileOnlyWithSaveBackParameters)
{
    const std::string file = writeImage("one.dtf", kPixelU16, 2, 2, 1);
    const std::string cimg = path("one.cimg");
    saveSingleCell(file, 0, cimg);
    for (const bool saveBack : {false, true}) {
        {
            ConfiguredImage img;
            ASSERT_EQ(img.openConfigurationFile(cimg, false), 0);
            ImageOptions::saveBackParameters = saveBack;
            img.configuration->frameIntervalMsec = saveBack ? 250 : 125;
            img.setModified(true);
        }
        ImageOptions::saveBackParameters = false;
        ConfiguredImage back;
        ASSERT_EQ(back.openConfigurationFile(cimg, false), 0);
        EXPECT_EQ(back.configuration->frameIntervalMsec, saveBack ? 250 : 0) << saveBack;
    }
}

TEST_F(Configured, FilesOfOtherFormatsComeThroughTheDispatcher)
{
    const std::string foreign = path("plane.tif");
    touch(foreign);
    int opens = 0;
    int answer = 0;
    ConfiguredImage::openWithDispatcher() = [&](const std::string& p, std::unique_ptr<BioImage>& image) {
        ++opens;
        if (answer != 0 || p != foreign)
            return answer;
        image = std::make_unique<BioImage>(kPixelU16);
        image->setupFormat({1, 1}, kPixelU16, 3, 2, 1, 2, 1);
        for (std::int64_t i = 0; i < 6; ++i)
            static_cast<std::uint16_t*>(image->frameData(1, 0, 0, 0))[i] = valueOf(1, i);
        return 0;
    };
    ConfiguredImage img;
    assign(img, 0, 0, 0, 0, foreign, 1);
    EXPECT_EQ(img.loadAt(0, 0, false), 0);
    EXPECT_EQ(opens, 2);  // the key's header, then the cell
    EXPECT_EQ(img.pixelType_(), kPixelU16);
    EXPECT_EQ(plane16(img, 0, 6), expected(1, 6));

    // The dispatcher's failure is the load's.
    answer = kStatusMessageStored;
    EXPECT_EQ(img.loadAt(0, 0, false), kStatusMessageStored);
    ConfiguredImage::openWithDispatcher() = nullptr;
    EXPECT_EQ(img.loadAt(0, 0, false), kStatusNotSupported);
}

TEST_F(Configured, MovedElementFileIsFoundInASubfolderPastALinkCycle)
{
    const std::string file = writeImage("data/ten.dts", kPixelU16, 4, 3, 10);
    const std::string cimg = path("data/moved.cimg");
    saveSingleCell(file, 5, cimg);
    fs::create_directories(path("data/a/b"));
    fs::create_symlink(path("data"), path("data/a/loop"));
    fs::rename(file, path("data/a/b/ten.dts"));
    EXPECT_EQ(findFileNamed(path("data"), "ten.dts", 999).value_or(""), path("data/a/b/ten.dts"));
    EXPECT_FALSE(findFileNamed(path("data"), "../ten.dts", 999));
    EXPECT_FALSE(findFileNamed(path("data"), "absent.dts", 999));

    ConfiguredImage back;
    ASSERT_EQ(back.openConfigurationFile(cimg, false), 0);
    EXPECT_EQ(plane16(back, 0, 12), expected(5, 12));
    EXPECT_EQ(back.configuration->element(0, 0, 0, 0)->path().value_or(""), path("data/a/b/ten.dts"));

    // A configuration file of the Mac: the element's bookmark holds its path.
    std::vector<std::string> components;
    for (const auto& c : fs::path(path("data/a/b/ten.dts")))
        if (c != "/")
            components.push_back(c.string());
    ConfiguredImage mac;
    mac.setFilePath(path("elsewhere/mac.cimg"));
    ConfiguredImageElement* e = mac.configuration->element(0, 0, 0, 0);
    ASSERT_NE(e, nullptr);
    e->url = kv::fileUrl("/Users/me/data/ten.dts");
    e->bookmark = kdtest::macBookmark(components);
    BioImage target(1);
    e->setURLandFpos(target);
    EXPECT_EQ(target.datafile.path(), path("data/a/b/ten.dts"));
}

TEST(ConfiguredImageOutline, RowsShowTheFirstLevelWithSeveralEntries)
{
    struct Case {
        std::array<int, 4> counts;
        int topRows;
        const char* topLevel;
        int subRows;  // rows under each top row
        const char* subLevel;
    };
    const Case cases[] = {{{3, 1, 1, 1}, 3, "frame", 0, ""}, {{1, 2, 1, 3}, 2, "chan", 3, "z"}};
    for (const Case& c : cases) {
        ConfiguredImage img;
        ConfiguredImageNS& cfg = *img.configuration;
        cfg.setCounts(c.counts);
        cfg.setupTree();
        ASSERT_EQ(cfg.numberOfChildrenOfItem(nullptr), c.topRows);
        for (int i = 0; i < c.topRows; ++i) {
            ConfiguredImageElement* row = cfg.childOfItem(i, nullptr);
            ASSERT_NE(row, nullptr);
            EXPECT_EQ(*cfg.objectValue("level", row).asString(), c.topLevel);
            EXPECT_EQ(cfg.isItemExpandable(row), c.subRows > 1);
            EXPECT_EQ(cfg.numberOfChildrenOfItem(row), c.subRows);
            EXPECT_EQ(*cfg.objectValue("description", row).asString(), c.subRows ? "" : "--");
            for (int k = 0; k < c.subRows; ++k) {
                ConfiguredImageElement* sub = cfg.childOfItem(k, row);
                ASSERT_NE(sub, nullptr);
                EXPECT_EQ(*cfg.objectValue("level", sub).asString(), c.subLevel);
                EXPECT_EQ(*cfg.objectValue("description", sub).asString(), "--");
            }
        }
    }
    // With every count 1 the single row is the node the assembly reads.
    ConfiguredImage single;
    single.configuration->setCounts({1, 1, 1, 1});
    single.configuration->setupTree();
    EXPECT_EQ(single.configuration->numberOfChildrenOfItem(nullptr), 1);
    EXPECT_EQ(single.configuration->childOfItem(0, nullptr), single.configuration->element(0, 0, 0, 0));
}

TEST(ConfiguredImageOutline, DroppedItemsFillRowsDownwardAndMarkKeys)
{
    ConfiguredImage img;
    ConfiguredImageNS& cfg = *img.configuration;
    cfg.setCounts({3, 1, 1, 1});
    cfg.setupTree();
    // Four files on the first of three frame rows: three rows filled, the fourth file ignored.
    const std::vector<std::string> files = {"/x/a.tif", "/x/b.tif", "/x/c.tif", "/x/d.tif"};
    ASSERT_TRUE(cfg.acceptDrop(std::vector<ConfiguredImageNS::DraggedItem>(4), files, nullptr, 0));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(cfg.childOfItem(i, nullptr)->dataid.value_or(""), kv::lastPathComponent(files[std::size_t(i)]));
    EXPECT_TRUE(cfg.childOfItem(0, nullptr)->isKey && cfg.childOfItem(0, nullptr)->isRoiKey);
    EXPECT_FALSE(cfg.childOfItem(1, nullptr)->isKey || cfg.childOfItem(1, nullptr)->isRoiKey);

    // An element dragged from an image window: its location text, and the ROI key of its sub-rectangle.
    TestElement source;
    source.setFilePath("/x/run.dts");
    std::strcpy(source.data_id, "A0001");
    source.fpos = 2048;
    kv::host::PasteboardWriter item = source.pasteboardItem();
    item.data.emplace_back(applicationIdentifier() + ".BioImageInfo.elementLoc",
                           kv::Bytes{'1', ' ', '0', ' ', '5', ' ', '0', ' ', '1', ' ', '2', ']'});
    ASSERT_TRUE(cfg.acceptDrop({item.data}, {}, cfg.childOfItem(2, nullptr), -1));
    ConfiguredImageElement* third = cfg.childOfItem(2, nullptr);
    EXPECT_EQ(third->fpos, 2048);
    EXPECT_EQ(*cfg.objectValue("description", third).asString(), "A0001 (1:6:1:2:3)");
    EXPECT_TRUE(third->isRoiKey);
    EXPECT_FALSE(third->isKey);
    EXPECT_EQ(cfg.objectValue("roiElement", third).intValue(), 1);

    // Nothing usable, or no row: nothing placed.
    EXPECT_FALSE(cfg.acceptDrop({{}}, {}, nullptr, 0));
    EXPECT_FALSE(cfg.acceptDrop(std::vector<ConfiguredImageNS::DraggedItem>(1), {"/x/e.tif"}, nullptr, 5));
}

TEST(ConfiguredImageElementText, ParsesTheLocationForm)
{
    BioImageElement e;
    e.index = 2, e.frame = 5, e.channel = 1, e.subRect = 0, e.z = 3;
    EXPECT_EQ(e.text(), "1 2 5 1 0 3]");
    BioImageElement back;
    const std::string t = e.text();
    EXPECT_TRUE(parseElementLoc(back, &t, false));
    EXPECT_EQ(back.frame, 5);
    EXPECT_EQ(back.z, 3);
    const std::string negative = "1 0 -4 2", versionZero = "0 1 2 3 4 5";
    BioImageElement part;
    EXPECT_FALSE(parseElementLoc(part, &negative, true));
    EXPECT_EQ(part.frame, 0);
    EXPECT_EQ(part.channel, 2);
    EXPECT_FALSE(parseElementLoc(part, &versionZero, false));
    EXPECT_FALSE(parseElementLoc(part, nullptr, false));
    EXPECT_EQ(part.frame, -1);
}

TEST_F(Configured, ConfigurationWindowShowsTheGridTakesDropsAndReloads)
{
    ConfiguredImageConfigWindowController::install();
    ConfiguredImage* discarded = nullptr;
    const kdtest::KeptValue keptDiscard{ConfiguredImage::discard()};
    ConfiguredImage::discard() = [&](ConfiguredImage* image) { discarded = image; };
    const std::string file = writeImage("ten.dts", kPixelU16, 4, 3, 10);

    ConfiguredImage img;
    configure(img, {1, 2, 1, 3});
    ASSERT_EQ(img.openConfigWindow(), 0);
    auto* c = dynamic_cast<ConfiguredImageConfigWindowController*>(img.configuration->winc.get());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->okButton()->text(), QStringLiteral("Create"));
    EXPECT_FALSE(c->cancelButton()->isHidden());
    QAbstractItemModel* m = c->oview()->model();
    ASSERT_EQ(m->rowCount({}), 2);
    const QModelIndex chan = m->index(1, 0, {});
    EXPECT_EQ(m->data(chan).toString(), QStringLiteral("chan"));
    ASSERT_EQ(m->rowCount(chan), 3);
    const QModelIndex z = m->index(2, 0, chan);
    EXPECT_EQ(m->data(z).toString(), QStringLiteral("z"));
    EXPECT_EQ(m->parent(z), chan);

    // A file dropped on a z row fills it; it becomes the key element.
    auto* mime = new QMimeData;
    mime->setUrls({QUrl::fromLocalFile(QString::fromStdString(file))});
    ASSERT_TRUE(m->dropMimeData(mime, Qt::CopyAction, -1, 0, z));
    delete mime;
    EXPECT_EQ(m->data(m->index(2, 1, chan)).toString(), QStringLiteral("ten.dts (1:1:1:1:1)"));
    EXPECT_EQ(m->data(m->index(2, 2, chan)).toInt(), 1);

    // Typed counts rebuild the grid.
    c->frN()->setText("3");
    for (QLineEdit* f : c->window()->findChildren<QLineEdit*>())
        if (f->objectName() == "chanN" || f->objectName() == "zN")
            f->setText("1");
    Q_EMIT c->frN()->editingFinished();
    EXPECT_EQ(m->rowCount({}), 3);
    EXPECT_EQ(m->data(m->index(0, 0, {})).toString(), QStringLiteral("frame"));

    // Cancel in creation mode discards the image.
    c->cancelButton()->click();
    EXPECT_EQ(discarded, &img);

    // Reconfigure mode, then confirm: the image is assembled and the window released.
    img.databuf_valid = true;
    ASSERT_EQ(img.openConfigWindow(), 0);
    c = dynamic_cast<ConfiguredImageConfigWindowController*>(img.configuration->winc.get());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->okButton()->text(), QStringLiteral("Ok"));
    EXPECT_TRUE(c->cancelButton()->isHidden());
    QMimeData dropped;
    dropped.setUrls({QUrl::fromLocalFile(QString::fromStdString(file))});
    ASSERT_TRUE(c->oview()->model()->dropMimeData(&dropped, Qt::CopyAction, 0, 0, {}));
    img.configuration->element(0, 0, 0, 0)->isKey = true;
    c->okButton()->click();
    EXPECT_EQ(img.configuration->winc, nullptr);
    EXPECT_EQ(img.frameCount_, 3);
    EXPECT_EQ(plane16(img, 0, 12), expected(0, 12));
}

// A window that was replaced waits for the event loop to delete it; its count
// fields must not act on the configuration meanwhile (their editing ends when
// the focus moves on, long after the configuration may be gone).
TEST_F(Configured, AReleasedConfigurationWindowNoLongerActsOnTheConfiguration)
{
    ConfiguredImageConfigWindowController::install();
    ConfiguredImage img;
    configure(img, {1, 2, 1, 3});
    ASSERT_EQ(img.openConfigWindow(), 0);
    auto* first = dynamic_cast<ConfiguredImageConfigWindowController*>(img.configuration->winc.get());
    ASSERT_NE(first, nullptr);
    const QPointer<QLineEdit> releasedField = first->frN();
    const QPointer<QTreeView> releasedOutline = first->oview();
    ASSERT_EQ(img.openConfigWindow(), 0);
    auto* second = dynamic_cast<ConfiguredImageConfigWindowController*>(img.configuration->winc.get());
    ASSERT_NE(second, nullptr);
    ASSERT_FALSE(releasedField.isNull());
    second->frN()->setText("3");
    Q_EMIT releasedField->editingFinished();
    EXPECT_EQ(img.configuration->frN(), 1);
    EXPECT_EQ(releasedOutline->model(), nullptr);
    Q_EMIT second->frN()->editingFinished();
    EXPECT_EQ(img.configuration->frN(), 3);
}

namespace {

// The configuration window's fields without a window.
struct FieldsOnly : ConfiguredImageConfigWindow {
    std::array<int, 4> counts{1, 1, 1, 1};
    double frameMs = 0, zUm = 0;
    std::array<int, 4> countFields() const override { return counts; }
    void setCountFields(const std::array<int, 4>& n) override { counts = n; }
    double frameIntervalField() const override { return frameMs; }
    void setFrameIntervalField(double ms) override { frameMs = ms; }
    double zIntervalField() const override { return zUm; }
    void setZIntervalField(double um) override { zUm = um; }
    void setCreationMode(bool) override {}
    void reloadOutline() override {}
    void reloadItem(ConfiguredImageElement*) override {}
    void present(bool) override {}
    void close() override {}
};

} // namespace

TEST_F(Configured, CountsComeFromThePreferencesAndConfirmStoresTheFields)
{
    OwnPrefs prefs;
    PrefStore& store = prefs.store;
    store.setPref(kv::Value::dictionaryOf({{"ConfiguredImageFrN", kv::Value(3)}}));
    const std::string file = writeImage("ten.dts", kPixelU16, 4, 3, 10);
    {
        ConfiguredImage img;
        ConfiguredImageNS& cfg = *img.configuration;
        EXPECT_EQ(cfg.frN(), 3);
        EXPECT_EQ(cfg.chanN(), 1);
        EXPECT_EQ(store.pref().get("ConfiguredImageChanN").asInteger().value_or(-1), 0);  // stored when missing
        assign(img, 0, 0, 0, 0, file, 2);
        auto fields = std::make_unique<FieldsOnly>();
        fields->counts = {2, 0, 1, 1};
        fields->frameMs = 40;
        fields->zUm = 2.5;
        cfg.winc = std::move(fields);
        EXPECT_EQ(cfg.run(), 0);
        EXPECT_EQ(cfg.winc, nullptr);
        EXPECT_EQ(store.pref().get("ConfiguredImageFrN").intValue(), 2);
        EXPECT_EQ(store.pref().get("ConfiguredImageChanN").intValue(), 0);
        EXPECT_EQ(store.pref().get("ConfiguredImageFrameIntervalMsec").doubleValue(), 40);
        EXPECT_EQ(store.pref().get("ConfiguredImageZintervalUm").doubleValue(), 2.5);
        EXPECT_TRUE(img.databuf_valid);
        EXPECT_EQ(img.frameCount_, 3);  // the counts last taken from the fields, not the ones typed since
        EXPECT_EQ(img.frameIntervalTicks, 40);
        EXPECT_EQ(plane16(img, 0, 12), expected(2, 12));
    }
}

// The count fields typed huge, negative, zero or not numeric (which reads as
// 0): counts below 1 count as 1; counts whose tree would need more than
// 100000 cells are refused with their sentence, the counts in force stay and
// the fields show them again. Such counts once made a tree of 2^31 nodes.
TEST_F(Configured, CountFieldsBeyondWhatAConfigurationHoldsAreRefused)
{
    OwnPrefs prefs;
    kv::HeadlessAlertHost& alerts = kv::HeadlessAlertHost::shared();
    alerts.setEcho(false);
    const std::string sentence = "\"frames\" x \"channels\" x \"subrects\" x \"z planes\" must be at most 100000.";
    struct Case {
        std::array<int, 4> typed, inForce;
        bool refused;
    };
    const Case cases[] = {
        {{2147483647, 1, 1, 1}, {2, 3, 1, 1}, true},
        {{65536, 65536, 65536, 65536}, {2, 3, 1, 1}, true},
        {{100001, 1, 1, 1}, {2, 3, 1, 1}, true},
        {{1000, 10, 10, 2}, {2, 3, 1, 1}, true},
        {{1000, 10, 10, 1}, {1000, 10, 10, 1}, false},
        {{-3, 0, -2147483647, 4}, {1, 1, 1, 4}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.typed[0]) + " " + std::to_string(c.typed[1]) + " " +
                     std::to_string(c.typed[2]) + " " + std::to_string(c.typed[3]));
        ConfiguredImage img;
        ConfiguredImageNS& cfg = *img.configuration;
        cfg.setCounts({2, 3, 1, 1});
        cfg.setupTree();
        auto fields = std::make_unique<FieldsOnly>();
        FieldsOnly* f = fields.get();
        f->counts = c.typed;
        cfg.winc = std::move(fields);
        alerts.clear();
        cfg.action();
        EXPECT_EQ((std::array<int, 4>{cfg.frN(), cfg.chanN(), cfg.subrectN(), cfg.zN()}), c.inForce);
        EXPECT_EQ(cfg.root->child.size(), std::size_t(c.inForce[0]));
        const std::vector<kv::HeadlessAlertHost::Record> shown = alerts.records();
        if (c.refused) {
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_EQ(shown[0].request.message, sentence);
            EXPECT_EQ(f->counts, c.inForce) << "the fields show the counts in force";
        } else {
            EXPECT_TRUE(shown.empty());
        }
        cfg.winc.reset();
    }
    alerts.setEcho(true);
    // Counts stored in the preferences beyond it start a new configuration from one of each.
    prefs.store.setPref(kv::Value::dictionaryOf({{"ConfiguredImageFrN", kv::Value(2147483647)},
                                                 {"ConfiguredImageChanN", kv::Value(2)}}));
    ConfiguredImage img;
    EXPECT_EQ(img.configuration->frN(), 1);
    EXPECT_EQ(img.configuration->chanN(), 1);
}
