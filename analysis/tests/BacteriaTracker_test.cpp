// The bacteria tracker: templates, rotation, template matching against
// OpenCV's normalised scores, particles of the match map and tracking.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <vector>

#include "analysis/tracking/bacteria/BacteriaTracker.h"
#include "analysis/tracking/bacteria/BacteriaTrackerWindow.h"
#include "image/sequence/Roi.h"
#include "image/sequence/SeqImage.h"
#include "platform/status.h"

namespace {

matTb<double> matrixOf(std::int64_t w, std::int64_t h, double (*f)(std::int64_t, std::int64_t))
{
    matTb<double> m(w, h, false);
    for (std::int64_t y = 0; y < h; ++y)
        for (std::int64_t x = 0; x < w; ++x)
            m.data()[y * w + x] = f(x, y);
    return m;
}

// A bright ring of radius 3 around (cx, cy) on a dark ground.
double cell(double x, double y, double cx, double cy)
{
    const double d = std::hypot(x - cx, y - cy);
    return 20 + 200 * std::exp(-(d - 3) * (d - 3)) + 3 * (x - cx);
}

} // namespace

TEST(BacteriaTemplates, RotationSetCircleRowsAndPlainRotations)
{
    BacteriaTracker::Template t;
    t.size = 5;
    t.averagedTemplate = matrixOf(5, 5, [](std::int64_t x, std::int64_t y) { return double(x * 7 + y * 3); });
    ASSERT_EQ(t.buildRotations(2), 0);
    EXPECT_EQ(t.rotatedTemplateBattery.count(), 90);
    ASSERT_EQ(t.buildRotations(180), 0);
    ASSERT_EQ(t.rotatedTemplateBattery.count(), 1);
    for (int i = 0; i < 25; ++i)  // the first entry is the averaged template (25 x 0.04 of each value)
        EXPECT_NEAR(t.rotatedTemplateBattery.at(0)->data()[i], t.averagedTemplate.data()[i], 1e-12);
    EXPECT_EQ(t.buildRotations(0), kStatusError);
    ASSERT_EQ(t.ovalXranges.count(), 5);
    const std::vector<vec2<int>> rows(t.ovalXranges.data(), t.ovalXranges.data() + 5);
    EXPECT_EQ(rows, (std::vector<vec2<int>>{{2, 3}, {0, 4}, {0, 5}, {0, 4}, {2, 3}}));
    // A flat window has no ring contrast and turns into itself.
    const matTb<double> flat = matrixOf(6, 6, [](std::int64_t, std::int64_t) { return 4.0; });
    EXPECT_EQ(radialProfileContrast(flat.data(), 6, 6), 0.0);
    const matTb<double> turned = rotateMatrix(flat, 0.7);
    for (int i = 0; i < 36; ++i)
        EXPECT_NEAR(turned.data()[i], 4.0, 1e-12);
    // By exactly 0 the input comes back unchanged.
    const matTb<double> same = rotateMatrix(t.averagedTemplate, 0);
    for (int i = 0; i < 25; ++i)
        EXPECT_EQ(same.data()[i], t.averagedTemplate.data()[i]);
}

TEST(BacteriaMatching, ScoresAgreeWithOpenCV)
{
    // A 30 x 24 frame with a textured cell, matched with a single template cut from it.
    const int W = 30, H = 24, S = 9;
    std::vector<float> frame(std::size_t(W * H));
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            frame[std::size_t(y * W + x)] = float(cell(x, y, 17, 11) + ((x * 7 + y * 13) % 5));
    BacteriaTracker::Template t;
    t.size = S;
    t.averagedTemplate = matTb<double>(S, S, false);
    for (int y = 0; y < S; ++y)
        for (int x = 0; x < S; ++x)
            t.averagedTemplate.data()[y * S + x] = frame[std::size_t((y + 7) * W + x + 13)];
    ASSERT_EQ(t.buildRotations(180), 0);
    const cv::Mat image(H, W, CV_32F, frame.data());
    cv::Mat templ(S, S, CV_32F);
    for (int y = 0; y < S; ++y)
        for (int x = 0; x < S; ++x)
            templ.at<float>(y, x) = float(t.rotatedTemplateBattery.at(0)->data()[y * S + x]);
    struct Case {
        int method, cvMethod;
    };
    for (const Case c : {Case{1, cv::TM_CCORR_NORMED}, Case{2, cv::TM_CCOEFF_NORMED}}) {
        matTb<double> map;
        t.matchFrame(false, c.method, frame.data(), W, H, 0, 0, W, map);
        cv::Mat ref;
        cv::matchTemplate(image, templ, ref, c.cvMethod);
        // Every scored corner (the last one of each axis is not) sits at the window's centre.
        for (int y = 0; y < H - S; ++y)
            for (int x = 0; x < W - S; ++x)
                ASSERT_NEAR(map.data()[(y + S / 2) * W + x + S / 2], ref.at<float>(y, x), 2e-4) << x << "," << y;
        EXPECT_EQ(map.data()[0], 0.0);
        EXPECT_NEAR(map.data()[(7 + S / 2) * W + 13 + S / 2], 1.0, 1e-9);
    }
}

