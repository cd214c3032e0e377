/*
 * Tests the dialog that edits a sequence's ROI colours without showing a window. The fixture
 * installs factories through which SeqImage gets a scripted dialog and plots that count redraw
 * messages. A test fills the script, calls roiColorDialog, then checks the return code, the
 * sequence's colour table, the shared defaults and what the dialog saw. The script must be filled
 * before the call, because the factory copies it when the dialog is made.
 */
#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "foundation/messageT.h"
#include "image/sequence/SeqImage.h"

namespace {

// What the dialog showed and was asked, kept after the dialog is gone.
struct DialogSeen {
    std::vector<RGBColor> wells = std::vector<RGBColor>(20);
    int picked = 0;
    bool closed = false;
};

// A dialog that presses the given controls in turn; the colour picker answers red 1.
struct ScriptedDialog : SeqImage::RoiColorDialogHost, DialogSeen {
    std::deque<long> presses;
    DialogSeen* seen = nullptr;
    // Copies just the DialogSeen part out. The code under test owns the dialog and destroys it, so
    // the test can look only at this copy afterwards.
    ~ScriptedDialog() override
    {
        if (seen)
            *seen = *this;
    }
    void setWell(int k, const RGBColor& c) override { wells[std::size_t(k)] = c; }
    // Each call uses up one press. A script must end with one that closes the dialog, such as 1 or
    // 2, since front() on an empty deque is undefined.
    long runUntilControl() override
    {
        const long t = presses.front();
        presses.pop_front();
        return t;
    }
    std::optional<RGBColor> pickColor(const RGBColor&) override
    {
        ++picked;
        return RGBColor{1, 0, 0};
    }
    void close() override { closed = true; }
};

struct CountingPlot : SeqPlot {
    using SeqPlot::SeqPlot;
    int message(messageT& m) override
    {
        if (m.code == 31260)
            ++redraws;
        return 0;
    }
    int redraws = 0;
};

class RoiColors : public ::testing::Test {
protected:
    void SetUp() override
    {
        SeqImage::makeRoiColorDialog = [this](SeqImage&) {
            auto d = std::make_unique<ScriptedDialog>();
            d->presses = script;
            d->seen = last;
            return std::unique_ptr<SeqImage::RoiColorDialogHost>(std::move(d));
        };
        // Must be in place before a SeqImage creates its plots, because a test casts them to
        // CountingPlot unchecked.
        SeqPlot::maker = [](SeqImage& s, SeqPlot::Kind k, std::int32_t id, const char* n, double x, double y) {
            return std::unique_ptr<SeqPlot>(new CountingPlot(&s, k, id, n, x, y));
        };
    }
    void TearDown() override
    {
        // The dialog factory holds a pointer to this fixture, so it must not outlive it.
        SeqImage::makeRoiColorDialog = nullptr;
        SeqPlot::maker = nullptr;
        SeqImage::defaultRoiColors = SeqImage::builtInRoiColors;
    }
    std::deque<long> script;
    DialogSeen lastSeen;
    DialogSeen* last = &lastSeen;
};

} // namespace

TEST_F(RoiColors, TheBuiltInDefaultTable)
{
    const RGBColor want[20] = {
        {61440, 0, 0},         {3171, 22199, 30340},  {2048, 2048, 65535},   {61440, 61440, 0},
        {65535, 39168, 65535}, {38912, 24576, 0},     {13056, 65535, 65535}, {39321, 52428, 65535},
        {32768, 32768, 65535}, {0, 27520, 27520},     {39168, 53248, 65535}, {40960, 0, 40960},
        {37376, 0, 0},         {60928, 18688, 10368}, {22272, 0, 0},         {47872, 47872, 47872},
        {24576, 24576, 24576}, {24576, 24576, 24576}, {24576, 24576, 24576}, {24576, 24576, 24576}};
    SeqImage seq;
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(SeqImage::builtInRoiColors[std::size_t(i)], want[i]) << i;
        EXPECT_EQ(*seq.roiColors.at(i), want[i]) << i;
    }
}

TEST_F(RoiColors, OkTakesTheEditedTableAndTellsThePlots)
{
    SeqImage seq;
    // Tags do not run on evenly from entry 0: 7 + 19 would be 26, not 44. The final 1 is OK.
    script = {7, 44, 1};  // tag 7 addresses entry 0, 44 entry 19
    EXPECT_EQ(seq.roiColorDialog(), 0);
    EXPECT_EQ(last->picked, 2);
    EXPECT_TRUE(last->closed);
    EXPECT_EQ(*seq.roiColors.at(0), (RGBColor{1, 0, 0}));
    EXPECT_EQ(*seq.roiColors.at(19), (RGBColor{1, 0, 0}));
    EXPECT_EQ(*seq.roiColors.at(1), SeqImage::builtInRoiColors[1]);
    for (std::int64_t i = 0; i < seq.plots.count(); ++i)
        EXPECT_EQ(static_cast<CountingPlot*>(*seq.plots.at(i))->redraws, 1);
}

TEST_F(RoiColors, DefaultsAreStoredOnlyAsFarAsTheTableGoesAndCancelKeepsTheTable)
{
    SeqImage seq;
    ASSERT_EQ(seq.roiColors.resize(12, false), 0);
    for (int i = 0; i < 12; ++i)
        *seq.roiColors.at(i) = RGBColor{std::uint16_t(i), 7, 7};
    // 45 stores the table as the default, then OK. Only entries 0 to 11 exist to be stored, so
    // default 12 keeps its built-in colour.
    script = {45, 1};
    EXPECT_EQ(seq.roiColorDialog(), 0);
    EXPECT_EQ(SeqImage::defaultRoiColors[11], (RGBColor{11, 7, 7}));
    EXPECT_EQ(SeqImage::defaultRoiColors[12], SeqImage::builtInRoiColors[12]);
    EXPECT_EQ(seq.roiColors.count(), 12);

    script = {46, 2};  // load the default, then cancel
    // Cancel returns 257 and drops the loaded colours: the table stays at 12 entries, although
    // well 15, past its end, had shown a default.
    EXPECT_EQ(seq.roiColorDialog(), 257);
    EXPECT_EQ(seq.roiColors.count(), 12);
    EXPECT_EQ(*seq.roiColors.at(0), (RGBColor{0, 7, 7}));
    EXPECT_EQ(last->wells[15], SeqImage::defaultRoiColors[15]);  // the wells showed the loaded default

    // With no factory there is no dialog to run, and the call reports 270.
    SeqImage::makeRoiColorDialog = nullptr;
    EXPECT_EQ(seq.roiColorDialog(), 270);
}
