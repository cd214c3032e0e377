// The three axis projections by maximum, minimum and sum, with the running
// mean of the listed-slices mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "neuron/ns/src/image/nspixelprocs.h"
#include "neuron/tests/nsTestSupport.h"

namespace {

// Runs the projection procedure by name through a procedure database and checks its three output
// planes together with the mean and the pixel count. The fixture registers that procedure and
// builds a 2 x 2 x 2 stack in which each voxel's value encodes its position, so a wrong axis or
// row order shows up as a wrong number. The small tests go through run and compare with values
// worked out by hand. The last test calls the database directly on a large image and compares with
// a plain triple loop.
class NsOrthoProject : public ::testing::Test {
protected:
    NsProcDb db;
    std::vector<nsuint8> stack; // 2 x 2 x 2, voxel (x, y, z) = x + 2y + 4z
    void SetUp() override
    {
        ASSERT_EQ(ns_pixel_register_value_types(), NS_NO_ERROR);
        ASSERT_EQ(ns_proc_db_construct(&db), NS_NO_ERROR);
        ASSERT_EQ(ns_proc_db_register(&db, ns_pixel_proc_ortho_project()), NS_NO_ERROR);
        // GoogleTest builds a new fixture object for each test, so the stack is empty here and
        // ends up with exactly the values 0 to 7.
        for (int i = 0; i < 8; ++i)
            stack.push_back(nsuint8(i));
    }
    void TearDown() override { ns_proc_db_destruct(&db); }
    // D must be the storage type that destType stands for: the planes are passed on as void
    // pointers, so the compiler cannot catch a mismatch. Each plane needs four elements, since
    // every side of the stack is 2. A null z goes with numZ 0 and means the whole stack.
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
    // Each entry is the larger of the two voxels along z: at x = 1, y = 0 these are 1 and 5,
    // giving 5.
    EXPECT_EQ(xy, (std::vector<nsuint8>{4, 5, 6, 7}));
    EXPECT_EQ(zy, (std::vector<nsuint8>{1, 5, 3, 7})); // row y: column z
    EXPECT_EQ(xz, (std::vector<nsuint8>{2, 3, 6, 7})); // row z: column x
    // The voxels 0 to 7 add up to 28, and 28 / 8 = 3.5.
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
    // Each entry is v + (v + 4) for the voxel v of slice 0, so the last one is 3 + 7 = 10.
    EXPECT_EQ(xy, (std::vector<float>{4, 6, 8, 10}));
    // A start of 3 is still no smaller than any expected minimum in this plane (0 to 3), so it
    // cannot lower a result.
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
    // Mean and count are read as well as written in this mode: they must start at zero and be
    // handed unchanged to the next call.
    double mean = 0;
    nssize count = 0;
    const nssize once[] = {1, 1};
    ASSERT_EQ(run(NS_PIXEL_LUM_U8, stack.data(), NS_PIXEL_PROC_ORTHO_PROJECT_MAX, NS_PIXEL_LUM_U8, xy, zy, xz, once, 2,
                  &mean, &count, true),
              NS_NO_ERROR);
    EXPECT_EQ(count, 8u); // the slice counted twice
    // Slice 1 holds 4, 5, 6 and 7, which add up to 22; taken twice that is 44 / 8 = 5.5.
    EXPECT_EQ(mean, 5.5);
    // Column 0 keeps its starting 0 because slice 0 has not been listed yet.
    EXPECT_EQ(zy, (std::vector<nsuint8>{0, 5, 0, 7})); // absolute column z = 1
    const nssize first[] = {0};
    ASSERT_EQ(run(NS_PIXEL_LUM_U8, stack.data(), NS_PIXEL_PROC_ORTHO_PROJECT_MAX, NS_PIXEL_LUM_U8, xy, zy, xz, first, 1,
                  &mean, &count, true),
              NS_NO_ERROR);
    EXPECT_EQ(count, 12u);
    // The earlier mean is weighted by its 8 pixels, then slice 0 adds 0 + 1 + 2 + 3 = 6 over 4
    // more: 50 / 12.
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
    // Widening alone is not enough: 12-bit input into 16-bit planes was accepted above, while
    // 8-bit input into the same planes is refused.
    EXPECT_EQ(run(NS_PIXEL_LUM_U8, stack.data(), NS_PIXEL_PROC_ORTHO_PROJECT_MAX, NS_PIXEL_LUM_U16, xy, zy, xz, nullptr,
                  0, &mean, &count),
              ns_error_make(81, 1));
    EXPECT_NE(printed.take().find("nspixels-orthoproject::__FUNCTION__()::218 Pixel format '8-bit luminance "
                                  "NS_PIXEL_LUM_U8' ortho-project of type 'max' to pixel format '16-bit luminance "
                                  "NS_PIXEL_LUM_U16' not supported for procedure '_ns_pixel_proc_ortho_project'."),
              std::string::npos);
    std::vector<nsuint8> b(4);
    // Source and destination formats match here, so it is the projection type 3 that is refused.
    EXPECT_EQ(run(NS_PIXEL_LUM_U8, stack.data(), 3, NS_PIXEL_LUM_U8, b, b, b, nullptr, 0, &mean, &count),
              ns_error_make(81, 1));
}

// Slices large enough to be shared out over the workers give what one sweep
// over every row gives, inside a region and with listed slices alike.
TEST_F(NsOrthoProject, LargeSlicesGiveWhatOneSweepGives)
{
    const nssize W = 700, H = 480, L = 7;
    std::vector<nsuint16> v = nstest::randomWords(W * H * L, 99);
    // This voxel lies in slice 3, which is inside the region but not among the listed slices, so
    // it counts only in the region cases. The zero below, in slice 4, counts in all four.
    v[(3 * H + 470) * W + 600] = 65535; // one extreme in a late band
    v[(4 * H + 6) * W + 9] = 0;
    NsPixelRegion region{5, 3, 1, 690, 475, 5};
    const nssize listed[] = {4, 1, 5};
    struct Case {
        nsenum type;
        bool inRegion; // else the listed slices with the source's size
    } const cases[] = {{NS_PIXEL_PROC_ORTHO_PROJECT_MAX, true}, {NS_PIXEL_PROC_ORTHO_PROJECT_MIN, true},
                       {NS_PIXEL_PROC_ORTHO_PROJECT_MAX, false}, {NS_PIXEL_PROC_ORTHO_PROJECT_MIN, false}};
    for (const Case& c : cases) {
        const bool max = c.type == NS_PIXEL_PROC_ORTHO_PROJECT_MAX;
        // The start value is neutral for the comparison, so any projected pixel can replace it.
        // With listed slices, entries outside the region's x and y range must still hold it at the
        // end.
        const nsuint16 start = max ? 0 : 65535;
        const nssize cols = c.inRegion ? region.width : W, rows = c.inRegion ? region.height : H;
        const nssize depth = c.inRegion ? region.length : L;
        std::vector<nsuint16> xy(cols * rows, start), zy(depth * rows, start), xz(cols * depth, start);
        // The reference planes are copied before the run, so both sides begin from the same
        // contents.
        std::vector<nsuint16> rxy = xy, rzy = zy, rxz = xz;
        std::vector<nssize> slices;
        for (nssize k = 0; k < region.length; ++k)
            slices.push_back(region.z + k);
        if (!c.inRegion)
            slices.assign(std::begin(listed), std::end(listed));
        // Needs 64 bits: the region has 690 x 475 x 5 = 1638750 pixels of up to 65535 each.
        nsuint64 sum = 0;
        for (nssize z : slices)
            for (nssize y = region.y; y < region.y + region.height; ++y)
                for (nssize x = region.x; x < region.x + region.width; ++x) {
                    const nsuint16 p = v[(z * H + y) * W + x];
                    // In the region case the planes start at the region's corner, so slice 4 goes
                    // to depth index 3. With listed slices they keep source coordinates and it
                    // goes to index 4, though x and y are still limited to the region.
                    const nssize ox = c.inRegion ? x - region.x : x, oy = c.inRegion ? y - region.y : y;
                    const nssize oz = c.inRegion ? z - region.z : z;
                    for (nsuint16* d : {&rxy[oy * cols + ox], &rzy[oy * depth + oz], &rxz[oz * cols + ox]})
                        *d = max ? std::max(*d, p) : std::min(*d, p);
                    sum += p;
                }
        double mean = 0;
        nssize count = 0;
        // Called directly because run fixes the size at 2 x 2 x 2 and passes no region.
        ASSERT_EQ(ns_proc_db_run(&db, "_ns_pixel_proc_ortho_project", nullptr, nullptr, NS_PIXEL_LUM_U16,
                                 (const void*)v.data(), W, H, L, nssize(1), c.type, NS_PIXEL_LUM_U16,
                                 (void*)xy.data(), nssize(1), (void*)zy.data(), nssize(1), (void*)xz.data(),
                                 nssize(1), &region, c.inRegion ? nullptr : listed,
                                 c.inRegion ? nssize(0) : nssize(3), &mean, &count, nsboolean(!c.inRegion),
                                 (void*)nullptr),
                  NS_NO_ERROR);
        const std::string what = std::string(max ? "max" : "min") + (c.inRegion ? " in the region" : " listed");
        EXPECT_EQ(xy, rxy) << what;
        EXPECT_EQ(zy, rzy) << what;
        EXPECT_EQ(xz, rxz) << what;
        EXPECT_EQ(count, slices.size() * region.width * region.height) << what;
        // Compared with a tolerance of a few units in the last place, since a mean built up in
        // steps may round differently from a single division.
        EXPECT_DOUBLE_EQ(mean, double(sum) / double(count)) << what;
    }
}

} // namespace
