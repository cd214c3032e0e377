// The multi-pass neighbourhood filters, with one and several workers, and the
// standard registration of the fifteen pixel procedures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "neuron/ns/src/image/nspixelprocs.h"
#include "neuron/tests/nsTestSupport.h"

namespace {

class NsMpFilter : public ::testing::Test {
protected:
    NsProcDb db;
    void SetUp() override
    {
        ASSERT_EQ(ns_proc_db_construct(&db), NS_NO_ERROR);
        ASSERT_EQ(ns_pixel_proc_db_register_std(&db), NS_NO_ERROR);
    }
    void TearDown() override { ns_proc_db_destruct(&db); }
    template <class T>
    nserror run(NsPixelType type, std::vector<T>& px, nssize w, nssize h, nssize l, int filter, nssize cpus,
                NsPixelRegion* region = nullptr)
    {
        return ns_proc_db_run(&db, "_ns_pixel_proc_mp_filter", nullptr, nullptr, type, (void*)px.data(), w, h, l,
                              nssize(1), filter, cpus, region, (NsProgress*)nullptr);
    }
};

TEST_F(NsMpFilter, TheStandardRegistrationHoldsFifteenProcedures)
{
    EXPECT_EQ(ns_hash_table_size(&db.procs), 15u);
    EXPECT_EQ(ns_pixel_proc_db_register_std(&db), NS_NO_ERROR);
    EXPECT_EQ(ns_hash_table_size(&db.procs), 15u);
    for (const char* name : {"_ns_pixel_proc_get_pixel", "_ns_pixel_proc_ortho_project", "_ns_pixel_proc_mp_filter",
                             "_ns_pixel_proc_subsample", "_ns_pixel_proc_convert_for_intensity_mask_palette"})
        EXPECT_TRUE(ns_proc_db_is_registered(&db, name)) << name;
}

TEST_F(NsMpFilter, BlurAndMedianOfAPoint)
{
    for (nssize cpus : {0, 1, 2, 3, 8}) {
        std::vector<nsuint8> px(125, 0);
        px[62] = 100;
        ASSERT_EQ(run(NS_PIXEL_LUM_U8, px, 5, 5, 5, NS_PIXEL_PROC_MP_FILTER_BLUR, cpus), NS_NO_ERROR);
        EXPECT_EQ(px[62], 40) << cpus;
        for (int at : {61, 63, 57, 67, 37, 87})
            EXPECT_EQ(px[at], 10) << cpus << " " << at;
        EXPECT_EQ(px[56], 0); // an edge neighbour
        std::vector<nsuint8> point(125, 0);
        point[62] = 100;
        ASSERT_EQ(run(NS_PIXEL_LUM_U8, point, 5, 5, 5, NS_PIXEL_PROC_MP_FILTER_MEDIAN, cpus), NS_NO_ERROR);
        EXPECT_EQ(point[62], 0);
    }
    // A corner of the image has three face neighbours: 4 v / 7.
    std::vector<nsuint8> corner(27, 0);
    corner[0] = 70;
    ASSERT_EQ(run(NS_PIXEL_LUM_U8, corner, 3, 3, 3, NS_PIXEL_PROC_MP_FILTER_BLUR, 2), NS_NO_ERROR);
    EXPECT_EQ(corner[0], 40);
}

TEST_F(NsMpFilter, MedianTakesTheMiddleOfTwentySeven)
{
    std::vector<nsuint8> px(27, 0);
    for (int i = 0; i < 14; ++i)
        px[i == 13 ? 26 : i] = 50; // 14 neighbours at 50, the centre (13) at 0
    ASSERT_EQ(run(NS_PIXEL_LUM_U8, px, 3, 3, 3, NS_PIXEL_PROC_MP_FILTER_MEDIAN, 1), NS_NO_ERROR);
    EXPECT_EQ(px[13], 50);
}

// At the borders the median takes the centre and its neighbours inside the
// image, n in all, and gives the value of rank (n - 1) / 2: the lower of the
// two middle values when n is even. In a 2 x 2 x 2 stack every voxel sees all
// eight (10 ... 80 give 40, not 50); in a 2 x 2 slice all four; a 3 x 2 slice's
// middle column sees all six, its corners four.
TEST_F(NsMpFilter, TheMedianAtTheBordersIsTheLowerMiddle)
{
    const struct {
        nssize w, h, l;
        std::vector<nsuint8> in, out;
    } cases[] = {
        {2, 2, 2, {80, 10, 70, 20, 60, 30, 50, 40}, std::vector<nsuint8>(8, 40)},
        {2, 2, 1, {4, 1, 3, 2}, {2, 2, 2, 2}},
        {1, 1, 2, {9, 5}, {5, 5}},
        {3, 2, 1, {1, 2, 3, 4, 5, 6}, {2, 3, 3, 2, 3, 3}},
    };
    for (const auto& c : cases) {
        std::vector<nsuint8> px = c.in;
        ASSERT_EQ(run(NS_PIXEL_LUM_U8, px, c.w, c.h, c.l, NS_PIXEL_PROC_MP_FILTER_MEDIAN, 2), NS_NO_ERROR);
        EXPECT_EQ(px, c.out) << c.w << " x " << c.h << " x " << c.l;
    }
}

TEST_F(NsMpFilter, InvertTwiceAndTheOtherKernels)
{
    std::vector<nsuint16> px = {0, 1000, 4095, 7};
    ASSERT_EQ(run(NS_PIXEL_LUM_U12, px, 2, 2, 1, NS_PIXEL_PROC_MP_FILTER_INVERT, 4), NS_NO_ERROR);
    EXPECT_EQ(px, (std::vector<nsuint16>{4095, 3095, 0, 4088}));
    ASSERT_EQ(run(NS_PIXEL_LUM_U12, px, 2, 2, 1, NS_PIXEL_PROC_MP_FILTER_INVERT, 4), NS_NO_ERROR);
    EXPECT_EQ(px, (std::vector<nsuint16>{0, 1000, 4095, 7}));
    std::vector<nsuint16> stack = {0, 400, 800}; // 1 x 1 x 3
    ASSERT_EQ(run(NS_PIXEL_LUM_U16, stack, 1, 1, 3, NS_PIXEL_PROC_MP_FILTER_ZBLUR, 1), NS_NO_ERROR);
    EXPECT_EQ(stack, (std::vector<nsuint16>{133, 400, 667})); // each from unfiltered neighbours
    std::vector<nsuint8> uniform(64, 9);
    ASSERT_EQ(run(NS_PIXEL_LUM_U8, uniform, 4, 4, 4, NS_PIXEL_PROC_MP_FILTER_BLUR_MORE, 3), NS_NO_ERROR);
    EXPECT_EQ(uniform, std::vector<nsuint8>(64, 9));
}

TEST_F(NsMpFilter, ARegionLimitsTheFilterAndUnknownTypesChangeNothing)
{
    std::vector<nsuint8> px(100, 0);
    px[55] = 100; // x 5, y 5 of a 10 x 10 slice
    NsPixelRegion left{0, 0, 0, 5, 10, 1};
    ASSERT_EQ(run(NS_PIXEL_LUM_U8, px, 10, 10, 1, NS_PIXEL_PROC_MP_FILTER_BLUR, 3, &left), NS_NO_ERROR);
    EXPECT_EQ(px[54], 13); // inside the region: (4 x 0 + 100) / (4 + 4 face neighbours in one slice)
    EXPECT_EQ(px[55], 100); // outside it
    EXPECT_EQ(px[56], 0);

    nstest::PrintedText printed;
    const auto before = px;
    for (int filter : {0, 6, 7})
        EXPECT_EQ(run(NS_PIXEL_LUM_U8, px, 10, 10, 1, filter, 2), ns_error_make(81, 1)) << filter;
    EXPECT_EQ(px, before);
    std::vector<float> f(8, 1);
    EXPECT_EQ(run(NS_PIXEL_LUM_F32, f, 2, 2, 2, NS_PIXEL_PROC_MP_FILTER_BLUR, 2), ns_error_make(81, 1));
    EXPECT_NE(printed.take().find("nspixels-mpfilter::__FUNCTION__()::238"), std::string::npos);
}

// Rows are handed to the workers a few at a time: any number of workers
// gives the one-worker result, inside a region that starts off the origin.
TEST_F(NsMpFilter, EveryWorkerCountGivesTheSameResult)
{
    const nssize w = 40, h = 37, l = 6;
    std::vector<nsuint16> source(w * h * l);
    nsuint32 x = 99;
    for (auto& p : source) {
        x = x * 1103515245u + 12345u;
        p = nsuint16(x >> 16);
    }
    NsPixelRegion region{3, 5, 1, 30, 29, 4};
    for (int filter : {NS_PIXEL_PROC_MP_FILTER_MEDIAN, NS_PIXEL_PROC_MP_FILTER_BLUR_MORE}) {
        std::vector<nsuint16> one = source;
        ASSERT_EQ(run(NS_PIXEL_LUM_U16, one, w, h, l, filter, 1, &region), NS_NO_ERROR);
        EXPECT_NE(one, source);
        for (nssize cpus : {2, 5, 15, 64}) {
            std::vector<nsuint16> many = source;
            ASSERT_EQ(run(NS_PIXEL_LUM_U16, many, w, h, l, filter, cpus, &region), NS_NO_ERROR);
            EXPECT_EQ(many, one) << filter << " " << cpus;
        }
    }
}

} // namespace
