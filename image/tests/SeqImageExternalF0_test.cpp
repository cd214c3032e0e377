#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "element/KELVFileOpenPanel.h"
#include "element/tests/ElOpTestSupport.h"
#include "platform/byteOrder.h"
#include "foundation/messageT.h"
#include "image/sequence/SeqImageOffline.h"
#include "platform/testing/kdtest.h"
#include "platform/testing/macFileReferences.h"

namespace {

// An unsigned 16-bit image of w x h binned pixels whose pixel (x, y) holds x + 100 y.
std::unique_ptr<BioImage> gradient(vec2<std::int32_t> bin, int w, int h, std::int64_t frames)
{
    auto im = std::make_unique<BioImage>(1);
    EXPECT_EQ(im->setupFormat(bin, kPixelU16, w, h, 1, frames, 1), 0);
    for (std::int64_t f = 0; f < frames; ++f) {
        auto* p = static_cast<std::uint16_t*>(im->frameData(f, 0, 0, 0));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                p[y * w + x] = std::uint16_t(x + 100 * y);
    }
    return im;
}

class ExternalF0 : public TempFolder {
protected:
    void SetUp() override
    {
        TempFolder::SetUp();
        ASSERT_EQ(seq.setupFormat({2, 2}, kPixelU16, 12, 6, 1, 4, 1), 0);
        programOpener = SeqImageOffline::openF0Element;
        SeqImageOffline::openF0Element = [this](const std::string& p, std::int64_t at,
                                                std::unique_ptr<BioImage>& out) {
            opened.push_back({p, at});
            out = std::move(next);
            return openStatus;
        };
    }
    void TearDown() override { SeqImageOffline::openF0Element = programOpener; }

    std::function<int(const std::string&, std::int64_t, std::unique_ptr<BioImage>&)> programOpener;

    SeqImageOffline seq{false};
    std::unique_ptr<BioImage> next;
    int openStatus = 0;
    std::vector<std::pair<std::string, std::int64_t>> opened;
};

// The blocks of a parameter file by id.
std::optional<ElOp::ExtraParams::Param> findBlock(const std::vector<std::uint8_t>& bytes, std::uint32_t wanted)
{
    for (std::size_t at = 0; at + 8 <= bytes.size();) {
        std::uint32_t len, id;
        std::memcpy(&len, bytes.data() + at, 4);
        std::memcpy(&id, bytes.data() + at + 4, 4);
        if (at + 8 + len > bytes.size())
            break;
        if (id == wanted) {
            ElOp::ExtraParams::Param b;
            b.source = std::make_shared<const std::vector<std::uint8_t>>(bytes.begin() + long(at) + 8,
                                                                        bytes.begin() + long(at + 8 + len));
            b.tag = id;
            b.length = len;
            return b;
        }
        at += 8 + len;
    }
    return std::nullopt;
}

} // namespace

TEST_F(ExternalF0, AnotherBinningIsResampledToOneFrameAndTheSameFormatIsKeptAsStored)
{
    next = gradient({1, 1}, 24, 12, 3);
    ASSERT_EQ(seq.attachExternalF0("f0.dts", 5), 0);
    BioImage* f0 = seq.externalF0Image();
    ASSERT_NE(f0, nullptr);
    EXPECT_EQ(f0->frameCount(), 1);
    EXPECT_EQ(f0->binning, (vec2<std::int32_t>{2, 2}));
    EXPECT_EQ(f0->subRect(0).o, seq.subRect(0).o);
    EXPECT_EQ(f0->subRect(0).s, seq.subRect(0).s);
    double v = -1;
    ASSERT_EQ(f0->pixelValueAt(v, 10 + 4 * 12, 0, 0, 0, 0), 0);
    EXPECT_EQ(v, 20 + 100 * 8);  // binned (10, 4) reads the source's (20, 8)

    next = gradient({2, 2}, 12, 6, 3);
    BioImage* stored = next.get();
    ASSERT_EQ(seq.attachExternalF0("same.dts", 0), 0);
    EXPECT_EQ(seq.externalF0Image(), stored);
    EXPECT_EQ(stored->frameCount(), 3);

    // A failed open keeps the previous F0 image; an empty element is no error.
    openStatus = 256;
    EXPECT_EQ(seq.attachExternalF0("bad.dts", 0), 256);
    openStatus = 0;
    EXPECT_EQ(seq.attachExternalF0("nothing.dts", 0), 0);
    EXPECT_EQ(seq.externalF0Image(), stored);
}

