/*
 * Drives filterPlane through complete FilterPlaneJob records on small images and checks the
 * filtered pixels together with the title, description and parse status that the job points to.
 * PlaneRun fills a job from a source and a result image, and its frame method runs filterPlane for
 * the channels of one frame. Names gather in the run over its calls, while one result image may
 * serve several runs of a test. Job fields that differ from the constructor's are set before the
 * first frame call.
 */
#include "processing/filterPlane.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "foundation/cstring.h"
#include "image/document/BioImage.h"

namespace {

std::unique_ptr<BioImage> makeImage(std::uint32_t type, int w, int h, int channels, int frames)
{
    auto im = std::make_unique<BioImage>(std::int32_t(type));
    // EXPECT and not ASSERT, because ASSERT can't be used in a function that returns a value; a
    // failure is reported and the image is returned all the same.
    EXPECT_EQ(im->setupFormat({1, 1}, type, w, h, channels, frames, 1), 0);
    EXPECT_EQ(im->allocateData(), 0);
    im->setLoaded(true);
    return im;
}

template <class T>
T* plane(BioImage& im, std::int64_t f, int c)
{
    // The cast is unchecked, so T has to match the pixel type the image was made with.
    return static_cast<T*>(im.frameData(f, c, 0, -1));
}

// Owns the strings and the status that its job points to, so it has to stay where it was built
// while the job is in use. The source and result images belong to the caller and must outlive it.
struct PlaneRun {
    std::string title = "image-";
    cstring description;
    std::atomic<std::int64_t> parseStatus{0};
    FilterPlaneJob job;
    PlaneRun(BioImage& source, BioImage& result, std::int32_t kind, std::int32_t type)
    {
        job.title = &title;
        job.description = &description;
        job.parseStatus = &parseStatus;
        job.source = &source;
        job.result = &result;
        job.kind = kind;
        job.pixelType = type;
        job.width = std::int32_t(source.subRect(0).s.x);
        job.height = std::int32_t(source.subRect(0).s.y);
        job.parameters = kv::Value::dictionary();
    }
    void frame(std::int64_t j, int channels)
    {
        // Output and source frame are the same here; a filter that combines frames reads on from
        // the source frame.
        job.outputFrame = j;
        job.sourceFrame = j;
        for (int c = 0; c < channels; ++c)
            filterPlane(job, c);
    }
};

}  // namespace

TEST(FilterPlane, NamesTheResultOnceAndFiltersEveryPlane)
{
    auto src = makeImage(2, 6, 5, 2, 2);
    auto res = makeImage(2, 6, 5, 2, 2);
    for (int f = 0; f < 2; ++f)
        for (int c = 0; c < 2; ++c)
            std::fill_n(plane<std::uint16_t>(*src, f, c), 30, std::uint16_t(100 + 10 * c));
    // Sharpening leaves a uniform plane as it is, so 100 and 110 show that each channel was read
    // from its own plane.
    PlaneRun run(*src, *res, 3, 2);
    run.frame(0, 2);
    run.frame(1, 2);
    EXPECT_EQ(run.title, "image-sharpen");  // once, though four planes ran
    EXPECT_STREQ(run.description.text(), "sharpen filtered");
    EXPECT_EQ(plane<std::uint16_t>(*res, 1, 1)[2 * 6 + 2], 110);
    EXPECT_EQ(plane<std::uint16_t>(*res, 0, 0)[2 * 6 + 2], 100);
    EXPECT_EQ(plane<std::uint16_t>(*src, 0, 0)[0], 100);  // the source is only read

    // smoothing: interior 100, less at the borders (missing neighbours count 0)
    PlaneRun smooth(*src, *res, 0, 2);
    smooth.frame(0, 1);
    EXPECT_EQ(plane<std::uint16_t>(*res, 0, 0)[2 * 6 + 2], 100);
    // The corner keeps 7 of 12 parts of the weight; the integer division gives 58.
    EXPECT_EQ(plane<std::uint16_t>(*res, 0, 0)[0], 700 / 12);
}

