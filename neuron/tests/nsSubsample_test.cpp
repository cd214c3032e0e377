// The subsampler and the subsample procedure: output sizes and exact area
// averaging across slices and within them.
#include <gtest/gtest.h>

#include <vector>

#include "neuron/ns/src/image/nspixelprocs.h"
#include "neuron/ns/src/image/nssubsampler.h"
#include "neuron/tests/nsTestSupport.h"

namespace {

TEST(NsSubsampler, OutputSizesAreCeilingsOfAtLeastOne)
{
    const struct {
        double fraction;
        // Of 10 voxels, 0.33 gives 3.3 and so 4, while 0.01 gives 0.1 and so 1. A fraction of 0 is
        // lifted to 1, and 2 enlarges to 20.
        nsint width;
    } cases[] = {{0.5, 5}, {0.33, 4}, {0.01, 1}, {0, 1}, {1, 10}, {2, 20}};
    for (const auto& c : cases) {
        nsint w, h, l;
        ns_subsampler_calc_dims(10, 10, 10, c.fraction, 1, 1, &w, &h, &l);
        EXPECT_EQ(w, c.width) << c.fraction;
        EXPECT_EQ(h, 10);
    }
}

// Gives each test a procedure database of its own with the subsample procedure registered in it.
// The pixel value types are registered before that.
class NsSubsample : public ::testing::Test {
protected:
    NsProcDb db;
    void SetUp() override
    {
        ASSERT_EQ(ns_pixel_register_value_types(), NS_NO_ERROR);
        ASSERT_EQ(ns_proc_db_construct(&db), NS_NO_ERROR);
        ASSERT_EQ(ns_proc_db_register(&db, ns_pixel_proc_subsample()), NS_NO_ERROR);
    }
    void TearDown() override { ns_proc_db_destruct(&db); }
    // Takes the scales in percent, as the procedure does, and divides by 100 for
    // ns_subsampler_calc_dims, which wants fractions. The destination is allocated from the sizes
    // that call returns, so the same sizes must go to the procedure. A failed run is recorded as a
    // test failure and still returns the buffer.
    template <class T>
    std::vector<T> run(NsPixelType type, const std::vector<T>& src, nssize w, nssize h, nssize l, double sx,
                       double sy, double sz)
    {
        nsint nw, nh, nl;
        ns_subsampler_calc_dims(nsint(w), nsint(h), nsint(l), sx / 100, sy / 100, sz / 100, &nw, &nh, &nl);
        std::vector<T> dest(nssize(nw) * nssize(nh) * nssize(nl), 0);
        EXPECT_EQ(ns_proc_db_run(&db, "_ns_pixel_proc_subsample", nullptr, nullptr, type, (const void*)src.data(), w,
                                 h, l, nssize(1), (void*)dest.data(), nssize(nw), nssize(nh), nssize(nl), nssize(1),
                                 sx, sy, sz, (NsProgress*)nullptr),
                  NS_NO_ERROR);
        return dest;
    }
};

TEST_F(NsSubsample, AreaAveragesAcrossAndWithinSlices)
{
    nstest::PrintedText printed;
    std::vector<nsuint8> stack(3 * 2 * 4);
    // The largest of the 24 values is 23 x 7 = 161, so none wraps in a byte.
    for (size_t i = 0; i < stack.size(); ++i)
        stack[i] = nsuint8(i * 7);
    EXPECT_EQ(run(NS_PIXEL_LUM_U8, stack, 3, 2, 4, 100, 100, 100), stack);
    EXPECT_EQ(printed.take(), "Subsample\n"); // the title is printed even without a progress record

    // Four slices halved: slices 0 and 1, then 2 and 3, each weighted 0.5.
    std::vector<nsuint8> slices = {10, 20, 31, 40};
    // (31 + 40) / 2 is 35.5 and comes out as 35: the fraction is dropped, not rounded.
    EXPECT_EQ(run(NS_PIXEL_LUM_U8, slices, 1, 1, 4, 100, 100, 50), (std::vector<nsuint8>{15, 35}));
    // Three slices to two (zstep 1.5): (s0 + s1 / 2) / 1.5 and (s1 / 2 + s2) / 1.5.
    std::vector<nsuint16> three = {30, 60, 90};
    // 3 x 0.66 = 1.98 gives two slices, and the step of 1.5 is 3 / 2, taken from the sizes and not
    // from the percentage. The sums are (30 + 30) / 1.5 = 40 and (30 + 90) / 1.5 = 80.
    EXPECT_EQ(run(NS_PIXEL_LUM_U16, three, 1, 1, 3, 100, 100, 66), (std::vector<nsuint16>{40, 80}));
    std::vector<nsuint8> square = {10, 20, 30, 41};
    // 101 / 4 = 25.25 becomes 25.
    EXPECT_EQ(run(NS_PIXEL_LUM_U8, square, 2, 2, 1, 50, 50, 100), std::vector<nsuint8>{25});
    // 4095 is the largest 12-bit value; averaging four of them must give it back unchanged.
    std::vector<nsuint16> bright(4, 4095);
    EXPECT_EQ(run(NS_PIXEL_LUM_U12, bright, 2, 2, 1, 50, 50, 100), std::vector<nsuint16>{4095});
}

TEST_F(NsSubsample, OnlyLuminanceStacksOfIntegers)
{
    std::vector<float> f(4, 1.0f);
    // The type is refused with an error, so the same buffer can stand in as source and
    // destination.
    EXPECT_EQ(ns_proc_db_run(&db, "_ns_pixel_proc_subsample", nullptr, nullptr, NS_PIXEL_LUM_F32, (const void*)f.data(),
                             nssize(2), nssize(2), nssize(1), nssize(1), (void*)f.data(), nssize(1), nssize(1),
                             nssize(1), nssize(1), 50.0, 50.0, 100.0, (NsProgress*)nullptr),
              ns_error_make(81, 1));
}

} // namespace