TEST_F(ExternalF0, SamplingOutsideEverySubImageGivesZeroAnd256)
{
    auto im = gradient({1, 1}, 4, 3, 1);
    double v = -1;
    EXPECT_EQ(sampleImageValue(*im, v, 3, 2, 0, 0, -1), 0);
    EXPECT_EQ(v, 203);
    EXPECT_EQ(sampleImageValue(*im, v, 5, 1, 0, 0, -1), 256);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(sampleImageValue(*im, v, -1, 0, 0, 0, -1), 256);
}

TEST_F(ExternalF0, BothBlocksRoundTripAndEachRestoresTheImageAlone)
{
    const std::string f0Path = path("base line.dts");
    touch(f0Path);
    next = gradient({2, 2}, 12, 6, 1);
    ASSERT_EQ(seq.attachExternalF0(f0Path, 1234), 0);
    seq.externalF0Image()->setFilePath(f0Path);
    seq.externalF0Image()->fpos = 1234;
    seq.externalF0Image()->setLoaded(true);
    ElOpFile f(path("seq.prm"));
    ASSERT_EQ(f.createForWriting(), 0);
    ASSERT_EQ(seq.saveParamFile(f), 0);
    f.close();
    std::vector<std::uint8_t> bytes;
    ASSERT_EQ(ElOpFile(path("seq.prm")).readAll(bytes), 0);

    for (std::uint32_t id : {17u, 10u}) {
        const auto block = findBlock(bytes, id);
        ASSERT_TRUE(block) << id;
        SeqImageOffline back(false);
        ASSERT_EQ(back.setupFormat({2, 2}, kPixelU16, 12, 6, 1, 4, 1), 0);
        opened.clear();
        next = gradient({2, 2}, 12, 6, 1);
        EXPECT_EQ(back.applyParamBlock(*block, false), 0) << id;
        ASSERT_EQ(opened.size(), 1u) << id;
        EXPECT_EQ(opened[0], (std::pair<std::string, std::int64_t>{f0Path, 1234}));
        EXPECT_NE(back.externalF0Image(), nullptr);

        ElOp::ExtraParams::Param shortBlock = *block;
        shortBlock.length = id == 17 ? 7 : 3;
        EXPECT_EQ(back.applyParamBlock(shortBlock, false), 256) << id;
    }

    // The file gone: the URL block is ignored, the path block fails.
    std::filesystem::remove(f0Path);
    SeqImageOffline back(false);
    opened.clear();
    EXPECT_EQ(back.applyParamBlock(*findBlock(bytes, 17), false), 0);
    EXPECT_EQ(back.applyParamBlock(*findBlock(bytes, 10), false), 256);
    EXPECT_TRUE(opened.empty());
}