TEST(FilterPlane, FormattedNames)
{
    auto src = makeImage(1, 8, 9, 1, 1);
    std::fill_n(plane<std::uint8_t>(*src, 0, 0), 72, std::uint8_t(3));
    // Bins of 2 x 3 turn 8 x 9 pixels into 4 x 3.
    auto binned = makeImage(1, 4, 3, 1, 1);
    PlaneRun bin(*src, *binned, 1, 1);
    bin.job.binX = 2;
    bin.job.binY = 3;
    bin.frame(0, 1);
    EXPECT_STREQ(bin.description.text(), "binning filter [2 x 3]");
    EXPECT_EQ(bin.title, "image-binning [2x3]");
    // Binning adds up: 2 * 3 pixels of value 3 make 18, checked in the last of the 12 bins.
    EXPECT_EQ(plane<std::uint8_t>(*binned, 0, 0)[11], 18);

    auto res = makeImage(1, 8, 9, 1, 1);
    PlaneRun box(*src, *res, 12, 1);
    box.job.binX = 5;
    box.job.binY = 7;
    box.frame(0, 1);
    EXPECT_STREQ(box.description.text(), "smooth 5x7 filtered");
    EXPECT_EQ(box.title, "image-smooth5x7");

    PlaneRun fn(*src, *res, 11, 1);
    fn.job.parameters.set("functionFilterCmd", "v * 2");
    fn.frame(0, 1);
    EXPECT_EQ(fn.parseStatus.load(), 0);
    EXPECT_STREQ(fn.description.text(), "functin filter [v * 2]");
    EXPECT_EQ(fn.title, "image-function filter");
    EXPECT_EQ(plane<std::uint8_t>(*res, 0, 0)[5], 6);

    // an expression that does not parse: status kept, plane and names untouched
    std::fill_n(plane<std::uint8_t>(*res, 0, 0), 72, std::uint8_t(9));
    // A new run starts again with the bare title, so a name added by a failed parse would show.
    PlaneRun bad(*src, *res, 11, 1);
    bad.job.parameters.set("functionFilterCmd", "v *");
    bad.description.assignCString("before");
    bad.frame(0, 1);
    EXPECT_NE(bad.parseStatus.load(), 0);
    EXPECT_STREQ(bad.description.text(), "before");
    EXPECT_EQ(bad.title, "image-");
    EXPECT_EQ(plane<std::uint8_t>(*res, 0, 0)[5], 9);

    // a kind outside 0..14 does nothing
    PlaneRun none(*src, *res, 15, 1);
    none.frame(0, 1);
    EXPECT_EQ(none.title, "image-");
    EXPECT_EQ(plane<std::uint8_t>(*res, 0, 0)[5], 9);
}

TEST(FilterPlane, FramesToCombineShrinkAtTheEnd)
{
    auto src = makeImage(3, 5, 5, 1, 3);
    // The frames hold -10, -20 and -30. Each is uniform, so the minimum filter keeps the mean of
    // the combined frames.
    for (int f = 0; f < 3; ++f)
        std::fill_n(plane<std::int16_t>(*src, f, 0), 25, std::int16_t(-10 * (f + 1)));
    auto res = makeImage(3, 5, 5, 1, 3);
    PlaneRun run(*src, *res, 9, 3);
    run.job.framesToCombine = 2;
    for (int j = 0; j < 3; ++j)
        run.frame(j, 1);
    // (-10 - 20) / 2 = -15, and for the next output frame (-20 - 30) / 2 = -25.
    EXPECT_EQ(plane<std::int16_t>(*res, 0, 0)[12], -15);  // frames 0 and 1
    EXPECT_EQ(plane<std::int16_t>(*res, 1, 0)[12], -25);
    EXPECT_EQ(plane<std::int16_t>(*res, 2, 0)[12], -30);  // only frame 2 remains
    EXPECT_STREQ(run.description.text(), "minimum filtered");
}

TEST(FilterPlane, WaveletReadsTheJobsParameters)
{
    auto src = makeImage(6, 8, 8, 1, 1);
    float* p = plane<float>(*src, 0, 0);
    // Each row runs from 0 to 7, with mean 3.5.
    for (int i = 0; i < 64; ++i)
        p[i] = float(i % 8);
    auto res = makeImage(6, 8, 8, 1, 1);
    PlaneRun run(*src, *res, 14, 6);
    run.job.parameters.set("waveletMode", 2);
    run.job.parameters.set("waveletLowOrHi", 1);
    run.job.parameters.set("waveletCutoff", 1);
    run.frame(0, 1);
    EXPECT_EQ(run.title, "image-wavelet");
    // Pixel 9 is (1, 1) with source value 1, so an unfiltered copy would fail.
    EXPECT_NEAR(plane<float>(*res, 0, 0)[9], 3.5, 1e-4);  // every detail cleared: the mean
}
