#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "image/sequence/Roi.h"
#include "image/sequence/SeqImage.h"
#include "platform/alertHost.h"
#include "platform/status.h"
#include "volume/display/DialogControls.h"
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

namespace {

// The dialog as the report sees it: the texts of its fields (one of them typed
// over what the report shows) and the buttons pressed in turn (Cancel once they
// are used up).
struct TypedDialog : DialogControls {
    std::map<int, std::string> texts;
    int typedTag = 0;
    std::string typed;
    std::vector<int> presses;
    void setChecked(int, bool) override {}
    bool checked(int) const override { return false; }
    void setText(int tag, const std::string& text) override { texts[tag] = tag == typedTag ? typed : text; }
    std::string text(int tag) const override { return texts.count(tag) ? texts.at(tag) : std::string(); }
    void setHidden(int, bool) override {}
    void setEnabled(int, bool) override {}
    int nextAction() override
    {
        if (presses.empty())
            return 2;
        const int tag = presses.front();
        presses.erase(presses.begin());
        return tag;
    }
    void commitEditing() override {}
};

} // namespace

// Each field typed huge, negative, zero, infinite, not a number or not numeric:
// what the report can make is read (values below 2 become 1, the maximum at
// least the bin width), what it cannot is refused with its sentence and the
// dialog waits again (here: Cancel), the settings unchanged. Huge steps, bin
// width or maximum once ended the program (an allocation of steps x columns,
// columns in 32 bits overflowing to an index of -1).
TEST(ParticleNumberReport, EachFieldTypedOutOfRangeIsReadOrRefusedWithItsSentence)
{
    struct Case {
        int tag;
        const char* typed;
        const char* refusal;  // empty: read, with the value below
        double value;
    };
    const std::string steps = "\"threshold steps\" must be at most 4096.";
    const std::string over = "\"histogram maximum [voxels]\" must be at most 4096 times the bin width.";
    const Case cases[] = {
        {9, "2000000000", steps.c_str(), 0},
        {9, "200000000", steps.c_str(), 0},
        {9, "4097", steps.c_str(), 0},
        {9, "4096", "", 4096},
        {9, "99999999999", "\"threshold steps\" must be at most 2147483647.", 0},
        {9, "-3", "", 1},
        {9, "0", "", 1},
        {9, "inf", "", 1},
        {9, "nan", "", 1},
        {9, "many", "", 1},
        {9, "-99999999999", "", 1},
        {11, "2147483647", "", 2147483647},
        {11, "2147483648", "\"minimum particle size [voxels]\" must be at most 2147483647.", 0},
        {11, "-5", "", 1},
        {13, "2147483647", "", 2147483647},  // one column holds every particle
        {13, "99999999999", "\"histogram bin width [voxels]\" must be at most 2147483647.", 0},
        {13, "0", "", 1},
        {13, "x", "", 1},
        {15, "2147483647", over.c_str(), 0},
        {15, "40960", "", 40960},
        {15, "40961", over.c_str(), 0},
        {15, "99999999999", "\"histogram maximum [voxels]\" must be at most 2147483647.", 0},
        {15, "-7", "", 10},  // at least the bin width
        {15, "nan", "", 10},
        {5, "inf", "\"first threshold\" must be a finite number.", 0},
        {5, "-inf", "\"first threshold\" must be a finite number.", 0},
        {7, "nan", "\"last threshold\" must be a finite number.", 0},
        {7, "1e400", "\"last threshold\" must be a finite number.", 0},
        {7, "many", "", 0},
    };
    kv::HeadlessAlertHost& alerts = kv::HeadlessAlertHost::shared();
    alerts.setEcho(false);
    // The table goes to the log; no histogram image is made here.
    const auto keptMaker = BioImage::makeOfflineImage;
    BioImage::makeOfflineImage = nullptr;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.tag) + " typed " + c.typed);
        Stack stack;
        stack.addRoi(0, 0, 40, 20);
        ParticleNumberReportSettings s;
        s.initialised = true, s.first = 50, s.last = 150, s.steps = 2;
        const ParticleNumberReportSettings before = s;
        // The field is typed over what the dialog shows, then OK.
        TypedDialog dialog;
        dialog.typedTag = c.tag, dialog.typed = c.typed, dialog.presses = {1};
        alerts.clear();
        const int st = runParticleNumberReport(stack.seq, s, &dialog);
        const std::vector<kv::HeadlessAlertHost::Record> shown = alerts.records();
        if (*c.refusal) {
            EXPECT_EQ(st, 257) << "refused, then cancelled";
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_EQ(shown[0].request.message, c.refusal);
            EXPECT_EQ(s.steps, before.steps);
            EXPECT_EQ(s.binWidth, before.binWidth);
            EXPECT_EQ(s.maximumSize, before.maximumSize);
            EXPECT_EQ(s.minimumSize, before.minimumSize);
            EXPECT_EQ(s.first, before.first);
            EXPECT_EQ(s.last, before.last);
            continue;
        }
        EXPECT_EQ(st, 0) << lastErrorMessage();
        EXPECT_TRUE(shown.empty()) << shown.front().request.message;
        const double read = c.tag == 5 ? s.first : c.tag == 7 ? s.last : c.tag == 9 ? s.steps
                            : c.tag == 11 ? s.minimumSize : c.tag == 13 ? s.binWidth : s.maximumSize;
        EXPECT_EQ(read, c.value);
    }
    BioImage::makeOfflineImage = keptMaker;
    alerts.setEcho(true);
}

// The report itself refuses settings it cannot make, before it allocates
// anything, and computes its columns in 64 bits: a bin width and maximum of
// 2147483647 give one column that holds the 1000-voxel cube.
TEST(ParticleNumberReport, SettingsBeyondTheHistogramAreRefusedAndColumnsComputeIn64Bits)
{
    Stack stack;
    stack.addRoi(0, 0, 40, 20);
    ParticleNumberReportSettings s;
    s.first = s.last = 50, s.steps = 1, s.minimumSize = 1;
    ParticleNumberReport r;
    s.binWidth = 1, s.maximumSize = 2147483647;
    EXPECT_EQ(particleNumberReport(stack.seq, s, r), 266);
    EXPECT_EQ(lastErrorMessage(), "\"histogram maximum [voxels]\" must be at most 4096 times the bin width.");
    EXPECT_TRUE(r.histogram.empty());
    s.binWidth = 2147483647;
    ASSERT_EQ(particleNumberReport(stack.seq, s, r), 0);
    ASSERT_EQ(r.columns, 1);
    EXPECT_EQ(r.histogram[0][0], 2);  // the cube and the lone voxel
    s.steps = 2000000000;
    EXPECT_EQ(particleNumberReport(stack.seq, s, r), 266);
    EXPECT_EQ(lastErrorMessage(), "\"threshold steps\" must be at most 4096.");
}