TEST(BacteriaMatching, ParticlesOfTheMap)
{
    matTb<double> map(6, 4, true);
    for (auto [x, y] : {std::pair{0, 0}, {1, 0}, {2, 1}, {4, 2}, {4, 3}, {5, 3}})
        map.data()[y * 6 + x] = 1;
    map.data()[3 * 6 + 0] = std::nan("");
    const listT<vec2<double>> found = BacteriaTracker::Template::findParticles(map, 0.5);
    ASSERT_EQ(found.count(), 3);  // the pixel touching at a corner is a particle of its own
    EXPECT_EQ(*found.at(0), (vec2<double>{0.5, 0}));
    EXPECT_EQ(*found.at(1), (vec2<double>{2, 1}));
    EXPECT_NEAR(found.at(2)->x, 13.0 / 3, 1e-12);
    // The recommended threshold range skips zeros and undefined scores.
    EXPECT_EQ(recommendedRangeText(map), "recommended range: 1.000\xE2\x80\x93" "1.000");
    map.data()[1] = -0.3541;
    map.data()[2] = 1.7589;
    EXPECT_EQ(recommendedRangeText(map), "recommended range: -0.354\xE2\x80\x93" "1.759");
    // Below zero every defined position is a particle pixel (the unscored border included).
    matTb<double> zeros(5, 3, true);
    const listT<vec2<double>> all = BacteriaTracker::Template::findParticles(zeros, 0);
    ASSERT_EQ(all.count(), 1);
    EXPECT_EQ(*all.at(0), (vec2<double>{2, 1}));
}

namespace {

// Unsigned 16-bit frames of 48 x 40 pixels with two cells moving one pixel right a frame.
struct Culture {
    SeqImage seq;
    explicit Culture(int frames)
    {
        EXPECT_EQ(seq.setupFormat({1, 1}, kPixelU16, 48, 40, 1, frames, 1), 0);
        for (int f = 0; f < frames; ++f) {
            auto* p = static_cast<std::uint16_t*>(seq.frameData(f, 0, 0, 0));
            for (int y = 0; y < 40; ++y)
                for (int x = 0; x < 48; ++x)
                    p[y * 48 + x] = std::uint16_t(std::max(cell(x, y, 10 + f, 10), cell(x, y, 30 + f, 28)));
        }
    }
};

} // namespace

TEST(BacteriaTracking, TemplatesFromRoisAndTwoTracks)
{
    Culture c(5);
    c.seq.rois().plist.appendCopy(new Roi(rectT<double>(4, 4, 13, 13)));
    c.seq.rois().plist.appendCopy(new Roi(rectT<double>(40, 30, 20, 20)));  // clipped to 8 x 10: too small
    c.seq.rois().plist.appendCopy(new Roi(rectT<double>(0, 0, 5, 5)));
    BacteriaTracker tracker;
    EXPECT_EQ(tracker.takeTemplatesFromRois(c.seq, 11), 2);
    ASSERT_EQ(tracker.templ.adjustedTemplates.count(), 1);
    EXPECT_EQ(tracker.templ.averagedTemplate.w_, 11);
    EXPECT_EQ(tracker.trackThroughFrames(c.seq, 0, 2, 0, 0.9, 5, 1), kStatusError);
    ASSERT_EQ(tracker.trackThroughFrames(c.seq, 30, 2, 0, 0.9, 5, 3), 0);
    ASSERT_EQ(tracker.particles.count(), 2);
    for (std::int64_t i = 0; i < 2; ++i) {
        const BacteriaTracker::Particle& p = *tracker.particles.at(i);
        EXPECT_EQ(p.firstFrame, 0);
        EXPECT_EQ(p.lastFrame, 4);
        EXPECT_NEAR(p.positions.at(4)->x - p.positions.at(0)->x, 4, 0.5);
    }
    EXPECT_FALSE(tracker.duringTracking.load());
    EXPECT_EQ(c.seq.currentFrame, 0);
    // A chunk limit above the run keeps nothing.
    ASSERT_EQ(tracker.trackThroughFrames(c.seq, 30, 2, 3, 0.9, 5, 3), 0);
    EXPECT_EQ(tracker.particles.count(), 0);
}

