// The three axis projections by maximum, minimum and sum, with the running
// mean of the listed-slices mode.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "neuron/ns/src/image/nspixelprocs.h"
#include "neuron/tests/nsTestSupport.h"

namespace {

class NsOrthoProject : public ::testing::Test {
protected:
    NsProcDb db;
    std::vector<nsuint8> stack; // 2 x 2 x 2, voxel (x, y, z) = x + 2y + 4z
    void SetUp() override
    {
        ASSERT_EQ(ns_pixel_register_value_types(), NS_NO_ERROR);
        ASSERT_EQ(ns_proc_db_construct(&db), NS_NO_ERROR);
        ASSERT_EQ(ns_proc_db_register(&db, ns_pixel_proc_ortho_project()), NS_NO_ERROR);
        for (int i = 0; i < 8; ++i)
            stack.push_back(nsuint8(i));
    }
    void TearDown() override { ns_proc_db_destruct(&db); }
    template <class D>
    nserror run(NsPixelType srcType, const void* src, nsenum type, NsPixelType destType, std::vector<D>& xy,
                std::vector<D>& zy, std::vector<D>& xz, const nssize* z, nssize numZ, double* mean, nssize* count,
                bool useSrcSize = false)
    {
        return ns_proc_db_run(&db, "_ns_pixel_proc_ortho_project", nullptr, nullptr, srcType, src, nssize(2),
                              nssize(2), nssize(2), nssize(1), type, destType, (void*)xy.data(), nssize(1),
                              (void*)zy.data(), nssize(1), (void*)xz.data(), nssize(1), (NsPixelRegion*)nullptr, z,
                              numZ, mean, count, nsboolean(useSrcSize), (void*)nullptr);
    }
};

TEST_F(NsOrthoProject, MaximaAndTheMeanOfTheWholeStack)
{
    std::vector<nsuint8> xy(4, 0), zy(4, 0), xz(4, 0);
    double mean = 0;
    nssize count = 0;
    ASSERT_EQ(run(NS_PIXEL_LUM_U8, stack.data(), NS_PIXEL_PROC_ORTHO_PROJECT_MAX, NS_PIXEL_LUM_U8, xy, zy, xz, nullptr,
                  0, &mean, &count),
              NS_NO_ERROR);
    EXPECT_EQ(xy, (std::vector<nsuint8>{4, 5, 6, 7}));
    EXPECT_EQ(zy, (std::vector<nsuint8>{1, 5, 3, 7})); // row y: column z
    EXPECT_EQ(xz, (std::vector<nsuint8>{2, 3, 6, 7})); // row z: column x
    EXPECT_EQ(mean, 3.5);
    EXPECT_EQ(count, 8u);
}

TEST_F(NsOrthoProject, SumsAndMinima)
{
    std::vector<float> xy(4, 0), zy(4, 0), xz(4, 0);
    double mean;
    nssize count;
    ASSERT_EQ(run(NS_PIXEL_LUM_U8, stack.data(), NS_PIXEL_PROC_ORTHO_PROJECT_SUM, NS_PIXEL_LUM_F32, xy, zy, xz, nullptr,
                  0, &mean, &count),
              NS_NO_ERROR);
    EXPECT_EQ(xy, (std::vector<float>{4, 6, 8, 10}));
    std::vector<nsuint8> mxy(4, 3), mzy(4, 255), mxz(4, 255); // xy not filled with the largest value
    ASSERT_EQ(run(NS_PIXEL_LUM_U8, stack.data(), NS_PIXEL_PROC_ORTHO_PROJECT_MIN, NS_PIXEL_LUM_U8, mxy, mzy, mxz,
                  nullptr, 0, &mean, &count),
              NS_NO_ERROR);
    EXPECT_EQ(mxy, (std::vector<nsuint8>{0, 1, 2, 3}));
    EXPECT_EQ(mxz, (std::vector<nsuint8>{0, 1, 4, 5}));
}

TEST_F(NsOrthoProject, ListedSlicesKeepARunningMean)
{
    std::vector<nsuint8> xy(4, 0), zy(4, 0), xz(4, 0);
    double mean = 0;
    nssize count = 0;
    const nssize once[] = {1, 1};
    ASSERT_EQ(run(NS_PIXEL_LUM_U8, stack.data(), NS_PIXEL_PROC_ORTHO_PROJECT_MAX, NS_PIXEL_LUM_U8, xy, zy, xz, once, 2,
                  &mean, &count, true),
              NS_NO_ERROR);
    EXPECT_EQ(count, 8u); // the slice counted twice
    EXPECT_EQ(mean, 5.5);
    EXPECT_EQ(zy, (std::vector<nsuint8>{0, 5, 0, 7})); // absolute column z = 1
    const nssize first[] = {0};
    ASSERT_EQ(run(NS_PIXEL_LUM_U8, stack.data(), NS_PIXEL_PROC_ORTHO_PROJECT_MAX, NS_PIXEL_LUM_U8, xy, zy, xz, first, 1,
                  &mean, &count, true),
              NS_NO_ERROR);
    EXPECT_EQ(count, 12u);
    EXPECT_DOUBLE_EQ(mean, (8 * 5.5 + 6) / 12);
}

TEST_F(NsOrthoProject, OnlyTheListedCombinations)
{
    std::vector<nsuint16> words = {0, 100, 200, 300, 400, 500, 600, 4095};
    std::vector<nsuint16> xy(4, 0), zy(4, 0), xz(4, 0);
    double mean;
    nssize count;
    ASSERT_EQ(run(NS_PIXEL_LUM_U12, words.data(), NS_PIXEL_PROC_ORTHO_PROJECT_MAX, NS_PIXEL_LUM_U16, xy, zy, xz,
                  nullptr, 0, &mean, &count),
              NS_NO_ERROR);
    EXPECT_EQ(xy[3], 4095);
    nstest::PrintedText printed;
    EXPECT_EQ(run(NS_PIXEL_LUM_U8, stack.data(), NS_PIXEL_PROC_ORTHO_PROJECT_MAX, NS_PIXEL_LUM_U16, xy, zy, xz, nullptr,
                  0, &mean, &count),
              ns_error_make(81, 1));
    EXPECT_NE(printed.take().find("nspixels-orthoproject::__FUNCTION__()::218 Pixel format '8-bit luminance "
                                  "NS_PIXEL_LUM_U8' ortho-project of type 'max' to pixel format '16-bit luminance "
                                  "NS_PIXEL_LUM_U16' not supported for procedure '_ns_pixel_proc_ortho_project'."),
              std::string::npos);
    std::vector<nsuint8> b(4);
    EXPECT_EQ(run(NS_PIXEL_LUM_U8, stack.data(), 3, NS_PIXEL_LUM_U8, b, b, b, nullptr, 0, &mean, &count),
              ns_error_make(81, 1));
}

} // namespace