// A parameter file written on a Mac: block 17 holds a bookmark and block 10
// an alias record of the F0 element's data file. A file at the path they hold
// is taken; else one of its name beside the parameter file; else block 17 is
// ignored and block 10 fails.
TEST_F(ExternalF0, AMacsBookmarkAndAliasBlocksFindTheF0FileAtItsPathOrBesideTheParameterFile)
{
    std::filesystem::create_directories(path("params"));
    const std::string prm = path("params/seq.kvprm"), beside = path("params/base line.dts");
    const std::string atPath = path("base line.dts");
    auto block = [](std::uint32_t id, std::uint32_t position, std::vector<std::uint8_t> reference) {
        std::vector<std::uint8_t> out, payload;
        kv::appendLE32(payload, position);
        if (id == 17)
            kv::appendLE32(payload, 0);  // the 64-bit position's high half
        payload.insert(payload.end(), reference.begin(), reference.end());
        kv::appendLE32(out, std::uint32_t(payload.size()));
        kv::appendLE32(out, id);
        out.insert(out.end(), payload.begin(), payload.end());
        return out;
    };
    std::vector<std::string> components;
    for (const auto& c : std::filesystem::path(atPath))
        if (c != "/")
            components.push_back(c.string());
    struct Case {
        const char* what;
        std::uint32_t id;
        std::vector<std::uint8_t> reference;
        std::string file;  // the file present
        int status;
        std::string opened;
    } cases[] = {
        {"bookmark of its path", 17, kdtest::macBookmark(components), atPath, 0, atPath},
        {"bookmark, the file beside", 17, kdtest::macBookmark({"Users", "me", "base line.dts"}), beside, 0, beside},
        {"bookmark, no file", 17, kdtest::macBookmark({"Users", "me", "base line.dts"}), "", 0, ""},
        {"alias of its path", 10, kdtest::macAlias(atPath), atPath, 0, atPath},
        {"alias, the file beside", 10, kdtest::macAlias("/Users/me/base line.dts", 3), beside, 0, beside},
        {"alias, no file", 10, kdtest::macAlias("/Users/me/base line.dts"), "", 256, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(atPath);
        std::filesystem::remove(beside);
        if (!c.file.empty())
            touch(c.file);
        ASSERT_TRUE(kdtest::writeFileBytes(prm, block(c.id, 77, c.reference)));
        SeqImageOffline back(false);
        ASSERT_EQ(back.setupFormat({2, 2}, kPixelU16, 12, 6, 1, 4, 1), 0);
        back.setFilePath(path("seq.dts"));
        opened.clear();
        next = gradient({2, 2}, 12, 6, 1);
        const ElOpFile file(prm);
        EXPECT_EQ(back.loadParamFile(&file, int(c.id)), c.status);
        if (c.opened.empty()) {
            EXPECT_TRUE(opened.empty());
            continue;
        }
        ASSERT_EQ(opened.size(), 1u);
        EXPECT_EQ(opened[0], (std::pair<std::string, std::int64_t>{c.opened, 77}));
    }
}

TEST_F(ExternalF0, DestroyedElsewhereTheF0ImageIsForgotten)
{
    next = gradient({2, 2}, 12, 6, 1);
    ASSERT_EQ(seq.attachExternalF0("f0.dts", 0), 0);
    BioImage* f0 = seq.externalF0Image();
    messageT other{};
    other.code = 31053;
    BioImage stranger(1);
    other.param1 = std::int64_t(reinterpret_cast<std::intptr_t>(&stranger));
    seq.handleMessage(&other);
    EXPECT_EQ(seq.externalF0Image(), f0);

    messageT gone{};
    gone.code = 31053;
    gone.param1 = std::int64_t(reinterpret_cast<std::intptr_t>(f0));
    seq.handleMessage(&gone);
    EXPECT_EQ(seq.externalF0Image(), nullptr);
    delete f0;  // its owner elsewhere
}

namespace {

// A sequence whose F0 image is given by the test.
struct SequenceWithF0 : SeqImage {
    SequenceWithF0() : BioImage(1) {}
    BioImage* f0 = nullptr;
    BioImage* externalF0Image() override { return f0; }
};

// The mean of the u16 pixels of rectangle (x, y, w, h) of a w0-wide plane.
double rectMean(const void* plane, int w0, int x, int y, int w, int h)
{
    const auto* p = static_cast<const std::uint16_t*>(plane);
    double sum = 0;
    for (int j = y; j < y + h; ++j)
        for (int i = x; i < x + w; ++i)
            sum += p[j * w0 + i];
    return sum / (w * h);
}

} // namespace

TEST(ExternalF0Traces, TheRatioTraceTakesItsF0FromTheExternalImage)
{
    constexpr int W = 8, H = 8, frames = 4;
    const int rois[2][4] = {{0, 0, 4, 4}, {4, 2, 2, 4}};
    SequenceWithF0 seq;
    ASSERT_EQ(seq.setupFormat({1, 1}, kPixelU16, W, H, 1, frames, 1), 0);
    for (std::int64_t f = 0; f < frames; ++f) {
        auto* p = static_cast<std::uint16_t*>(seq.frameData(f, 0, 0, 0));
        for (int i = 0; i < W * H; ++i)
            p[i] = std::uint16_t(20 + 5 * f + (i % W) + 3 * (i / W));
    }
    for (const auto& r : rois)
        seq.rois().plist.appendCopy(new Roi(rectT<double>(r[0], r[1], r[2], r[3])));
    std::unique_ptr<BioImage> f0 = gradient({1, 1}, W, H, 1);
    seq.f0 = f0.get();
    seq.ratioParams.f0mode = 3;

    struct Case {
        int ratioMode;
        double fixed;  // fixed background, 0 for none
    } cases[] = {{1, 0}, {2, 0}, {3, 0}, {1, 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ratioMode);
        seq.ratioParams.ratioMode = c.ratioMode;
        seq.fixedBackgroundOn = c.fixed != 0;
        seq.backgroundValues.resize(5, false);
        *seq.backgroundValues.at(0) = c.fixed;
        ASSERT_EQ(seq.updateTimeCoursePlots(), 0);
        ASSERT_EQ(seq.calcRoiTimeCourses(), 0);
        for (int r = 0; r < 2; ++r) {
            const auto& b = rois[r];
            const double base = rectMean(f0->frameData(0, 0, 0, 0), W, b[0], b[1], b[2], b[3]) - c.fixed;
            for (std::int64_t f = 0; f < frames; ++f) {
                const double F = rectMean(seq.frameData(f, 0, 0, 0), W, b[0], b[1], b[2], b[3]) - c.fixed;
                const double want = c.ratioMode == 1 ? F / base : c.ratioMode == 2 ? (F - base) / base : F - base;
                EXPECT_NEAR(seq.timeCoursePlot(4)->storedValue(r, f, 0), want, 1e-5) << r << " " << f;
            }
        }
    }

    // An F0 image of another format is not used: the traces are those without one.
    seq.ratioParams.ratioMode = 1;
    seq.fixedBackgroundOn = 0;
    std::unique_ptr<BioImage> other = gradient({1, 1}, W, H / 2, 1);
    std::vector<float> without, mismatched;
    for (BioImage* image : {static_cast<BioImage*>(nullptr), other.get()}) {
        seq.f0 = image;
        ASSERT_EQ(seq.updateTimeCoursePlots(), 0);
        ASSERT_EQ(seq.calcRoiTimeCourses(), 0);
        std::vector<float>& out = image ? mismatched : without;
        for (std::int64_t f = 0; f < frames; ++f)
            out.push_back(seq.timeCoursePlot(4)->storedValue(0, f, 0));
    }
    EXPECT_EQ(mismatched, without);
}

TEST_F(ExternalF0, TheChooserOffersImagesAndAttachesTheChosenElement)
{
    KELVFileOpenPanel::FileFilter seen;
    std::string message;
    bool cancel = false;
    setFileOpenPanelRunner([&](KELVFileOpenPanel& panel, const FileOpenPanelRequest& request)
                               -> std::optional<FileOpenPanelChoice> {
        seen = panel.fileFilterCallback;
        message = request.message;
        if (cancel)
            return std::nullopt;
        FileOpenPanelChoice c;
        c.paths = {"/data/cells.dts"};
        c.selectedRowPositions = {7};
        return c;
    });
    next = gradient({2, 2}, 12, 6, 1);
    BioImage* image = next.get();
    EXPECT_EQ(seq.chooseExternalF0(), 0);
    EXPECT_EQ(message, "Choose an F0 image");
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], (std::pair<std::string, std::int64_t>{"/data/cells.dts", 7}));
    EXPECT_EQ(seq.externalF0Image(), image);
    ASSERT_TRUE(seen);
    EXPECT_TRUE(seen("/data", true, 0, 0));
    EXPECT_TRUE(seen("/data/cells.dts", false, 0, 0));
    EXPECT_FALSE(seen("/data/sweeps.dat", false, kv::fourCharCode("kvAd"), 0));
    EXPECT_FALSE(seen("/data/prefs", false, kv::fourCharCode("kvPf"), 0));
    EXPECT_FALSE(seen("/data/old.dta", false, 0, 0));
    cancel = true;
    EXPECT_EQ(seq.chooseExternalF0(), kStatusCancelled);
    EXPECT_EQ(seq.externalF0Image(), image);
    setFileOpenPanelRunner(nullptr);
}