namespace {

// Tracks linked from particles placed by hand, frame after frame.
struct Linking {
    refsT<BacteriaTracker::Particle> kept{0, 100};
    BacteriaTracker::Linker linker;
    Linking(double shiftLimit, std::int64_t chunkLimit) : linker(shiftLimit, chunkLimit, kept) {}
    void frame(std::int64_t f, std::initializer_list<vec2<double>> ps)
    {
        listT<vec2<double>> l(0, 10);
        for (const vec2<double>& p : ps)
            l.appendCopy(p);
        linker.frame(f, l);
    }
    // Every kept track as its first frame and its x positions.
    std::vector<std::pair<std::int64_t, std::vector<double>>> tracks()
    {
        linker.finish();
        std::vector<std::pair<std::int64_t, std::vector<double>>> out;
        for (std::int64_t i = 0; i < kept.count(); ++i) {
            const BacteriaTracker::Particle& p = *kept.at(i);
            std::vector<double> xs;
            for (std::int64_t k = 0; k < p.positions.count(); ++k)
                xs.push_back(p.positions.at(k)->x);
            EXPECT_EQ(p.lastFrame - p.firstFrame + 1, std::int64_t(xs.size()));
            out.push_back({p.firstFrame, xs});
        }
        return out;
    }
};

using Tracks = std::vector<std::pair<std::int64_t, std::vector<double>>>;

} // namespace

// Within 2 pixels a particle joins a track at once, whatever the shift limit
// (even 0); beyond, only a distance below the shift limit (strictly; a negative
// limit counts by its size) links it.
TEST(BacteriaLinking, AttachRadiusAndShiftLimit)
{
    const struct {
        double x, shift;
        bool linked;
    } cases[] = {
        {2, 0, true}, {2.01, 0, false}, {-2, 0, true}, {1.5, -1, true},
        {4, 4.01, true}, {4, 4, false}, {4, -4.01, true}, {2.01, 2, false},
    };
    for (const auto& c : cases) {
        Linking l(c.shift, 1);
        l.frame(0, {{0, 5}});
        l.frame(1, {{c.x, 5}});
        const Tracks expected = c.linked ? Tracks{{0, {0, c.x}}} : Tracks{{0, {0}}, {1, {c.x}}};
        EXPECT_EQ(l.tracks(), expected) << c.x << " " << c.shift;
    }
}

// Two particles compete for one track: the pairs are taken by the smallest
// distance, so the particle at 2.5 (met second) takes the track at 0 and the one
// at 3 goes on to the track at 8 (5 away). Taken in the order met, the one at 3
// would win and the one at 2.5 take the track at 8 (5.5 away).
TEST(BacteriaLinking, TheNearerParticleWinsTheTrack)
{
    Linking l(6, 1);
    l.frame(0, {{0, 5}, {8, 5}});
    l.frame(1, {{3, 5}, {2.5, 5}});
    EXPECT_EQ(l.tracks(), (Tracks{{0, {0, 2.5}}, {0, {8, 3}}}));
    // Both within 2 of a particle: it joins the earlier track at once, though the later one is nearer;
    // the nearer track then goes to the second particle through the pairs.
    Linking m(5, 1);
    m.frame(0, {{0, 5}, {1.5, 5}});
    m.frame(1, {{1.4, 5}, {3.9, 5}});
    EXPECT_EQ(m.tracks(), (Tracks{{0, {0, 1.4}}, {0, {1.5, 3.9}}}));
    // A loser without another track within the limit starts a track of its own.
    Linking n(6, 1);
    n.frame(0, {{0, 5}});
    n.frame(1, {{3, 5}, {2.5, 5}});
    EXPECT_EQ(n.tracks(), (Tracks{{0, {0, 2.5}}, {1, {3}}}));
}

