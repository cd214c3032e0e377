#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image/sequence/Roi.h"
#include "image/sequence/SeqImage.h"
#include "platform/status.h"
#include "volume/surface/ParticleNumberReport.h"

namespace {

// An 8-bit z-stack of 40 x 20 x 10: a 10 x 10 x 10 cube of 100 at x 0..9 and a
// single voxel of 200 at (30, 10, 5).
struct Stack {
    SeqImage seq;
    Stack()
    {
        EXPECT_EQ(seq.setupFormat({1, 1}, 1, 40, 20, 1, 1, 10), 0);
        seq.setLoaded(true);
        for (int z = 0; z < 10; ++z) {
            auto* p = static_cast<std::uint8_t*>(seq.frameData(0, 0, 0, z));
            for (int y = 0; y < 20; ++y)
                for (int x = 0; x < 40; ++x)
                    p[y * 40 + x] = x < 10 && y < 10 ? 100 : 0;
            if (z == 5)
                p[10 * 40 + 30] = 200;
        }
    }
    void addRoi(double x, double y, double w, double h) { seq.rois().plist.appendCopy(new Roi(rectT<double>(x, y, w, h))); }
};

} // namespace

TEST(ParticleNumberReport, TableHeaderThresholdsCountsAndHistogram)
{
    Stack none;
    ParticleNumberReportSettings s;
    ParticleNumberReport r;
    EXPECT_EQ(particleNumberReport(none.seq, s, r), 266);
    EXPECT_EQ(lastErrorMessage(), "No ROI is specified.");

    Stack one;
    one.addRoi(0, 0, 40, 20);
    s.first = 10, s.last = 20, s.steps = 4, s.minimumSize = 2, s.binWidth = 10, s.maximumSize = 95;
    ASSERT_EQ(particleNumberReport(one.seq, s, r), 0);
    // One ROI: the header is the word thres alone; 10 to 20 in 4 steps.
    EXPECT_EQ(r.text, "3D particle analysis (particle number report) " + one.seq.title +
                          "\nthres\n10.000\t1\n12.500\t1\n15.000\t1\n17.500\t1\n");
    // 95 / 10: 10 columns; the cube of 1000 voxels in the last, the lone voxel (not counted) in the first.
    ASSERT_EQ(r.columns, 10);
    EXPECT_EQ(r.histogram[0][9], 1);
    EXPECT_EQ(r.histogram[0][0], 1);

    Stack two;
    two.addRoi(0, 0, 20, 20);
    two.addRoi(20, 0, 20, 20);
    s.steps = 1, s.first = 99.9, s.minimumSize = 1;
    ASSERT_EQ(particleNumberReport(two.seq, s, r), 0);
    // Two ROI columns; 99.9 on 8-bit pixels selects 99 and more.
    EXPECT_EQ(r.text, "3D particle analysis (particle number report) " + two.seq.title +
                          "\nthres\tRoi(1)\tRoi(2)\n99.900\t1\t1\n");
    s.first = 300;
    ASSERT_EQ(particleNumberReport(two.seq, s, r), 0);
    EXPECT_EQ(r.text.substr(r.text.find("\n300")), "\n300.000\t0\t0\n");
}

// On integer pixels the threshold is truncated toward zero: 99.9 takes a cube
// of 99, 100 does not; a signed image's -0.5 takes pixels of 0 and not -1.
TEST(ParticleNumberReport, AnIntegerImagesThresholdIsTruncatedTowardZero)
{
    struct Case {
        int pixelType, cube;
        double threshold;
        const char* count;
    };
    const Case cases[] = {{1, 99, 99.9, "\t1\n"}, {1, 99, 100, "\t0\n"}, {3, 0, -0.5, "\t1\n"}, {3, -1, -0.5, "\t0\n"}};
    for (const Case& c : cases) {
        SeqImage seq;
        ASSERT_EQ(seq.setupFormat({1, 1}, c.pixelType, 20, 20, 1, 1, 4), 0);
        seq.setLoaded(true);
        for (int z = 0; z < 4; ++z)
            for (int i = 0; i < 400; ++i) {
                const int v = i % 20 < 5 && i / 20 < 5 ? c.cube : (c.pixelType == 3 ? -100 : 0);
                if (c.pixelType == 1)
                    static_cast<std::uint8_t*>(seq.frameData(0, 0, 0, z))[i] = std::uint8_t(v);
                else
                    static_cast<std::int16_t*>(seq.frameData(0, 0, 0, z))[i] = std::int16_t(v);
            }
        seq.rois().plist.appendCopy(new Roi(rectT<double>(0, 0, 20, 20)));
        ParticleNumberReportSettings s;
        s.first = s.last = c.threshold, s.steps = 1, s.minimumSize = 1, s.binWidth = 10, s.maximumSize = 200;
        ParticleNumberReport r;
        ASSERT_EQ(particleNumberReport(seq, s, r), 0);
        EXPECT_TRUE(r.text.ends_with(c.count)) << c.threshold << " on " << c.cube << ": " << r.text;
    }
}