// No track links across a frame it missed (the frame after a gap frame): the
// track ends, and the particle on the same spot starts a new one.
TEST(BacteriaLinking, NoLinkAcrossAMissingFrame)
{
    Linking l(10, 1);
    l.frame(0, {{0, 5}});
    l.frame(1, {{0.5, 5}});
    l.frame(3, {{0.5, 5}});
    l.frame(4, {{1, 5}});
    EXPECT_EQ(l.tracks(), (Tracks{{0, {0, 0.5}}, {3, {0.5, 1}}}));
}

// A track is kept when it spans at least the chunk limit; the tracks that end
// in one frame are kept from the last active to the first, those alive at the
// end in active order.
TEST(BacteriaLinking, ChunkLimitAndOrderOfTheKeptTracks)
{
    for (const std::int64_t limit : {2, 3, 4}) {
        Linking l(0, limit);
        l.frame(0, {{0, 5}, {10, 5}, {20, 5}});
        l.frame(1, {{0, 5}, {10, 5}, {20, 5}});
        l.frame(2, {{30, 5}});  // the three tracks of 2 frames end here
        l.frame(3, {{30, 5}});
        l.frame(4, {{30, 5}, {40, 5}});
        const Tracks got = l.tracks();
        Tracks expected;
        if (limit <= 2)
            expected = {{0, {20, 20}}, {0, {10, 10}}, {0, {0, 0}}};
        if (limit <= 3)
            expected.push_back({2, {30, 30, 30}});
        EXPECT_EQ(got, expected) << limit;
    }
}

// A gap frame is neither matched nor linked: the cells it shows do not join
// the tracks, which end at the frame before it; the frames after it start new ones.
TEST(BacteriaTracking, AGapFrameEndsEveryTrack)
{
    Culture c(6);
    c.seq.rois().plist.appendCopy(new Roi(rectT<double>(4, 4, 13, 13)));
    auto rec = std::make_unique<ElOp::SeglistRec>();
    rec->item.value = c.seq.fpos;
    rec->bytes.assign(56 + 8 * 6, 0);
    rec->bytes[56 + 8 * 2] = 2;  // frame 2 is a gap
    c.seq.segmentList().push_back(std::move(rec));
    ASSERT_NE(c.seq.currentSeglistRec(false), nullptr);
    ASSERT_TRUE(c.seq.isGapFrame(2));
    BacteriaTracker tracker;
    ASSERT_EQ(tracker.takeTemplatesFromRois(c.seq, 11), 0);
    ASSERT_EQ(tracker.trackThroughFrames(c.seq, 30, 2, 0, 0.9, 5, 1), 0);
    std::vector<std::pair<std::int64_t, std::int64_t>> spans;
    for (std::int64_t i = 0; i < tracker.particles.count(); ++i)
        spans.push_back({tracker.particles.at(i)->firstFrame, tracker.particles.at(i)->lastFrame});
    EXPECT_EQ(spans, (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 1}, {0, 1}, {3, 5}, {3, 5}}));
    // Started on the gap frame, the first frame after it starts the tracks.
    ASSERT_EQ(tracker.trackThroughFrames(c.seq, 30, 2, 2, 0.9, 5, 1), 0);
    ASSERT_EQ(tracker.particles.count(), 2);
    EXPECT_EQ(tracker.particles.at(0)->firstFrame, 3);
    EXPECT_EQ(tracker.particles.at(1)->lastFrame, 5);
}

#include <QLabel>

#include "image/sequence/SeqImageTracker.h"
#include "image/tests/DialogTesting.h"

// "use ROIs as templates" on a sequence without ROIs says why nothing was taken.
TEST(BacteriaTrackerWindow, TemplatesFromNoRoisSayWhy)
{
    dialogtesting::installDialogHosts();
    SeqImageTracker seq;
    ASSERT_EQ(seq.setupFormat({1, 1}, kPixelU16, 48, 40, 1, 2, 1), 0);
    BacteriaTrackerWindow w(seq);
    ASSERT_EQ(w.open(), 0);
    dialogtesting::click("bacteriaTracker", "useRoiAsTemplates");
    auto* note = dialogtesting::child<QLabel>("bacteriaTracker", "templatesNote");
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->text().toStdString(), "No ROI is specified.");
    // With a ROI the note is the tracker's own again.
    seq.rois().plist.appendCopy(new Roi(rectT<double>(4, 4, 30, 30)));
    dialogtesting::click("bacteriaTracker", "useRoiAsTemplates");
    EXPECT_EQ(note->text().toStdString(), "");
    w.close();
}
